/*
 * Reads, writes and removes files beneath a folder by their full paths, after testing the levels
 * below it for reparse points. LinkOnTheWay tests the folders; reading and removing also test the
 * file's own path before going on. The transfer of bytes is left to ReadWholeFile and
 * WriteFileInOneStep. Removal looks at every name before it deletes the first, tests the folders
 * again before each delete, and at last drops the folders left empty.
 */
#include <algorithm>
#include <set>
#include <sstream>

#include "platform/ByteFile.h"
#include "platform/FolderFiles.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "platform/RefusedInput.h"
#include "platform/WinText_win.h"

namespace flashweld {

namespace {

// "a/b" gives "a" and "b"; the last part is the file's own name.
std::vector<std::string> PartsOf(const std::string& relative) {
  std::vector<std::string> parts;
  std::istringstream names(relative);
  for (std::string part; std::getline(names, part, '/');) parts.push_back(part);
  return parts;
}

bool IsReparsePoint(const std::string& path) {
  // The attributes are those of the link itself, not of its target. A path that cannot be looked
  // at counts as no reparse point, so a missing name passes here and shows in a later call.
  const DWORD attributes = ::GetFileAttributesW(win::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The first folder on the way to the file that is a reparse point, or "" when none is; made
// first when make is set.
std::string LinkOnTheWay(const std::string& folder, const std::vector<std::string>& parts,
                         bool make) {
  std::string path = folder;
  // Begins below the given folder, which is not tested itself, and leaves out the last part, the
  // file's name.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    path = InFolder(path, parts[i]);
    // The result is not looked at, since the folder mostly exists already. Each level is tested
    // before the next is made, so no folder is made beyond a link.
    if (make) ::CreateDirectoryW(win::Widen(path).c_str(), nullptr);
    if (IsReparsePoint(path)) return path;
  }
  return {};
}

// The folders on the way to relative ("a/b/c" gives "a/b" and "a").
void AddFoldersOnTheWay(const std::string& relative, std::set<std::string>& folders) {
  // In "a/b/c" the slashes are found at 3, then at 1; a slash at 0 ends the loop before slash - 1
  // could wrap.
  for (std::size_t slash = relative.rfind('/'); slash != std::string::npos && slash > 0;
       slash = relative.rfind('/', slash - 1)) {
    folders.insert(relative.substr(0, slash));
  }
}

}  // namespace

Checked<std::vector<std::uint8_t>> ReadFileBeneath(const std::string& folder,
                                                   const std::string& relative,
                                                   std::uint64_t max_size) {
  const std::vector<std::string> parts = PartsOf(relative);
  if (const std::string link = LinkOnTheWay(folder, parts, false); !link.empty()) {
    return Problem{"\"" + link + "\" is a link or no folder"};
  }
  const std::string path = InFolder(folder, relative);
  // LinkOnTheWay stops short of the file itself, so its own name is tested here.
  if (IsReparsePoint(path)) return Problem{"\"" + path + "\" is a link"};
  // Opening refuses what is no regular file.
  return ReadWholeFile(path, max_size);
}

void WriteFileBeneath(const std::string& folder, const std::string& relative,
                      std::span<const std::uint8_t> bytes) {
  const std::vector<std::string> parts = PartsOf(relative);
  if (const std::string link = LinkOnTheWay(folder, parts, true); !link.empty()) {
    throw RefusedInput("\"" + link +
                       "\" is a link or no folder: nothing is written outside the folder");
  }
  WriteFileInOneStep(InFolder(folder, relative), [&bytes](ByteFile& file) {
    file.WriteAt(0, bytes);
    return true;
  });
}

Checked<std::size_t> RemoveFilesBeneath(const std::string& folder,
                                        const std::vector<std::string>& relatives) {
  for (const std::string& relative : relatives) {
    if (const std::string link = LinkOnTheWay(folder, PartsOf(relative), false); !link.empty()) {
      return Problem{"\"" + link + "\" is a link or no folder"};
    }
    const std::string path = InFolder(folder, relative);
    const DWORD attributes = ::GetFileAttributesW(win::Widen(path).c_str());
    // Not there; any other failure to look shows when it is removed.
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    // Tested before the directory bit: a junction carries both and is to be reported as a link.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return Problem{"\"" + path + "\" is a link"};
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Problem{"\"" + path + "\" is not a regular file"};
    }
  }
  std::size_t removed = 0;
  std::set<std::string> folders;
  for (const std::string& relative : relatives) {
    // Tested afresh, since a level may have changed after the first pass.
    if (const std::string link = LinkOnTheWay(folder, PartsOf(relative), false); !link.empty()) {
      return Problem{"\"" + link + "\" is a link or no folder"};
    }
    const std::string path = InFolder(folder, relative);
    if (!::DeleteFileW(win::Widen(path).c_str())) {
      // Read at once, before another call can change it.
      const DWORD error = ::GetLastError();
      // Gone meanwhile, or named twice in the list: passed over and not counted.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) continue;
      win::ThrowSystemError("Cannot remove", path, error);
    }
    ++removed;
    AddFoldersOnTheWay(relative, folders);
  }
  std::vector<std::string> order(folders.begin(), folders.end());
  // More slashes mean deeper down, so "a/b" goes before "a", which can be empty only after it.
  std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  // LinkOnTheWay leaves out the last part, so "/x" is added to have the folder itself tested as
  // well: "a/b/x" tests a and a/b. Nothing named x needs to exist.
  for (const std::string& relative : order) {
    const std::string path = InFolder(folder, relative);
    // Only an empty folder goes; a junction, or a folder holding other files, stays.
    if (LinkOnTheWay(folder, PartsOf(relative + "/x"), false).empty()) {
      ::RemoveDirectoryW(win::Widen(path).c_str());
    }
  }
  return removed;
}

}  // namespace flashweld
