/*
 * Runs the imgpack program in a temporary folder and judges it by its exit code, its error text
 * and the container it leaves there. A good container is converted back with ConvertDldToBin and
 * must give the input bytes again at the place the mode puts them. The fixture fills the folder
 * with the configuration files and a manufacturer text before each test, and the tests add their
 * own inputs. The rule for container names is checked directly, without a run.
 */
#include <gtest/gtest.h>

#include <random>

#include "TestSupport.h"
#include "dld/DldReader.h"
#include "imgpack/ImgPack.h"

namespace flashweld::imgpack {
namespace {

using test::Bytes;

const std::string kImgPack = IMGPACK_PATH;
const std::string kProgramDir = PROGRAM_DIR;

// Runs of 256 bytes alternate: offsets 0 to 255 hold random values from 0 to 7, 256 to 511 hold
// 0xFF, and so on. The same size and seed give the same bytes again.
Bytes Sample(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = (i / 256) % 2 ? std::uint8_t(0xFF) : std::uint8_t(random() % 8);
  }
  return bytes;
}

// The product wraps at 256, so index 7 gives 259 and is stored as 3. Byte 0 is set to 255 because
// the packing test looks for that value in the container.
ManufacturerBlock OddBlock() {
  ManufacturerBlock block{};
  for (std::size_t i = 0; i < 48; ++i) block[i] = std::uint8_t(i * 37);
  block[1] = '\r', block[2] = '\n', block[3] = 0;  // line ends and NULs inside a field
  block[0] = 255;
  return block;
}

TEST(ImgPack, ContainerNameReplacesTheExtension) {
  // Only the last dot of the last path part starts an extension: a dot in a folder name is left
  // alone, and "c.x.bin" loses just ".bin".
  EXPECT_EQ(ContainerPathFor("abc_MergeDld.bin"), "abc_MergeDld.dld");
  EXPECT_EQ(ContainerPathFor("dir.v2/abc"), "dir.v2/abc.dld");
  EXPECT_EQ(ContainerPathFor("a b & c.x.bin"), "a b & c.x.dld");
}

class ImgPackRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* config : {"image.cfg", "default.cfg", "key.cfg"}) {
      // The two strings are joined without a separator, so PROGRAM_DIR has to end in one.
      test::WriteFile(dir.File(config), test::ReadFile(kProgramDir + config));
    }
    const std::string text = ManufacturerDataText(OddBlock());
    test::WriteFile(dir.File("mfginfo.cfg"), Bytes(text.begin(), text.end()));
  }
  test::ProgramResult Pack(const std::string& config, const std::string& input) {
    return test::RunProgram(kImgPack, {"mfginfo.cfg", config, input}, dir.Path());
  }
  test::TempProgramDir dir;
};

TEST_F(ImgPackRunTest, PackedContainersConvertBackInEveryMode) {
  struct Case {
    const char* config;
    std::size_t size;
    ConversionMode mode;
    std::size_t placed_at;  // where the input lands in the conversion's output
  };
  for (const Case& c :
       {Case{"image.cfg", 0x1F0000, cmFullImage, 0x10000},
        Case{"default.cfg", 0x20000, cmDefault, 0}, Case{"key.cfg", 0x10000, cmKey, 0}}) {
    SCOPED_TRACE(c.config);
    // An awkward name: blanks and characters a command interpreter would act on.
    const std::string input = "my image & 100%;$(x).bin";
    const Bytes data = Sample(c.size, unsigned(c.size));
    test::WriteFile(dir.File(input), data);

    const test::ProgramResult run = Pack(c.config, input);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string container = dir.File("my image & 100%;$(x).dld");
    const Bytes packed = test::ReadFile(container);
    EXPECT_EQ(packed[52], PartitionsOf(c.mode));
    EXPECT_EQ(packed[3], 255);  // IDENT_NOCHECH is the header payload's first byte

    ASSERT_TRUE(ConvertDldToBin(container, c.mode, dir.File("back.bin")));
    const Bytes back = test::ReadFile(dir.File("back.bin"));
    // Compares only the range where the input lands. For the full image that is 0x10000 up to
    // 0x1FFFFF, since 0x10000 + 0x1F0000 = 0x200000.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin() + std::ptrdiff_t(c.placed_at)));

    ASSERT_EQ(Pack(c.config, input).exit_code, 0);
    EXPECT_EQ(test::ReadFile(container), packed);  // packing is deterministic
  }
}

TEST_F(ImgPackRunTest, FailuresLeaveNoContainer) {
  // One byte short of the 2031616 that a full image takes, hence the 2031615 in the first message.
  test::WriteFile(dir.File("w.bin"), Bytes(0x1F0000 - 1));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* error;
  };
  const Case cases[] = {
      {{"mfginfo.cfg", "image.cfg", "w.bin"}, 1, "imgpack: \"w.bin\" has 2031615 bytes"},
      {{"mfginfo.cfg", "missing.cfg", "w.bin"}, 1, "imgpack: Cannot open file \"missing.cfg\""},
      {{"image.cfg", "image.cfg", "w.bin"}, 1, "imgpack: image.cfg line 1: expected"},
      {{"mfginfo.cfg", "image.cfg"}, 2, "usage: imgpack MFGINFO IMAGECFG FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const test::ProgramResult run = test::RunProgram(kImgPack, c.args, dir.Path());
    EXPECT_EQ(run.exit_code, c.exit_code);
    // A search backwards from position 0 can match only at the start, so this tests the prefix and
    // leaves the rest of the line free.
    EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    EXPECT_FALSE(test::Exists(dir.File("w.dld")));
    EXPECT_FALSE(test::Exists(dir.File("w.dld.tmp")));
  }
}

}  // namespace
}  // namespace flashweld::imgpack
