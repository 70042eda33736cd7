#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "image/PartitionTable.h"
#include "logo/LogoKind.h"
#include "workflow/Start.h"

namespace flashweld {

class HeadlessPort;
struct ImageTables;

// One merge as a front end asks for it: what the window's rows would be given. Paths are taken
// relative to the process's current directory.
struct MergeRequest {
  std::string edit_file;
  std::optional<std::string> boot, menu, radio, default_file, key_file;
  std::optional<std::string> modeid;  // Latin-1, at most the typing limit
  // With its trailing separator. Empty: the one in use, prepared for a real run; a dry run
  // only reads it, and prepares nothing.
  std::string program_dir;
  bool dry_run = false;
};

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
TablesSnapshot Snapshot(const ImageTables& tables);

// What a merge did, or would do in a dry run: how the directory is laid out, which checksums
// and files change. planned is false when the merge stopped before it got as far as a plan
// (an input refused, the program directory in use): then only its problem says more.
struct MergeReport {
  bool dry_run = false;
  bool succeeded = false;
  bool planned = false;
  std::string problem;  // empty on success, and after a box that says it all
  std::string edit_file;
  std::string program_dir;
  std::optional<std::pair<std::string, std::string>> modeid;  // old and new, Latin-1
  TablesSnapshot before;
  TablesSnapshot after;
  AppliedChanges applied;
  bool default_written = false;
  bool key_written = false;
  std::vector<std::pair<std::string, std::string>> files;  // name in the program directory, role
  std::set<std::string> existing;  // names that the program directory held before
  // What the user takes away, by full path (the front ends give an absolute program directory):
  // the work image, the merged image and the container, those of files that this run writes
  // (for a dry run: would write).
  struct Output {
    std::string path;
    std::string what;  // its role, as in files
  };
  std::vector<Output> outputs;
  // Each picked logo whose picture is not its frame's size: the file as given and how it is
  // stored (LogoFramingNote).
  struct LogoFraming {
    LogoKind kind;
    std::string file;
    std::string note;
  };
  std::vector<LogoFraming> logo_framings;
};

// Reset, Open, the given choices in the window's order, the ModeID, Start, and the wait for the
// packer, exactly as the window runs them, through port. A dry run does everything up to the
// first write in the program directory in a scratch copy of it and starts no packer. The
// program directory is locked while the merge works in it.
MergeReport RunMerge(const MergeRequest& request, HeadlessPort& port);

}  // namespace flashweld
