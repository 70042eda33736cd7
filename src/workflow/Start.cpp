#include "workflow/Start.h"

#include <optional>
#include <vector>

#include "dld/KeyCompression.h"
#include "image/FileDirectory.h"
#include "image/ImageLayout.h"
#include "image/PartitionTable.h"
#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "platform/Process.h"
#include "platform/ProgramDirectory.h"
#include "shell/DefineConst.h"
#include "shell/DefineConstruction.h"
#include "shell/MainWindowPort.h"
#include "workflow/LogoCommands.h"

namespace flashweld {

namespace {

// The first size bytes of the file, or nothing when it cannot be opened or is shorter.
std::optional<std::vector<std::uint8_t>> ReadBlock(const std::string& path, std::size_t size) {
  try {
    ByteFile file = ByteFile::OpenForReading(path);
    std::vector<std::uint8_t> block(size);
    if (file.ReadAt(0, block) != size) return std::nullopt;
    return block;
  } catch (const IoError&) {
    return std::nullopt;
  }
}

bool CanOpen(const std::string& path) {
  try {
    ByteFile::OpenForReading(path);
    return true;
  } catch (const IoError&) {
    return false;
  }
}

void WriteIntoWorkImage(const WorkState& state, const Region& region,
                        const std::vector<std::uint8_t>& block) {
  ByteFile work = ByteFile::Open(state.WorkImagePath);
  work.WriteAt(region.work_offset(), block);
  work.Close();
}

}  // namespace

StartOutcome StartMerge(WorkState& state, MainWindowPort& window, const Pause& pause) {
  const std::string dir = ProgramDirectory();
  bool logo_flag = false;
  for (LogoKind kind : {LogoKind::Boot, LogoKind::Menu, LogoKind::Radio}) {
    const LogoRow& row = RowOf(kind);
    if (!(state.*row.pending)) continue;
    logo_flag = true;
    // A failed logo has shown its message and keeps its entry; Start goes on.
    ConvertAndStoreLogo(state, window, state.*row.command, dir + row.result_file, pause);
  }

  if (state.DefaultPending) {
    const auto block = ReadBlock(state.DefaultFilePath, kDefaultBlock.size);
    if (!block) {
      window.ShowErrorBox(kMsgReadDefaultFailed);
      return {};
    }
    WriteIntoWorkImage(state, kDefaultBlock, *block);
  }

  if (state.KeyPending) {
    if (!CanOpen(state.KeyFilePath)) {
      window.ShowErrorBox(kMsgReadKeyFailed);
      return {};
    }
    std::string source = state.KeyFilePath;
    if (KeyNeedsCompression(state.KeyFilePath)) {
      if (!CompressKeyFile(state.KeyFilePath, state.CompressedKeyPath)) {
        window.ShowMessageBox(kMsgCompressKeyFailed);
        return {};
      }
      source = state.CompressedKeyPath;
    }
    const auto block = ReadBlock(source, kKeyBlock.size);
    if (!block) {
      window.ShowErrorBox(kMsgReadKeyFailed);
      return {};
    }
    WriteIntoWorkImage(state, kKeyBlock, *block);
  }

  const bool modeid_changed = window.ModeIdChanged();
  if (logo_flag || modeid_changed) {
    ByteFile work = ByteFile::Open(state.WorkImagePath);
    const std::optional<std::string> edited_modeid =
        modeid_changed ? std::optional(window.EditText(EditField::ModeId)) : std::nullopt;
    if (!WriteDirectory(state, work, edited_modeid)) {
      window.ShowErrorBox(kMsgFileOverflow);
      return {};
    }
    RefreshPartitionTable(state, work);
    work.Close();
  }

  if (!state.DefaultPending && !state.KeyPending && !logo_flag && !modeid_changed) return {};

  // The merged image is assembled before the packer starts, so that each of them reads the
  // whole, finished work image and neither keeps the other out of it.
  if (state.EditImageIsBin) {
    AssembleMergedBin(state.EditImagePath, state.WorkImagePath, state.MergedBinPath);
  }
  StartOutcome outcome;
  outcome.packer =
      RunHiddenCommand(kPackerCommand + QuoteArgument(FileNamePart(state.WorkImagePath)));

  state.BootLogoPending = state.MenuLogoPending = state.RadioLogoPending = false;
  state.DefaultPending = state.KeyPending = false;
  window.ClearModeIdChanged();

  window.ShowMessageBox(kMsgSucceed);
  outcome.succeeded = true;
  return outcome;
}

void WaitForPacker(const std::shared_ptr<ChildProcess>& packer, MainWindowPort& window,
                   unsigned timeout_ms) {
  if (packer) packer->WaitFor(timeout_ms, [&window] { window.ProcessMessages(); });
}

}  // namespace flashweld
