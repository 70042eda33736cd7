#include <algorithm>
#include <utility>

#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "platform/SystemHooks.h"
#include "platform/WinText_win.h"

namespace flashweld {

namespace {

HANDLE AsHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t FromHandle(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

// What one try at creating a new file gave; wrap makes the file of the handle.
NewFileTry Tried(HANDLE file, const std::function<ByteFile(std::intptr_t)>& wrap) {
  if (file != INVALID_HANDLE_VALUE) return NewFileTry{wrap(FromHandle(file))};
  const DWORD error = ::GetLastError();
  return NewFileTry{std::nullopt, error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS,
                    win::ReasonText(error)};
}

// Share modes give what the POSIX build's locks give: a file opened for writing shares nothing,
// so a second open of it, by this process or another, is refused; a reading open lets other
// readers in but no writer (reading_share says otherwise). Only regular files are opened: a
// directory, a device or a reparse point (a link planted in the place of a file) is refused.
std::intptr_t OpenShared(const std::string& path, bool writing, DWORD disposition, const char* what,
                         DWORD reading_share = FILE_SHARE_READ) {
  const std::wstring wide = win::Widen(path);
  const DWORD access = writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const DWORD share = writing ? 0 : reading_share;
  win::Handle file(::CreateFileW(wide.c_str(), access, share, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) {
    const DWORD error = ::GetLastError();
    // A folder cannot be opened as a file; say so as the POSIX build does.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      win::ThrowSystemError(what, path, ERROR_DIRECTORY);
    }
    win::ThrowSystemError(what, path, error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file.Get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    throw IoError(std::string(what) + " \"" + path + "\": not a regular file");
  }
  // A read-only file is refused for writing even where the system would let it be opened so
  // (an administrator, or Wine run by the superuser).
  if (writing && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    win::ThrowSystemError(what, path, ERROR_ACCESS_DENIED);
  }
  return FromHandle(file.Release());
}

}  // namespace

ByteFile ByteFile::Open(const std::string& path) {
  return ByteFile(OpenShared(path, true, OPEN_EXISTING, "Cannot open file"), path);
}

ByteFile ByteFile::OpenForReading(const std::string& path) {
  return ByteFile(OpenShared(path, false, OPEN_EXISTING, "Cannot open file"), path);
}

ByteFile ByteFile::OpenUnlocked(const std::string& path) {
  return ByteFile(OpenShared(path, false, OPEN_EXISTING, "Cannot open file",
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE),
                  path);
}

ByteFile ByteFile::CreateNew(const std::string& path) {
  return ByteFile(OpenShared(path, true, CREATE_NEW, "Cannot create file"), path);
}

ByteFile ByteFile::ReadWhole(const std::string& path, std::uint64_t max_size) {
  ByteFile opened = OpenForReading(path);
  const std::uint64_t size = opened.SizeAtMost(max_size);
  ByteFile file = InMemory({}, path);
  file.memory_.resize(size);
  if (opened.ReadAt(0, file.memory_) != size) throw IoError("Cannot read all of \"" + path + "\"");
  return file;
}

void ByteFile::CloseQuietly() noexcept {
  if (handle_ != -1) ::CloseHandle(AsHandle(std::exchange(handle_, -1)));
}

namespace {

// Every transfer names its 64-bit offset; the handle's own position is never used.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = DWORD(offset & 0xffffffffu);
  at.OffsetHigh = DWORD(offset >> 32);
  return at;
}

constexpr std::size_t kMaxTransfer = 1u << 30;

}  // namespace

std::size_t ByteFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (in_memory_) return ReadInMemory(offset, out);
  std::size_t done = 0;
  while (done < out.size()) {
    OVERLAPPED at = At(offset + done);
    DWORD n = 0;
    const DWORD want = DWORD(std::min(out.size() - done, kMaxTransfer));
    if (!::ReadFile(AsHandle(handle_), out.data() + done, want, &n, &at)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      win::ThrowSystemError("Cannot read file", path_, error);
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

void ByteFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (in_memory_) return WriteInMemory(offset, data);
  std::size_t done = 0;
  while (done < data.size()) {
    OVERLAPPED at = At(offset + done);
    DWORD n = 0;
    const DWORD want = DWORD(std::min(data.size() - done, kMaxTransfer));
    if (!::WriteFile(AsHandle(handle_), data.data() + done, want, &n, &at)) {
      win::ThrowSystemError("Cannot write file", path_, ::GetLastError());
    }
    if (n == 0) win::ThrowSystemError("Cannot write file", path_, ERROR_DISK_FULL);
    done += n;
  }
}

void ByteFile::Truncate(std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = LONGLONG(size);
  if (!::SetFileInformationByHandle(AsHandle(handle_), FileEndOfFileInfo, &end, sizeof end)) {
    win::ThrowSystemError("Cannot write file", path_, ::GetLastError());
  }
}

std::uint64_t ByteFile::Size() const {
  if (in_memory_) return mapped_ ? mapped_size_ : memory_.size();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(AsHandle(handle_), &size)) {
    win::ThrowSystemError("Cannot read the size of file", path_, ::GetLastError());
  }
  return std::uint64_t(size.QuadPart);
}

void ByteFile::Close() {
  if (handle_ == -1) return;
  const HANDLE handle = AsHandle(std::exchange(handle_, -1));
  if (!::CloseHandle(handle)) win::ThrowSystemError("Cannot close file", path_, ::GetLastError());
}

namespace {

std::string FolderOf(const std::string& path) {
  const auto separator = path.find_last_of("/\\");
  if (separator == std::string::npos) return {};
  return path.substr(0, separator == 0 ? 1 : separator);
}

}  // namespace

// Errors while it is written name the target, the file the user knows of.
ByteFile TemporaryFile::CreateUnique(const std::string& target, std::string& path) {
  const std::string folder = FolderOf(target);
  // A short name of its own, so that a long target name does not grow past the system's limit.
  return CreateUniquelyNamed(
      InFolder(folder, ".flashweld"), path,
      [&target](const std::string& name) {
        const HANDLE file = ::CreateFileW(win::Widen(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        return Tried(file, [&target](std::intptr_t handle) { return ByteFile(handle, target); });
      },
      [&](const std::string& reason) {
        return IoError("Cannot write \"" + target + "\": its folder \"" + folder +
                       "\" takes no new file: " + reason);
      });
}

void RequireWritableDirectory(const std::string& dir) {
  const std::string probe = InFolder(dir, ".flashweld-probe" + UniqueTemporarySuffix());
  const HANDLE file =
      ::CreateFileW(win::Widen(probe).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw IoError("The program directory \"" + dir +
                  "\" cannot be written: " + win::ReasonText(::GetLastError()));
  }
  ::CloseHandle(file);
}

// Windows files carry no permission bits of this kind; the read-only attribute is not copied,
// so that the copy can be replaced again.
void CopyPermissions(const std::string&, const std::string&) {}

}  // namespace flashweld
