#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flashweld {

// The stand-in for the command interpreter: a command text "/c PROGRAM ARG..." names a program
// and its arguments, separated by blanks; double quotes enclose an argument, and "" inside them
// stands for one quote. Nothing else in the text means anything: there is no shell.
std::optional<std::vector<std::string>> ParseCommandText(const std::string& text);
// An argument enclosed so that ParseCommandText gives it back unchanged.
std::string QuoteArgument(const std::string& argument);

// The program's path: found in dir first, then on PATH; a name ending in ".exe" that is not
// found is looked for without it too, as the same program's name here.
std::optional<std::string> FindProgram(const std::string& name, const std::string& dir);

// A started program. It is reaped as soon as it ends, so none is left behind as a zombie.
class ChildProcess {
 public:
  explicit ChildProcess(int pid) : pid_(pid) {}
  int Pid() const { return pid_; }
  bool Finished() const { return finished_.load(); }
  // The exit status once finished; -1 when it did not exit normally.
  int ExitCode() const { return exit_code_.load(); }
  // Waits until it ends or timeout_ms pass, calling tick every few milliseconds meanwhile (to
  // keep a window painting). True when it has ended.
  bool WaitFor(unsigned timeout_ms, const std::function<void()>& tick = {}) const;

 private:
  friend std::shared_ptr<ChildProcess> StartHidden(const std::vector<std::string>&);
  int pid_;
  std::atomic<bool> finished_{false};
  std::atomic<int> exit_code_{-1};
};

// Starts argv[0] with the arguments argv[1...] in the current directory, with no window and no
// console (standard streams on the null device), and does not wait for it. Nothing when it
// cannot be started.
std::shared_ptr<ChildProcess> StartHidden(const std::vector<std::string>& argv);

}  // namespace flashweld
