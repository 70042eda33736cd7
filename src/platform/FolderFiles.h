#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Checked.h"

namespace flashweld {

// Files that a command reads or writes inside a folder it was given, named relative to it
// (folders and a name joined by '/', none of them empty, "." or ".."). No level below the folder
// is taken through a link (or, on Windows, any reparse point): a link planted there could send a
// read or a write anywhere on the system.

// The bytes of the regular file at relative beneath folder; refused, the problem naming the
// path, when a level is a link or the file is no regular file. Raises IoError when it cannot be
// read, or holds more than max_size bytes.
Checked<std::vector<std::uint8_t>> ReadFileBeneath(const std::string& folder,
                                                   const std::string& relative,
                                                   std::uint64_t max_size);

// Writes bytes as the file at relative beneath folder, making the folders on its way, whole or
// not at all (a unique temporary file in its own folder, renamed over the name). Raises
// RefusedInput naming the link when a level on the way is one, IoError when it cannot be written.
void WriteFileBeneath(const std::string& folder, const std::string& relative,
                      std::span<const std::uint8_t> bytes);

// Removes the regular files at the relative names beneath folder, in their order, none through a
// link at any level (or, on Windows, any reparse point), then each folder on their way that is
// left empty. A name that is not there is passed over. Every name is looked at before any file
// is removed: when one is a link or no regular file, or a level on its way is a link, nothing is
// removed and the problem names it. Gives how many files were removed; raises IoError when one
// cannot be removed.
Checked<std::size_t> RemoveFilesBeneath(const std::string& folder,
                                        const std::vector<std::string>& relatives);

}  // namespace flashweld
