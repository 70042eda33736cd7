/*
 * Resets the session's state, names its working files, recognises them when they are chosen as
 * inputs and deletes them. DeriveWorkingPaths fills the paths in WorkState that the deletion, the
 * input check and the container's name are later worked out from. NoteWrittenFile has to follow
 * the writing of a working file, because DeleteWorkingFiles passes over a file that has no stamp
 * or no longer matches it.
 */
#include "session/DefineConstruction.h"

#include <algorithm>
#include <limits>

#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "session/DefineConst.h"
#include "session/MainWindowPort.h"

namespace flashweld {

void ResetWorkState(WorkState& state, MainWindowPort& window, ProgramCopy copy) {
  state.BootLogoPending = state.MenuLogoPending = state.RadioLogoPending = false;
  state.DefaultPending = state.KeyPending = state.EditImageIsBin = false;

  window.EnableImageButtons(false);
  window.SetModeIdEditable(true);

  // DeleteWorkingFiles works from these paths, so once they are cleared it no longer finds their
  // files until DeriveWorkingPaths sets them again. ProgramDir and WrittenFiles are left out and
  // outlive the reset.
  for (std::string* path :
       {&state.BootLogoSource, &state.BootConvertCommand, &state.MenuLogoSource,
        &state.MenuConvertCommand, &state.RadioLogoSource, &state.RadioConvertCommand,
        &state.BootLogoFraming, &state.MenuLogoFraming, &state.RadioLogoFraming,
        &state.DefaultFilePath, &state.DefDldToBinPath, &state.KeyFilePath, &state.KeyToBinPath,
        &state.DldToBinPath, &state.MfgInfoPath, &state.CompressedKeyPath, &state.EditImagePath,
        &state.WorkImagePath, &state.MergedBinPath}) {
    path->clear();
  }

  for (EditField field : {EditField::OpenFile, EditField::Boot, EditField::Menu, EditField::Radio,
                          EditField::Default, EditField::Key, EditField::ModeId}) {
    window.SetEditText(field, "");
  }
  for (int row = 0; row < 3; ++row) {
    state.LogoThumbnails[row] = {};
    state.LogoRowsBeforePick[row] = {};
  }
  window.ClearThumbnails();
  window.SetModeCaption(kModeCaption);
  if (copy == ProgramCopy::Make) MakeProgramCopy(state.ProgramDir);
}

void MakeProgramCopy(const std::string& dir) {
  CopyFileOverwrite(dir + kProgramFileName + kExecutableSuffix,
                    dir + kProgramCopyName + kExecutableSuffix);
}

namespace {

std::vector<std::string> WorkingPaths(const WorkState& state) {
  std::vector<std::string> paths = {
      state.MergedBinPath, state.WorkImagePath,     state.DldToBinPath, state.DefDldToBinPath,
      state.KeyToBinPath,  state.CompressedKeyPath, state.MfgInfoPath};
  for (const char* name : kLogoWorkingFiles) paths.push_back(state.ProgramDir + name);
  return paths;
}

}  // namespace

void NoteWrittenFile(WorkState& state, const std::string& path) {
  // When no stamp can be had, an older entry for the path stays as it was.
  if (const auto stamp = StampOf(path)) state.WrittenFiles[path] = *stamp;
}

bool IsWorkingFile(const WorkState& state, const std::string& path,
                   const std::string& next_edit_file) {
  // Files are compared by identity, not by the text of their paths, so another spelling of a
  // working file's path is recognised too. A path without an identity counts as no working file.
  const auto identity = IdentityOf(path);
  if (!identity) return false;
  std::vector<std::string> paths = WorkingPaths(state);
  if (!next_edit_file.empty()) {
    const std::string& dir = state.ProgramDir;
    const std::string base = dir + OutputBaseName(next_edit_file);
    // These are the paths DeriveWorkingPaths would set for next_edit_file, worked out without
    // touching state: "box.bin" adds "box_MergeBin.bin" and "box_MergeDld.bin" besides the five
    // fixed names.
    for (std::string next : {base + kMergedBinSuffix, base + kWorkImageSuffix, dir + kDldToBinName,
                             dir + kDefDldToBinName, dir + kKeyToBinName, dir + kCompressedKeyName,
                             dir + kMfgInfoName}) {
      paths.push_back(std::move(next));
    }
  }
  for (const std::string& working : paths) {
    // identity holds a value here, so a working path that has none cannot match.
    if (IdentityOf(working) == identity) return true;
  }
  return false;
}

std::unique_ptr<FolderLock> LockProgramDirectory(const std::string& dir, std::string& why) {
  std::string reason;
  bool held = false;
  auto lock = FolderLock::Acquire(dir + kFolderLockName, reason, &held);
  // The window and merge hold it; only the command line's merge can be sent to another folder.
  if (held) {
    reason +=
        "; close that window or let that merge end; flashweld-cli merge takes --program-dir for "
        "another folder";
  }
  // why is written only when no lock was obtained; on success the caller's text stays untouched.
  if (!lock) why = std::string(kMsgFolderInUse) + "\n\"" + dir + "\": " + reason;
  return lock;
}

std::string PackedContainerPath(const WorkState& state) {
  const std::string& work = state.WorkImagePath;
  const auto dot = work.find_last_of('.');
  const auto slash = work.find_last_of(kPathSeparators);
  // A dot counts only after the last separator. "box_MergeDld.bin" becomes "box_MergeDld.dld",
  // while a dot in a folder's name is left alone and ".dld" is appended.
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_extension ? work.substr(0, dot) : work) + ".dld";
}

