#include "platform/Interrupt.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/SystemHooks.h"

namespace flashweld {

namespace {

struct Unfinished {
  std::mutex mutex;
  std::set<std::string> files;
  std::set<std::string> folders;
  std::set<std::intptr_t> children;
  std::function<std::string()> note;
};

// Never destroyed: a child's watcher thread, detached, may still forget its child while the
// process ends, after the objects of static duration are gone.
Unfinished& Registry() {
  static Unfinished& registry = *new Unfinished;
  return registry;
}

// Shared by the steps an interrupt waits for, taken whole by the interrupt. Never destroyed, as
// the registry.
std::shared_mutex& StepsNotToPart() {
  static std::shared_mutex& steps = *new std::shared_mutex;
  return steps;
}

}  // namespace

void NoteUnfinishedFile(const std::string& path) {
  std::lock_guard lock(Registry().mutex);
  Registry().files.insert(path);
}

void NoteUnfinishedFolder(const std::string& path) {
  std::lock_guard lock(Registry().mutex);
  Registry().folders.insert(path);
}

void NoteUnfinishedFileMade(const std::function<std::string()>& make) {
  std::lock_guard lock(Registry().mutex);
  Registry().files.insert(make());
}

void NoteUnfinishedFolderMade(const std::function<std::string()>& make) {
  std::lock_guard lock(Registry().mutex);
  Registry().folders.insert(make());
}

void ForgetUnfinished(const std::string& path) {
  std::lock_guard lock(Registry().mutex);
  Registry().files.erase(path);
  Registry().folders.erase(path);
}

void NoteRunningChild(std::intptr_t child) {
  std::lock_guard lock(Registry().mutex);
  Registry().children.insert(child);
}

void ForgetRunningChild(std::intptr_t child) {
  std::lock_guard lock(Registry().mutex);
  Registry().children.erase(child);
}

InterruptHeldOff::InterruptHeldOff() {
  StepsNotToPart().lock_shared();
}

InterruptHeldOff::~InterruptHeldOff() {
  StepsNotToPart().unlock_shared();
}

void SetInterruptNote(std::function<std::string()> note) {
  std::lock_guard lock(Registry().mutex);
  Registry().note = std::move(note);
}

void TakeAwayUnfinished() {
  // Steps under way end first; none starts after, as the process ends next. Taken before the
  // registry, which those steps take too.
  StepsNotToPart().lock();
  Unfinished& registry = Registry();
  // Kept locked: the process ends next, and meanwhile no other thread may make a file that
  // would then be left behind.
  registry.mutex.lock();
  // The companions first: they may be writing into what is removed next.
  for (std::intptr_t child : registry.children) EndChildAtOnce(child);
  std::error_code error;
  for (const std::string& file : registry.files) std::filesystem::remove(ToFsPath(file), error);
  // A scratch folder is the run's own: nothing in it is followed out of it.
  for (const std::string& folder : registry.folders) {
    RemoveFolderContent(folder);
    std::filesystem::remove(ToFsPath(folder), error);
  }
  if (registry.note) {
    const std::string note = registry.note() + "\n";
    std::fputs(note.c_str(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace flashweld
