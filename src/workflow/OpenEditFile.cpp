#include "workflow/OpenEditFile.h"

#include <optional>
#include <string>

#include "image/FileDirectory.h"
#include "image/ImageLayout.h"
#include "image/PartitionTable.h"
#include "platform/ByteFile.h"
#include "platform/PathText.h"
#include "platform/ProgramDirectory.h"
#include "session/DefineConst.h"
#include "session/DefineConstruction.h"
#include "session/MainWindowPort.h"
#include "workflow/Inputs.h"
#include "workflow/Refusals.h"

namespace flashweld {

void OpenEditFile(WorkState& state, MainWindowPort& window) {
  const std::optional<std::string> chosen = window.ChooseFile(kOpenImageFilter, kOpenImageTitle);
  if (!chosen) return;
  // Everything Open writes goes to the program directory: one that cannot be written stops it
  // before anything changes.
  RequireWritableDirectory(state.ProgramDir);
  // What a run ended while writing left there is of no use to anyone.
  RemoveLeftoverTemporaryFiles(state.ProgramDir);
  if (IsWorkingFile(state, *chosen, *chosen)) {
    window.ShowErrorBox(WithReason(kMsgNameReserved, WorkingFileReason(*chosen)));
    return;
  }
  // Everything that can refuse the file is checked on the bytes read, before anything is taken
  // over or deleted: a refused Open leaves the loaded image, its working files and the pending
  // choices as they were.
  Checked<AcceptedEditImage> accepted = AcceptEditFile(*chosen);
  if (!accepted) {
    window.ShowErrorBox(accepted.problem());
    return;
  }

  window.SetEditText(EditField::OpenFile, FileNamePart(*chosen));
  DeriveWorkingPaths(state, *chosen);
  DeleteWorkingFiles(state, *chosen, PendingChoices::Keep);
  ByteFile image = ByteFile::Viewing(accepted->image, *chosen);
  try {
    // The files first: a step that fails leaves no image loaded, never the last one's tables
    // over working files that are no longer its own.
    std::string edit_image_path = *chosen;
    if (!accepted->is_bin) {
      edit_image_path = state.DldToBinPath;
      WriteFileInOneStep(edit_image_path, [&](ByteFile& file) {
        file.WriteAt(0, accepted->image);
        return true;
      });
      NoteWrittenFile(state, edit_image_path);
    }
    BuildWorkImage(image, state.WorkImagePath);
    NoteWrittenFile(state, state.WorkImagePath);
    state.EditImagePath = edit_image_path;
    state.EditImageIsBin = accepted->is_bin;
    ExportManufacturerData(state.MfgInfoPath, image);
    NoteWrittenFile(state, state.MfgInfoPath);
  } catch (...) {
    state.EditImagePath.clear();
    window.EnableImageButtons(false);
    window.SetEditText(EditField::OpenFile, "");
    window.SetEditText(EditField::ModeId, "");
    throw;
  }

  const Yield yield = [&window] { window.ProcessMessages(); };
  LoadDirectory(state, image, yield);
  LoadSlots(state, image, yield);
  window.SetEditText(EditField::ModeId, ReadModelId(state, image));
  ReadPartitionTable(state, image);
  // A typed ModeID is written only into a "modelid" entry among entries 1 and up; without one
  // it would be dropped silently, so the field takes no typing then.
  window.SetModeIdEditable(HasWritableModelId(state));
  window.EnableImageButtons(true);
}

}  // namespace flashweld
