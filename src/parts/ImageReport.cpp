/*
 * Reads an image or a container into a report without changing the file, then judges that report.
 * InspectImage loads the directory and the partition table into a temporary state and stops with
 * problem set if either is refused; otherwise it goes on to the entries, the key block and the
 * partition CRCs. InspectContainer fills its report from a record scan. JudgeImage and
 * JudgeContainer work on the finished report alone and read no file.
 */
#include "parts/ImageReport.h"

#include <algorithm>
#include <memory>

#include "dld/KeyCompression.h"
#include "platform/ByteFile.h"
#include "platform/ByteOrder.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "session/DefineConstruction.h"
#include "workflow/Refusals.h"

namespace flashweld {

namespace {

// Check is looked at first, so a partition not marked for checking is "unchecked" even when its
// block lies outside the file.
std::string PartitionStatus(const PartitionRecord& record,
                            const std::optional<std::uint32_t>& crc) {
  if (record.Check != 1) return "unchecked";
  if (!crc) return "outside";
  return *crc == record.Crc ? "ok" : "stale";
}

}  // namespace

ImageReport InspectImage(const std::string& path) {
  // One read: the image is walked in memory.
  ByteFile image = ByteFile::ReadWhole(path, kMergedBinSize);
  const std::uint64_t size = image.Size();
  if (size != kEditImageSize && size != kMergedBinSize && size != kWorkImageSize) {
    throw IoError(WrongSizeReason(
        path, size,
        {SizedKind("edit image", kEditImageSize), SizedKind("work image", kWorkImageSize),
         SizedKind("merged image", kMergedBinSize)}));
  }
  ImageReport report =
      InspectImage(image, size == kWorkImageSize ? ImageKind::Work : ImageKind::Edit);
  report.merged = size == kMergedBinSize;
  return report;
}

ImageReport InspectImage(ByteFile& image, ImageKind kind) {
  ImageReport report;
  report.kind = kind;
  report.size = image.Size();
  // The slot store alone takes almost 4 MB: keep the state off the stack.
  auto state = std::make_unique<WorkState>();
  // The directory's check already places every payload inside the image: a report does not
  // need the payloads themselves.
  if (!LoadDirectory(*state, image, {}, report.kind, &report.problem) ||
      !ReadPartitionTable(*state, image, report.kind, &report.problem)) {
    // The report then has kind, size and problem; the rest keeps its defaults, so entries and
    // partitions are empty.
    return report;
  }
  report.modeid = ReadModelId(*state, image, report.kind);
  report.entry_count = state->EntryCount;
  report.free_space = FreeSpace(*state);
  for (int i = 0; i < state->EntryCount; ++i) {
    const DirectoryEntry& entry = state->FileDirectory[i];
    report.entries.push_back({i, entry, TransferLength(entry)});
  }
  report.manufacturer = state->ManufacturerBlock;
  std::vector<std::uint8_t> key_block(kKeyBlock.size);
  image.ReadAt(FileOffset(report.kind, kKeyBlock.edit_offset), key_block);
  report.key_block_compressed = ReadU32Le(key_block, kKeyMarkerOffset) == kKeyMarker;
  if (report.key_block_compressed) report.key_block_problem = CompressedKeyBlockProblem(key_block);
  for (std::size_t i = 0; i < state->PartitionTable.size(); ++i) {
    const PartitionRecord& record = state->PartitionTable[i];
    const auto crc = PartitionBlockCrc(image, report.kind, record.Address);
    report.partitions.push_back({int(i), record, crc, PartitionStatus(record, crc)});
  }
  return report;
}

ContainerReport InspectContainer(const std::string& path) {
  ByteFile container = ByteFile::ReadWhole(path, kMaxContainerSize);
  ContainerReport report;
  report.size = container.Size();
  std::uint8_t count = 0;
  if (container.ReadAt(kPartitionCountFileOffset, std::span(&count, 1)) == 1) {
    report.partition_count = count;
    report.mode = ModeForPartitionCount(count);
  }
  // A file too short to hold the count keeps -1 in the report, while the scan is given 0.
  report.scan = ScanDld(container, std::max(report.partition_count, 0), report.mode);
  return report;
}

bool LooksLikeContainer(const std::string& path) {
  if (ExtensionEqualsIgnoringCase(path, ".dld")) return true;
  try {
    ByteFile file = ByteFile::OpenForReading(path);
    const std::uint64_t size = file.Size();
    std::uint8_t tag = 0;
    // A raw image may happen to begin with the tag byte, so the edit and work sizes are ruled out
    // before the first byte is read.
    return size != kEditImageSize && size != kWorkImageSize &&
           file.ReadAt(0, std::span(&tag, 1)) == 1 && tag == kHeaderTag;
  } catch (const IoError&) {
    return false;  // the image branch reports why the file cannot be read
  }
}

const char* KindName(const ImageReport& report) {
  // Tested first, because a merged image carries the kind Edit.
  if (report.merged) return "merged";
  return report.kind == ImageKind::Edit ? "edit" : "work";
}

std::uint64_t PartitionFileOffset(ImageKind kind, std::uint32_t address) {
  const std::uint32_t base = kind == ImageKind::Edit ? kFlashBase : kWorkImageBase;
  // An address below the base would wrap around in unsigned arithmetic, so it gives 0, the same as
  // the base itself; base + 0x20000 gives 0x20000.
  return address >= base ? address - base : 0;
}

// A block outside the file fails like a stale one. With the statuses ok, stale and unchecked,
// checked is 2 and failed holds one. A report with a problem has no partitions, so problem has to
// be looked at separately.
ImageVerdict JudgeImage(const ImageReport& report) {
  ImageVerdict verdict;
  for (const PartitionReport& p : report.partitions) {
    if (p.record.Check != 1) continue;
    ++verdict.checked;
    if (p.status != "ok") verdict.failed.push_back(p);
  }
  verdict.key_block_failed = report.key_block_compressed && !report.key_block_problem.empty();
  return verdict;
}

Checked<ConversionMode> JudgeContainer(const ContainerReport& report) {
  // A count that names no kind is reported ahead of any scan error.
  if (!report.mode) {
    return Problem{"partition count " + std::to_string(report.partition_count) +
                   " names no container kind (70, 2 or 1)"};
  }
  if (!report.scan.error.empty()) return Problem{report.scan.error};
  return *report.mode;
}

}  // namespace flashweld
