/*
 * Applies sets of edits to a small image held in memory and checks what ApplyEdits writes, reports
 * and refuses. The builder gives the same image in two forms: the tables are loaded from the edit
 * form, while ApplyEdits writes to the work form. The tests then compare work bytes, directory,
 * slot buffer and checksums with their state before the call. A refused call has to leave them as
 * they were.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ImageBuilder.h"
#include "image/ImageLayout.h"
#include "image/ImageTables.h"
#include "platform/ByteFile.h"
#include "workflow/ApplyEdits.h"

namespace flashweld {
namespace {

using test::Bytes;

// Begins with the MPEG sequence header code 00 00 01 B3 and is filler after that, so it passes as
// a logo without being a picture that decodes. The size must be at least 4.
Bytes Still(std::size_t size, std::uint8_t fill) {
  Bytes still(size, fill);
  still[2] = 0x01;
  still[3] = 0xB3;
  still[0] = still[1] = 0x00;
  return still;
}

// An image with a logo, a modelid entry, one checked partition over the file data, and 22 full
// entries that leave less than 64 KiB free.
class ApplyEditsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters, because the tests address entries by index: 1 is the logo, 2 the modelid
    // and 3 the plain data.
    std::vector<test::TestEntry> entries = {{"bootloader", Bytes(0x100, 0xB0)},
                                            {"boot", Still(0x200, 0x11)},
                                            {"modelid", Bytes{'O', 'L', 'D'}},
                                            {"data", Bytes(0x80, 0xDA)}};
    for (int i = 0; i < 22; ++i) entries.push_back({"fill" + std::to_string(i), Bytes(0x10000, 7)});
    test::EditImageBuilder builder;
    builder.Entries(entries)
        .Manufacturer(test::SampleManufacturerBlock(1))
        .Partitions({{1, 0x40010000, 0x10000, 1, 0}});
    const Bytes edit = builder.Edit();
    work_ = ByteFile::InMemory(builder.Work(), "work");
    ByteFile image = ByteFile::Viewing(edit, "edit");
    ASSERT_TRUE(LoadDirectory(*tables_, image, {}));
    ASSERT_TRUE(LoadSlots(*tables_, image, {}));
    ASSERT_TRUE(ReadPartitionTable(*tables_, image));
  }

  std::unique_ptr<ImageTables> tables_ = std::make_unique<ImageTables>();
  ByteFile work_ = ByteFile::InMemory({}, "work");
};

TEST_F(ApplyEditsTest, WritesEveryEditAndRefreshesTheChecksums) {
  Edits edits;
  edits.default_block = Bytes(kDefaultBlock.size, 0x3C);
  edits.key_block = Bytes(kKeyBlock.size, 0x4B);
  edits.entries.push_back({1, Still(0x300, 0x22), "new boot"});
  edits.modeid = "NEW-MODE";
  // Taken before the call, since ApplyEdits updates the partition table in place.
  const std::uint32_t crc_before = tables_->PartitionTable[0].Crc;

  const AppliedEdits applied = ApplyEdits(*tables_, work_, edits);
  ASSERT_TRUE(applied) << applied.problem;
  EXPECT_TRUE(applied.directory_written);
  const Bytes& work = work_.Bytes();
  EXPECT_EQ(work[kDefaultBlock.work_offset()], 0x3C);
  // Looks 0xFFFF bytes into the block, so a write that stopped early would show.
  EXPECT_EQ(work[kKeyBlock.work_offset() + 0xFFFF], 0x4B);
  const DirectoryEntry& boot = tables_->FileDirectory[1];
  // The logo grows from 0x200 to 0x300 bytes, and the directory has to follow.
  EXPECT_EQ(boot.Size, 0x300);
  // Offset 4 is the first byte after the start code: 0x22 in the new logo, 0x11 in the old one.
  // The offset is read after the call, so it holds even if the entry was moved.
  EXPECT_EQ(work[std::size_t(boot.Offset) + 4], 0x22);
  // The text grows from 3 bytes to 8, so this also covers an entry that needs more room than it
  // had.
  const DirectoryEntry& modelid = tables_->FileDirectory[2];
  EXPECT_EQ(Bytes(work.begin() + modelid.Offset, work.begin() + modelid.Offset + 8),
            Bytes(std::string_view("NEW-MODE").begin(), std::string_view("NEW-MODE").end()));
  ASSERT_EQ(applied.checksums.size(), 1u);
  EXPECT_EQ(applied.checksums[0].before, crc_before);
  EXPECT_EQ(applied.checksums[0].after, tables_->PartitionTable[0].Crc);
}

// Every refusal is found before anything is written: the work image and the tables stay as
// they were, even when an earlier edit of the same call was good.
TEST_F(ApplyEditsTest, ARefusedEditWritesAndChangesNothing) {
  // The single-edit cases break one limit each, such as 40000 bytes against 32768. The last two
  // put a good logo first, so the fault appears only after an edit that could have been written.
  // There the 65536 bytes for entry 3 are within its own limit and fail on the space left in the
  // image.
  const struct {
    const char* what;
    std::vector<EntryEdit> entries;
    std::optional<std::string> modeid;
    EditFault fault;
    std::string problem;
  } cases[] = {
      {"entry 0", {{0, Bytes(4, 0), "f"}}, {}, EditFault::Entry, "f: entry 0 is not among"},
      {"logo too large", {{1, Still(40000, 1), "f"}}, {}, EditFault::Entry,
       "f: 40000 bytes; the logo of entry 1 (\"boot\") holds 1 to 32768"},
      {"logo that is no still", {{1, Bytes(100, 0x47), "f"}}, {}, EditFault::Entry,
       "f: the logo of entry 1 (\"boot\") must be an MPEG-2 still"},
      {"payload too large", {{3, Bytes(0x10001, 1), "f"}}, {}, EditFault::Entry,
       "f: 65537 bytes; entry 3 (\"data\") holds at most 65536"},
      {"a good edit, then one that does not fit",
       {{1, Still(0x300, 0x22), "f"}, {3, Bytes(0x10000, 1), "g"}},
       {}, EditFault::Entry, "g: 65536 bytes (65536 with alignment) do not fit entry 3"},
      {"good entries, then a ModeID the image cannot hold",
       {{1, Still(0x300, 0x22), "f"}}, std::string(0x10001, 'M'), EditFault::Overflow,
       "would run past the file data area"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The framework runs this once per test, not once per case, so it is called again to give each
    // case a freshly loaded image.
    SetUp();
    const Bytes work_before = work_.Bytes();
    const FileDirectory directory_before = tables_->FileDirectory;
    // Copied out, because the buffer itself would change in place. The 0x200 bytes are the length
    // of the old logo, whose fill of 0x11 differs from the 0x22 of the new one.
    const Bytes boot_before(tables_->SlotStore.Buffer(0).begin(),
                            tables_->SlotStore.Buffer(0).begin() + 0x200);
    Edits edits;
    edits.entries = c.entries;
    edits.modeid = c.modeid;
    // A valid block edit rides along in every case, so a block written before the entries were
    // checked would show up in the work image.
    edits.default_block = Bytes(kDefaultBlock.size, 0x3C);
    const AppliedEdits applied = ApplyEdits(*tables_, work_, edits);
    EXPECT_EQ(applied.fault, c.fault);
    EXPECT_NE(applied.problem.find(c.problem), std::string::npos) << applied.problem;
    EXPECT_TRUE(work_.Bytes() == work_before);
    EXPECT_TRUE(tables_->FileDirectory == directory_before);
    EXPECT_TRUE(Bytes(tables_->SlotStore.Buffer(0).begin(),
                      tables_->SlotStore.Buffer(0).begin() + 0x200) == boot_before);
  }
}

TEST(ApplyEditsModeId, NeedsAModelidEntryAmongEntriesOneAndUp) {
  test::EditImageBuilder builder;
  // The modelid sits at entry 0 here, which does not count as a place for the ModeID, and entry 1
  // has another name.
  builder.Entries({{"modelid", Bytes{'O'}}, {"boot", Still(0x20, 1)}});
  auto tables = std::make_unique<ImageTables>();
  ByteFile image = ByteFile::Viewing(builder.Edit(), "edit");
  ASSERT_TRUE(LoadDirectory(*tables, image, {}));
  ByteFile work = ByteFile::InMemory(builder.Work(), "work");
  Edits edits;
  edits.modeid = "NEW";
  // This text opens the problem message, so the user reads the name of the option that asked for
  // the change.
  edits.modeid_source = "--modeid";
  const AppliedEdits applied = ApplyEdits(*tables, work, edits);
  EXPECT_EQ(applied.fault, EditFault::ModeId);
  EXPECT_EQ(applied.problem,
            "--modeid was changed, but the image has no \"modelid\" entry among entries 1 and up "
            "to hold it");
}

}  // namespace
}  // namespace flashweld
