/*
 * Checks two ways in which opening an edit image is turned down: an IoError when the manufacturer
 * data cannot be written, and an error box when the image bears a working file's name. Each test
 * writes an image into a fresh program directory, queues its path as the dialog's answer before
 * the call, then inspects the work state, window and disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "ImageBuilder.h"
#include "platform/ByteFile.h"
#include "platform/IoError.h"
#include "session/DefineConstruction.h"
#include "session/HeadlessPort.h"
#include "workflow/OpenEditFile.h"

namespace flashweld {
namespace {

using test::Bytes;

test::EditImageBuilder Image(std::uint8_t partitions) {
  test::EditImageBuilder image;
  image.Entries({{"anchor", Bytes(16, 1)}, {"modelid", Bytes{'N', 'E', 'W'}}})
      .Manufacturer(test::SampleManufacturerBlock(0))
      .Partitions(std::vector<PartitionRecord>(partitions));
  return image;
}

class OpenEditFileTest : public ::testing::Test {
 protected:
  test::TempProgramDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  std::unique_ptr<WorkState> state = test::NewWorkState(dir);
  HeadlessPort window;
};

TEST_F(OpenEditFileTest, AFailedManufacturerFileStopsOpenWithTheImageClosed) {
  // A folder where the manufacturer data file belongs: it cannot be written.
  std::filesystem::create_directory(dir.File("mfginfo.cfg"));
  const std::string edit = dir.File("abc.bin");
  test::WriteFile(edit, Image(3).Edit());
  // Nine differs from the image's three partitions, so a table wrongly taken over would show as
  // size 3 below.
  state->PartitionTable.resize(9);
  window.image_buttons_enabled = true;  // as an image opened before left it
  window.dialog_answers.push_back(edit);

  EXPECT_THROW(OpenEditFile(*state, window), IoError);

  ASSERT_EQ(window.dialog_requests.size(), 1u);
  EXPECT_EQ(window.dialog_requests[0].filter, "Open bin file(*.bin&*.dld)|*.bin;*.dld");
  EXPECT_EQ(window.dialog_requests[0].title, "Open *.bin & *.dld file");
  // Its files are not all there: the image is not taken over, and no image counts as loaded.
  EXPECT_EQ(state->EntryCount, 0);
  EXPECT_EQ(state->PartitionTable.size(), 9u);
  EXPECT_EQ(state->EditImagePath, "");
  EXPECT_FALSE(window.image_buttons_enabled);
  EXPECT_EQ(window.EditText(EditField::OpenFile), "");
  EXPECT_NO_THROW(ByteFile::Open(edit));  // nobody holds the image any more
}

TEST_F(OpenEditFileTest, AnEditImageUnderAWorkingFileNameIsRefusedAndKept) {
  const std::string edit = dir.File("Test_DldToBin.bin");
  test::WriteFile(edit, Image(1).Edit());
  window.dialog_answers.push_back(edit);
  // Unlike the failed write above, this refusal returns normally and is reported only through the
  // box.
  OpenEditFile(*state, window);
  EXPECT_EQ(
      window.boxes,
      (std::vector<HeadlessPort::Box>{
          {"error", "Open File Error: the name is reserved for the program's working files!\n\"" +
                        edit +
                        "\" is a working file that the program writes and removes in its program "
                        "directory; copy it elsewhere to use it"}}));
  EXPECT_FALSE(window.image_buttons_enabled);
  // Image(1) is rebuilt to the same bytes, so equality shows the refused file was neither removed
  // nor altered.
  EXPECT_EQ(test::ReadFile(edit), Image(1).Edit());
}

}  // namespace
}  // namespace flashweld
