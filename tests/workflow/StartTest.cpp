#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "ImageBuilder.h"
#include "PictureFixtures.h"
#include "checksum/Crc32Mpeg2.h"
#include "dld/DldReader.h"
#include "dld/KeyCompression.h"
#include "image/FileDirectory.h"
#include "platform/ByteFile.h"
#include "platform/ByteOrder.h"
#include "platform/FileOps.h"
#include "platform/Process.h"
#include "session/DefineConstruction.h"
#include "session/HeadlessPort.h"
#include "workflow/BlockFileSelection.h"
#include "workflow/LogoCommands.h"
#include "workflow/OpenEditFile.h"
#include "workflow/Start.h"

namespace flashweld {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

const std::string kBuiltPrograms = PROGRAM_DIR;

// The user's radio picture, whose name differs from the working file radio.bmp only in case.
// On Windows that name is the working file itself (and refused as such): there it differs more.
#ifdef _WIN32
const std::string kRadioPicture = "RadioLogo.bmp";
#else
const std::string kRadioPicture = "Radio.bmp";
#endif

// An edit image with a directory to rewrite and partitions whose checksums Start keeps.
test::EditImageBuilder EditImage() {
  test::EditImageBuilder image;
  image
      .Entries({{"anchor", Bytes(1000, 0xA1)},
                {"modelid", Bytes{'O', 'L', 'D', '-', 'M', 'O', 'D', 'E'}},
                {"boot", Bytes(5000, 0xB0)},
                {"menu", Bytes(3000, 0xC0)}})
      .Manufacturer(test::SampleManufacturerBlock(0))
      .Partitions({{1, 0x40010000, 0x10000, 1, 0},  // the first payloads
                   {2, 0x40170000, 0x10000, 1, 0},  // the directory and the table
                   {3, 0x40180000, 0x10000, 1, 0},  // the key block
                   {4, 0x40190000, 0x20000, 1, 0},  // the default block's first half
                   {5, 0x40100000, 0x10000, 0, 0x1234}});
  return image;
}

Bytes Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = std::uint8_t(random());
  return bytes;
}

class StartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFile(dir.File("image.cfg"), test::ReadFile(kBuiltPrograms + "image.cfg"));
  }
  void UseRealPrograms() {
    for (const char* program : {"stillconv", "imgpack"}) {
      const std::string name = program + std::string(kExecutableSuffix);
      fs::copy_file(kBuiltPrograms + name, dir.File(name));
    }
  }
  // A packer that only notes its arguments, and a converter script.
  void FakePacker() { test::InstallFake(dir.Path(), "imgpack", "args packer-args.txt"); }
  void FakeConverter(const std::string& steps) {
    test::InstallFake(dir.Path(), "stillconv", steps);
  }

  std::string UserFile(const std::string& name, const Bytes& bytes) {
    test::WriteFile(files.File(name), bytes);
    return files.File(name);
  }
  void Open(const std::string& name, const Bytes& bytes) {
    window.dialog_answers.push_back(UserFile(name, bytes));
    OpenEditFile(*state, window);
    ASSERT_TRUE(window.image_buttons_enabled);
  }
  void Logo(LogoKind kind, const std::string& path) {
    window.dialog_answers.push_back(path);
    ImportLogo(*state, window, kind);
  }
  void Block(BlockKind kind, const std::string& path) {
    window.dialog_answers.push_back(path);
    SelectBlockFile(*state, window, kind);
  }
  void TypeModeId(const std::string& text) {
    window.edits[EditField::ModeId] = text;
    window.modeid_changed = true;
  }
  StartOutcome Start() {
    StartOutcome outcome = StartMerge(*state, window, quick_pause);
    if (outcome.packer) {
      EXPECT_TRUE(outcome.packer->WaitFor(20000));
    }
    return outcome;
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : window.boxes) texts.push_back(box.kind + ": " + box.text);
    return texts;
  }
  std::string PackerArgs() {
    if (!test::Exists(dir.File("packer-args.txt"))) return "(not started)";
    const Bytes args = test::ReadFile(dir.File("packer-args.txt"));
    return std::string(args.begin(), args.end());
  }

  test::TempProgramDir dir;
  test::TempProgramDir files;
  std::unique_ptr<WorkState> state = test::NewWorkState(dir);
  HeadlessPort window;
  // The waiting rule's pauses, shortened for stand-in converters that never deliver.
  Pause quick_pause = [](unsigned) {};
};

