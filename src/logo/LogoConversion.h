#pragma once

#include <functional>
#include <memory>
#include <string>

namespace flashweld {

class ChildProcess;

// The waiting rule for the converter's result file: polls are counted, no clock is read.
struct WaitingRule {
  static constexpr int kPolls = 5000;
  static constexpr int kSamplesPerPoll = 3;
  static constexpr unsigned kPauseAfterSampleMs = 10;
  static constexpr unsigned kPauseAfterPollMs = 1;
  static constexpr std::int32_t kSmallestResult = 1;
  static constexpr std::int32_t kLargestResult = 32768;
};

// How the job pauses; tests pass a quicker one, the rule's numbers stay the same.
using Pause = std::function<void(unsigned milliseconds)>;

// A command started hidden: its process, or nothing and why it could not be started.
struct HiddenCommand {
  std::shared_ptr<ChildProcess> process;
  std::string failure;
};

// Starts the program that the command text names, hidden, in program_dir (the process's own
// current directory is never changed), without waiting for it. Raises IoError when program_dir
// cannot be a program's current directory.
HiddenCommand RunHiddenCommand(const std::string& program_dir, const std::string& parameters);

}  // namespace flashweld
