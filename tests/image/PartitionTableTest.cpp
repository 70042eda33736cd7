/*
 * Checks how the manufacturer block and the partition table behind it are turned into text, read
 * from an edit image, refreshed and written into a work image. The fixture builds image files in a
 * temporary directory, and ReadPartitionTable fills the WorkState that RefreshPartitionTable later
 * draws on, so loading has to come first. Offsets in the work image are 0x10000 lower than in the
 * edit image, because the first block is absent there: the manufacturer block starts at 0x17FC00
 * in one and at 0x16FC00 in the other.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ImageBuilder.h"
#include "checksum/Crc32Mpeg2.h"
#include "image/PartitionTable.h"
#include "platform/ByteFile.h"
#include "platform/IoError.h"
#include "session/DefineConstruction.h"

namespace flashweld {
namespace {

using test::Bytes;

// The length is passed because a std::string made from a bare literal would stop at its first NUL
// and lose the padding.
std::string Chars(const char* text, std::size_t n) {
  return std::string(text, n);
}

TEST(ManufacturerData, FileBytesKeepTabsSpacesAndNuls) {
  // The 70 is the partition count, as the later tests use it; it has no place in the text expected
  // below.
  ManufacturerBlock block = test::SampleManufacturerBlock(70);
  // Three letters and twelve NULs: all fifteen bytes go into the file.
  std::fill(block.begin() + 1, block.begin() + 16, 0);
  block[1] = 'A', block[2] = 'B', block[3] = 'C';
  const std::string expected =
      "[Manufacturer_Data]\r\n"
      "\r\n"
      "IDENT_NOCHECH\t \t= 7\r\n"
      "MANUFACTURE_IDENT \t= ABC" +
      std::string(12, '\0') +
      "\r\n"
      "HARDWARE_MODULE \t= HW-51XX_\r\n"
      "HARDWARE_VERSION \t= " +
      Chars("V1.2.3\0\0", 8) +
      "\r\n"
      "SOFTWARE_MODULE \t= SW-MAIN_\r\n"
      "SOFTWARE_VERSION \t= " +
      Chars("V3.1.07\0", 8) + "\r\n";
  EXPECT_EQ(ManufacturerDataText(block), expected);

  // Byte 0 is printed as a plain decimal without padding, up to the byte's limit of 255. The first
  // element names std::pair so that the list's type can be deduced; the bare braces then convert
  // to it.
  for (const auto& [ident, digits] :
       {std::pair{0, "= 0\r\n"}, {7, "= 7\r\n"}, {255, "= 255\r\n"}}) {
    block[0] = std::uint8_t(ident);
    const std::string text = ManufacturerDataText(block);
    EXPECT_NE(text.find(std::string("IDENT_NOCHECH\t \t") + digits), std::string::npos) << ident;
  }
}

class PartitionTableTest : public ::testing::Test {
 protected:
  ByteFile OpenEdit(const test::EditImageBuilder& image) {
    test::WriteFile(edit_path, image.Edit());
    return ByteFile::Open(edit_path);
  }

  // Has to stay first: members are initialised in order, and the paths and the work state below
  // are made from it.
  test::TempProgramDir dir;
  std::string edit_path = dir.File("abc.bin");
  std::string work_path = dir.File("abc_MergeDld.bin");
  std::unique_ptr<WorkState> owned = test::NewWorkState(dir);
  WorkState& state = *owned;
};

TEST_F(PartitionTableTest, ExportsTheBlockFromTheImageFile) {
  test::EditImageBuilder image;
  image.Manufacturer(test::SampleManufacturerBlock(0));
  state.MfgInfoPath = dir.File("mfginfo.cfg");
  ByteFile edit = OpenEdit(image);
  ExportManufacturerData(state.MfgInfoPath, edit);
  const Bytes written = test::ReadFile(state.MfgInfoPath);
  EXPECT_EQ(std::string(written.begin(), written.end()),
            ManufacturerDataText(test::SampleManufacturerBlock(0)));

  // The parent directory does not exist, so the file cannot be created, and the failure must reach
  // the caller as an IoError.
  state.MfgInfoPath = dir.File("no-such-dir/mfginfo.cfg");
  EXPECT_THROW(ExportManufacturerData(state.MfgInfoPath, edit), IoError);
}

TEST_F(PartitionTableTest, ReadsPackedRecordsAtTheirOffsets) {
  test::EditImageBuilder image;
  image.Manufacturer(test::SampleManufacturerBlock(2));
  Bytes bytes = image.Edit();
  // Record 1 begins 13 bytes after record 0, its Address one byte later: 0x17FC4D, 0x17FC4E.
  const Bytes record1 = {0x09, 0x00, 0x00, 0x18, 0x40, 0x34, 0x12,
                         0x00, 0x01, 0xDD, 0xCC, 0xBB, 0xAA};
  std::copy(record1.begin(), record1.end(), bytes.begin() + 0x17FC4D);
  test::WriteFile(edit_path, bytes);
  ByteFile edit = ByteFile::Open(edit_path);

  ASSERT_TRUE(ReadPartitionTable(state, edit));
  ASSERT_EQ(state.PartitionTable.size(), 2u);
  // The 13 bytes are Id (1), Address (4), Length (3), Check (1) and Crc (4), low byte first: 34 12
  // 00 gives 0x1234.
  const PartitionRecord& r = state.PartitionTable[1];
  EXPECT_EQ(r.Id, 9);
  EXPECT_EQ(r.Address, 0x40180000u);
  EXPECT_EQ(r.Length, 0x1234u);
  EXPECT_EQ(r.Check, 1);
  EXPECT_EQ(r.Crc, 0xAABBCCDDu);
  EXPECT_EQ(state.ManufacturerBlock, test::SampleManufacturerBlock(2));
}

TEST_F(PartitionTableTest, RefusesATableRunningIntoTheKeyBlock) {
  // Records start at 0x17FC40 and the key block at 0x180000, 960 bytes on: 73 records take 949
  // bytes, 74 would take 962.
  for (const int count : {0, 73, 74, 255}) {
    SCOPED_TRACE(count);
    // Five stale records tell the outcomes apart: an accepted table replaces them, even with an
    // empty one, while a refused table leaves all five.
    state.PartitionTable.assign(5, PartitionRecord{});
    test::EditImageBuilder image;
    image.Manufacturer(test::SampleManufacturerBlock(std::uint8_t(count)));
    ByteFile edit = OpenEdit(image);
    std::string problem;
    EXPECT_EQ(ReadPartitionTable(state, edit, ImageKind::Edit, &problem), count <= 73);
    EXPECT_EQ(state.PartitionTable.size(), count <= 73 ? std::size_t(count) : 5u);
    EXPECT_EQ(problem.empty(), count <= 73);
  }
}

TEST_F(PartitionTableTest, RefreshComputesFlaggedChecksumsBeforeWritingRecords) {
  // An Address lies at work offset Address - 0x40010000, so 0x401E0000 is 0x1D0000. Check 1 asks
  // for a new checksum; 0 and 2 keep the loaded one, as do the last two records, whose ranges are
  // not wholly inside the work image.
  const std::vector<PartitionRecord> records = {
      {1, 0x40010000, 0x10000, 1, 0},           // work image block 0
      {2, 0x40180000, 0x20, 1, 0},              // the key block; Length plays no part
      {3, 0x401E0000, 0x10000, 1, 0},           // all 0xFF below
      {4, 0x40020000, 0x10000, 0, 0x11111111},  // unchecked: keeps its checksum
      {5, 0x40020000, 0x10000, 2, 0x22222222},
      {6, 0x40170000, 0x10000, 1, 0},           // holds the table itself
      {7, 0x40000000, 0x10000, 1, 0x33333333},  // the first block is not in the work image
      {8, 0x401F0001, 0x10000, 1, 0x44444444},  // past its end
  };
  test::EditImageBuilder image;
  image.Manufacturer(test::SampleManufacturerBlock(0)).Partitions(records);
  {
    ByteFile edit = OpenEdit(image);
    ASSERT_TRUE(ReadPartitionTable(state, edit));
  }
  Bytes work = image.Work();
  std::fill(work.begin() + 0x1D0000, work.end(), 0xFF);
  std::fill(work.begin() + 0x10000, work.begin() + 0x20000, 0x5C);  // changed since loading
  test::WriteFile(work_path, work);

  ByteFile file = ByteFile::Open(work_path);
  RefreshPartitionTable(state, file);
  file.Close();

  // The vector keeps the bytes from before the refresh, so these are checksums of the old
  // contents.
  const auto crc_of = [&](std::size_t offset) {
    return Crc32Mpeg2(std::span(work).subspan(offset, 0x10000));
  };
  EXPECT_EQ(state.PartitionTable[0].Crc, crc_of(0));
  EXPECT_EQ(state.PartitionTable[1].Crc, crc_of(0x170000));
  EXPECT_EQ(state.PartitionTable[2].Crc, 0x8D812A84u);  // 64 KiB of 0xFF
  EXPECT_EQ(state.PartitionTable[3].Crc, 0x11111111u);
  EXPECT_EQ(state.PartitionTable[4].Crc, 0x22222222u);
  EXPECT_EQ(state.PartitionTable[5].Crc, crc_of(0x160000));  // over the records as loaded
  EXPECT_EQ(state.PartitionTable[6].Crc, 0x33333333u);
  EXPECT_EQ(state.PartitionTable[7].Crc, 0x44444444u);

  // The work image now holds the block and the records, the rest unchanged.
  const Bytes result = test::ReadFile(work_path);
  Bytes expected = work;
  std::copy(state.ManufacturerBlock.begin(), state.ManufacturerBlock.end(),
            expected.begin() + 0x16FC00);
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Encoded from the refreshed state, so the new checksums are expected in the file.
    EncodePartitionRecord(state.PartitionTable[i], std::span(expected).subspan(0x16FC40 + 13 * i));
  }
  EXPECT_EQ(result, expected);
  EXPECT_EQ(result[0x16FC40 + 13 + 5], 0x20);  // record 1's Length written back as loaded
}

}  // namespace
}  // namespace flashweld
