/*
 * Converts between the images one 64 KiB block at a time: the work image is the edit image without
 * its first block, and the merged image puts that block back in front. Both conversions exist for
 * files and for bytes in memory. The file versions pass one reused block buffer through the
 * callback of WriteFileInOneStep. Building a work image fills what is lacking with 0xFF, while
 * AssembleMergedBin insists on full source blocks.
 */
#include "image/ImageLayout.h"

#include <algorithm>
#include <vector>

#include "platform/ByteFile.h"
#include "platform/IoError.h"

namespace flashweld {

namespace {

using Block = std::vector<std::uint8_t>;

// The size of buffer decides how much must be read; a shorter count raises IoError.
void ReadFullBlock(ByteFile& source, std::uint64_t offset, Block& buffer) {
  if (source.ReadAt(offset, buffer) != buffer.size()) {
    throw IoError("File \"" + source.Path() + "\" is too short: no full block at offset " +
                  std::to_string(offset));
  }
}

}  // namespace

void BuildWorkImage(const std::string& edit_image_path, const std::string& work_image_path) {
  ByteFile edit = ByteFile::OpenForReading(edit_image_path);
  BuildWorkImage(edit, work_image_path);
}

void BuildWorkImage(ByteFile& edit, const std::string& work_image_path) {
  Block buffer(kFlashBlockSize);
  WriteFileInOneStep(work_image_path, [&](ByteFile& work) {
    for (std::uint32_t i = 0; i < kWorkImageBlocks; ++i) {
      // The buffer still holds the previous block, so it is refilled before a read that may be
      // short. An edit image of 0x18000 bytes gives 0x8000 bytes for i = 0, then 0xFF to the end.
      std::fill(buffer.begin(), buffer.end(), 0xFF);
      edit.ReadAt(std::uint64_t{i + 1} * kFlashBlockSize, buffer);
      work.WriteAt(std::uint64_t{i} * kFlashBlockSize, buffer);
    }
    return true;
  });
}

std::vector<std::uint8_t> WorkImageOf(std::span<const std::uint8_t> edit_image) {
  // Bytes that a short edit image does not hold are 0xFF, as on erased flash.
  std::vector<std::uint8_t> work(kWorkImageSize, 0xFF);
  // The test keeps the unsigned subtraction below from wrapping; an image of one block or less
  // gives all 0xFF.
  if (edit_image.size() > kFlashBlockSize) {
    const auto held =
        edit_image.subspan(kFlashBlockSize)
            .first(std::min<std::size_t>(edit_image.size() - kFlashBlockSize, kWorkImageSize));
    std::copy(held.begin(), held.end(), work.begin());
  }
  return work;
}

std::vector<std::uint8_t> MergedBinOf(std::span<const std::uint8_t> edit_image,
                                      std::span<const std::uint8_t> work_image) {
  // The limit on work_image keeps the second copy, which starts one block in, inside merged.
  if (edit_image.size() < kFlashBlockSize || work_image.size() > kMergedBinSize - kFlashBlockSize) {
    throw IoError("The merged image needs the edit image's first block and at most " +
                  std::to_string(kMergedBinSize - kFlashBlockSize) + " bytes of work image");
  }
  std::vector<std::uint8_t> merged(kMergedBinSize, 0xFF);
  std::copy_n(edit_image.begin(), kFlashBlockSize, merged.begin());
  std::copy(work_image.begin(), work_image.end(), merged.begin() + kFlashBlockSize);
  return merged;
}

void AssembleMergedBin(const std::string& edit_image_path, const std::string& work_image_path,
                       const std::string& merged_bin_path) {
  ByteFile edit = ByteFile::OpenForReading(edit_image_path);
  ByteFile work = ByteFile::OpenForReading(work_image_path);
  Block buffer(kFlashBlockSize);
  WriteFileInOneStep(merged_bin_path, [&](ByteFile& merged) {
    ReadFullBlock(edit, 0, buffer);
    merged.WriteAt(0, buffer);
    // Merged block i takes work block i - 1: block 31 takes the last one, at 0x1E0000, and block
    // 32 is the first filled with 0xFF.
    for (std::uint32_t i = 1; i < kMergedBinBlocks; ++i) {
      const std::uint64_t source_offset = std::uint64_t{i - 1} * kFlashBlockSize;
      if (i - 1 < kWorkImageBlocks) {
        ReadFullBlock(work, source_offset, buffer);
      } else {
        // Past the work image's 31 blocks the merged image is erased flash.
        std::fill(buffer.begin(), buffer.end(), 0xFF);
        // Bytes of a work file longer than 31 blocks replace the fill here.
        work.ReadAt(source_offset, buffer);
      }
      merged.WriteAt(std::uint64_t{i} * kFlashBlockSize, buffer);
    }
    return true;
  });
}

}  // namespace flashweld
