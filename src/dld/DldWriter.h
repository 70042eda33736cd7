#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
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

// The compressed streams of partitions already packed, by their content, so that many images
// that share most of their partitions (a batch's units) compress each distinct one once. A
// partition is looked up by its offset, length and CRC and then compared byte for byte: neither
// its position nor its checksum alone decides. At most kContentsPerOffset contents are kept for
// each offset, those used last, so the memory held does not grow with the number of images.
// Safe to share between threads.
class PackedPartitionCache {
 public:
  static constexpr std::size_t kContentsPerOffset = 2;
  using Stream = std::shared_ptr<const std::vector<std::uint8_t>>;
  // The stream of a partition of this content at this offset, or nothing.
  Stream Find(std::uint32_t offset, std::uint32_t crc, std::span<const std::uint8_t> data);
  void Keep(std::uint32_t offset, std::uint32_t crc, std::span<const std::uint8_t> data,
            Stream stream);
  std::size_t hits() const { return hits_; }
  std::size_t misses() const { return misses_; }

 private:
  struct Entry {
    std::uint32_t crc = 0;
    std::vector<std::uint8_t> data;
    Stream stream;
  };
  std::mutex mutex_;
  std::map<std::uint32_t, std::deque<Entry>> by_offset_;  // the latest used first
  std::atomic<std::size_t> hits_{0};
  std::atomic<std::size_t> misses_{0};
};

// The container for a manufacturer block and partitions: the header carries the block with the
// partition count at byte 49, then each partition a descriptor and an LZO1X data record. With a
// cache, a partition's stream is taken from it when it holds the same content, and kept in it
// otherwise; the bytes are the same either way. Raises std::invalid_argument when a partition
// cannot be packed (too long, a name too long, more than 255 partitions).
std::vector<std::uint8_t> BuildDldContainer(const ManufacturerBlock& manufacturer,
                                            const std::vector<PackPartition>& partitions,
                                            PackedPartitionCache* cache = nullptr);

}  // namespace flashweld
