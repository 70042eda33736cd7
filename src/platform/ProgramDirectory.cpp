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

bool IsInstalledCopy(const std::string& dir) {
  std::string named;
  try {
    named = MarkerText(ReadWholeFile(WithSeparator(dir) + kInstalledMarkerName, kMaxMarkerSize));
  } catch (const IoError&) {
    return false;  // no marker, or none that can be read: not installed
  }
  // The same folder, however spelled: through links, in another case on Windows.
  return !named.empty() && SameFile(named, dir);
}

std::string ChooseProgramDirectory(const std::string& exe_dir, const std::string& user_dir,
                                   const std::function<bool(const std::string&)>& may_write) {
  if (IsInstalledCopy(exe_dir)) return WithSeparator(user_dir);
  return may_write(exe_dir) ? WithSeparator(exe_dir) : WithSeparator(user_dir);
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

std::string ProgramDirectoryInUse() {
  return ChooseProgramDirectory(ExecutableDirectory(), PerUserProgramDirectory());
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
  return ProgramDirectoryToRead(ExecutableDirectory(), PerUserProgramDirectory());
}

std::string UseProgramDirectory() {
  const std::string installed = ExecutableDirectory();
  const std::string chosen = ChooseProgramDirectory(installed, PerUserProgramDirectory());
  if (chosen != installed) PreparePerUserDirectory(installed, chosen);
  return chosen;
}

}  // namespace flashweld
