#include "platform/ProgramDirectory.h"

#include <filesystem>
#include <system_error>

namespace flashweld {

namespace {

std::string& Override() {
  static std::string dir;
  return dir;
}

std::string WithSeparator(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string ExecutableDirectory() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return WithSeparator(std::filesystem::current_path(error).string());
  return WithSeparator(exe.parent_path().string());
}

}  // namespace

std::string ProgramDirectory() {
  if (!Override().empty()) return Override();
  static const std::string dir = ExecutableDirectory();
  return dir;
}

void SetProgramDirectory(const std::string& dir) {
  Override() = dir.empty() ? std::string() : WithSeparator(dir);
}

}  // namespace flashweld
