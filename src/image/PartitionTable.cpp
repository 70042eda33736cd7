/*
 * Moves the manufacturer block and the partition records between an image file and ImageTables,
 * and turns the block's identity fields into text. The block is read first, because one of its
 * bytes gives the number of records. ReadPartitionData builds and checks everything apart from the
 * state, and ReadPartitionTable then takes it over. RefreshPartitionTable goes the other way,
 * renewing checksums from the work image before it stores the records.
 */
#include "image/PartitionTable.h"

#include "checksum/Crc32Mpeg2.h"
#include "image/ImageTables.h"
#include "platform/ByteFile.h"
#include "platform/ByteOrder.h"
#include "platform/IoError.h"

namespace flashweld {

namespace {

// Byte offsets inside a packed record. Length takes three bytes, so Check follows at 5 + 3 = 8,
// and Crc ends at 9 + 4 = 13, the record size.
constexpr std::size_t kIdField = 0;
constexpr std::size_t kAddressField = 1;
constexpr std::size_t kLengthField = 5;
constexpr std::size_t kCheckField = 8;
constexpr std::size_t kCrcField = 9;

ManufacturerBlock ReadManufacturerBlock(ByteFile& image, ImageKind kind) {
  ManufacturerBlock block{};
  if (image.ReadAt(FileOffset(kind, kManufacturerBlockRegion.edit_offset), block) != block.size()) {
    throw IoError("File \"" + image.Path() + "\" ends before its manufacturer block");
  }
  return block;
}

// Record 2 lies 26 bytes into the table: at 0x17FC5A in the edit image, 0x16FC5A in the work
// image.
std::uint64_t RecordOffset(ImageKind kind, std::size_t i) {
  return FileOffset(kind, kPartitionTableRegion.edit_offset) + i * kPartitionRecordSize;
}

}  // namespace

// Takes its fields from the first 13 bytes, so the caller may pass the whole rest of the table.
PartitionRecord DecodePartitionRecord(std::span<const std::uint8_t> bytes) {
  return PartitionRecord{ReadU8(bytes, kIdField), ReadU32Le(bytes, kAddressField),
                         ReadU24Le(bytes, kLengthField), ReadU8(bytes, kCheckField),
                         ReadU32Le(bytes, kCrcField)};
}

void EncodePartitionRecord(const PartitionRecord& record, std::span<std::uint8_t> bytes) {
  WriteU8(bytes, kIdField, record.Id);
  WriteU32Le(bytes, kAddressField, record.Address);
  // The record has room for 24 bits of Length only.
  WriteU24Le(bytes, kLengthField, record.Length);
  WriteU8(bytes, kCheckField, record.Check);
  WriteU32Le(bytes, kCrcField, record.Crc);
}

std::string ManufacturerDataText(const ManufacturerBlock& block) {
  std::string text = "[Manufacturer_Data]\r\n\r\n";
  for (const ManufacturerField& field : kManufacturerFields) {
    text += field.key;
    // The byte is printed as a decimal number: 65 gives "65", not "A".
    if (field.size == 1) {
      // The only numeric field, and the only key followed by TAB, space, TAB.
      text += "\t \t= " + std::to_string(block[field.offset]);
    } else {
      text += " \t= ";
      // The explicit size carries the append past NUL bytes, where a plain C string would end.
      text.append(reinterpret_cast<const char*>(block.data() + field.offset), field.size);
    }
    text += "\r\n";
  }
  return text;
}

void ExportManufacturerData(const std::string& mfginfo_path, ByteFile& image, ImageKind kind) {
  const std::string text = ManufacturerDataText(ReadManufacturerBlock(image, kind));
  WriteFileInOneStep(mfginfo_path, [&text](ByteFile& file) {
    file.WriteAt(0, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return true;
  });
}

Checked<PartitionData> ReadPartitionData(ByteFile& image, ImageKind kind) {
  const ManufacturerBlock block = ReadManufacturerBlock(image, kind);
  // The count is a single byte, 0 to 255, so only the upper bound needs a test. 73 records take
  // 949 of the region's 960 bytes; 74 would take 962.
  const int count = block[kPartitionCountOffset];
  if (count > kMaxPartitionCount) {
    return Problem{"partition count " + std::to_string(count) +
                   " runs into the key block (at most 73 records fit)"};
  }
  std::vector<std::uint8_t> bytes(std::size_t(count) * kPartitionRecordSize);
  if (image.ReadAt(RecordOffset(kind, 0), bytes) != bytes.size()) {
    return Problem{"the image ends inside the partition table"};
  }
  PartitionTable table(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = DecodePartitionRecord(std::span(bytes).subspan(i * kPartitionRecordSize));
  }
  return PartitionData{block, std::move(table)};
}

bool ReadPartitionTable(ImageTables& tables, ByteFile& image, ImageKind kind,
                        std::string* problem) {
  auto data = ReadPartitionData(image, kind);
  if (problem != nullptr) *problem = data.problem();
  if (!data) return false;
  // Block and table are replaced together, so the count byte in the block keeps matching the
  // number of records.
  tables.ManufacturerBlock = data->manufacturer;
  tables.PartitionTable = std::move(data->table);
  return true;
}

std::optional<std::uint32_t> PartitionBlockCrc(ByteFile& image, ImageKind kind,
                                               std::uint32_t address) {
  const std::uint32_t base = kind == ImageKind::Edit ? kFlashBase : kWorkImageBase;
  // A lower address would wrap in the unsigned subtraction. For the work image this also turns
  // away addresses in the first flash block.
  if (address < base) return std::nullopt;
  const std::uint64_t offset = address - base;
  // With a work image of 0x1F0000 bytes, the highest address accepted is 0x401F0000: its offset
  // 0x1E0000 plus one block just reaches the end.
  if (offset + kFlashBlockSize > image.Size()) return std::nullopt;
  std::vector<std::uint8_t> block(kFlashBlockSize);
  if (image.ReadAt(offset, block) != block.size()) return std::nullopt;
  return Crc32Mpeg2(block);
}

void RefreshPartitionTable(ImageTables& tables, ByteFile& work) {
  // Written before the checksums are computed, so that a checked block containing these bytes is
  // summed with their new values. Other changes to checked blocks must likewise be in work before
  // this call.
  work.WriteAt(kManufacturerBlockRegion.work_offset(), tables.ManufacturerBlock);
  for (PartitionRecord& record : tables.PartitionTable) {
    if (record.Check != 1) continue;
    if (const auto crc = PartitionBlockCrc(work, ImageKind::Work, record.Address))
      record.Crc = *crc;
  }
  std::vector<std::uint8_t> bytes(tables.PartitionTable.size() * kPartitionRecordSize);
  // The records are encoded only after the loop above, so a checksum over the block that holds the
  // table covers the records as they stood in the file.
  for (std::size_t i = 0; i < tables.PartitionTable.size(); ++i) {
    EncodePartitionRecord(tables.PartitionTable[i],
                          std::span(bytes).subspan(i * kPartitionRecordSize));
  }
  work.WriteAt(RecordOffset(ImageKind::Work, 0), bytes);
}

}  // namespace flashweld
