/*
 * Builds a container in memory from a manufacturer block and a list of partitions.
 * BuildDldContainer appends the header, then for each partition an encoded descriptor and a data
 * record with its LZO1X stream, all framed by AppendDldRecord. With a cache it asks Find first and
 * calls Keep only after compressing on a miss, so threads sharing the cache hold its lock for
 * lookups and updates but not during compression. Input that cannot be packed raises
 * std::invalid_argument, and no container is returned.
 */
#include "dld/DldWriter.h"

#include <algorithm>
#include <stdexcept>

#include "checksum/Crc32Mpeg2.h"
#include "dld/DldReader.h"
#include "dld/Lzo.h"
#include "image/ImageLayout.h"
#include "platform/ByteOrder.h"

namespace flashweld {

namespace {

// Each offset is the previous one plus that field's width: 0+1, 1+4, 5+4, 9+4, 13+1. The encoder
// and the decoder share them, so a change alters both and the stored format.
constexpr std::size_t kIndexField = 0;
constexpr std::size_t kSourceOffsetField = 1;
constexpr std::size_t kLengthField = 5;
constexpr std::size_t kCrcField = 9;
constexpr std::size_t kNameLengthField = 13;
constexpr std::size_t kNameField = 14;

}  // namespace

// The name limit also keeps the record within its one-byte length field: 14 + 32 bytes of payload
// plus 4 of checksum make 50.
std::vector<std::uint8_t> EncodeDescriptor(const DldDescriptor& descriptor) {
  if (descriptor.name.size() > kMaxPartitionNameLength) {
    throw std::invalid_argument("partition name \"" + descriptor.name + "\" is longer than 32");
  }
  std::vector<std::uint8_t> payload(kNameField + descriptor.name.size());
  WriteU8(payload, kIndexField, descriptor.index);
  WriteU32Le(payload, kSourceOffsetField, descriptor.source_offset);
  WriteU32Le(payload, kLengthField, descriptor.length);
  WriteU32Le(payload, kCrcField, descriptor.crc);
  WriteU8(payload, kNameLengthField, std::uint8_t(descriptor.name.size()));
  std::copy(descriptor.name.begin(), descriptor.name.end(), payload.begin() + kNameField);
  return payload;
}

// The size must match exactly: a name length of 3 requires 17 bytes. The minimum is checked first
// because the name length is itself read at byte 13. The stored length and CRC are returned
// without being compared to any data.
std::optional<DldDescriptor> DecodeDescriptor(std::span<const std::uint8_t> payload) {
  if (payload.size() < kNameField) return std::nullopt;
  const std::size_t name_length = ReadU8(payload, kNameLengthField);
  if (name_length > kMaxPartitionNameLength || payload.size() != kNameField + name_length) {
    return std::nullopt;
  }
  const auto name = payload.subspan(kNameField);
  return DldDescriptor{ReadU8(payload, kIndexField), ReadU32Le(payload, kSourceOffsetField),
                       ReadU32Le(payload, kLengthField), ReadU32Le(payload, kCrcField),
                       std::string(name.begin(), name.end())};
}

void AppendDldRecord(std::vector<std::uint8_t>& container, std::uint8_t tag, int width,
                     std::span<const std::uint8_t> payload) {
  // Both limits are tested before the first push_back, so a refused payload leaves container
  // unchanged. With width 1 the length may be at most 255, hence a payload of 251; with width 3
  // kMaxRecordPayload is the tighter limit.
  const std::uint64_t length = payload.size() + kChecksumSize;
  if (payload.size() > kMaxRecordPayload || length >= (std::uint64_t{1} << (8 * width))) {
    throw std::invalid_argument("a record payload of " + std::to_string(payload.size()) +
                                " bytes does not fit its length field");
  }
  container.push_back(tag);
  // Lowest byte first: a length of 0x0123 in two bytes is stored as 23 01.
  for (int i = 0; i < width; ++i) container.push_back(std::uint8_t(length >> (8 * i)));
  container.insert(container.end(), payload.begin(), payload.end());
  const std::uint32_t crc = Crc32Mpeg2(payload);
  for (int i = 0; i < 4; ++i) container.push_back(std::uint8_t(crc >> (8 * i)));
}

PackedPartitionCache::Stream PackedPartitionCache::Find(std::uint32_t offset, std::uint32_t crc,
                                                        std::span<const std::uint8_t> data) {
  const std::lock_guard lock(mutex_);
  const auto found = by_offset_.find(offset);
  if (found != by_offset_.end()) {
    std::deque<Entry>& entries = found->second;
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
      // The CRC is the cheap filter; the byte comparison, which also covers the length, decides.
      if (entry->crc != crc ||
          !std::equal(data.begin(), data.end(), entry->data.begin(), entry->data.end())) {
        continue;
      }
      // Copied before the entry is moved from. The shared pointer keeps the stream alive for the
      // caller even if the entry is dropped later.
      Stream stream = entry->stream;
      // The latest used goes first, so that an image's own partition outlives others' variants.
      if (entry != entries.begin()) {
        Entry moved = std::move(*entry);
        // Erasing invalidates the loop's iterator, which is harmless only because the function
        // returns without advancing it.
        entries.erase(entry);
        entries.push_front(std::move(moved));
      }
      ++hits_;
      return stream;
    }
  }
  ++misses_;
  return nullptr;
}

