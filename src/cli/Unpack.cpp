/*
 * Runs the unpack verb: settles the conversion mode, then has ConvertDldToBinReporting write
 * OUTPUT. The mode comes from --mode or from the container's declared partition count, and
 * UnpackMode weighs the two. Refusals at either stage come back as text and are printed here with
 * the container's name.
 */
#include "cli/CliCommon.h"
#include "dld/DldReader.h"
#include "parts/HeldImage.h"

namespace flashweld::cli {

namespace {

constexpr const char* kUnpackUsage =
    "usage: flashweld-cli unpack CONTAINER OUTPUT [--mode image|default|key]";

constexpr const char* kUnpackHelp =
    R"(  Converts the .dld CONTAINER into the raw file OUTPUT (written whole, or not at all).
  The mode follows from the declared partition count (70 image, 2 default, 1 key)
  unless --mode gives it.
  Example: flashweld-cli unpack demo_all.dld demo.bin
)";

int Unpack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const ParsedArgs parsed = ParseArgs(args, {{"--mode", true}});
  if (parsed.help) {
    out << kUnpackUsage << '\n' << kUnpackHelp << kExitStatusHelp;
    return kExitOk;
  }
  if (!parsed.error.empty()) return UsageError(err, kUnpackUsage, parsed.error);
  std::optional<ConversionMode> mode;
  if (parsed.Has("--mode")) {
    const std::string& name = parsed.options.at("--mode");
    // The names come from kModeNames, indexed by the enum value, so that table must keep the
    // enum's order. A name that matches none leaves mode empty, which the next test reports.
    for (ConversionMode m : {cmFullImage, cmDefault, cmKey}) {
      if (name == kModeNames[m]) mode = m;
    }
    if (!mode) {
      return UsageError(err, kUnpackUsage,
                        "--mode takes image, default or key, not \"" + name + "\"");
    }
  }
  if (parsed.operands.size() != 2) {
    return UsageError(err, kUnpackUsage, "expects a CONTAINER and an OUTPUT");
  }
  const std::string& container = parsed.operands[0];
  const std::string& output = parsed.operands[1];
  // The declared count alone chooses and checks the mode; the one conversion reads every record.
  const Checked<ConversionMode> chosen = UnpackMode(ReadPartitionCount(container), mode);
  // The hint to give --mode is added only when the user gave none; with one given, it would be no
  // help.
  if (!chosen) {
    err << kProgram << ": \"" << container << "\": " << chosen.problem()
        << (mode ? "" : "; give --mode") << '\n';
    return kExitFailed;
  }
  // From here on mode is set, whichever way it was chosen, so it can be dereferenced below.
  mode = *chosen;
  // An empty text means success; anything else is the reason, and the success line is then not
  // printed.
  if (const std::string why = ConvertDldToBinReporting(container, *mode, output); !why.empty()) {
    err << kProgram << ": \"" << container << "\" was not converted: " << why << '\n';
    return kExitFailed;
  }
  out << "\"" << output << "\": " << kModeNames[*mode] << " container converted\n";
  return kExitOk;
}

}  // namespace

const Verb kUnpackVerb{"unpack", kUnpackUsage, Unpack};

}  // namespace flashweld::cli
