#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace flashweld {

// What a run would leave behind if it were ended now: the temporary files and scratch folders it
// is making and the companions it started. Kept for the whole process, so that an interrupt can
// take them away whichever thread made them.
void NoteUnfinishedFile(const std::string& path);
void NoteUnfinishedFolder(const std::string& path);
void ForgetUnfinished(const std::string& path);
// Runs make, which makes a temporary file (or a scratch folder) and returns its path, and notes
// that path, both at once as an interrupt sees them: it finds either nothing made or the path
// noted, never a file that it cannot know of.
void NoteUnfinishedFileMade(const std::function<std::string()>& make);
void NoteUnfinishedFolderMade(const std::function<std::string()>& make);
// A started companion, ended with all it started: its process id (on Windows a handle of its job
// object, or its process handle where it has no job), noted while that still names it alone.
void NoteRunningChild(std::intptr_t child);
void ForgetRunningChild(std::intptr_t child);

// While one lives, an interrupt waits for it to end: for a few steps that must not be parted,
// such as the renames that give a unit's outputs their names and the journal line that records
// them. Keep what it covers short; any number of threads may hold one at once.
class InterruptHeldOff {
 public:
  InterruptHeldOff();
  ~InterruptHeldOff();
  InterruptHeldOff(const InterruptHeldOff&) = delete;
  InterruptHeldOff& operator=(const InterruptHeldOff&) = delete;
};

// What an interrupt says on the standard error once it has taken the unfinished away (how far a
// long run got); an empty function says nothing.
void SetInterruptNote(std::function<std::string()> note);

// From now on Ctrl-C, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and closing the
// console) end the companions still running, remove what is unfinished and end the process with
// 128 and the signal's number (130, 143, 129).
// For a program's main, before it starts any thread.
void CleanUpOnInterrupt();

}  // namespace flashweld
