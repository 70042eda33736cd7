#include "platform/FileOps.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/PathText.h"
#include "platform/SystemHooks.h"

namespace flashweld {

bool SameFile(const std::string& a, const std::string& b) {
  const auto identity = IdentityOf(a);
  return identity && identity == IdentityOf(b);
}

bool IsOwnTemporaryName(const std::string& name) {
  // As UniqueTemporarySuffix spells the end: a dot, eight letters or digits, ".tmp".
  constexpr std::size_t kEnd = 1 + 8 + 4;
  const std::string stem = name.size() > kEnd ? name.substr(0, name.size() - kEnd) : "";
  if (stem != ".flashweld" && stem != ".flashweld-probe") return false;
  const std::string end = name.substr(stem.size());
  return end[0] == '.' && end.substr(9) == ".tmp" &&
         std::all_of(end.begin() + 1, end.begin() + 9, [](char c) {
           return std::islower(static_cast<unsigned char>(c)) ||
                  std::isdigit(static_cast<unsigned char>(c));
         });
}

std::size_t RemoveLeftoverTemporaryFiles(const std::string& dir) {
  std::size_t removed = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(ToFsPath(dir), error)) {
    const std::string name = FromFsPath(entry.path().filename());
    if (IsOwnTemporaryName(name) && RemoveIfUnheld(FromFsPath(entry.path()))) ++removed;
  }
  return removed;
}

}  // namespace flashweld