TEST_F(StartTest, EverythingPendingEndsUpInTheWorkImageMergedImageAndContainer) {
  UseRealPrograms();
  quick_pause = {};  // the real converter is waited for by the real rule
  const test::EditImageBuilder image = EditImage();
  Open("abc.bin", image.Edit());
  Logo(LogoKind::Boot, UserFile("boot.jpg", test::JpegBytes(720, 576, false)));
  Logo(LogoKind::Radio, UserFile(kRadioPicture, test::MakeBitmap(720, 480, 24).Encode()));
  const Bytes default_block = Noise(0x20000, 1);
  Block(BlockKind::Default, UserFile("default.bin", default_block));
  Bytes key(0x10000, 0x3C);
  std::fill_n(key.begin(), 100, 0x11);
  Block(BlockKind::Key, UserFile("key.bin", key));
  TypeModeId("NEW-MODE");
  ASSERT_TRUE(window.boxes.empty());

  const StartOutcome outcome = Start();
  EXPECT_TRUE(outcome.succeeded);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"message: Flashweld: Succeed..."});
  ASSERT_NE(outcome.packer, nullptr);
  EXPECT_EQ(outcome.packer->ExitCode(), 0);
  EXPECT_FALSE(state->BootLogoPending || state->RadioLogoPending || state->DefaultPending ||
               state->KeyPending || window.modeid_changed);

  const Bytes work = test::ReadFile(dir.File("abc_MergeDld.bin"));
  ASSERT_EQ(work.size(), 0x1F0000u);
  // The directory: logos hold exactly the converter's files, laid out by the 16-byte rule.
  WorkState reloaded;
  ByteFile work_file = ByteFile::Open(dir.File("abc_MergeDld.bin"));
  ASSERT_TRUE(LoadDirectory(reloaded, work_file, {}, ImageKind::Work));
  ASSERT_TRUE(LoadSlots(reloaded, work_file, {}, ImageKind::Work));
  EXPECT_EQ(ReadModelId(reloaded, work_file, ImageKind::Work), "NEW-MODE");
  work_file.Close();
  ASSERT_EQ(reloaded.EntryCount, 5);  // radio was appended
  std::int64_t expected_offset = 0;
  for (int j = 0; j < reloaded.EntryCount; ++j) {
    const DirectoryEntry& entry = reloaded.FileDirectory[j];
    SCOPED_TRACE(EntryName(entry));
    EXPECT_EQ(entry.Offset, expected_offset);
    expected_offset = Align16(entry.Offset + SpaceLength(entry));
  }
  for (const auto& [index, file] : {std::pair{2, "boot.m2v"}, std::pair{4, "radio.m2v"}}) {
    const Bytes m2v = test::ReadFile(dir.File(file));
    const DirectoryEntry& entry = reloaded.FileDirectory[index];
    EXPECT_EQ(entry.Size, std::int32_t(m2v.size())) << file;
    EXPECT_TRUE(std::equal(m2v.begin(), m2v.end(), work.begin() + entry.Offset)) << file;
  }
  // The blocks and the checksums.
  EXPECT_TRUE(std::equal(default_block.begin(), default_block.end(), work.begin() + 0x180000));
  const Bytes key_block(work.begin() + 0x170000, work.begin() + 0x180000);
  EXPECT_EQ(key_block, test::ReadFile(dir.File("Test_Compress.bin")));
  EXPECT_EQ(CompressedKeyBlockProblem(key_block), "");
  for (std::size_t i = 0; i < 5; ++i) {
    const auto record = std::span(work).subspan(0x16FC40 + 13 * i, 13);
    const std::uint32_t address = ReadU32Le(record, 1);
    if (record[8] != 1) {
      EXPECT_EQ(ReadU32Le(record, 9), 0x1234u);
      continue;
    }
    // The table's own block was summed before its records were written.
    if (address == 0x40170000) continue;
    EXPECT_EQ(ReadU32Le(record, 9),
              Crc32Mpeg2(std::span(work).subspan(address - 0x40010000, 0x10000)))
        << i;
  }

  const Bytes merged = test::ReadFile(dir.File("abc_MergeBin.bin"));
  ASSERT_EQ(merged.size(), 0x400000u);
  EXPECT_TRUE(std::equal(image.Edit().begin(), image.Edit().begin() + 0x10000, merged.begin()));
  EXPECT_TRUE(std::equal(work.begin(), work.end(), merged.begin() + 0x10000));
  EXPECT_TRUE(
      std::all_of(merged.begin() + 0x200000, merged.end(), [](auto b) { return b == 0xFF; }));

  ASSERT_TRUE(ConvertDldToBin(dir.File("abc_MergeDld.dld"), cmFullImage, dir.File("back.bin")));
  const Bytes back = test::ReadFile(dir.File("back.bin"));
  EXPECT_TRUE(std::equal(work.begin(), work.end(), back.begin() + 0x10000));

  // The command line does the same for a script, from the same inputs.
  fs::copy_file(kBuiltPrograms + "image.cfg", files.File("image.cfg"));
  for (const char* program : {"stillconv", "imgpack"}) {
    const std::string name = program + std::string(kExecutableSuffix);
    fs::copy_file(kBuiltPrograms + name, files.File(name));
  }
  // The window's copy is not made.
  test::WriteFile(files.File(std::string("Flashweld") + kExecutableSuffix), Bytes{'P'});
  const test::ProgramResult merge = test::RunProgram(
      kBuiltPrograms + "flashweld-cli" + kExecutableSuffix,
      {"merge", "abc.bin", "--boot", "boot.jpg", "--radio", kRadioPicture, "--default",
       "default.bin", "--key", "key.bin", "--modeid", "NEW-MODE", "--program-dir", "."},
      files.Path());
  EXPECT_EQ(merge.exit_code, 0) << merge.err;
  EXPECT_EQ(merge.out, "Flashweld: Succeed...\n  " + files.File("abc_MergeDld.bin") +
                           " (work image)\n  " + files.File("abc_MergeBin.bin") +
                           " (merged image)\n  " + files.File("abc_MergeDld.dld") +
                           " (container, written by the packer)\n");
  EXPECT_FALSE(test::Exists(files.File("Reflasher_STi51XX_4MB")));
  EXPECT_EQ(test::FirstDifference(test::ReadFile(files.File("abc_MergeDld.bin")), work), "same");
  EXPECT_EQ(test::FirstDifference(test::ReadFile(files.File("abc_MergeBin.bin")), merged), "same");
  EXPECT_EQ(test::FirstDifference(test::ReadFile(files.File("abc_MergeDld.dld")),
                                  test::ReadFile(dir.File("abc_MergeDld.dld"))),
            "same");
}

