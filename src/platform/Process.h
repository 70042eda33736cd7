#pragma once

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

// One argument written so that the C runtime's splitting of a Windows command line gives it back
// unchanged: enclosed in quotes, a quote escaped with a backslash, and backslashes doubled where
// they come before a quote (the enclosing one included). Nothing else is special to that
// splitting, and no command interpreter ever reads the line, so &, ^, % and ! pass as they are.
std::string QuoteForCommandLine(const std::string& argument);

// The program's path: found in dir first, then on PATH; a name ending in ".exe" that is not
// found is looked for without it too, as the same program's name here. The first regular file
// of that name is taken, so that one that cannot be run says so when it is started.
std::optional<std::string> FindProgram(const std::string& name, const std::string& dir);

// A started program. It is reaped as soon as it ends, so none is left behind as a zombie, and
// the end of what it wrote to its standard error is kept.
class ChildProcess {
 public:
  explicit ChildProcess(int pid) : pid_(pid) {}
  ~ChildProcess();
  int Pid() const { return pid_; }
  bool Finished() const;
  // The exit status once finished; -1 when it did not exit normally.
  int ExitCode() const;
  // The signal that ended it, or 0.
  int Signal() const;
  // The last few hundred bytes of its standard error, once finished.
  std::string ErrorTail() const;
  // Waits until it ends or timeout_ms pass, calling tick every few milliseconds meanwhile (to
  // keep a window painting); without a tick it sleeps until the end. True when it has ended.
  bool WaitFor(unsigned timeout_ms, const std::function<void()>& tick = {}) const;
  // Ends it at once if it still runs, and waits for it.
  void Kill();
  // What a finished program's ending says: "" for exit status 0, else the status or signal and
  // the end of its standard error.
  std::string Describe() const;

  // The ending, shared with the thread that watches the child.
  struct Shared;

 private:
  friend std::shared_ptr<ChildProcess> StartHidden(const std::vector<std::string>&,
                                                   const std::string&, std::string*);
  int pid_;
  std::shared_ptr<Shared> shared_;
};

// Starts argv[0] with the arguments argv[1...] in the directory dir (given to the process call;
// empty: the caller's current one), with no window and no console (standard input and output on
// the null device, standard error kept for messages), and does not wait for it. Nothing when it
// cannot be started; error then says why.
std::shared_ptr<ChildProcess> StartHidden(const std::vector<std::string>& argv,
                                          const std::string& dir, std::string* error = nullptr);

}  // namespace flashweld
