#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <stop_token>
#include <thread>

#include "ImageBuilder.h"
#include "PictureFixtures.h"
#include "TestSupport.h"
#include "checksum/Sha256.h"
#include "dld/KeyCompression.h"
#include "image/Text.h"
#include "platform/ByteOrder.h"
#include "platform/FileOps.h"
#include "platform/FolderLock.h"
#include "platform/Identity.h"
#include "platform/IoError.h"
#include "session/DefineConstruction.h"
#include "session/HeadlessPort.h"
#include "workflow/Batch.h"
#include "workflow/BatchJob.h"
#include "workflow/BatchJournal.h"
#include "workflow/BlockFileSelection.h"
#include "workflow/LogoCommands.h"
#include "workflow/MergeJob.h"
#include "workflow/OpenEditFile.h"

namespace flashweld {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

const std::string kBuiltPrograms = PROGRAM_DIR;

Bytes Default(std::uint8_t fill) {
  Bytes block(0x20000, fill);
  block[7] = 0x42;
  return block;
}

// A line's inputs: a job folder with every kind of input a row can name, and a program
// directory with the real companions.
struct Line {
  test::TempProgramDir programs;
  test::TempProgramDir job;
  test::TempProgramDir out;
  Line() {
    test::CopyCompanions(kBuiltPrograms, programs);
    test::WriteFile(job.File("unit.bin"), test::MergeableImage().Edit());
    test::WriteFile(job.File("unit_all.dld"), test::PackWorkImage(test::MergeableImage().Work()));
    test::WriteFile(job.File("boot.jpg"), test::JpegBytes(720, 576, false));
    // The same picture under a second name: converted once all the same.
    test::WriteFile(job.File("same.jpg"), test::JpegBytes(720, 576, false));
    test::WriteFile(job.File("radio.bmp"), test::MakeBitmap(300, 200, 24).Encode());
    test::WriteFile(job.File("key1.bin"), test::RawKey(1));
    test::WriteFile(job.File("key2.bin"), test::RawKey(2));
    // Units of a line never share a key: one more for each unit of the longest job here.
    for (std::uint8_t n = 4; n <= 9; ++n) {
      test::WriteFile(job.File("key" + std::to_string(n) + ".bin"), test::RawKey(n));
    }
    test::WriteFile(job.File("key.dld"), test::PackBlock(test::RawKey(3), 1));
    test::WriteFile(job.File("key3.bin"), test::RawKey(3));
    test::WriteFile(job.File("default.bin"), Default(0x11));
    test::WriteFile(job.File("default.dld"), test::PackBlock(Default(0x22), 2));
  }
  void Job(const std::string& text) const {
    std::ofstream(job.File("job.csv"), std::ios::binary) << text;
  }
  BatchReport Run(unsigned jobs, bool resume = false,
                  const std::function<void(BatchRequest&)>& adjust = {}) const {
    BatchRequest request;
    request.job_file = job.File("job.csv");
    request.out_dir = out.Path();
    request.program_dir = programs.Path();
    request.jobs = jobs;
    request.resume = resume;
    if (adjust) adjust(request);
    return RunBatch(request);
  }
};

std::string Problems(const BatchReport& report) {
  std::string all;
  for (const std::string& problem : report.problems) all += problem + "\n";
  for (const BatchUnitResult& unit : report.units) {
    if (!unit.reason.empty()) all += unit.unit + ": " + unit.reason + "\n";
  }
  return all;
}

const char* const kRows =
    "unit,edit,boot,menu,radio,default,key,modeid\n"
    "all,unit.bin,boot.jpg,,radio.bmp,default.bin,key1.bin,UNIT-1\n"
    "container,unit_all.dld,,same.jpg,,default.dld,key.dld,\n"
    "modeid-only,unit.bin,,,,,,Caf\xC3\xA9\n"
    "key-only,unit.bin,,,,,key2.bin,\n"
    "shared,unit.bin,same.jpg,boot.jpg,,,key4.bin,UNIT-2\n";

// The request merge would get for a row of kRows.
MergeRequest MergeFor(const Line& line, const std::string& row) {
  std::vector<std::string> cells;
  std::stringstream stream(row);
  for (std::string cell; std::getline(stream, cell, ',');) cells.push_back(cell);
  cells.resize(8);
  MergeRequest request;
  request.edit_file = line.job.File(cells[1]);
  std::optional<std::string>* const files[] = {&request.boot, &request.menu, &request.radio,
                                               &request.default_file, &request.key_file};
  for (int i = 0; i < 5; ++i) {
    if (!cells[2 + i].empty()) *files[i] = line.job.File(cells[2 + i]);
  }
  if (!cells[7].empty()) request.modeid = ValidateModeId(cells[7]).latin1;
  return request;
}

// What the batch writes for a unit is what merge writes for the same row, byte for byte, and
// the report says so with the outputs' sizes and checksums.
TEST(RunBatch, EachUnitGetsWhatMergeWritesForItsRow) {
  Line line;
  line.Job(kRows);
  const BatchReport report = line.Run(3);
  ASSERT_EQ(report.Count(BatchUnitResult::Status::Succeeded), 5u) << Problems(report);
  // Two pictures of one content, one bitmap; one container each of edit, default and key.
  EXPECT_EQ(report.pictures_converted, 2u);
  EXPECT_EQ(report.containers_converted, 3u);

  std::stringstream rows(kRows);
  std::string row;
  std::getline(rows, row);
  for (const BatchUnitResult& unit : report.units) {
    std::getline(rows, row);
    SCOPED_TRACE(row);
    test::TempProgramDir programs;
    for (const char* name : {"stillconv", "imgpack"}) {
      fs::copy_file(kBuiltPrograms + name + kExecutableSuffix,
                    programs.File(std::string(name) + kExecutableSuffix));
    }
    fs::copy_file(kBuiltPrograms + "image.cfg", programs.File("image.cfg"));
    MergeRequest request = MergeFor(line, row);
    request.program_dir = programs.Path();
    HeadlessPort port;
    ASSERT_TRUE(RunMerge(request, port).succeeded);
    const bool bin = request.edit_file.ends_with(".bin");
    ASSERT_EQ(unit.outputs.size(), bin ? 3u : 2u);
    for (const BatchOutput& output : unit.outputs) {
      SCOPED_TRACE(output.name);
      const Bytes written = test::ReadFile(line.out.File(unit.unit + "/" + output.name));
      EXPECT_EQ(test::FirstDifference(written, test::ReadFile(programs.File(output.name))), "same");
      EXPECT_EQ(output.size, written.size());
      EXPECT_EQ(output.sha256, Sha256Hex(written));
    }
    EXPECT_EQ(unit.merged_crc.has_value(), bin);
  }
}

TEST(RunBatch, TheNumberOfJobsChangesNoByte) {
  Line one, three;
  one.Job(kRows);
  three.Job(kRows);
  const BatchReport a = one.Run(1);
  const BatchReport b = three.Run(3);
  ASSERT_EQ(a.units.size(), b.units.size());
  for (std::size_t i = 0; i < a.units.size(); ++i) {
    EXPECT_EQ(a.units[i].unit, b.units[i].unit);
    EXPECT_EQ(BatchJournalLine(a.units[i]), BatchJournalLine(b.units[i]));
  }
  // The report lists the units in the job's order, whatever order they ended in.
  const Bytes report = test::ReadFile(three.out.File("report.csv"));
  const std::string text(report.begin(), report.end());
  EXPECT_EQ(text.find("unit,status,reason,inputs_sha256,work_image,"), 0u);
  EXPECT_LT(text.find("\r\nall,succeeded,"), text.find("\r\nshared,succeeded,"));
}

// Every row and file is checked first: one list of every problem, and nothing written.
TEST(RunBatch, RefusesAJobWithBadRowsBeforeWritingAnything) {
  Line line;
  test::WriteFile(line.job.File("short.bin"), Bytes(100, 0));
  test::WriteFile(line.job.File("picture.png"), Bytes(100, 0));
  test::WriteFile(line.job.File("broken.jpg"), Bytes{0xFF, 0xD8, 0xFF});
  test::WriteFile(line.job.File("grey.bmp"), test::MakeBitmap(64, 64, 8).Encode());
  fs::create_directory(line.job.File("folder.bin"));
  line.Job(
      "unit,edit,boot,menu,radio,default,key,modeid\n"
      "a,missing.bin,,,,,,X\n"
      "b,short.bin,,,,,,X\n"
      "c,unit.bin,picture.png,broken.jpg,grey.bmp,,,\n"
      "d,unit.bin,,,,key1.bin,default.bin,\n"
      "e,unit.bin,,,,key.dld,default.dld,\n"
      "f,unit.bin,,,,,,ABCDEFGHIJKLMNOPQRSTU\n"
      "g,unit.bin,,,,,,\xE2\x82\xAC\n"
      "h,unit.bin,,,,,,\n"
      "i,folder.bin,,,,,,X\n"
      "j,unit_all.dld,,,,,unit_all.dld,\n");
  fs::remove_all(line.out.Path());
  const BatchReport report = line.Run(2);
  const std::string problems = Problems(report);
  const char* const expected[] = {
      "line 2, column \"edit\": Cannot open file",
      "line 3, column \"edit\": Open File Error: size wrong! \"",
      "line 4, column \"boot\": Open File Error: file type wrong!",
      "line 4, column \"menu\": Open File Error! \"",
      "line 4, column \"radio\": Open File Error: File pixel wrong, pixel is 24!",
      "line 5, column \"default\": Open File Error: file overtop!",
      "line 5, column \"key\": Open File Error: file overtop!",
      "line 6, column \"default\": Open File Error: partition number wrong!",
      "line 7, column \"modeid\": takes at most 20 characters",
      "line 8, column \"modeid\": ",
      "line 9: nothing to merge",
      "line 10, column \"edit\": ",
      "line 11, column \"key\": Open File Error: partition number wrong!",
  };
  for (const char* problem : expected) {
    EXPECT_NE(problems.find(problem), std::string::npos) << problem << "\nin\n" << problems;
  }
  EXPECT_TRUE(report.units.empty());
  EXPECT_FALSE(fs::exists(line.out.Path())) << "the output folder was made";
}

// A unit that fails leaves no file in its folder, and the others are done all the same.
TEST(RunBatch, AFailedUnitStopsOnlyItself) {
  Line line;
  line.Job(
      "unit,edit,key\n"
      "first,unit.bin,key1.bin\n"
      "blocked,unit.bin,key2.bin\n"
      "last,unit_all.dld,key4.bin\n");
  // The unit's folder cannot be made: a file has its name.
  test::WriteFile(line.out.File("blocked"), Bytes{1});
  const BatchReport report = line.Run(2);
  ASSERT_EQ(report.units.size(), 3u);
  EXPECT_EQ(report.units[0].status, BatchUnitResult::Status::Succeeded) << Problems(report);
  EXPECT_EQ(report.units[1].status, BatchUnitResult::Status::Failed);
  EXPECT_NE(report.units[1].reason.find("is there and is not a folder"), std::string::npos);
  EXPECT_TRUE(report.units[1].outputs.empty());
  EXPECT_EQ(report.units[2].status, BatchUnitResult::Status::Succeeded);
  EXPECT_EQ(test::ReadFile(line.out.File("blocked")), Bytes{1});
  // Nothing but the outputs, the journal, the report and the lock: no temporary file stays.
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(line.out.Path())) {
    names.insert(fs::relative(entry.path(), line.out.Path()).generic_string());
  }
  EXPECT_EQ(names,
            (std::set<std::string>{"batch.lock", "blocked", "first", "first/unit_MergeBin.bin",
                                   "first/unit_MergeDld.bin", "first/unit_MergeDld.dld",
                                   "journal.csv", "last", "last/unit_MergeDld.bin",
                                   "last/unit_MergeDld.dld", "record.jsonl", "report.csv"}));
}