// Choices made before an Open stay pending for the image it opens, and the files they were
// prepared into stay with them, so Start stores them there.
TEST_F(StartTest, ChoicesMadeBeforeAnOpenAreStoredInTheImageItOpens) {
  UseRealPrograms();
  quick_pause = {};
  Open("first.bin", EditImage().Edit());
  Logo(LogoKind::Boot, UserFile("boot.jpg", test::JpegBytes(720, 576, false)));
  const Bytes default_block = Noise(0x20000, 7);
  Block(BlockKind::Default, UserFile("default.dld", test::PackBlock(default_block, 2)));
  ASSERT_TRUE(window.boxes.empty());

  Open("second.bin", EditImage().Edit());
  EXPECT_TRUE(state->BootLogoPending && state->DefaultPending);
  EXPECT_TRUE(test::Exists(dir.File("boot.bmp")));
  EXPECT_TRUE(test::Exists(dir.File("Test_DefDldToBin.bin")));

  EXPECT_TRUE(Start().succeeded);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"message: Flashweld: Succeed..."});
  const Bytes work = test::ReadFile(dir.File("second_MergeDld.bin"));
  EXPECT_TRUE(std::equal(default_block.begin(), default_block.end(),
                         work.begin() + kDefaultBlock.work_offset()));
  EXPECT_EQ(state->FileDirectory[2].Size,
            std::int32_t(test::ReadFile(dir.File("boot.m2v")).size()));
}

TEST_F(StartTest, AKeyInTheCompressedLayoutWhoseStreamIsBrokenIsRefusedWhenPicked) {
  FakePacker();
  Open("abc.bin", EditImage().Edit());
  Bytes raw_key(0x10000, 0x3C);
  const Bytes noise = Noise(2000, 3);
  std::copy(noise.begin(), noise.end(), raw_key.begin());
  const auto compressed = CompressKeyBlock(raw_key);
  ASSERT_TRUE(compressed.has_value());
  Bytes broken = *compressed;
  // The stream cut to half its length: it no longer decompresses to the whole block.
  WriteU32Le(broken, kKeyStreamLengthOffset, ReadU32Le(broken, kKeyStreamLengthOffset) / 2);
  ASSERT_NE(CompressedKeyBlockProblem(broken), "");
  // Accepted as a container: its conversion is the working file a refused container would
  // replace.
  const std::string good = UserFile("good.dld", test::PackBlock(*compressed, 1));
  Block(BlockKind::Key, good);
  ASSERT_TRUE(window.boxes.empty());
  const Bytes converted = test::ReadFile(dir.File("Test_KeyToBin.bin"));
  for (const auto& [name, bytes] :
       {std::pair{"broken.bin", broken}, std::pair{"broken.dld", test::PackBlock(broken, 1)}}) {
    SCOPED_TRACE(name);
    window.boxes.clear();
    Block(BlockKind::Key, UserFile(name, bytes));
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(
        window.boxes[0].text.rfind("Flashweld: Read key file failed...\n\"" + files.File(name) +
                                       "\": the key block is in the compressed layout, but ",
                                   0),
        0u)
        << window.boxes[0].text;
    // The key accepted before stays chosen, shown and intact.
    EXPECT_TRUE(state->KeyPending);
    EXPECT_EQ(window.EditText(EditField::Key), good);
    EXPECT_EQ(test::ReadFile(dir.File("Test_KeyToBin.bin")), converted);
  }
  // Start stores the accepted key as it is.
  EXPECT_TRUE(Start().succeeded);
  const Bytes work = test::ReadFile(dir.File("abc_MergeDld.bin"));
  EXPECT_EQ(Bytes(work.begin() + 0x170000, work.begin() + 0x180000), *compressed);
}

