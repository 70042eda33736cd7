#pragma once

#include <string>

namespace flashweld {

// What a program file's name ends with on this platform ("" here, ".exe" on Windows).
#ifdef _WIN32
inline constexpr const char* kExecutableSuffix = ".exe";
#else
inline constexpr const char* kExecutableSuffix = "";
#endif

// Copies source to target, replacing an existing target. Returns false on any failure.
bool CopyFileOverwrite(const std::string& source, const std::string& target);
// True when path names an existing file (a directory does not count).
bool FileExists(const std::string& path);
// Deletes the file; returns false when it could not.
bool DeleteFileAt(const std::string& path);
// Moves source over target in one step, so that readers of target see the old or the new file.
// Raises IoError on failure.
void ReplaceFile(const std::string& source, const std::string& target);
// True when both paths name one existing file (through links and differing spellings too).
bool SameFile(const std::string& a, const std::string& b);
// Makes dir the process's current directory, or raises IoError.
void SetCurrentDirectory(const std::string& dir);
void SleepMilliseconds(unsigned milliseconds);

}  // namespace flashweld
