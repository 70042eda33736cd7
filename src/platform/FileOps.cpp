#include "platform/FileOps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/IoError.h"

namespace flashweld {

namespace fs = std::filesystem;

bool CopyFileOverwrite(const std::string& source, const std::string& target) {
  std::error_code error;
  return fs::copy_file(source, target, fs::copy_options::overwrite_existing, error) && !error;
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_regular_file(path, error);
}

bool DeleteFileAt(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

void ReplaceFile(const std::string& source, const std::string& target) {
  std::error_code error;
  fs::rename(source, target, error);
  if (error) ThrowIoError("Cannot replace file", target, error.value());
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) {
    return false;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void SetCurrentDirectory(const std::string& dir) {
  if (::chdir(dir.c_str()) != 0) ThrowIoError("Cannot change to directory", dir, errno);
}

void SleepMilliseconds(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace flashweld
