#include "cli/FlashweldCli.h"

#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/ConsolePort.h"
#include "cli/ImageReport.h"
#include "image/PartitionTable.h"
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

namespace flashweld {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kProgram = "flashweld-cli";
constexpr const char* kUsage =
    "usage: flashweld-cli <info|verify|unpack|merge> ARGUMENTS... (--help for more)";
constexpr const char* kInfoUsage = "usage: flashweld-cli info FILE [--json]";
constexpr const char* kVerifyUsage = "usage: flashweld-cli verify FILE";
constexpr const char* kUnpackUsage =
    "usage: flashweld-cli unpack CONTAINER OUTPUT [--mode image|default|key]";

constexpr const char* kMergeUsage =
    "usage: flashweld-cli merge EDITFILE [--boot PIC] [--menu PIC] [--radio PIC] [--default FILE] "
    "[--key FILE] [--modeid TEXT] [--program-dir DIR]";

constexpr const char* kModeNames[] = {"image", "default", "key"};

std::string Hex(std::uint64_t value, int digits) {
  std::ostringstream text;
  text << "0x" << std::uppercase << std::hex << std::setw(digits) << std::setfill('0') << value;
  return text.str();
}

// Bytes shown one character each; what does not print is shown as \xNN.
std::string Printable(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      text += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text;
}

// One character per byte: byte b becomes the character U+00bb, so JSON stays valid UTF-8.
std::string Latin1ToUtf8(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

std::string FieldBytes(const ManufacturerBlock& block, const ManufacturerField& field) {
  return std::string(reinterpret_cast<const char*>(block.data() + field.offset), field.size);
}

const char* KindName(const ImageReport& report) {
  if (report.merged) return "merged";
  return report.kind == ImageKind::Edit ? "edit" : "work";
}

std::uint64_t PartitionFileOffset(ImageKind kind, std::uint32_t address) {
  const std::uint32_t base = kind == ImageKind::Edit ? kFlashBase : kWorkImageBase;
  return address >= base ? address - base : 0;
}

nlohmann::ordered_json ReportJson(const ImageReport& report) {
  nlohmann::ordered_json json;
  json["kind"] = KindName(report);
  json["size"] = report.size;
  json["modeid"] = Latin1ToUtf8(report.modeid);
  json["entry_count"] = report.entry_count;
  json["free_space"] = report.free_space;
  json["entries"] = nlohmann::ordered_json::array();
  for (const EntryReport& e : report.entries) {
    json["entries"].push_back({{"index", e.index},
                               {"name", Latin1ToUtf8(EntryName(e.entry))},
                               {"kind", e.entry.Kind},
                               {"offset", e.entry.Offset},
                               {"size", e.entry.Size},
                               {"alt_size", e.entry.AltSize},
                               {"length", e.length}});
  }
  nlohmann::ordered_json manufacturer;
  for (const ManufacturerField& field : kManufacturerFields) {
    if (field.size == 1) {
      manufacturer[field.key] = report.manufacturer[field.offset];
    } else {
      manufacturer[field.key] = Latin1ToUtf8(FieldBytes(report.manufacturer, field));
    }
  }
  json["manufacturer"] = manufacturer;
  json["partition_count"] = report.partitions.size();
  json["partitions"] = nlohmann::ordered_json::array();
  for (const PartitionReport& p : report.partitions) {
    json["partitions"].push_back(
        {{"index", p.index},
         {"id", p.record.Id},
         {"address", p.record.Address},
         {"length", p.record.Length},
         {"check", p.record.Check},
         {"crc_stored", p.record.Crc},
         {"crc_computed",
          p.crc_computed ? nlohmann::ordered_json(*p.crc_computed) : nlohmann::ordered_json()},
         {"status", p.status}});
  }
  return json;
}

nlohmann::ordered_json ContainerJson(const ContainerReport& report) {
  nlohmann::ordered_json json;
  json["kind"] = "dld";
  json["partition_count"] = report.partition_count >= 0
                                ? nlohmann::ordered_json(report.partition_count)
                                : nlohmann::ordered_json();
  json["mode"] =
      report.mode ? nlohmann::ordered_json(kModeNames[*report.mode]) : nlohmann::ordered_json();
  json["records"] = nlohmann::ordered_json::array();
  for (const DldRecordReport& r : report.scan.records) {
    json["records"].push_back(
        {{"offset", r.offset}, {"tag", r.tag}, {"length", r.length}, {"crc_ok", r.crc_ok}});
  }
  json["partitions"] = nlohmann::ordered_json::array();
  for (const DldPartitionReport& p : report.scan.partitions) {
    json["partitions"].push_back(
        {{"index", p.index},
         {"compressed", p.compressed},
         {"size", p.size},
         {"offset", p.offset ? nlohmann::ordered_json(*p.offset) : nlohmann::ordered_json()}});
  }
  json["error"] = report.scan.error.empty() ? nlohmann::ordered_json()
                                            : nlohmann::ordered_json(report.scan.error);
  return json;
}

void PrintContainer(const std::string& path, const ContainerReport& report, std::ostream& out) {
  out << "File:          " << path << '\n'
      << "Kind:          DLD container, " << report.size << " bytes\n"
      << "Partitions:    "
      << (report.partition_count >= 0 ? std::to_string(report.partition_count) : "-")
      << " declared, "
      << (report.mode ? std::string(kModeNames[*report.mode]) + " container"
                      : std::string("a count of no container kind (70, 2 or 1)"))
      << '\n';
  out << "Records (checksum CRC-32/MPEG-2 over each payload):\n";
  out << "  " << std::left << std::setw(12) << "Offset" << std::setw(6) << "Tag" << std::setw(10)
      << "Length"
      << "CRC\n";
  for (const DldRecordReport& r : report.scan.records) {
    out << "  " << std::setw(12) << Hex(std::uint64_t(r.offset), 6) << std::setw(6) << Hex(r.tag, 2)
        << std::setw(10) << r.length << (r.crc_ok ? "good" : "bad") << '\n';
  }
  out << "  " << std::setw(6) << "Index" << std::setw(12) << "Compressed" << std::setw(8) << "Size"
      << "Placed at\n";
  for (const DldPartitionReport& p : report.scan.partitions) {
    out << "  " << std::setw(6) << p.index << std::setw(12) << p.compressed << std::setw(8)
        << p.size << (p.offset ? Hex(*p.offset, 6) : "-") << '\n';
  }
  out << (report.scan.error.empty() ? "All records are good.\n"
                                    : "Stopped: " + report.scan.error + "\n");
}

void PrintReport(const std::string& path, const ImageReport& report, std::ostream& out) {
  out << "File:          " << path << '\n'
      << "Kind:          " << KindName(report) << " image, " << report.size << " bytes\n"
      << "ModeID:        \"" << Printable(report.modeid) << "\"\n"
      << "Entries:       " << report.entry_count << " in use, " << report.free_space
      << " bytes free\n";
  out << "  " << std::left << std::setw(6) << "Index" << std::setw(18) << "Name" << std::setw(6)
      << "Kind" << std::setw(11) << "Offset" << std::setw(12) << "Size" << std::setw(12)
      << "AltSize"
      << "Length\n";
  for (const EntryReport& e : report.entries) {
    out << "  " << std::setw(6) << e.index << std::setw(18)
        << ("\"" + Printable(EntryName(e.entry)) + "\"") << std::setw(6) << e.entry.Kind
        << std::setw(11) << Hex(std::uint32_t(e.entry.Offset), 6) << std::setw(12) << e.entry.Size
        << std::setw(12) << e.entry.AltSize << e.length << '\n';
  }
  out << "Manufacturer:\n";
  for (const ManufacturerField& field : kManufacturerFields) {
    out << "  " << std::setw(19) << field.key;
    if (field.size == 1) {
      out << int(report.manufacturer[field.offset]) << '\n';
    } else {
      out << '"' << Printable(FieldBytes(report.manufacturer, field)) << "\"\n";
    }
  }
  out << "Partitions:    " << report.partitions.size() << " (checksum CRC-32/MPEG-2 over 64 KiB)\n";
  out << "  " << std::setw(6) << "Index" << std::setw(6) << "Id" << std::setw(12) << "Address"
      << std::setw(10) << "Length" << std::setw(7) << "Check" << std::setw(12) << "Stored"
      << std::setw(12) << "Computed"
      << "Status\n";
  for (const PartitionReport& p : report.partitions) {
    out << "  " << std::setw(6) << p.index << std::setw(6) << int(p.record.Id) << std::setw(12)
        << Hex(p.record.Address, 8) << std::setw(10) << Hex(p.record.Length, 6) << std::setw(7)
        << int(p.record.Check) << std::setw(12) << Hex(p.record.Crc, 8) << std::setw(12)
        << (p.crc_computed ? Hex(*p.crc_computed, 8) : "-") << p.status << '\n';
  }
}

// Reads the image; prints the reason and returns nothing when it cannot be used.
std::optional<ImageReport> Inspect(const std::string& path, std::ostream& err) {
  try {
    ImageReport report = InspectImage(path);
    if (!report.problem.empty()) {
      err << kProgram << ": \"" << path << "\": " << report.problem << '\n';
      return std::nullopt;
    }
    return report;
  } catch (const IoError& error) {
    err << kProgram << ": " << error.what() << '\n';
    return std::nullopt;
  }
}

int Info(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string path;
  bool json = false;
  for (const std::string& arg : args) {
    if (arg == "--help") {
      out << kInfoUsage << "\n  Shows the directory, ModeID, manufacturer fields and partition "
          << "table of an edit image (2 MiB) or a work image.\n";
      return kExitOk;
    }
    if (arg == "--json") {
      json = true;
    } else if (path.empty() && !arg.starts_with("--")) {
      path = arg;
    } else {
      err << kInfoUsage << '\n';
      return kExitUsage;
    }
  }
  if (path.empty()) {
    err << kInfoUsage << '\n';
    return kExitUsage;
  }
  if (LooksLikeContainer(path)) {
    try {
      const ContainerReport report = InspectContainer(path);
      if (json) {
        out << ContainerJson(report).dump(2) << '\n';
      } else {
        PrintContainer(path, report, out);
      }
      return report.scan.error.empty() ? kExitOk : kExitFailed;
    } catch (const IoError& error) {
      err << kProgram << ": " << error.what() << '\n';
      return kExitFailed;
    }
  }
  const auto report = Inspect(path, err);
  if (!report) return kExitFailed;
  if (json) {
    out << ReportJson(*report).dump(2) << '\n';
  } else {
    PrintReport(path, *report, out);
  }
  return kExitOk;
}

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
  if (args.size() == 1 && args[0] == "--help") {
    out << kVerifyUsage << "\n  Checks that every partition marked for checking holds the "
        << "CRC-32/MPEG-2 of its 64 KiB block.\n";
    return kExitOk;
  }
  if (args.size() != 1 || args[0].starts_with("--")) {
    err << kVerifyUsage << '\n';
    return kExitUsage;
  }
  const std::string& path = args[0];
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

int RunFlashweldCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kUsage << '\n';
    return kExitUsage;
  }
  const std::string& verb = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (verb == "--help" || verb == "help") {
    out << kUsage << '\n'
        << "  " << kInfoUsage << '\n'
        << "  " << kVerifyUsage << '\n'
        << "  " << kUnpackUsage << '\n'
        << "  " << kMergeUsage << '\n';
    return kExitOk;
  }
  if (verb == "info") return Info(rest, out, err);
  if (verb == "verify") return Verify(rest, out, err);
  if (verb == "unpack") return Unpack(rest, out, err);
  if (verb == "merge") return Merge(rest, out, err);
  err << kUsage << '\n';
  return kExitUsage;
}

}  // namespace flashweld
