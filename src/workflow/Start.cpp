#include "workflow/Start.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "dld/KeyCompression.h"
#include "image/ImageLayout.h"
#include "platform/ByteFile.h"
#include "platform/Checked.h"
#include "platform/FileOps.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "platform/Process.h"
#include "session/DefineConst.h"
#include "session/DefineConstruction.h"
#include "session/MainWindowPort.h"
#include "workflow/ApplyEdits.h"
#include "workflow/LogoCommands.h"
#include "workflow/Refusals.h"

namespace flashweld {

namespace {

// The first size bytes of the file, or why not: it cannot be opened, or it is shorter.
Checked<std::vector<std::uint8_t>> ReadBlock(const std::string& path, std::size_t size) {
  try {
    ByteFile file = ByteFile::OpenForReading(path);
    std::vector<std::uint8_t> block(size);
    if (const std::size_t read = file.ReadAt(0, block); read != size) {
      return Problem{"\"" + path + "\" holds " + std::to_string(read) + " bytes, fewer than the " +
                     std::to_string(size) + " of the block"};
    }
    return block;
  } catch (const IoError& error) {
    return Problem{error.what()};
  }
}

// "The outputs are in "DIR"": the program directory as the system spells it, without the
// separator it ends in.
std::string OutputFolderLine(const std::string& program_dir) {
  std::string folder = program_dir;
  // A root ("/", "C:\\") keeps its separator: without it, it would name another folder.
  const bool root = folder.size() <= 1 || (folder.size() == 3 && folder[1] == ':');
  if (!root && folder.find_last_of(kPathSeparators) == folder.size() - 1) folder.pop_back();
  return "The outputs are in \"" + folder + "\"";
}

// Removes an output of an earlier Start that this one does not replace; raises IoError when it
// stays.
void RemoveStaleOutput(WorkState& state, const std::string& path) {
  if (!FileExists(path)) return;
  if (!DeleteFileAt(path)) throw IoError("Cannot remove the old output \"" + path + "\"");
  state.WrittenFiles.erase(path);
}

}  // namespace

AppliedChanges ApplyPendingChanges(WorkState& state, MainWindowPort& window, const Pause& pause) {
  const std::string& dir = state.ProgramDir;
  AppliedChanges applied;
  std::vector<LogoKind> pending;
  for (LogoKind kind : {LogoKind::Boot, LogoKind::Menu, LogoKind::Radio}) {
    if (state.*RowOf(kind).pending) pending.push_back(kind);
  }
  const bool logo_flag = !pending.empty();
  // The converters run at once, up to one per core; their results are stored one after another
  // in the rows' order, so the directory and the boxes come as from one conversion after
  // another.
  std::vector<LogoConversion> conversions;
  for (LogoKind kind : pending) {
    const LogoRow& row = RowOf(kind);
    conversions.push_back({state.*row.command, dir + row.result_file});
  }
  // A failed logo has shown its message and keeps its entry; Start goes on. The pick is
  // withdrawn: a converter that fails (or hangs) would fail again at every later Start.
  const auto outcome = [&](std::size_t i, bool stored) {
    if (stored) {
      applied.stored_logos.push_back(pending[i]);
    } else {
      applied.failed_logos.push_back(pending[i]);
      WithdrawLogo(state, window, pending[i]);
    }
  };
  ConvertAndStoreLogos(state, window, conversions,
                       std::max(1u, std::thread::hardware_concurrency()), outcome, pause);

  Edits edits;
  if (state.DefaultPending) {
    auto block = ReadBlock(state.DefaultFilePath, kDefaultBlock.size);
    if (!block) {
      window.ShowErrorBox(WithReason(kMsgReadDefaultFailed, block.problem()));
      return {};
    }
    edits.default_block = std::move(*block);
  }

  // A key that fails ends Start with the default block written as it stands: its own step
  // comes first, and a next Start repeats both.
  const auto key_failed = [&](const std::string& message, bool error_box) {
    if (edits.default_block) {
      ByteFile work = ByteFile::Open(state.WorkImagePath);
      work.WriteAt(kDefaultBlock.work_offset(), *edits.default_block);
      work.Close();
      NoteWrittenFile(state, state.WorkImagePath);
    }
    error_box ? window.ShowErrorBox(message) : window.ShowMessageBox(message);
    return AppliedChanges{};
  };
  if (state.KeyPending) {
    if (const auto unreadable = ReadBlock(state.KeyFilePath, 0); !unreadable) {
      return key_failed(WithReason(kMsgReadKeyFailed, unreadable.problem()), true);
    }
    std::string source = state.KeyFilePath;
    if (KeyNeedsCompression(state.KeyFilePath)) {
      if (!CompressKeyFile(state.KeyFilePath, state.CompressedKeyPath)) {
        return key_failed(kMsgCompressKeyFailed, false);
      }
      NoteWrittenFile(state, state.CompressedKeyPath);
      source = state.CompressedKeyPath;
      applied.key_compressed = true;
    }
    auto block = ReadBlock(source, kKeyBlock.size);
    if (!block) return key_failed(WithReason(kMsgReadKeyFailed, block.problem()), true);
    edits.key_block = std::move(*block);
  }

  const bool modeid_changed = window.ModeIdChanged();
  if (!edits.default_block && !edits.key_block && !logo_flag && !modeid_changed) return {};
  edits.lay_out = logo_flag;
  if (modeid_changed) edits.modeid = window.EditText(EditField::ModeId);
  edits.modeid_source = "The ModeID";

  {
    ByteFile work = ByteFile::Open(state.WorkImagePath);
    const AppliedEdits result = ApplyEdits(state, work, edits);
    if (!result) {
      window.ShowErrorBox(result.fault == EditFault::Overflow ? kMsgFileOverflow : result.problem);
      return {};
    }
    applied.directory_written = result.directory_written;
    work.Close();
  }
  NoteWrittenFile(state, state.WorkImagePath);
  applied.work_image_written = true;
  return applied;
}

StartOutcome StartMerge(WorkState& state, MainWindowPort& window, const Pause& pause,
                        SucceedBox box) {
  const AppliedChanges applied = ApplyPendingChanges(state, window, pause);
  if (!applied.work_image_written) return {};
  const std::vector<LogoKind>& failed_logos = applied.failed_logos;

  // The merged image is assembled before the packer starts, so that each of them reads the
  // whole, finished work image and neither keeps the other out of it. A container's Start makes
  // none: one of an earlier Start of this base (its raw image's) must not stay beside the new
  // container as if made with it, to be flashed with yesterday's key.
  if (state.EditImageIsBin) {
    AssembleMergedBin(state.EditImagePath, state.WorkImagePath, state.MergedBinPath);
    NoteWrittenFile(state, state.MergedBinPath);
  } else {
    RemoveStaleOutput(state, state.MergedBinPath);
  }
  // A container left by an earlier Start must not pass for the one this packer writes.
  const std::string container = PackedContainerPath(state);
  RemoveStaleOutput(state, container);
  HiddenCommand packer = RunHiddenCommand(
      state.ProgramDir, kPackerCommand + QuoteArgument(FileNamePart(state.WorkImagePath)));
  if (!packer.process) {
    // Nothing is cleared: Start can simply be run again.
    window.ShowErrorBox(std::string(kMsgPackerNotStarted) + "\n" + packer.failure);
    return {};
  }
  StartOutcome outcome;
  outcome.packer = std::move(packer.process);
  outcome.container = container;
  outcome.applied = applied;

  state.BootLogoPending = state.MenuLogoPending = state.RadioLogoPending = false;
  state.DefaultPending = state.KeyPending = false;
  window.ClearModeIdChanged();

  if (!failed_logos.empty()) {
    std::string names;
    for (LogoKind kind : failed_logos) {
      names += std::string(names.empty() ? "" : ", ") + RowOf(kind).caption;
    }
    window.ShowErrorBox(kMsgLogoNotStored + names + "...");
    return outcome;
  }
  std::string text = kMsgSucceed;
  if (box == SucceedBox::NamingOutputFolder) {
    text += "\n" + OutputFolderLine(state.ProgramDir);
    for (LogoKind kind : applied.stored_logos) {
      const LogoRow& row = RowOf(kind);
      if (!(state.*row.framing).empty()) {
        text += "\n" + LogoFramingLine(kind, state.*row.source, state.*row.framing);
      }
    }
  }
  window.ShowMessageBox(text);
  outcome.succeeded = true;
  return outcome;
}

std::optional<std::string> PackerProblem(const ChildProcess& packer, const std::string& container) {
  if (!packer.Finished()) return std::nullopt;
  std::string why = packer.Describe();
  if (why.empty() && !FileExists(container)) why = "it wrote no container";
  if (why.empty()) return std::nullopt;
  return std::string(kMsgPackFailed) + "\n\"" + container + "\": the packer failed: " + why;
}

void WaitForPacker(const std::shared_ptr<ChildProcess>& packer, MainWindowPort& window,
                   unsigned timeout_ms) {
  if (!packer) return;
  if (!packer->WaitFor(timeout_ms, [&window] { window.ProcessMessages(); })) packer->Kill();
}

}  // namespace flashweld
