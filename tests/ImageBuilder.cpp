/*
 * Builds edit images in memory and packs images into containers. An image starts as 32 numbered
 * blocks, and each builder call overwrites its own region: payloads from 0x10000, directory
 * entries from 0x17EC00, their count at 0x17FB00, the manufacturer block at 0x17FC00 and partition
 * records from 0x17FC40. Calls chain, and the later one wins where two write the same bytes, so
 * Manufacturer goes before Partitions and EntryCount after Entries. The sample images are made
 * through the same builder.
 */
#include "ImageBuilder.h"

#include <algorithm>

#include "checksum/Crc32Mpeg2.h"
#include "dld/DldWriter.h"
#include "dld/KeyCompression.h"
#include "platform/ByteOrder.h"

namespace flashweld::test {

EditImageBuilder::EditImageBuilder() : image_(BlockNumbered(32)) {
  // The block fill would otherwise read as a count of 0x17171717.
  EntryCount(0);
}

EditImageBuilder& EditImageBuilder::Entries(const std::vector<TestEntry>& entries) {
  std::int64_t next = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TestEntry& e = entries[i];
    DirectoryEntry entry;
    // A negative offset places the payload after the previous one, rounded up to 16: payloads of
    // 100 and 6 bytes start at 0 and 112. An explicit offset also moves the point from which later
    // entries continue.
    entry.Offset = e.offset >= 0 ? e.offset : std::int32_t(next);
    entry.Kind = e.kind;
    // Only the stored length follows declared; the payload is still copied whole. Kind 1 keeps its
    // length in AltSize, other kinds in Size.
    const std::int32_t length = e.declared.value_or(std::int32_t(e.payload.size()));
    entry.Size = e.kind == 1 ? e.other_size : length;
    entry.AltSize = e.kind == 1 ? length : e.other_size;
    // A name of 16 bytes or more fills the field and leaves no terminator.
    std::copy_n(e.name.begin(), std::min<std::size_t>(e.name.size(), 16), entry.Name.begin());
    entry.Reserved.fill(std::uint8_t(0xA0 + i));
    EncodeDirectoryEntry(entry, std::span(image_).subspan(0x17EC00 + 64 * i, 64));
    std::copy(e.payload.begin(), e.payload.end(), image_.begin() + 0x10000 + entry.Offset);
    // A negative declared length counts as 0 here, so that it cannot pull the next payload back
    // over this one's start.
    next = Align16(entry.Offset + std::int64_t(std::max(length, 0)));
  }
  return EntryCount(std::int32_t(entries.size()));
}

EditImageBuilder& EditImageBuilder::EntryCount(std::int32_t count) {
  WriteI32Le(image_, 0x17FB00, count);
  return *this;
}

EditImageBuilder& EditImageBuilder::Manufacturer(const ManufacturerBlock& block) {
  std::copy(block.begin(), block.end(), image_.begin() + 0x17FC00);
  return *this;
}

EditImageBuilder& EditImageBuilder::Partitions(const std::vector<PartitionRecord>& records) {
  ManufacturerBlock block{};
  // The block is read back so that only byte 49, the record count, changes. A Manufacturer call
  // after this one would put its own count there.
  std::copy_n(image_.begin() + 0x17FC00, block.size(), block.begin());
  block[49] = std::uint8_t(records.size());
  Manufacturer(block);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EncodePartitionRecord(records[i], std::span(image_).subspan(0x17FC40 + 13 * i, 13));
  }
  return *this;
}

ManufacturerBlock SampleManufacturerBlock(std::uint8_t partition_count) {
  ManufacturerBlock block{};
  // The first byte has a literal of its own because the A and C that follow are hex digits and
  // would be read into the escape.
  static const char kFields[] =
      "\x07"
      "ACME-ELECTRONIX"
      "HW-51XX_"
      "V1.2.3\0\0"
      "SW-MAIN_"
      "V3.1.07\0";
  // The fields take 1 + 15 + 8 + 8 + 8 + 8 = 48 bytes, with zeros written out where a text is
  // shorter than its field; the literal's own terminator is the extra byte and is not copied.
  static_assert(sizeof(kFields) == 48 + 1);
  std::copy_n(kFields, 48, block.begin());
  block[48] = 0x5A;
  block[49] = partition_count;
  block[63] = 0x77;
  return block;
}