// The outputs present are those of the last Start: Open never deletes one, and a Start removes
// those of its base that it does not write, in the window and in merge alike.
TEST_F(StartTest, TheOutputsPresentAreThoseOfTheLastStart) {
  FakePacker();
  Bytes key(0x10000, 0x3C);
  std::fill_n(key.begin(), 100, 0x11);
  Open("abc.bin", EditImage().Edit());
  Block(BlockKind::Key, UserFile("key.bin", key));
  ASSERT_TRUE(Start().succeeded);
  const Bytes merged = test::ReadFile(dir.File("abc_MergeBin.bin"));

  ResetWorkState(*state, window, ProgramCopy::Skip);
  Open("abc.bin", EditImage().Edit());
  EXPECT_EQ(test::ReadFile(dir.File("abc_MergeBin.bin")), merged);
  Open("abc_all.dld", test::PackWorkImage(EditImage().Work()));
  EXPECT_EQ(test::ReadFile(dir.File("abc_MergeBin.bin")), merged);

  TypeModeId("FROM-DLD");
  ASSERT_TRUE(Start().succeeded);
  EXPECT_FALSE(test::Exists(dir.File("abc_MergeBin.bin")));
  EXPECT_NE(PackerArgs(), "(not started)");

  // merge: the same two runs in one folder.
  fs::copy_file(kBuiltPrograms + "image.cfg", files.File("image.cfg"));
  for (const char* program : {"stillconv", "imgpack"}) {
    const std::string name = program + std::string(kExecutableSuffix);
    fs::copy_file(kBuiltPrograms + name, files.File(name));
  }
  const std::string cli = kBuiltPrograms + "flashweld-cli" + kExecutableSuffix;
  const auto merge = [&](const char* edit) {
    return test::RunProgram(cli, {"merge", edit, "--key", "key.bin", "--program-dir", "."},
                            files.Path());
  };
  ASSERT_EQ(merge("abc.bin").exit_code, 0);
  ASSERT_TRUE(test::Exists(files.File("abc_MergeBin.bin")));
  const test::ProgramResult from_dld = merge("abc_all.dld");
  EXPECT_EQ(from_dld.exit_code, 0) << from_dld.err;
  EXPECT_FALSE(test::Exists(files.File("abc_MergeBin.bin")));
  EXPECT_TRUE(test::Exists(files.File("abc_MergeDld.dld")));
}

TEST_F(StartTest, NothingPendingDoesNothing) {
  FakePacker();
  Open("abc.bin", EditImage().Edit());
  const Bytes before = test::ReadFile(dir.File("abc_MergeDld.bin"));
  const StartOutcome outcome = Start();
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_EQ(PackerArgs(), "(not started)");
  EXPECT_EQ(test::ReadFile(dir.File("abc_MergeDld.bin")), before);
  EXPECT_FALSE(test::Exists(dir.File("abc_MergeBin.bin")));
}

TEST_F(StartTest, OnlyTheModeIdRewritesDirectoryAndTableAndStartsThePacker) {
  FakePacker();
  Open("my image & 100%.bin", EditImage().Edit());
  TypeModeId("M2");
  EXPECT_TRUE(Start().succeeded);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"message: Flashweld: Succeed..."});
  // The work image's name reaches the packer as one argument, unchanged.
  EXPECT_EQ(PackerArgs(), "mfginfo.cfg\nimage.cfg\nmy image & 100%_MergeDld.bin\n");
  const Bytes work = test::ReadFile(dir.File("my image & 100%_MergeDld.bin"));
  EXPECT_EQ(Bytes(work.begin() + 1008, work.begin() + 1010), (Bytes{'M', '2'}));
  EXPECT_TRUE(test::Exists(dir.File("my image & 100%_MergeBin.bin")));

  // A second Start with nothing new is silent.
  window.boxes.clear();
  fs::remove(dir.File("packer-args.txt"));
  EXPECT_FALSE(Start().succeeded);
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_EQ(PackerArgs(), "(not started)");
}

