#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace flashweld {

// What a program file's name ends with on this platform ("" here, ".exe" on Windows).
#ifdef _WIN32
inline constexpr const char* kExecutableSuffix = ".exe";
#else
inline constexpr const char* kExecutableSuffix = "";
#endif

// True when path names an existing file (a directory does not count).
bool FileExists(const std::string& path);
// Deletes the file; returns false when it could not.
bool DeleteFileAt(const std::string& path);
// Moves source over target in one step, so that readers of target see the old or the new file.
// Raises IoError on failure.
void ReplaceFile(const std::string& source, const std::string& target);
// What tells one file from another whatever its name: the device and the file's number there.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the file that path names, or nothing when there is none.
std::optional<FileIdentity> IdentityOf(const std::string& path);
// A file's identity with its size and time of last change: it differs once the file was
// replaced or written to.
struct FileStamp {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> StampOf(const std::string& path);
// True when both paths name one existing file (through links and differing spellings too).
bool SameFile(const std::string& a, const std::string& b);
// True when the process may create files in dir, asked of the system without creating one.
bool MayWriteInDirectory(const std::string& dir);
// A new, empty folder of its own under the system's folder for temporary files, with its
// trailing separator; raises IoError when none can be made. RemoveFolder removes such a folder
// with everything in it, ignoring failures.
std::string CreateScratchFolder();
// Removes the scratch folders that runs ended without removing them (a kill, a power cut) left
// in the system's folder for temporary files: only those that no living run holds. Returns how
// many were removed.
std::size_t RemoveAbandonedScratchFolders();
// Removes from dir the temporary files of this program that a run ended while writing them
// left behind (".flashweld.XXXXXXXX.tmp" and ".flashweld-probe.XXXXXXXX.tmp"): only regular
// files of those names that no running program holds. Returns how many were removed.
std::size_t RemoveLeftoverTemporaryFiles(const std::string& dir);
// True for the names this program gives its temporary files.
bool IsOwnTemporaryName(const std::string& name);
void RemoveFolder(const std::string& dir);
// Removes everything in dir but the entry named last (none when empty), ignoring failures: an
// entry that another process removes meanwhile counts as removed. Links are not followed.
void RemoveFolderContent(const std::string& dir, const std::string& last = std::string());
// Raises IoError unless dir is a directory that a started program can have as its current one.
// The process's own current directory is never changed: two jobs in one process would fight
// over it.
void RequireEnterableDirectory(const std::string& dir);
void SleepMilliseconds(unsigned milliseconds);
// From now on, large blocks of memory that are freed stay with the process for the next request
// of their size, instead of going back to the system and coming again: a batch makes the same
// few megabyte-sized buffers for every unit, and handing them back each time made the units'
// threads wait on each other in the kernel.
void ReuseLargeAllocations();
// True when the standard output is a terminal (a console on Windows), where a progress line
// that redraws itself can be shown.
bool StandardOutputIsTerminal();

}  // namespace flashweld
