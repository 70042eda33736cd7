#pragma once

#include <cstdint>
#include <span>

namespace flashweld {

// CRC-32/MPEG-2: polynomial 0x04C11DB7, register starts at 0xFFFFFFFF, most significant bit
// first, no reflection, no final XOR. Check value over "123456789": 0x0376E6E7.
std::uint32_t Crc32Mpeg2(std::span<const std::uint8_t> data);

// Continues a checksum over further bytes; Crc32Mpeg2(a + b) == Crc32Mpeg2Update(Crc32Mpeg2(a), b).
std::uint32_t Crc32Mpeg2Update(std::uint32_t crc, std::span<const std::uint8_t> data);

}  // namespace flashweld
