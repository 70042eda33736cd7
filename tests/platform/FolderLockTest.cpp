#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <string>

#include "TestSupport.h"
#include "platform/FolderLock.h"

namespace flashweld {
namespace {

using test::Bytes;
using test::TempProgramDir;

long ThisProcess() {
#ifdef _WIN32
  return ::_getpid();
#else
  return ::getpid();
#endif
}

// A run refused a folder learns which process holds it; the lock file stays, and names nobody
// once let go.
TEST(FolderLock, ARefusedRunIsToldWhichProcessHoldsTheFolder) {
  TempProgramDir dir;
  const std::string path = dir.File("flashweld.lock");
  std::string why;
  auto first = FolderLock::Acquire(path, why);
  ASSERT_NE(first, nullptr) << why;

  bool held = false;
  EXPECT_EQ(FolderLock::Acquire(path, why, &held), nullptr);
  EXPECT_TRUE(held);
  EXPECT_EQ(why, "flashweld.lock there is held by another Flashweld (process " +
                     std::to_string(ThisProcess()) + ")");

  first.reset();
  ASSERT_TRUE(test::Exists(path));
  EXPECT_EQ(test::ReadFile(path), Bytes{});
  EXPECT_NE(FolderLock::Acquire(path, why, &held), nullptr) << why;
  EXPECT_FALSE(held);

  EXPECT_EQ(FolderLock::Acquire(dir.File("gone/flashweld.lock"), why, &held), nullptr);
  EXPECT_FALSE(held);
  EXPECT_EQ(
      why, "\"" + dir.File("gone/flashweld.lock") + "\" cannot be made: No such file or directory");
}

#ifndef _WIN32
// The id of a process that has ended and been reaped.
long EndedProcess() {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, nullptr), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// A holder whose file does not name a running process (an older run that wrote none, one killed
// before it took its id back, one writing it now) is not named at all.
TEST(FolderLock, AHolderThatTheFileDoesNotNameIsLeftOut) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"nothing written", ""},
      {"the id of an ended process", std::to_string(EndedProcess()) + "\n"},
      {"an id without its line end", std::to_string(ThisProcess())},
      {"no number", "x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempProgramDir dir;
    const std::string path = dir.File("batch.lock");
    test::WriteFile(path, Bytes(c.text.begin(), c.text.end()));
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    std::string why;
    bool held = false;
    EXPECT_EQ(FolderLock::Acquire(path, why, &held), nullptr);
    EXPECT_TRUE(held);
    EXPECT_EQ(why, "batch.lock there is held by another Flashweld");
    ::close(holder);
  }
}
#endif

}  // namespace
}  // namespace flashweld
