#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "cli/CliCommon.h"
#include "cli/ConsolePort.h"
#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "platform/Process.h"
#include "platform/ProgramDirectory.h"
#include "shell/DefineConst.h"
#include "shell/DefineConstruction.h"
#include "workflow/BlockFileSelection.h"
#include "workflow/LogoCommands.h"
#include "workflow/OpenEditFile.h"
#include "workflow/Start.h"

namespace flashweld::cli {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kMergeUsage =
    "usage: flashweld-cli merge EDITFILE [--boot PIC] [--menu PIC] [--radio PIC] [--default FILE] "
    "[--key FILE] [--modeid TEXT] [--program-dir DIR] [--dry-run] [--json]";

constexpr const char* kPickOptions[] = {"--boot", "--menu", "--radio", "--default", "--key"};

// The directory's entries and the partition checksums as they stand at one moment.
struct TablesSnapshot {
  struct Entry {
    std::string name;
    std::int32_t offset = 0;
    std::int32_t size = 0;  // by the transfer rule
  };
  std::vector<Entry> entries;
  std::int64_t free_space = 0;
  PartitionTable partitions;
};

TablesSnapshot Snapshot(const ImageTables& tables) {
  TablesSnapshot snapshot;
  for (int j = 0; j < tables.EntryCount; ++j) {
    const DirectoryEntry& entry = tables.FileDirectory[std::size_t(j)];
    snapshot.entries.push_back({EntryName(entry), entry.Offset, TransferLength(entry)});
  }
  snapshot.free_space = FreeSpace(tables);
  snapshot.partitions = tables.PartitionTable;
  return snapshot;
}

// What a working file of the program directory is, by its name.
std::string RoleOf(const WorkState& state, const std::string& name) {
  if (name == FileNamePart(state.WorkImagePath)) return "work image";
  if (name == FileNamePart(state.MergedBinPath)) return "merged image";
  if (name == FileNamePart(PackedContainerPath(state))) return "container, written by the packer";
  if (name == kMfgInfoName) return "manufacturer data for the packer";
  if (name == kDldToBinName) return "converted edit image";
  if (name == kDefDldToBinName) return "converted default block";
  if (name == kKeyToBinName) return "converted key block";
  if (name == kCompressedKeyName) return "compressed key block";
  if (ExtensionEqualsIgnoringCase(name, ".bmp")) return "logo bitmap";
  if (ExtensionEqualsIgnoringCase(name, ".m2v")) return "converted logo";
  return "working file";
}

// The plan of a merge, or its account once done: how the directory is laid out, which
// checksums and files change.
struct MergePlan {
  bool dry_run = false;
  bool succeeded = false;
  std::string problem;
  std::string edit_file;
  std::string program_dir;
  std::optional<std::pair<std::string, std::string>> modeid;
  TablesSnapshot before;
  TablesSnapshot after;
  AppliedChanges applied;
  bool default_written = false;
  bool key_written = false;
  std::vector<std::pair<std::string, std::string>> files;  // name in the program directory, role
  std::set<std::string> existing;  // names that the program directory held before
  std::vector<std::string> messages;
};

Json PlanJson(const MergePlan& plan) {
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
  json["messages"] = plan.messages;
  return json;
}

void PrintPlan(const MergePlan& plan, std::ostream& out) {
  const Json json = PlanJson(plan);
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

// The program directory's names before the merge, to tell written files from replaced ones.
std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(ToFsPath(dir), error)) {
    names.insert(FromFsPath(entry.path().filename()));
  }
  return names;
}

// A scratch program directory for a dry run: what the merge reads there (the packer's
// configuration) copied, the converter linked, so that Open, the choices and the logo
// conversions run as they would while the real program directory stays untouched.
class ScratchProgramDirectory {
 public:
  explicit ScratchProgramDirectory(const std::string& real) {
    path_ = CreateScratchFolder();
    if (!CopyFileOverwrite(real + kPackerConfigName, path_ + kPackerConfigName)) {
      throw IoError("Cannot copy \"" + real + kPackerConfigName + "\" to a scratch folder");
    }
    const auto converter = FindProgram("stillconv.exe", real);
    if (converter && converter->rfind(real, 0) == 0) {
      std::error_code error;
      fs::create_symlink(ToFsPath(*converter), ToFsPath(path_ + FileNamePart(*converter)), error);
      if (error && !CopyFileOverwrite(*converter, path_ + FileNamePart(*converter))) {
        throw IoError("Cannot link \"" + *converter + "\" into a scratch folder");
      }
    }
  }
  ~ScratchProgramDirectory() { RemoveFolder(path_); }
  const std::string& Path() const { return path_; }
  ScratchProgramDirectory(const ScratchProgramDirectory&) = delete;
  ScratchProgramDirectory& operator=(const ScratchProgramDirectory&) = delete;

