#include "checksum/Crc32Mpeg2.h"

#include <array>

namespace flashweld {

namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7;

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t reg = i << 24;
    for (int round = 0; round < 8; ++round) {
      reg = (reg & 0x80000000u) ? (reg << 1) ^ kPolynomial : reg << 1;
    }
    table[i] = reg;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

}  // namespace

std::uint32_t Crc32Mpeg2Update(std::uint32_t crc, std::span<const std::uint8_t> data) {
  for (const std::uint8_t byte : data) {
    crc = kTable[(crc >> 24) ^ byte] ^ (crc << 8);
  }
  return crc;
}

std::uint32_t Crc32Mpeg2(std::span<const std::uint8_t> data) {
  return Crc32Mpeg2Update(0xFFFFFFFFu, data);
}

}  // namespace flashweld
