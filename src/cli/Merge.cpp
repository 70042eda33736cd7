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
  if (args.size() == 1 && args[0] == "--help") {
    out << kMergeUsage << "\n  Opens EDITFILE, takes the given logos, default and key files and "
        << "ModeID as the window would, runs Start and waits for the packer.\n";
    return kExitOk;
  }
  std::map<std::string, std::string> options;
  std::string edit_file;
  const std::vector<std::string> known = {"--boot", "--menu",   "--radio",      "--default",
                                          "--key",  "--modeid", "--program-dir"};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool is_option = std::find(known.begin(), known.end(), args[i]) != known.end();
    if (is_option && i + 1 < args.size() && !options.count(args[i])) {
      options[args[i]] = args[i + 1];
      ++i;
    } else if (!is_option && !args[i].starts_with("--") && edit_file.empty()) {
      edit_file = args[i];
    } else {
      err << kMergeUsage << '\n';
      return kExitUsage;
    }
  }
  if (edit_file.empty()) {
    err << kMergeUsage << '\n';
    return kExitUsage;
  }
  if (options.count("--modeid") && options["--modeid"].size() > std::size_t(kModeIdTypingLimit)) {
    err << kProgram << ": --modeid takes at most 20 characters, as the ModeID field does\n";
    return kExitUsage;
  }
  // Paths are taken relative to where the command started; the commands change directory later.
  const auto absolute = [](const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
  };
  if (options.count("--program-dir")) SetProgramDirectory(absolute(options["--program-dir"]));
  const std::string dir = ProgramDirectory();
  if (!FileExists(dir + kPackerConfigName)) {
    err << kProgram << ": \"" << dir << kPackerConfigName << "\" not found: the packer needs it\n";
    return kExitFailed;
  }

  auto state = std::make_unique<WorkState>();
  ConsolePort window(out, err);
  RunCommand(window, [&] { ResetWorkState(*state, window); });
  window.QueueAnswer(absolute(edit_file));
  RunCommand(window, [&] { OpenEditFile(*state, window); });
  if (!window.ImageLoaded()) return kExitFailed;

  // Each choice in the window's order; a refused one stops the merge, as the script asked for it.
  const std::pair<const char*, std::function<void()>> picks[] = {
      {"--boot", [&] { ImportLogo(*state, window, LogoKind::Boot); }},
      {"--menu", [&] { ImportLogo(*state, window, LogoKind::Menu); }},
      {"--radio", [&] { ImportLogo(*state, window, LogoKind::Radio); }},
      {"--default", [&] { SelectBlockFile(*state, window, BlockKind::Default); }},
      {"--key", [&] { SelectBlockFile(*state, window, BlockKind::Key); }},
  };
  for (const auto& [option, pick] : picks) {
    if (!options.count(option)) continue;
    window.QueueAnswer(absolute(options[option]));
    const int errors = window.Errors();
    RunCommand(window, pick);
    if (window.Errors() != errors) return kExitFailed;
  }
  if (options.count("--modeid")) window.TypeModeId(options["--modeid"]);

  StartOutcome outcome;
  RunCommand(window, [&] { outcome = StartMerge(*state, window); });
  if (!outcome.succeeded) {
    if (window.Errors() == 0) err << kProgram << ": nothing to merge\n";
    return kExitFailed;
  }
  if (!outcome.packer) {
    err << kProgram << ": the packer (imgpack) could not be started\n";
    return kExitFailed;
  }
  WaitForPacker(outcome.packer, window);
  if (!outcome.packer->Finished() || outcome.packer->ExitCode() != 0) {
    err << kProgram << ": the packer (imgpack) failed"
        << (outcome.packer->Finished()
                ? " with exit status " + std::to_string(outcome.packer->ExitCode())
                : std::string(": it did not end in time"))
        << '\n';
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

const Verb kMergeVerb{"merge", kMergeUsage, Merge};

}  // namespace flashweld::cli
