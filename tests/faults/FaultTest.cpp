// Faults from outside: a disk that fills up in the middle of a write, inputs that are no regular
// files or change under the reader, companions that misbehave, hostile names, a second run in
// the same program directory. Each is built by one helper and run as a table of cases.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#else
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>

#include "ImageBuilder.h"
#include "PictureFixtures.h"
#include "dld/DldReader.h"
#include "dld/KeyCompression.h"
#include "image/FileDirectory.h"
#include "image/ImageLayout.h"
#include "image/PartitionTable.h"
#include "logo/Bitmap.h"
#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "platform/Process.h"
#include "session/DefineConstruction.h"
#include "session/HeadlessPort.h"
#include "session/MainWindowPort.h"
#include "workflow/BatchJournal.h"
#include "workflow/LogoCommands.h"
#include "workflow/OpenEditFile.h"

namespace flashweld {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

const std::string kPrograms = PROGRAM_DIR;
#ifdef _WIN32
const std::string kExe = ".exe";
#else
const std::string kExe;
#endif

#ifndef _WIN32
// Runs action while no file may grow beyond limit bytes, as on a disk that is full there: a
// write past it fails (the signal that would end the process is ignored). Programs started
// meanwhile inherit the limit.
template <typename Action>
auto WithFullDiskAt(rlim_t limit, Action action) {
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = old;
  limited.rlim_cur = limit;
  ::setrlimit(RLIMIT_FSIZE, &limited);
  struct Restore {
    rlimit old;
    sighandler_t handler;
    ~Restore() {
      ::setrlimit(RLIMIT_FSIZE, &old);
      ::signal(SIGXFSZ, handler);
    }
  } restore{old, old_handler};
  return action();
}

std::vector<std::string> TemporaryFilesIn(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".tmp") found.push_back(entry.path().filename().string());
  }
  return found;
}
#endif

test::EditImageBuilder SampleImage() {
  test::EditImageBuilder image;
  image.Entries({{"anchor", Bytes(100, 1)}, {"modelid", Bytes{'M', 'O', 'D', 'E'}}})
      .Manufacturer(test::SampleManufacturerBlock(0))
      .Partitions({{1, 0x40010000, 0x10000, 1, 0}});
  return image;
}

// A disk that fills up while each of the system's outputs is written: the earlier file of that
// name stays whole, no temporary file is left, and what is said names the file and the reason.
TEST(FullDisk, EveryOutputIsWholeOrUntouched) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no limit on the size of a process's files to stand in for a full "
                  "disk";
