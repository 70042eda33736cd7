/*
 * Runs the merge verb: turns the arguments into a MergeRequest, hands it to RunMerge with a
 * HeadlessPort as the window, and prints the MergeReport that comes back. Mistakes in the
 * arguments end as usage errors before RunMerge starts. Later failures arrive in the report, whose
 * problem goes to the error stream and whose succeeded flag sets the status. What reaches the
 * output stream depends on --json and --dry-run.
 */
#include <filesystem>
#include <sstream>

#include "cli/CliCommon.h"
#include "parts/MergeReportText.h"
#include "platform/PathText.h"
#include "platform/ProgramDirectory.h"
#include "session/HeadlessPort.h"
#include "workflow/MergeJob.h"

namespace flashweld::cli {

namespace {

constexpr const char* kMergeUsage =
    "usage: flashweld-cli merge EDITFILE [--boot PIC] [--menu PIC] [--radio PIC] [--default FILE] "
    "[--key FILE] [--modeid TEXT] [--program-dir DIR] [--dry-run] [--json]";

constexpr const char* kMergeHelp =
    R"(  Does what the window does: opens EDITFILE (a 2 MiB .bin or a 70-partition .dld),
  takes the given Boot, Menu and Radio pictures (.jpg or .bmp), default block (128 KiB
  .bin or 2-partition .dld), key block (64 KiB .bin or 1-partition .dld) and ModeID
  (at most 20 Latin-1 characters), runs Start and waits for the packer.
  Outputs go to the program directory: for an installed copy, whoever runs it, the
  per-user folder $XDG_DATA_HOME/flashweld (made on first use with links to the
  companion programs and copies of the configurations); for any other copy the
  directory of flashweld-cli when it can be written, else that per-user folder;
  --program-dir names another. It must hold imgpack, stillconv and image.cfg.
)";
// Kept apart from kMergeHelp so that the help can name the program directory in use between the
// two halves.
constexpr const char* kMergeHelpAfterDirectory = R"(  Outputs:
  BASE_MergeDld.bin (the work image), BASE_MergeDld.dld (the container) and, for a .bin
  edit file, BASE_MergeBin.bin (the 4 MiB merged image), where BASE is EDITFILE's name
  less its extension and a final "_all". The working files stay there for inspection.
  The window's messages are printed: error boxes on standard error, the others on
  standard output; the last line says what failed, if anything did. After the success
  line come the outputs' full paths, one a line, and for each logo whose picture is not
  the size of its frame (720 x 576, or 720 x 480 for pictures up to 528 high) how it is
  stored: cropped, or in the top-left corner of a white frame.
  --dry-run does everything up to the first write in the program directory, in a scratch
  copy of it: opens, checks, converts the logos to learn their sizes and lays the
  directory out; it prints the plan (each entry's old and new offset and size, the free
  space, the partition checksums that change, the files that would be written or
  replaced), starts no packer and leaves the program directory as it was. --json prints
  the plan, or the account of the merge done, as JSON ("outputs": the outputs' paths).
  Example: flashweld-cli merge demo.bin --boot logo.jpg --key key.bin --modeid NEW-MODE
  Example: flashweld-cli merge demo.bin --boot logo.jpg --dry-run
)";

int Merge(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // True marks an option that takes a value, which is then read from parsed.options; false marks a
  // plain flag, asked for with Has alone.
  const ParsedArgs parsed = ParseArgs(args, {{"--boot", true},
                                             {"--menu", true},
                                             {"--radio", true},
                                             {"--default", true},
                                             {"--key", true},
                                             {"--modeid", true},
                                             {"--program-dir", true},
                                             {"--dry-run", false},
                                             {"--json", false}});
  if (parsed.help) {
    out << kMergeUsage << '\n'
        << kMergeHelp << "  Program directory now: " << ProgramDirectoryInUse() << '\n'
        << kMergeHelpAfterDirectory << kExitStatusHelp;
    return kExitOk;
  }
  if (!parsed.error.empty()) return UsageError(err, kMergeUsage, parsed.error);
  if (parsed.operands.size() != 1) return UsageError(err, kMergeUsage, "expects one EDITFILE");
  MergeRequest request;
  request.edit_file = parsed.operands[0];
  if (parsed.Has("--modeid")) {
    // The ModeID is checked here, before any file is opened, so a bad one is a usage error and not
    // a failed merge. The two verdicts get separate messages because one is about the characters
    // and the other about their number.
    const ModeIdCheck check = ValidateModeId(parsed.options.at("--modeid"));
    if (check.verdict == ModeIdCheck::Verdict::NotLatin1) {
      return UsageError(err, kMergeUsage, "--modeid: " + check.problem);
    }
    if (check.verdict == ModeIdCheck::Verdict::TooLong) {
      return UsageError(err, kMergeUsage,
                        "--modeid takes at most 20 characters, as the ModeID field does");
    }
    // The request takes the converted text from the check, not the option as typed: in Latin-1
    // each character is one byte, so the limit of 20 characters is also one of 20 bytes.
    request.modeid = check.latin1;
  }
  // Gives nothing for an option that is absent, which keeps it distinct from one given with an
  // empty value. Has is asked first because at throws on a missing key.
  const auto option = [&parsed](const char* name) {
    return parsed.Has(name) ? std::optional(parsed.options.at(name)) : std::nullopt;
  };
  request.boot = option("--boot");
  request.menu = option("--menu");
  request.radio = option("--radio");
  request.default_file = option("--default");
  request.key_file = option("--key");
  request.dry_run = parsed.Has("--dry-run");
  // Without --program-dir the merge takes the one in use (an installed copy works in the
  // per-user folder, never beside itself).
  if (parsed.Has("--program-dir")) {
    // The path is made absolute against the current directory, then "." and ".." are folded in the
    // text alone: from /home/u/work, "../out" becomes /home/u/work/../out and then /home/u/out.
    // The folder need not exist for this, and links are not followed.
    request.program_dir = AsProgramDirectory(
        FromFsPath(std::filesystem::absolute(ToFsPath(parsed.options.at("--program-dir")))
                       .lexically_normal()));
  }

  const bool json = parsed.Has("--json");
  // With --json the window's messages become part of the account.
  std::ostringstream messages;
  // Only the plain messages are diverted: the error stream is passed in either case, so errors
  // still show at once while the output stream is left for the JSON.
  HeadlessPort window(json ? static_cast<std::ostream&>(messages) : out, err);
  const MergeReport report = RunMerge(request, window);
  // Printed in both forms and before the report, so a script that discards the JSON still sees why
  // the merge failed.
  if (!report.problem.empty()) err << kProgram << ": " << report.problem << '\n';
  // A script reading JSON gets the account of every run whose arguments were read, a refused
  // one too; the text plan only exists once the merge got that far.
  if (json) {
    // The collected text is cut at each newline, so a message of two lines becomes two array
    // items. The newline that ends the last message adds no empty item.
    std::vector<std::string> lines;
    std::istringstream stream(messages.str());
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    PrintJson(out, MergeReportJson(report, lines));
  } else if (report.dry_run && report.planned) {
    // A dry run that was refused before it had a plan matches neither text branch: it prints no
    // plan, and its problem line above is the whole account.
    PrintMergeReport(report, out);
  } else if (!report.dry_run) {
    // A real merge has its outcome printed whether it succeeded or not, so PrintMergeOutcome has
    // to cope with a report of a failed run.
    PrintMergeOutcome(report, out);
  }
  // The status follows succeeded alone and is the same for text and JSON; a script should test it
  // before it uses the listed outputs.
  return report.succeeded ? kExitOk : kExitFailed;
}

}  // namespace

const Verb kMergeVerb{"merge", kMergeUsage, Merge};

}  // namespace flashweld::cli
