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
#include "platform/Arguments.h"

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
