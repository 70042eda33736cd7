#include <filesystem>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/CliCommon.h"
#include "platform/PathText.h"
#include "platform/ProgramDirectory.h"
#include "shell/HeadlessPort.h"
#include "workflow/MergeJob.h"

namespace flashweld::cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kMergeUsage =
    "usage: flashweld-cli merge EDITFILE [--boot PIC] [--menu PIC] [--radio PIC] [--default FILE] "
    "[--key FILE] [--modeid TEXT] [--program-dir DIR] [--dry-run] [--json]";

constexpr const char* kMergeHelp = R"(  Does what the window does: opens EDITFILE (a 2 MiB .bin or a 70-partition .dld),
  takes the given Boot, Menu and Radio pictures (.jpg or .bmp), default block (128 KiB
  .bin or 2-partition .dld), key block (64 KiB .bin or 1-partition .dld) and ModeID
  (at most 20 Latin-1 characters), runs Start and waits for the packer.
  Outputs go to the program directory: the directory of flashweld-cli when it can
  be written, else the per-user folder $XDG_DATA_HOME/flashweld (made on first use
  with links to the companion programs and copies of the configurations), unless
  --program-dir names another; it must hold imgpack, stillconv and image.cfg.
)";
constexpr const char* kMergeHelpAfterDirectory = R"(  Outputs:
  BASE_MergeDld.bin (the work image), BASE_MergeDld.dld (the container) and, for a .bin
  edit file, BASE_MergeBin.bin (the 4 MiB merged image), where BASE is EDITFILE's name
  less its extension and a final "_all". The working files stay there for inspection.
  The window's messages are printed: error boxes on standard error, the others on
  standard output; the last line says what failed, if anything did.
  --dry-run does everything up to the first write in the program directory, in a scratch
  copy of it: opens, checks, converts the logos to learn their sizes and lays the
  directory out; it prints the plan (each entry's old and new offset and size, the free
  space, the partition checksums that change, the files that would be written or
  replaced), starts no packer and leaves the program directory as it was. --json prints
  the plan, or the account of the merge done, as JSON.
  Example: flashweld-cli merge demo.bin --boot logo.jpg --key key.bin --modeid NEW-MODE
  Example: flashweld-cli merge demo.bin --boot logo.jpg --dry-run
)";

Json PlanJson(const MergeReport& plan, const std::vector<std::string>& messages) {
  Json json;
  json["dry_run"] = plan.dry_run;
  json["succeeded"] = plan.succeeded;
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
    files.push_back({{"path", plan.program_dir + name},
                     {"action", plan.existing.count(name) != 0 ? "replace" : "write"},
                     {"what", role}});
  }
  json["files"] = files;
  json["messages"] = messages;
  return json;
}

void PrintPlan(const MergeReport& plan, std::ostream& out) {
  const Json json = PlanJson(plan, {});
  out << (plan.dry_run ? "Plan of the merge of \"" : "Merge of \"") << plan.edit_file << "\""
      << (plan.dry_run ? " (dry run: nothing was written in the program directory)" : "") << ":\n";
  if (plan.modeid) {
    out << "ModeID: \"" << Printable(plan.modeid->first) << "\" -> \""
        << Printable(plan.modeid->second) << "\"\n";
  }
  out << "Entries (" << (plan.applied.directory_written ? "laid out again" : "unchanged")
      << "):\n  " << std::left << std::setw(6) << "Index" << std::setw(18) << "Name"
      << std::setw(12) << "Old offset" << std::setw(10) << "Old size" << std::setw(12)
      << "New offset"
      << "New size\n";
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
  out << "Default block: " << (plan.default_written ? "written" : "unchanged") << "; key block: "
      << (plan.key_written ? (plan.applied.key_compressed ? "written, compressed first" : "written")
                           : "unchanged")
      << '\n';
  out << "Partition checksums that change:" << (json["partitions_changed"].empty() ? " none" : "")
      << '\n';
  for (const Json& p : json["partitions_changed"]) {
    out << "  partition " << p["index"].get<int>() << " (flash "
        << Hex(p["address"].get<std::uint32_t>(), 8) << "): " << Hex(p["old_crc"], 8) << " -> "
        << Hex(p["new_crc"], 8) << '\n';
  }
  out << "Files:" << (json["files"].empty() ? " none" : "") << '\n';
  const char* would = plan.dry_run ? "would " : "";
  for (const Json& file : json["files"]) {
    const bool replace = file["action"] == "replace";
    out << "  " << would
        << (plan.dry_run ? (replace ? "replace " : "write ") : (replace ? "replaced " : "wrote "))
        << file["path"].get<std::string>() << " (" << file["what"].get<std::string>() << ")\n";
  }
}

int Merge(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const ParsedArgs parsed = ParseArgs(args, {{"--boot", true},
                                             {"--menu", true},
                                             {"--radio", true},
                                             {"--default", true},
                                             {"--key", true},
                                             {"--modeid", true},
                                             {"--program-dir", true},
                                             {"--dry-run", false},
                                             {"--json", false}});
  if (parsed.help) {
    out << kMergeUsage << '\n'
        << kMergeHelp << "  Program directory now: " << ProgramDirectoryInUse() << '\n'
        << kMergeHelpAfterDirectory << kExitStatusHelp;
    return kExitOk;
  }
  if (!parsed.error.empty()) return UsageError(err, kMergeUsage, parsed.error);
  if (parsed.operands.size() != 1) return UsageError(err, kMergeUsage, "expects one EDITFILE");
  MergeRequest request;
  request.edit_file = parsed.operands[0];
  if (parsed.Has("--modeid")) {
    const ModeIdCheck check = ValidateModeId(parsed.options.at("--modeid"));
    if (check.verdict == ModeIdCheck::Verdict::NotLatin1) {
      return UsageError(err, kMergeUsage, "--modeid: " + check.problem);
    }
    if (check.verdict == ModeIdCheck::Verdict::TooLong) {
      return UsageError(err, kMergeUsage,
                        "--modeid takes at most 20 characters, as the ModeID field does");
    }
    request.modeid = check.latin1;
  }
  const auto option = [&parsed](const char* name) {
    return parsed.Has(name) ? std::optional(parsed.options.at(name)) : std::nullopt;
  };
  request.boot = option("--boot");
  request.menu = option("--menu");
  request.radio = option("--radio");
  request.default_file = option("--default");
  request.key_file = option("--key");
  request.dry_run = parsed.Has("--dry-run");
  // An installed copy cannot write beside itself: it works in the per-user folder instead.
  request.program_dir =
      parsed.Has("--program-dir")
          ? AsProgramDirectory(FromFsPath(
                std::filesystem::absolute(ToFsPath(parsed.options.at("--program-dir")))
                    .lexically_normal()))
          : UseProgramDirectory();

  const bool json = parsed.Has("--json");
  // With --json the window's messages become part of the account.
  std::ostringstream messages;
  HeadlessPort window(json ? static_cast<std::ostream&>(messages) : out, err);
  const MergeReport report = RunMerge(request, window);
  if (!report.problem.empty()) err << kProgram << ": " << report.problem << '\n';
  if (report.has_account) {
    std::vector<std::string> lines;
    std::istringstream stream(messages.str());
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    if (json) {
      out << PlanJson(report, lines).dump(2) << '\n';
    } else if (report.dry_run) {
      PrintPlan(report, out);
    }
  }
  return report.succeeded ? kExitOk : kExitFailed;
}

}  // namespace

const Verb kMergeVerb{"merge", kMergeUsage, Merge};

}  // namespace flashweld::cli