// Meant to follow a miss in Find, as it adds the entry without looking for an equal one. The data
// is copied because the span belongs to the caller.
void PackedPartitionCache::Keep(std::uint32_t offset, std::uint32_t crc,
                                std::span<const std::uint8_t> data, Stream stream) {
  const std::lock_guard lock(mutex_);
  std::deque<Entry>& entries = by_offset_[offset];
  entries.push_front({crc, std::vector<std::uint8_t>(data.begin(), data.end()), std::move(stream)});
  // One entry was added, so one removal restores the limit: A, B becomes C, A, B and then C, A.
  if (entries.size() > kContentsPerOffset) entries.pop_back();
}

std::vector<std::uint8_t> BuildDldContainer(const ManufacturerBlock& manufacturer,
                                            const std::vector<PackPartition>& partitions,
                                            PackedPartitionCache* cache) {
  if (partitions.size() > 255) throw std::invalid_argument("more than 255 partitions");
  ManufacturerBlock header = manufacturer;
  // Set in a copy, and before the record is appended, because the record's checksum covers this
  // byte. 255 is the largest count it can hold.
  header[kPartitionCountOffset] = std::uint8_t(partitions.size());
  std::vector<std::uint8_t> container;
  AppendDldRecord(container, kHeaderTag, kHeaderLengthWidth, header);
  for (std::size_t p = 0; p < partitions.size(); ++p) {
    const PackPartition& partition = partitions[p];
    if (partition.data.size() > kFlashBlockSize) {
      throw std::invalid_argument("partition \"" + partition.name + "\" is longer than 65536");
    }
    // This CRC is of the uncompressed bytes; the data record's own checksum covers the compressed
    // stream.
    const DldDescriptor descriptor{std::uint8_t(p), partition.source_offset,
                                   std::uint32_t(partition.data.size()), Crc32Mpeg2(partition.data),
                                   partition.name};
    AppendDldRecord(container, kDescriptorTag, kDescriptorLengthWidth,
                    EncodeDescriptor(descriptor));
    PackedPartitionCache::Stream stream =
        cache ? cache->Find(partition.source_offset, descriptor.crc, partition.data) : nullptr;
    // Empty both on a miss and when there is no cache.
    if (!stream) {
      auto compressed = CompressLzo1x(partition.data);
      if (!compressed) {
        throw std::invalid_argument("partition \"" + partition.name + "\" did not compress");
      }
      stream = std::make_shared<const std::vector<std::uint8_t>>(std::move(*compressed));
      if (cache) cache->Keep(partition.source_offset, descriptor.crc, partition.data, stream);
    }
    AppendDldRecord(container, kDataTag, kDataLengthWidth, *stream);
  }
  return container;
}

}  // namespace flashweld
