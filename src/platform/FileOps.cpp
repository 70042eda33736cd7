#include "platform/FileOps.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/Interrupt.h"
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

namespace {

struct ScratchHolds {
  std::mutex mutex;
  std::map<std::string, std::intptr_t> held;  // folder, handle of its held file
};

ScratchHolds& Holds() {
  static ScratchHolds holds;
  return holds;
}

}  // namespace

void HoldScratchFolder(const std::string& dir) {
  const std::intptr_t handle = HoldNewFile(dir + kScratchHeldName);
  const std::lock_guard lock(Holds().mutex);
  Holds().held[dir] = handle;
}

namespace {

// Entry by entry, not with the library's whole-tree removal: on Windows that one retries for ever
// an entry that another process removed after it was listed. A link is removed, never followed.
void RemoveEntries(const std::filesystem::path& top, const std::string& keep, int depth) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
    if (keep.empty() || FromFsPath(it->path().filename()) != keep) entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) {
    std::error_code kind;
    const fs::file_status status = fs::symlink_status(entry, kind);
    if (!kind && fs::is_directory(status) && !fs::is_symlink(status) && depth < 16) {
      RemoveEntries(entry, std::string(), depth + 1);
    }
    fs::remove(entry, kind);
  }
}

}  // namespace

void RemoveFolderContent(const std::string& dir, const std::string& last) {
  RemoveEntries(ToFsPath(dir), last, 0);
}

namespace {

// True when this call removed dir with all in it. On Windows a folder that another process is
// listing at that moment cannot be removed: a few tries, a few milliseconds apart.
bool RemoveWholeFolder(const std::string& dir) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (attempt > 0) SleepMilliseconds(5);
    RemoveFolderContent(dir);
    std::error_code error;
    if (std::filesystem::remove(ToFsPath(dir), error)) return true;
    if (!std::filesystem::exists(ToFsPath(dir), error)) return false;
  }
  return false;
}

}  // namespace

void RemoveFolder(const std::string& dir) {
  // Its held file goes last: until then another run's sweep of abandoned folders leaves the
  // folder alone rather than removing it beside this run.
  RemoveFolderContent(dir, kScratchHeldName);
  {
    const std::lock_guard lock(Holds().mutex);
    if (const auto it = Holds().held.find(dir); it != Holds().held.end()) {
      ReleaseHeldFile(it->second);
      Holds().held.erase(it);
    }
  }
  RemoveWholeFolder(dir);
  ForgetUnfinished(dir);
}

std::size_t RemoveAbandonedScratchFolders() {
  std::size_t removed = 0;
  std::error_code error;
  const std::string parent = TemporaryFilesFolder();
  for (const auto& entry : std::filesystem::directory_iterator(ToFsPath(parent), error)) {
    const std::string name = FromFsPath(entry.path().filename());
    std::error_code kind;
    if (name.rfind(kScratchFolderPrefix, 0) != 0 || !entry.is_directory(kind) ||
        entry.is_symlink(kind)) {
      continue;
    }
    // Its held file goes only when no living run holds it; then so does the rest. A folder
    // without one is still being made, or a run of an older version's.
    const std::string dir = parent + name + "/";
    if (!RemoveIfUnheld(dir + kScratchHeldName)) continue;
    removed += RemoveWholeFolder(dir);
  }
  return removed;
}

}  // namespace flashweld
