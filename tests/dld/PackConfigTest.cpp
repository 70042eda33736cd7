// The packing configuration and the manufacturer data file, as the packer and pack read them.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "dld/PackConfig.h"
#include "image/PartitionTable.h"
#include "platform/RefusedInput.h"

namespace flashweld {
namespace {

using test::Bytes;

// File names are appended directly, so the path that the build defines has to end in a separator.
const std::string kProgramDir = PROGRAM_DIR;

// Fills the first 48 bytes, the ones compared after the round trip, with differing values that
// wrap at 256 (7 * 37 = 259 gives 3). The special bytes are set after the loop, which would
// otherwise overwrite them; the rest of the block stays zero.
ManufacturerBlock OddBlock() {
  ManufacturerBlock block{};
  for (std::size_t i = 0; i < 48; ++i) block[i] = std::uint8_t(i * 37);
  block[1] = '\r', block[2] = '\n', block[3] = 0;  // line ends and NULs inside a field
  block[0] = 255;
  return block;
}

TEST(PackConfig, ShippedConfigurationsParse) {
  struct Case {
    const char* file;
    std::uint32_t size;
    std::size_t partitions;
  };
  for (const Case& c : {Case{"image.cfg", 0x1F0000, 70}, Case{"default.cfg", 0x20000, 2},
                        Case{"key.cfg", 0x10000, 1}}) {
    SCOPED_TRACE(c.file);
    const Bytes text = test::ReadFile(kProgramDir + c.file);
    // A refused configuration throws out of the test, and the trace then tells which file it was.
    const PackConfig config = ParsePackConfig(std::string(text.begin(), text.end()), c.file);
    EXPECT_EQ(config.input_size, c.size);
    EXPECT_EQ(config.partitions.size(), c.partitions);
  }
}

TEST(PackConfig, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"# empty\n", "x.cfg: no input-size line"},
      {"input-size 16\n", "x.cfg: no partition lines"},
      {"partition a 0 1\n", "x.cfg line 1: input-size must come before"},
      {"input-size 16\n\nbogus 1\n", "x.cfg line 3: unknown keyword \"bogus\""},
      {"input-size 0x20000\ninput-size 1\n", "x.cfg line 2: input-size is given twice"},
      {"input-size 0x20000\npartition a 0 0x10001\n", "x.cfg line 2: partition length"},
      {"input-size 16\npartition a 8 9 # too far\n", "x.cfg line 2: partition a runs past"},
      {"input-size 16\npartition a 0x 1\n", "x.cfg line 2: \"0x\" is not a number"},
      {"input-size 16\npartition a/b 0 1\n", "x.cfg line 2: partition name \"a/b\""},
      {"input-size 16\npartition a 0\n", "x.cfg line 2: expected \"partition NAME OFFSET LENGTH\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParsePackConfig(c.text, "x.cfg");
      ADD_FAILURE() << "accepted";
    } catch (const RefusedInput& error) {
      // The expected text is only the start of the message: rfind from position 0 gives 0 just
      // when the message begins with it.
      EXPECT_EQ(std::string(error.what()).rfind(c.error, 0), 0u) << error.what();
    }
  }
}

TEST(ManufacturerData, ReadsWhatTheWindowWritesByteForByte) {
  const ManufacturerBlock block = OddBlock();
  const ManufacturerBlock parsed = ParseManufacturerData(ManufacturerDataText(block), "m.cfg");
  EXPECT_TRUE(std::equal(block.begin(), block.begin() + 48, parsed.begin()));
  std::string broken = ManufacturerDataText(block);
  // Both names have 15 characters, so nothing but the field's name differs from the valid text.
  broken.replace(broken.find("HARDWARE_MODULE"), 15, "HARDWARE-MODULE");
  EXPECT_THROW(ParseManufacturerData(broken, "m.cfg"), RefusedInput);

  // A field that holds no number says which field and what it holds.
  std::string negative = ManufacturerDataText(block);
  // The search for "= " starts at the field's name to skip the fields before it. The value runs up
  // to the carriage return, which is kept, so the line structure and the line number in the
  // message stay as they were.
  const std::size_t value_at = negative.find("= ", negative.find("IDENT_NOCHECH")) + 2;
  negative.replace(value_at, negative.find('\r', value_at) - value_at, "-1");
  try {
    ParseManufacturerData(negative, "m.cfg");
    ADD_FAILURE() << "a negative IDENT_NOCHECH was taken";
  } catch (const RefusedInput& refused) {
    // Here the whole message is compared, including the range of one byte and the value as it was
    // written.
    EXPECT_EQ(std::string(refused.what()),
              "m.cfg line 3: IDENT_NOCHECH is \"-1\", not a number from 0 to 255");
  }
}

}  // namespace
}  // namespace flashweld
