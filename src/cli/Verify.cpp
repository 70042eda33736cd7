#include "cli/CliCommon.h"
#include "platform/IoError.h"

namespace flashweld::cli {

namespace {

constexpr const char* kVerifyUsage = "usage: flashweld-cli verify FILE";

int VerifyContainer(const std::string& path, std::ostream& out, std::ostream& err) {
  try {
    const ContainerReport report = InspectContainer(path);
    if (!report.mode) {
      err << kProgram << ": \"" << path << "\": partition count " << report.partition_count
          << " names no container kind (70, 2 or 1)\n";
      return kExitFailed;
    }
    if (!report.scan.error.empty()) {
      err << kProgram << ": \"" << path << "\": " << report.scan.error << '\n';
      return kExitFailed;
    }
    out << "\"" << path << "\": " << kModeNames[*report.mode] << " container, "
        << report.scan.partitions.size() << " partitions, every record good\n";
    return kExitOk;
  } catch (const IoError& error) {
    err << kProgram << ": " << error.what() << '\n';
    return kExitFailed;
  }
}

int Verify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const ParsedArgs parsed = ParseArgs(args, {});
  if (parsed.help) {
    out << kVerifyUsage << "\n"
        << "  Checks an edit, work or merged image: every partition marked for checking must hold\n"
        << "  the CRC-32/MPEG-2 of its 64 KiB block, and a compressed key block must decompress "
           "to\n"
        << "  64 KiB. Checks a .dld container record by record. Names each problem; writes "
           "nothing.\n"
        << "  Example: flashweld-cli verify demo_MergeBin.bin\n"
        << kExitStatusHelp;
    return kExitOk;
  }
  if (!parsed.error.empty()) return UsageError(err, kVerifyUsage, parsed.error);
  if (parsed.operands.size() != 1) return UsageError(err, kVerifyUsage, "expects one FILE");
  const std::string& path = parsed.operands[0];
  if (LooksLikeContainer(path)) return VerifyContainer(path, out, err);
  const auto report = Inspect(path, err);
  if (!report) return kExitFailed;
  int checked = 0;
  int bad = 0;
  for (const PartitionReport& p : report->partitions) {
    if (p.record.Check != 1) continue;
    ++checked;
    if (p.status == "ok") continue;
    ++bad;
    out << "partition " << p.index << ": flash " << Hex(p.record.Address, 8);
    if (p.crc_computed) {
      out << ", file offset " << Hex(PartitionFileOffset(report->kind, p.record.Address), 6)
          << ": stored " << Hex(p.record.Crc, 8) << ", computed " << Hex(*p.crc_computed, 8)
          << '\n';
    } else {
      out << ": its 64 KiB block is not wholly in the file; stored " << Hex(p.record.Crc, 8)
          << " cannot be checked\n";
    }
  }
  if (!report->key_block_compressed) {
    out << "key block: raw (no marker 1 at its offset 80)\n";
  } else if (report->key_block_problem.empty()) {
    out << "key block: compressed, its stream decompresses to 65536 bytes\n";
  } else {
    out << "key block: compressed, but " << report->key_block_problem << '\n';
    ++bad;
  }
  if (bad > 0) {
    err << kProgram << ": \"" << path << "\": " << bad << (bad == 1 ? " problem" : " problems")
        << " found\n";
    return kExitFailed;
  }
  out << "\"" << path << "\": all " << checked << " checked partitions hold their CRC-32/MPEG-2\n";
  return kExitOk;
}

}  // namespace

const Verb kVerifyVerb{"verify", kVerifyUsage, Verify};

}  // namespace flashweld::cli