std::string OutputBaseName(const std::string& chosen_path) {
  const std::string name = FileNamePart(chosen_path);
  // Takes the extension to be four characters, dot included, without looking at them: "a.bin"
  // leaves "a", and a name of four characters or fewer leaves nothing.
  std::string base = name.size() > 4 ? name.substr(0, name.size() - 4) : std::string();
  const std::string suffix = kEditNameSuffix;
  // One "_all" is dropped in any case of letters, so "box_all.bin" and "box.bin" both give "box"
  // and share their output names.
  if (base.size() >= suffix.size() &&
      EqualsIgnoringAsciiCase(std::string_view(base).substr(base.size() - suffix.size()), suffix)) {
    base.resize(base.size() - suffix.size());
  }
  return base;
}

// Only the merged and work images carry the chosen file's name. The other five names are fixed, so
// the next image opened uses the same files. All lie in ProgramDir, wherever the chosen file is.
void DeriveWorkingPaths(WorkState& state, const std::string& chosen_path) {
  const std::string base = OutputBaseName(chosen_path);
  const std::string& dir = state.ProgramDir;
  state.MergedBinPath = dir + base + kMergedBinSuffix;
  state.WorkImagePath = dir + base + kWorkImageSuffix;
  state.DldToBinPath = dir + kDldToBinName;
  state.DefDldToBinPath = dir + kDefDldToBinName;
  state.KeyToBinPath = dir + kKeyToBinName;
  state.CompressedKeyPath = dir + kCompressedKeyName;
  state.MfgInfoPath = dir + kMfgInfoName;
}

void DeleteWorkingFiles(WorkState& state, const std::string& keep, PendingChoices pending) {
  // The user's own choices are never removed, whatever their names. A block or edit image
  // converted from a container is this run's own file and goes with the others.
  std::vector<FileIdentity> inputs;
  const std::string* const chosen[] = {&keep, &state.BootLogoSource, &state.MenuLogoSource,
                                       &state.RadioLogoSource};
  for (const std::string* path : chosen) {
    if (const auto identity = IdentityOf(*path)) inputs.push_back(*identity);
  }
  for (const std::string* path :
       {&state.DefaultFilePath, &state.KeyFilePath, &state.EditImagePath}) {
    if (state.WrittenFiles.count(*path) != 0) continue;
    if (const auto identity = IdentityOf(*path)) inputs.push_back(*identity);
  }
  // A choice that stays pending keeps the file it was prepared into, or Start would find none.
  if (pending == PendingChoices::Keep) {
    std::vector<std::string> held;
    // The indexes follow the order of kLogoBitmapFiles: Boot, Menu, Radio. Only the bitmap is
    // held; the logo's .m2v file can still be removed below.
    if (state.BootLogoPending) held.push_back(state.ProgramDir + kLogoBitmapFiles[0]);
    if (state.MenuLogoPending) held.push_back(state.ProgramDir + kLogoBitmapFiles[1]);
    if (state.RadioLogoPending) held.push_back(state.ProgramDir + kLogoBitmapFiles[2]);
    if (state.DefaultPending) held.push_back(state.DefaultFilePath);
    if (state.KeyPending) held.push_back(state.KeyFilePath);
    for (const std::string& path : held) {
      if (const auto identity = IdentityOf(path)) inputs.push_back(*identity);
    }
  }
  // Works through its tests from the cheapest to the deletion itself: the path must be noted as
  // written, its stamp must be unchanged, and its identity must not be among inputs.
  const auto remove = [&](const std::string& path) {
    const auto written = state.WrittenFiles.find(path);
    if (written == state.WrittenFiles.end()) return;
    const auto stamp = StampOf(path);
    if (stamp != written->second) return;  // no longer the file this run wrote
    // stamp has a value here, since it equalled a recorded one. This test also protects an input
    // that is reached under a working file's name.
    if (std::find(inputs.begin(), inputs.end(), stamp->identity) != inputs.end()) return;
    // The entry goes only with the file, so a failed deletion can be tried again by a later call.
    if (DeleteFileAt(path)) state.WrittenFiles.erase(written);
  };

  // The merged image is an output, not a working file: only a Start replaces or removes it.
  for (const std::string* path :
       {&state.WorkImagePath, &state.DldToBinPath, &state.DefDldToBinPath, &state.KeyToBinPath,
        &state.CompressedKeyPath, &state.MfgInfoPath}) {
    remove(*path);
  }
  for (const char* name : kLogoWorkingFiles) remove(state.ProgramDir + name);
}

// The result refers into state, so it changes when DeriveWorkingPaths or a reset changes the path.
const std::string& ConversionOutputPath(const WorkState& state, ConversionMode mode) {
  switch (mode) {
    case cmDefault: return state.DefDldToBinPath;
    case cmKey: return state.KeyToBinPath;
    case cmFullImage: break;
  }
  return state.DldToBinPath;
}

std::int32_t FileSizeOf(const std::string& path) {
  ByteFile file = ByteFile::OpenForReading(path);
  const std::uint64_t size = file.Size();
  file.Close();
  // The limit is applied in 64 bits, before the cast: 3,000,000,000 bytes give 2,147,483,647.
  // ExactSizeOf gives the unclamped figure.
  return static_cast<std::int32_t>(
      std::min<std::uint64_t>(size, std::numeric_limits<std::int32_t>::max()));
}

std::uint64_t ExactSizeOf(const std::string& path) {
  return ByteFile::OpenForReading(path).Size();
}

}  // namespace flashweld