// A resumed batch keeps what its journal proves done and does again what is missing, damaged
// or made from inputs that changed since.
TEST(RunBatch, ResumeRedoesOnlyWhatIsNotProvenDone) {
  Line line;
  line.Job(
      "unit,edit,key\n"
      "kept,unit.bin,key1.bin\n"
      "damaged,unit.bin,key4.bin\n"
      "removed,unit.bin,key2.bin\n"
      "changed,unit.bin,changing.bin\n");
  test::WriteFile(line.job.File("changing.bin"), test::RawKey(7));
  const BatchReport first = line.Run(2);
  ASSERT_EQ(first.Count(BatchUnitResult::Status::Succeeded), 4u) << Problems(first);

  Bytes work = test::ReadFile(line.out.File("damaged/unit_MergeDld.bin"));
  work[100] ^= 1;
  test::WriteFile(line.out.File("damaged/unit_MergeDld.bin"), work);
  fs::remove(line.out.File("removed/unit_MergeDld.dld"));
  test::WriteFile(line.job.File("changing.bin"), test::RawKey(8));

  const BatchReport second = line.Run(2, true);
  const BatchUnitResult::Status expected[] = {
      BatchUnitResult::Status::Kept, BatchUnitResult::Status::Succeeded,
      BatchUnitResult::Status::Succeeded, BatchUnitResult::Status::Succeeded};
  ASSERT_EQ(second.units.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(second.units[i].unit);
    EXPECT_EQ(second.units[i].status, expected[i]);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(second.units[i].outputs.size(), first.units[i].outputs.size());
    for (std::size_t o = 0; o < first.units[i].outputs.size(); ++o) {
      EXPECT_EQ(second.units[i].outputs[o].sha256, first.units[i].outputs[o].sha256);
    }
  }
  EXPECT_NE(second.units[3].outputs[0].sha256, first.units[3].outputs[0].sha256);
  // Without --resume everything is done again, and the journal starts afresh.
  const BatchReport again = line.Run(2);
  EXPECT_EQ(again.Count(BatchUnitResult::Status::Succeeded), 4u);
  const Bytes journal = test::ReadFile(line.out.File("journal.csv"));
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 5);
}

