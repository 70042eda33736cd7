#pragma once

#include <optional>
#include <string>

// Shared by the POSIX implementations of the platform layer only.
namespace flashweld {

// The user database's entry of the real user: its name and home folder; nothing when the
// database has none (a container's numeric user).
struct UserEntry {
  std::string name;
  std::string home;
};
std::optional<UserEntry> RealUserEntry();

}  // namespace flashweld
