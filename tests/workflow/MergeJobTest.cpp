#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "ImageBuilder.h"
#include "PictureFixtures.h"
#include "TestSupport.h"
#include "platform/FileOps.h"
#include "session/HeadlessPort.h"
#include "workflow/MergeJob.h"

namespace flashweld {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

const std::string kBuiltPrograms = PROGRAM_DIR;

// A program directory with the real companions and configuration, and the user's inputs in a
// folder of their own.
struct Workplace {
  test::TempProgramDir programs;
  test::TempProgramDir inputs;
  Workplace() {
    test::CopyCompanions(kBuiltPrograms, programs);
    test::WriteFile(inputs.File("unit.bin"), test::MergeableImage().Edit());
    test::WriteFile(inputs.File("boot.jpg"), test::JpegBytes(720, 576, false));
    test::WriteFile(inputs.File("radio.bmp"), test::MakeBitmap(300, 200, 24).Encode());
    test::WriteFile(inputs.File("key.bin"), Bytes(0x10000, 0x5A));
  }
  MergeRequest Request(const std::string& modeid) const {
    MergeRequest request;
    request.edit_file = inputs.File("unit.bin");
    request.boot = inputs.File("boot.jpg");
    request.radio = inputs.File("radio.bmp");
    request.key_file = inputs.File("key.bin");
    request.modeid = modeid;
    request.program_dir = programs.Path();
    return request;
  }
};

const char* const kOutputs[] = {"unit_MergeDld.bin", "unit_MergeDld.dld", "unit_MergeBin.bin"};

// A batch runs many units in one process: two merges at once, each in its own program
// directory, must give what each gives alone.
TEST(RunMerge, TwoMergesAtOnceInOneProcessGiveWhatEachGivesAlone) {
  Workplace alone_a, alone_b, together_a, together_b;
  const auto run = [](const Workplace& place, const std::string& modeid) {
    HeadlessPort port;
    const MergeReport report = RunMerge(place.Request(modeid), port);
    std::string boxes;
    for (const HeadlessPort::Box& box : port.boxes) boxes += box.kind + ": " + box.text + "\n";
    EXPECT_TRUE(report.succeeded) << report.problem << "\n" << boxes;
  };
  run(alone_a, "UNIT-A");
  run(alone_b, "UNIT-B");
  std::thread first([&] { run(together_a, "UNIT-A"); });
  std::thread second([&] { run(together_b, "UNIT-B"); });
  first.join();
  second.join();

  for (const char* name : kOutputs) {
    SCOPED_TRACE(name);
    const Bytes a = test::ReadFile(alone_a.programs.File(name));
    EXPECT_EQ(test::FirstDifference(test::ReadFile(together_a.programs.File(name)), a), "same");
    EXPECT_EQ(test::FirstDifference(test::ReadFile(together_b.programs.File(name)),
                                    test::ReadFile(alone_b.programs.File(name))),
              "same");
  }
  // The two units really differ, so neither could have taken the other's files.
  EXPECT_NE(test::ReadFile(together_a.programs.File(kOutputs[0])),
            test::ReadFile(together_b.programs.File(kOutputs[0])));
}

}  // namespace
}  // namespace flashweld
