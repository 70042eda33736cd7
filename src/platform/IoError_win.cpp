#include <cerrno>
#include <cstring>

#include "platform/IoError.h"

namespace flashweld {

// Callers above this layer speak of C library error numbers; the texts match the POSIX build's.
void ThrowIoError(const std::string& what, const std::string& path, int error_number) {
  std::string reason;
  switch (error_number) {
    case ENOENT: reason = "No such file or directory"; break;
    case EACCES: reason = "Permission denied"; break;
    case EBUSY: reason = "Device or resource busy"; break;
    case EEXIST: reason = "File exists"; break;
    case ENOSPC: reason = "No space left on device"; break;
    case EISDIR: reason = "Is a directory"; break;
    case EBADF: reason = "Bad file descriptor"; break;
    case EINVAL: reason = "Invalid argument"; break;
    default: reason = std::strerror(error_number); break;
  }
  throw IoError(what + " \"" + path + "\": " + reason);
}

}  // namespace flashweld