#else
  test::TempProgramDir dir;
  const std::string edit = dir.File("abc.bin");
  test::WriteFile(edit, SampleImage().Edit());
  const std::string container = dir.File("key.dld");
  test::WriteFile(container, test::PackBlock(Bytes(0x10000, 0x11), 1));
  test::WriteFile(dir.File("key.bin"), Bytes(0x10000, 0x22));
  test::WriteFile(dir.File("abc_MergeDld.bin"), SampleImage().Work());

  struct Case {
    const char* name;
    std::string target;
    rlim_t limit;
    // Runs the writer; returns what it said, or "refused" when it only reports false.
    std::function<std::string()> write;
  };
  const auto said = [](const std::function<void()>& write) {
    try {
      write();
      return std::string("no error");
    } catch (const IoError& error) {
      return std::string(error.what());
    }
  };
  const auto refused = [](bool written) { return std::string(written ? "written" : "refused"); };
  std::unique_ptr<WorkState> state = test::NewWorkState(dir);
  state->MfgInfoPath = dir.File("mfginfo.cfg");
  const Case cases[] = {
      {"work image", dir.File("new_MergeDld.bin"), 1 << 20,
       [&] { return said([&] { BuildWorkImage(edit, dir.File("new_MergeDld.bin")); }); }},
      {"merged image", dir.File("abc_MergeBin.bin"), 3 << 20,
       [&] {
         return said([&] {
           AssembleMergedBin(edit, dir.File("abc_MergeDld.bin"), dir.File("abc_MergeBin.bin"));
         });
       }},
      {"manufacturer data", dir.File("mfginfo.cfg"), 100,
       [&] {
         return said([&] {
           ByteFile image = ByteFile::OpenForReading(edit);
           ExportManufacturerData(state->MfgInfoPath, image);
         });
       }},
      {"converted container", dir.File("Test_KeyToBin.bin"), 0x8000,
       [&] { return refused(ConvertDldToBin(container, cmKey, dir.File("Test_KeyToBin.bin"))); }},
      {"compressed key", dir.File("Test_Compress.bin"), 0x1000,
       [&] {
         return refused(CompressKeyFile(dir.File("key.bin"), dir.File("Test_Compress.bin")));
       }},
      {"normalised bitmap", dir.File("boot.bmp"), 100000,
       [&] { return said([&] { test::MakeBitmap(720, 576, 24).Save(dir.File("boot.bmp")); }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes earlier(10, 0xEE);
    test::WriteFile(c.target, earlier);
    const std::string outcome = WithFullDiskAt(c.limit, c.write);
    if (outcome != "refused") {
      EXPECT_NE(outcome.find(c.target), std::string::npos) << outcome;
      EXPECT_NE(outcome.find("File too large"), std::string::npos) << outcome;
    }
    EXPECT_EQ(test::ReadFile(c.target), earlier);
    EXPECT_EQ(TemporaryFilesIn(dir.Path()), std::vector<std::string>{});
  }
#endif
}

// The programs on a full disk: exit 1, their output's earlier file intact, its name in the
// message, nothing half-written left behind.
TEST(FullDisk, TheProgramsExitOneAndKeepTheEarlierOutput) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no limit on the size of a process's files to stand in for a full "
                  "disk";
#else
  test::TempProgramDir dir;
  for (const char* file : {"imgpack", "stillconv", "image.cfg", "key.cfg"}) {
    fs::copy_file(kPrograms + file, dir.File(file));
  }
  test::WriteFile(dir.File("abc.bin"), SampleImage().Edit());
  test::WriteFile(dir.File("work.bin"), SampleImage().Work());
  test::WriteFile(dir.File("mfginfo.cfg"), [] {
    const std::string text = ManufacturerDataText(test::SampleManufacturerBlock(0));
    return Bytes(text.begin(), text.end());
  }());
  test::WriteFile(dir.File("boot.bmp"), test::MakeBitmap(720, 576, 24).Encode());
  test::WriteFile(dir.File("key.dld"), test::PackBlock(Bytes(0x10000, 0x11), 1));
  test::WriteFile(dir.File("key.bin"), Bytes(0x10000, 0x22));

  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string target;
    rlim_t limit;
  };
  const std::string cli = kPrograms + "flashweld-cli";
  const Case cases[] = {
      {"imgpack",
       dir.File("imgpack"),
       {"mfginfo.cfg", "image.cfg", "work.bin"},
       dir.File("work.dld"),
       0x400},
      {"stillconv", dir.File("stillconv"), {"-c", "boot.bmp"}, dir.File("boot.m2v"), 0x1000},
      {"unpack", cli, {"unpack", "key.dld", "out.bin"}, dir.File("out.bin"), 0x8000},
      {"merge",
       cli,
       {"merge", "abc.bin", "--key", "key.bin", "--program-dir", "."},
       dir.File("abc_MergeBin.bin"),
       3 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes earlier(10, 0xEE);
    test::WriteFile(c.target, earlier);
    const test::ProgramResult run =
        WithFullDiskAt(c.limit, [&] { return test::RunProgram(c.program, c.args, dir.Path()); });
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(FileNamePart(c.target) + "\""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_EQ(test::ReadFile(c.target), earlier);
    EXPECT_EQ(TemporaryFilesIn(dir.Path()), std::vector<std::string>{});
  }
#endif
}

// Inputs that are no regular files, or a link that leads nowhere: every verb refuses them at
// once, naming them; none waits on them.
TEST(Inputs, ThatAreNoFilesAreRefusedAtOnce) {
  test::TempProgramDir dir;
  fs::copy_file(kPrograms + "image.cfg", dir.File("image.cfg"));
  test::WriteFile(dir.File("abc.bin"), SampleImage().Edit());
  fs::create_directory(dir.File("folder.jpg"));
#ifdef _WIN32
  // Windows has no FIFOs, and links need rights that users seldom have: its device stands in.
  const std::vector<std::string> inputs{std::string("NUL"), dir.File("folder.jpg")};
#else
  ASSERT_EQ(::mkfifo(dir.File("fifo.bin").c_str(), 0600), 0);
  fs::create_symlink("loop-b", dir.File("loop-a"));
  fs::create_symlink("loop-a", dir.File("loop-b"));
  const std::vector<std::string> inputs{dir.File("fifo.bin"), std::string("/dev/zero"),
                                        dir.File("loop-a"), dir.File("folder.jpg")};
#endif
  const std::string cli = kPrograms + "flashweld-cli";
  for (const std::string& input : inputs) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", input},
          {"verify", input},
          {"unpack", input, dir.File("out.bin"), "--mode", "key"},
          {"merge", input, "--program-dir", dir.Path()},
          {"merge", dir.File("abc.bin"), "--boot", input, "--program-dir", dir.Path()},
          {"merge", dir.File("abc.bin"), "--default", input, "--program-dir", dir.Path()}}) {
      SCOPED_TRACE(args[0] + " " + args[args[0] == "merge" && args[1] != input ? 3 : 1]);
#ifdef _WIN32
      const test::ProgramResult run = test::RunProgram(cli + kExe, args);
#else
      // A bounded run: a program that waited on the input would be ended and seen as 124.
      std::vector<std::string> bounded{"20", cli};
      bounded.insert(bounded.end(), args.begin(), args.end());
      const test::ProgramResult run = test::RunProgram("/usr/bin/timeout", bounded);
#endif
      EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
      EXPECT_NE(run.err.find(input), std::string::npos) << run.err;
    }
  }
}