Bytes PackWorkImage(const Bytes& work, int partition_count) {
  const std::span<const std::uint8_t> all(work);
  std::vector<PackPartition> parts;
  // Thirty blocks reach 0x1E0000 and the four tail pieces add 0x10000, so work must hold at least
  // 0x1F0000 bytes.
  for (std::uint32_t p = 0; p < 30; ++p) {
    parts.push_back({"block", p * 0x10000, all.subspan(p * 0x10000, 0x10000)});
  }
  const std::uint32_t tail[][2] = {
      {0x1E0000, 0x8000}, {0x1E8000, 0x2000}, {0x1EA000, 0x2000}, {0x1EC000, 0x4000}};
  for (const auto& t : tail) parts.push_back({"tail", t[0], all.subspan(t[0], t[1])});
  // With 70 partitions this appends 36 empty ones to the 34 real ones; a count below 34 drops
  // pieces from the end.
  parts.resize(std::size_t(partition_count), PackPartition{"spare", 0, all.subspan(0, 0)});
  return BuildDldContainer(SampleManufacturerBlock(0), parts);
}

Bytes PackBlock(const Bytes& block, int partition_count) {
  std::vector<PackPartition> parts;
  for (int p = 0; p < partition_count; ++p) {
    const std::size_t at = std::size_t(p) * 0x10000;
    // Both clamps keep the span inside the block: 0x18000 bytes in three partitions give parts of
    // 0x10000, 0x8000 and 0 bytes.
    parts.push_back(
        {"part", std::uint32_t(at),
         std::span(block).subspan(
             std::min(at, block.size()),
             std::min<std::size_t>(0x10000, block.size() - std::min(at, block.size())))});
  }
  return BuildDldContainer(SampleManufacturerBlock(0), parts);
}

Bytes RawKey(std::uint8_t first) {
  Bytes key(0x10000, 0xFF);
  for (std::size_t i = 0; i < 16; ++i) key[i] = std::uint8_t(first + i);
  return key;
}

Bytes ImageForParts(const Bytes& still) {
  EditImageBuilder image;
  image
      .Entries({{"anchor", Bytes(100, 1)},
                {"modelid", {'M', 'O', 'D', 'E', 0xE9, 'X'}},
                {"boot", still},
                {"../evil", Bytes(10, 3)},
                {"menu", Bytes(20, 4)},
                {"MENU", Bytes(20, 5), 1, 7},
                {"", Bytes(5, 6)},
                {"caf\xE9", Bytes(7, 7)}})
      .Manufacturer(SampleManufacturerBlock(0))
      .Partitions({{1, 0x40010000, 0x10000, 1, 0},
                   {2, 0x40020000, 0x10000, 1, 0x12345678},  // stale, and kept so
                   {3, 0x40180000, 0x10000, 1, 0}});
  Bytes bytes = image.Edit();
  const Bytes key = *CompressKeyBlock(RawKey(0x40));
  std::copy(key.begin(), key.end(), bytes.begin() + 0x180000);
  // The first and third records, 13 bytes each and so 26 apart, get true checksums. This comes
  // after the key is copied in, because the third record covers the key block at 0x180000.
  for (const std::uint32_t at : {0x17FC40u, 0x17FC40u + 26}) {
    const std::uint32_t address = ReadU32Le(std::span(bytes).subspan(at + 1, 4), 0);
    const std::uint32_t crc = Crc32Mpeg2(std::span(bytes).subspan(address - 0x40000000, 0x10000));
    for (int i = 0; i < 4; ++i) bytes[at + 9 + std::size_t(i)] = std::uint8_t(crc >> (8 * i));
  }
  return bytes;
}

EditImageBuilder MergeableImage() {
  EditImageBuilder image;
  image
      .Entries({{"anchor", Bytes(1000, 0xA1)},
                {"modelid", Bytes{'O', 'L', 'D'}},
                {"boot", Bytes(5000, 0xB0)},
                {"radio", Bytes(3000, 0xC0)}})
      .Manufacturer(SampleManufacturerBlock(0))
      .Partitions({{1, 0x40010000, 0x10000, 1, 0}, {2, 0x40170000, 0x10000, 1, 0}});
  return image;
}

}  // namespace flashweld::test