// The checksum fields of the partition table in a work image.
std::vector<std::size_t> CrcFieldOffsets(std::size_t records) {
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < records; ++i) offsets.push_back(0x16FC40 + 13 * i + 9);
  return offsets;
}

// Every checked partition's stored checksum against its block, the table's own block aside
// (it is summed before its records are written).
void ExpectChecksumsTrue(const Bytes& work, std::size_t records) {
  for (std::size_t i = 0; i < records; ++i) {
    const auto record = std::span(work).subspan(0x16FC40 + 13 * i, 13);
    const std::uint32_t address = ReadU32Le(record, 1);
    if (record[8] != 1 || address == 0x40170000) continue;
    EXPECT_EQ(ReadU32Le(record, 9),
              Crc32Mpeg2(std::span(work).subspan(address - 0x40010000, 0x10000)))
        << "partition " << i;
  }
}

TEST_F(StartTest, OnlyABlockLeavesTheDirectoryAloneButRefreshesTheChecksums) {
  FakePacker();
  for (const BlockKind kind : {BlockKind::Default, BlockKind::Key}) {
    SCOPED_TRACE(kind == BlockKind::Default ? "default" : "key");
    Open("x.dld", test::PackWorkImage(EditImage().Work()));
    const Bytes before = test::ReadFile(dir.File("x_MergeDld.bin"));
    if (kind == BlockKind::Default) {
      Block(kind, UserFile("d.bin", Bytes(0x20000, 0x5D)));
    } else {
      // Already in the compressed layout: stored as it is.
      Block(kind, UserFile("k.bin", *CompressKeyBlock(Bytes(0x10000, 0x4B))));
    }
    EXPECT_TRUE(Start().succeeded);
    const Bytes after = test::ReadFile(dir.File("x_MergeDld.bin"));
    ExpectChecksumsTrue(after, 5);
    // Nothing else changed but the block and the checksum fields.
    Bytes expected = before;
    const std::size_t block_at = kind == BlockKind::Default ? 0x180000 : 0x170000;
    const std::size_t block_size = kind == BlockKind::Default ? 0x20000 : 0x10000;
    std::copy_n(after.begin() + std::ptrdiff_t(block_at), block_size,
                expected.begin() + std::ptrdiff_t(block_at));
    for (const std::size_t crc : CrcFieldOffsets(5))
      std::copy_n(after.begin() + crc, 4, expected.begin() + crc);
    EXPECT_EQ(test::FirstDifference(after, expected), "same");
    EXPECT_NE(PackerArgs(), "(not started)");
    EXPECT_FALSE(test::Exists(dir.File("x_MergeBin.bin")));  // a container edit image
  }
}

TEST_F(StartTest, AKeyAloneGivesAMergedImageAndContainerThatVerify) {
  UseRealPrograms();
  test::EditImageBuilder image = EditImage();
  image.Partitions({{1, 0x40010000, 0x10000, 1, 0},
                    {3, 0x40180000, 0x10000, 1, 0},
                    {4, 0x40190000, 0x20000, 1, 0}});
  Open("abc.bin", image.Edit());
  Block(BlockKind::Key, UserFile("key.bin", Bytes(0x10000, 0x42)));
  ASSERT_TRUE(Start().succeeded);
  for (const char* output : {"abc_MergeBin.bin", "abc_MergeDld.dld"}) {
    const test::ProgramResult verify = test::RunProgram(
        kBuiltPrograms + "flashweld-cli" + kExecutableSuffix, {"verify", dir.File(output)});
    EXPECT_EQ(verify.exit_code, 0) << output << ": " << verify.out << verify.err;
  }
}

