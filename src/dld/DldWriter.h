#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/PartitionTable.h"

namespace flashweld {

// Descriptor payload, written by the packer and read by reports only:
//   0      partition index
//   1..4   offset of the partition in the packer's input
//   5..8   uncompressed length
//   9..12  CRC-32/MPEG-2 of the uncompressed bytes
//   13     name length n (at most 32)
//   14..   name, n bytes
inline constexpr std::size_t kMaxPartitionNameLength = 32;

struct DldDescriptor {
  std::uint8_t index = 0;
  std::uint32_t source_offset = 0;
  std::uint32_t length = 0;
  std::uint32_t crc = 0;
  std::string name;
};

std::vector<std::uint8_t> EncodeDescriptor(const DldDescriptor& descriptor);
// The descriptor in a payload of this layout; nothing when the payload is not one (another
// packer's descriptors are validated by the reader and otherwise not read).
std::optional<DldDescriptor> DecodeDescriptor(std::span<const std::uint8_t> payload);

// Appends a record: tag, payload length + 4 in width bytes, payload, CRC of the payload.
void AppendDldRecord(std::vector<std::uint8_t>& container, std::uint8_t tag, int width,
                     std::span<const std::uint8_t> payload);

// One partition to pack: its name, where it came from, and its bytes (at most 64 KiB).
struct PackPartition {
  std::string name;
  std::uint32_t source_offset = 0;
  std::span<const std::uint8_t> data;
};

// The container for a manufacturer block and partitions: the header carries the block with the
// partition count at byte 49, then each partition a descriptor and an LZO1X data record.
// Raises std::invalid_argument when a partition cannot be packed (too long, a name too long,
// more than 255 partitions).
std::vector<std::uint8_t> BuildDldContainer(const ManufacturerBlock& manufacturer,
                                            const std::vector<PackPartition>& partitions);

}  // namespace flashweld
