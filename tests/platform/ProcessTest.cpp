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
