#pragma once

// What the platform layer's shared code needs of each system; for the platform layer only.

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>

#include "platform/ByteFile.h"
#include "platform/IoError.h"

namespace flashweld {

// How each system spells what the shared code looks for.
#ifdef _WIN32
inline constexpr char kSearchPathSeparator = ';';       // between the folders of PATH
inline constexpr const char* kNameSeparators = "/\\:";  // what a bare program name never holds
inline constexpr const char* kProgramSuffix = ".exe";
#else
inline constexpr char kSearchPathSeparator = ':';
inline constexpr const char* kNameSeparators = "/";
inline constexpr const char* kProgramSuffix = "";
#endif

// True when path names a regular file (through links).
bool IsRegularFile(const std::string& path);

// The folder of the running executable, as the system reports it.
std::string RunningExecutableFolder();

// Makes the companion program of that name in to_dir run the one in from_dir (both end in a
// separator). A file of the user's own in its place is kept. Raises IoError naming it when it
// cannot be made.
void PlaceCompanionProgram(const std::string& from_dir, const std::string& to_dir,
                           const char* program);

// ".<8 letters or digits>.tmp", different at every call, for names of temporary files.
std::string UniqueTemporarySuffix();

// One try at making a new file under a name: the file, or whether the name was taken already
// and the system's reason.
struct NewFileTry {
  std::optional<ByteFile> file;
  bool name_taken = false;
  std::string reason;
};
// Makes a new file named stem and a unique suffix (its name in path): another name is tried when
// one was taken, a few times; past that, or on any other failure, raises failure(reason).
ByteFile CreateUniquelyNamed(const std::string& stem, std::string& path,
                             const std::function<NewFileTry(const std::string& path)>& create,
                             const std::function<IoError(const std::string& reason)>& failure);

#ifndef _WIN32
// A child holds a copy of every open file of this process, and with it their locks, until its
// program has started and the system has closed them; the system closes them a moment after the
// start returns. An open that a lock refuses is tried again for as long as a start on another
// thread may explain it, so that such a start never passes for a file held elsewhere.
class ChildStart {
 public:
  ChildStart();
  ~ChildStart();
  ChildStart(const ChildStart&) = delete;
  ChildStart& operator=(const ChildStart&) = delete;

 private:
  std::shared_lock<std::shared_mutex> starting_;
};
// Waits for the starts under way; then true while one ended too lately for its child to have
// closed its copies for sure.
bool ChildMayHoldCopies();
#endif

// Ends a started companion and all it started, without waiting: given its process id, which
// leads its process group; on Windows a handle of its job object, or its process handle where it
// has no job.
void EndChildAtOnce(std::intptr_t child);
// Ends the started companions and removes the unfinished files and folders, for an interrupt.
void TakeAwayUnfinished();

// Removes path when it is a regular file (not a link) that no running program holds open;
// true when it was removed.
bool RemoveIfUnheld(const std::string& path);

// The system's folder for temporary files, where scratch folders are made, with its separator.
std::string TemporaryFilesFolder();
// Makes the file at path and holds it, as RemoveIfUnheld tells, until ReleaseHeldFile; its
// handle. Raises IoError when it cannot be made.
std::intptr_t HoldNewFile(const std::string& path);
void ReleaseHeldFile(std::intptr_t handle);
// What a scratch folder's run holds while it lives, so that one left by a killed run is known.
inline constexpr const char* kScratchHeldName = ".flashweld-held";
inline constexpr const char* kScratchFolderPrefix = "flashweld-scratch-";
// Notes that the scratch folder at dir (with its separator) is held by this run.
void HoldScratchFolder(const std::string& dir);

// Gives the file at copy the permissions of source, where the system has them.
void CopyPermissions(const std::string& source, const std::string& copy);

}  // namespace flashweld
