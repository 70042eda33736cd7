#include "cli/CliCommon.h"
#include "cli/ReportText.h"
#include "platform/IoError.h"

namespace flashweld::cli {

namespace {

constexpr const char* kVerifyUsage = "usage: flashweld-cli verify FILE";

constexpr const char* kVerifyHelp =
    R"(  Checks an edit, work or merged image: every partition marked for checking must hold
  the CRC-32/MPEG-2 of its 64 KiB block, and a compressed key block must decompress to
  64 KiB. Checks a .dld container record by record. Names each problem; writes nothing.
  Example: flashweld-cli verify demo_MergeBin.bin
)";

int VerifyContainer(const std::string& path, std::ostream& out, std::ostream& err) {
  try {
    const ContainerReport report = InspectContainer(path);
    const Checked<ConversionMode> mode = JudgeContainer(report);
    if (!mode) {
      err << kProgram << ": \"" << path << "\": " << mode.problem() << '\n';
      return kExitFailed;
    }
    out << "\"" << path << "\": " << kModeNames[*mode] << " container, "
        << report.scan.partitions.size() << " partitions, every record's checksum matches\n";
    return kExitOk;
  } catch (const IoError& error) {
    err << kProgram << ": " << error.what() << '\n';
    return kExitFailed;
  }
}

int Verify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const ParsedArgs parsed = ParseArgs(args, {});
  if (parsed.help) {
    out << kVerifyUsage << '\n' << kVerifyHelp << kExitStatusHelp;
    return kExitOk;
  }
  if (!parsed.error.empty()) return UsageError(err, kVerifyUsage, parsed.error);
  if (parsed.operands.size() != 1) return UsageError(err, kVerifyUsage, "expects one FILE");
  const std::string& path = parsed.operands[0];
  if (LooksLikeContainer(path)) return VerifyContainer(path, out, err);
  const auto report = Inspect(path, err);
  if (!report) return kExitFailed;
  const ImageVerdict verdict = JudgeImage(*report);
  PrintImageVerdict(*report, verdict, out);
  if (const int bad = verdict.problems(); bad > 0) {
    err << kProgram << ": \"" << path << "\": " << bad << (bad == 1 ? " problem" : " problems")
        << " found\n";
    return kExitFailed;
  }
  out << "\"" << path << "\": all " << verdict.checked
      << " checked partitions match their checksums\n";
  return kExitOk;
}

}  // namespace

const Verb kVerifyVerb{"verify", kVerifyUsage, Verify};

}  // namespace flashweld::cli
