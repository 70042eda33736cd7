#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "TestSupport.h"
#include "platform/IoError.h"
#include "platform/ProgramDirectory.h"

namespace flashweld {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempProgramDir;

// An installed bundle: both companions and the three configurations, each with its own bytes.
void FillBundle(const std::string& dir, const std::string& program_suffix = "") {
  test::WriteFile(dir + "stillconv" + program_suffix, Bytes{1});
  test::WriteFile(dir + "imgpack" + program_suffix, Bytes{2});
  test::WriteFile(dir + "image.cfg", Bytes{'i'});
  test::WriteFile(dir + "default.cfg", Bytes{'d'});
  test::WriteFile(dir + "key.cfg", Bytes{'k'});
}

TEST(PreparePerUserDirectory, AMissingConfigurationIsAnErrorNamingTheCopy) {
  TempProgramDir installed;
  TempProgramDir home;
#ifdef _WIN32
  FillBundle(installed.Path(), ".exe");
#else
  FillBundle(installed.Path());
#endif
  fs::remove(installed.File("key.cfg"));
  try {
    PreparePerUserDirectory(installed.Path(), home.Path());
    FAIL() << "no error";
  } catch (const IoError& error) {
    EXPECT_NE(std::string(error.what()).find(home.File("key.cfg")), std::string::npos)
        << error.what();
  }
  // Nothing half-written is left behind: only the companions and the copies made before.
  for (const auto& entry : fs::directory_iterator(home.Path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

#ifdef _WIN32
TEST(PreparePerUserDirectory, CopiesTheCompanionsAndRenewsThemWhenTheInstalledOnesChange) {
  // Links need rights that Windows users seldom have: the companions are copies.
  TempProgramDir installed;
  TempProgramDir home;
  FillBundle(installed.Path(), ".exe");
  const std::string user = home.File("Flashweld\\");

  PreparePerUserDirectory(installed.Path(), user);
  EXPECT_EQ(test::ReadFile(user + "imgpack.exe"), Bytes{2});
  EXPECT_EQ(test::ReadFile(user + "key.cfg"), Bytes{'k'});

  // An update of the installed program reaches the copy; the user's configuration stays.
  test::WriteFile(installed.File("imgpack.exe"), Bytes{3, 3});
  test::WriteFile(user + "image.cfg", Bytes{'e'});
  PreparePerUserDirectory(installed.Path(), user);
  EXPECT_EQ(test::ReadFile(user + "imgpack.exe"), (Bytes{3, 3}));
  EXPECT_EQ(test::ReadFile(user + "image.cfg"), Bytes{'e'});
  EXPECT_EQ(std::distance(fs::directory_iterator(user), fs::directory_iterator()), 5);
}
#else
// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PerUserProgramDirectory, FollowsXdgDataHomeAndFallsBackToHome) {
  const ScopedEnv home("HOME", "/home/tech");
  struct Case {
    const char* data_home;
    const char* expected;
  } cases[] = {
      {"/data/xdg", "/data/xdg/flashweld/"},
      {"/data/xdg/", "/data/xdg/flashweld/"},
      {nullptr, "/home/tech/.local/share/flashweld/"},
      {"", "/home/tech/.local/share/flashweld/"},
      // A relative value is to be ignored: it would depend on the current directory.
      {"relative/xdg", "/home/tech/.local/share/flashweld/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_home ? c.data_home : "(unset)");
    const ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    EXPECT_EQ(PerUserProgramDirectory(), c.expected);
  }
}

TEST(ChooseProgramDirectory, TakesTheInstalledFolderOnlyWhenItCanBeWritten) {
  TempProgramDir installed;
  EXPECT_EQ(ChooseProgramDirectory(installed.Path(), "/elsewhere"), installed.Path());
  EXPECT_EQ(ChooseProgramDirectory(installed.File("missing"), "/elsewhere"), "/elsewhere/");
  ::chmod(installed.Path().c_str(), 0555);
  if (::geteuid() != 0) {  // the superuser may write anywhere
    EXPECT_EQ(ChooseProgramDirectory(installed.Path(), "/elsewhere"), "/elsewhere/");
  }
  ::chmod(installed.Path().c_str(), 0755);
}

// A run that writes nothing in the program directory reads the user's prepared copy, and
// never prepares one itself.
TEST(ProgramDirectoryToRead, TakesThePreparedUserFolderElseTheInstalledOne) {
  TempProgramDir installed;
  TempProgramDir user;
  const std::string unwritable = installed.File("missing");  // cannot be written: not there
  EXPECT_EQ(ProgramDirectoryToRead(installed.Path(), user.Path()), installed.Path());
  EXPECT_EQ(ProgramDirectoryToRead(unwritable, user.Path()), user.Path());
  const std::string unprepared = user.File("not-yet");
  EXPECT_EQ(ProgramDirectoryToRead(unwritable, unprepared), AsProgramDirectory(unwritable));
  EXPECT_FALSE(std::filesystem::exists(unprepared));
}

TEST(PreparePerUserDirectory, LinksTheCompanionsAndCopiesTheConfigurationsOnce) {
  TempProgramDir installed;
  TempProgramDir home;
  FillBundle(installed.Path());
  const std::string user = home.File("share/flashweld/");  // its parents are made too

  PreparePerUserDirectory(installed.Path(), user);
  for (const char* program : kCompanionPrograms) {
    SCOPED_TRACE(program);
    ASSERT_TRUE(fs::is_symlink(user + program));
    EXPECT_EQ(fs::read_symlink(user + program), installed.File(program));
  }
  for (const char* config : kCompanionConfigs) {
    SCOPED_TRACE(config);
    EXPECT_FALSE(fs::is_symlink(user + config));
    EXPECT_EQ(test::ReadFile(user + config), test::ReadFile(installed.File(config)));
  }

  // A second run: the user's edit of a configuration stays, a link left by an install
  // elsewhere is pointed at this one, and nothing else appears.
  test::WriteFile(user + "image.cfg", Bytes{'e'});
  fs::remove(user + "imgpack");
  fs::create_symlink("/old/install/imgpack", user + "imgpack");
  PreparePerUserDirectory(installed.Path(), user);
  EXPECT_EQ(test::ReadFile(user + "image.cfg"), Bytes{'e'});
  EXPECT_EQ(fs::read_symlink(user + "imgpack"), installed.File("imgpack"));
  EXPECT_EQ(std::distance(fs::directory_iterator(user), fs::directory_iterator()), 5);
}

#endif

}  // namespace
}  // namespace flashweld
