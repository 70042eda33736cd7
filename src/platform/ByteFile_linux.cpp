#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/IoError.h"
#include "platform/SystemHooks.h"

namespace flashweld {

namespace {

// Only regular files are opened: the open does not wait (a FIFO would block it until a writer
// came), and anything else is refused once its kind is known.
int OpenRegular(const std::string& path, int flags, const char* what) {
  const bool reading = (flags & O_ACCMODE) == O_RDONLY;
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) ThrowIoError(what, path, errno);
  const auto fail = [&](int error_number) {
    ::close(fd);
    ThrowIoError(what, path, error_number);
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail(errno);
  if (S_ISDIR(info.st_mode)) fail(EISDIR);
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    throw IoError(std::string(what) + " \"" + path + "\": not a regular file");
  }
  // A file without any write permission is read-only for everybody, the superuser included:
  // opening it for writing must fail as it would for an ordinary user.
  if (!reading && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) fail(EACCES);
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) fail(errno);
  return fd;
}

// Emulates an open that shares nothing: the lock is taken per open, so a second open of the same
// file in this process is refused as well. A reading open takes a shared lock and accepts a
// read-only file.
int OpenLocked(const std::string& path, int flags, const char* what) {
  const int fd = OpenRegular(path, flags, what);
  const auto fail = [&](int error_number) {
    ::close(fd);
    ThrowIoError(what, path, error_number);
  };
  const bool reading = (flags & O_ACCMODE) == O_RDONLY;
  const int lock = (reading ? LOCK_SH : LOCK_EX) | LOCK_NB;
  if (::flock(fd, lock) != 0) {
    int error_number = errno;
    // A child started on another thread may hold the lock for a moment; with starts going on
    // all the time, a file held elsewhere is still refused within a second.
    for (int tries = 0; error_number == EWOULDBLOCK && tries < 1000 && ChildMayHoldCopies();
         ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      error_number = ::flock(fd, lock) == 0 ? 0 : errno;
    }
    if (error_number != 0) fail(error_number == EWOULDBLOCK ? EBUSY : error_number);
  }
  return fd;
}

}  // namespace

ByteFile ByteFile::Open(const std::string& path) {
  // Files opened for writing are the program's own: a link planted in their place is refused.
  return ByteFile(OpenLocked(path, O_RDWR | O_NOFOLLOW, "Cannot open file"), path);
}

ByteFile ByteFile::OpenForReading(const std::string& path) {
  return ByteFile(OpenLocked(path, O_RDONLY, "Cannot open file"), path);
}

ByteFile ByteFile::OpenUnlocked(const std::string& path) {
  return ByteFile(OpenRegular(path, O_RDONLY, "Cannot open file"), path);
}

ByteFile ByteFile::CreateNew(const std::string& path) {
  return ByteFile(OpenLocked(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, "Cannot create file"),
                  path);
}

ByteFile ByteFile::ReadWhole(const std::string& path, std::uint64_t max_size) {
  ByteFile opened = OpenForReading(path);
  const std::uint64_t size = opened.SizeAtMost(max_size);
  ByteFile file = InMemory({}, path);
  if (size == 0) return file;
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, int(opened.handle_), 0);
  if (mapped == MAP_FAILED) {
    // Where a file cannot be mapped, it is read.
    file.memory_.resize(size);
    if (opened.ReadAt(0, file.memory_) != size)
      throw IoError("Cannot read all of \"" + path + "\"");
    return file;
  }
  file.mapped_ = std::shared_ptr<const std::uint8_t>(
      static_cast<const std::uint8_t*>(mapped),
      [size](const std::uint8_t* p) { ::munmap(const_cast<std::uint8_t*>(p), size); });
  file.mapped_size_ = size;
  return file;
}

void ByteFile::CloseQuietly() noexcept {
  if (handle_ >= 0) ::close(int(std::exchange(handle_, -1)));
}

std::size_t ByteFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (in_memory_) return ReadInMemory(offset, out);
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(int(handle_), out.data() + done, out.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowIoError("Cannot read file", path_, errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void ByteFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (in_memory_) return WriteInMemory(offset, data);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(int(handle_), data.data() + done, data.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowIoError("Cannot write file", path_, errno);
    }
    if (n == 0) ThrowIoError("Cannot write file", path_, ENOSPC);
    done += static_cast<std::size_t>(n);
  }
}

void ByteFile::Truncate(std::uint64_t size) {
  while (::ftruncate(int(handle_), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) ThrowIoError("Cannot write file", path_, errno);
  }
}

std::uint64_t ByteFile::Size() const {
  if (in_memory_) return mapped_ ? mapped_size_ : memory_.size();
  struct stat info {};
  if (::fstat(int(handle_), &info) != 0) ThrowIoError("Cannot read the size of file", path_, errno);
  return static_cast<std::uint64_t>(info.st_size);
}

void ByteFile::Close() {
  if (handle_ < 0) return;
  const int fd = int(std::exchange(handle_, -1));
  if (::close(fd) != 0) ThrowIoError("Cannot close file", path_, errno);
}

// Errors while it is written name the target, the file the user knows of.
ByteFile TemporaryFile::CreateUnique(const std::string& target, std::string& path) {
  const std::string folder = std::filesystem::path(target).parent_path().string();
  // A short name of its own, so that a long target name does not grow past the system's limit.
  return CreateUniquelyNamed(
      (std::filesystem::path(folder) / ".flashweld").string(), path,
      [&target](const std::string& name) {
        const int fd =
            ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        const int error_number = errno;
        if (fd < 0)
          return NewFileTry{std::nullopt, error_number == EEXIST, std::strerror(error_number)};
        ::flock(fd, LOCK_EX | LOCK_NB);
        return NewFileTry{ByteFile(fd, target)};
      },
      [&](const std::string& reason) {
        return IoError("Cannot write \"" + target + "\": its folder \"" + folder +
                       "\" takes no new file: " + reason);
      });
}

void RequireWritableDirectory(const std::string& dir) {
  const std::string probe =
      (std::filesystem::path(dir) / ".flashweld-probe").string() + UniqueTemporarySuffix();
  const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw IoError("The program directory \"" + dir +
                  "\" cannot be written: " + std::strerror(errno));
  }
  ::close(fd);
  ::unlink(probe.c_str());
}

void CopyPermissions(const std::string& source, const std::string& copy) {
  struct stat info {};
  if (::stat(source.c_str(), &info) == 0) ::chmod(copy.c_str(), info.st_mode & 07777);
}

}  // namespace flashweld
