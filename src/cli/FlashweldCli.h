#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace flashweld {

// The command line: runs the verb named by args[0] and returns the exit status
// (0 success, 1 refused input or a failed step, 2 a usage error).
int RunFlashweldCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace flashweld