TEST_F(StartTest, APackerThatFailsIsNeverSuccess) {
  struct Case {
    const char* name;
    std::function<void()> packer;  // sets up the packer in the program directory
    const char* start_box;         // the box that ends Start
    const char* packer_problem;    // what is said once the packer has ended, if it started
  };
  const Case cases[] = {
      {"missing", [] {}, "error: Flashweld: Start packer failed...\n\"imgpack.exe\" is neither",
       ""},
      {"not executable", [this] { test::WriteFile(dir.File("imgpack"), Bytes{'x'}); },
       "error: Flashweld: Start packer failed...\n\"", ""},
      {"exits 1",
       [this] { test::InstallFake(dir.Path(), "imgpack", "stderr imgpack: disk full\\n\nexit 1"); },
       "message: Flashweld: Succeed...",
       "the packer failed: it exited with status 1: imgpack: disk full"},
      {"writes nothing", [this] { test::InstallFake(dir.Path(), "imgpack", "exit 0"); },
       "message: Flashweld: Succeed...", "the packer failed: it wrote no container"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.File("imgpack"));
    c.packer();
    window.boxes.clear();
    Open("abc.bin", EditImage().Edit());
    // A container of an earlier Start must not pass for this one's.
    test::WriteFile(dir.File("abc_MergeDld.dld"), Bytes{1, 2, 3});
    TypeModeId("M2");
    const StartOutcome outcome = Start();
    EXPECT_FALSE(test::Exists(dir.File("abc_MergeDld.dld")));
    ASSERT_FALSE(window.boxes.empty());
    EXPECT_EQ(BoxTexts().back().rfind(c.start_box, 0), 0u) << BoxTexts().back();
    if (std::string(c.packer_problem).empty()) {
      EXPECT_EQ(outcome.packer, nullptr);
      EXPECT_FALSE(outcome.succeeded);
      EXPECT_TRUE(window.modeid_changed);  // Start can simply be run again
      continue;
    }
    ASSERT_NE(outcome.packer, nullptr);
    const auto problem = PackerProblem(*outcome.packer, outcome.container);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->rfind(
                  "Flashweld: Pack file failed...\n\"" + dir.File("abc_MergeDld.dld") + "\"", 0),
              0u)
        << *problem;
    EXPECT_NE(problem->find(c.packer_problem), std::string::npos) << *problem;
  }
}

// A failed conversion withdraws its pick: the row shows again what it showed before it (here
// nothing for Menu and Radio, an earlier stored picture for Boot), and no later Start runs the
// converter on it again.
TEST_F(StartTest, FailingLogosAreReportedWithdrawnAndStartGoesOn) {
  FakePacker();
  quick_pause = {};  // results are waited for by the real rule
  Open("abc.bin", EditImage().Edit());
  FakeConverter("result 100");
  const std::string stored = UserFile("stored.bmp", test::MakeBitmap(300, 200, 24).Encode());
  Logo(LogoKind::Boot, stored);
  ASSERT_TRUE(Start().succeeded);
  const auto stored_thumbnail = window.thumbnails.at(LogoKind::Boot);
  const std::string stored_note = window.thumbnail_notes.at(LogoKind::Boot);

  FakeConverter("args converter-ran.txt\nresult 40000");
  const std::string picture = UserFile("p.bmp", test::MakeBitmap(720, 576, 24).Encode());
  for (LogoKind kind : {LogoKind::Boot, LogoKind::Menu, LogoKind::Radio}) Logo(kind, picture);
  TypeModeId("M3");
  window.boxes.clear();
  EXPECT_FALSE(Start().succeeded);
  const std::string too_large =
      "\"): the converter's still has 40000 bytes; a logo may have at most 32768";
  const auto refused = [&](const char* file, const char* caption) {
    return "error: The size of logo is disqualification!\n\"" + dir.File(file) + "\" (" + caption +
           ", from \"" + picture + too_large;
  };
  EXPECT_EQ(BoxTexts(),
            (std::vector<std::string>{
                refused("boot.m2v", "Boot Logo"), refused("menu.m2v", "Menu Logo"),
                refused("radio.m2v", "Radio Logo"),
                "error: Flashweld: Logo not stored: Boot Logo, Menu Logo, Radio Logo..."}));
  EXPECT_FALSE(state->BootLogoPending || state->MenuLogoPending || state->RadioLogoPending);
  EXPECT_FALSE(window.modeid_changed);
  EXPECT_NE(PackerArgs(), "(not started)");
  // The rows show what the image holds.
  EXPECT_EQ(window.EditText(EditField::Boot), stored);
  EXPECT_EQ(state->BootLogoSource, stored);
  EXPECT_EQ(window.thumbnails.at(LogoKind::Boot), stored_thumbnail);
  EXPECT_EQ(window.thumbnail_notes.at(LogoKind::Boot), stored_note);
  for (LogoKind kind : {LogoKind::Menu, LogoKind::Radio}) {
    EXPECT_EQ(window.EditText(RowOf(kind).edit), "");
    EXPECT_EQ(window.thumbnails.count(kind), 0u);
    EXPECT_EQ(window.thumbnail_notes.count(kind), 0u);
  }

  // A Start that only changes the ModeID runs no converter.
  fs::remove(dir.File("converter-ran.txt"));
  TypeModeId("M4");
  window.boxes.clear();
  EXPECT_TRUE(Start().succeeded);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"message: Flashweld: Succeed..."});
  EXPECT_FALSE(test::Exists(dir.File("converter-ran.txt")));
}

