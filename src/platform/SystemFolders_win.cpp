#include <cstdlib>

#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "platform/ProgramDirectory.h"
#include "platform/SystemHooks.h"
#include "platform/WinText_win.h"
// After windows.h, which it needs.
#include <shlobj.h>

namespace flashweld {

std::string RunningExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // truncated: a longer path
  }
  const auto separator = path.find_last_of(L"\\/");
  return win::Narrow(path.substr(0, separator == std::wstring::npos ? 0 : separator));
}

std::string PerUserProgramDirectory() {
  const char* local = std::getenv("LOCALAPPDATA");
  if (local != nullptr && local[0] != '\0') return WithSeparator(local) + "Flashweld\\";
  const char* profile = std::getenv("USERPROFILE");
  if (profile != nullptr && profile[0] != '\0') {
    return WithSeparator(profile) + "AppData\\Local\\Flashweld\\";
  }
  // Without the variables (a service, a cleared environment), the system's own answer; without
  // that either, the folder would be taken relative to the current one.
  wchar_t known[MAX_PATH] = {};
  if (::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, known) !=
          S_OK ||
      known[0] == L'\0') {
    throw IoError(
        "No home folder is known for the per-user program folder: set LOCALAPPDATA or "
        "USERPROFILE");
  }
  return WithSeparator(win::Narrow(known)) + "Flashweld\\";
}

void PlaceCompanionProgram(const std::string& from_dir, const std::string& to_dir,
                           const char* program) {
  // Links need rights that users seldom have: a copy, renewed whenever the installed program
  // changes, so that an update reaches it.
  const std::string name = std::string(program) + ".exe";
  const std::string copy = to_dir + name;
  const auto installed = StampOf(from_dir + name);
  if (!installed) ThrowIoError("Cannot copy the companion program", copy, ENOENT);
  const auto present = StampOf(copy);
  if (present && present->size == installed->size && present->modified_ns == installed->modified_ns)
    return;
  if (!CopyFileOverwrite(from_dir + name, copy)) {
    ThrowIoError("Cannot copy the companion program", copy, EACCES);
  }
}

}  // namespace flashweld
