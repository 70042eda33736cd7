#pragma once

// Shared by the Windows implementations of the platform layer only.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The platform layer has routines of these names; the system's are called by their W names.
#undef SetCurrentDirectory
#undef ReplaceFile

#include <string>

namespace flashweld::win {

// Paths and arguments are UTF-8 everywhere above this layer; the system takes UTF-16.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

// The reason for a system error code, worded as the POSIX build words the same failure, so that
// messages read alike on both systems; other codes get the system's own text.
std::string ReasonText(DWORD error);

// "<what> "<path>": <reason>"
[[noreturn]] void ThrowSystemError(const std::string& what, const std::string& path, DWORD error);

// A handle closed when dropped.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (Valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

}  // namespace flashweld::win
