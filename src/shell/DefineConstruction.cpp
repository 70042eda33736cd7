/*
 * Resets, names and removes the working files of a construction, and picks where a DLD conversion
 * writes. ResetWorkState empties the paths in WorkState, DeriveWorkingPaths fills the working ones
 * from the chosen file, and ConversionOutputPath and DeleteWorkingFiles read them back. The paths
 * must therefore be derived before a conversion or a clean-up can find its files.
 */
#include "shell/DefineConstruction.h"

#include <algorithm>
#include <limits>

#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/ProgramDirectory.h"
#include "shell/DefineConst.h"
#include "shell/MainWindowPort.h"

namespace flashweld {

void ResetWorkState(WorkState& state, MainWindowPort& window) {
  state.BootLogoPending = state.MenuLogoPending = state.RadioLogoPending = false;
  state.DefaultPending = state.KeyPending = state.EditImageIsBin = false;

  window.EnableImageButtons(false);

  for (std::string* path :
       {&state.BootLogoSource, &state.BootConvertCommand, &state.MenuLogoSource,
        &state.MenuConvertCommand, &state.RadioLogoSource, &state.RadioConvertCommand,
        &state.DefaultFilePath, &state.DefDldToBinPath, &state.KeyFilePath, &state.KeyToBinPath,
        &state.DldToBinPath, &state.MfgInfoPath, &state.CompressedKeyPath, &state.EditImagePath,
        &state.WorkImagePath, &state.MergedBinPath}) {
    path->clear();
  }

  for (EditField field : {EditField::OpenFile, EditField::Boot, EditField::Menu, EditField::Radio,
                          EditField::Default, EditField::Key, EditField::ModeId}) {
    window.SetEditText(field, "");
  }
  window.ClearThumbnails();
  window.SetModeCaption(kModeCaption);
  MakeProgramCopy();
}

void MakeProgramCopy() {
  const std::string dir = ProgramDirectory();
  CopyFileOverwrite(dir + kProgramFileName + kExecutableSuffix,
                    dir + kProgramCopyName + kExecutableSuffix);
}

void DeriveWorkingPaths(WorkState& state, const std::string& chosen_path) {
  const std::string name = FileNamePart(chosen_path);
  // Drops the last four characters, whatever they are: "phone.dld" gives "phone". A name of four
  // characters or fewer gives an empty base, and the paths below are then directory and suffix
  // alone.
  std::string base = name.size() > 4 ? name.substr(0, name.size() - 4) : std::string();
  const std::string suffix = kEditNameSuffix;
  // The length test comes first because the subtraction is unsigned and would wrap for a base
  // shorter than the suffix.
  if (base.size() >= suffix.size() &&
      EqualsIgnoringAsciiCase(std::string_view(base).substr(base.size() - suffix.size()), suffix)) {
    base.resize(base.size() - suffix.size());
  }

  const std::string dir = ProgramDirectory();
  state.MergedBinPath = dir + base + kMergedBinSuffix;
  state.WorkImagePath = dir + base + kWorkImageSuffix;
  state.DldToBinPath = dir + kDldToBinName;
  state.DefDldToBinPath = dir + kDefDldToBinName;
  state.KeyToBinPath = dir + kKeyToBinName;
  state.CompressedKeyPath = dir + kCompressedKeyName;
  state.MfgInfoPath = dir + kMfgInfoName;
}

void DeleteWorkingFiles(const WorkState& state, const std::string& keep) {
  const auto remove = [&keep](const std::string& path) {
    // A file that is already gone is passed over, and so is keep, which may be one of the working
    // files itself.
    if (!FileExists(path) || SameFile(path, keep)) return;
    DeleteFileAt(path);
  };

  // The merged bin stays on disk while EditImageIsBin is set.
  if (!state.EditImageIsBin) remove(state.MergedBinPath);
  for (const std::string* path :
       {&state.WorkImagePath, &state.DldToBinPath, &state.DefDldToBinPath, &state.KeyToBinPath,
        &state.CompressedKeyPath, &state.MfgInfoPath}) {
    remove(*path);
  }
  const std::string dir = ProgramDirectory();
  // These have fixed names, so they are found even when no paths were derived.
  for (const char* name : kLogoWorkingFiles) remove(dir + name);
}

// The result refers into state, so it lives no longer than state does and changes when the paths
// are derived again.
const std::string& ConversionOutputPath(const WorkState& state, ConversionMode mode) {
  switch (mode) {
    case cmDefault: return state.DefDldToBinPath;
    case cmKey: return state.KeyToBinPath;
    case cmFullImage: break;
  }
  return state.DldToBinPath;
}

bool ConvertDldToBin(const WorkState& state, const std::string& path, ConversionMode mode) {
  return ConvertDldToBin(path, mode, ConversionOutputPath(state, mode));
}

std::int32_t FileSizeOf(const std::string& path) {
  ByteFile file = ByteFile::OpenForReading(path);
  const std::uint64_t size = file.Size();
  file.Close();
  // Clamped rather than wrapped: a file of 3 GiB is reported as 2147483647, never as a negative
  // size.
  return static_cast<std::int32_t>(
      std::min<std::uint64_t>(size, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace flashweld
