#pragma once

#include <string>

namespace flashweld {

// The directory of the running executable with its trailing separator, where every working
// file lies. Tests and the command line may set another one.
std::string ProgramDirectory();
// Sets the directory that ProgramDirectory returns; a separator is appended when missing.
// An empty dir returns to the executable's own directory.
void SetProgramDirectory(const std::string& dir);

// The running executable's own directory, with its trailing separator.
std::string ExecutableDirectory();

// The folder an installed copy works in instead of its own, read-only one:
// $XDG_DATA_HOME/flashweld/, or ~/.local/share/flashweld/ when that is unset or not absolute;
// on Windows %LOCALAPPDATA%\Flashweld\.
std::string PerUserProgramDirectory();

// The companion programs and configurations that a program directory must hold.
inline constexpr const char* kCompanionPrograms[] = {"stillconv", "imgpack"};
inline constexpr const char* kCompanionConfigs[] = {"image.cfg", "default.cfg", "key.cfg"};

// Which folder a run works in: installed_dir when this user may write it, else user_dir.
std::string ChooseProgramDirectory(const std::string& installed_dir, const std::string& user_dir);

// Makes user_dir a program directory for the copy installed in installed_dir: creates it, links
// each companion program to the installed one (so an update reaches it; on Windows a copy
// renewed when the installed one changes) and copies each
// configuration that is not there yet (so the user's edits of one stay). Raises IoError naming
// the file that could not be made.
void PreparePerUserDirectory(const std::string& installed_dir, const std::string& user_dir);

// Chooses the program directory for the window and the command line, prepares it when it is
// the per-user folder, and makes it the one that ProgramDirectory returns. An explicit choice
// made before (SetProgramDirectory) is kept.
std::string UseProgramDirectory();

// The folder UseProgramDirectory would take, without making anything.
std::string ProgramDirectoryInUse();

}  // namespace flashweld
