#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FolderLock.h"

namespace flashweld {

std::unique_ptr<FolderLock> FolderLock::Acquire(const std::string& lock_path, std::string& why) {
  // Not inherited by the companion programs, so the lock ends with this run.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    why = "\"" + lock_path + "\" cannot be made: " + std::strerror(errno);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    why = errno == EWOULDBLOCK
              ? "it is in use by another run of Flashweld"
              : std::string("\"") + lock_path + "\" cannot be locked: " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<FolderLock>(new FolderLock(fd));
}

FolderLock::~FolderLock() {
  ::close(int(handle_));
}

}  // namespace flashweld
