#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/ImageLayout.h"
#include "platform/Checked.h"

namespace flashweld {

class ByteFile;
struct ImageTables;

inline constexpr std::size_t kManufacturerBlockSize = 64;
inline constexpr std::size_t kPartitionCountOffset = 49;
inline constexpr std::size_t kPartitionRecordSize = 13;
// Records that fit between the table's start and the key block.
inline constexpr int kMaxPartitionCount = kPartitionTableRegion.size / kPartitionRecordSize;

// The image's identity fields and partition count, kept byte for byte as loaded.
using ManufacturerBlock = std::array<std::uint8_t, kManufacturerBlockSize>;

// The identity fields, in the order and under the keys of the manufacturer data file.
struct ManufacturerField {
  const char* key;
  std::size_t offset;
  std::size_t size;
};
inline constexpr ManufacturerField kManufacturerFields[] = {
    {"IDENT_NOCHECH", 0, 1},     {"MANUFACTURE_IDENT", 1, 15}, {"HARDWARE_MODULE", 16, 8},
    {"HARDWARE_VERSION", 24, 8}, {"SOFTWARE_MODULE", 32, 8},   {"SOFTWARE_VERSION", 40, 8},
};

// One partition as held in memory; stored as 13 packed bytes with a 24-bit Length.
struct PartitionRecord {
  std::uint8_t Id = 0;
  std::uint32_t Address = 0;  // flash address of the partition's first byte
  std::uint32_t Length = 0;   // 24 bits as stored; not interpreted
  std::uint8_t Check = 0;     // 1: Crc is kept up to date
  std::uint32_t Crc = 0;
};

using PartitionTable = std::vector<PartitionRecord>;

PartitionRecord DecodePartitionRecord(std::span<const std::uint8_t> bytes);
void EncodePartitionRecord(const PartitionRecord& record, std::span<std::uint8_t> bytes);

// The bytes of the manufacturer data file for a block: eight CR LF lines, fields copied byte
// for byte, NUL bytes included.
std::string ManufacturerDataText(const ManufacturerBlock& block);

// Writes the manufacturer data file at mfginfo_path from the block in the image file. Raises
// IoError when the block cannot be read or the file cannot be written.
void ExportManufacturerData(const std::string& mfginfo_path, ByteFile& image,
                            ImageKind kind = ImageKind::Edit);

struct PartitionData {
  ManufacturerBlock manufacturer{};
  PartitionTable table;
};

// Reads and checks the manufacturer block and partition table as ReadPartitionTable does,
// without keeping them.
Checked<PartitionData> ReadPartitionData(ByteFile& image, ImageKind kind);

// Loads the manufacturer block and the partition table. A table that would run into the key
// block (more than 73 records) or that the image does not hold is refused: false, state
// unchanged, and problem says why.
bool ReadPartitionTable(ImageTables& tables, ByteFile& image, ImageKind kind = ImageKind::Edit,
                        std::string* problem = nullptr);

// The checksum of the block at a flash address, or nothing when that block does not lie wholly
// inside the image file.
std::optional<std::uint32_t> PartitionBlockCrc(ByteFile& image, ImageKind kind,
                                               std::uint32_t address);

// Recomputes the checksum of every record with Check 1 over the work image, all of them before
// any record is written, then writes the manufacturer block and every record back. A record
// whose block lies outside the work image keeps its checksum.
void RefreshPartitionTable(ImageTables& tables, ByteFile& work);

}  // namespace flashweld
