/*
 * Reads an edit or work image into an ImageReport through the loaders that the window uses. The
 * file's size alone picks the kind, and the kind is then passed to every step. The loaders fill
 * one WorkState in order, and the report is copied out of it only when all three accept the image.
 */
#include "cli/ImageReport.h"

#include <memory>

#include "cli/ConsolePort.h"
#include "platform/ByteFile.h"
#include "platform/IoError.h"
#include "shell/DefineConstruction.h"

namespace flashweld {

namespace {

std::string PartitionStatus(const PartitionRecord& record,
                            const std::optional<std::uint32_t>& crc) {
  // The order matters: a record that is not marked for checking is "unchecked" even when its block
  // lies outside the file, and the empty CRC must be ruled out before it is dereferenced.
  if (record.Check != 1) return "unchecked";
  if (!crc) return "outside";
  return *crc == record.Crc ? "ok" : "stale";
}

}  // namespace

ImageReport InspectImage(const std::string& path) {
  ByteFile image = ByteFile::OpenForInspection(path);
  ImageReport report;
  report.size = image.Size();
  if (report.size == kEditImageSize) {
    report.kind = ImageKind::Edit;
  } else if (report.size == kWorkImageSize) {
    report.kind = ImageKind::Work;
  } else {
    // No other size is guessed at, so a file one byte too long is refused as well.
    throw IoError("\"" + path + "\" is neither an edit image (2097152 bytes) nor a work image " +
                  "(2031616 bytes): it has " + std::to_string(report.size) + " bytes");
  }

  // The slot store alone takes almost 4 MB: keep the state off the stack.
  auto state = std::make_unique<WorkState>();
  // A stream without a buffer drops what is written to it. The loaders want a port for their
  // messages, and the caller gets the reason through report.problem instead.
  std::ostream null_stream(nullptr);
  ConsolePort quiet(null_stream, null_stream);
  // The first refusal stops the chain, so no step runs on a state that an earlier one rejected.
  // The report then holds the kind, the size and the problem, with no entries or partitions.
  if (!LoadDirectory(*state, image, quiet, report.kind, &report.problem) ||
      !LoadSlots(*state, image, quiet, report.kind, &report.problem) ||
      !ReadPartitionTable(*state, image, report.kind, &report.problem)) {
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
  for (std::size_t i = 0; i < state->PartitionTable.size(); ++i) {
    const PartitionRecord& record = state->PartitionTable[i];
    // The CRC is computed for unchecked records too, so the report can show it beside the stored
    // one.
    const auto crc = PartitionBlockCrc(image, report.kind, record.Address);
    report.partitions.push_back({int(i), record, crc, PartitionStatus(record, crc)});
  }
  return report;
}

}  // namespace flashweld
