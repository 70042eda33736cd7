#include "platform/ProgramDirectory.h"

#include <filesystem>
#include <system_error>

#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "platform/SystemHooks.h"

namespace flashweld {

namespace fs = std::filesystem;

namespace {

// A packing configuration is a few kilobytes of text.
constexpr std::uint64_t kMaxConfigSize = 1 << 20;
// The marker holds one path.
constexpr std::uint64_t kMaxMarkerSize = 1 << 16;

// The marker's text as UTF-8, without the line end and blanks around it.
std::string MarkerText(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    std::u16string wide;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      wide.push_back(char16_t(bytes[i] | bytes[i + 1] << 8));
    }
    text = FromFsPath(fs::path(wide));
  } else {
    text.assign(bytes.begin(), bytes.end());
  }
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string AsProgramDirectory(std::string dir) {
  return WithSeparator(std::move(dir));
}

std::string ExecutableDirectory() {
  static const std::string dir = WithSeparator(RunningExecutableFolder());
  return dir;
}

InstalledMarker ReadInstalledMarker(const std::string& dir) {
  const std::string path = WithSeparator(dir) + kInstalledMarkerName;
  const auto unreadable = [](const std::string& why) {
    return InstalledMarker{true,
                           why + "; taken for an installed copy: working in the per-user folder"};
  };
  std::error_code error;
  const fs::file_status status = fs::symlink_status(ToFsPath(path), error);
  if (status.type() == fs::file_type::not_found) return {};
  if (error) return unreadable("Cannot look at \"" + path + "\": " + error.message());
  std::vector<std::uint8_t> bytes;
  try {
    // Read without a lock: a lock that another user holds on it would make the read fail.
    ByteFile marker = ByteFile::OpenUnlocked(path);
    bytes.resize(marker.SizeAtMost(kMaxMarkerSize));
    if (marker.ReadAt(0, bytes) != bytes.size()) {
      throw IoError("Cannot read all of \"" + path + "\"");
    }
  } catch (const IoError& problem) {
    return unreadable(problem.what());
  }
  const std::string named = MarkerText(bytes);
  // The same folder, however spelled: through links, in another case on Windows.
  return {!named.empty() && SameFile(named, dir), {}};
}

bool IsInstalledCopy(const std::string& dir) {
  return ReadInstalledMarker(dir).installed;
}

std::string InstalledMarkerWarning() {
  return ReadInstalledMarker(ExecutableDirectory()).warning;
}

namespace {

// Whether the copy in exe_dir works in the per-user folder rather than its own.
bool WorksInUserFolder(const std::string& exe_dir,
                       const std::function<bool(const std::string&)>& may_write) {
  return IsInstalledCopy(exe_dir) || !may_write(exe_dir);
}

}  // namespace

std::string ChooseProgramDirectory(const std::string& exe_dir, const std::string& user_dir,
                                   const std::function<bool(const std::string&)>& may_write) {
  return WithSeparator(WorksInUserFolder(exe_dir, may_write) ? user_dir : exe_dir);
}

void PreparePerUserDirectory(const std::string& installed_dir, const std::string& user_dir) {
  const std::string from = WithSeparator(installed_dir);
  const std::string to = WithSeparator(user_dir);
  std::error_code error;
  fs::create_directories(ToFsPath(to), error);
  if (error) ThrowIoError("Cannot create the program folder", to, error.value());

  for (const char* program : kCompanionPrograms) PlaceCompanionProgram(from, to, program);
  for (const char* config : kCompanionConfigs) {
    // The user's own edits of a configuration stay.
    const std::string copy = to + config;
    if (fs::exists(fs::symlink_status(ToFsPath(copy), error))) continue;
    try {
      const std::vector<std::uint8_t> bytes = ReadWholeFile(from + config, kMaxConfigSize);
      WriteFileInOneStep(copy, [&bytes](ByteFile& file) {
        file.WriteAt(0, bytes);
        return true;
      });
    } catch (const IoError& problem) {
      throw IoError("Cannot copy the configuration \"" + copy + "\": " + problem.what());
    }
  }
}

// The per-user folder is looked up only for a copy that works there: a build tree runs where no
// home folder is known.
std::string ProgramDirectoryInUse() {
  const std::string exe_dir = ExecutableDirectory();
  return WorksInUserFolder(exe_dir, MayWriteInDirectory) ? PerUserProgramDirectory() : exe_dir;
}

std::string ProgramDirectoryToRead(const std::string& installed_dir, const std::string& user_dir) {
  const std::string chosen = ChooseProgramDirectory(installed_dir, user_dir);
  std::error_code error;
  if (chosen == WithSeparator(installed_dir) || fs::is_directory(ToFsPath(chosen), error)) {
    return chosen;
  }
  return WithSeparator(installed_dir);
}

std::string ProgramDirectoryToRead() {
  const std::string exe_dir = ExecutableDirectory();
  if (!WorksInUserFolder(exe_dir, MayWriteInDirectory)) return exe_dir;
  return ProgramDirectoryToRead(exe_dir, PerUserProgramDirectory());
}

std::string UseProgramDirectory() {
  const std::string installed = ExecutableDirectory();
  if (!WorksInUserFolder(installed, MayWriteInDirectory)) return installed;
  const std::string chosen = PerUserProgramDirectory();
  if (chosen != installed) PreparePerUserDirectory(installed, chosen);
  return chosen;
}

}  // namespace flashweld
