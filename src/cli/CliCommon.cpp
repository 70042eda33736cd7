#include "cli/CliCommon.h"

#include <cstdio>
#include <iomanip>
#include <sstream>

#include "platform/IoError.h"

namespace flashweld::cli {

std::string Hex(std::uint64_t value, int digits) {
  std::ostringstream text;
  text << "0x" << std::uppercase << std::hex << std::setw(digits) << std::setfill('0') << value;
  return text.str();
}

std::string Printable(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      text += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

std::uint64_t PartitionFileOffset(ImageKind kind, std::uint32_t address) {
  const std::uint32_t base = kind == ImageKind::Edit ? kFlashBase : kWorkImageBase;
  return address >= base ? address - base : 0;
}

std::optional<ImageReport> Inspect(const std::string& path, std::ostream& err) {
  try {
    ImageReport report = InspectImage(path);
    if (!report.problem.empty()) {
      err << kProgram << ": \"" << path << "\": " << report.problem << '\n';
      return std::nullopt;
    }
    return report;
  } catch (const IoError& error) {
    err << kProgram << ": " << error.what() << '\n';
    return std::nullopt;
  }
}

}  // namespace flashweld::cli