// Files cut short after they were opened: every reader stops with its own refusal.
TEST(Inputs, CutShortWhileOpenAreRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows refuses to shorten a file that a reader holds open without write "
                  "sharing, so the case cannot arise there";
#else
  test::TempProgramDir dir;
  const std::string edit = dir.File("edit.bin");
  const std::string container = dir.File("key.dld");
  test::WriteFile(edit, SampleImage().Edit());
  test::WriteFile(container, test::PackBlock(Bytes(0x10000, 0x11), 1));
  ByteFile image = ByteFile::OpenForReading(edit);
  ByteFile packed = ByteFile::OpenForReading(container);
  fs::resize_file(edit, 0x17EC00);
  fs::resize_file(container, 100);
  std::unique_ptr<WorkState> state = test::NewWorkState(dir);
  std::string problem;
  EXPECT_FALSE(LoadDirectory(*state, image, {}, ImageKind::Edit, &problem));
  EXPECT_NE(problem, "");
  EXPECT_NE(ScanDld(packed, 1, cmKey).error, "");
  EXPECT_FALSE(ConvertDldToBin(container, cmKey, dir.File("out.bin")));
  EXPECT_FALSE(test::Exists(dir.File("out.bin")));
#endif
}

// Twenty steps of 100 bytes, 5 ms apart.
std::string GrowingSlowly() {
  std::string steps;
  for (int i = 0; i < 20; ++i) steps += "append boot.m2v 100 x\nsleep 5\n";
  return steps;
}

