/*
 * Runs the pack verb in two steps: PackParts builds the whole result in memory from DIR, and
 * WriteFileInOneStep then puts it at OUTPUT. An exception from either passes through to
 * RunFlashweldCli, which reports it. The notes and the closing line are printed only after the
 * write has returned.
 */
#include "parts/Pack.h"

#include "cli/CliCommon.h"
#include "platform/ByteFile.h"
#include "platform/PathText.h"

namespace flashweld::cli {

namespace {

constexpr const char* kPackUsage =
    "usage: flashweld-cli pack DIR OUTPUT [--as edit|merged|work|dld]";

constexpr const char* kPackHelp =
    R"(  Puts the files that extract wrote into DIR back together into OUTPUT, written whole
  or not at all. Unchanged files give back the extracted file byte for byte. Changes are
  taken as Start takes them: a replaced entry file (a logo .m2v of at most 32768 bytes),
  default.bin, key.bin or key.raw (compressed unless it already is), or "modeid" in
  manifest.json; the directory is then laid out again and the checked partitions'
  checksums refreshed. Every check is made before anything is written, and a refusal
  names the file and the numbers. OUTPUT is of the source's kind unless --as names one:
  edit (2 MiB), merged (4 MiB), work (*_MergeDld.bin) or dld; a container keeps its
  unchanged partitions' records as stored, and an image packs as dld by the program
  directory's image.cfg.
  Example: flashweld-cli pack demo-parts demo-new.bin
)";

int Pack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const ParsedArgs parsed = ParseArgs(args, {{"--as", true}});
  if (parsed.help) {
    out << kPackUsage << '\n' << kPackHelp << kExitStatusHelp;
    return kExitOk;
  }
  if (!parsed.error.empty()) return UsageError(err, kPackUsage, parsed.error);
  if (parsed.operands.size() != 2) {
    return UsageError(err, kPackUsage, "expects a DIR and an OUTPUT");
  }
  // An empty text stands for no choice of kind. It skips the check below and goes to PackParts as
  // it is, which then picks the kind from the source.
  const std::string as = parsed.Has("--as") ? parsed.options.at("--as") : "";
  // An unknown kind is refused before DIR is read. A new kind has to be added here, to the message
  // and to the usage line.
  if (!as.empty() && as != "edit" && as != "merged" && as != "work" && as != "dld") {
    return UsageError(err, kPackUsage, "--as takes edit, merged, work or dld, not \"" + as + "\"");
  }
  const std::string& dir = parsed.operands[0];
  const std::string& output = parsed.operands[1];
  // This has to finish before the write begins: a refusal leaves as an exception, and an existing
  // OUTPUT is then not replaced.
  const Packed packed = PackParts(dir, as, output, {});
  WriteFileInOneStep(output, [&packed](ByteFile& file) {
    // The bytes go in with one write from offset 0. The lambda holds packed by reference, which is
    // sound because it is used only during the call.
    file.WriteAt(0, packed.bytes);
    return true;
  });
  for (const std::string& note : packed.notes) out << note << '\n';
  // The kind printed is packed.as, the one actually built, since the option may be empty.
  out << "\"" << output << "\": " << packed.as << " packed from \"" << FromFsPath(ToFsPath(dir))
      << "\", " << packed.bytes.size() << " bytes\n";
  return kExitOk;
}

}  // namespace

const Verb kPackVerb{"pack", kPackUsage, Pack};

}  // namespace flashweld::cli
