#include "dld/DldWriter.h"

#include <stdexcept>

#include "checksum/Crc32Mpeg2.h"
#include "dld/DldReader.h"
#include "dld/Lzo.h"
#include "image/ImageLayout.h"
#include "platform/ByteOrder.h"

namespace flashweld {

std::vector<std::uint8_t> EncodeDescriptor(const DldDescriptor& descriptor) {
  if (descriptor.name.size() > kMaxPartitionNameLength) {
    throw std::invalid_argument("partition name \"" + descriptor.name + "\" is longer than 32");
  }
  std::vector<std::uint8_t> payload(14 + descriptor.name.size());
  WriteU8(payload, 0, descriptor.index);
  WriteU32Le(payload, 1, descriptor.source_offset);
  WriteU32Le(payload, 5, descriptor.length);
  WriteU32Le(payload, 9, descriptor.crc);
  WriteU8(payload, 13, std::uint8_t(descriptor.name.size()));
  std::copy(descriptor.name.begin(), descriptor.name.end(), payload.begin() + 14);
  return payload;
}

void AppendDldRecord(std::vector<std::uint8_t>& container, std::uint8_t tag, int width,
                     std::span<const std::uint8_t> payload) {
  const std::uint64_t length = payload.size() + kChecksumSize;
  if (payload.size() > kMaxRecordPayload || length >= (std::uint64_t{1} << (8 * width))) {
    throw std::invalid_argument("a record payload of " + std::to_string(payload.size()) +
                                " bytes does not fit its length field");
  }
  container.push_back(tag);
  for (int i = 0; i < width; ++i) container.push_back(std::uint8_t(length >> (8 * i)));
  container.insert(container.end(), payload.begin(), payload.end());
  const std::uint32_t crc = Crc32Mpeg2(payload);
  for (int i = 0; i < 4; ++i) container.push_back(std::uint8_t(crc >> (8 * i)));
}

std::vector<std::uint8_t> BuildDldContainer(const ManufacturerBlock& manufacturer,
                                            const std::vector<PackPartition>& partitions) {
  if (partitions.size() > 255) throw std::invalid_argument("more than 255 partitions");
  ManufacturerBlock header = manufacturer;
  header[kPartitionCountOffset] = std::uint8_t(partitions.size());
  std::vector<std::uint8_t> container;
  AppendDldRecord(container, kHeaderTag, kHeaderLengthWidth, header);
  for (std::size_t p = 0; p < partitions.size(); ++p) {
    const PackPartition& partition = partitions[p];
    if (partition.data.size() > kFlashBlockSize) {
      throw std::invalid_argument("partition \"" + partition.name + "\" is longer than 65536");
    }
    const DldDescriptor descriptor{std::uint8_t(p), partition.source_offset,
                                   std::uint32_t(partition.data.size()), Crc32Mpeg2(partition.data),
                                   partition.name};
    AppendDldRecord(container, kDescriptorTag, kDescriptorLengthWidth,
                    EncodeDescriptor(descriptor));
    const auto stream = CompressLzo1x(partition.data);
    if (!stream)
      throw std::invalid_argument("partition \"" + partition.name + "\" did not compress");
    AppendDldRecord(container, kDataTag, kDataLengthWidth, *stream);
  }
  return container;
}

}  // namespace flashweld