// A converter that misbehaves: every wait is bounded, nothing of it is stored unless whole,
// and it is never left running.
TEST(Companions, AMisbehavingConverterIsNeverStoredHalfAndNeverLeftRunning) {
  struct Case {
    const char* name;
    std::string steps;  // empty: no converter at all
    const char* box;    // the error box, or "" when the result is stored
    std::int32_t stored_size;
  };
  const Case cases[] = {
      {"missing", "", "File Error: Time out!", 64},
      {"crashes", "crash", "File Error: Time out!", 64},
      {"stays empty", "write boot.m2v 0 x\nexit 0", "File Error: Time out!", 64},
      {"too large", "write boot.m2v 40000 x", "The size of logo is disqualification!", 64},
      {"never ends", "pid pid\nsleep 600000", "File Error: Time out!", 64},
      // Grows for a while in small steps; only the whole file is taken.
      {"grows slowly", GrowingSlowly(), "", 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempProgramDir dir;
    std::unique_ptr<WorkState> state = test::NewWorkState(dir);
    test::EditImageBuilder image;
    image.Entries({{"anchor", Bytes(16, 1)}, {"boot", Bytes(64, 2)}});
    test::WriteFile(dir.File("edit.bin"), image.Edit());
    {
      ByteFile edit = ByteFile::OpenForReading(dir.File("edit.bin"));
      ASSERT_TRUE(LoadDirectory(*state, edit, {}));
      ASSERT_TRUE(LoadSlots(*state, edit, {}));
    }
    if (!c.steps.empty()) test::InstallFake(dir.Path(), "stillconv", c.steps);
    // The never-ending converter is waited for by the rule's count of polls, without the
    // pauses' time.
    const Pause pause = std::string(c.name) == "never ends"
                            ? Pause([](unsigned) {})
                            : Pause([](unsigned ms) { SleepMilliseconds(ms); });
    HeadlessPort window;
    const bool stored = ConvertAndStoreLogo(*state, window, "/c stillconv.exe -c boot.bmp",
                                            dir.File("boot.m2v"), pause);
    EXPECT_EQ(stored, std::string(c.box).empty());
    if (!std::string(c.box).empty()) {
      ASSERT_EQ(window.boxes.size(), 1u);
      // The box's own line; the second names the result file and why.
      const std::string& text = window.boxes[0].text;
      EXPECT_EQ(text.substr(0, text.find('\n')), c.box);
      EXPECT_NE(text.find("\n\"" + dir.File("boot.m2v") + "\" (Boot Logo): "), std::string::npos)
          << text;
    }
    EXPECT_EQ(state->FileDirectory[1].Size, c.stored_size);
    if (test::Exists(dir.File("pid"))) {
      const Bytes pid = test::ReadFile(dir.File("pid"));
      const long id = std::stol(std::string(pid.begin(), pid.end()));
      EXPECT_FALSE(test::ProcessIsRunning(id)) << "the converter was left running";
    }
  }
}

// Names with every character that a shell or the command interpreter would read reach the
// packer unchanged as one argument.
TEST(Names, ReachThePackerUnchanged) {
#ifdef _WIN32
  // Quotes are no part of a name there, and names are Unicode (UTF-8 here); a path stops at 260
  // characters unless long paths are enabled.
  const std::string names[] = {"my image.bin",   "it's 'quoted'.bin", "a&b^c!.bin",
                               "%PATH%.bin",     "$(touch X).bin",    "`touch X`.bin",
                               "x;touch X;.bin", "-rf.bin",           "\xC3\xA9t\xC3\xA9.bin"};
#else
  const std::string names[] = {"my image.bin",   "it's \"quoted\".bin",
                               "a&b.bin",        "%PATH%.bin",
                               "$(touch X).bin", "`touch X`.bin",
                               "x;touch X;.bin", "-rf.bin",
                               "\xE9t\xE9.bin",  std::string(230, 'n') + ".bin"};
#endif
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 40));
    test::TempProgramDir dir;
    test::TempProgramDir files;
    fs::copy_file(kPrograms + "image.cfg", dir.File("image.cfg"));
    test::InstallFake(dir.Path(), "imgpack", "arg 3 packer-args.txt");
    test::WriteFile(files.File(name), SampleImage().Edit());
    const test::ProgramResult run = test::RunProgram(
        kPrograms + "flashweld-cli" + kExe,
        {"merge", "--modeid", "N", "--program-dir", dir.Path(), "--", files.File(name)});
    EXPECT_EQ(run.exit_code, 1) << run.err;  // the stand-in packer writes no container
    ASSERT_TRUE(test::Exists(dir.File("packer-args.txt"))) << run.out << run.err;
    const Bytes args = test::ReadFile(dir.File("packer-args.txt"));
    EXPECT_EQ(std::string(args.begin(), args.end()),
              name.substr(0, name.size() - 4) + "_MergeDld.bin\n");
    EXPECT_FALSE(test::Exists(dir.File("X")));
    EXPECT_FALSE(test::Exists(files.File("X")));
  }
#ifndef _WIN32
  // A name so long that the work image's name would pass the system's limit is refused clearly.
  test::TempProgramDir dir;
  test::TempProgramDir files;
  fs::copy_file(kPrograms + "image.cfg", dir.File("image.cfg"));
  const std::string longest = std::string(246, 'n') + ".bin";
  test::WriteFile(files.File(longest), SampleImage().Edit());
  const test::ProgramResult run = test::RunProgram(
      kPrograms + "flashweld-cli", {"merge", files.File(longest), "--program-dir", dir.Path()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("File name too long"), std::string::npos) << run.err;
#endif
}

// Two runs in one program directory would swap each other's working files: the second stops.
TEST(ProgramDirectory, ASecondRunIsRefusedAndAVanishedOneStopsOpen) {
  test::TempProgramDir dir;
  fs::copy_file(kPrograms + "image.cfg", dir.File("image.cfg"));
  test::WriteFile(dir.File("abc.bin"), SampleImage().Edit());
  std::string why;
  const auto held = LockProgramDirectory(dir.Path(), why);
  ASSERT_NE(held, nullptr) << why;
  const test::ProgramResult second =
      test::RunProgram(kPrograms + "flashweld-cli" + kExe,
                       {"merge", "abc.bin", "--modeid", "X", "--program-dir", "."}, dir.Path());
  EXPECT_EQ(second.exit_code, 1);
#ifdef _WIN32
  const long holder = ::_getpid();
#else
  const long holder = ::getpid();
#endif
  EXPECT_EQ(second.err, "Flashweld: Program directory in use...\n\"" + dir.Path() +
                            "\": flashweld.lock there is held by another Flashweld (process " +
                            std::to_string(holder) +
                            "); close that window or let that merge end; flashweld-cli merge "
                            "takes --program-dir for another folder\n");
  EXPECT_FALSE(test::Exists(dir.File("abc_MergeDld.bin")));

  // A program directory removed while the window runs: Open says so and changes nothing.
  test::TempProgramDir gone;
  const std::string gone_path = gone.Path();
  fs::remove_all(gone_path);
  std::unique_ptr<WorkState> state = test::NewWorkState(gone);
  HeadlessPort window;
  window.dialog_answers.push_back(dir.File("abc.bin"));
  RunCommand(window, [&] { OpenEditFile(*state, window); });
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, "The program directory \"" + gone_path +
                                      "\" cannot be written: No such file or directory");
  EXPECT_TRUE(state->WorkImagePath.empty());
  EXPECT_EQ(window.edits[EditField::OpenFile], "");
}

