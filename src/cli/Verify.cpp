/*
 * Runs the verify command, which judges one operand and turns the outcome into an exit status.
 * Verify parses the arguments, then tries three kinds of operand in a fixed order: a directory
 * goes to VerifyBatchFolder, a file that looks like a container goes to VerifyContainer, and
 * anything else is inspected as an image. Good results are written to out, problems to err behind
 * the program's name. A wrong command line ends in a usage error, kept apart from kExitFailed,
 * which means that the check itself failed.
 */
#include <filesystem>
#include <thread>

#include "cli/CliCommon.h"
#include "parts/BatchFolder.h"
#include "parts/ReportText.h"
#include "platform/PathText.h"

namespace flashweld::cli {

namespace {

constexpr const char* kVerifyUsage = "usage: flashweld-cli verify FILE | DIR [--pub KEY]";

constexpr const char* kVerifyHelp =
    R"(  Checks an edit, work or merged image: every partition marked for checking must hold
  the CRC-32/MPEG-2 of its 64 KiB block, and a compressed key block must decompress to
  64 KiB. Checks a .dld container record by record. Names each problem; writes nothing.
  DIR, a batch's folder: reads every unit's outputs again and compares their sizes, SHA-256
  and the merged image's CRC with DIR/report.csv, and checks each merged image as above;
  with --pub KEY (a minisign public key), checks the signatures of report.csv and
  record.jsonl too. Exit status 1 names each unit that differs, is missing or failed, and
  each signature that does not hold.
  Example: flashweld-cli verify demo_MergeBin.bin
  Example: flashweld-cli verify line7 --pub line.pub
)";

int VerifyBatchFolder(const std::string& dir, const std::optional<std::string>& pub_path,
                      std::ostream& out, std::ostream& err) {
  // Stays empty without --pub. A key that does not load ends the run here as a usage error, before
  // any of the folder's outputs are read.
  std::optional<MinisignPublicKey> public_key;
  if (pub_path) {
    const Checked<MinisignPublicKey> key = LoadPublicKey(*pub_path);
    if (!key) {
      err << kProgram << ": --pub: " << key.problem() << '\n';
      return kExitUsage;
    }
    public_key = *key;
  }
  // hardware_concurrency may return 0 when the count is unknown; max turns that into 1.
  const Checked<BatchFolderCheck> check =
      CheckBatchFolder(dir, public_key, std::max(1u, std::thread::hardware_concurrency()));
  // This is a check that could not be carried out. Problems found by a completed check are listed
  // below and do not return early, so one run names them all.
  if (!check) {
    err << kProgram << ": " << check.problem() << '\n';
    return kExitFailed;
  }
  for (const BatchFolderCheck::Unit& unit : check->units) {
    for (const std::string& problem : unit.problems) {
      err << kProgram << ": unit \"" << unit.unit << "\": " << problem << '\n';
    }
  }
  for (const BatchFolderCheck::Signature& signature : check->signatures) {
    if (signature.problem.empty()) {
      out << "\"" << signature.file
          << "\": signature verified, trusted comment: " << signature.trusted_comment << '\n';
    } else {
      err << kProgram << ": " << signature.problem << '\n';
    }
  }
  // The conditional picks the stream as well as the prefix: the program's name is written only
  // when the failing branch is evaluated.
  const BatchFolderCheck::Verdict verdict = check->VerdictOf(dir, public_key);
  (verdict.holds ? out : err << kProgram << ": ") << verdict.line << '\n';
  return verdict.holds ? kExitOk : kExitFailed;
}

int VerifyContainer(const std::string& path, std::ostream& out, std::ostream& err) {
  const ContainerReport report = InspectContainer(path);
  const Checked<ConversionMode> mode = JudgeContainer(report);
  if (!mode) {
    err << kProgram << ": \"" << path << "\": " << mode.problem() << '\n';
    return kExitFailed;
  }
  // The mode's numeric value indexes kModeNames, so cmKey, which is 2, prints "key"; enum and
  // array must keep the same order.
  out << "\"" << path << "\": " << kModeNames[*mode] << " container, "
      << report.scan.partitions.size() << " partitions, every record's checksum matches\n";
  return kExitOk;
}

int Verify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const ParsedArgs parsed = ParseArgs(args, {{"--pub", true}});
  if (parsed.help) {
    out << kVerifyUsage << '\n' << kVerifyHelp << kExitStatusHelp;
    return kExitOk;
  }
  if (!parsed.error.empty()) return UsageError(err, kVerifyUsage, parsed.error);
  if (parsed.operands.size() != 1) return UsageError(err, kVerifyUsage, "expects one FILE");
  const std::string& path = parsed.operands[0];
  std::error_code error;
  // The error_code overload does not throw. A path that does not exist yields false and goes on to
  // the file checks below.
  if (std::filesystem::is_directory(ToFsPath(path), error)) {
    return VerifyBatchFolder(
        path, parsed.Has("--pub") ? std::optional(parsed.options.at("--pub")) : std::nullopt, out,
        err);
  }
  if (parsed.Has("--pub")) {
    return UsageError(err, kVerifyUsage, "--pub is for a batch's folder, not a FILE");
  }
  if (LooksLikeContainer(path)) return VerifyContainer(path, out, err);
  const auto report = Inspect(path, err);
  if (!report) return kExitFailed;
  const ImageVerdict verdict = JudgeImage(*report);
  PrintImageVerdict(*report, verdict, out);
  // The detailed verdict is already on out for both outcomes; this adds the count, as in "1
  // problem" or "3 problems".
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
