/*
 * Brings raw images of three sizes and containers of three kinds into one form, HeldImage::held,
 * that can be addressed by offset. ReadHeld picks the branch and checks the size or the partition
 * count; for a container it runs ConvertHeld, which decompresses into memory and keeps the records
 * on the way. RegionBytes, Payload and KeyBlock then cut their spans from held. Whole images are
 * also inspected, and one with a refused directory or partition table is never handed out.
 */
#include "parts/HeldImage.h"

#include <algorithm>

#include "dld/KeyCompression.h"
#include "platform/ByteFile.h"
#include "platform/IoError.h"
#include "platform/RefusedInput.h"
#include "workflow/Refusals.h"

namespace flashweld {

namespace {

// Rows stand in offset order and first_block has to stay the first: RegionsOf drops row 0 for a
// work image and appends the merged tail after the last.
constexpr PartRegion kImageRegions[] = {
    {"first_block", "first-block.bin", kFirstBlock, false},
    {"file_data_area", "file-data-area.bin", kFileDataArea, false},
    {"directory_entries", "directory.bin", kDirectoryEntries, true},
    {"entry_count", "entry-count.bin", kEntryCountField, true},
    {"directory_gap", "directory-gap.bin", kDirectoryGap, false},
    {"manufacturer_block", "manufacturer.bin", kManufacturerBlockRegion, true},
    {"partition_table", "partition-table.bin", kPartitionTableRegion, true},
    {"key_block", "key.bin", kKeyBlock, false},
    {"default_block", "default.bin", kDefaultBlock, false},
    {"rest", "rest.bin", kRestOfImage, false},
};

std::uint32_t HeldSizeOf(ConversionMode mode) {
  switch (mode) {
    case cmFullImage: return kEditImageSize;
    case cmDefault: return kDefaultBlock.size;
    case cmKey: return kKeyBlock.size;
  }
  return 0;
}

HeldKind KindOfMode(ConversionMode mode) {
  switch (mode) {
    case cmFullImage: return HeldKind::ImageContainer;
    case cmDefault: return HeldKind::DefaultContainer;
    case cmKey: return HeldKind::KeyContainer;
  }
  return HeldKind::ImageContainer;
}

}  // namespace

Layout LayoutOf(HeldKind kind) {
  if (kind == HeldKind::DefaultContainer) return Layout::DefaultBlock;
  if (kind == HeldKind::KeyContainer) return Layout::KeyBlock;
  return Layout::Image;
}

bool IsContainer(HeldKind kind) {
  return kind == HeldKind::ImageContainer || kind == HeldKind::DefaultContainer ||
         kind == HeldKind::KeyContainer;
}

const char* SourceKindName(HeldKind kind) {
  switch (kind) {
    case HeldKind::Edit: return "edit";
    case HeldKind::Work: return "work";
    case HeldKind::Merged: return "merged";
    default: return "dld";
  }
}

const char* LayoutName(Layout layout) {
  switch (layout) {
    case Layout::Image: return "image";
    case Layout::DefaultBlock: return "default block";
    case Layout::KeyBlock: return "key block";
  }
  return "image";
}

// The block layouts start at offset 0, because held is then nothing but that block; in the image
// layout the same block keeps its edit image offset.
std::vector<PartRegion> RegionsOf(HeldKind kind) {
  switch (LayoutOf(kind)) {
    case Layout::DefaultBlock: return {{"default_block", "default.bin", {0, kDefaultBlock.size}}};
    case Layout::KeyBlock: return {{"key_block", "key.bin", {0, kKeyBlock.size}}};
    case Layout::Image: break;
  }
  std::vector<PartRegion> regions(std::begin(kImageRegions), std::end(kImageRegions));
  if (kind == HeldKind::Work) regions.erase(regions.begin());
  if (kind == HeldKind::Merged) regions.push_back({"merged_tail", "merged-tail.bin", kMergedTail});
  return regions;
}

std::span<const std::uint8_t> HeldImage::RegionBytes(const Region& region) const {
  // The tail is kept apart from held, so a region starting at 2 MiB or later yields all of
  // merged_tail, whatever its size says. Other regions must lie inside held, as subspan does not
  // check.
  if (region.edit_offset >= kMergedTail.edit_offset) return merged_tail;
  return std::span(held).subspan(region.edit_offset, region.size);
}

std::optional<std::span<const std::uint8_t>> HeldImage::Payload(const EntryReport& entry) const {
  // Entry offsets count from the second flash block: Offset 0x200 with length 0x100 covers held
  // bytes 0x10200 to 0x102FF. The sum is made in 64 bits, so a large Offset cannot overflow before
  // the range check.
  const std::int64_t start = std::int64_t{entry.entry.Offset} + kFlashBlockSize;
  if (layout() != Layout::Image || entry.entry.Offset < 0 || entry.length < 0 ||
      entry.length > kMaxPayloadLength || start + entry.length > std::int64_t(held.size())) {
    return std::nullopt;
  }
  return std::span(held).subspan(std::size_t(start), std::size_t(entry.length));
}

std::optional<std::span<const std::uint8_t>> HeldImage::KeyBlock() const {
  switch (layout()) {
    case Layout::Image: return std::span(held).subspan(kKeyBlock.edit_offset, kKeyBlock.size);
    case Layout::KeyBlock: return std::span(held);
    case Layout::DefaultBlock: return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> ReadAll(ByteFile& file) {
  std::vector<std::uint8_t> bytes(file.Size());
  bytes.resize(file.ReadAt(0, bytes));
  return bytes;
}

// The callback collects the parts while ConvertDld writes the converted bytes to an in-memory
// output. parts is assigned only at the end, so it stays untouched when a bad record raises
// RefusedInput.
std::vector<std::uint8_t> ConvertHeld(std::span<const std::uint8_t> container, ConversionMode mode,
                                      const std::string& label, ContainerParts* parts) {
  ByteFile input = ByteFile::Viewing(container, label);
  ByteFile output = ByteFile::InMemory({}, label);
  ContainerParts collected;
  collected.mode = mode;
  const DldScan scan =
      ConvertDld(input, mode, output,
                 [&](const DldRecord& record, int, std::span<const std::uint8_t> decompressed) {
                   collected.checksums.push_back(record.checksum);
                   if (record.tag == kDescriptorTag) {
                     collected.descriptor_payloads.push_back(record.payload);
                   } else if (record.tag == kDataTag) {
                     collected.partitions.emplace_back(decompressed.begin(), decompressed.end());
                   }
                 });
  if (!scan.error.empty()) throw RefusedInput("\"" + label + "\": " + scan.error);
  std::vector<std::uint8_t> held = output.Release();
  // Taken before the resize, which hides how much the records really gave.
  collected.converted_size = held.size();
  // Cuts a longer result and fills a shorter one with 0xFF: a default container that converts to
  // 100 KiB gets 28 KiB of filler to reach 128 KiB.
  held.resize(HeldSizeOf(mode), 0xFF);
  collected.records = scan.records;
  const DldRecordReport& last = scan.records.back();
  collected.records_end = std::uint64_t(last.offset) + last.size;
  if (parts != nullptr) *parts = std::move(collected);
  return held;
}

HeldImage ReadHeld(const std::string& path) {
  HeldImage image;
  image.path = path;
  if (LooksLikeContainer(path)) {
    image.bytes = ReadWholeFile(path, kMaxContainerSize);
    const int count = ReadPartitionCount(path);
    const auto mode = ModeForPartitionCount(count);
    if (!mode) {
      throw RefusedInput("\"" + path + "\": partition count " + std::to_string(count) +
                         " names no container kind (70, 2 or 1)");
    }
    image.kind = KindOfMode(*mode);
    ContainerParts parts;
    image.held = ConvertHeld(image.bytes, *mode, path, &parts);
    image.container = std::move(parts);
    // Only a full image has a directory to inspect; the block containers leave report empty, so
    // the problem check at the end passes them by.
    if (*mode == cmFullImage) {
      ByteFile converted = ByteFile::Viewing(image.held, path);
      image.report = InspectImage(converted, ImageKind::Edit);
    }
  } else {
    const std::uint64_t size = ByteFile::OpenForReading(path).Size();
    if (size != kEditImageSize && size != kMergedBinSize && size != kWorkImageSize) {
      throw RefusedInput(WrongSizeReason(
          path, size,
          {SizedKind("edit image", kEditImageSize), SizedKind("work image", kWorkImageSize),
           SizedKind("merged image", kMergedBinSize), ".dld container"}));
    }
    image.bytes = ReadWholeFile(path, kMergedBinSize);
    // Its layout is cut by the size first seen.
    if (image.bytes.size() != size) {
      throw RefusedInput("\"" + path + "\" changed size while it was read");
    }
    const ImageKind layout = size == kWorkImageSize ? ImageKind::Work : ImageKind::Edit;
    image.kind = size == kWorkImageSize   ? HeldKind::Work
                 : size == kMergedBinSize ? HeldKind::Merged
                                          : HeldKind::Edit;
    ByteFile file = ByteFile::Viewing(image.bytes, path);
    image.report = InspectImage(file, layout);
    image.report->merged = image.kind == HeldKind::Merged;
    if (layout == ImageKind::Work) {
      // A filler of 0x10000 bytes plus the 0x1F0000 of a work image make 0x200000, so edit image
      // offsets hold. The report above was made from the unpadded bytes.
      image.held.assign(kFlashBlockSize, 0xFF);
      image.held.insert(image.held.end(), image.bytes.begin(), image.bytes.end());
    } else {
      image.held.assign(image.bytes.begin(), image.bytes.begin() + kEditImageSize);
      image.merged_tail.assign(image.bytes.begin() + kEditImageSize, image.bytes.end());
    }
  }
  // A stale partition CRC or a bad compressed key block does not set problem: these are recorded
  // in other fields of the report, and the file is still accepted.
  if (image.report && !image.report->problem.empty()) {
    throw RefusedInput("\"" + path + "\": " + image.report->problem);
  }
  return image;
}

Checked<ConversionMode> UnpackMode(int declared_count, std::optional<ConversionMode> asked) {
  const std::optional<ConversionMode> mode = asked ? asked : ModeForPartitionCount(declared_count);
  if (!mode) {
    return Problem{"partition count " + std::to_string(declared_count) +
                   " names no container kind"};
  }
  // An asked mode does not override the count but has to agree with it: the key mode is refused
  // for a container that declares 70 partitions.
  if (declared_count != PartitionsOf(*mode)) {
    return Problem{PartitionCountReason(declared_count, *mode)};
  }
  return *mode;
}

// Bytes beyond the shorter length count as different. For {1,2,3} and {1,9,3,4}, index 1 sets
// first to 1 and count to 1, and the extra byte makes count 2. Equal input gives nothing.
std::optional<ByteDifference> CompareBytes(std::span<const std::uint8_t> a,
                                           std::span<const std::uint8_t> b) {
  const std::size_t common = std::min(a.size(), b.size());
  std::optional<ByteDifference> difference;
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) continue;
    if (!difference) difference = ByteDifference{i, 0};
    ++difference->count;
  }
  if (a.size() != b.size()) {
    if (!difference) difference = ByteDifference{common, 0};
    difference->count += std::max(a.size(), b.size()) - common;
  }
  return difference;
}

}  // namespace flashweld
