#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "ImageBuilder.h"
#include "TestSupport.h"
#include "image/FileDirectory.h"
#include "logo/LogoConversion.h"
#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/Process.h"
#include "session/DefineConstruction.h"
#include "session/HeadlessPort.h"
#include "workflow/LogoCommands.h"

namespace flashweld {
namespace {

using test::Bytes;

TEST(CommandText, ArgumentsComeBackUnchanged) {
  EXPECT_EQ(ParseCommandText("/c stillconv.exe -c boot.bmp"),
            (std::vector<std::string>{"stillconv.exe", "-c", "boot.bmp"}));
  EXPECT_EQ(ParseCommandText("/c imgpack.exe mfginfo.cfg image.cfg " + QuoteArgument("a \"b\" c")),
            (std::vector<std::string>{"imgpack.exe", "mfginfo.cfg", "image.cfg", "a \"b\" c"}));
  EXPECT_EQ(ParseCommandText("stillconv.exe"), std::nullopt);
  EXPECT_EQ(ParseCommandText("/c \"open"), std::nullopt);
}

TEST(CommandText, WindowsCommandLineQuotingDoublesOnlyBackslashesBeforeQuotes) {
  // The C runtime's rules: 2n backslashes before a quote are n of them, 2n+1 are n and a quote;
  // backslashes elsewhere stand for themselves.
  EXPECT_EQ(QuoteForCommandLine(""), "\"\"");
  EXPECT_EQ(QuoteForCommandLine("a b"), "\"a b\"");
  EXPECT_EQ(QuoteForCommandLine("C:\\dir\\"), "\"C:\\dir\\\\\"");
  EXPECT_EQ(QuoteForCommandLine("say \"hi\""), "\"say \\\"hi\\\"\"");
  EXPECT_EQ(QuoteForCommandLine("a\\\"b"), "\"a\\\\\\\"b\"");
  EXPECT_EQ(QuoteForCommandLine("%PATH% & ^!"), "\"%PATH% & ^!\"");
}

TEST(RunHiddenCommand, NamesReachTheProgramWithNothingInterpreted) {
  test::TempProgramDir dir;
  // A stand-in that writes each argument it receives on a line of its own.
  test::InstallFake(dir.Path(), "argdump", "args args.txt");
  const std::string names[] = {
      "a b", "100%PATH%",       "x^&y",  "z;touch PWNED;", "$(touch PWNED)", "`touch PWNED`",
      "-rf", "say \"hi\" & go", "!x!^!", "dir\\",          "a\\\"b\\\\\"c"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::filesystem::remove(dir.File("args.txt"));
    const auto child =
        RunHiddenCommand(dir.Path(), "/c argdump.exe " + QuoteArgument(name)).process;
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(child->WaitFor(5000));
    EXPECT_EQ(child->ExitCode(), 0);
    const Bytes args = test::ReadFile(dir.File("args.txt"));
    EXPECT_EQ(std::string(args.begin(), args.end()), name + "\n");
    EXPECT_FALSE(test::Exists(dir.File("PWNED")));
#ifndef _WIN32
    // Reaped as soon as it ended: no zombie is left. (Under Wine "/proc/ID" is the build
    // machine's, where a Windows process id may well name some other process.)
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(child->Pid())));
#endif
  }
  // The child runs in the program directory; this process's own current directory stays.
  EXPECT_NE(std::filesystem::current_path(), std::filesystem::path(dir.Path()).parent_path());
  // A program that cannot be started says why.
  const HiddenCommand missing = RunHiddenCommand(dir.Path(), "/c no-such-program.exe x");
  EXPECT_EQ(missing.process, nullptr);
  EXPECT_NE(missing.failure.find("no-such-program.exe"), std::string::npos) << missing.failure;
  test::WriteFile(dir.File("plain"), Bytes{'x'});
  const HiddenCommand not_executable = RunHiddenCommand(dir.Path(), "/c plain x");
  EXPECT_EQ(not_executable.process, nullptr);
#ifdef _WIN32
  // Windows refuses a file that is no program for its contents, not its permissions.
  EXPECT_NE(not_executable.failure.find("plain\" cannot be started: "), std::string::npos)
      << not_executable.failure;
#else
  EXPECT_NE(not_executable.failure.find("Permission denied"), std::string::npos)
      << not_executable.failure;
#endif
}

