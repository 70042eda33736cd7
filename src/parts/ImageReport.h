#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dld/DldReader.h"
#include "image/FileDirectory.h"
#include "image/PartitionTable.h"
#include "platform/Checked.h"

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
  bool merged = false;  // a 4 MiB merged image: laid out as an edit image
  std::uint64_t size = 0;
  std::string modeid;
  std::int32_t entry_count = 0;
  std::int64_t free_space = 0;
  std::vector<EntryReport> entries;
  ManufacturerBlock manufacturer{};
  std::vector<PartitionReport> partitions;
  // Whether the key block is in the compressed layout (marker 1 at its offset 80), and if so
  // what is wrong with its stream (empty when it decompresses to exactly 64 KiB).
  bool key_block_compressed = false;
  std::string key_block_problem;
  // Empty when the directory and the partition table were accepted; else what is wrong.
  std::string problem;
};

// What a container holds: its declared count, the mode that count names, and the records and
// partitions read up to the first bad record.
struct ContainerReport {
  std::uint64_t size = 0;
  int partition_count = -1;  // -1 when the file is too short to declare one
  std::optional<ConversionMode> mode;
  DldScan scan;
};

// Reads the image at path: an edit image of 0x200000 bytes, a work image of 0x1F0000 bytes or a
// merged image of 0x400000 bytes.
// Raises IoError when the file cannot be read or has neither size.
ImageReport InspectImage(const std::string& path);
// Reads the image in an open file, laid out as kind; problem says what is refused.
ImageReport InspectImage(ByteFile& image, ImageKind kind);

// Reads a container record by record without writing anything. Raises IoError when the file
// cannot be read.
ContainerReport InspectContainer(const std::string& path);

// True for a name ending in ".dld" in any case, or a file that is no image but starts with a
// container's header tag.
bool LooksLikeContainer(const std::string& path);

// The kind of an image file as reports name it: "edit", "work" or "merged".
const char* KindName(const ImageReport& report);

// Where a partition's flash address lies in an image file of the kind.
std::uint64_t PartitionFileOffset(ImageKind kind, std::uint32_t address);

// verify's judgement of an image: every partition marked for checking holds the CRC of its
// block, and a key block in the compressed layout decompresses to 64 KiB.
struct ImageVerdict {
  int checked = 0;                      // partitions marked for checking
  std::vector<PartitionReport> failed;  // those of them that do not hold their CRC
  bool key_block_failed = false;
  int problems() const { return int(failed.size()) + (key_block_failed ? 1 : 0); }
};
ImageVerdict JudgeImage(const ImageReport& report);

// verify's judgement of a container: its declared count names a kind and every record is good.
// The mode, or what is wrong first.
Checked<ConversionMode> JudgeContainer(const ContainerReport& report);

}  // namespace flashweld
