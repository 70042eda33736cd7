#pragma once

// The ending of a started program, shared by the thread that watches it and its owner; for the
// platform layer only.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "platform/Process.h"

namespace flashweld {

// Guarded by the mutex. The system's hold on the child (reaping it, closing its handle) is
// given up only under the mutex once the ending is known, so a kill never reaches another
// process.
struct ChildProcess::Shared {
  std::mutex mutex;
  std::condition_variable ended;
  void* process = nullptr;  // the process handle where the system has one (a HANDLE)
  void* job = nullptr;      // its job object's handle on Windows, when it has one
  bool finished = false;
  int exit_code = -1;
  int signal = 0;
  bool killed = false;  // ended by Kill where the system tells no signal
  std::string error_tail;
};

// Adds n bytes of the child's standard error to tail, keeping its last few hundred bytes with
// line ends as "\n".
void KeepErrorTail(std::string& tail, const char* bytes, std::size_t n);

}  // namespace flashweld
