/*
 * Turns manifest JSON into a Manifest and back, and tells which names stay relative to a folder.
 * ParseManifest refuses in stages: nesting depth on the raw text, then JSON syntax, then the
 * version, and last the source kind, each with a RefusedInput that names the place. ReadManifest
 * only builds the path and bounds the file's size.
 */
#include "parts/Manifest.h"

#include <algorithm>
#include <sstream>

#include "platform/ByteFile.h"
#include "platform/PathText.h"
#include "platform/RefusedInput.h"

namespace flashweld {

namespace {

using Json = nlohmann::ordered_json;

HeldKind KindNamed(const Json& document, const std::string& where) {
  const std::string kind = ManifestTextAt(document, "/source/kind", where);
  if (kind == "dld") {
    const std::string mode = ManifestTextAt(document, "/container/mode", where);
    if (mode == "image") return HeldKind::ImageContainer;
    if (mode == "default") return HeldKind::DefaultContainer;
    if (mode == "key") return HeldKind::KeyContainer;
    throw RefusedInput(where + ": container mode \"" + mode + "\" is none of image, default, key");
  }
  if (kind == "edit") return HeldKind::Edit;
  if (kind == "work") return HeldKind::Work;
  if (kind == "merged") return HeldKind::Merged;
  throw RefusedInput(where + ": source kind \"" + kind + "\" is none of edit, work, merged, dld");
}

// How deep arrays and objects nest in a JSON text, counted up to limit + 1 at most.
int NestingDepth(std::span<const std::uint8_t> text, int limit) {
  // Brackets inside strings do not count: {"a":"[["} has depth 1. The scan stops at the first
  // bracket beyond limit.
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const std::uint8_t c : text) {
    if (in_string) {
      // The character after a backslash is passed over, so an escaped quote does not end the
      // string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::string ManifestText(const Manifest& manifest) {
  return manifest.document.dump(2) + "\n";
}

Manifest ReadManifest(const std::string& folder) {
  const std::string path = FromFsPath(ToFsPath(folder) / kManifestName);
  const std::string where = "\"" + path + "\"";
  return ParseManifest(ReadWholeFile(path, kMaxManifestBytes), where);
}

Manifest ParseManifest(std::span<const std::uint8_t> bytes, const std::string& where) {
  if (NestingDepth(bytes, kMaxManifestDepth) > kMaxManifestDepth) {
    throw RefusedInput(where + " nests deeper than " + std::to_string(kMaxManifestDepth) +
                       " levels; a manifest has four");
  }
  Manifest manifest;
  manifest.document = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (manifest.document.is_discarded()) throw RefusedInput(where + " is no JSON");
  // is_object comes first because value() throws on other types. A missing key yields null, which
  // equals no version number; a version given as text is refused too.
  if (!manifest.document.is_object() ||
      manifest.document.value("flashweld-manifest", Json()) != Json(kManifestVersion)) {
    throw RefusedInput(where + ": no \"flashweld-manifest\": " + std::to_string(kManifestVersion) +
                       " in it; this flashweld-cli reads manifests of version " +
                       std::to_string(kManifestVersion));
  }
  manifest.kind = KindNamed(manifest.document, where);
  return manifest;
}

std::string ManifestTextAt(const Json& document, const std::string& pointer,
                           const std::string& where) {
  const Json::json_pointer at(pointer);
  // contains guards at(), which would raise the library's own exception for a missing path instead
  // of RefusedInput.
  if (!document.contains(at) || !document.at(at).is_string()) {
    throw RefusedInput(where + ": " + pointer + " is missing or no text");
  }
  return document.at(at).get<std::string>();
}

bool IsSafeRelativeName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  for (const char c : name) {
    // As a signed char, a UTF-8 byte of 0x80 or above would be negative and be taken for a control
    // character.
    const auto byte = static_cast<unsigned char>(c);
    // A colon starts a drive ("C:/x", drive-relative "Z:x") or a stream on Windows: refused on
    // every system, so that a folder means the same everywhere.
    if (byte < 0x20 || byte == 0x7F || c == '\\' || c == ':') return false;
  }
  std::istringstream parts(name);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  // getline gives no empty last part for a trailing slash: "a/" yields just "a", whereas "a//b"
  // does yield an empty part in the loop.
  return name.back() != '/';
}

}  // namespace flashweld
