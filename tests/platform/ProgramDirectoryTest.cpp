#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "TestSupport.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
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

// An installed copy is told by the marker that its installation leaves beside it, never by
// whether its folder can be written: root, or the Windows user who owns the installer's folder,
// may write there, and would fill the installation with outputs and working files.
TEST(ChooseProgramDirectory, AnInstalledCopyWorksInTheUserFolderWhoeverRunsIt) {
  TempProgramDir exe;
  TempProgramDir moved_from;  // where an installation that was unpacked elsewhere was made for
  TempProgramDir user;
  const std::string exe_folder = exe.Path().substr(0, exe.Path().size() - 1);
  // As the Windows installer writes it: UTF-16 after its byte-order mark.
  Bytes utf16{0xFF, 0xFE};
  for (const char c : exe_folder) {
    ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "an ASCII folder is spelled alike in both";
    utf16.insert(utf16.end(), {static_cast<std::uint8_t>(c), 0});
  }
  const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  struct Case {
    const char* what;
    std::optional<Bytes> marker;
    bool writable;
    bool installed;
  };
  const Case cases[] = {
      {"a build tree", std::nullopt, true, false},
      {"a build tree that cannot be written", std::nullopt, false, false},
      {"installed, run by one who may write there", text(exe_folder + "\n"), true, true},
      {"installed, run by a user", text(exe_folder + "\n"), false, true},
      {"installed by the Windows installer", utf16, true, true},
      {"installed, the marker naming the folder with its separator", text(exe.Path()), true, true},
      {"an installation unpacked elsewhere", text(moved_from.Path()), true, false},
      {"an installation unpacked elsewhere, read-only", text(moved_from.Path()), false, false},
      {"an empty marker", text("\n"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(ToFsPath(exe.File(kInstalledMarkerName)));
    if (c.marker) test::WriteFile(exe.File(kInstalledMarkerName), *c.marker);
    const auto may_write = [&c](const std::string&) { return c.writable; };
    EXPECT_EQ(IsInstalledCopy(exe.Path()), c.installed);
    EXPECT_EQ(ChooseProgramDirectory(exe.Path(), user.Path(), may_write),
              !c.installed && c.writable ? exe.Path() : user.Path());
  }
  // With the system's own answer: this folder can be written, and an installed copy still
  // keeps out of it.
  test::WriteFile(exe.File(kInstalledMarkerName), text(exe_folder));
  EXPECT_EQ(ChooseProgramDirectory(exe.Path(), user.Path()), user.Path());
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
using test::ScopedEnv;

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

// Without HOME the home folder is the user database's; with neither, no per-user folder is made
// up from the root of the system.
TEST(PerUserProgramDirectory, TakesTheHomeFolderFromTheUserDatabaseWithoutHome) {
  const ScopedEnv data_home("XDG_DATA_HOME", nullptr);
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr) << "the test's user has no entry in the user database";
  const std::string expected = AsProgramDirectory(entry->pw_dir) + ".local/share/flashweld/";
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(home ? "HOME empty" : "HOME unset");
    const ScopedEnv unset("HOME", home);
    EXPECT_EQ(PerUserProgramDirectory(), expected);
  }

  // A real user without an entry: only the superuser can become one, and come back.
  if (::geteuid() != 0) return;
  uid_t stranger = 54321;
  while (::getpwuid(stranger) != nullptr) ++stranger;
  const ScopedEnv unset("HOME", nullptr);
  ASSERT_EQ(::setresuid(stranger, 0, 0), 0);
  std::string refusal;
  try {
    PerUserProgramDirectory();
  } catch (const IoError& error) {
    refusal = error.what();
  }
  ASSERT_EQ(::setresuid(0, 0, 0), 0);
  EXPECT_EQ(refusal,
            "No home folder is known for the per-user program folder: set HOME or XDG_DATA_HOME");
}

// Whoever may read the installation's marker must not be able to send an installed copy into its
// own folder: a marker that cannot be read counts as installed and says why, and a lock that
// another user holds on the marker does not stop it from being read.
TEST(ReadInstalledMarker, AMarkerThatCannotBeReadCountsAsInstalled) {
  TempProgramDir exe;
  TempProgramDir elsewhere;
  TempProgramDir user;
  const std::string marker = exe.File(kInstalledMarkerName);
  const auto write = [&marker](const std::string& text) {
    test::WriteFile(marker, Bytes(text.begin(), text.end()));
  };
  struct Case {
    const char* what;
    std::function<void()> make;  // puts the marker in place; nothing for none
    bool installed;
    const char* reason;  // in the warning; nullptr for no warning
    bool as_root = true;
  };
  int held = -1;
  const Case cases[] = {
      {"no marker", [] {}, false, nullptr},
      {"names this folder", [&] { write(exe.Path()); }, true, nullptr},
      {"names another folder", [&] { write(elsewhere.Path()); }, false, nullptr},
      {"names this folder, held under another's exclusive lock",
       [&] {
         write(exe.Path());
         held = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
       },
       true, nullptr},
      {"unreadable to its reader",
       [&] {
         write(exe.Path());
         ::chmod(marker.c_str(), 0);
       },
       true, "Permission denied", false},
      {"a folder in its place", [&] { fs::create_directory(marker); }, true, "Is a directory"},
      {"a FIFO in its place, which no writer opens", [&] { ::mkfifo(marker.c_str(), 0644); }, true,
       "not a regular file"},
      {"a link to nothing", [&] { fs::create_symlink(exe.File("gone"), marker); }, true,
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(marker);
    c.make();
    if (c.as_root || ::geteuid() != 0) {
      const InstalledMarker read = ReadInstalledMarker(exe.Path());
      EXPECT_EQ(read.installed, c.installed);
      if (c.reason == nullptr) {
        EXPECT_EQ(read.warning, "");
      } else {
        EXPECT_NE(read.warning.find("\"" + marker + "\": " + c.reason), std::string::npos)
            << read.warning;
        EXPECT_NE(read.warning.find("per-user folder"), std::string::npos) << read.warning;
      }
      const auto may_write = [](const std::string&) { return true; };
      EXPECT_EQ(ChooseProgramDirectory(exe.Path(), user.Path(), may_write),
                c.installed ? user.Path() : exe.Path());
    }
    if (held >= 0) ::close(std::exchange(held, -1));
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