#ifndef _WIN32
// Ctrl-C or SIGTERM in the middle of a merge (the converter running) ends the converter, and
// whatever it started, and leaves neither a scratch folder nor a temporary file, with the status
// a shell expects.
TEST(Interrupts, EndTheRunWithNothingLeftBehind) {
  const struct {
    const char* what;
    bool dry_run;
    int signal;
    bool converter_starts_a_program;  // a script that leaves a program of its own running
  } cases[] = {
      {"dry run, SIGTERM", true, SIGTERM, false},
      {"dry run, Ctrl-C", true, SIGINT, false},
      {"merge, SIGTERM", false, SIGTERM, false},
      {"merge, Ctrl-C, the converter's own program running", false, SIGINT, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempProgramDir dir;
    test::TempProgramDir scratch_home;
    fs::copy_file(kPrograms + "image.cfg", dir.File("image.cfg"));
    test::WriteFile(dir.File("abc.bin"), SampleImage().Edit());
    test::WriteFile(dir.File("logo.jpg"), test::JpegBytes(720, 576, false));
    const std::string pid_file = dir.File("converter.pid");
    const std::string started_pid_file = dir.File("started.pid");
    if (c.converter_starts_a_program) {
      // Each id written under another name first, so that it is read whole.
      const std::string script = "#!/bin/sh\nsleep 600 &\necho $! > '" + started_pid_file +
                                 ".part'\nmv '" + started_pid_file + ".part' '" + started_pid_file +
                                 "'\necho $$ > '" + pid_file + ".part'\nmv '" + pid_file +
                                 ".part' '" + pid_file + "'\nwait\n";
      test::WriteFile(dir.File("stillconv"), Bytes(script.begin(), script.end()));
      fs::permissions(dir.File("stillconv"), fs::perms::owner_all);
    } else {
      test::InstallFake(dir.Path(), "stillconv", "pid " + pid_file + "\nsleep 60000");
    }
    test::InstallFake(dir.Path(), "imgpack", "exit 0");
    // Left by an earlier run that was killed: Open removes it; a dry run, which writes nothing
    // there, leaves it.
    test::WriteFile(dir.File(".flashweld.k1ll3d00.tmp"), Bytes(1 << 20, 0));

    const std::string old_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", scratch_home.Path().c_str(), 1);
    std::vector<std::string> argv = {kPrograms + "flashweld-cli",
                                     "merge",
                                     "abc.bin",
                                     "--boot",
                                     "logo.jpg",
                                     "--program-dir",
                                     "."};
    if (c.dry_run) argv.push_back("--dry-run");
    std::string why;
    const auto cli = StartHidden(argv, dir.Path(), &why);
    old_tmpdir.empty() ? ::unsetenv("TMPDIR") : ::setenv("TMPDIR", old_tmpdir.c_str(), 1);
    ASSERT_TRUE(cli) << why;
    for (int i = 0; i < 6000 && !test::Exists(pid_file); ++i) SleepMilliseconds(10);
    ASSERT_TRUE(test::Exists(pid_file)) << cli->Describe();
    const Bytes pid_text = test::ReadFile(pid_file);
    const int converter = std::stoi(std::string(pid_text.begin(), pid_text.end()));
    if (c.dry_run) {
      EXPECT_FALSE(fs::is_empty(scratch_home.Path()));
    }

    ::kill(cli->Pid(), c.signal);
    ASSERT_TRUE(cli->WaitFor(20000));
    EXPECT_EQ(cli->ExitCode(), 128 + c.signal) << cli->Describe();
    EXPECT_TRUE(fs::is_empty(scratch_home.Path()));
    EXPECT_EQ(TemporaryFilesIn(dir.Path()),
              c.dry_run ? std::vector<std::string>{".flashweld.k1ll3d00.tmp"}
                        : std::vector<std::string>{});
    for (int i = 0; i < 500 && !test::ProcessEnded(converter); ++i) SleepMilliseconds(10);
    EXPECT_TRUE(test::ProcessEnded(converter));
    if (c.converter_starts_a_program) {
      const Bytes started_text = test::ReadFile(started_pid_file);
      const int started = std::stoi(std::string(started_text.begin(), started_text.end()));
      for (int i = 0; i < 500 && !test::ProcessEnded(started); ++i) SleepMilliseconds(10);
      EXPECT_TRUE(test::ProcessEnded(started)) << "the converter's own program was left running";
      if (!test::ProcessEnded(started)) ::kill(started, SIGKILL);
    }
  }
}
#endif

// A program directory with the real companions and an edit image abc.bin, for batches.
struct BatchFolder {
  test::TempProgramDir dir;
  BatchFolder() {
    for (const char* name : {"image.cfg", "stillconv", "imgpack"}) {
      fs::copy_file(kPrograms + name, dir.File(name));
    }
    test::WriteFile(dir.File("abc.bin"), SampleImage().Edit());
  }
  // A job of units u0, u1, ... that each change the ModeID.
  void Job(const std::string& name, int units) const {
    std::string job = "unit,edit,modeid\n";
    for (int i = 0; i < units; ++i) {
      job += "u" + std::to_string(i) + ",abc.bin,M" + std::to_string(i) + "\n";
    }
    test::WriteFile(dir.File(name), Bytes(job.begin(), job.end()));
  }
  // flashweld-cli batch job.csv --out out --jobs 2, started in the folder and not waited for.
  std::shared_ptr<ChildProcess> StartBatch(std::string& why) const {
    return StartHidden(
        {kPrograms + "flashweld-cli", "batch", "job.csv", "--out", "out", "--jobs", "2"},
        dir.Path(), &why);
  }
  // The units out/journal.csv has a line for.
  int JournalLines() const {
    if (!test::Exists(dir.File("out/journal.csv"))) return 0;
    const Bytes text = test::ReadFile(dir.File("out/journal.csv"));
    return int(std::count(text.begin(), text.end(), '\n')) - 1;
  }
};

#ifndef _WIN32
// A batch interrupted while units are in flight: they leave no temporary file, the journal keeps
// each unit that ended, whole, the last words say how far it got, and a resumed run keeps those
// units and does the rest.
TEST(Interrupts, ABatchKeepsItsJournalAndResumes) {
  const BatchFolder folder;
  const test::TempProgramDir& dir = folder.dir;
  test::TempProgramDir scratch_home;
  folder.Job("job.csv", 100);
  const std::string journal = dir.File("out/journal.csv");
  const auto journal_lines = [&folder] { return folder.JournalLines(); };

  const std::string old_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  ::setenv("TMPDIR", scratch_home.Path().c_str(), 1);
  std::string why;
  const auto cli = folder.StartBatch(why);
  old_tmpdir.empty() ? ::unsetenv("TMPDIR") : ::setenv("TMPDIR", old_tmpdir.c_str(), 1);
  ASSERT_TRUE(cli) << why;
  for (int i = 0; i < 6000 && journal_lines() < 3 && !cli->Finished(); ++i) SleepMilliseconds(2);
  ::kill(cli->Pid(), SIGINT);
  ASSERT_TRUE(cli->WaitFor(20000));
  ASSERT_EQ(cli->ExitCode(), 130) << "the batch ended before it was interrupted";
  EXPECT_NE(cli->ErrorTail().find("batch interrupted after "), std::string::npos)
      << cli->ErrorTail();
  EXPECT_TRUE(fs::is_empty(scratch_home.Path()));
  for (const auto& entry : fs::recursive_directory_iterator(dir.File("out"))) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  const Bytes text = test::ReadFile(journal);
  ASSERT_EQ(text.back(), '\n');
  const int ended = journal_lines();
  EXPECT_GE(ended, 3);
  EXPECT_LT(ended, 100);

  const test::ProgramResult resumed = test::RunProgram(
      kPrograms + "flashweld-cli", {"batch", "job.csv", "--out", "out", "--resume"}, dir.Path());
  EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
  EXPECT_NE(resumed.out.find("100 units: " + std::to_string(100 - ended) + " succeeded, " +
                             std::to_string(ended) + " kept from an earlier run, 0 failed"),
            std::string::npos)
      << resumed.out;
}

// A job that cannot fit on its disk is refused before any unit runs, saying what it needs and
// what is free; one that fits runs.
TEST(Batch, AJobThatCannotFitOnItsDiskIsRefusedBeforeAnyUnitRuns) {
  const BatchFolder folder;
  const test::TempProgramDir& dir = folder.dir;
  const std::string small = dir.File("small");
  fs::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16m") != 0) {
    GTEST_SKIP() << "a small file system cannot be mounted here";
  }
  folder.Job("five.csv", 5);
  folder.Job("one.csv", 1);

  const test::ProgramResult five =
      test::RunProgram(kPrograms + "flashweld-cli",
                       {"batch", "five.csv", "--out", "small/out", "--jobs", "1"}, dir.Path());
  const test::ProgramResult one =
      test::RunProgram(kPrograms + "flashweld-cli",
                       {"batch", "one.csv", "--out", "small/one", "--jobs", "1"}, dir.Path());
  const bool five_written = fs::exists(small + "/out");
  ::umount(small.c_str());
  EXPECT_EQ(five.exit_code, 2) << five.err;
  EXPECT_NE(five.err.find("\"small/out\": the job writes about "), std::string::npos) << five.err;
  EXPECT_NE(five.err.find(" MB are free there"), std::string::npos) << five.err;
  EXPECT_FALSE(five_written);
  EXPECT_EQ(one.exit_code, 0) << one.err;
}

