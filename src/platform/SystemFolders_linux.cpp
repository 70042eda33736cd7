#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/IoError.h"
#include "platform/PathText.h"
#include "platform/ProgramDirectory.h"
#include "platform/SystemHooks.h"

namespace flashweld {

namespace fs = std::filesystem;

std::string RunningExecutableFolder() {
  std::error_code error;
  const auto exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return fs::current_path(error).string();
  return exe.parent_path().string();
}

std::string PerUserProgramDirectory() {
  // A relative XDG_DATA_HOME is to be ignored, as the freedesktop base directories say.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') {
    return WithSeparator(data_home) + "flashweld/";
  }
  const char* home = std::getenv("HOME");
  const std::string base = home != nullptr && home[0] != '\0' ? home : "";
  return WithSeparator(base) + ".local/share/flashweld/";
}

void PlaceCompanionProgram(const std::string& from_dir, const std::string& to_dir,
                           const char* program) {
  // A link, so that an update of the installed copy reaches it.
  const fs::path link = to_dir + program;
  const fs::path target = from_dir + program;
  std::error_code error;
  const bool is_link = fs::is_symlink(fs::symlink_status(link, error));
  if (is_link && fs::read_symlink(link, error) == target) return;
  // A stale link (an older install elsewhere) is replaced; the user's own file is not.
  if (is_link) fs::remove(link, error);
  if (fs::exists(fs::symlink_status(link, error))) return;
  fs::create_symlink(target, link, error);
  if (error) ThrowIoError("Cannot link the companion program", link.string(), error.value());
}

}  // namespace flashweld