// The converters of a Start run at once (each here waits until two have started), and their
// stills are stored in the rows' order, as one after another would store them.
TEST_F(StartTest, LogosAreConvertedAtOnceAndStoredInTheirOrder) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: one converter at a time";
  FakePacker();
  quick_pause = {};
  Open("abc.bin", EditImage().Edit());
  FakeConverter("started\nawait 2 20000\nresult 700");
  const std::string picture = UserFile("p.bmp", test::MakeBitmap(720, 576, 24).Encode());
  for (LogoKind kind : {LogoKind::Boot, LogoKind::Menu, LogoKind::Radio}) Logo(kind, picture);
  window.boxes.clear();
  EXPECT_TRUE(Start().succeeded) << ::testing::PrintToString(BoxTexts());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"message: Flashweld: Succeed..."});
  // The stills' payloads lie in the rows' order.
  std::vector<std::pair<std::int32_t, std::string>> logos;
  for (const DirectoryEntry& entry : state->FileDirectory) {
    if (entry.Size == 700) logos.emplace_back(entry.Offset, EntryName(entry));
  }
  std::sort(logos.begin(), logos.end());
  ASSERT_EQ(logos.size(), 3u);
  EXPECT_EQ(logos[0].second + logos[1].second + logos[2].second, "bootmenuradio");
}

TEST_F(StartTest, ReadOnlyInputsAreUsedAndTheUsersFilesAreNeverDeleted) {
  FakePacker();
  quick_pause = {};
  FakeConverter("result 500");
  // The user's own file under a working name in the program directory.
  test::WriteFile(dir.File("menu.bmp"), Bytes{'U'});
  const std::string edit = UserFile("x.dld", test::PackWorkImage(EditImage().Work()));
  const std::string picture = UserFile("p.bmp", test::MakeBitmap(720, 576, 24).Encode());
  const std::string default_block = UserFile("d.dld", test::PackBlock(Bytes(0x20000, 0x5D), 2));
  const std::string key = UserFile("k.bin", Bytes(0x10000, 0x6B));
  for (const std::string& path : {edit, picture, default_block, key}) test::MakeReadOnly(path);

  window.dialog_answers.push_back(edit);
  OpenEditFile(*state, window);
  ASSERT_TRUE(window.image_buttons_enabled) << (BoxTexts().empty() ? "" : BoxTexts()[0]);
  Logo(LogoKind::Boot, picture);
  Block(BlockKind::Default, default_block);
  Block(BlockKind::Key, key);
  EXPECT_TRUE(Start().succeeded);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"message: Flashweld: Succeed..."});

  // A working file chosen as an input is refused, whatever kind of choice it is.
  window.boxes.clear();
  Logo(LogoKind::Menu, dir.File("menu.bmp"));
  Block(BlockKind::Key, dir.File("Test_Compress.bin"));
  const auto reserved = [](const std::string& path) {
    return "error: Open File Error: the name is reserved for the program's working files!\n\"" +
           path +
           "\" is a working file that the program writes and removes in its program "
           "directory; copy it elsewhere to use it";
  };
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{reserved(dir.File("menu.bmp")),
                                                  reserved(dir.File("Test_Compress.bin"))}));

  // Opening another image removes this run's working files, never the user's.
  Open("abc.bin", EditImage().Edit());
  EXPECT_EQ(test::ReadFile(dir.File("menu.bmp")), Bytes{'U'});
  EXPECT_FALSE(test::Exists(dir.File("boot.bmp")));
  EXPECT_FALSE(test::Exists(dir.File("Test_DefDldToBin.bin")));
  for (const std::string& path : {edit, picture, default_block, key}) {
    EXPECT_TRUE(test::Exists(path)) << path;
  }
}

TEST_F(StartTest, AModeIdWithNoEntryToGoToCannotBeTyped) {
  test::EditImageBuilder image;
  // An entry 0 named "modelid" is shown but never written.
  image.Entries({{"modelid", Bytes{'Z', 'E', 'R', 'O'}}, {"boot", Bytes(100, 1)}})
      .Manufacturer(test::SampleManufacturerBlock(0));
  Open("nomodel.bin", image.Edit());
  EXPECT_FALSE(window.modeid_editable);
  EXPECT_EQ(window.edits[EditField::ModeId], "ZERO");
  Open("abc.bin", EditImage().Edit());
  EXPECT_TRUE(window.modeid_editable);

  // The command line refuses such a ModeID before Start.
  fs::copy_file(kBuiltPrograms + "image.cfg", files.File("image.cfg"));
  const test::ProgramResult merge = test::RunProgram(
      kBuiltPrograms + "flashweld-cli" + kExecutableSuffix,
      {"merge", "nomodel.bin", "--modeid", "NEW", "--program-dir", "."}, files.Path());
  EXPECT_EQ(merge.exit_code, 1);
  EXPECT_NE(merge.err.find("no \"modelid\" entry"), std::string::npos) << merge.err;
  EXPECT_FALSE(test::Exists(files.File("nomodel_MergeBin.bin")));
}

