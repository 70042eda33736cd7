#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "image/Text.h"
#include "parts/ImageReport.h"

namespace flashweld::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

inline constexpr const char* kProgram = "flashweld-cli";

using Args = std::vector<std::string>;

// A --json answer, indented, with its line end. A name the system holds in bytes that are not
// UTF-8 (a folder, a file) shows each byte that cannot be read as U+FFFD: the answer is always
// JSON a script can read.
void PrintJson(std::ostream& out, const nlohmann::ordered_json& json);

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
ParsedArgs ParseArgs(const Args& args, const std::vector<OptionSpec>& options);

// Writes a usage error: what is wrong, then the usage line; returns the usage exit status.
int UsageError(std::ostream& err, const char* usage, const std::string& what);

// The closing lines of every verb's help.
inline constexpr const char* kExitStatusHelp =
    "Exit status: 0 when everything asked succeeded, 1 when an input was refused or a step "
    "failed, 2 on a usage error.\n";

// One verb of the command line: its name, its usage line and what runs it.
struct Verb {
  const char* name;
  const char* usage;
  int (*run)(const Args& args, std::ostream& out, std::ostream& err);
};

extern const Verb kInfoVerb;
extern const Verb kVerifyVerb;
extern const Verb kUnpackVerb;
extern const Verb kMergeVerb;
extern const Verb kExtractVerb;
extern const Verb kPackVerb;
extern const Verb kDiffVerb;
extern const Verb kBatchVerb;

// Reads the image; prints the reason and returns nothing when it cannot be used.
std::optional<ImageReport> Inspect(const std::string& path, std::ostream& err);

}  // namespace flashweld::cli
