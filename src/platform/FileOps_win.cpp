#include <io.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/Interrupt.h"
#include "platform/IoError.h"
#include "platform/SystemHooks.h"
#include "platform/WinText_win.h"

namespace flashweld {

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = ::GetFileAttributesW(win::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DeleteFileAt(const std::string& path) {
  return ::DeleteFileW(win::Widen(path).c_str()) != 0;
}

bool RemoveIfUnheld(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win::Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  // A file that a running program has open cannot be deleted here.
  return ::DeleteFileW(win::Widen(path).c_str()) != 0;
}

void ReplaceFile(const std::string& source, const std::string& target) {
  if (!::MoveFileExW(win::Widen(source).c_str(), win::Widen(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    win::ThrowSystemError("Cannot replace file", target, ::GetLastError());
  }
}

namespace {

// Names are no identity here (case, short names, both separators): the volume and the file's
// index on it are. The file is opened for its attributes only, shared with everybody.
std::optional<BY_HANDLE_FILE_INFORMATION> InformationOf(const std::string& path) {
  if (path.empty()) return std::nullopt;
  win::Handle file(::CreateFileW(win::Widen(path).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.Valid() || !::GetFileInformationByHandle(file.Get(), &info)) return std::nullopt;
  return info;
}

FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{
      std::uint64_t(info.dwVolumeSerialNumber),
      (std::uint64_t(info.nFileIndexHigh) << 32) | std::uint64_t(info.nFileIndexLow)};
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  const auto info = InformationOf(path);
  if (!info) return std::nullopt;
  return IdentityFrom(*info);
}

std::optional<FileStamp> StampOf(const std::string& path) {
  const auto info = InformationOf(path);
  if (!info) return std::nullopt;
  const std::uint64_t ticks = (std::uint64_t(info->ftLastWriteTime.dwHighDateTime) << 32) |
                              std::uint64_t(info->ftLastWriteTime.dwLowDateTime);
  return FileStamp{IdentityFrom(*info),
                   (std::uint64_t(info->nFileSizeHigh) << 32) | std::uint64_t(info->nFileSizeLow),
                   std::int64_t(ticks) * 100};  // ticks of 100 ns
}

bool MayWriteInDirectory(const std::string& dir) {
  // Windows has no cheap question for it (access lists, read-only media, redirection): a file of
  // this run's own is made there and dropped at once.
  try {
    RequireWritableDirectory(dir);
    return true;
  } catch (const IoError&) {
    return false;
  }
}

std::string TemporaryFilesFolder() {
  std::wstring base(MAX_PATH + 1, L'\0');
  const DWORD n = ::GetTempPathW(DWORD(base.size()), base.data());
  if (n == 0 || n > base.size())
    win::ThrowSystemError("Cannot find the folder for temporary files", "", ::GetLastError());
  base.resize(n);
  return win::Narrow(base);
}

std::string CreateScratchFolder() {
  const std::wstring base = win::Widen(TemporaryFilesFolder());
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name = base + win::Widen(kScratchFolderPrefix) + std::to_wstring(seed());
    if (::CreateDirectoryW(name.c_str(), nullptr)) {
      NoteUnfinishedFolder(win::Narrow(name) + "\\");
      HoldScratchFolder(win::Narrow(name) + "\\");
      return win::Narrow(name) + "\\";
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      win::ThrowSystemError("Cannot make a scratch folder like", win::Narrow(name),
                            ::GetLastError());
    }
  }
  win::ThrowSystemError("Cannot make a scratch folder in", win::Narrow(base), ERROR_ALREADY_EXISTS);
}

std::intptr_t HoldNewFile(const std::string& path) {
  // Shared with readers only: while it is open it cannot be deleted, which tells another run
  // that this one lives. Not inherited by the companions.
  const HANDLE file =
      ::CreateFileW(win::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) win::ThrowSystemError("Cannot make", path, ::GetLastError());
  return reinterpret_cast<std::intptr_t>(file);
}

void ReleaseHeldFile(std::intptr_t handle) {
  ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

void RequireEnterableDirectory(const std::string& dir) {
  const DWORD attributes = ::GetFileAttributesW(win::Widen(dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    win::ThrowSystemError("Cannot change to directory", dir, ::GetLastError());
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    win::ThrowSystemError("Cannot change to directory", dir, ERROR_DIRECTORY);
  }
}

void SleepMilliseconds(unsigned milliseconds) {
  ::Sleep(milliseconds);
}

bool StandardOutputIsTerminal() {
  return ::_isatty(::_fileno(stdout)) != 0;
}

void ReuseLargeAllocations() {
  // The Windows heap has no such setting: blocks this large always come from the system.
}

}  // namespace flashweld
