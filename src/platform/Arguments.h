#pragma once

#include <map>
#include <string>
#include <vector>

namespace flashweld {

// The arguments the program was started with, argv[0] left out, in UTF-8. Windows hands main()
// its arguments in the local code page, so there they are taken from the UTF-16 command line.
std::vector<std::string> ProgramArguments(int argc, char* argv[]);

// Makes a console show the program's UTF-8 output as written, until the program ends. Only a
// Windows console needs it (its code page is another by default).
void UseUtf8Console();

// An option of a verb: "--name", whether a value follows it, and whether it may be given more
// than once (its values then all count, in their order).
struct OptionSpec {
  const char* name;
  bool takes_value;
  bool repeatable = false;
};

// A verb's arguments taken apart: the operands in order, the options given (a flag has an empty
// value), whether help was asked for, and what is wrong with them (empty when nothing). "--" ends
// the options: every argument after it is an operand.
struct ParsedArgs {
  std::vector<std::string> operands;
  std::map<std::string, std::string> options;  // a repeatable option: its last value
  std::map<std::string, std::vector<std::string>> all_values;  // every value of each option
  bool help = false;
  std::string error;
  bool Has(const std::string& name) const { return options.count(name) != 0; }
};
ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& options);

}  // namespace flashweld
