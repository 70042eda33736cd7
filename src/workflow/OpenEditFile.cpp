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
#include "workflow/Refusals.h"

namespace flashweld {

namespace {

constexpr int kFullImagePartitions = 70;

// The image, or why it cannot be opened.
std::optional<ByteFile> OpenImage(const std::string& path, std::string& why) {
  try {
    return ByteFile::OpenForReading(path);
  } catch (const IoError& error) {
    why = error.what();
    return std::nullopt;
  }
}

// The image's directory and partition table are checked whole before anything is taken over,
// so that a refused image leaves the last loaded one in place. Empty when both hold, else what
// is wrong with the first that does not.
std::string StructureProblem(ByteFile& image) {
  if (auto directory = ReadDirectoryTable(image, {}, ImageKind::Edit); !directory) {
    return directory.problem();
  }
  if (auto partitions = ReadPartitionData(image, ImageKind::Edit); !partitions) {
    return partitions.problem();
  }
  return {};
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
    window.ShowErrorBox(WithReason(kMsgNameReserved, WorkingFileReason(*chosen)));
    return;
  }

  std::string edit_image_path = *chosen;
  const bool edit_image_is_bin = !ExtensionEqualsIgnoringCase(*chosen, ".dld");
  if (!edit_image_is_bin) {
    // A container that cannot be read declares no count either: the same refusal, with the
    // system's reason.
    std::string why;
    int count = -1;
    try {
      count = ReadPartitionCount(*chosen);
      why = "\"" + *chosen + "\": " + PartitionCountReason(count, cmFullImage);
    } catch (const IoError& error) {
      why = error.what();
    }
    if (count != kFullImagePartitions) {
      window.SetEditText(EditField::OpenFile, "");
      window.ShowErrorBox(WithReason(kMsgPartitionNumberWrong, why));
      return;
    }
    if (const std::string failed = ConvertDldToBinReporting(state, *chosen, cmFullImage);
        !failed.empty()) {
      window.ShowErrorBox(WithReason(kMsgDldToBinWrong, failed));
      return;
    }
    edit_image_path = state.DldToBinPath;
  } else if (FileSizeOf(*chosen) != std::int32_t(kEditImageSize)) {
    window.ShowErrorBox(WithReason(
        kMsgSizeWrong,
        WrongSizeReason(*chosen, ExactSizeOf(*chosen), {SizedKind("edit image", kEditImageSize)})));
    return;
  }

  // The edit image is taken over only once its work image stands.
  BuildWorkImage(edit_image_path, state.WorkImagePath);
  NoteWrittenFile(state, state.WorkImagePath);
  state.EditImagePath = edit_image_path;
  state.EditImageIsBin = edit_image_is_bin;

  // Closed on every way out, also when a step below raises.
  std::string unopened;
  std::optional<ByteFile> image = OpenImage(state.EditImagePath, unopened);
  if (!image) {
    window.ShowErrorBox(WithReason(kMsgOpenFileError, unopened));
    return;
  }
  if (const std::string problem = StructureProblem(*image); !problem.empty()) {
    window.ShowErrorBox(WithReason(kMsgImageStructureWrong, "\"" + *chosen + "\": " + problem));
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