TEST(ChildProcess, KeepsTheEndOfItsErrorsAndCanBeEnded) {
  test::TempProgramDir dir;
  test::InstallFake(dir.Path(), "noisy", "stderr first\\nlast words\\n\nexit 3");
  const auto noisy = RunHiddenCommand(dir.Path(), "/c noisy").process;
  ASSERT_NE(noisy, nullptr);
  ASSERT_TRUE(noisy->WaitFor(5000));
  EXPECT_EQ(noisy->Describe(), "it exited with status 3: first\nlast words");

  test::InstallFake(dir.Path(), "endless", "sleep 60000");
  const auto endless = RunHiddenCommand(dir.Path(), "/c endless").process;
  ASSERT_NE(endless, nullptr);
  EXPECT_FALSE(endless->WaitFor(50));
  endless->Kill();
  EXPECT_TRUE(endless->Finished());
#ifdef _WIN32
  EXPECT_EQ(endless->Describe(), "it was ended by force");
#else
  EXPECT_EQ(endless->Describe(), "it was ended by signal 9");
#endif
}

class ConvertAndStoreLogoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EditImageBuilder image;
    image.Entries({{"anchor", Bytes(16, 1)}, {"BOOT", Bytes(64, 2)}});
    test::WriteFile(dir.File("edit.bin"), image.Edit());
    ByteFile edit = ByteFile::Open(dir.File("edit.bin"));
    ASSERT_TRUE(LoadDirectory(*state, edit, {}));
    ASSERT_TRUE(LoadSlots(*state, edit, {}));
  }
  // The box's text: its own line, then the result file, its logo and why.
  std::vector<HeadlessPort::Box> Refusal(const char* message, const std::string& why) {
    return {
        {"error", std::string(message) + "\n\"" + dir.File("boot.m2v") + "\" (Boot Logo): " + why}};
  }
  bool Convert(const Pause& pause = {}) {
    return ConvertAndStoreLogo(*state, window, "/c stillconv.exe -c boot.bmp", dir.File("boot.m2v"),
                               pause);
  }
  // A stand-in converter that writes a result of size bytes of the letter fill.
  void Converter(int size, char fill = 'N') {
    test::InstallFake(dir.Path(), "stillconv",
                      "write boot.m2v " + std::to_string(size) + " " + std::string(1, fill));
  }

  test::TempProgramDir dir;
  std::unique_ptr<WorkState> state = test::NewWorkState(dir);
  HeadlessPort window;
};

TEST_F(ConvertAndStoreLogoTest, TheLargestResultIsStoredInTheLogosEntry) {
  Converter(32768);
  EXPECT_TRUE(Convert());
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_EQ(state->EntryCount, 2);
  EXPECT_EQ(state->FileDirectory[1].Size, 32768);
  EXPECT_EQ(state->SlotStore.Buffer(0)[32767], 'N');
}

TEST_F(ConvertAndStoreLogoTest, AResultOfOneByteMoreIsRefused) {
  Converter(32769);
  EXPECT_FALSE(Convert());
  EXPECT_EQ(window.boxes,
            Refusal("The size of logo is disqualification!",
                    "the converter's still has 32769 bytes; a logo may have at most 32768"));
  EXPECT_EQ(state->FileDirectory[1].Size, 64);
}

TEST_F(ConvertAndStoreLogoTest, AStaleResultIsNotTaken) {
  test::WriteFile(dir.File("boot.m2v"), Bytes(100, 'S'));
  test::InstallFake(dir.Path(), "stillconv", "sleep 200\nwrite boot.m2v 200 N");
  EXPECT_TRUE(Convert());
  EXPECT_EQ(state->FileDirectory[1].Size, 200);
  EXPECT_EQ(state->SlotStore.Buffer(0)[0], 'N');
}

