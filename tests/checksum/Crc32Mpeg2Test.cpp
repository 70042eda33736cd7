#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "checksum/Crc32Mpeg2.h"
#include "checksum/Crc32Mpeg2Paths.h"

namespace flashweld {
namespace {

std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Bit at a time, straight from the polynomial: an independent reading of the same checksum.
std::uint32_t BitwiseCrc(std::span<const std::uint8_t> data) {
  std::uint32_t reg = 0xFFFFFFFF;
  for (std::uint8_t byte : data) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = ((reg >> 31) & 1) != ((byte >> bit) & 1);
      reg <<= 1;
      if (top) reg ^= 0x04C11DB7;
    }
  }
  return reg;
}

TEST(Crc32Mpeg2, KnownValues) {
  // The catalogue check value of CRC-32/MPEG-2, and the register's initial value for no input.
  EXPECT_EQ(Crc32Mpeg2(AsBytes("123456789")), 0x0376E6E7u);
  EXPECT_EQ(Crc32Mpeg2({}), 0xFFFFFFFFu);
  for (const crc32mpeg2::Path& path : crc32mpeg2::AvailablePaths()) {
    SCOPED_TRACE(path.name);
    EXPECT_EQ(path.update(0xFFFFFFFF, AsBytes("123456789")), 0x0376E6E7u);
    EXPECT_EQ(path.update(0xFFFFFFFF, {}), 0xFFFFFFFFu);
  }
}

TEST(Crc32Mpeg2, MatchesBitwiseDefinitionAndContinues) {
  std::mt19937 random(42);
  std::vector<std::uint8_t> data(0x10000);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  const std::span<const std::uint8_t> all(data);
  for (std::size_t length : {1u, 2u, 255u, 4096u, 0x10000u}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(Crc32Mpeg2(all.first(length)), BitwiseCrc(all.first(length)));
  }
  EXPECT_EQ(Crc32Mpeg2Update(Crc32Mpeg2(all.first(1000)), all.subspan(1000)), Crc32Mpeg2(all));
}

// Every path this processor runs, at lengths on and around its step sizes (16-byte slices, 64-byte
// folds, the short-input cut-over) and from every start address modulo 16. The message ends at the
// end of its allocation, so a sanitizer build sees any read past it. Splitting at the middle makes
// the second half start from a register other than the initial value.
TEST(Crc32Mpeg2, EveryPathMatchesBitwiseDefinitionAtAnyLengthAndAlignment) {
  const std::vector<std::size_t> lengths = {
      0,  1,  2,  3,   4,   15,  16,  17,  31,   32,      63,
      64, 65, 79, 127, 128, 129, 255, 256, 4095, 0x10000, 0x10000 * 3 + 7};
  std::mt19937 random(7);
  std::vector<std::uint8_t> data(lengths.back());
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());

  for (const std::size_t length : lengths) {
    const std::span<const std::uint8_t> message = std::span<const std::uint8_t>(data).first(length);
    const std::uint32_t expected = BitwiseCrc(message);
    for (std::size_t offset = 0; offset < 16; ++offset) {
      std::vector<std::uint8_t> buffer(offset + length);
      std::copy(message.begin(), message.end(), buffer.begin() + std::ptrdiff_t(offset));
      const std::span<const std::uint8_t> placed =
          std::span<const std::uint8_t>(buffer).subspan(offset);
      for (const crc32mpeg2::Path& path : crc32mpeg2::AvailablePaths()) {
        SCOPED_TRACE(testing::Message() << path.name << ", length " << length << ", address mod 16 "
                                        << reinterpret_cast<std::uintptr_t>(placed.data()) % 16);
        EXPECT_EQ(path.update(0xFFFFFFFF, placed), expected);
        const std::uint32_t first = path.update(0xFFFFFFFF, placed.first(length / 2));
        EXPECT_EQ(path.update(first, placed.subspan(length / 2)), expected);
      }
    }
  }
}

}  // namespace
}  // namespace flashweld