// A row's problem hides no other: a duplicate unit and a missing file are listed together. The
// output folder is taken before any input is read: a second batch into it stops at once.
TEST(RunBatch, ListsEveryProblemAtOnceAndTakesItsFolderFirst) {
  Line line;
  line.Job("unit,edit,key\na,missing.bin,key1.bin\nA,unit.bin,nokey.bin\n");
  const BatchReport report = line.Run(1);
  const std::string problems = Problems(report);
  for (const char* problem :
       {"line 3, column \"unit\": the unit \"A\" is already on line 2",
        "line 2, column \"edit\": Cannot open file", "line 3, column \"key\": Cannot open file"}) {
    EXPECT_NE(problems.find(problem), std::string::npos) << problem << "\nin\n" << problems;
  }

  line.Job("unit,edit,key\na,unit_all.dld,key1.bin\n");
  std::string why;
  const auto held = FolderLock::Acquire(line.out.File("batch.lock"), why);
  ASSERT_TRUE(held) << why;
  try {
    line.Run(1);
    ADD_FAILURE() << "a second batch ran into a folder in use";
  } catch (const IoError& error) {
    EXPECT_NE(std::string(error.what()).find("batch.lock there is held by another Flashweld"),
              std::string::npos)
        << error.what();
  }

#ifndef _WIN32
  fs::remove_all(line.out.Path());
  fs::create_symlink(line.job.File("nowhere"),
                     line.out.Path().substr(0, line.out.Path().size() - 1));
  const BatchReport dangling = line.Run(1);
  ASSERT_EQ(dangling.problems.size(), 1u) << Problems(dangling);
  EXPECT_NE(dangling.problems[0].find("is a link that points nowhere"), std::string::npos)
      << dangling.problems[0];
#endif
}

// A unit's folder is the batch's own: once the unit commits it holds exactly the outputs the
// report lists, and once it fails, none; what a killed run was writing there goes too.
TEST(RunBatch, AUnitFolderHoldsOnlyTheLastRunsOutputs) {
  Line line;
  const auto folder_names = [&line] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(line.out.File("sn"))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };
  const auto report_names = [](const BatchReport& report) {
    std::set<std::string> names;
    for (const BatchOutput& output : report.units.at(0).outputs) names.insert(output.name);
    return names;
  };
  line.Job("unit,edit,key\nsn,unit.bin,key1.bin\n");
  ASSERT_EQ(line.Run(1).Count(BatchUnitResult::Status::Succeeded), 1u);
  ASSERT_EQ(folder_names().size(), 3u);
  test::WriteFile(line.out.File("sn/.flashweld.abcd1234.tmp"), Bytes(100, 1));
  test::WriteFile(line.out.File("sn/notes.txt"), Bytes{'n'});  // not the batch's to remove

  line.Job("unit,edit,key\nsn,unit_all.dld,key2.bin\n");
  const BatchReport from_container = line.Run(1);
  ASSERT_EQ(from_container.Count(BatchUnitResult::Status::Succeeded), 1u)
      << Problems(from_container);
  std::set<std::string> expected = report_names(from_container);
  EXPECT_EQ(expected, (std::set<std::string>{"unit_MergeDld.bin", "unit_MergeDld.dld"}));
  expected.insert("notes.txt");
  EXPECT_EQ(folder_names(), expected);

  // A converter that fails makes the unit fail at its turn.
  test::InstallFake(line.programs.Path(), "stillconv", "exit 3");
  line.Job("unit,edit,boot\nsn,unit.bin,boot.jpg\n");
  const BatchReport failed = line.Run(1);
  ASSERT_EQ(failed.Count(BatchUnitResult::Status::Failed), 1u) << Problems(failed);
  EXPECT_NE(
      failed.units[0].reason.find("(the outputs of an earlier run in its folder were removed)"),
      std::string::npos)
      << failed.units[0].reason;
  EXPECT_EQ(folder_names(), std::set<std::string>{"notes.txt"});
}

// A resume keeps a unit only when the exact outputs its inputs make are in its folder as the
// journal has them: a journal edited by hand, or forged, proves nothing by itself, and the
// merged image's CRC in the report is the file's own.
TEST(RunBatch, ResumeTrustsOnlyWhatItVerifies) {
  Line line;
  line.Job(
      "unit,edit,key\n"
      "honest,unit.bin,key1.bin\n"
      "no-outputs,unit.bin,key4.bin\n"
      "container-only,unit.bin,key5.bin\n"
      "elsewhere,unit.bin,key6.bin\n"
      "forged-crc,unit.bin,key7.bin\n");
  const BatchReport first = line.Run(2);
  ASSERT_EQ(first.Count(BatchUnitResult::Status::Succeeded), 5u) << Problems(first);
  const std::uint32_t crc = *first.units[4].merged_crc;

  const Bytes bytes = test::ReadFile(line.out.File("journal.csv"));
  Checked<BatchJournal> journal = ReadBatchJournal(bytes, "journal.csv");
  ASSERT_TRUE(journal) << journal.problem();
  std::string forged = BatchJournalHeader();
  for (BatchUnitResult unit : journal->units) {
    if (unit.unit == "no-outputs") unit.outputs.clear();
    if (unit.unit == "container-only") unit.outputs = {unit.outputs[1]};
    if (unit.unit == "elsewhere") {
      for (BatchOutput& output : unit.outputs) output.name = "../honest/" + output.name;
    }
    if (unit.unit == "forged-crc") unit.merged_crc = crc ^ 1;
    forged += BatchJournalLine(unit);
  }
  test::WriteFile(line.out.File("journal.csv"), Bytes(forged.begin(), forged.end()));

  const BatchReport second = line.Run(2, true);
  ASSERT_EQ(second.units.size(), 5u) << Problems(second);
  const std::pair<const char*, BatchUnitResult::Status> expected[] = {
      {"honest", BatchUnitResult::Status::Kept},
      {"no-outputs", BatchUnitResult::Status::Succeeded},
      {"container-only", BatchUnitResult::Status::Succeeded},
      {"elsewhere", BatchUnitResult::Status::Succeeded},
      {"forged-crc", BatchUnitResult::Status::Kept},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(second.units[i].unit, expected[i].first);
    EXPECT_EQ(second.units[i].status, expected[i].second);
    EXPECT_EQ(second.units[i].outputs, first.units[i].outputs);
  }
  EXPECT_EQ(second.units[4].merged_crc, crc);
  const Bytes report = test::ReadFile(line.out.File("report.csv"));
  EXPECT_NE(std::string(report.begin(), report.end()).find(Hex(crc, 8)), std::string::npos);
}

