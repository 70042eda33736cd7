/*
 * Drives the batch window with simulated keys and clicks against real job files in temporary
 * folders, and judges it by its labels, its lists and the files it leaves on disk. Each test
 * builds a Line, writes a job into it, opens a window and waits for CheckEnded before looking at
 * Start; a run is then followed to RunEnded. The waits spin the Qt event loop, which is how the
 * window's signals arrive. One test also runs the command-line program on the same job and
 * compares the two output trees byte by byte.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "ImageBuilder.h"
#include "PictureFixtures.h"
#include "TestSupport.h"
#include "gui/BatchWindow.h"
#include "platform/FileOps.h"

namespace flashweld {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

const std::string kBuiltPrograms = PROGRAM_DIR;

// A line's job folder (one edit image, a picture, a key per unit) and a program directory with
// the real companions.
struct Line {
  // The folders must outlive the window that works in them. The tests declare the Line before the
  // window, so the window is destroyed first.
  test::TempProgramDir programs;
  test::TempProgramDir job;
  test::TempProgramDir out;
  Line() {
    test::CopyCompanions(kBuiltPrograms, programs);
    test::WriteFile(job.File("unit.bin"), test::MergeableImage().Edit());
    test::WriteFile(job.File("boot.jpg"), test::JpegBytes(720, 576, false));
  }
  // units rows: the first `keys` with a key each, all with a ModeID of their own.
  std::string Job(int units, int keys = 0) const {
    // Job(2, 1) gives the rows "SN-1,unit.bin,boot.jpg,key1.bin,M1" and
    // "SN-2,unit.bin,boot.jpg,,M2": a unit past the keyed ones keeps its key column, but empty.
    std::string text = "unit,edit,boot,key,modeid\n";
    for (int u = 1; u <= units; ++u) {
      std::string key;
      if (u <= keys) {
        key = "key" + std::to_string(u) + ".bin";
        test::WriteFile(job.File(key), test::RawKey(std::uint8_t(u)));
      }
      text +=
          "SN-" + std::to_string(u) + ",unit.bin,boot.jpg," + key + ",M" + std::to_string(u) + "\n";
    }
    return Write(text);
  }
  std::string Write(const std::string& text) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a window can read the file. An earlier job.csv is replaced.
    std::ofstream(job.File("job.csv"), std::ios::binary) << text;
    return job.File("job.csv");
  }
  // The job file should be written first, as the window is handed its path at once. The output
  // folder is only named here, not created, which lets a test check that nothing made it.
  std::unique_ptr<BatchWindow> Window(bool locked = false, bool with_folder = true) const {
    BatchWindowSetup setup;
    setup.job_file = job.File("job.csv");
    if (with_folder) setup.out_dir = out.File("made");
    setup.locked = locked;
    setup.program_dir = programs.Path();
    auto window = std::make_unique<BatchWindow>(std::move(setup));
    window->show();
    return window;
  }
};

bool WaitFor(QObject* window, const char* signal, int seconds) {
  // The spy sees only signals emitted after this line, so this suits a signal that is still to
  // come through the event loop. Where the action itself might emit it, the tests create their own
  // spy before acting.
  QSignalSpy spy(window, signal);
  return spy.wait(seconds * 1000);
}

bool StartsWith(const QLabel* label, const std::string& start) {
  // Searching backwards from position 0 can match only at the start. The summaries need a prefix
  // test because they end in a duration that differs from run to run.
  return label->text().toStdString().rfind(start, 0) == 0;
}

std::vector<std::vector<std::string>> Rows(QTreeWidget* list) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    std::vector<std::string> row;
    for (int c = 0; c < list->columnCount(); ++c) {
      row.push_back(list->topLevelItem(i)->text(c).toStdString());
    }
    rows.push_back(row);
  }
  return rows;
}

// Every file under dir (by its path below it) and its bytes; the record is left out, as its
// lines carry the time, and the journal, whose lines come in the order the units ended.
std::map<std::string, Bytes> Files(const std::string& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Paths relative to dir, with forward slashes, let two trees under different roots be compared
    // by key.
    const std::string name = entry.path().lexically_relative(dir).generic_string();
    // The names are compared with the whole relative path, so only files directly in dir are left
    // out; one of the same name inside a unit's folder would be kept.
    if (entry.is_regular_file() && name != "record.jsonl" && name != "journal.csv" &&
        name != "batch.lock") {
      files[name] = test::ReadFile(entry.path().string());
    }
  }
  return files;
}

// A supervisor's launcher gives the job and the folder, locked; the operator presses Return and
// the window makes the units exactly as the command line does, counting them as they end.
TEST(BatchWindow, MakesWhatTheCommandLineMakesFromALockedLaunch) {
  Line line;
  line.Job(30, 30);
  const auto window = line.Window(true);
  ASSERT_TRUE(WaitFor(window.get(), SIGNAL(CheckEnded()), 60));
  EXPECT_EQ(window->windowTitle(), "Flashweld Batch");
  EXPECT_TRUE(window->E_JobFile->isReadOnly());
  EXPECT_TRUE(window->E_OutDir->isReadOnly());
  EXPECT_FALSE(window->SB_JobFile->isEnabled());
  EXPECT_FALSE(window->SB_OutDir->isEnabled());
  EXPECT_EQ(window->LV_Problems->topLevelItemCount(), 0);
  EXPECT_EQ(window->L_Summary->text().toStdString(),
            "30 units checked, no problem. Start makes them.");
  ASSERT_TRUE(window->SB_Start->isEnabled());
  EXPECT_FALSE(window->SB_Cancel->isEnabled());

  // Two jobs here against one on the command line below, so the comparison also shows that the
  // number of jobs does not change the files.
  window->SE_Jobs->setValue(2);
  window->SE_Jobs->setFocus();
  // Created before the key press, so that the end of the run cannot be missed.
  QSignalSpy ended(window.get(), SIGNAL(RunEnded()));
  // The key goes to the spin box, not to the window, so this also shows that Return starts the run
  // while a field has the focus.
  QTest::keyClick(window->SE_Jobs, Qt::Key_Return);
  EXPECT_TRUE(window->Running());
  EXPECT_FALSE(window->SB_Start->isEnabled());
  ASSERT_TRUE(ended.wait(180000));
  EXPECT_FALSE(window->Running());
  EXPECT_TRUE(StartsWith(window->L_Summary, "30 units: 30 succeeded, 0 failed, in "))
      << window->L_Summary->text().toStdString();
  EXPECT_EQ(window->L_Passed->text(), "Passed 30");
  EXPECT_EQ(window->L_Failed->text(), "Failed 0");
  EXPECT_EQ(window->PB_Progress->value(), 30);
  const auto rows = Rows(window->LV_Units);
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"SN-1", "succeeded", ""}));
  // The first and last rows match the job's order, although two jobs may end their units in
  // another order.
  EXPECT_EQ(rows[29][0], "SN-30");
  EXPECT_TRUE(window->SB_OpenFolder->isEnabled());
  EXPECT_TRUE(window->SB_OpenReport->isEnabled());

  const test::ProgramResult cli = test::RunProgram(
      FLASHWELD_CLI_PATH,
      {"batch", line.job.File("job.csv"), "--out", line.out.File("cli"), "--jobs", "1"});
  ASSERT_EQ(cli.exit_code, 0) << cli.err;
  const auto made = Files(line.out.File("made"));
  // That is 91 files: three for each of the 30 units and one more, not counting those that Files
  // leaves out.
  EXPECT_EQ(made.size(), 1u + 30u * 3u);
  const auto by_cli = Files(line.out.File("cli"));
  EXPECT_EQ(made.size(), by_cli.size());
  // With the counts equal, finding each of the window's files in the other tree with the same
  // bytes proves that the trees match; neither can hold an extra file.
  for (const auto& [name, bytes] : made) {
    EXPECT_TRUE(by_cli.count(name) != 0 && by_cli.at(name) == bytes) << name;
  }
}

// A job with problems lists each with its line and column, and Start stays off, as it does
// until an output folder is given.
TEST(BatchWindow, ListsTheJobsProblemsByLineAndColumnAndDoesNotStart) {
  Line line;
  // Called for the key files it writes; its job.csv is replaced by the next statement.
  line.Job(2, 2);
  line.Write(
      "unit,edit,key,modeid\n"
      "u1,unit.bin,key1.bin,\n"
      "u2,missing.bin,key2.bin,\n"
      "U1,unit.bin,,M3\n");
  const auto window = line.Window(false, false);
  ASSERT_TRUE(WaitFor(window.get(), SIGNAL(CheckEnded()), 60));
  const auto problems = Rows(window->LV_Problems);
  ASSERT_EQ(problems.size(), 2u) << ::testing::PrintToString(problems);
  // A set leaves the order of the problems open. The size check above keeps a repeated entry from
  // hiding in it.
  std::set<std::pair<std::string, std::string>> places;
  for (const auto& row : problems) places.emplace(row[0], row[1]);
  EXPECT_EQ(places, (std::set<std::pair<std::string, std::string>>{{"3", "edit"}, {"4", "unit"}}));
  for (const auto& row : problems) {
    if (row[1] == "edit") {
      EXPECT_NE(row[2].find("missing.bin"), std::string::npos) << row[2];
    }
  }
  EXPECT_EQ(window->L_Summary->text().toStdString(),
            "2 problems: the job cannot start. Mend the job file and choose it again.");
  EXPECT_FALSE(window->SB_Start->isEnabled());
  QTest::keyClick(window.get(), Qt::Key_Return);
  EXPECT_FALSE(window->Running());
  // Neither the check nor the refused Return may create the output folder.
  EXPECT_FALSE(fs::exists(line.out.File("made")));

  // Mended and typed in again, the job is checked anew.
  line.Job(2, 2);
  window->E_JobFile->setFocus();
  // A space typed and removed leaves the path as it was but counts as editing, so the Return below
  // has something to submit.
  QTest::keyClick(window->E_JobFile, Qt::Key_End);
  QTest::keyClicks(window->E_JobFile, " ");
  QTest::keyClick(window->E_JobFile, Qt::Key_Backspace);
  EXPECT_FALSE(window->SB_Start->isEnabled());
  // One spy serves both checks below, because each wait returns on a new emission, not on one
  // already recorded.
  QSignalSpy checked(window.get(), SIGNAL(CheckEnded()));
  QTest::keyClick(window->E_JobFile, Qt::Key_Return);
  ASSERT_TRUE(checked.wait(60000));
  EXPECT_EQ(window->LV_Problems->topLevelItemCount(), 0);
  EXPECT_EQ(window->L_Summary->text().toStdString(),
            "2 units checked, no problem. Choose the output folder.");
  EXPECT_FALSE(window->SB_Start->isEnabled());
  window->E_OutDir->setFocus();
  QTest::keyClicks(window->E_OutDir, QString::fromStdString(line.out.File("made")));
  QTest::keyClick(window->E_OutDir, Qt::Key_Return);
  // Giving the folder starts another check, and Start comes on only after that has ended.
  ASSERT_TRUE(checked.wait(60000));
  EXPECT_TRUE(window->SB_Start->isEnabled());
}

// Escape during a long run: no further unit starts, those in flight end whole, the rest are
// "not run", the window stays; a resumed Start then makes exactly the rest.
TEST(BatchWindow, EscapeStopsARunWholeAndResumeFinishesIt) {
  Line line;
  // No keys are needed here; the job just has to be long enough for Escape to arrive in the
  // middle.
  line.Job(300);
  const auto window = line.Window();
  ASSERT_TRUE(WaitFor(window.get(), SIGNAL(CheckEnded()), 60));
  window->SE_Jobs->setValue(2);
  QSignalSpy ended(window.get(), SIGNAL(RunEnded()));
  window->SB_Start->click();
  // Waiting for three rows makes sure that the run is under way before it is stopped.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->LV_Units->topLevelItemCount() >= 3; }, 120000));
  EXPECT_TRUE(window->SB_Cancel->isEnabled());
  QTest::keyClick(window.get(), Qt::Key_Escape);
  // Cancel goes off at once, while the units in flight are still finishing.
  EXPECT_FALSE(window->SB_Cancel->isEnabled());
  ASSERT_TRUE(ended.wait(120000));
  EXPECT_TRUE(window->isVisible());

  std::size_t made = 0;
  std::size_t not_run = 0;
  for (const auto& row : Rows(window->LV_Units)) {
    const std::string folder = line.out.File("made/" + row[0]);
    // A default-constructed iterator is the end, so this counts the folder's entries; a unit
    // without a folder counts as 0.
    const std::size_t files =
        fs::exists(folder) ? std::distance(fs::directory_iterator(folder), {}) : 0;
    if (row[1] == "succeeded") {
      ++made;
      EXPECT_EQ(files, 3u) << row[0];
    } else {
      // No third outcome is accepted: a unit has all three of its files or none, so a unit cut off
      // halfway fails here.
      EXPECT_EQ(row[1], "not run") << row[0];
      EXPECT_EQ(files, 0u) << row[0];
      ++not_run;
    }
  }
  EXPECT_EQ(made + not_run, 300u);
  // If every unit had finished, the checks on stopping and on resuming would prove nothing.
  ASSERT_GT(not_run, 0u) << "the run ended before Escape";
  EXPECT_NE(window->L_Summary->text().toStdString().find(" not run, in "), std::string::npos)
      << window->L_Summary->text().toStdString();

  window->CB_Resume->setChecked(true);
  ASSERT_TRUE(window->SB_Start->isEnabled());
  window->SB_Start->click();
  ASSERT_TRUE(ended.wait(180000));
  // The two counts swap roles: if 5 units were made before Escape, the summary must begin "300
  // units: 295 succeeded, 5 kept from an earlier run, 0 failed, in ".
  EXPECT_TRUE(StartsWith(window->L_Summary, "300 units: " + std::to_string(not_run) +
                                                " succeeded, " + std::to_string(made) +
                                                " kept from an earlier run, 0 failed, in "))
      << window->L_Summary->text().toStdString();
  for (const auto& row : Rows(window->LV_Units)) {
    EXPECT_TRUE(row[1] == "succeeded" || row[1] == "kept") << row[0] << ": " << row[1];
  }
}

}  // namespace
}  // namespace flashweld
