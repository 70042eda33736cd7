/*
 * Sorts a verb's arguments into operands, options and a help flag in one pass, and stops at the
 * first error, keeping what was taken before it.
 */
#include "platform/Arguments.h"

#include <algorithm>

namespace flashweld {

ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& options) {
  ParsedArgs parsed;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size() && parsed.error.empty(); ++i) {
    const std::string& arg = args[i];
    // An empty argument or a lone "-" is too short to be an option and counts as an operand.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      parsed.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    const auto known = std::find_if(options.begin(), options.end(),
                                    [&arg](const OptionSpec& o) { return arg == o.name; });
    if (known == options.end()) {
      parsed.error = "unknown option \"" + arg + "\"";
    } else if (parsed.Has(arg) && !known->repeatable) {
      parsed.error = "option \"" + arg + "\" is given twice";
    } else if (!known->takes_value) {
      parsed.options[arg] = "";
    } else if (i + 1 >= args.size()) {
      parsed.error = "option \"" + arg + "\" needs a value";
    } else {
      // Stepping i takes the next argument as the value whatever it looks like: in "--name --help"
      // the value is "--help".
      parsed.options[arg] = args[++i];
      parsed.all_values[arg].push_back(args[i]);
    }
  }
  return parsed;
}

}  // namespace flashweld
