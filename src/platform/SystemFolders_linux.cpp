#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/Identity_p.h"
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

namespace {

// HOME, else the user database's home folder of the real user (a service, or a run under env -i,
// has no HOME); nothing when neither knows one.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  const auto entry = RealUserEntry();
  if (!entry || entry->home.empty() || entry->home[0] != '/') return {};
  return entry->home;
}

}  // namespace

std::string PerUserProgramDirectory() {
  // A relative XDG_DATA_HOME is to be ignored, as the freedesktop base directories say.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') {
    return WithSeparator(data_home) + "flashweld/";
  }
  // Without a home folder the per-user folder would be taken from the root of the system.
  const std::string home = HomeFolder();
  if (home.empty()) {
    throw IoError(
        "No home folder is known for the per-user program folder: set HOME or XDG_DATA_HOME");
  }
  return WithSeparator(home) + ".local/share/flashweld/";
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
