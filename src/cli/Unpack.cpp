#include "cli/CliCommon.h"
#include "dld/DldReader.h"
#include "platform/IoError.h"

namespace flashweld::cli {

namespace {

constexpr const char* kUnpackUsage =
    "usage: flashweld-cli unpack CONTAINER OUTPUT [--mode image|default|key]";

int Unpack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && args[0] == "--help") {
    out << kUnpackUsage << "\n  Converts a container into a raw file; the mode follows from its "
        << "partition count (70 image, 2 default, 1 key) unless given.\n";
    return kExitOk;
  }
  std::vector<std::string> paths;
  std::optional<ConversionMode> mode;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--mode" && i + 1 < args.size() && !mode) {
      const std::string& name = args[++i];
      for (ConversionMode m : {cmFullImage, cmDefault, cmKey}) {
        if (name == kModeNames[m]) mode = m;
      }
      if (!mode) {
        err << kUnpackUsage << '\n';
        return kExitUsage;
      }
    } else if (!args[i].starts_with("--") && paths.size() < 2) {
      paths.push_back(args[i]);
    } else {
      err << kUnpackUsage << '\n';
      return kExitUsage;
    }
  }
  if (paths.size() != 2) {
    err << kUnpackUsage << '\n';
    return kExitUsage;
  }
  const std::string& container = paths[0];
  const std::string& output = paths[1];
  try {
    const ContainerReport report = InspectContainer(container);
    if (!mode) mode = report.mode;
    if (!mode) {
      err << kProgram << ": \"" << container << "\": partition count " << report.partition_count
          << " names no container kind; give --mode\n";
      return kExitFailed;
    }
    if (!report.scan.error.empty() || report.partition_count != PartitionsOf(*mode)) {
      const std::string why = !report.scan.error.empty()
                                  ? report.scan.error
                                  : "it declares " + std::to_string(report.partition_count) +
                                        " partitions, not the " +
                                        std::to_string(PartitionsOf(*mode)) + " of a " +
                                        kModeNames[*mode] + " container";
      err << kProgram << ": \"" << container << "\": " << why << '\n';
      return kExitFailed;
    }
  } catch (const IoError& error) {
    err << kProgram << ": " << error.what() << '\n';
    return kExitFailed;
  }
  if (!ConvertDldToBin(container, *mode, output)) {
    err << kProgram << ": \"" << container << "\" could not be converted into \"" << output
        << "\"\n";
    return kExitFailed;
  }
  out << "\"" << output << "\": " << kModeNames[*mode] << " container converted\n";
  return kExitOk;
}

}  // namespace

const Verb kUnpackVerb{"unpack", kUnpackUsage, Unpack};

}  // namespace flashweld::cli
