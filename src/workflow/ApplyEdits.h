#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flashweld {

class ByteFile;
struct ImageTables;

// A new payload for a directory entry; source names where it came from in a refusal.
struct EntryEdit {
  int index = 0;
  std::vector<std::uint8_t> payload;
  std::string source;
};

// Every change that reaches a work image, from the window's Start, pack or merge.
struct Edits {
  std::optional<std::vector<std::uint8_t>> default_block;  // 128 KiB
  std::optional<std::vector<std::uint8_t>> key_block;      // 64 KiB, as the image stores it
  std::vector<EntryEdit> entries;
  std::optional<std::string> modeid;  // the new ModeID text, Latin-1
  std::string modeid_source;          // names the ModeID's source in a refusal
  // The directory is laid out again even with no entry or ModeID edit: payloads were stored
  // in the tables by name already (the window's logos).
  bool lay_out = false;
  // The work image was changed before these edits; its checksums are brought up to date too.
  bool work_changed = false;
};

struct ChecksumChange {
  std::size_t partition = 0;
  std::uint32_t before = 0;
  std::uint32_t after = 0;
};

enum class EditFault { None, Entry, ModeId, Overflow };

// What ApplyEdits did, or which edit it refused and why; a refusal writes and changes nothing.
struct AppliedEdits {
  EditFault fault = EditFault::None;
  std::string problem;
  bool written = false;            // something was written into the work image
  bool directory_written = false;  // the directory was laid out again
  std::int64_t free_space = 0;     // after the changes
  std::vector<ChecksumChange> checksums;
  explicit operator bool() const { return fault == EditFault::None; }
};

// Checks every edit first: a logo payload must be an MPEG-2 still of 1 to 32768 bytes, any
// payload fit its entry and the free space, a ModeID needs a "modelid" entry, and the laid-out
// directory must fit the file data area. Then writes the
// blocks, the payloads, the ModeID and the directory into work, and brings the checked
// partitions' checksums up to date whenever anything was written.
AppliedEdits ApplyEdits(ImageTables& tables, ByteFile& work, const Edits& edits);

}  // namespace flashweld
