/*
 * Takes paths apart, joins and compares them as plain UTF-8 text, without looking at the disk.
 * Only the two conversions go through std::filesystem, by way of u8string, so that the bytes are
 * read as UTF-8 on every system.
 */
#include "platform/PathText.h"

#include <algorithm>

namespace flashweld {

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Bytes beyond ASCII stay as they are, so UTF-8 sequences match only when identical.
  const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&fold](char x, char y) { return fold(x) == fold(y); });
}

std::string FileNamePart(const std::string& path) {
  // Both separators count on every system, unlike in WithSeparator.
  const auto separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

bool ExtensionEqualsIgnoringCase(const std::string& path, const std::string& extension) {
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos) return false;
  return EqualsIgnoringAsciiCase(std::string_view(path).substr(dot), extension);
}

std::filesystem::path ToFsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string FromFsPath(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

std::string WithSeparator(std::string dir) {
  // An empty dir becomes the root. The last separator listed is the one added: a backslash on
  // Windows, a slash elsewhere.
  if (dir.empty() || std::string_view(kPathSeparators).find(dir.back()) == std::string_view::npos)
    dir += kPathSeparators[std::string_view(kPathSeparators).size() - 1];
  return dir;
}

std::string InFolder(const std::string& folder, const std::string& name) {
  // An empty folder must not reach WithSeparator, which would turn a relative name into one at the
  // root.
  return folder.empty() ? name : WithSeparator(folder) + name;
}

bool IsDeviceName(std::string_view name) {
  const std::string_view stem = name.substr(0, name.find('.'));
  for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (EqualsIgnoringAsciiCase(stem, device)) return true;
  }
  // The length is checked first, so that a bare "com" is no device and a character is left after
  // the prefix.
  if (stem.size() < 4 || !(EqualsIgnoringAsciiCase(stem.substr(0, 3), "com") ||
                           EqualsIgnoringAsciiCase(stem.substr(0, 3), "lpt"))) {
    return false;
  }
  // All that follows the prefix must be one digit: "com1.txt" leaves "1" and matches, "com10"
  // leaves "10" and does not.
  const std::string_view number = stem.substr(3);
  // The superscripts in UTF-8: Windows reads them as the digits they raise.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace flashweld