// A journal line cut off by a full disk or a kill is dropped alone, and the resumed run's lines
// start on a line of their own; a journal that cannot be read is a problem, never ignored.
TEST(RunBatch, ResumeDropsACutLastLineAndRefusesAJournalItCannotRead) {
  Line line;
  line.Job("unit,edit,key\na,unit.bin,key1.bin\nb,unit.bin,key2.bin\n");
  ASSERT_EQ(line.Run(1).Count(BatchUnitResult::Status::Succeeded), 2u);
  Bytes journal = test::ReadFile(line.out.File("journal.csv"));
  const Bytes whole = journal;
  const std::string cut = "c,failed,\"half a rea";
  journal.insert(journal.end(), cut.begin(), cut.end());
  test::WriteFile(line.out.File("journal.csv"), journal);

  const BatchReport resumed = line.Run(1, true);
  EXPECT_EQ(resumed.Count(BatchUnitResult::Status::Kept), 2u) << Problems(resumed);
  ASSERT_EQ(resumed.notes.size(), 1u);
  EXPECT_EQ(resumed.notes[0], line.out.File("journal.csv") +
                                  ": line 4 was cut off, as by a full disk or a kill, and is "
                                  "dropped");
  const Bytes after = test::ReadFile(line.out.File("journal.csv"));
  const Checked<BatchJournal> read = ReadBatchJournal(after, "journal.csv");
  ASSERT_TRUE(read) << read.problem();
  EXPECT_FALSE(read->torn_line);
  EXPECT_EQ(read->units.size(), 4u);
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), after.begin()));

  test::WriteFile(line.out.File("journal.csv"), test::ReadFile(line.job.File("job.csv")));
  const BatchReport refused = line.Run(1, true);
  ASSERT_EQ(refused.problems.size(), 1u);
  EXPECT_EQ(refused.problems[0].rfind(line.out.File("journal.csv") + ": line 1: no column", 0), 0u)
      << refused.problems[0];
  EXPECT_TRUE(refused.units.empty());
}

}  // namespace
}  // namespace flashweld

