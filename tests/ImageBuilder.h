#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "image/FileDirectory.h"
#include "image/PartitionTable.h"

namespace flashweld::test {

// One directory entry of a test image and its payload. Payloads are packed from the start of
// the file data area, each at a multiple of 16, unless offset is given.
struct TestEntry {
  std::string name;
  Bytes payload;
  std::int32_t kind = 0;
  std::int32_t other_size = 0;  // the length field that the kind does not use
  std::int32_t offset = -1;
  std::optional<std::int32_t> declared;  // the stored length when it is not the payload's size
};

// A 2 MiB edit image: block n's bytes are n except where the directory, its payloads, the
// manufacturer block and the partition table are written.
class EditImageBuilder {
 public:
  EditImageBuilder();
  EditImageBuilder& Entries(const std::vector<TestEntry>& entries);
  // Overrides the stored entry count after Entries.
  EditImageBuilder& EntryCount(std::int32_t count);
  EditImageBuilder& Manufacturer(const ManufacturerBlock& block);
  EditImageBuilder& Partitions(const std::vector<PartitionRecord>& records);
  // The edit image as it stands, and its work image (the image less its first block).
  const Bytes& Edit() const { return image_; }
  Bytes Work() const { return Bytes(image_.begin() + 0x10000, image_.end()); }

 private:
  Bytes image_;
};

ManufacturerBlock SampleManufacturerBlock(std::uint8_t partition_count);

// A work image packed as the shipped image.cfg packs it, with partition_count partitions
// (70 for a real full-image container; extra ones are empty).
Bytes PackWorkImage(const Bytes& work, int partition_count = 70);
// A block of whole 64 KiB partitions as a container of partition_count partitions.
Bytes PackBlock(const Bytes& block, int partition_count);

// An edit image that a whole merge takes: a ModeID entry, Boot and Radio logos to replace, and
// two checked partitions.
EditImageBuilder MergeableImage();

// A raw key block: 16 bytes counting up from first, then 0xFF.
Bytes RawKey(std::uint8_t first);
// An edit image with what the sample lacks, for taking images apart: still as the boot logo,
// names that need escaping, a compressed key block and a stale checksum.
Bytes ImageForParts(const Bytes& still);

}  // namespace flashweld::test
