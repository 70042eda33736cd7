#include <iomanip>
#include <nlohmann/json.hpp>

#include "cli/CliCommon.h"
#include "cli/ReportJson.h"
#include "platform/IoError.h"

namespace flashweld::cli {

namespace {

constexpr const char* kInfoUsage = "usage: flashweld-cli info FILE [--json]";

std::string FieldBytes(const ManufacturerBlock& block, const ManufacturerField& field) {
  return std::string(reinterpret_cast<const char*>(block.data() + field.offset), field.size);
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

int Info(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const ParsedArgs parsed = ParseArgs(args, {{"--json", false}});
  if (parsed.help) {
    out << kInfoUsage << "\n"
        << "  Shows what FILE holds: for an edit image (2 MiB), a work image (*_MergeDld.bin) or "
           "a\n"
        << "  merged image (4 MiB) its ModeID, directory entries, manufacturer fields and\n"
        << "  partitions with stored and computed CRC-32/MPEG-2; for a .dld container its records\n"
        << "  and partitions. --json prints the same as JSON. Nothing is written.\n"
        << "  Example: flashweld-cli info demo.bin --json\n"
        << kExitStatusHelp;
    return kExitOk;
  }
  if (!parsed.error.empty()) return UsageError(err, kInfoUsage, parsed.error);
  if (parsed.operands.size() != 1) return UsageError(err, kInfoUsage, "expects one FILE");
  const std::string& path = parsed.operands[0];
  const bool json = parsed.Has("--json");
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

}  // namespace

const Verb kInfoVerb{"info", kInfoUsage, Info};

}  // namespace flashweld::cli
