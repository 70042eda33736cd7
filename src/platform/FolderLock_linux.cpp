#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FolderLock.h"
#include "platform/FolderLock_p.h"

namespace flashweld {

namespace {

// The running process that the lock file names, or nothing: an id left by a holder that was
// killed before it could take it back names no running process, or one that merely has it now.
std::optional<std::int64_t> Holder(int fd) {
  char text[32];
  const ssize_t n = ::pread(fd, text, sizeof text, 0);
  if (n <= 0) return std::nullopt;
  const auto id = HolderInText(std::string_view(text, std::size_t(n)));
  if (!id || pid_t(*id) != *id) return std::nullopt;
  if (::kill(pid_t(*id), 0) != 0 && errno != EPERM) return std::nullopt;
  return id;
}

}  // namespace

std::unique_ptr<FolderLock> FolderLock::Acquire(const std::string& lock_path, std::string& why,
                                                bool* held) {
  if (held != nullptr) *held = false;
  // Not inherited by the companion programs, so the lock ends with this run.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    why = "\"" + lock_path + "\" cannot be made: " + std::strerror(errno);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error_number = errno;
    if (error_number == EWOULDBLOCK) {
      why = HeldElsewhere(lock_path, Holder(fd));
      if (held != nullptr) *held = true;
    } else {
      why = "\"" + lock_path + "\" cannot be locked: " + std::strerror(error_number);
    }
    ::close(fd);
    return nullptr;
  }
  // Written in place under the lock: the file is this program's own and holds nothing else. A
  // reader that comes in the middle finds no whole id and leaves it out.
  const std::string text = HolderText(::getpid());
  if (::pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size())) {
    [[maybe_unused]] const int cut = ::ftruncate(fd, off_t(text.size()));
  }
  return std::unique_ptr<FolderLock>(new FolderLock(fd));
}

FolderLock::~FolderLock() {
  // The id goes with the lock, so that the file never names a run that has let it go.
  [[maybe_unused]] const int cut = ::ftruncate(int(handle_), 0);
  ::close(int(handle_));
}

}  // namespace flashweld
