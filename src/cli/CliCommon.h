#pragma once

#include <cstdint>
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
