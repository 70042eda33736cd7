#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace flashweld {

// An advisory lock on a folder, held for as long as this run works there: a lock file in the
// folder, locked exclusively. Two runs that share a folder would share its fixed working names
// and mix up each other's files. Released when dropped; the lock file itself stays. Its holder
// writes its process id into it, so that a run refused there can say which one holds it.
class FolderLock {
 public:
  // Nothing when another run holds the folder, or the lock file cannot be made; why says which
  // ("NAME there is held by another Flashweld (process ID)", the process left out where the
  // file does not tell a running one), and held, when given, whether another run holds it.
  static std::unique_ptr<FolderLock> Acquire(const std::string& lock_path, std::string& why,
                                             bool* held = nullptr);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  // The lock file's descriptor here, its HANDLE on Windows.
  explicit FolderLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

}  // namespace flashweld
