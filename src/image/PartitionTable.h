#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace flashweld {

inline constexpr std::size_t kManufacturerBlockSize = 64;
inline constexpr std::size_t kPartitionCountOffset = 49;
inline constexpr std::size_t kPartitionRecordSize = 13;

// The image's identity fields and partition count, kept byte for byte as loaded.
using ManufacturerBlock = std::array<std::uint8_t, kManufacturerBlockSize>;

// One partition as held in memory; stored as 13 packed bytes with a 24-bit Length.
struct PartitionRecord {
  std::uint8_t Id = 0;
  std::uint32_t Address = 0;  // flash address of the partition's first byte
  std::uint32_t Length = 0;   // 24 bits as stored
  std::uint8_t Check = 0;     // 1: Crc is kept up to date
  std::uint32_t Crc = 0;
};

using PartitionTable = std::vector<PartitionRecord>;

}  // namespace flashweld
