/*
 * Renders one MergeReport in two forms, as ordered JSON and as text for a stream. The text form
 * builds the JSON first and reads the changed partitions and the file list back from it, so both
 * forms agree on those two lists; the other text lines come straight from the report. The short
 * outcome printed after a merge uses no JSON and shares only the logo lines with the longer text.
 * Nothing here changes the report.
 */
#include "parts/MergeReportText.h"

#include <iomanip>

#include "image/Text.h"
#include "workflow/LogoCommands.h"

namespace flashweld {

namespace {

// The kind's numeric value indexes the table directly, so the names must stay in the order of the
// enumerators, and a new kind needs a name here before it can be reported.
const char* LogoName(LogoKind kind) {
  static const char* const kNames[] = {"boot", "menu", "radio"};
  return kNames[static_cast<int>(kind)];
}

// One line a logo: "Boot logo "logo.jpg": Stored as 300 x 200 in ...".
void PrintLogoFramings(const MergeReport& report, std::ostream& out) {
  for (const MergeReport::LogoFraming& logo : report.logo_framings) {
    out << LogoFramingLine(logo.kind, logo.file, logo.note) << '\n';
  }
}

}  // namespace

nlohmann::ordered_json MergeReportJson(const MergeReport& plan,
                                       const std::vector<std::string>& messages) {
  using Json = nlohmann::ordered_json;
  Json json;
  json["dry_run"] = plan.dry_run;
  json["succeeded"] = plan.succeeded;
  // An empty problem becomes null rather than an empty string, so a reader can test for the
  // absence of one; the modeid below does the same when it was not changed.
  json["problem"] = plan.problem.empty() ? Json() : Json(plan.problem);
  json["edit_file"] = plan.edit_file;
  json["program_directory"] = plan.program_dir;
  json["modeid"] = plan.modeid ? Json{{"old", Latin1ToUtf8(plan.modeid->first)},
                                      {"new", Latin1ToUtf8(plan.modeid->second)}}
                               : Json();
  json["directory_written"] = plan.applied.directory_written;
  Json entries = Json::array();
  for (std::size_t j = 0; j < plan.after.entries.size(); ++j) {
    const TablesSnapshot::Entry& now = plan.after.entries[j];
    Json entry = {{"index", j}, {"name", Latin1ToUtf8(now.name)}};
    // Entries are paired by index, not by name. One beyond the end of the old directory was
    // appended and has null for its old place: with 12 entries before and 13 after, only index 12
    // gets nulls.
    if (j < plan.before.entries.size()) {
      entry["old_offset"] = plan.before.entries[j].offset;
      entry["old_size"] = plan.before.entries[j].size;
    } else {
      entry["old_offset"] = entry["old_size"] = nullptr;
    }
    entry["new_offset"] = now.offset;
    entry["new_size"] = now.size;
    entries.push_back(entry);
  }
  json["entries"] = entries;
  json["free_space"] = {{"before", plan.before.free_space}, {"after", plan.after.free_space}};
  json["default_block_written"] = plan.default_written;
  json["key_block"] = {{"written", plan.key_written}, {"compressed", plan.applied.key_compressed}};
  Json partitions = Json::array();
  // The bound is the shorter of the two tables, so both records exist for each i. Partitions whose
  // checksum stayed the same are skipped, which is why the index is stored with each change.
  for (std::size_t i = 0; i < plan.after.partitions.size() && i < plan.before.partitions.size();
       ++i) {
    const PartitionRecord& old_record = plan.before.partitions[i];
    const PartitionRecord& new_record = plan.after.partitions[i];
    if (old_record.Crc == new_record.Crc) continue;
    partitions.push_back({{"index", i},
                          {"address", new_record.Address},
                          {"old_crc", old_record.Crc},
                          {"new_crc", new_record.Crc}});
  }
  json["partitions_changed"] = partitions;
  Json files = Json::array();
  for (const auto& [name, role] : plan.files) {
    // The path is a plain concatenation, so the directory has to end in its separator already.
    // Whether a file is replaced is looked up by its bare name, without the directory.
    files.push_back({{"path", plan.program_dir + name},
                     {"action", plan.existing.count(name) != 0 ? "replace" : "write"},
                     {"what", role}});
  }
  json["files"] = files;
  Json outputs = Json::array();
  for (const MergeReport::Output& output : plan.outputs) outputs.push_back(output.path);
  json["outputs"] = outputs;
  Json logos = Json::array();
  for (const MergeReport::LogoFraming& logo : plan.logo_framings) {
    logos.push_back({{"logo", LogoName(logo.kind)}, {"file", logo.file}, {"stored", logo.note}});
  }
  json["logo_framing"] = logos;
  json["messages"] = messages;
  return json;
}

void PrintMergeReport(const MergeReport& plan, std::ostream& out) {
  using Json = nlohmann::ordered_json;
  // The messages are left empty because the text does not print them.
  const Json json = MergeReportJson(plan, {});
  out << (plan.dry_run ? "Plan of the merge of \"" : "Merge of \"") << plan.edit_file << "\""
      << (plan.dry_run ? " (dry run: nothing was written in the program directory)" : "") << ":\n";
  if (plan.modeid) {
    out << "ModeID: \"" << PrintableLatin1(plan.modeid->first) << "\" -> \""
        << PrintableLatin1(plan.modeid->second) << "\"\n";
  }
  PrintLogoFramings(plan, out);
  out << "Entries (" << (plan.applied.directory_written ? "laid out again" : "unchanged")
      << "):\n  " << std::left << std::setw(6) << "Index" << std::setw(18) << "Name"
      << std::setw(12) << "Old offset" << std::setw(10) << "Old size" << std::setw(12)
      << "New offset"
      << "New size\n";
  // A width lasts for one output only and is set again for each column, while the left alignment
  // set in the heading stays on the stream. The last column needs no width.
  for (std::size_t j = 0; j < plan.after.entries.size(); ++j) {
    const TablesSnapshot::Entry& now = plan.after.entries[j];
    const bool old = j < plan.before.entries.size();
    out << "  " << std::setw(6) << j << std::setw(18) << ("\"" + Printable(now.name) + "\"")
        << std::setw(12) << (old ? Hex(std::uint32_t(plan.before.entries[j].offset), 6) : "-")
        << std::setw(10) << (old ? std::to_string(plan.before.entries[j].size) : "-")
        << std::setw(12) << Hex(std::uint32_t(now.offset), 6) << now.size
        << (old ? "" : " (appended)") << '\n';
  }
  out << "Free space: " << plan.before.free_space << " bytes before, " << plan.after.free_space
      << " after\n";
  // Compression is mentioned only if the key block was written at all.
  out << "Default block: " << (plan.default_written ? "written" : "unchanged") << "; key block: "
      << (plan.key_written ? (plan.applied.key_compressed ? "written, compressed first" : "written")
                           : "unchanged")
      << '\n';
  out << "Partition checksums that change:" << (json["partitions_changed"].empty() ? " none" : "")
      << '\n';
  // The keys read here must be spelled as MergeReportJson writes them, since a lookup in a const
  // document does not create a key that is not there.
  for (const Json& p : json["partitions_changed"]) {
    out << "  partition " << p["index"].get<int>() << " (flash "
        << Hex(p["address"].get<std::uint32_t>(), 8) << "): " << Hex(p["old_crc"], 8) << " -> "
        << Hex(p["new_crc"], 8) << '\n';
  }
  out << "Files:" << (json["files"].empty() ? " none" : "") << '\n';
  const char* would = plan.dry_run ? "would " : "";
  for (const Json& file : json["files"]) {
    // Compares with the action text set in MergeReportJson. The tense follows the dry run: "would
    // replace" in a plan, "replaced" after a merge.
    const bool replace = file["action"] == "replace";
    out << "  " << would
        << (plan.dry_run ? (replace ? "replace " : "write ") : (replace ? "replaced " : "wrote "))
        << file["path"].get<std::string>() << " (" << file["what"].get<std::string>() << ")\n";
  }
}

void PrintMergeOutcome(const MergeReport& report, std::ostream& out) {
  // Outputs are listed only after success, but the logo lines below are printed either way.
  if (report.succeeded) {
    for (const MergeReport::Output& output : report.outputs) {
      out << "  " << output.path << " (" << output.what << ")\n";
    }
  }
  PrintLogoFramings(report, out);
}

}  // namespace flashweld
