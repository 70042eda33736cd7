#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "cli/CliCommon.h"
#include "cli/ConsolePort.h"
#include "platform/FileOps.h"
#include "platform/IoError.h"
#include "platform/Process.h"
#include "platform/ProgramDirectory.h"
#include "shell/DefineConst.h"
#include "shell/DefineConstruction.h"
#include "workflow/BlockFileSelection.h"
#include "workflow/LogoCommands.h"
#include "workflow/OpenEditFile.h"
#include "workflow/Start.h"

namespace flashweld::cli {

namespace {

constexpr const char* kMergeUsage =
    "usage: flashweld-cli merge EDITFILE [--boot PIC] [--menu PIC] [--radio PIC] [--default FILE] "
    "[--key FILE] [--modeid TEXT] [--program-dir DIR]";

int Merge(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const ParsedArgs parsed = ParseArgs(args, {{"--boot", true},
                                             {"--menu", true},
                                             {"--radio", true},
                                             {"--default", true},
                                             {"--key", true},
                                             {"--modeid", true},
                                             {"--program-dir", true}});
  if (parsed.help) {
    out << kMergeUsage << "\n"
        << "  Does what the window does: opens EDITFILE (a 2 MiB .bin or a 70-partition .dld),\n"
        << "  takes the given Boot, Menu and Radio pictures (.jpg or .bmp), default block (128 "
           "KiB\n"
        << "  .bin or 2-partition .dld), key block (64 KiB .bin or 1-partition .dld) and ModeID\n"
        << "  (at most 20 Latin-1 characters), runs Start and waits for the packer.\n"
        << "  Outputs go to the program directory: the directory of flashweld-cli when it can\n"
        << "  be written, else the per-user folder $XDG_DATA_HOME/flashweld (made on first use\n"
        << "  with links to the companion programs and copies of the configurations), unless\n"
        << "  --program-dir names another; it must hold imgpack, stillconv and image.cfg.\n"
        << "  Program directory now: " << ProgramDirectoryInUse() << "\n"
        << "  Outputs:\n"
        << "  BASE_MergeDld.bin (the work image), BASE_MergeDld.dld (the container) and, for a "
           ".bin\n"
        << "  edit file, BASE_MergeBin.bin (the 4 MiB merged image), where BASE is EDITFILE's "
           "name\n"
        << "  less its extension and a final \"_all\". The working files stay there for "
           "inspection.\n"
        << "  The window's messages are printed: error boxes on standard error, the others on\n"
        << "  standard output; the last line says what failed, if anything did.\n"
        << "  Example: flashweld-cli merge demo.bin --boot logo.jpg --key key.bin --modeid "
           "NEW-MODE\n"
        << kExitStatusHelp;
    return kExitOk;
  }
  if (!parsed.error.empty()) return UsageError(err, kMergeUsage, parsed.error);
  if (parsed.operands.size() != 1) return UsageError(err, kMergeUsage, "expects one EDITFILE");
  const std::string& edit_file = parsed.operands[0];
  std::optional<std::string> modeid;
  if (parsed.Has("--modeid")) {
    std::string problem;
    modeid = Utf8ToLatin1(parsed.options.at("--modeid"), problem);
    if (!modeid) return UsageError(err, kMergeUsage, "--modeid: " + problem);
    if (modeid->size() > std::size_t(kModeIdTypingLimit)) {
      return UsageError(err, kMergeUsage,
                        "--modeid takes at most 20 characters, as the ModeID field does");
    }
  }
  // Paths are taken relative to where the command started; the commands change directory later.
  const auto absolute = [](const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
  };
  if (parsed.Has("--program-dir")) {
    SetProgramDirectory(absolute(parsed.options.at("--program-dir")));
  }
  // An installed copy cannot write beside itself: it works in the per-user folder instead.
  const std::string dir = UseProgramDirectory();
  if (!FileExists(dir + kPackerConfigName)) {
    err << kProgram << ": \"" << dir << kPackerConfigName << "\" not found: the packer needs it\n";
    return kExitFailed;
  }
  const auto failed = [&err](const std::string& what) {
    err << kProgram << ": " << what << '\n';
    return kExitFailed;
  };
  // One run works in the program directory at a time: its working files have fixed names.
  std::string why;
  const auto lock = LockProgramDirectory(why);
  if (!lock) {
    err << why << '\n';
    return kExitFailed;
  }

  auto state = std::make_unique<WorkState>();
  ConsolePort window(out, err);
  // The program copy belongs to the window alone.
  RunCommand(window, [&] { ResetWorkState(*state, window, ProgramCopy::Skip); });
  window.QueueAnswer(absolute(edit_file));
  RunCommand(window, [&] { OpenEditFile(*state, window); });
  if (!window.ImageLoaded()) return failed("\"" + edit_file + "\" was not opened");
  if (modeid && !window.ModeIdEditable()) {
    return failed("\"" + edit_file +
                  "\" has no \"modelid\" entry among entries 1 and up: a ModeID cannot be stored");
  }

  // Each choice in the window's order; a refused one stops the merge, as the script asked for it.
  const std::pair<const char*, std::function<void()>> picks[] = {
      {"--boot", [&] { ImportLogo(*state, window, LogoKind::Boot); }},
      {"--menu", [&] { ImportLogo(*state, window, LogoKind::Menu); }},
      {"--radio", [&] { ImportLogo(*state, window, LogoKind::Radio); }},
      {"--default", [&] { SelectBlockFile(*state, window, BlockKind::Default); }},
      {"--key", [&] { SelectBlockFile(*state, window, BlockKind::Key); }},
  };
  for (const auto& [option, pick] : picks) {
    if (!parsed.Has(option)) continue;
    window.QueueAnswer(absolute(parsed.options.at(option)));
    const int errors = window.Errors();
    RunCommand(window, pick);
    if (window.Errors() != errors) {
      return failed(std::string("the ") + option + " file \"" + parsed.options.at(option) +
                    "\" was refused");
    }
  }
  if (modeid) window.TypeModeId(*modeid);

  StartOutcome outcome;
  const int errors_before_start = window.Errors();
  RunCommand(window, [&] { outcome = StartMerge(*state, window); });
  if (!outcome.packer) {
    if (window.Errors() == errors_before_start && window.LastText().empty()) {
      return failed("nothing to merge: no file was given and the ModeID is unchanged");
    }
    return failed("Start stopped: " + window.LastText());
  }
  // No companion is left running: a packer that does not end in time is ended.
  WaitForPacker(outcome.packer, window);
  if (const auto problem = PackerProblem(*outcome.packer, outcome.container)) {
    window.ShowErrorBox(*problem);
    return failed("the container was not written");
  }
  if (!outcome.succeeded) return failed("not every logo was stored");
  return kExitOk;
}

}  // namespace

const Verb kMergeVerb{"merge", kMergeUsage, Merge};

}  // namespace flashweld::cli
