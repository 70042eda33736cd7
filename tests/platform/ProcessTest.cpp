#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "platform/FileOps.h"
#include "platform/Process.h"

namespace flashweld {
namespace {

using test::Bytes;

// The same on every system, with a companion that is a program: what it started ends with it,
// in its process group here, in its job object on Windows.
TEST(ChildProcess, EndsWithTheProgramsItStarted) {
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "ended by Kill" : "ended by itself");
    test::TempProgramDir dir;
    test::InstallFake(dir.Path(), "grand", "pid grand.pid\nsleep 600000");
    test::InstallFake(dir.Path(), "companion",
                      killed ? "start grand\nsleep 600000" : "start grand\nsleep 300\nexit 0");
    std::string why;
    const auto companion =
        StartHidden({dir.File(std::string("companion") + kExecutableSuffix)}, dir.Path(), &why);
    ASSERT_NE(companion, nullptr) << why;
    for (int i = 0; i < 2000 && !test::Exists(dir.File("grand.pid")); ++i) SleepMilliseconds(5);
    ASSERT_TRUE(test::Exists(dir.File("grand.pid"))) << companion->Describe();
    const Bytes text = test::ReadFile(dir.File("grand.pid"));
    const long started = std::stol(std::string(text.begin(), text.end()));
    if (killed) companion->Kill();
    ASSERT_TRUE(companion->WaitFor(10000));
    const auto gone = [started] {
#ifdef _WIN32
      return !test::ProcessIsRunning(started);
#else
      return test::ProcessEnded(started);
#endif
    };
    for (int i = 0; i < 500 && !gone(); ++i) SleepMilliseconds(10);
    EXPECT_TRUE(gone()) << "the program the companion started was left running";
  }
}

#ifndef _WIN32
// A companion that is a script starting a program of its own (an encoder, here a sleep) leaves
// nothing running once it has ended: whether it was ended by Kill or ended by itself and left
// that program behind.
TEST(ChildProcess, EndsWithEverythingItStarted) {
  const struct {
    const char* what;
    const char* after_start;  // what the script does once its program runs
    bool killed;
  } cases[] = {
      {"ended by Kill while it waits for its program", "wait", true},
      {"ended by itself, its program left running", "exit 0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempProgramDir dir;
    const std::string script = std::string("#!/bin/sh\nsleep 600 &\n") +
                               "echo $! > started.part && mv started.part started.pid\n" +
                               c.after_start + "\n";
    test::WriteFile(dir.File("companion"), Bytes(script.begin(), script.end()));
    std::filesystem::permissions(dir.File("companion"), std::filesystem::perms::owner_all);
    std::string why;
    const auto companion = StartHidden({dir.File("companion")}, dir.Path(), &why);
    ASSERT_NE(companion, nullptr) << why;
    for (int i = 0; i < 1000 && !test::Exists(dir.File("started.pid")); ++i) {
      SleepMilliseconds(5);
    }
    ASSERT_TRUE(test::Exists(dir.File("started.pid"))) << companion->Describe();
    const Bytes text = test::ReadFile(dir.File("started.pid"));
    const int started = std::stoi(std::string(text.begin(), text.end()));

    if (c.killed) {
      EXPECT_FALSE(companion->WaitFor(50));
      companion->Kill();
    }
    ASSERT_TRUE(companion->WaitFor(10000));
    EXPECT_EQ(companion->Signal(), c.killed ? SIGKILL : 0);
    for (int i = 0; i < 500 && !test::ProcessEnded(started); ++i) SleepMilliseconds(10);
    EXPECT_TRUE(test::ProcessEnded(started)) << "the companion's own program was left running";
    if (!test::ProcessEnded(started)) ::kill(started, SIGKILL);
  }
}
#endif

}  // namespace
}  // namespace flashweld
