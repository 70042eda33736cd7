#include "workflow/ApplyEdits.h"

#include <algorithm>

#include "image/FileDirectory.h"
#include "image/ImageLayout.h"
#include "image/ImageTables.h"
#include "image/PartitionTable.h"
#include "image/Text.h"
#include "logo/LogoConversion.h"
#include "logo/StillPreviewModule.h"
#include "platform/ByteFile.h"

namespace flashweld {

namespace {

constexpr const char* kLogoEntryNames[] = {"boot", "menu", "radio"};

bool IsLogoEntry(const std::string& name) {
  return std::any_of(std::begin(kLogoEntryNames), std::end(kLogoEntryNames),
                     [&name](const char* logo) { return NamesEqual(name, logo); });
}

AppliedEdits Refused(EditFault fault, std::string problem) {
  AppliedEdits refused;
  refused.fault = fault;
  refused.problem = std::move(problem);
  return refused;
}

// Stores one entry's new payload in staged, or says why it cannot be.
std::optional<std::string> StageEntry(ImageTables& staged, const EntryEdit& edit) {
  const int j = edit.index;
  if (j < 1 || j >= staged.EntryCount) {
    return edit.source + ": entry " + std::to_string(j) + " is not among entries 1 to " +
           std::to_string(staged.EntryCount - 1);
  }
  const std::string name = EntryName(staged.FileDirectory[std::size_t(j)]);
  const std::string item = "entry " + std::to_string(j) + " (\"" + Printable(name) + "\")";
  const std::int64_t length = std::int64_t(edit.payload.size());
  if (IsLogoEntry(name)) {
    if (length < WaitingRule::kSmallestResult || length > WaitingRule::kLargestResult) {
      return edit.source + ": " + std::to_string(length) + " bytes; the logo of " + item +
             " holds 1 to " + std::to_string(WaitingRule::kLargestResult);
    }
    // The device shows a logo as a still; other bytes would leave it with a blank screen.
    if (!LooksLikeMpegStill(edit.payload)) {
      return edit.source + ": the logo of " + item +
             " must be an MPEG-2 still, which starts with a sequence header (00 00 01 B3)";
    }
  }
  if (length > kMaxPayloadLength) {
    return edit.source + ": " + std::to_string(length) + " bytes; " + item + " holds at most " +
           std::to_string(kMaxPayloadLength);
  }
  const std::int64_t room =
      FreeSpace(staged) + Align16(SpaceLength(staged.FileDirectory[std::size_t(j)]));
  if (!ReplacePayload(staged, j, edit.payload)) {
    return edit.source + ": " + std::to_string(length) + " bytes (" +
           std::to_string(Align16(length)) + " with alignment) do not fit " + item + ": " +
           std::to_string(room) + " bytes are free with its own room; the file is overflow";
  }
  return std::nullopt;
}

// Only a "modelid" entry among entries 1 and up takes a ModeID text; how long a text may be
// is the rule of the field it is typed in (ValidateModeId).
std::optional<std::string> ModeIdProblem(const ImageTables& tables, const Edits& edits) {
  if (!HasWritableModelId(tables)) {
    return edits.modeid_source +
           " was changed, but the image has no \"modelid\" entry among entries 1 and up to hold it";
  }
  return std::nullopt;
}

}  // namespace

AppliedEdits ApplyEdits(ImageTables& tables, ByteFile& work, const Edits& edits) {
  // What a refusal puts back: the directory, and the payloads that the edits replaced (the
  // slot store is too large to copy whole).
  const FileDirectory directory = tables.FileDirectory;
  const std::int32_t entry_count = tables.EntryCount;
  std::vector<std::pair<int, std::vector<std::uint8_t>>> replaced;
  const auto refuse = [&](EditFault fault, std::string problem) {
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
      std::copy(it->second.begin(), it->second.end(), tables.SlotStore.Buffer(it->first - 1).begin());
    }
    tables.FileDirectory = directory;
    tables.EntryCount = entry_count;
    return Refused(fault, std::move(problem));
  };

  for (const EntryEdit& edit : edits.entries) {
    if (edit.index >= 1 && edit.index < tables.EntryCount) {
      const auto buffer = tables.SlotStore.Buffer(edit.index - 1);
      const auto length = std::size_t(
          std::clamp(TransferLength(tables.FileDirectory[std::size_t(edit.index)]), 0,
                     kMaxPayloadLength));
      replaced.emplace_back(edit.index, std::vector<std::uint8_t>(buffer.begin(),
                                                                  buffer.begin() + length));
    }
    if (auto problem = StageEntry(tables, edit)) return refuse(EditFault::Entry, *problem);
  }
  if (edits.modeid) {
    if (auto problem = ModeIdProblem(tables, edits)) {
      return refuse(EditFault::ModeId, *problem);
    }
  }

  AppliedEdits applied;
  // The directory goes first: it is the one write that can still be refused, and the blocks
  // lie apart from it, so a refusal leaves the work image untouched.
  if (edits.lay_out || !edits.entries.empty() || edits.modeid) {
    if (!WriteDirectory(tables, work, edits.modeid)) {
      return refuse(EditFault::Overflow,
                     "the payloads laid out behind entry 0 would run past the file data area's " +
                         std::to_string(kFileDataArea.size) +
                         " bytes (free space after the changes: " +
                        std::to_string(FreeSpace(tables)) + ")");
    }
    applied.directory_written = true;
  }
  if (edits.default_block) work.WriteAt(kDefaultBlock.work_offset(), *edits.default_block);
  if (edits.key_block) work.WriteAt(kKeyBlock.work_offset(), *edits.key_block);
  applied.written = applied.directory_written || edits.default_block || edits.key_block;

  // Every change to the work image leaves the checked partitions' checksums true: a stale one
  // would make the device refuse the image. An unchanged image keeps them as they were.
  if (applied.written || edits.work_changed) {
    const PartitionTable before = tables.PartitionTable;
    RefreshPartitionTable(tables, work);
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (before[i].Crc != tables.PartitionTable[i].Crc) {
        applied.checksums.push_back({i, before[i].Crc, tables.PartitionTable[i].Crc});
      }
    }
  }
  applied.free_space = FreeSpace(tables);
  return applied;
}

}  // namespace flashweld
