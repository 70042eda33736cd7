#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/ImageReport.h"

namespace flashweld::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

inline constexpr const char* kProgram = "flashweld-cli";
inline constexpr const char* kModeNames[] = {"image", "default", "key"};

using Args = std::vector<std::string>;

// An option of a verb: "--name", and whether a value follows it.
struct OptionSpec {
  const char* name;
  bool takes_value;
};

// A verb's arguments taken apart: the operands in order, the options given (a flag has an empty
// value), whether help was asked for, and what is wrong with them (empty when nothing). "--" ends
// the options: every argument after it is an operand.
struct ParsedArgs {
  std::vector<std::string> operands;
  std::map<std::string, std::string> options;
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

// The text as Latin-1, one byte per character, or nothing when it is not UTF-8 or holds a
// character beyond U+00FF; problem then names it.
std::optional<std::string> Utf8ToLatin1(std::string_view text, std::string& problem);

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

// "0x" and the value in at least digits upper-case hex digits.
std::string Hex(std::uint64_t value, int digits);
// Bytes shown one character each; what does not print is shown as \xNN.
std::string Printable(std::string_view bytes);
// One character per byte: byte b becomes the character U+00bb, so JSON stays valid UTF-8.
std::string Latin1ToUtf8(std::string_view bytes);
// Where a partition's flash address lies in an image file of the kind.
std::uint64_t PartitionFileOffset(ImageKind kind, std::uint32_t address);

// Reads the image; prints the reason and returns nothing when it cannot be used.
std::optional<ImageReport> Inspect(const std::string& path, std::ostream& err);

}  // namespace flashweld::cli
