#include "platform/PathText.h"

#include <algorithm>
#include <cctype>

namespace flashweld {

std::string FileNamePart(const std::string& path) {
  const auto separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

bool ExtensionEqualsIgnoringCase(const std::string& path, const std::string& extension) {
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos) return false;
  const std::string actual = path.substr(dot);
  return std::equal(actual.begin(), actual.end(), extension.begin(), extension.end(),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

}  // namespace flashweld
