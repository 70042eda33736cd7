#include "platform/FolderLock.h"
#include "platform/FolderLock_p.h"
#include "platform/WinText_win.h"

namespace flashweld {

namespace {

// The running process that the lock file names, or nothing: an id left by a holder that was
// ended before it could take it back names no running process, or one that merely has it now.
std::optional<std::int64_t> Holder(const std::string& lock_path) {
  // Shared with everything, as the holder lets readers in.
  win::Handle file(::CreateFileW(win::Widen(lock_path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return std::nullopt;
  char text[32];
  DWORD n = 0;
  if (!::ReadFile(file.Get(), text, sizeof text, &n, nullptr) || n == 0) return std::nullopt;
  const auto id = HolderInText(std::string_view(text, n));
  if (!id || DWORD(*id) != *id) return std::nullopt;
  win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(*id)));
  if (!process.Valid()) {
    // Another user's process is there but may not be looked at.
    return ::GetLastError() == ERROR_ACCESS_DENIED ? id : std::nullopt;
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.Get(), &code) || code != STILL_ACTIVE) return std::nullopt;
  return id;
}

}  // namespace

std::unique_ptr<FolderLock> FolderLock::Acquire(const std::string& lock_path, std::string& why,
                                                bool* held) {
  if (held != nullptr) *held = false;
  // Opened for writing, sharing only reading: a second run's open for writing fails while this
  // one holds it, and a refused run can still read who holds it. The handle is not inheritable,
  // so the lock ends with this run and not with the companion programs.
  const HANDLE file =
      ::CreateFileW(win::Widen(lock_path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
      why = HeldElsewhere(lock_path, Holder(lock_path));
      if (held != nullptr) *held = true;
    } else {
      why = "\"" + lock_path + "\" cannot be made: " + win::ReasonText(error);
    }
    return nullptr;
  }
  // Written in place under the lock: the file is this program's own and holds nothing else. A
  // reader that comes in the middle finds no whole id and leaves it out.
  const std::string text = HolderText(std::int64_t(::GetCurrentProcessId()));
  DWORD written = 0;
  if (::WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) &&
      written == text.size()) {
    ::SetEndOfFile(file);
  }
  return std::unique_ptr<FolderLock>(new FolderLock(reinterpret_cast<std::intptr_t>(file)));
}

FolderLock::~FolderLock() {
  // The id goes with the lock, so that the file never names a run that has let it go.
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  LARGE_INTEGER start{};
  if (::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) ::SetEndOfFile(file);
  ::CloseHandle(file);
}

}  // namespace flashweld
