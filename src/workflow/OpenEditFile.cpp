#include "workflow/OpenEditFile.h"

#include <optional>

#include "dld/DldReader.h"
#include "image/FileDirectory.h"
#include "image/ImageLayout.h"
#include "image/PartitionTable.h"
#include "platform/ByteFile.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "platform/ProgramDirectory.h"
#include "session/DefineConst.h"
#include "session/DefineConstruction.h"
#include "session/MainWindowPort.h"

namespace flashweld {

namespace {

constexpr int kFullImagePartitions = 70;

std::optional<ByteFile> OpenImage(const std::string& path) {
  try {
    return ByteFile::OpenForReading(path);
  } catch (const IoError&) {
    return std::nullopt;
  }
}

// The image's directory and partition table are checked whole before anything is taken over,
// so that a refused image leaves the last loaded one in place.
bool StructureAccepted(ByteFile& image) {
  return ReadDirectoryTable(image, {}, ImageKind::Edit) &&
         ReadPartitionData(image, ImageKind::Edit);
}

}  // namespace

void OpenEditFile(WorkState& state, MainWindowPort& window) {
  const std::optional<std::string> chosen = window.ChooseFile(kOpenImageFilter, kOpenImageTitle);
  if (!chosen) return;
  // Everything Open writes goes to the program directory: one that cannot be written stops it
  // before anything changes.
  RequireWritableDirectory(state.ProgramDir);
  // What a run ended while writing left there is of no use to anyone.
  RemoveLeftoverTemporaryFiles(state.ProgramDir);
  window.SetEditText(EditField::OpenFile, FileNamePart(*chosen));
  DeriveWorkingPaths(state, *chosen);
  DeleteWorkingFiles(state, *chosen, PendingChoices::Keep);
  if (IsWorkingFile(state, *chosen)) {
    window.ShowErrorBox(kMsgNameReserved);
    return;
  }

  std::string edit_image_path = *chosen;
  const bool edit_image_is_bin = !ExtensionEqualsIgnoringCase(*chosen, ".dld");
  if (!edit_image_is_bin) {
    // A container that cannot be read declares no count either: the same refusal, with the
    // reason (which file, why) on a line of its own.
    std::string unreadable;
    int count = -1;
    try {
      count = ReadPartitionCount(*chosen);
    } catch (const IoError& error) {
      unreadable = std::string("\n") + error.what();
    }
    if (count != kFullImagePartitions) {
      window.SetEditText(EditField::OpenFile, "");
      window.ShowErrorBox(kMsgPartitionNumberWrong + unreadable);
      return;
    }
    if (!ConvertDldToBin(state, *chosen, cmFullImage)) {
      window.ShowErrorBox(kMsgDldToBinWrong);
      return;
    }
    edit_image_path = state.DldToBinPath;
  } else if (FileSizeOf(*chosen) != std::int32_t(kEditImageSize)) {
    window.ShowErrorBox(kMsgSizeWrong);
    return;
  }

  // The edit image is taken over only once its work image stands.
  BuildWorkImage(edit_image_path, state.WorkImagePath);
  NoteWrittenFile(state, state.WorkImagePath);
  state.EditImagePath = edit_image_path;
  state.EditImageIsBin = edit_image_is_bin;

  // Closed on every way out, also when a step below raises.
  std::optional<ByteFile> image = OpenImage(state.EditImagePath);
  if (!image) {
    window.ShowErrorBox(kMsgOpenFileError);
    return;
  }
  if (!StructureAccepted(*image)) {
    window.ShowErrorBox(kMsgImageStructureWrong);
    return;
  }
  const Yield yield = [&window] { window.ProcessMessages(); };
  LoadDirectory(state, *image, yield);
  LoadSlots(state, *image, yield);
  window.SetEditText(EditField::ModeId, ReadModelId(state, *image));
  ExportManufacturerData(state.MfgInfoPath, *image);
  NoteWrittenFile(state, state.MfgInfoPath);
  ReadPartitionTable(state, *image);
  // A typed ModeID is written only into a "modelid" entry among entries 1 and up; without one
  // it would be dropped silently, so the field takes no typing then.
  window.SetModeIdEditable(HasWritableModelId(state));
  window.EnableImageButtons(true);
  image->Close();
}

}  // namespace flashweld
