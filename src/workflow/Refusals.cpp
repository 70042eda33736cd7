/*
 * Builds the refusal texts by concatenation alone: sizes, counts and depths come from the caller,
 * and no file is opened here. The reasons add no line break themselves; WithReason puts one before
 * the reason, and OnOneLine turns it into a blank.
 */
#include "workflow/Refusals.h"

namespace flashweld {

namespace {

// The path goes in as it is; a quote inside it is not escaped.
std::string Quoted(const std::string& path) {
  return "\"" + path + "\"";
}

}  // namespace

std::string WithReason(const char* message, const std::string& reason) {
  return std::string(message) + "\n" + reason;
}

std::string OnOneLine(std::string box_text) {
  for (char& c : box_text) {
    if (c == '\n') c = ' ';
  }
  return box_text;
}

std::string SizedKind(const char* kind, std::uint64_t size) {
  return std::string(kind) + " (" + std::to_string(size) + " bytes)";
}

std::string WrongSizeReason(const std::string& path, std::uint64_t size,
                            const std::vector<std::string>& kinds) {
  // kinds must not be empty, or the sentence has a gap after "is no". Three kinds read "A, B or
  // C", two read "A or B".
  std::string listed;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) listed += i + 1 == kinds.size() ? " or " : ", ";
    listed += kinds[i];
  }
  return Quoted(path) + " is no " + listed + ": it has " + std::to_string(size) +
         (size == 1 ? " byte" : " bytes");
}

// The text starts with "it" and holds no path, so the file has to be named before it.
std::string PartitionCountReason(int declared, ConversionMode mode) {
  const std::string kind = std::string(kModeNames[mode]) + " container";
  // Only 'i' is tested: a mode name starting with another vowel would get "a".
  const std::string article = kind.front() == 'i' ? "an " : "a ";
  if (declared < 0) {
    return "it is too short to declare a partition count, as " + article + kind + " does";
  }
  return "it declares " + std::to_string(declared) +
         (declared == 1 ? " partition" : " partitions") + ", not the " +
         std::to_string(PartitionsOf(mode)) + " of " + article + kind;
}

std::string LogoTypeReason(const std::string& path) {
  return Quoted(path) + ": a logo is a JPEG (.jpg) or bitmap (.bmp) picture";
}

std::string LogoDepthReason(const std::string& path, int bits_per_pixel) {
  return Quoted(path) + ": " + std::to_string(bits_per_pixel) +
         " bits per pixel; a logo picture must have 24";
}

std::string WorkingFileReason(const std::string& path) {
  return Quoted(path) +
         " is a working file that the program writes and removes in its program directory; "
         "copy it elsewhere to use it";
}

}  // namespace flashweld