// A picture of hundreds of megabytes is never held whole by the batch, on any of its threads:
// only what a logo is made of is decoded, as in the window.
TEST(Batch, AHugePictureIsNotReadIntoMemory) {
  const BatchFolder folder;
  const test::TempProgramDir& dir = folder.dir;
  // 16384 x 16384 at 24 bits: 768 MB, sparse on disk; three names, three threads.
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
    test::WriteSparseBitmap(dir.File(name), 16384, 16384, 24,
                            {{0, 0, {std::uint8_t(name[0]), 2, 3}}});
  }
  const std::string job = "unit,edit,boot,menu,radio\nu,abc.bin,a.bmp,b.bmp,c.bmp\n";
  test::WriteFile(dir.File("job.csv"), Bytes(job.begin(), job.end()));
  std::string why;
  const auto cli =
      StartHidden({kPrograms + "flashweld-cli", "batch", "job.csv", "--out", "out", "--jobs", "3"},
                  dir.Path(), &why);
  ASSERT_TRUE(cli) << why;
  // The high-water mark of its memory, as the system keeps it, read until it ends.
  const std::string status_path = "/proc/" + std::to_string(cli->Pid()) + "/status";
  long peak_kb = 0;
  for (int i = 0; i < 12000 && !cli->Finished(); ++i) {
    std::ifstream status(status_path);
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) peak_kb = std::max(peak_kb, std::stol(line.substr(6)));
    }
    SleepMilliseconds(5);
  }
  ASSERT_TRUE(cli->WaitFor(60000));
  EXPECT_EQ(cli->ExitCode(), 0) << cli->ErrorTail();
  EXPECT_GT(peak_kb, 0) << "no peak was read";
  EXPECT_LT(peak_kb, 400 * 1024) << "the batch held " << peak_kb / 1024 << " MB at its peak";
}

