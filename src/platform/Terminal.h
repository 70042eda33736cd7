#pragma once

#include <optional>
#include <string>

namespace flashweld {

// A line typed at the terminal without showing it, after prompt on the standard error: for a
// password. Nothing when the standard input is not a terminal (a script, a pipe, a service), so
// that a run never waits for a line nobody can type. The line end is not part of the line.
std::optional<std::string> ReadPasswordFromTerminal(const std::string& prompt);

}  // namespace flashweld