namespace flashweld {
namespace {

// Two units given one key answer to one key: refused before anything is written, naming both
// lines, whether the key comes as the same file, or as a raw block and a container of it. Units
// that keep their edit image's key do not count. Allowed, each sharing unit's line says so.
TEST(RunBatch, TwoUnitsGivenOneKeyAreRefusedUnlessAllowed) {
  Line line;
  line.Job(
      "unit,edit,key,modeid\n"
      "a,unit.bin,key1.bin,\n"
      "b,unit.bin,key1.bin,\n"
      "c,unit.bin,key3.bin,\n"
      "d,unit_all.dld,key.dld,\n"
      "e,unit.bin,key2.bin,\n"
      "own-1,unit.bin,,M1\n"
      "own-2,unit.bin,,M2\n");
  fs::remove_all(line.out.Path());
  const BatchReport refused = line.Run(2);
  ASSERT_EQ(refused.problems.size(), 2u) << Problems(refused);
  const std::string job = line.job.File("job.csv");
  EXPECT_EQ(refused.problems[0],
            job +
                ": line 3, column \"key\": the unit \"b\" would be given the key block of line 2 "
                "(unit \"a\"); two units must not share one key (--allow-shared-keys allows it "
                "for a model that does)");
  EXPECT_EQ(refused.problems[1].rfind(job +
                                          ": line 5, column \"key\": the unit \"d\" would be "
                                          "given the key block of line 4 (unit \"c\", from \"" +
                                          line.job.File("key3.bin") + "\")",
                                      0),
            0u)
      << refused.problems[1];
  EXPECT_FALSE(fs::exists(line.out.Path()));

  const BatchReport allowed =
      line.Run(2, false, [](BatchRequest& request) { request.allow_shared_keys = true; });
  ASSERT_TRUE(allowed.problems.empty()) << Problems(allowed);
  ASSERT_EQ(allowed.units.size(), 7u);
  const char* const reasons[] = {"shares its key block with line 3 (--allow-shared-keys)",
                                 "shares its key block with line 2 (--allow-shared-keys)",
                                 "shares its key block with line 5 (--allow-shared-keys)",
                                 "shares its key block with line 4 (--allow-shared-keys)",
                                 "",
                                 "",
                                 ""};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(allowed.units[i].status, BatchUnitResult::Status::Succeeded) << i;
    EXPECT_EQ(allowed.units[i].reason, reasons[i]) << i;
  }
  const Bytes report = test::ReadFile(line.out.File("report.csv"));
  EXPECT_NE(std::string(report.begin(), report.end()).find("\r\nb,succeeded,shares its key"),
            std::string::npos);
}

std::vector<nlohmann::json> RecordLines(const Line& line, std::string* text = nullptr) {
  const Bytes bytes = test::ReadFile(line.out.File("record.jsonl"));
  const std::string all(bytes.begin(), bytes.end());
  if (text) *text = all;
  std::vector<nlohmann::json> lines;
  std::stringstream stream(all);
  for (std::string one; std::getline(stream, one);) lines.push_back(nlohmann::json::parse(one));
  return lines;
}

// record.jsonl: a JSON line per unit as it ends, from every run, that says what the report says
// and who made it where, from which inputs; a resume appends its kept units and never touches
// what is there; a line cut off by a kill is dropped with a note.
TEST(RunBatch, TheRecordHasALinePerUnitOfEveryRunAndAgreesWithTheReport) {
  Line line;
  line.Job(kRows);
  const BatchReport first = line.Run(2, false, [](BatchRequest& request) {
    request.station = "line-7";
    request.operator_name = "\xC3\x89milie";
  });
  ASSERT_EQ(first.Count(BatchUnitResult::Status::Succeeded), 5u) << Problems(first);
  std::string text;
  std::vector<nlohmann::json> lines = RecordLines(line, &text);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  const Bytes job = test::ReadFile(line.job.File("job.csv"));
  const std::regex iso_utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  std::set<std::string> units;
  for (const nlohmann::json& record : lines) {
    std::vector<std::string> keys;
    for (const auto& item : record.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"inputs", "job_sha256", "line", "merged_image_crc32",
                                              "operator", "outputs", "reason", "station", "status",
                                              "time", "tool_version", "unit"}));
    EXPECT_TRUE(std::regex_match(record["time"].get<std::string>(), iso_utc)) << record["time"];
    EXPECT_EQ(record["job_sha256"], Sha256Hex(job));
    EXPECT_EQ(record["station"], "line-7");
    EXPECT_EQ(record["operator"], "\xC3\x89milie");
    EXPECT_EQ(record["status"], "succeeded");
    EXPECT_FALSE(record["tool_version"].get<std::string>().empty());
    // The same figures as the report's line of the unit.
    const auto unit = std::find_if(first.units.begin(), first.units.end(), [&](const auto& u) {
      return u.unit == record["unit"].get<std::string>();
    });
    ASSERT_NE(unit, first.units.end());
    units.insert(unit->unit);
    ASSERT_EQ(record["outputs"].size(), unit->outputs.size());
    for (std::size_t o = 0; o < unit->outputs.size(); ++o) {
      EXPECT_EQ(record["outputs"][o]["name"], unit->outputs[o].name);
      EXPECT_EQ(record["outputs"][o]["size"], unit->outputs[o].size);
      EXPECT_EQ(record["outputs"][o]["sha256"], unit->outputs[o].sha256);
    }
    EXPECT_EQ(record["merged_image_crc32"],
              unit->merged_crc ? nlohmann::json(Hex(*unit->merged_crc, 8)) : nlohmann::json());
  }
  EXPECT_EQ(units.size(), 5u);
  // The inputs of the first row, each with its file's SHA-256 as the job names it.
  const auto all = std::find_if(lines.begin(), lines.end(),
                                [](const nlohmann::json& r) { return r["unit"] == "all"; });
  ASSERT_NE(all, lines.end());
  EXPECT_EQ((*all)["line"], 2);
  const nlohmann::json& inputs = (*all)["inputs"];
  for (const char* column : {"edit", "boot", "radio", "default", "key"}) {
    ASSERT_TRUE(inputs.contains(column)) << column;
  }
  EXPECT_FALSE(inputs.contains("menu"));
  EXPECT_EQ(inputs["key"]["file"], "key1.bin");
  EXPECT_EQ(inputs["key"]["sha256"], Sha256Hex(test::ReadFile(line.job.File("key1.bin"))));
  EXPECT_EQ(inputs["key"]["key_block_sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(inputs["edit"]["sha256"], Sha256Hex(test::ReadFile(line.job.File("unit.bin"))));
  EXPECT_EQ(inputs["modeid"], "UNIT-1");

  // A resume appends a line for each kept unit; a line cut off before it is dropped.
  std::ofstream(line.out.File("record.jsonl"), std::ios::binary | std::ios::app)
      << "{\"time\":\"2026";
  const BatchReport second = line.Run(1, true);
  ASSERT_EQ(second.Count(BatchUnitResult::Status::Kept), 5u) << Problems(second);
  ASSERT_EQ(second.notes.size(), 1u);
  EXPECT_NE(second.notes[0].find("record.jsonl: its last line was cut off"), std::string::npos);
  std::string after;
  lines = RecordLines(line, &after);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(after.substr(0, text.size()), text);
  for (std::size_t i = 5; i < 10; ++i) {
    EXPECT_EQ(lines[i]["status"], "kept");
    EXPECT_EQ(lines[i]["station"], HostName());
    EXPECT_EQ(lines[i]["operator"], UserName());
  }
}

std::string Text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The ledger keeps every key block issued across runs: a row whose key block it gives only to
// other units is refused, naming the last of them and when, whatever file holds the key; a
// re-issue asked for is written as one; a key's own unit takes it again without a line.
TEST(RunBatch, TheLedgerRefusesAKeyIssuedToAnotherUnitUnlessReissued) {
  Line line;
  const std::string ledger = line.job.File("keys.csv");
  const auto run = [&](const std::string& job, std::vector<std::string> reissue = {},
                       bool resume = false) {
    line.Job(job);
    return line.Run(2, resume, [&](BatchRequest& request) {
      request.ledger = ledger;
      request.reissue = reissue;
    });
  };
  const BatchReport first = run("unit,edit,key\na,unit.bin,key1.bin\ne,unit.bin,key3.bin\n");
  ASSERT_EQ(first.Count(BatchUnitResult::Status::Succeeded), 2u) << Problems(first);
  const std::string job1 = Sha256Hex(test::ReadFile(line.job.File("job.csv")));
  const std::vector<nlohmann::json> records = RecordLines(line);
  std::map<std::string, std::string> block_of;
  for (const nlohmann::json& record : records) {
    block_of[record["unit"]] = record["inputs"]["key"]["key_block_sha256"];
  }
  const std::string issued = Text(test::ReadFile(ledger));
  EXPECT_EQ(issued.rfind("key_block_sha256,unit,job_sha256,time,issue\r\n", 0), 0u);
  const std::regex entry("([0-9a-f]{64}),([a-z]),([0-9a-f]{64}),[0-9T:.Z-]{24},issued\r\n");
  std::set<std::string> units;
  for (auto it = std::sregex_iterator(issued.begin(), issued.end(), entry);
       it != std::sregex_iterator(); ++it) {
    EXPECT_EQ((*it)[1], block_of[(*it)[2]]) << (*it)[2];
    EXPECT_EQ((*it)[3], job1);
    units.insert((*it)[2]);
  }
  EXPECT_EQ(units, (std::set<std::string>{"a", "e"})) << issued;

  // Another unit given a's key, or e's key in a container: refused, nothing written.
  const std::string taken = "unit,edit,key\nc,unit.bin,key1.bin\nf,unit_all.dld,key.dld\n";
  fs::remove_all(line.out.Path());
  const BatchReport refused = run(taken);
  ASSERT_EQ(refused.problems.size(), 2u) << Problems(refused);
  const std::string job = line.job.File("job.csv");
  EXPECT_EQ(
      refused.problems[0].rfind(job + ": line 2, column \"key\": the key block of \"" +
                                    line.job.File("key1.bin") + "\" was issued to unit \"a\" at 20",
                                0),
      0u)
      << refused.problems[0];
  EXPECT_NE(refused.problems[0].find(", as the ledger \"" + ledger +
                                     "\" says; --reissue c issues it to this unit again"),
            std::string::npos)
      << refused.problems[0];
  EXPECT_NE(refused.problems[1].find("line 3, column \"key\": the key block of \"" +
                                     line.job.File("key.dld") + "\" was issued to unit \"e\""),
            std::string::npos)
      << refused.problems[1];
  EXPECT_FALSE(fs::exists(line.out.Path()));
  EXPECT_EQ(Text(test::ReadFile(ledger)), issued);

  // Asked for, the re-issue is made and written as one; a --reissue that re-issues nothing is
  // said so.
  const BatchReport again = run(taken, {"c", "F", "nobody"});
  ASSERT_EQ(again.Count(BatchUnitResult::Status::Succeeded), 2u) << Problems(again);
  ASSERT_EQ(again.notes.size(), 1u);
  EXPECT_EQ(again.notes[0].rfind("--reissue \"nobody\": no row of the job", 0), 0u);
  const std::string reissued = Text(test::ReadFile(ledger));
  EXPECT_EQ(reissued.substr(0, issued.size()), issued);
  const std::string added = reissued.substr(issued.size());
  EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 2);
  EXPECT_NE(added.find(block_of["a"] + ",c,"), std::string::npos) << added;
  EXPECT_NE(added.find(block_of["e"] + ",f,"), std::string::npos) << added;
  EXPECT_EQ(added.find(",issued\r\n"), std::string::npos) << added;

  // Each unit takes its own key again, the first holder too and a resume: no line, no refusal.
  const BatchReport own = run(taken, {}, true);
  EXPECT_EQ(own.Count(BatchUnitResult::Status::Kept), 2u) << Problems(own);
  const BatchReport back = run("unit,edit,key\nA,unit.bin,key1.bin\n");
  EXPECT_EQ(back.Count(BatchUnitResult::Status::Succeeded), 1u) << Problems(back);
  EXPECT_EQ(Text(test::ReadFile(ledger)), reissued);
}