// SIGHUP (a terminal closed) ends a batch as SIGTERM does; kill -9 leaves its scratch folder and
// temporaries, which the next batch removes, those of living runs aside.
TEST(Interrupts, AHangUpEndsABatchCleanlyAndAKilledOnesLitterGoesNextTime) {
  const BatchFolder folder;
  const test::TempProgramDir& dir = folder.dir;
  test::TempProgramDir scratch_home;
  folder.Job("job.csv", 200);
  const auto journal_lines = [&folder] { return folder.JournalLines(); };
  const std::string old_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  ::setenv("TMPDIR", scratch_home.Path().c_str(), 1);
  const auto interrupted = [&](int signal) {
    fs::remove_all(dir.File("out"));
    std::string why;
    const auto cli = folder.StartBatch(why);
    EXPECT_TRUE(cli) << why;
    if (!cli) return -1;
    for (int i = 0; i < 6000 && journal_lines() < 3 && !cli->Finished(); ++i) SleepMilliseconds(2);
    ::kill(cli->Pid(), signal);
    EXPECT_TRUE(cli->WaitFor(20000));
    return signal == SIGKILL ? cli->Signal() : cli->ExitCode();
  };

  EXPECT_EQ(interrupted(SIGHUP), 129);
  EXPECT_TRUE(fs::is_empty(scratch_home.Path()));

  // A living run's scratch folder, which no batch may take.
  const std::string living = CreateScratchFolder();
  ASSERT_EQ(living.rfind(scratch_home.Path(), 0), 0u) << living;
  EXPECT_EQ(interrupted(SIGKILL), SIGKILL);
  std::size_t left = 0;
  for (const auto& entry : fs::directory_iterator(scratch_home.Path()))
    left += entry.is_directory();
  EXPECT_EQ(left, 2u) << "the killed batch's scratch folder and the living one";
  fs::create_directories(dir.File("out/u1"));  // it may not have been reached
  test::WriteFile(dir.File("out/u1/.flashweld.abcd1234.tmp"), Bytes(10, 1));
  test::WriteFile(dir.File("out/.flashweld.efgh5678.tmp"), Bytes(10, 1));

  const test::ProgramResult resumed = test::RunProgram(
      kPrograms + "flashweld-cli", {"batch", "job.csv", "--out", "out", "--resume"}, dir.Path());
  old_tmpdir.empty() ? ::unsetenv("TMPDIR") : ::setenv("TMPDIR", old_tmpdir.c_str(), 1);
  EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
  std::vector<std::string> scratch;
  for (const auto& entry : fs::directory_iterator(scratch_home.Path())) {
    scratch.push_back(entry.path().string() + "/");
  }
  EXPECT_EQ(scratch, std::vector<std::string>{living});
  for (const auto& entry : fs::recursive_directory_iterator(dir.File("out"))) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  RemoveFolder(living);
}

