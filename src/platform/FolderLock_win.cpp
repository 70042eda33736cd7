#include "platform/FolderLock.h"
#include "platform/WinText_win.h"

namespace flashweld {

std::unique_ptr<FolderLock> FolderLock::Acquire(const std::string& lock_path, std::string& why) {
  // Opened sharing nothing: a second run's open fails while this one holds it. The handle is not
  // inheritable, so the lock ends with this run and not with the companion programs.
  const HANDLE file = ::CreateFileW(win::Widen(lock_path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    why = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
              ? "it is in use by another run of Flashweld"
              : "\"" + lock_path + "\" cannot be made: " + win::ReasonText(error);
    return nullptr;
  }
  return std::unique_ptr<FolderLock>(new FolderLock(reinterpret_cast<std::intptr_t>(file)));
}

FolderLock::~FolderLock() {
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace flashweld
