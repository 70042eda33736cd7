#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "parts/HeldImage.h"

namespace flashweld {

// The manifest that extract writes and pack reads; docs/manifest.md describes its fields. A
// change that an older pack could misread raises the version.
inline constexpr int kManifestVersion = 1;
inline constexpr const char* kManifestName = "manifest.json";

// A manifest: the kind of file it was extracted from, and the document that describes every
// file of the folder (regions, entries, key block, container records) as extract wrote it.
struct Manifest {
  HeldKind kind = HeldKind::Edit;
  nlohmann::ordered_json document;
};

// The manifest's text as extract writes it.
std::string ManifestText(const Manifest& manifest);

// A manifest is a few hundred kilobytes at most; anything far larger is none.
inline constexpr std::uint64_t kMaxManifestBytes = 64ull << 20;

// Reads the manifest of the folder: JSON of this version naming a source kind (and for a
// container its mode). Raises IoError when it cannot be read, RefusedInput naming the file when
// it is refused.
Manifest ReadManifest(const std::string& folder);
// The same from the manifest's bytes; where names it in refusals.
Manifest ParseManifest(std::span<const std::uint8_t> bytes, const std::string& where);

// A manifest nests four levels deep; far deeper nesting is refused before a document is built,
// whose building and freeing would otherwise recurse once a level.
inline constexpr int kMaxManifestDepth = 64;

// The text at pointer in the document; raises RefusedInput naming where when there is none.
std::string ManifestTextAt(const nlohmann::ordered_json& document, const std::string& pointer,
                           const std::string& where);

// True for a file name that stays inside the folder it is taken relative to: folders and a
// name joined by '/', none of them empty, "." or "..", and no control character, '\\' or ':'.
bool IsSafeRelativeName(const std::string& name);

}  // namespace flashweld
