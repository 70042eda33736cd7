#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/FileDirectory.h"
#include "image/PartitionTable.h"

namespace flashweld {

struct EntryReport {
  int index = 0;
  DirectoryEntry entry;
  std::int32_t length = 0;  // by the transfer rule
};

struct PartitionReport {
  int index = 0;
  PartitionRecord record;
  std::optional<std::uint32_t> crc_computed;  // nothing when the block is not wholly in the file
  std::string status;                         // "ok", "stale", "unchecked" or "outside"
};

// What a raw edit image or a work image holds, read without changing it.
struct ImageReport {
  ImageKind kind = ImageKind::Edit;
  std::uint64_t size = 0;
  std::string modeid;
  std::int32_t entry_count = 0;
  std::int64_t free_space = 0;
  std::vector<EntryReport> entries;
  ManufacturerBlock manufacturer{};
  std::vector<PartitionReport> partitions;
  // Empty when the directory and the partition table were accepted; else what is wrong.
  std::string problem;
};

// Reads the image at path: an edit image of 0x200000 bytes or a work image of 0x1F0000 bytes.
// Raises IoError when the file cannot be read or has neither size.
ImageReport InspectImage(const std::string& path);

}  // namespace flashweld