// A ledger that is not one, is cut off or is in another batch's hands stops the job before
// anything is written, naming it.
TEST(RunBatch, ALedgerThatCannotBeTrustedStopsTheJob) {
  Line line;
  line.Job("unit,edit,key\na,unit.bin,key1.bin\n");
  const std::string header = "key_block_sha256,unit,job_sha256,time,issue\r\n";
  const std::string sha(64, 'a');
  const std::string good = sha + ",u," + sha + ",2026-12-18T02:10:33.123Z,issued\r\n";
  const struct {
    std::string ledger;
    const char* problem;
  } cases[] = {
      {"unit,edit\r\n", "is not a key ledger: its first line is not \"key_block_sha256,unit,"},
      {"\xEF\xBB\xBF" + header, "is not a key ledger"},
      {header + good + sha + ",v,", ": line 3 was cut off, as by a full disk or a kill"},
      {header + sha + ",u," + sha + ",yesterday,issued\r\n", ": line 2: \"time\" is no UTC time"},
      {header + sha + ",u," + sha + ",2026-12-18T02:10:33.123Z,lent\r\n",
       ": line 2: \"issue\" is neither issued nor reissued"},
      {header + "abc,u," + sha + ",2026-12-18T02:10:33.123Z,issued\r\n",
       ": line 2: \"key_block_sha256\" is no SHA-256"},
  };
  const std::string ledger = line.job.File("keys.csv");
  fs::remove_all(line.out.Path());
  const auto run = [&] {
    return line.Run(1, false, [&](BatchRequest& request) { request.ledger = ledger; });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    test::WriteFile(ledger, Bytes(c.ledger.begin(), c.ledger.end()));
    const BatchReport report = run();
    ASSERT_EQ(report.problems.size(), 1u) << Problems(report);
    EXPECT_EQ(report.problems[0].rfind(ledger, 0), 0u) << report.problems[0];
    EXPECT_NE(report.problems[0].find(c.problem), std::string::npos) << report.problems[0];
    EXPECT_EQ(Text(test::ReadFile(ledger)), c.ledger);
    EXPECT_FALSE(fs::exists(line.out.Path()));
  }

  test::WriteFile(ledger, Bytes(header.begin(), header.end()));
  std::string why;
  const auto other = FolderLock::Acquire(ledger + ".lock", why);
  ASSERT_TRUE(other) << why;
  const BatchReport held = run();
  ASSERT_EQ(held.problems.size(), 1u);
  EXPECT_NE(held.problems[0].find("the ledger \"" + ledger + "\" cannot be taken: "),
            std::string::npos)
      << held.problems[0];
  EXPECT_NE(held.problems[0].find("; a ledger serves one batch at a time"), std::string::npos);
  EXPECT_FALSE(fs::exists(line.out.Path()));
}

// --outputs writes only the outputs chosen, the same bytes as ever; the report's cells of the
// others are empty, and the merged image's CRC goes with it. A later run with another choice
// leaves each unit's folder holding just what it lists.
TEST(RunBatch, OnlyTheChosenOutputsAreWritten) {
  Line all;
  all.Job("unit,edit,key\nraw,unit.bin,key1.bin\npacked,unit_all.dld,key2.bin\n");
  const BatchReport full = all.Run(2);
  ASSERT_EQ(full.Count(BatchUnitResult::Status::Succeeded), 2u) << Problems(full);
  const struct {
    BatchOutputs outputs;
    std::set<std::string> raw, packed;
  } cases[] = {
      {{.work = false, .container = false}, {"unit_MergeBin.bin"}, {}},
      {{.merged = false},
       {"unit_MergeDld.bin", "unit_MergeDld.dld"},
       {"unit_MergeDld.bin", "unit_MergeDld.dld"}},
      {{.container = false}, {"unit_MergeDld.bin", "unit_MergeBin.bin"}, {"unit_MergeDld.bin"}},
  };
  Line line;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.raw.size()) + " outputs");
    const bool packed = !c.packed.empty();
    line.Job(std::string("unit,edit,key\nraw,unit.bin,key1.bin\n") +
             (packed ? "packed,unit_all.dld,key2.bin\n" : ""));
    const BatchReport report =
        line.Run(2, true, [&](BatchRequest& request) { request.outputs = c.outputs; });
    ASSERT_TRUE(report.problems.empty()) << Problems(report);
    ASSERT_EQ(report.units.size(), packed ? 2u : 1u);
    for (std::size_t u = 0; u < report.units.size(); ++u) {
      const BatchUnitResult& unit = report.units[u];
      EXPECT_EQ(unit.status, BatchUnitResult::Status::Succeeded) << unit.reason;
      std::set<std::string> names;
      for (const auto& entry : fs::directory_iterator(line.out.File(unit.unit))) {
        names.insert(entry.path().filename().string());
      }
      EXPECT_EQ(names, u == 0 ? c.raw : c.packed) << unit.unit;
      ASSERT_EQ(unit.outputs.size(), names.size());
      for (const BatchOutput& output : unit.outputs) {
        const auto same =
            std::find_if(full.units[u].outputs.begin(), full.units[u].outputs.end(),
                         [&](const BatchOutput& made) { return made.kind == output.kind; });
        ASSERT_NE(same, full.units[u].outputs.end());
        EXPECT_EQ(output, *same);
      }
      EXPECT_EQ(unit.merged_crc.has_value(), c.outputs.merged && u == 0);
      if (unit.merged_crc) {
        EXPECT_EQ(unit.merged_crc, full.units[0].merged_crc);
      }
    }
  }
  // The report keeps every column: the merged image's alone, the others empty.
  line.Job("unit,edit,key\nraw,unit.bin,key1.bin\n");
  line.Run(1, false, [](BatchRequest& request) { request.outputs = {false, false, true}; });
  const std::string report = Text(test::ReadFile(line.out.File("report.csv")));
  EXPECT_NE(report.find("\r\nraw,succeeded,,"), std::string::npos);
  EXPECT_NE(report.find(",,,,,,,unit_MergeBin.bin,4194304,"), std::string::npos) << report;

  // A container's unit makes no merged image: asked for nothing else, it is refused.
  line.Job("unit,edit,key\npacked,unit_all.dld,key2.bin\n");
  const BatchReport refused = line.Run(1, false, [](BatchRequest& request) {
    request.outputs = {false, false, true};
  });
  ASSERT_EQ(refused.problems.size(), 1u) << Problems(refused);
  EXPECT_NE(refused.problems[0].find("line 2, column \"edit\": \"" + line.job.File("unit_all.dld") +
                                     "\" is a container, which makes no merged image"),
            std::string::npos)
      << refused.problems[0];
}