// Interrupts at random moments, while units commit on two threads: every unit folder holds all
// of its unit's outputs or none, and every unit the journal names as done is whole.
TEST(Interrupts, LeaveEveryUnitFolderWholeOrEmpty) {
  const BatchFolder folder;
  const test::TempProgramDir& dir = folder.dir;
  folder.Job("job.csv", 60);
  const std::set<std::string> whole = {"abc_MergeBin.bin", "abc_MergeDld.bin", "abc_MergeDld.dld"};

  std::mt19937 random(29);
  const auto started = std::chrono::steady_clock::now();
  int interrupted = 0;
  for (int round = 0;
       round < 40 && std::chrono::steady_clock::now() - started < std::chrono::seconds(40);
       ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(dir.File("out"));
    std::string why;
    const auto cli = folder.StartBatch(why);
    ASSERT_TRUE(cli) << why;
    SleepMilliseconds(unsigned(random() % 400));
    ::kill(cli->Pid(), round % 2 == 0 ? SIGTERM : SIGINT);
    ASSERT_TRUE(cli->WaitFor(20000));
    interrupted += cli->ExitCode() != 0;
    if (!fs::exists(dir.File("out"))) continue;
    std::set<std::string> done;
    if (test::Exists(dir.File("out/journal.csv"))) {
      const Bytes text = test::ReadFile(dir.File("out/journal.csv"));
      const Checked<BatchJournal> journal = ReadBatchJournal(text, "journal.csv");
      ASSERT_TRUE(journal) << journal.problem();
      for (const BatchUnitResult& unit : journal->units) done.insert(unit.unit);
    }
    for (const auto& entry : fs::directory_iterator(dir.File("out"))) {
      if (!entry.is_directory()) continue;
      std::set<std::string> names;
      for (const auto& file : fs::directory_iterator(entry.path())) {
        names.insert(file.path().filename().string());
      }
      const std::string unit = entry.path().filename().string();
      EXPECT_TRUE(names.empty() || names == whole) << unit << " holds " << names.size();
      if (done.count(unit) != 0) {
        EXPECT_EQ(names, whole) << unit;
      }
    }
  }
  EXPECT_GT(interrupted, 0) << "no round was interrupted before the batch ended";
}

#endif

// Memory that runs out and a current directory that is gone end in a message, never an abort.
TEST(Errors, EveryErrorEndsInAMessage) {
  HeadlessPort window;
  RunCommand(window, [] { throw std::bad_alloc(); });
  RunCommand(window, [] {
    throw fs::filesystem_error("cannot read", "/x/y", std::make_error_code(std::errc::io_error));
  });
  ASSERT_EQ(window.boxes.size(), 2u);
  EXPECT_EQ(window.boxes[0].kind, "standard");
  EXPECT_NE(window.boxes[0].text.find("Out of memory"), std::string::npos);
  EXPECT_NE(window.boxes[1].text.find("/x/y"), std::string::npos);

#ifndef _WIN32  // Windows does not remove a folder that a process works in.
  test::TempProgramDir dir;
  const test::ProgramResult run = test::RunProgram(
      "/bin/sh", {"-c", "cd " + dir.Path() + " && rmdir " + dir.Path() + " && exec " + kPrograms +
                            "flashweld-cli merge x.bin --modeid X"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("flashweld-cli: "), std::string::npos) << run.err;
#endif
}

}  // namespace
}  // namespace flashweld
