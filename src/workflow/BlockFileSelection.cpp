#include "workflow/BlockFileSelection.h"

#include <optional>

#include "dld/DldReader.h"
#include "dld/KeyCompression.h"
#include "platform/ByteFile.h"
#include "platform/PathText.h"
#include "session/DefineConst.h"
#include "session/DefineConstruction.h"
#include "session/MainWindowPort.h"
#include "workflow/Refusals.h"

namespace flashweld {

namespace {

struct BlockColumn {
  EditField edit;
  std::int32_t raw_size;
  const char* raw_kind;  // what a raw file of raw_size is, in messages
  ConversionMode mode;
  bool WorkState::*pending;
  std::string WorkState::*path;
};

const BlockColumn& ColumnOf(BlockKind kind) {
  static const BlockColumn kDefault{EditField::Default,         0x20000,
                                    "raw default block",        cmDefault,
                                    &WorkState::DefaultPending, &WorkState::DefaultFilePath};
  static const BlockColumn kKey{EditField::Key,         0x10000,
                                "raw key block",        cmKey,
                                &WorkState::KeyPending, &WorkState::KeyFilePath};
  return kind == BlockKind::Default ? kDefault : kKey;
}

}  // namespace

void SelectBlockFile(WorkState& state, MainWindowPort& window, BlockKind kind) {
  const std::optional<std::string> chosen = window.ChooseFile(kOpenBlockFilter, kOpenBlockTitle);
  if (!chosen) return;
  const BlockColumn& column = ColumnOf(kind);
  window.SetEditText(column.edit, *chosen);
  if (IsWorkingFile(state, *chosen)) {
    window.ShowErrorBox(WithReason(kMsgNameReserved, WorkingFileReason(*chosen)));
    return;
  }

  std::string block_file;
  if (ExtensionEqualsIgnoringCase(*chosen, ".dld")) {
    if (const int count = ReadPartitionCount(*chosen); count != PartitionsOf(column.mode)) {
      window.SetEditText(column.edit, "");
      window.ShowErrorBox(
          WithReason(kMsgPartitionNumberWrong,
                     "\"" + *chosen + "\": " + PartitionCountReason(count, column.mode)));
      return;
    }
    // The conversion replaces its output only when it succeeds, so an earlier accepted
    // container of the same kind stays applicable after a failure.
    if (const std::string failed = ConvertDldToBinReporting(state, *chosen, column.mode);
        !failed.empty()) {
      window.ShowErrorBox(WithReason(kMsgDldToBinWrong, failed));
      return;
    }
    block_file = ConversionOutputPath(state, column.mode);
  } else {
    if (FileSizeOf(*chosen) != column.raw_size) {
      window.ShowErrorBox(WithReason(
          kMsgFileOvertop,
          WrongSizeReason(*chosen, ExactSizeOf(*chosen),
                          {SizedKind(column.raw_kind, std::uint64_t(column.raw_size))})));
      return;
    }
    block_file = *chosen;
  }
  // A key already in the compressed layout is stored as it is: one whose stream does not
  // decompress would give the device a key block it cannot read.
  if (kind == BlockKind::Key) {
    std::vector<std::uint8_t> block(kKeyBlockSize);
    block.resize(ByteFile::OpenForReading(block_file).ReadAt(0, block));
    const std::string problem =
        KeyBlockNeedsCompression(block) ? std::string() : CompressedKeyBlockProblem(block);
    if (!problem.empty()) {
      state.*column.pending = false;
      window.ShowErrorBox(std::string(kMsgReadKeyFailed) + "\n\"" + *chosen +
                          "\": the key block is in the compressed layout, but " + problem);
      return;
    }
  }
  state.*column.pending = true;
  state.*column.path = block_file;
}

}  // namespace flashweld
