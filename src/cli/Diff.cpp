/*
 * Runs the diff verb. Both operands are read in full by ReadHeld before CompareHeld sees them, and
 * its Differences feed either the text lines or the JSON. The exit status carries the answer, so
 * it has constants of its own, and errors are caught here instead of being left to
 * RunFlashweldCli.
 */
#include "parts/Diff.h"

#include "cli/CliCommon.h"

namespace flashweld::cli {

namespace {

constexpr const char* kDiffUsage = "usage: flashweld-cli diff A B [--json]";
// diff's own exit status, as cmp has it: 0 the same, 1 different, 2 trouble.
constexpr int kDiffSame = 0;
constexpr int kDiffDiffers = 1;
constexpr int kDiffTrouble = 2;

constexpr const char* kDiffHelp =
    R"(  Compares what A and B hold, item by item: any two of an edit image (2 MiB), a work
  image (*_MergeDld.bin), a merged image (4 MiB) and a .dld container of any kind, so a
  .bin against a .dld compares what they hold. One line per item that differs, A's side
  first: the ModeID, manufacturer fields, directory entries added, removed or changed
  (size, CRC-32 of the payload, first differing byte), partitions (stored and computed
  CRCs, which side is stale), the default block, the key block (compared decompressed),
  the first block and the rest (first differing byte and how many differ). Then every
  other byte that both hold and that no item above reported, region by region (file data
  area outside the payloads, directory entries, entry count, directory gap, manufacturer
  block, partition table, key block as stored), with the first offset (in the edit image;
  in the block for two key block containers). Items
  that only one side holds are listed as not compared; two files that hold nothing in
  common (a default block and a key block) are trouble. --json prints the same as JSON.
  Nothing is written.
  Example: flashweld-cli diff demo.bin demo_MergeBin.bin
Exit status: 0 when A and B hold the same, 1 when they differ, 2 on a usage error, an
input that cannot be read, or nothing to compare.
)";

int Diff(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const ParsedArgs parsed = ParseArgs(args, {{"--json", false}});
  // Help is looked at before errors and operand counts, so it works with neither A nor B given.
  if (parsed.help) {
    out << kDiffUsage << '\n' << kDiffHelp;
    return kExitOk;
  }
  if (!parsed.error.empty()) return UsageError(err, kDiffUsage, parsed.error);
  if (parsed.operands.size() != 2) return UsageError(err, kDiffUsage, "expects an A and a B");
  // An exception that left this function would reach RunFlashweldCli and end as status 1, which
  // here means that the files differ. The catch below turns it into 2.
  try {
    const HeldImage a = ReadHeld(parsed.operands[0]);
    const HeldImage b = ReadHeld(parsed.operands[1]);
    const Differences differences = CompareHeld(a, b);
    // With no item in common there is no result to print: the two layouts go to the error stream,
    // the output stream stays empty even with --json, and the status is 2, neither the same nor
    // different.
    if (!differences.compared) {
      err << kProgram << ": \"" << a.path << "\" holds a " << LayoutName(a.layout()) << ", \""
          << b.path << "\" a " << LayoutName(b.layout()) << ": nothing to compare\n";
      return kDiffTrouble;
    }
    if (parsed.Has("--json")) {
      PrintJson(out, DifferencesJson(a, b, differences));
    } else {
      // The lines come ready made from CompareHeld. Items held by one side only follow them, so a
      // reader sees what the verdict leaves uncompared.
      for (const Difference& d : differences.items) out << d.line << '\n';
      for (const std::string& item : differences.not_compared) {
        out << "not compared: " << item << '\n';
      }
      if (differences.same()) {
        out << "\"" << a.path << "\" and \"" << b.path << "\" hold the same\n";
      }
    }
    // The status rests on same() in both output forms, so a script gets the same answer with or
    // without --json.
    return differences.same() ? kDiffSame : kDiffDiffers;
  } catch (const std::exception& error) {
    err << kProgram << ": " << error.what() << '\n';
    return kDiffTrouble;
  }
}

}  // namespace

// A const at namespace scope is local to its file unless an extern declaration came first, so the
// header that declares this verb must stay included for the verb table to link.
const Verb kDiffVerb{"diff", kDiffUsage, Diff};

}  // namespace flashweld::cli
