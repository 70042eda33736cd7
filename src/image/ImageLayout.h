#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace flashweld {

class ByteFile;

// The unit in which images are copied and partition checksums computed.
inline constexpr std::uint32_t kFlashBlockSize = 0x10000;

// Three coordinate systems: a flash address A, an edit image offset E (also the merged image
// offset) and a work image offset W. E = A - kFlashBase, W = E - kFlashBlockSize.
inline constexpr std::uint32_t kFlashBase = 0x40000000;
inline constexpr std::uint32_t kWorkImageBase = kFlashBase + kFlashBlockSize;

constexpr std::uint32_t EditFromFlash(std::uint32_t address) {
  return address - kFlashBase;
}
constexpr std::uint32_t FlashFromEdit(std::uint32_t edit_offset) {
  return edit_offset + kFlashBase;
}
constexpr std::uint32_t WorkFromEdit(std::uint32_t edit_offset) {
  return edit_offset - kFlashBlockSize;
}
constexpr std::uint32_t EditFromWork(std::uint32_t work_offset) {
  return work_offset + kFlashBlockSize;
}

// Which file an offset is read from: the edit image, or the work image that lacks the first
// block (its offsets are kFlashBlockSize lower).
enum class ImageKind { Edit, Work };

constexpr std::uint32_t FileOffset(ImageKind kind, std::uint32_t edit_offset) {
  return kind == ImageKind::Edit ? edit_offset : WorkFromEdit(edit_offset);
}

inline constexpr std::uint32_t kEditImageBlocks = 32;
inline constexpr std::uint32_t kWorkImageBlocks = 31;
inline constexpr std::uint32_t kMergedBinBlocks = 64;
inline constexpr std::uint32_t kEditImageSize = kEditImageBlocks * kFlashBlockSize;  // 0x200000
inline constexpr std::uint32_t kWorkImageSize = kWorkImageBlocks * kFlashBlockSize;  // 0x1F0000
inline constexpr std::uint32_t kMergedBinSize = kMergedBinBlocks * kFlashBlockSize;  // 0x400000

// A region of the image, placed by its edit image offset.
struct Region {
  std::uint32_t edit_offset;
  std::uint32_t size;
  constexpr std::uint32_t work_offset() const { return WorkFromEdit(edit_offset); }
  constexpr std::uint32_t edit_end() const { return edit_offset + size; }
};

// The first block is carried into the merged image unchanged and has no work image offset.
inline constexpr Region kFirstBlock{0x000000, kFlashBlockSize};
inline constexpr Region kFileDataArea{0x010000, 0x16EC00};
inline constexpr Region kDirectoryEntries{0x17EC00, 0xF00};  // 60 entries of 64 bytes
inline constexpr Region kEntryCountField{0x17FB00, 4};
inline constexpr Region kDirectoryGap{0x17FB04, 0xFC};
inline constexpr Region kManufacturerBlockRegion{0x17FC00, 0x40};
// Up to the key block: room for 73 records of 13 bytes.
inline constexpr Region kPartitionTableRegion{0x17FC40, 0x3C0};
inline constexpr Region kKeyBlock{0x180000, 0x10000};
inline constexpr Region kDefaultBlock{0x190000, 0x20000};
inline constexpr Region kRestOfImage{0x1B0000, 0x50000};

static_assert(kFileDataArea.edit_end() == kDirectoryEntries.edit_offset);
static_assert(kDirectoryEntries.edit_end() == kEntryCountField.edit_offset);
static_assert(kDirectoryGap.edit_end() == kManufacturerBlockRegion.edit_offset);
static_assert(kManufacturerBlockRegion.edit_end() == kPartitionTableRegion.edit_offset);
static_assert(kPartitionTableRegion.edit_end() == kKeyBlock.edit_offset);
static_assert(kRestOfImage.edit_end() == kEditImageSize);

// Copies edit image blocks 1 to 31 to a new work image of exactly 31 blocks, which replaces the
// old one in one step. Bytes that a short edit image does not hold are 0xFF. Raises IoError when
// the edit image cannot be read or the work image cannot be written; no partial work image is
// left behind then.
void BuildWorkImage(const std::string& edit_image_path, const std::string& work_image_path);
// The same from an edit image already open (or held in memory).
void BuildWorkImage(ByteFile& edit, const std::string& work_image_path);
// The same in memory: the work image of an edit image's bytes.
std::vector<std::uint8_t> WorkImageOf(std::span<const std::uint8_t> edit_image);
// The merged image in memory, as AssembleMergedBin writes it; the edit image must hold its
// first block.
std::vector<std::uint8_t> MergedBinOf(std::span<const std::uint8_t> edit_image,
                                      std::span<const std::uint8_t> work_image);

// Writes the 4 MiB merged image: edit image block 0, the work image, then 0xFF. The target is
// replaced in one step, so it is either the old file or the whole new one. Raises IoError when
// a source cannot be read in full or the target cannot be written.
void AssembleMergedBin(const std::string& edit_image_path, const std::string& work_image_path,
                       const std::string& merged_bin_path);

}  // namespace flashweld
