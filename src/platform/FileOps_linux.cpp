/*
 * Answers questions about files and changes them through system calls and std::filesystem. The
 * questions (existence, identity, stamp, write permission) turn a failure into false or nothing,
 * while ReplaceFile, HoldNewFile and RequireEnterableDirectory raise through ThrowIoError. A hold
 * is an flock: HoldNewFile takes one, and RemoveIfUnheld deletes a file only after getting that
 * lock itself.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/FileOps.h"
#include "platform/Interrupt.h"
#include "platform/IoError.h"
#include "platform/SystemHooks.h"

namespace flashweld {

namespace fs = std::filesystem;

bool FileExists(const std::string& path) {
  // Takes the failure here, so that a path that cannot be looked at gives false instead of an
  // exception.
  std::error_code error;
  return !path.empty() && fs::is_regular_file(path, error);
}

bool DeleteFileAt(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

bool RemoveIfUnheld(const std::string& path) {
  // A link fails to open under O_NOFOLLOW, and O_NONBLOCK keeps the open from waiting on a FIFO,
  // which S_ISREG then turns away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // A run writing the file holds a lock on it for as long as it writes.
  const bool unheld =
      ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  const bool removed = unheld && ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

void ReplaceFile(const std::string& source, const std::string& target) {
  std::error_code error;
  // A rename works within one file system only, so source must lie on the one that holds target.
  fs::rename(source, target, error);
  if (error) ThrowIoError("Cannot replace file", target, error.value());
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
}

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
  return FileStamp{{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)},
                   std::uint64_t(info.st_size),
                   std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

bool MayWriteInDirectory(const std::string& dir) {
  // Making an entry in a directory takes both the write and the search permission.
  return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

std::string TemporaryFilesFolder() {
  std::string dir = fs::temp_directory_path().string();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string CreateScratchFolder() {
  // mkdtemp writes the name it chose over the six X, which must end the pattern: the separator is
  // added only afterwards.
  std::string pattern = TemporaryFilesFolder() + kScratchFolderPrefix + "XXXXXX";
  NoteUnfinishedFolderMade([&pattern] {
    if (::mkdtemp(pattern.data()) == nullptr) {
      ThrowIoError("Cannot make a scratch folder like", pattern, errno);
    }
    return pattern + "/";
  });
  HoldScratchFolder(pattern + "/");
  return pattern + "/";
}

std::intptr_t HoldNewFile(const std::string& path) {
  // Not inherited by the companions: the hold ends with this run.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) ThrowIoError("Cannot make", path, errno);
  if (::flock(fd, LOCK_EX) != 0) {
    // Kept before the close, which may set errno anew.
    const int error = errno;
    ::close(fd);
    ThrowIoError("Cannot lock", path, error);
  }
  return fd;
}

void ReleaseHeldFile(std::intptr_t handle) {
  ::close(int(handle));
}

void RequireEnterableDirectory(const std::string& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) ThrowIoError("Cannot change to directory", dir, errno);
  if (!S_ISDIR(info.st_mode)) ThrowIoError("Cannot change to directory", dir, ENOTDIR);
  if (::access(dir.c_str(), X_OK) != 0) ThrowIoError("Cannot change to directory", dir, errno);
}

void SleepMilliseconds(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool StandardOutputIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

void ReuseLargeAllocations() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  // Free memory at the top of the heap goes back to the system only beyond 256 MiB.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

}  // namespace flashweld
