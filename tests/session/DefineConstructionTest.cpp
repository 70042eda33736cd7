/*
 * Checks how the names of a session's working files follow from the chosen image, which of those
 * files may be deleted again, how input files are measured and what a reset clears. Each test
 * works in a temporary program directory, and a WorkState carries the derived paths and the notes
 * of written files from one call to the next. Deletion therefore depends on two earlier steps:
 * DeriveWorkingPaths for the names and NoteWrittenFile for the proof that this run wrote them. A
 * reset empties the paths, which changes what a later deletion can find.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>

#include "TestSupport.h"
#include "platform/FileOps.h"
#include "platform/IoError.h"
#include "session/DefineConstruction.h"
#include "session/HeadlessPort.h"

namespace flashweld {
namespace {

using test::Bytes;
using test::TempProgramDir;

TEST(DeriveWorkingPaths, FormsTheBaseFromTheChosenName) {
  TempProgramDir dir;
  // The table of chosen names and bases that the working files are named after.
  struct Case {
    const char* chosen;
    const char* work_image;
    const char* merged_bin;
  };
  // The folder goes, with either kind of slash, then the extension, then one "_all" in lower or
  // upper case: "abc_all_all.bin" becomes "abc_all_all" and then "abc_all". A name may leave
  // nothing before the suffix, as ".bin" and the bare "abc" do, and the file name then starts with
  // the underscore.
  const Case cases[] = {
      {"/data/abc.bin", "abc_MergeDld.bin", "abc_MergeBin.bin"},
      {"/data/abc_all.bin", "abc_MergeDld.bin", "abc_MergeBin.bin"},
      {"/data/Abc_ALL.dld", "Abc_MergeDld.bin", "Abc_MergeBin.bin"},
      {"/data/x.dld", "x_MergeDld.bin", "x_MergeBin.bin"},
      {"/data/_all.bin", "_MergeDld.bin", "_MergeBin.bin"},
      {"/data/abc_all_all.bin", "abc_all_MergeDld.bin", "abc_all_MergeBin.bin"},
      {"/data/.bin", "_MergeDld.bin", "_MergeBin.bin"},
      {"abc", "_MergeDld.bin", "_MergeBin.bin"},
      {"C:\\images\\abc.bin", "abc_MergeDld.bin", "abc_MergeBin.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    WorkState state;
    state.ProgramDir = dir.Path();
    DeriveWorkingPaths(state, c.chosen);
    EXPECT_EQ(state.WorkImagePath, dir.File(c.work_image));
    EXPECT_EQ(state.MergedBinPath, dir.File(c.merged_bin));
    // From here on the names are fixed, whatever image was chosen. Only the two above vary with
    // it.
    EXPECT_EQ(state.DldToBinPath, dir.File("Test_DldToBin.bin"));
    EXPECT_EQ(state.DefDldToBinPath, dir.File("Test_DefDldToBin.bin"));
    EXPECT_EQ(state.KeyToBinPath, dir.File("Test_KeyToBin.bin"));
    EXPECT_EQ(state.CompressedKeyPath, dir.File("Test_Compress.bin"));
    EXPECT_EQ(state.MfgInfoPath, dir.File("mfginfo.cfg"));
    EXPECT_TRUE(state.EditImagePath.empty());
  }
}

// Members are initialised in the order they are declared: dir must exist before owned_state is
// made from it, and state refers to what owned_state holds. Keep that order.
class DeleteWorkingFilesTest : public ::testing::Test {
 protected:
  const std::vector<std::string> kAlwaysRemoved = {
      "abc_MergeDld.bin",  "Test_DldToBin.bin", "Test_DefDldToBin.bin",
      "Test_KeyToBin.bin", "Test_Compress.bin", "mfginfo.cfg",
      "boot.bmp",          "boot.m2v",          "menu.bmp",
      "menu.m2v",          "radio.bmp",         "radio.m2v"};

  // Every working file, as this run would have written it, and a file of the user's.
  void CreateAll() {
    for (const std::string& name : kAlwaysRemoved) Written(name);
    Written("abc_MergeBin.bin");
    test::WriteFile(dir.File("other.bin"), Bytes{1});
  }
  // The note is taken after the write, because a file put in its place later no longer counts as
  // this run's and is not deleted.
  void Written(const std::string& name) {
    test::WriteFile(dir.File(name), Bytes{1});
    NoteWrittenFile(state, dir.File(name));
  }

  TempProgramDir dir;
  std::unique_ptr<WorkState> owned_state = test::NewWorkState(dir);
  WorkState& state = *owned_state;
};

// The merged image is an output that only Start replaces or removes, whatever the edit image.
TEST_F(DeleteWorkingFilesTest, RemovesEveryWorkingFileButNeverTheMergedImage) {
  // CreateAll runs in each pass since the pass before has deleted the files. It notes
  // abc_MergeBin.bin as written too, so that file does not survive for want of a note.
  for (bool is_bin : {true, false}) {
    SCOPED_TRACE(is_bin);
    CreateAll();
    DeriveWorkingPaths(state, "/elsewhere/abc.bin");
    state.EditImageIsBin = is_bin;
    DeleteWorkingFiles(state);
    for (const std::string& name : kAlwaysRemoved)
      EXPECT_FALSE(test::Exists(dir.File(name))) << name;
    EXPECT_TRUE(test::Exists(dir.File("abc_MergeBin.bin")));
    EXPECT_TRUE(test::Exists(dir.File("other.bin")));
  }
}

TEST_F(DeleteWorkingFilesTest, AfterResetOnlyTheLogoFilesAreFound) {
  CreateAll();
  HeadlessPort window;
  DeriveWorkingPaths(state, "/elsewhere/abc.bin");
  // The reset empties the derived paths but not the notes, so the logos can still be deleted while
  // the rest, abc_MergeDld.bin among them, stay.
  ResetWorkState(state, window);
  DeleteWorkingFiles(state);
  for (const std::string& name : kAlwaysRemoved) {
    // The dot's position picks out the logos: 4 in "boot.bmp" and "menu.m2v", 5 in "radio.bmp". In
    // the other names it comes at 7 or later.
    const bool logo_file = name.find('.') == 4 || name.find('.') == 5;
    EXPECT_EQ(test::Exists(dir.File(name)), !logo_file) << name;
  }
}

TEST_F(DeleteWorkingFilesTest, NeverDeletesWhatThisRunDidNotWrite) {
  DeriveWorkingPaths(state, "/elsewhere/abc.dld");
  // The user's own files under working names, and one of ours since replaced by the user.
  for (const char* name : {"boot.bmp", "menu.bmp", "Test_DldToBin.bin", "abc_MergeBin.bin"}) {
    test::WriteFile(dir.File(name), Bytes{2});
  }
  Written("mfginfo.cfg");
  // Removing the file first makes the next write create a new one rather than refill the noted
  // one. Both are one byte long, so their size alone cannot tell them apart.
  std::filesystem::remove(dir.File("mfginfo.cfg"));
  test::WriteFile(dir.File("mfginfo.cfg"), Bytes{3});
  Written("abc_MergeDld.bin");
  DeleteWorkingFiles(state);
  for (const char* name :
       {"boot.bmp", "menu.bmp", "Test_DldToBin.bin", "abc_MergeBin.bin", "mfginfo.cfg"}) {
    EXPECT_TRUE(test::Exists(dir.File(name))) << name;
  }
  EXPECT_FALSE(test::Exists(dir.File("abc_MergeDld.bin")));
}

TEST_F(DeleteWorkingFilesTest, NeverDeletesTheFileJustChosen) {
  // A user may keep an edit image in the program directory under a working file's name.
  CreateAll();
  const std::string chosen = dir.File("Test_DldToBin.bin");
  DeriveWorkingPaths(state, chosen);
  // CreateAll noted this file as written by the run, so only the second argument keeps it.
  DeleteWorkingFiles(state, chosen);
  EXPECT_TRUE(test::Exists(chosen));
  EXPECT_FALSE(test::Exists(dir.File("Test_Compress.bin")));
}

TEST(FileSizeOf, MeasuresOrRaises) {
  TempProgramDir dir;
  test::WriteFile(dir.File("a.bin"), Bytes(1234));
  EXPECT_EQ(FileSizeOf(dir.File("a.bin")), 1234);
  EXPECT_THROW(FileSizeOf(dir.File("missing.bin")), IoError);
  // The user's files are only read: a read-only one is measured.
  test::MakeReadOnly(dir.File("a.bin"));
  EXPECT_EQ(FileSizeOf(dir.File("a.bin")), 1234);
  // Nothing but a regular file is an input, and the refusal does not wait for a FIFO's writer
  // (Windows has no FIFOs among its files: there a folder is the case).
  std::vector<std::string> not_files{dir.Path()};
#ifndef _WIN32
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // measuring it by a plain open would hang the test.
  ASSERT_EQ(::mkfifo(dir.File("fifo.bin").c_str(), 0600), 0);
  not_files.push_back(dir.File("fifo.bin"));
#endif
  for (const std::string& path : not_files) {
    try {
      FileSizeOf(path);
      ADD_FAILURE() << path;
    } catch (const IoError& error) {
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
  }
}

TEST(ResetWorkState, ClearsFlagsPathsAndWindowButKeepsTablesAndFiles) {
  TempProgramDir dir;
  // The reset copies this program file under another name; its three bytes are compared at the
  // end.
  test::WriteFile(dir.File(std::string("Flashweld") + kExecutableSuffix), Bytes{'E', 'L', 'F'});
  test::WriteFile(dir.File("abc_MergeDld.bin"), Bytes{1});
  WorkState state;
  state.ProgramDir = dir.Path();
  DeriveWorkingPaths(state, "/x/abc.bin");
  state.BootLogoPending = state.MenuLogoPending = state.RadioLogoPending = true;
  state.DefaultPending = state.KeyPending = state.EditImageIsBin = true;
  state.BootLogoSource = state.KeyFilePath = state.EditImagePath = "/x/y";
  state.EntryCount = 7;
  state.FileDirectory[3].Size = 99;
  state.ManufacturerBlock[49] = 70;
  state.PartitionTable.resize(70);
  HeadlessPort window;
  window.edits[EditField::OpenFile] = "abc.bin";
  window.edits[EditField::ModeId] = "MODE";
  window.modeid_editable = false;  // the last image had no "modelid" entry

  ResetWorkState(state, window);

  EXPECT_FALSE(state.BootLogoPending || state.MenuLogoPending || state.RadioLogoPending ||
               state.DefaultPending || state.KeyPending || state.EditImageIsBin);
  for (const std::string* path :
       {&state.BootLogoSource, &state.KeyFilePath, &state.EditImagePath, &state.WorkImagePath,
        &state.MergedBinPath, &state.MfgInfoPath, &state.DldToBinPath}) {
    EXPECT_TRUE(path->empty()) << *path;
  }
  for (EditField field : {EditField::OpenFile, EditField::Boot, EditField::Menu, EditField::Radio,
                          EditField::Default, EditField::Key, EditField::ModeId}) {
    EXPECT_EQ(window.EditText(field), "");
  }
  EXPECT_FALSE(window.image_buttons_enabled);
  EXPECT_TRUE(window.modeid_editable);
  EXPECT_EQ(window.thumbnails_cleared, 1);
  EXPECT_EQ(window.mode_caption, "Mode: ST51XX_4MB (NET)");
  EXPECT_TRUE(window.boxes.empty());

  EXPECT_EQ(state.EntryCount, 7);
  EXPECT_EQ(state.FileDirectory[3].Size, 99);
  EXPECT_EQ(state.ManufacturerBlock[49], 70);
  EXPECT_EQ(state.PartitionTable.size(), 70u);
  EXPECT_TRUE(test::Exists(dir.File("abc_MergeDld.bin")));
  EXPECT_EQ(test::ReadFile(dir.File(std::string("Reflasher_STi51XX_4MB") + kExecutableSuffix)),
            (Bytes{'E', 'L', 'F'}));
}

TEST(ResetWorkState, CompletesWithoutAProgramFileToCopy) {
  TempProgramDir dir;
  WorkState state;
  state.ProgramDir = dir.Path();
  HeadlessPort window;
  // No Flashweld program file exists in this directory. The reset must still reach the mode
  // caption, make no copy and raise no message box.
  ResetWorkState(state, window);
  EXPECT_EQ(window.mode_caption, "Mode: ST51XX_4MB (NET)");
  EXPECT_FALSE(test::Exists(dir.File(std::string("Reflasher_STi51XX_4MB") + kExecutableSuffix)));
  EXPECT_TRUE(window.boxes.empty());
}

}  // namespace
}  // namespace flashweld