const char* const kSevenRows =
    "unit,edit,key,modeid\n"
    "u1,unit.bin,key1.bin,M1\n"
    "u2,unit_all.dld,key2.bin,\n"
    "u3,unit.bin,key4.bin,M3\n"
    "u4,unit.bin,key5.bin,M4\n"
    "u5,unit.bin,key6.bin,M5\n"
    "u6,unit_all.dld,key7.bin,\n"
    "u7,unit.bin,key8.bin,M7\n";

// Shards of one job split its rows the same way wherever they run, each with files of its own
// in the shared folder; joined, they give the report one run of the whole job gives, byte for
// byte. A join refuses rows that were not made once, by their shard, from the job's inputs.
TEST(RunBatch, ShardsJoinedReportAsOneRunOfTheWholeJob) {
  Line whole;
  whole.Job(kSevenRows);
  ASSERT_EQ(whole.Run(2).Count(BatchUnitResult::Status::Succeeded), 7u);
  Line line;
  line.Job(kSevenRows);
  const auto run = [&line](std::optional<BatchRequest::Shard> shard, bool join = false) {
    return line.Run(1, false, [&](BatchRequest& request) {
      request.shard = shard;
      request.join = join;
    });
  };
  const std::vector<std::vector<std::string>> rows = {
      {"u1", "u4", "u7"}, {"u2", "u5"}, {"u3", "u6"}};
  for (unsigned k = 1; k <= 3; ++k) {
    const BatchReport shard = run(BatchRequest::Shard{k, 3});
    ASSERT_TRUE(shard.problems.empty()) << Problems(shard);
    std::vector<std::string> units;
    for (const BatchUnitResult& unit : shard.units) units.push_back(unit.unit);
    EXPECT_EQ(units, rows[k - 1]);
    EXPECT_EQ(fs::path(shard.report_path).filename(), "report." + std::to_string(k) + "-of-3.csv");
    EXPECT_TRUE(fs::exists(line.out.File("journal." + std::to_string(k) + "-of-3.csv")));
    EXPECT_TRUE(fs::exists(line.out.File("record." + std::to_string(k) + "-of-3.jsonl")));
  }
  const BatchReport joined = run(std::nullopt, true);
  ASSERT_TRUE(joined.not_made.empty()) << joined.not_made.front();
  EXPECT_EQ(joined.shards_joined, 3u);
  EXPECT_EQ(Text(test::ReadFile(line.out.File("report.csv"))),
            Text(test::ReadFile(whole.out.File("report.csv"))));

  const struct {
    const char* what;
    std::function<void()> change;
    const char* says;
  } broken[] = {
      {"an output gone", [&] { fs::remove(line.out.File("u4/unit_MergeBin.bin")); },
       "line 5, unit \"u4\": its outputs are not in its folder as shard 1's report has them"},
      {"a key changed since", [&] { test::WriteFile(line.job.File("key6.bin"), test::RawKey(60)); },
       "line 6, unit \"u5\": made from other inputs than the job names now"},
      {"a shard not ended", [&] { fs::remove(line.out.File("report.3-of-3.csv")); },
       "shard 3 of 3 has no report in"},
      {"an old split beside",
       [&] {
         fs::copy_file(line.out.File("report.1-of-3.csv"), line.out.File("report.1-of-2.csv"));
       },
       "holds the reports of jobs split in different numbers of shards (2, 3)"},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.what);
    fs::remove(line.out.File("report.csv"));
    c.change();
    const BatchReport refused = run(std::nullopt, true);
    std::string all;
    for (const std::string& row : refused.not_made) all += row + "\n";
    EXPECT_NE(all.find(c.says), std::string::npos) << all;
    EXPECT_TRUE(refused.units.empty());
    EXPECT_FALSE(fs::exists(line.out.File("report.csv")));
  }
}

// Stopped through its token, a batch starts no further unit: those in flight end whole, the
// others are reported and recorded "not run" and get no journal line, so a resume makes them.
TEST(RunBatch, AStopRequestedLeavesTheRestNotRunForAResume) {
  Line line;
  line.Job(kSevenRows);
  std::stop_source stop;
  std::vector<std::size_t> not_run_seen;
  const BatchReport stopped = line.Run(1, false, [&](BatchRequest& request) {
    request.stop = stop.get_token();
    request.progress = [&](const BatchRequest::Progress& progress) {
      if (progress.done == 2) stop.request_stop();
      not_run_seen.push_back(progress.not_run);
    };
  });
  ASSERT_EQ(stopped.units.size(), 7u) << Problems(stopped);
  EXPECT_EQ(stopped.Count(BatchUnitResult::Status::Succeeded), 2u);
  EXPECT_EQ(stopped.Count(BatchUnitResult::Status::NotRun), 5u);
  EXPECT_EQ(not_run_seen.back(), 5u);
  for (std::size_t u = 2; u < 7; ++u) {
    const BatchUnitResult& unit = stopped.units[u];
    EXPECT_EQ(unit.status, BatchUnitResult::Status::NotRun);
    EXPECT_EQ(unit.reason, "the batch was stopped before this unit started");
    EXPECT_TRUE(unit.outputs.empty());
    EXPECT_FALSE(fs::exists(line.out.File(unit.unit))) << unit.unit;
  }
  const std::string report = Text(test::ReadFile(line.out.File("report.csv")));
  EXPECT_NE(report.find("\r\nu3,not run,the batch was stopped before this unit started,"),
            std::string::npos)
      << report;
  const Checked<BatchJournal> journal =
      ReadBatchJournal(test::ReadFile(line.out.File("journal.csv")), "journal.csv");
  ASSERT_TRUE(journal) << journal.problem();
  EXPECT_EQ(journal->units.size(), 2u);
  const std::vector<nlohmann::json> records = RecordLines(line);
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const nlohmann::json& r) { return r["status"] == "not run"; }),
            5);

  const BatchReport resumed = line.Run(2, true);
  EXPECT_EQ(resumed.Count(BatchUnitResult::Status::Kept), 2u) << Problems(resumed);
  EXPECT_EQ(resumed.Count(BatchUnitResult::Status::Succeeded), 5u);
}

