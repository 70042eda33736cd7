/*
 * Packs 64 KiB key blocks and unpacks them again, through files and in memory, and checks the
 * layout: 80 erased bytes, a four-byte marker 1, a four-byte stream length, the LZO stream from
 * offset 88, then 0xFF to the end. The fixture's tests write a key into a temporary directory, and
 * those that compress it name a second file there for the result. The last test builds a block by
 * hand to provoke the checker's messages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "TestSupport.h"
#include "dld/KeyCompression.h"
#include "dld/Lzo.h"

namespace flashweld {
namespace {

using test::Bytes;

// Unpacks the stream without the block functions under test, taking its length from bytes 84 to
// 87, least significant first. The block must hold all the bytes that length claims, since subspan
// does not check it.
Bytes Decompressed(const Bytes& block) {
  const std::uint32_t n =
      block[84] | block[85] << 8 | block[86] << 16 | std::uint32_t(block[87]) << 24;
  Bytes raw(0x10000);
  const auto result = DecompressLzo1x(std::span(block).subspan(88, n), raw);
  EXPECT_EQ(result.status, LzoStatus::Ok);
  // Cutting the buffer to the real size lets a comparison with 64 KiB also catch a stream that
  // ends early.
  raw.resize(result.size);
  return raw;
}

class KeyCompressionTest : public ::testing::Test {
 protected:
  // Must stay the first member: the two paths below are initialised from it in order of
  // declaration.
  test::TempProgramDir dir;
  std::string key = dir.File("key.bin");
  std::string out = dir.File("Test_Compress.bin");
};

TEST_F(KeyCompressionTest, ErasedKeyGivesTheCompressedLayout) {
  test::WriteFile(key, Bytes(0x10000, 0xFF));
  ASSERT_TRUE(KeyNeedsCompression(key));
  ASSERT_TRUE(CompressKeyFile(key, out));
  const Bytes block = test::ReadFile(out);
  ASSERT_EQ(block.size(), 0x10000u);
  EXPECT_TRUE(std::all_of(block.begin(), block.begin() + 80, [](auto b) { return b == 0xFF; }));
  EXPECT_EQ(Bytes(block.begin() + 80, block.begin() + 84), (Bytes{1, 0, 0, 0}));
  // Two length bytes are enough here, as at most 65448 bytes fit between offset 88 and the block's
  // end.
  const std::size_t n = block[84] | block[85] << 8;
  EXPECT_LT(n, 1000u);
  EXPECT_TRUE(std::all_of(block.begin() + 88 + std::ptrdiff_t(n), block.end(),
                          [](auto b) { return b == 0xFF; }));
  EXPECT_EQ(Decompressed(block), Bytes(0x10000, 0xFF));
  EXPECT_EQ(CompressedKeyBlockProblem(block), "");
  // What was compressed is never compressed again.
  EXPECT_FALSE(KeyNeedsCompression(out));
}

TEST_F(KeyCompressionTest, ShortKeyIsFilledWithErasedBytes) {
  Bytes short_key(100);
  for (std::size_t i = 0; i < short_key.size(); ++i) short_key[i] = std::uint8_t(i);
  test::WriteFile(key, short_key);
  ASSERT_TRUE(CompressKeyFile(key, out));
  Bytes expected = short_key;
  expected.resize(0x10000, 0xFF);
  EXPECT_EQ(Decompressed(test::ReadFile(out)), expected);
}

TEST_F(KeyCompressionTest, NeedsCompressionUnlessMarkerOneAtOffset80) {
  struct Case {
    const char* what;
    Bytes file;
    bool needs;
  };
  // 84 bytes is the shortest file that holds the whole marker, bytes 80 to 83; one byte less and
  // the key counts as uncompressed.
  Bytes marked(84, 0);
  marked[80] = 1;
  Bytes marker_two = marked;
  marker_two[80] = 2;
  Bytes big_endian_one = marked;
  big_endian_one[80] = 0, big_endian_one[83] = 1;
  const Case cases[] = {
      {"marker 1, whatever follows", marked, false},
      {"marker 2", marker_two, true},
      {"marker stored most significant byte first", big_endian_one, true},
      {"83 bytes", Bytes(marked.begin(), marked.end() - 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFile(key, c.file);
    EXPECT_EQ(KeyNeedsCompression(key), c.needs);
  }
  // A missing file also gives true, so true does not mean that the key can be read.
  EXPECT_TRUE(KeyNeedsCompression(dir.File("missing.bin")));
}

TEST_F(KeyCompressionTest, IncompressibleOrUnreadableKeysWriteNothing) {
  // Noise does not shrink, so its stream cannot fit in the 65448 bytes that remain after the 88
  // bytes in front of it.
  std::mt19937 random(5);
  Bytes noise(0x10000);
  for (auto& b : noise) b = std::uint8_t(random());
  test::WriteFile(key, noise);
  test::WriteFile(out, Bytes{'o', 'l', 'd'});
  EXPECT_FALSE(CompressKeyFile(key, out));
  EXPECT_FALSE(CompressKeyFile(dir.File("missing.bin"), out));
  EXPECT_EQ(test::ReadFile(out), (Bytes{'o', 'l', 'd'}));
}

// The in-memory pair round trips and writes what the file compressor writes.
TEST_F(KeyCompressionTest, BlockCompressionRoundTripsAndMatchesTheFileCompressor) {
  Bytes raw(0x10000, 0xFF);
  // The pattern puts 48, 55, 62 and 69 at offsets 80 to 83 (80 * 7 = 560, which wraps to 48), so
  // the raw key cannot pass for a marked one.
  for (std::size_t i = 0; i < 300; ++i) raw[i] = std::uint8_t(i * 7);
  test::WriteFile(key, raw);
  ASSERT_TRUE(CompressKeyFile(key, out));
  const auto block = CompressKeyBlock(raw);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(*block, test::ReadFile(out));
  EXPECT_FALSE(KeyBlockNeedsCompression(*block));
  EXPECT_TRUE(KeyBlockNeedsCompression(raw));
  EXPECT_EQ(*DecompressKeyBlock(*block), raw);
  EXPECT_EQ(DecompressKeyBlock(raw).problem(), "the key block has no marker 1");

  std::mt19937 random(5);
  for (auto& b : raw) b = std::uint8_t(random());
  EXPECT_FALSE(CompressKeyBlock(raw).has_value());
}

TEST(CompressedKeyBlockProblem, NamesWhatIsWrong) {
  Bytes block(0x10000, 0xFF);
  block[80] = 1, block[81] = block[82] = block[83] = 0;
  const Bytes stream = *CompressLzo1x(Bytes(0x8000, 0));  // decompresses to 32 KiB only
  block[84] = std::uint8_t(stream.size()), block[85] = std::uint8_t(stream.size() >> 8);
  block[86] = block[87] = 0;
  std::copy(stream.begin(), stream.end(), block.begin() + 88);
  EXPECT_NE(CompressedKeyBlockProblem(block).find("32768 bytes"), std::string::npos);
  // Only the length changes and the stream stays: 88 + 65449 = 65537, against a block of 65536.
  block[84] = 0xA9, block[85] = 0xFF;  // 65449: one byte past the block
  EXPECT_NE(CompressedKeyBlockProblem(block).find("65449"), std::string::npos);
}

}  // namespace
}  // namespace flashweld
