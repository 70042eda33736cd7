/*
 * Runs the info verb, which has two paths: a file that looks like a container goes to
 * InspectContainer, and anything else to Inspect as an image. Each path prints its report as text
 * or JSON and sets its own status.
 */
#include "cli/CliCommon.h"
#include "parts/ReportJson.h"
#include "parts/ReportText.h"

namespace flashweld::cli {

namespace {

constexpr const char* kInfoUsage = "usage: flashweld-cli info FILE [--json]";

constexpr const char* kInfoHelp =
    R"(  Shows what FILE holds: for an edit image (2 MiB), a work image (*_MergeDld.bin) or a
  merged image (4 MiB) its ModeID, directory entries, manufacturer fields and
  partitions with stored and computed CRC-32/MPEG-2; for a .dld container its records
  and partitions. --json prints the same as JSON. Nothing is written.
  Example: flashweld-cli info demo.bin --json
)";

int Info(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const ParsedArgs parsed = ParseArgs(args, {{"--json", false}});
  if (parsed.help) {
    out << kInfoUsage << '\n' << kInfoHelp << kExitStatusHelp;
    return kExitOk;
  }
  if (!parsed.error.empty()) return UsageError(err, kInfoUsage, parsed.error);
  if (parsed.operands.size() != 1) return UsageError(err, kInfoUsage, "expects one FILE");
  const std::string& path = parsed.operands[0];
  const bool json = parsed.Has("--json");
  // The container test comes first because the image path knows a file by its size, which a
  // container does not share by design.
  if (LooksLikeContainer(path)) {
    const ContainerReport report = InspectContainer(path);
    if (json) {
      PrintJson(out, ContainerJson(report));
    } else {
      PrintContainerReport(path, report, out);
    }
    // A container whose scan ended in an error is still printed, and only the status tells a
    // script that the report is not of a whole container.
    return report.scan.error.empty() ? kExitOk : kExitFailed;
  }
  const auto report = Inspect(path, err);
  // Without a report nothing goes to the output stream, not even an empty JSON object.
  if (!report) return kExitFailed;
  if (json) {
    PrintJson(out, ReportJson(*report));
  } else {
    PrintImageReport(path, *report, out);
  }
  return kExitOk;
}

}  // namespace

const Verb kInfoVerb{"info", kInfoUsage, Info};

}  // namespace flashweld::cli