// The progress callback is called once at the start and once as each unit ends, one call at a
// time, with counts that rise by one; and while it runs the other units go on: a window that is
// slow to draw never holds the line.
TEST(RunBatch, ProgressComesOneCallAtATimeWhileTheUnitsGoOn) {
  Line line;
  line.Job(kSevenRows);
  std::atomic<bool> in_call{false};
  bool overlapped = false;
  bool others_went_on = false;
  std::vector<std::size_t> done;
  std::set<std::string> ended;
  const BatchReport report = line.Run(2, false, [&](BatchRequest& request) {
    request.progress = [&](const BatchRequest::Progress& progress) {
      overlapped |= in_call.exchange(true);
      done.push_back(progress.done);
      if (progress.ended != nullptr) ended.insert(progress.ended->unit);
      if (progress.done == 1) {
        // Held in the first unit's call until three more units have their containers in their
        // folders (a unit's outputs take their names before its journal line is written).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!others_went_on && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          int made = 0;
          for (int u = 1; u <= 7; ++u) {
            const std::string folder = line.out.File("u" + std::to_string(u));
            made += fs::exists(folder + "/unit_MergeDld.dld");
          }
          others_went_on = made >= 1 + 3;
        }
      }
      in_call = false;
    };
  });
  ASSERT_EQ(report.Count(BatchUnitResult::Status::Succeeded), 7u) << Problems(report);
  EXPECT_FALSE(overlapped);
  EXPECT_TRUE(others_went_on);
  EXPECT_EQ(done, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(ended, (std::set<std::string>{"u1", "u2", "u3", "u4", "u5", "u6", "u7"}));
}

// A check alone finds what a run would refuse, and writes nothing, not even the output folder.
TEST(RunBatch, ACheckAloneListsTheProblemsAndWritesNothing) {
  Line line;
  fs::remove_all(line.out.Path());
  line.Job(kSevenRows);
  const auto check = [](BatchRequest& request) { request.check_only = true; };
  const BatchReport good = line.Run(2, false, check);
  EXPECT_TRUE(good.problems.empty()) << Problems(good);
  EXPECT_TRUE(good.units.empty());
  line.Job("unit,edit,key\nu1,unit.bin,key1.bin\nu2,missing.bin,key2.bin\n");
  const BatchReport bad = line.Run(2, false, check);
  ASSERT_EQ(bad.problems.size(), 1u) << Problems(bad);
  const BatchProblemPlace place = PlaceOfBatchProblem(bad.problems[0], line.job.File("job.csv"));
  EXPECT_EQ(place.line, 3);
  EXPECT_EQ(place.column, "edit");
  EXPECT_FALSE(fs::exists(line.out.Path()));
}

// One acceptance of inputs: each file gets the same verdict from the window's command that takes
// it as from a batch row that names it, and a refusal the same words.
TEST(RunBatch, EachFileGetsTheWindowsVerdictInABatchRow) {
  Line line;
  test::TempProgramDir window_dir;
  test::WriteFile(line.job.File("short.bin"), Bytes(100, 0));
  test::WriteFile(line.job.File("grey.bmp"), test::MakeBitmap(64, 64, 8).Encode());
  test::WriteFile(line.job.File("jpeg.bmp"), test::JpegBytes(64, 64, false));
  test::WriteFile(line.job.File("broken.jpg"), Bytes{0xFF, 0xD8, 0xFF});
  test::WriteFile(line.job.File("short-default.bin"), Bytes(1000, 1));
  test::WriteFile(line.job.File("long-key.bin"), Bytes(0x10001, 1));
  Bytes raw_key(0x10000, 0x3C);
  for (std::size_t i = 0; i < 2000; ++i) raw_key[i] = std::uint8_t(i * 7919 >> 3);
  Bytes broken_key = *CompressKeyBlock(raw_key);
  // The stream cut to half its length: it no longer decompresses to the whole block.
  WriteU32Le(broken_key, kKeyStreamLengthOffset, ReadU32Le(broken_key, kKeyStreamLengthOffset) / 2);
  test::WriteFile(line.job.File("broken-key.bin"), broken_key);
  test::WriteFile(line.job.File("broken-key.dld"), test::PackBlock(broken_key, 1));

  const struct {
    const char* column;
    const char* file;
    bool accepted;
  } cases[] = {
      {"edit", "unit.bin", true},       {"edit", "unit_all.dld", true},
      {"edit", "short.bin", false},     {"edit", "key.dld", false},
      {"boot", "boot.jpg", true},       {"radio", "radio.bmp", true},
      {"menu", "grey.bmp", false},      {"boot", "jpeg.bmp", false},
      {"boot", "broken.jpg", false},    {"default", "default.bin", true},
      {"default", "default.dld", true}, {"default", "short-default.bin", false},
      {"default", "key.dld", false},    {"key", "key1.bin", true},
      {"key", "key.dld", true},         {"key", "long-key.bin", false},
      {"key", "broken-key.bin", false}, {"key", "broken-key.dld", false},
      {"key", "default.dld", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.file);
    const std::string column = c.column;
    const std::string file = line.job.File(c.file);

    const std::unique_ptr<WorkState> state = test::NewWorkState(window_dir);
    HeadlessPort window;
    window.QueueAnswer(column == "edit" ? file : line.job.File("unit.bin"));
    OpenEditFile(*state, window);
    if (column != "edit") {
      ASSERT_EQ(window.Errors(), 0) << window.LastText();
      window.boxes.clear();
      window.QueueAnswer(file);
      if (column == "default" || column == "key") {
        SelectBlockFile(*state, window, column == "key" ? BlockKind::Key : BlockKind::Default);
      } else {
        ImportLogo(*state, window,
                   column == "boot"   ? LogoKind::Boot
                   : column == "menu" ? LogoKind::Menu
                                      : LogoKind::Radio);
      }
    }
    const std::string box = window.Errors() == 0 ? std::string() : window.boxes.front().text;

    line.Job(column == "edit" ? "unit,edit,modeid\nu1," + std::string(c.file) + ",M\n"
                              : "unit,edit," + column + "\nu1,unit.bin," + c.file + "\n");
    const BatchReport check =
        line.Run(1, false, [](BatchRequest& request) { request.check_only = true; });
    const std::string problem =
        check.problems.empty()
            ? std::string()
            : PlaceOfBatchProblem(check.problems.front(), line.job.File("job.csv")).reason;

    EXPECT_EQ(box.empty(), c.accepted) << box;
    EXPECT_EQ(problem.empty(), c.accepted) << problem;
    if (!c.accepted) {
      // The box's first line starts the batch's reason, whose second line joins it after a blank.
      const std::string first_line = box.substr(0, box.find('\n'));
      EXPECT_EQ(problem.substr(0, first_line.size()), first_line) << problem << "\nbox:\n" << box;
    }
  }
}

}  // namespace
}  // namespace flashweld
