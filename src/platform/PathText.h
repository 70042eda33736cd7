#pragma once

#include <string>

namespace flashweld {

// The file-name part of a path (no directory).
std::string FileNamePart(const std::string& path);

// True when the path's extension, from its last dot on, equals extension (dot included)
// without regard to the case of ASCII letters.
bool ExtensionEqualsIgnoringCase(const std::string& path, const std::string& extension);

}  // namespace flashweld
