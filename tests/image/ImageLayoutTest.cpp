/*
 * Checks how offsets convert between flash, edit image and work image, and how the work image and
 * the merged output are built. The work image is the edit image without its first 0x10000 bytes.
 * The merged output puts that block back in front of the work image and fills up to 0x400000 bytes
 * with 0xFF. BuildWorkImage therefore runs before AssembleMergedBin, and changes made to the work
 * image in between show up in the merged output.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "TestSupport.h"
#include "image/ImageLayout.h"
#include "platform/ByteFile.h"
#include "platform/IoError.h"

namespace flashweld {
namespace {

using test::Bytes;
using test::TempProgramDir;

// Covers the range from "from" up to but not including "to"; bytes must be at least "to" long.
bool AllBytesAre(const Bytes& bytes, std::size_t from, std::size_t to, std::uint8_t value) {
  return std::all_of(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(to),
                     [value](std::uint8_t b) { return b == value; });
}

TEST(ImageLayout, CoordinatesAndRegions) {
  // Edit offsets count from the start of flash: 0x40180000 - 0x40000000 = 0x180000.
  EXPECT_EQ(EditFromFlash(0x40180000), 0x180000u);
  EXPECT_EQ(WorkFromEdit(0x17EC00), 0x16EC00u);
  EXPECT_EQ(EditFromWork(WorkFromEdit(0x1FFFFF)), 0x1FFFFFu);
  EXPECT_EQ(kWorkImageBase - kFlashBase, 0x10000u);
  EXPECT_EQ(kEntryCountField.work_offset(), 0x16FB00u);
  // The division rounds down: 73 records of 13 bytes take 949 bytes, and a rest too short for
  // another may remain.
  EXPECT_EQ(kPartitionTableRegion.size / 13, 73u);  // records that fit before the key block
  EXPECT_EQ(kKeyBlock.work_offset(), 0x170000u);
  EXPECT_EQ(kDefaultBlock.work_offset(), 0x180000u);
}

TEST(BuildWorkImage, DropsTheFirstBlockAndReplacesALongerTarget) {
  TempProgramDir dir;
  const std::string edit = dir.File("abc.bin");
  const std::string work = dir.File("abc_MergeDld.bin");
  // BlockNumbered fills each 0x10000-byte block with its own number, so a shifted or missing block
  // shows in the comparison.
  test::WriteFile(edit, test::BlockNumbered(32));
  // Longer than the 0x1F0000 bytes to be written, so leftover 0x55 bytes would show if the old
  // tail stayed.
  test::WriteFile(work, Bytes(0x300000, 0x55));

  BuildWorkImage(edit, work);

  const Bytes result = test::ReadFile(work);
  ASSERT_EQ(result.size(), 0x1F0000u);
  const Bytes source = test::BlockNumbered(32);
  EXPECT_EQ(result, Bytes(source.begin() + 0x10000, source.end()));
  EXPECT_EQ(test::ReadFile(edit), test::BlockNumbered(32));  // the edit image is only read
}

TEST(BuildWorkImage, FillsPastTheEndOfAShortEditImageWithErasedFlash) {
  // A converted container may end inside its last block.
  TempProgramDir dir;
  const std::string edit = dir.File("Test_DldToBin.bin");
  Bytes short_image = test::BlockNumbered(32);
  // Ends halfway through block 31; that end lies at 0x1E8000 in the work image, where the 0xFF
  // fill has to begin.
  short_image.resize(0x1F8000);
  test::WriteFile(edit, short_image);

  BuildWorkImage(edit, dir.File("w.bin"));

  const Bytes result = test::ReadFile(dir.File("w.bin"));
  ASSERT_EQ(result.size(), 0x1F0000u);
  EXPECT_TRUE(AllBytesAre(result, 0x1E0000, 0x1E8000, 31));
  EXPECT_TRUE(AllBytesAre(result, 0x1E8000, 0x1F0000, 0xFF));
}

// The in-memory forms, which a batch's units use, give the files' bytes: a whole and a short
// edit image.
TEST(BuildWorkImage, InMemoryGivesWhatTheFilesHold) {
  TempProgramDir dir;
  for (const std::size_t size : {std::size_t{0x200000}, std::size_t{0x1F8000}}) {
    SCOPED_TRACE(size);
    Bytes edit = test::BlockNumbered(32);
    edit.resize(size);
    test::WriteFile(dir.File("e.bin"), edit);
    BuildWorkImage(dir.File("e.bin"), dir.File("w.bin"));
    AssembleMergedBin(dir.File("e.bin"), dir.File("w.bin"), dir.File("m.bin"));
    const Bytes work = WorkImageOf(edit);
    EXPECT_EQ(work, test::ReadFile(dir.File("w.bin")));
    EXPECT_EQ(MergedBinOf(edit, work), test::ReadFile(dir.File("m.bin")));
  }
  // 100 bytes hold no whole first block, and 10 bytes are no full work image.
  EXPECT_THROW(MergedBinOf(Bytes(100), Bytes(10)), IoError);
}

TEST(BuildWorkImage, MissingEditImageRaisesAndLeavesNoWorkImage) {
  TempProgramDir dir;
  EXPECT_THROW(BuildWorkImage(dir.File("missing.bin"), dir.File("w.bin")), IoError);
  // A failed build must not leave an empty or partial target that a later step could take for a
  // work image.
  EXPECT_FALSE(test::Exists(dir.File("w.bin")));
}

class AssembleMergedBinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFile(edit, test::BlockNumbered(32));
    // The build has to come before the patch below, because it replaces the whole file and would
    // wipe out the patched bytes.
    BuildWorkImage(edit, work);
    // Start's changes reach the work image after it was built.
    ByteFile::Open(work).WriteAt(0x170000, Bytes(16, 0xEE));
  }
  TempProgramDir dir;
  const std::string edit = dir.File("abc.bin");
  const std::string work = dir.File("abc_MergeDld.bin");
  const std::string merged = dir.File("abc_MergeBin.bin");
};

TEST_F(AssembleMergedBinTest, FirstBlockThenWorkImageThenErasedFlash) {
  test::WriteFile(merged, Bytes(0x500000, 0x11));  // an older, longer output

  AssembleMergedBin(edit, work, merged);

  const Bytes result = test::ReadFile(merged);
  ASSERT_EQ(result.size(), 0x400000u);
  Bytes expected = test::BlockNumbered(32);
  // Work offset 0x170000 lies 0x10000 further on in the merged output, behind the first block.
  std::fill_n(expected.begin() + 0x180000, 16, 0xEE);
  expected.resize(0x400000, 0xFF);
  EXPECT_EQ(result, expected);
  EXPECT_FALSE(test::Exists(merged + ".tmp"));
}

TEST_F(AssembleMergedBinTest, FailureKeepsTheOldOutputWhole) {
  const Bytes old_output(0x400000, 0x22);
  struct Case {
    const char* what;
    Bytes edit_image;
    Bytes work_image;
  };
  // In each case one input is too short and the other long enough: 0x1EFFFF bytes of work image,
  // then half a block of edit image.
  const Case cases[] = {
      {"work image short by one byte", test::BlockNumbered(32), Bytes(0x1F0000 - 1, 1)},
      {"edit image without a whole first block", Bytes(0x8000, 1), Bytes(0x1F0000, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFile(merged, old_output);
    test::WriteFile(edit, c.edit_image);
    test::WriteFile(work, c.work_image);
    EXPECT_THROW(AssembleMergedBin(edit, work, merged), IoError);
    // The old output has to survive byte for byte, which rules out writing into it before both
    // inputs have proved long enough.
    EXPECT_EQ(test::ReadFile(merged), old_output);
    EXPECT_FALSE(test::Exists(merged + ".tmp"));
  }
  EXPECT_THROW(AssembleMergedBin(edit, dir.File("missing.bin"), merged), IoError);
  EXPECT_EQ(test::ReadFile(merged), old_output);
}

}  // namespace
}  // namespace flashweld