TEST_F(ConvertAndStoreLogoTest, NoResultOrAnEmptyOneTimesOutOnceTheConverterHasEnded) {
  int pauses = 0;
  const Pause count_only = [&pauses](unsigned ms) {
    ++pauses;
    SleepMilliseconds(ms);
  };
  const std::pair<const char*, const char*> cases[] = {
      {"exit 0", "the converter wrote no result"},
      {"write boot.m2v 0 x", "the converter's result stayed empty"},
      {"stderr stillconv: bad picture\\n\nexit 3",
       "the converter wrote no result; it exited with status 3: stillconv: bad picture"},
  };
  for (const auto& [body, why] : cases) {
    SCOPED_TRACE(body);
    window.boxes.clear();
    pauses = 0;
    test::InstallFake(dir.Path(), "stillconv", body);
    EXPECT_FALSE(Convert(count_only));
    EXPECT_EQ(window.boxes, Refusal("File Error: Time out!", why));
    // Not the whole rule's 5000 polls: nothing more can come once the converter has ended.
    EXPECT_LT(pauses, 2500);
  }
  std::filesystem::remove(dir.File(std::string("stillconv") + kExecutableSuffix));
  window.boxes.clear();
  EXPECT_FALSE(Convert(count_only));  // no converter at all
  EXPECT_EQ(window.boxes,
            Refusal("File Error: Time out!",
                    "the converter did not start: \"stillconv.exe\" is neither in the program "
                    "directory nor on the search path"));
}

// Results of converters that end together are sampled together: one logo's three sample pauses
// serve all three, where one logo after another would take nine. They are stored, and each
// outcome told, in the order given.
TEST_F(ConvertAndStoreLogoTest, SeveralLogosAreSampledOnOneScheduleAndStoredInOrder) {
  test::InstallFake(dir.Path(), "stillconv", "started\nresult 300");
  const std::vector<std::string> results = {dir.File("boot.m2v"), dir.File("menu.m2v"),
                                            dir.File("radio.m2v")};
  // Whether the converter that wrote NAME.started (its process id) has ended.
  const auto ended = [&](const std::string& name) {
    const std::string started = dir.File(name + ".started");
    if (!test::Exists(started)) return false;
    const Bytes text = test::ReadFile(started);
    const long id = std::stol(std::string(text.begin(), text.end()));
#ifdef _WIN32
    return !test::ProcessIsRunning(id);
#else
    return test::ProcessEnded(id);
#endif
  };
  int sample_pauses = 0;
  // The poll's pause holds until every converter has ended, and a little longer, so that the
  // next poll finds all three ended, however slowly a loaded machine ends processes.
  const Pause pause = [&](unsigned ms) {
    if (ms == WaitingRule::kPauseAfterSampleMs) {
      ++sample_pauses;
      return;
    }
    for (int i = 0; i < 2000 && !(ended("boot") && ended("menu") && ended("Radio")); ++i) {
      SleepMilliseconds(10);
    }
    SleepMilliseconds(300);
  };
  std::vector<std::pair<std::size_t, bool>> told;
  ConvertAndStoreLogos(
      *state, window,
      {{"/c stillconv.exe -c boot.bmp", results[0]},
       {"/c stillconv.exe -c menu.bmp", results[1]},
       {"/c stillconv.exe -c Radio.bmp", results[2]}},
      3, [&](std::size_t i, bool stored) { told.emplace_back(i, stored); }, pause);
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_EQ(told, (std::vector<std::pair<std::size_t, bool>>{{0, true}, {1, true}, {2, true}}));
  EXPECT_EQ(sample_pauses, WaitingRule::kSamplesPerPoll);
  // Stored one after another: the new entries follow the old ones in the order given.
  ASSERT_EQ(state->EntryCount, 4);
  EXPECT_EQ(state->FileDirectory[1].Size, 300);
  EXPECT_EQ(EntryName(state->FileDirectory[2]) + EntryName(state->FileDirectory[3]), "menuradio");
}

// A converter that never ends holds the window for the rule's polls at their shortest pause,
// about 5 s, whether or not it wrote its result first; then it is ended and the wait times out.
TEST_F(ConvertAndStoreLogoTest, AConverterThatNeverEndsIsEndedAfterTheRulesPolls) {
  for (const char* body : {"sleep 600000", "write boot.m2v 200 N\nsleep 600000"}) {
    SCOPED_TRACE(body);
    window.boxes.clear();
    test::InstallFake(dir.Path(), "stillconv", body);
    unsigned paused_ms = 0;
    EXPECT_FALSE(Convert([&paused_ms](unsigned ms) { paused_ms += ms; }));
    EXPECT_EQ(window.boxes,
              Refusal("File Error: Time out!",
                      "the converter did not finish in the waiting time and was ended"));
    EXPECT_LE(paused_ms, unsigned(WaitingRule::kPolls) * WaitingRule::kPauseAfterPollMs);
    EXPECT_EQ(state->FileDirectory[1].Size, 64);
  }
}

}  // namespace
}  // namespace flashweld