 private:
  std::string path_;
};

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
    out << kMergeUsage << "\n"
        << "  Does what the window does: opens EDITFILE (a 2 MiB .bin or a 70-partition .dld),\n"
        << "  takes the given Boot, Menu and Radio pictures (.jpg or .bmp), default block (128 "
           "KiB\n"
        << "  .bin or 2-partition .dld), key block (64 KiB .bin or 1-partition .dld) and ModeID\n"
        << "  (at most 20 Latin-1 characters), runs Start and waits for the packer.\n"
        << "  Outputs go to the program directory: the directory of flashweld-cli when it can\n"
        << "  be written, else the per-user folder $XDG_DATA_HOME/flashweld (made on first use\n"
        << "  with links to the companion programs and copies of the configurations), unless\n"
        << "  --program-dir names another; it must hold imgpack, stillconv and image.cfg.\n"
        << "  Program directory now: " << ProgramDirectoryInUse() << "\n"
        << "  Outputs:\n"
        << "  BASE_MergeDld.bin (the work image), BASE_MergeDld.dld (the container) and, for a "
           ".bin\n"
        << "  edit file, BASE_MergeBin.bin (the 4 MiB merged image), where BASE is EDITFILE's "
           "name\n"
        << "  less its extension and a final \"_all\". The working files stay there for "
           "inspection.\n"
        << "  The window's messages are printed: error boxes on standard error, the others on\n"
        << "  standard output; the last line says what failed, if anything did.\n"
        << "  --dry-run does everything up to the first write in the program directory, in a "
           "scratch\n"
        << "  copy of it: opens, checks, converts the logos to learn their sizes and lays the\n"
        << "  directory out; it prints the plan (each entry's old and new offset and size, the "
           "free\n"
        << "  space, the partition checksums that change, the files that would be written or\n"
        << "  replaced), starts no packer and leaves the program directory as it was. --json "
           "prints\n"
        << "  the plan, or the account of the merge done, as JSON.\n"
        << "  Example: flashweld-cli merge demo.bin --boot logo.jpg --key key.bin --modeid "
           "NEW-MODE\n"
        << "  Example: flashweld-cli merge demo.bin --boot logo.jpg --dry-run\n"
        << kExitStatusHelp;
    return kExitOk;
  }
  if (!parsed.error.empty()) return UsageError(err, kMergeUsage, parsed.error);
  if (parsed.operands.size() != 1) return UsageError(err, kMergeUsage, "expects one EDITFILE");
  const std::string& edit_file = parsed.operands[0];
  std::optional<std::string> modeid;
  if (parsed.Has("--modeid")) {
    const ModeIdCheck check = ValidateModeId(parsed.options.at("--modeid"));
    if (check.verdict == ModeIdCheck::Verdict::NotLatin1) {
      return UsageError(err, kMergeUsage, "--modeid: " + check.problem);
    }
    if (check.verdict == ModeIdCheck::Verdict::TooLong) {
      return UsageError(err, kMergeUsage,
                        "--modeid takes at most 20 characters, as the ModeID field does");
    }
    modeid = check.latin1;
  }
  const bool dry_run = parsed.Has("--dry-run");
  const bool json = parsed.Has("--json");
  // Paths are taken relative to where the command started; the commands change directory later.
  const auto absolute = [](const std::string& path) {
    return FromFsPath(std::filesystem::absolute(ToFsPath(path)).lexically_normal());
  };
  // An installed copy cannot write beside itself: it works in the per-user folder instead.
  const std::string dir = parsed.Has("--program-dir")
                              ? AsProgramDirectory(absolute(parsed.options.at("--program-dir")))
                              : UseProgramDirectory();
  if (!FileExists(dir + kPackerConfigName)) {
    err << kProgram << ": \"" << dir << kPackerConfigName << "\" not found: the packer needs it\n";
    return kExitFailed;
  }
  MergePlan plan;
  plan.dry_run = dry_run;
  plan.edit_file = edit_file;
  plan.program_dir = dir;
  plan.existing = NamesIn(dir);
  // With --json the window's messages become part of the account.
  std::ostringstream messages;
  ConsolePort window(json ? static_cast<std::ostream&>(messages) : out, err);
  const auto report = [&](bool succeeded, const std::string& problem) {
    plan.succeeded = succeeded;
    plan.problem = problem;
    if (!problem.empty()) err << kProgram << ": " << problem << '\n';
    std::istringstream lines(messages.str());
    for (std::string line; std::getline(lines, line);) plan.messages.push_back(line);
    if (json) {
      out << PlanJson(plan).dump(2) << '\n';
    } else if (dry_run) {
      PrintPlan(plan, out);
    }
    return succeeded ? kExitOk : kExitFailed;
  };
  const auto failed = [&err](const std::string& what) {
    err << kProgram << ": " << what << '\n';
    return kExitFailed;
  };

  auto state = std::make_unique<WorkState>();
  state->ProgramDir = dir;
  std::unique_ptr<ScratchProgramDirectory> scratch;
  if (dry_run) {
    // The real merge refuses a working file of its program directory as an input.
    DeriveWorkingPaths(*state, absolute(edit_file));
    std::vector<std::string> inputs = {edit_file};
    for (const char* option : kPickOptions) {
      if (parsed.Has(option)) inputs.push_back(parsed.options.at(option));
    }
    for (const std::string& input : inputs) {
      if (IsWorkingFile(*state, absolute(input))) {
        window.ShowErrorBox(kMsgNameReserved);
        return failed("\"" + input + "\" was refused");
      }
    }
    // Open refuses a program directory that cannot be written; the dry run only asks.
    if (!MayWriteInDirectory(dir)) {
      return failed("the program directory \"" + dir + "\" cannot be written");
    }
    scratch = std::make_unique<ScratchProgramDirectory>(dir);
    state->ProgramDir = scratch->Path();
  }
  // One run works in a program directory at a time: its working files have fixed names.
  std::string why;
  const auto lock = LockProgramDirectory(state->ProgramDir, why);
  if (!lock) {
    err << why << '\n';
    return kExitFailed;
  }

  // The program copy belongs to the window alone.
  RunCommand(window, [&] { ResetWorkState(*state, window, ProgramCopy::Skip); });
  window.QueueAnswer(absolute(edit_file));
  RunCommand(window, [&] { OpenEditFile(*state, window); });
  if (!window.ImageLoaded()) return failed("\"" + edit_file + "\" was not opened");
  if (modeid && !window.ModeIdEditable()) {
    return failed("\"" + edit_file +
                  "\" has no \"modelid\" entry among entries 1 and up: a ModeID cannot be stored");
  }

  // Each choice in the window's order; a refused one stops the merge, as the script asked for it.
  const std::pair<const char*, std::function<void()>> picks[] = {
      {"--boot", [&] { ImportLogo(*state, window, LogoKind::Boot); }},
      {"--menu", [&] { ImportLogo(*state, window, LogoKind::Menu); }},
      {"--radio", [&] { ImportLogo(*state, window, LogoKind::Radio); }},
      {"--default", [&] { SelectBlockFile(*state, window, BlockKind::Default); }},
      {"--key", [&] { SelectBlockFile(*state, window, BlockKind::Key); }},
  };
  for (const auto& [option, pick] : picks) {
    if (!parsed.Has(option)) continue;
    window.QueueAnswer(absolute(parsed.options.at(option)));
    const int errors = window.Errors();
    RunCommand(window, pick);
    if (window.Errors() != errors) {
      return failed(std::string("the ") + option + " file \"" + parsed.options.at(option) +
                    "\" was refused");
    }
  }
  const std::string loaded_modeid = window.EditText(EditField::ModeId);
  if (modeid) {
    window.TypeModeId(*modeid);
    if (*modeid != loaded_modeid) plan.modeid = {loaded_modeid, *modeid};
  }
  plan.before = Snapshot(*state);
  plan.default_written = state->DefaultPending;
  plan.key_written = state->KeyPending;
  const int errors_before_start = window.Errors();
  const auto nothing_or_stopped = [&] {
    if (window.Errors() == errors_before_start && window.LastText().empty()) {
      return std::string("nothing to merge: no file was given and the ModeID is unchanged");
    }
    return "Start stopped: " + window.LastText();
  };
  // The files of this run, named as in the program directory, the work image first.
  const auto note_files = [&](bool packer_writes) {
    std::set<std::string> names;
    for (const auto& [path, stamp] : state->WrittenFiles) names.insert(FileNamePart(path));
    if (state->EditImageIsBin) names.insert(FileNamePart(state->MergedBinPath));
    if (packer_writes) names.insert(FileNamePart(PackedContainerPath(*state)));
    const std::string first[] = {FileNamePart(state->WorkImagePath),
                                 FileNamePart(state->MergedBinPath),
                                 FileNamePart(PackedContainerPath(*state))};
    for (const std::string& name : first) {
      if (names.erase(name) != 0) plan.files.emplace_back(name, RoleOf(*state, name));
    }
    for (const std::string& name : names) plan.files.emplace_back(name, RoleOf(*state, name));
  };

  if (dry_run) {
    RunCommand(window, [&] { plan.applied = ApplyPendingChanges(*state, window); });
    plan.after = Snapshot(*state);
    if (!plan.applied.work_image_written) return report(false, nothing_or_stopped());
    note_files(true);
    // The real merge would stop at a packer that cannot be found.
    const auto packer = FindProgram("imgpack.exe", dir);
    if (!packer) {
      return report(false, "the packer \"imgpack.exe\" is neither in \"" + dir + "\" nor on PATH");
    }
    if (!plan.applied.failed_logos.empty()) return report(false, "not every logo was stored");
    return report(true, {});
  }

  StartOutcome outcome;
  RunCommand(window, [&] { outcome = StartMerge(*state, window); });
  plan.after = Snapshot(*state);
  if (!outcome.packer) return report(false, nothing_or_stopped());
  // No companion is left running: a packer that does not end in time is ended.
  WaitForPacker(outcome.packer, window);
  plan.applied = outcome.applied;
  note_files(FileExists(outcome.container));
  if (const auto problem = PackerProblem(*outcome.packer, outcome.container)) {
    window.ShowErrorBox(*problem);
    return report(false, "the container was not written");
  }
  if (!outcome.succeeded) return report(false, "not every logo was stored");
  return report(true, {});
}

}  // namespace

const Verb kMergeVerb{"merge", kMergeUsage, Merge};

}  // namespace flashweld::cli
