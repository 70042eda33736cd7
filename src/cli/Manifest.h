#pragma once

#include <string>

namespace flashweld::cli {

// The manifest that extract writes and pack reads; docs/manifest.md describes its fields. A
// change that an older pack could misread raises the version.
inline constexpr int kManifestVersion = 1;
inline constexpr const char* kManifestName = "manifest.json";

// True for a file name that stays inside the folder it is taken relative to: folders and a
// name joined by '/', none of them empty, "." or "..", and no control character or '\\'.
bool IsSafeRelativeName(const std::string& name);

}  // namespace flashweld::cli
