/*
 * Exercises the payload directory of a flash image: loading it, replacing or appending payloads in
 * memory, and writing it back. Tests mostly build an edit and a work image, load entries and
 * payload slots into one WorkState, change that state and check it or the bytes of the work image.
 * Loading has to come first, since storing and writing work on the loaded state. Slot k belongs to
 * entry k + 1, as entry 0 has no slot. Lengths count rounded up to 16 bytes against an area of
 * 0x16EC00 bytes, which gives the expected offsets and free space.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "session/HeadlessPort.h"
#include "ImageBuilder.h"
#include "image/FileDirectory.h"
#include "platform/ByteFile.h"
#include "platform/IoError.h"
#include "session/DefineConstruction.h"

namespace flashweld {
namespace {

using test::Bytes;
using test::TestEntry;

Bytes Filled(std::size_t n, std::uint8_t value) {
  return Bytes(n, value);
}
Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Works on files in a temporary directory and puts a HeadlessPort in the window's place, so
// message pumping and error boxes can be checked.
class FileDirectoryTest : public ::testing::Test {
 protected:
  // Writes the image, opens it and loads directory and slots into state.
  void Load(const test::EditImageBuilder& builder) {
    test::WriteFile(edit_path, builder.Edit());
    test::WriteFile(work_path, builder.Work());
    ByteFile edit = ByteFile::Open(edit_path);
    // The ASSERT macros return only from Load, so after a failed load the test is marked as failed
    // but its body still goes on.
    ASSERT_TRUE(LoadDirectory(state, edit, yield));
    ASSERT_TRUE(LoadSlots(state, edit, yield));
    modeid = ReadModelId(state, edit);
  }
  // Passes the edited model id only when modeid_changed is set; with nullopt the write has to use
  // the text already held in state.
  bool Write() {
    ByteFile work = ByteFile::Open(work_path);
    return WriteDirectory(
        state, work,
        window.modeid_changed ? std::optional(window.edits[EditField::ModeId]) : std::nullopt);
  }
  // A negative length means the content's own size; one larger than the content makes the file too
  // short for what the call announces. The name goes in with its extension, and "boot.m2v" is
  // expected to land in the entry "boot".
  bool Store(const Bytes& content, const std::string& name, std::int32_t length = -1) {
    test::WriteFile(dir.File(name), content);
    ByteFile file = ByteFile::Open(dir.File(name));
    return StoreFileInDirectory(state, file, length < 0 ? std::int32_t(content.size()) : length,
                                name, [this] { window.ShowErrorBox("The file is overflow!"); });
  }
  // Needs offset + n to lie within the work image, as the iterators are not checked against its
  // end.
  Bytes WorkBytes(std::size_t offset, std::size_t n) {
    const Bytes work = test::ReadFile(work_path);
    return Bytes(work.begin() + std::ptrdiff_t(offset), work.begin() + std::ptrdiff_t(offset + n));
  }

  // The order of declaration matters: the paths and owned are initialised from dir, and state
  // refers to the object that owned holds.
  test::TempProgramDir dir;
  std::string edit_path = dir.File("abc.bin");
  std::string work_path = dir.File("abc_MergeDld.bin");
  std::unique_ptr<WorkState> owned = test::NewWorkState(dir);
  WorkState& state = *owned;
  HeadlessPort window;
  // messages_processed counts these calls, and the load tests compare it with the expected number
  // of steps.
  Yield yield = [this] { window.ProcessMessages(); };
  std::string modeid;
};

TEST_F(FileDirectoryTest, LoadsEntriesPayloadsAndModeId) {
  test::EditImageBuilder image;
  // The fourth value goes into whichever of Size and AltSize does not hold the payload's length:
  // menu gets Size 7 and AltSize 50, radio gets Size 40 and AltSize 24.
  image.Entries({{"anchor", Filled(100, 0x11)},
                 {"modelid", Text("MODE-X")},
                 {"BOOT", Filled(300, 0x22)},
                 {"menu", Filled(50, 0x33), 1, 7},      // Kind 1: AltSize holds the length
                 {"radio", Filled(40, 0x44), 2, 24}});  // other kinds: Size moves, AltSize counts
  Load(image);

  EXPECT_EQ(state.EntryCount, 5);
  EXPECT_EQ(modeid, "MODE-X");
  EXPECT_EQ(EntryName(state.FileDirectory[2]), "BOOT");
  EXPECT_EQ(state.FileDirectory[2].Offset, 128);  // 112 for the anchor's 100 bytes, then 16
  EXPECT_EQ(state.FileDirectory[3].AltSize, 50);
  // Reserved bytes have to survive loading, since the round-trip test expects them back unchanged
  // after a write.
  const auto& reserved = state.FileDirectory[3].Reserved;
  EXPECT_TRUE(std::all_of(reserved.begin(), reserved.end(), [](auto b) { return b == 0xA3; }));
  const auto slot = [&](int k, std::size_t n) {
    auto b = state.SlotStore.Buffer(k);
    return Bytes(b.begin(), b.begin() + std::ptrdiff_t(n));
  };
  EXPECT_EQ(slot(0, 6), Text("MODE-X"));
  EXPECT_EQ(slot(1, 300), Filled(300, 0x22));
  EXPECT_EQ(slot(2, 50), Filled(50, 0x33));
  // All 40 bytes are loaded, although the space rule below counts only the AltSize of 24 for this
  // entry.
  EXPECT_EQ(slot(3, 40), Filled(40, 0x44));
  // Room by the space rule: 112 + 16 + 304 + 64 (AltSize 50) + 32 (AltSize 24).
  EXPECT_EQ(FreeSpace(state), 0x16EC00 - (112 + 16 + 304 + 64 + 32));
  // The window ran before each of the 60 entries and each of the 4 payloads.
  EXPECT_EQ(window.messages_processed, 64);
}

TEST_F(FileDirectoryTest, SingleEntryDirectoryLoadsNoPayloadAndWritesOnlyItsEntry) {
  test::EditImageBuilder image;
  image.Entries({{"anchor", Filled(100, 0x11)}});
  Load(image);
  // The directory pass yields for all 60 places of the table, not just for the one in use, and no
  // payload adds to that.
  EXPECT_EQ(window.messages_processed, 60);
  EXPECT_EQ(FreeSpace(state), 0x16EC00 - 112);
  const Bytes before = test::ReadFile(work_path);
  ASSERT_TRUE(Write());
  EXPECT_EQ(test::ReadFile(work_path), before);  // entry 0 and the count, as they were
}

TEST_F(FileDirectoryTest, RefusesDirectoriesThatCannotBeTrusted) {
  struct Case {
    const char* what;
    std::vector<TestEntry> entries;
    std::int32_t count;
  };
  // Counts of 0 and 60 do load in a later test, so -1 and 61 are the first values outside the
  // range. 0x10001 is one byte above 64 KiB. The last case starts 16 bytes before the end of the
  // 0x1F0000-byte work image and declares 32, so it would end at 0x1F0010.
  const Case cases[] = {
      {"count -1", {{"anchor", Filled(16, 1)}}, -1},
      {"count 61", {{"anchor", Filled(16, 1)}}, 61},
      {"payload of 65537 bytes", {{"anchor", Filled(16, 1)}, {"x", Filled(0x10001, 2)}}, 2},
      {"negative Kind-1 length",
       {{"anchor", Filled(16, 1)}, {.name = "x", .kind = 1, .declared = -1}},
       2},
      {"payload 16 bytes past the image's end",
       {{"anchor", Filled(16, 1)}, {.name = "x", .offset = 0x1EFFF0, .declared = 32}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::EditImageBuilder image;
    // EntryCount sets the stored count apart from the entries given, which lets an image with one
    // entry claim 61.
    image.Entries(c.entries).EntryCount(c.count);
    test::WriteFile(edit_path, image.Edit());
    // 9 matches none of the counts in the cases, so a count taken over from a refused image would
    // show.
    state.EntryCount = 9;
    ByteFile edit = ByteFile::Open(edit_path);
    std::string problem;
    EXPECT_FALSE(LoadDirectory(state, edit, yield, ImageKind::Edit, &problem));
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(state.EntryCount, 9);  // nothing taken over
  }
}

TEST_F(FileDirectoryTest, StoreReplacesByNameWithoutCaseAndNeverLooksAtEntryZero) {
  test::EditImageBuilder image;
  image.Entries({{"boot", Filled(32, 1)},
                 {"modelid", Text("M")},
                 {"menu", Filled(16, 2)},
                 {"BOOT", Filled(16, 3), 1, 99}});
  Load(image);

  // Entry 0 is called "boot" too but is passed over; the match is entry 3, "BOOT".
  ASSERT_TRUE(Store(Filled(40, 7), "boot.m2v"));
  EXPECT_EQ(state.EntryCount, 4);
  EXPECT_EQ(state.FileDirectory[3].Kind, 1);
  EXPECT_EQ(state.FileDirectory[3].AltSize, 40);
  // For Kind 1 the new length goes into AltSize, while Size keeps the 99 it was loaded with.
  EXPECT_EQ(state.FileDirectory[3].Size, 99);
  // Index 39 is the last of the 40 new bytes, beyond the 16 that the slot held before.
  EXPECT_EQ(state.SlotStore.Buffer(2)[39], 7);

  ASSERT_TRUE(Store(Filled(20, 8), "radio.m2v"));  // no such entry: appended
  EXPECT_EQ(state.EntryCount, 5);
  EXPECT_EQ(EntryName(state.FileDirectory[4]), "radio");
  // An appended entry gets Kind 0, for which Size is the length.
  EXPECT_EQ(state.FileDirectory[4].Kind, 0);
  EXPECT_EQ(state.FileDirectory[4].Size, 20);
  EXPECT_TRUE(window.boxes.empty());
}

// Replacing by index takes the entry that a name would not reach (a second "boot"), and never
// entry 0 or one past the count.
TEST_F(FileDirectoryTest, ReplaceByIndexKeepsKindAndRefusesWhatStoreWould) {
  test::EditImageBuilder image;
  image.Entries({{"boot", Filled(32, 1)}, {"boot", Filled(16, 2)}, {"boot", Filled(16, 3), 1, 99}});
  Load(image);
  ASSERT_TRUE(ReplacePayload(state, 2, Filled(40, 7)));
  EXPECT_EQ(state.FileDirectory[2].AltSize, 40);
  EXPECT_EQ(state.FileDirectory[2].Size, 99);
  EXPECT_EQ(state.SlotStore.Buffer(1)[39], 7);
  EXPECT_EQ(state.FileDirectory[1].Size, 16);
  // 3 equals the entry count here, so it is the first index past the loaded entries.
  for (const int j : {0, 3, -1}) EXPECT_FALSE(ReplacePayload(state, j, Filled(8, 1))) << j;
  EXPECT_FALSE(ReplacePayload(state, 1, Filled(0x10001, 1)));
}

TEST_F(FileDirectoryTest, StoreFitsExactlyOrRefuses) {
  // Entry 0 takes all but 0x8000 bytes of the area; "boot" holds 0x100 of them.
  const TestEntry anchor{.name = "anchor", .declared = 0x16EC00 - 0x8000};
  struct Case {
    const char* what;
    const char* file;
    std::int32_t length;
    bool stored;
    bool overflow_box;
  };
  // A replacement gets the old payload's 0x100 bytes back, so its limit is 0x7F00 + 0x100 =
  // 0x8000; 0x8001 rounds up to 0x8010 and fails. An append has just 0x7F00, and 0x7F01 rounds up
  // to 0x7F10. The lengths stay below 64 KiB, so the space rule alone decides. A refused
  // replacement shows no box, a refused append does.
  const Case cases[] = {
      {"replace filling the free space exactly", "boot.m2v", 0x8000, true, false},
      {"replace one byte past the next multiple of 16", "boot.m2v", 0x8001, false, false},
      {"append of exactly the free space", "menu.m2v", 0x7F00, true, false},
      {"append one byte larger", "menu.m2v", 0x7F01, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::EditImageBuilder image;
    image.Entries({anchor, {"boot", Filled(0x100, 1)}});
    // Loading again for each case undoes what the case before it stored.
    Load(image);
    window.boxes.clear();
    ASSERT_EQ(FreeSpace(state), 0x7F00);
    EXPECT_EQ(Store(Filled(std::size_t(c.length), 9), c.file), c.stored);
    EXPECT_EQ(state.EntryCount, c.stored && std::string(c.file) == "menu.m2v" ? 3 : 2);
    EXPECT_EQ(state.FileDirectory[1].Size,
              c.stored && std::string(c.file) == "boot.m2v" ? c.length : 0x100);
    const std::vector<HeadlessPort::Box> expected_boxes =
        c.overflow_box ? std::vector<HeadlessPort::Box>{{"error", "The file is overflow!"}}
                       : std::vector<HeadlessPort::Box>{};
    EXPECT_EQ(window.boxes, expected_boxes);
  }
}

TEST_F(FileDirectoryTest, StoreRefusesWithoutRoomInTheTableOrWithoutADirectory) {
  std::vector<TestEntry> sixty;
  // 60 payloads of 16 bytes take 960 bytes, so the data area has plenty of room and the refusal
  // comes from the full table. No entry is named "boot", which makes the store an append.
  for (int i = 0; i < 60; ++i) sixty.push_back({"e" + std::to_string(i), Filled(16, 1)});
  test::EditImageBuilder full;
  full.Entries(sixty);
  Load(full);
  EXPECT_FALSE(Store(Filled(16, 2), "boot.m2v"));
  EXPECT_EQ(state.EntryCount, 60);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, "The file is overflow!");

  test::EditImageBuilder empty;  // EntryCount 0
  // A count of 0 loads without error, but nothing can then be appended.
  Load(empty);
  EXPECT_FALSE(Store(Filled(16, 2), "boot.m2v"));
  EXPECT_EQ(state.EntryCount, 0);
}

TEST_F(FileDirectoryTest, StoreFromAShortFileRaisesAndChangesNothing) {
  test::EditImageBuilder image;
  image.Entries({{"anchor", Filled(16, 1)}, {"boot", Filled(16, 2)}});
  Load(image);
  // The first name takes the replace path, the second the append path. Each file holds 10 bytes
  // while 20 are asked for; count, size and the first slot byte show that nothing of the attempt
  // stays behind.
  for (const char* name : {"boot.m2v", "menu.m2v"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(Store(Filled(10, 5), name, 20), IoError);
    EXPECT_EQ(state.EntryCount, 2);
    EXPECT_EQ(state.FileDirectory[1].Size, 16);
    EXPECT_EQ(state.SlotStore.Buffer(0)[0], 2);
  }
}

TEST_F(FileDirectoryTest, WriteLaysPayloadsOutAgainAndRoundTrips) {
  // Gaps between the stored payloads are closed up; a 100-byte payload takes 112 bytes.
  test::EditImageBuilder image;
  image.Entries({{"anchor", Filled(40, 1)},
                 {.name = "boot", .payload = Filled(100, 2), .offset = 0x1000},
                 {.name = "menu", .payload = Filled(16, 3), .offset = 0x3000}});
  Load(image);
  ASSERT_TRUE(Write());
  // The anchor's 40 bytes take 48, so boot starts at 48 and menu at 48 + 112 = 160, whatever
  // offsets they were loaded with.
  EXPECT_EQ(state.FileDirectory[1].Offset, 48);
  EXPECT_EQ(state.FileDirectory[2].Offset, 48 + 112);
  EXPECT_EQ(WorkBytes(48, 100), Filled(100, 2));
  EXPECT_EQ(WorkBytes(160, 16), Filled(16, 3));

  // What was written loads back the same, and writing again changes no byte.
  const Bytes written = test::ReadFile(work_path);
  // A separate WorkState makes the values compared below come from the file and not from memory.
  WorkState reloaded;
  ByteFile work = ByteFile::Open(work_path);
  ASSERT_TRUE(LoadDirectory(reloaded, work, {}, ImageKind::Work));
  ASSERT_TRUE(LoadSlots(reloaded, work, {}, ImageKind::Work));
  // Closed here because Write opens the same file again further down.
  work.Close();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reloaded.FileDirectory[i].Offset, state.FileDirectory[i].Offset);
    EXPECT_EQ(reloaded.FileDirectory[i].Reserved, state.FileDirectory[i].Reserved);
  }
  ASSERT_TRUE(Write());
  EXPECT_EQ(test::ReadFile(work_path), written);
}

TEST_F(FileDirectoryTest, ShortenedModeIdMovesLaterPayloadsDownAndStays) {
  test::EditImageBuilder image;
  image.Entries({{"anchor", Filled(32, 1)},
                 {"modelid", Text("ABCDEFGHIJKLMNOPQRST")},
                 {"boot", Filled(64, 2)}});
  Load(image);
  // 20 bytes of text take 32, so boot starts at 64 before the edit.
  ASSERT_EQ(state.FileDirectory[2].Offset, 32 + 32);
  window.edits[EditField::ModeId] = "XY";
  window.modeid_changed = true;
  ASSERT_TRUE(Write());

  EXPECT_EQ(state.FileDirectory[1].Size, 2);
  EXPECT_EQ(state.FileDirectory[2].Offset, 32 + 16);  // 16 bytes lower
  Bytes expected = Text("XY");
  // The two-byte text is padded with 0xFF to fill its 16 bytes.
  expected.resize(16, 0xFF);
  EXPECT_EQ(WorkBytes(32, 16), expected);
  EXPECT_EQ(WorkBytes(48, 64), Filled(64, 2));

  // A later write without a new edit writes the edited text, not the old one cut short.
  window.modeid_changed = false;
  // With the flag off Write passes nullopt, so "XY" has to come from the slot and size that the
  // first write updated.
  window.edits[EditField::ModeId] = "ignored";
  ASSERT_TRUE(Write());
  EXPECT_EQ(WorkBytes(32, 2), Text("XY"));
}

TEST_F(FileDirectoryTest, ModeIdOfSeveralEntriesAndOfEntryZero) {
  test::EditImageBuilder image;
  image.Entries({{"MODELID", Text("ZERO")},
                 {"modelid", Text("ONE")},
                 {"boot", Filled(16, 2)},
                 {"ModelId", Text("TWO")}});
  Load(image);
  // Reading joins the texts of the matching entries in directory order, ignoring case and
  // including entry 0.
  EXPECT_EQ(modeid, "ZEROONETWO");
  window.edits[EditField::ModeId] = "NEW";
  window.modeid_changed = true;
  ASSERT_TRUE(Write());
  EXPECT_EQ(WorkBytes(std::size_t(state.FileDirectory[1].Offset), 3), Text("NEW"));
  EXPECT_EQ(WorkBytes(std::size_t(state.FileDirectory[3].Offset), 3), Text("NEW"));
  EXPECT_EQ(WorkBytes(0, 4), Text("ZERO"));  // entry 0 is never written
  EXPECT_EQ(state.FileDirectory[0].Size, 4);
}

TEST_F(FileDirectoryTest, WriteRefusesALayoutThatRunsIntoTheDirectory) {
  test::EditImageBuilder image;
  // Leaves 0x40 bytes free. The two small payloads take 16 each at first, but 60 bytes of text
  // take all 64 and leave nothing for boot.
  image.Entries({{.name = "anchor", .declared = 0x16EC00 - 0x40},
                 {"modelid", Text("M")},
                 {"boot", Filled(16, 2)}});
  Load(image);
  // Grows the text from 1 to 60 bytes: entry 2 would end 0x10 bytes past the data area.
  window.edits[EditField::ModeId] = std::string(60, 'L');
  window.modeid_changed = true;
  const Bytes before = test::ReadFile(work_path);
  // A copy, so the checks below can tell whether the refused layout reached the directory in
  // memory as well as the file.
  const FileDirectory directory_before = state.FileDirectory;
  EXPECT_FALSE(Write());
  EXPECT_EQ(test::ReadFile(work_path), before);
  EXPECT_EQ(state.FileDirectory[1].Size, directory_before[1].Size);
  EXPECT_EQ(state.FileDirectory[2].Offset, directory_before[2].Offset);
}

}  // namespace
}  // namespace flashweld