TEST_F(StartTest, AKeyThatCannotBeCompressedStopsStartWithEverythingPending) {
  FakePacker();
  quick_pause = {};
  FakeConverter("result 500");
  Open("abc.bin", EditImage().Edit());
  Logo(LogoKind::Boot, UserFile("p.bmp", test::MakeBitmap(720, 576, 24).Encode()));
  Block(BlockKind::Default, UserFile("d.bin", Bytes(0x20000, 0x5D)));
  Block(BlockKind::Key, UserFile("k.bin", Noise(0x10000, 9)));
  const Bytes before = test::ReadFile(dir.File("abc_MergeDld.bin"));

  EXPECT_FALSE(Start().succeeded);
  EXPECT_EQ(BoxTexts(),
            std::vector<std::string>{"message: Flashweld: Compress key file failed..."});
  EXPECT_TRUE(state->BootLogoPending && state->DefaultPending && state->KeyPending);
  EXPECT_EQ(state->FileDirectory[2].Size, 500);  // the logo is stored, in memory only
  const Bytes after = test::ReadFile(dir.File("abc_MergeDld.bin"));
  EXPECT_EQ(Bytes(after.begin(), after.begin() + 0x180000),
            Bytes(before.begin(), before.begin() + 0x180000));
  EXPECT_EQ(after[0x180000], 0x5D);  // the default block was written
  EXPECT_EQ(PackerArgs(), "(not started)");
  EXPECT_FALSE(test::Exists(dir.File("abc_MergeBin.bin")));

  // The command line's last line names what failed.
  fs::copy_file(kBuiltPrograms + "image.cfg", files.File("image.cfg"));
  test::WriteFile(files.File("abc.bin"), EditImage().Edit());
  const std::string packer = std::string("imgpack") + kExecutableSuffix;
  fs::copy_file(dir.File(packer), files.File(packer));
  fs::copy_file(dir.File("imgpack.fake"), files.File("imgpack.fake"));
  const test::ProgramResult merge =
      test::RunProgram(kBuiltPrograms + "flashweld-cli" + kExecutableSuffix,
                       {"merge", "abc.bin", "--key", "k.bin", "--program-dir", "."}, files.Path());
  EXPECT_EQ(merge.exit_code, 1);
  EXPECT_EQ(merge.out, "Flashweld: Compress key file failed...\n");
  EXPECT_EQ(merge.err, "flashweld-cli: Start stopped: Flashweld: Compress key file failed...\n");
}

TEST_F(StartTest, UnreadableBlocksAndAnOverfullDirectoryAreNeverReportedAsSuccess) {
  FakePacker();
  // A key container whose converted file went missing before Start.
  Open("abc.bin", EditImage().Edit());
  Block(BlockKind::Key, UserFile("k.dld", test::PackBlock(Bytes(0x10000, 1), 1)));
  fs::remove(dir.File("Test_KeyToBin.bin"));
  EXPECT_FALSE(Start().succeeded);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                            "error: Flashweld: Read key file failed...\nCannot open file \"" +
                            dir.File("Test_KeyToBin.bin") + "\": No such file or directory"});
  EXPECT_TRUE(state->KeyPending);

  window.boxes.clear();
  state->KeyPending = false;
  Block(BlockKind::Default, UserFile("d.bin", Bytes(0x20000, 2)));
  fs::remove(files.File("d.bin"));
  EXPECT_FALSE(Start().succeeded);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                            "error: Flashweld: Read default file failed...\nCannot open file \"" +
                            files.File("d.bin") + "\": No such file or directory"});
  EXPECT_TRUE(state->DefaultPending);

  // A ModeID so long that the payloads behind it would run into the directory.
  window.boxes.clear();
  state->DefaultPending = false;
  test::EditImageBuilder full;
  full.Entries({{.name = "anchor", .declared = 0x16EC00 - 0x40}, {"modelid", Bytes{'M'}}})
      .Manufacturer(test::SampleManufacturerBlock(0));
  Open("full.bin", full.Edit());
  TypeModeId(std::string(0x50, 'L'));
  EXPECT_FALSE(Start().succeeded);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"error: The file is overflow!"});
  EXPECT_EQ(PackerArgs(), "(not started)");
  EXPECT_TRUE(window.modeid_changed);
}

}  // namespace
}  // namespace flashweld
