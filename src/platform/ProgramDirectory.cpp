#include "platform/ProgramDirectory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/IoError.h"

namespace flashweld {

namespace fs = std::filesystem;

namespace {

std::string& Override() {
  static std::string dir;
  return dir;
}

std::string WithSeparator(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string ExecutableFolder() {
  std::error_code error;
  const auto exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return WithSeparator(fs::current_path(error).string());
  return WithSeparator(exe.parent_path().string());
}

[[noreturn]] void Fail(const std::string& what, const std::string& path,
                       const std::error_code& error) {
  ThrowIoError(what, path, error.value());
}

}  // namespace

std::string ProgramDirectory() {
  if (!Override().empty()) return Override();
  return ExecutableDirectory();
}

void SetProgramDirectory(const std::string& dir) {
  Override() = dir.empty() ? std::string() : WithSeparator(dir);
}

std::string ExecutableDirectory() {
  static const std::string dir = ExecutableFolder();
  return dir;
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

std::string ChooseProgramDirectory(const std::string& installed_dir, const std::string& user_dir) {
  // Every working file and the packer's output are created in the program directory, so
  // creating and removing entries is what it must allow.
  return access(installed_dir.c_str(), W_OK | X_OK) == 0 ? WithSeparator(installed_dir)
                                                         : WithSeparator(user_dir);
}

void PreparePerUserDirectory(const std::string& installed_dir, const std::string& user_dir) {
  const std::string from = WithSeparator(installed_dir);
  const std::string to = WithSeparator(user_dir);
  std::error_code error;
  fs::create_directories(to, error);
  if (error) Fail("Cannot create the program folder", to, error);

  for (const char* program : kCompanionPrograms) {
    const fs::path link = to + program;
    const fs::path target = from + program;
    if (fs::is_symlink(fs::symlink_status(link, error)) &&
        fs::read_symlink(link, error) == target) {
      continue;
    }
    // A stale link (an older install elsewhere) is replaced; the user's own file is not.
    if (fs::is_symlink(fs::symlink_status(link, error))) fs::remove(link, error);
    if (fs::exists(fs::symlink_status(link, error))) continue;
    fs::create_symlink(target, link, error);
    if (error) Fail("Cannot link the companion program", link.string(), error);
  }
  for (const char* config : kCompanionConfigs) {
    const fs::path copy = to + config;
    if (fs::exists(fs::symlink_status(copy, error))) continue;
    // Written under a temporary name and renamed, so that a reader never sees half a file.
    const fs::path temporary = to + "." + config + ".tmp";
    fs::copy_file(from + config, temporary, fs::copy_options::overwrite_existing, error);
    if (!error)
      fs::permissions(temporary,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read,
                      error);
    if (!error) fs::rename(temporary, copy, error);
    if (error) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      Fail("Cannot copy the configuration", copy.string(), error);
    }
  }
}

std::string ProgramDirectoryInUse() {
  if (!Override().empty()) return Override();
  return ChooseProgramDirectory(ExecutableDirectory(), PerUserProgramDirectory());
}

std::string UseProgramDirectory() {
  if (!Override().empty()) return Override();
  const std::string installed = ExecutableDirectory();
  const std::string chosen = ChooseProgramDirectory(installed, PerUserProgramDirectory());
  if (chosen != installed) PreparePerUserDirectory(installed, chosen);
  SetProgramDirectory(chosen);
  return chosen;
}

}  // namespace flashweld
