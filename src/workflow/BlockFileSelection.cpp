/*
 * Puts a default or key block file chosen by the user on record for a later Start. Both kinds take
 * the same path, with a small table of member pointers choosing the edit, conversion mode and
 * state fields. The choice first passes the working-file check and then AcceptBlockFile, and
 * nothing is written or recorded until both have let it through.
 */
#include "workflow/BlockFileSelection.h"

#include <optional>

#include "platform/ByteFile.h"
#include "session/DefineConst.h"
#include "session/DefineConstruction.h"
#include "session/MainWindowPort.h"
#include "workflow/Refusals.h"

namespace flashweld {

namespace {

struct BlockColumn {
  EditField edit;
  ConversionMode mode;
  bool WorkState::*pending;
  std::string WorkState::*path;
};

const BlockColumn& ColumnOf(BlockKind kind) {
  static const BlockColumn kDefault{EditField::Default, cmDefault, &WorkState::DefaultPending,
                                    &WorkState::DefaultFilePath};
  static const BlockColumn kKey{EditField::Key, cmKey, &WorkState::KeyPending,
                                &WorkState::KeyFilePath};
  return kind == BlockKind::Default ? kDefault : kKey;
}

}  // namespace

void SelectBlockFile(WorkState& state, MainWindowPort& window, BlockKind kind) {
  const std::optional<std::string> chosen = window.ChooseFile(kOpenBlockFilter, kOpenBlockTitle);
  if (!chosen) return;
  const BlockColumn& column = ColumnOf(kind);
  if (IsWorkingFile(state, *chosen)) {
    window.ShowErrorBox(WithReason(kMsgNameReserved, WorkingFileReason(*chosen)));
    return;
  }
  const Checked<AcceptedBlock> accepted = AcceptBlockFile(*chosen, kind);
  if (!accepted) {
    window.ShowErrorBox(accepted.problem());
    return;
  }
  std::string block_file = *chosen;
  if (accepted->converted) {
    // Written only now that the block is accepted: an earlier accepted container of the same
    // kind is held in this very file.
    block_file = ConversionOutputPath(state, column.mode);
    WriteFileInOneStep(block_file, [&](ByteFile& file) {
      file.WriteAt(0, accepted->bytes);
      return true;
    });
    NoteWrittenFile(state, block_file);
  }
  // For a container the two names differ: the edit shows the .dld the user chose, while the
  // recorded path is the converted file. The fields are set last, so an IoError raised above
  // leaves the earlier choice in force.
  window.SetEditText(column.edit, *chosen);
  state.*column.pending = true;
  state.*column.path = block_file;
}

}  // namespace flashweld
