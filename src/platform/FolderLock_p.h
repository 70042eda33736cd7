#pragma once

// What the lock files' two systems share; for FolderLock only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace flashweld {

// What a holder writes into its lock file: its process id and a line end.
std::string HolderText(std::int64_t process_id);
// The process id that a lock file's text names, or nothing when it names none whole (a holder
// that wrote none, or is writing it now).
std::optional<std::int64_t> HolderInText(std::string_view text);
// why for a lock file that another run holds: the file's name and, when known, the holder.
std::string HeldElsewhere(const std::string& lock_path, std::optional<std::int64_t> holder);

}  // namespace flashweld
