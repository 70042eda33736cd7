#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "checksum/Crc32Mpeg2.h"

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

}  // namespace
}  // namespace flashweld
