/*
 * Linux versions of the temporary directory, process state and program running helpers. RunProgram
 * sends the child's output to files, polls until the child exits or the deadline passes, and then
 * reads the files back and deletes them. With files the child can write freely while the parent
 * only polls; a full pipe would block it.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "TestSupport.h"

namespace flashweld::test {

namespace fs = std::filesystem;

std::string MakeTempDirectory() {
  // mkdtemp overwrites the six X in place, so it needs a writable string of our own.
  std::string pattern = (fs::temp_directory_path() / "flashweld-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern + "/";
}

bool ProcessIsRunning(long id) {
  // Signal 0 delivers nothing and only checks the process. One that has exited but is not yet
  // reaped still counts as running here.
  return ::kill(pid_t(id), 0) == 0;
}

bool ProcessEnded(long id) {
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name stands in brackets and may itself contain spaces or brackets, so the state is looked
  // for after the last one: "42 (a) b) Z 1" gives Z. A process that is gone has no file, and the
  // text is empty.
  const auto close = text.rfind(')');
  return text.empty() || close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

void MakeReadOnly(const std::string& path) {
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd) {
  std::string out_template = (fs::temp_directory_path() / "flashweld-run-XXXXXX").string();
  // The empty file that mkstemp creates stays until the end, so a parallel run cannot draw the
  // same name and share the .out and .err files.
  const int fd = ::mkstemp(out_template.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  const std::string out_path = out_template + ".out";
  const std::string err_path = out_template + ".err";

  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_strings, which must not change until the spawn.
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads its input meets the end of it at once instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  // Passing environ hands on variables set by ScopedEnv. The result is an error number, 0 for
  // success, and PATH is not searched.
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);
  int status = 0;
  bool ended_by_deadline = false;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kProgramDeadlineMs);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // SIGKILL cannot be caught, so the blocking wait that follows it reaps the child and leaves no
    // zombie.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ended_by_deadline = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  ProgramResult result;
  // A program killed by a signal also gives -1. The flag is tested too because the child may exit
  // normally between the last poll and the kill.
  result.exit_code = WIFEXITED(status) && !ended_by_deadline ? WEXITSTATUS(status) : -1;
  const Bytes out = ReadFile(out_path);
  const Bytes err = ReadFile(err_path);
  result.out.assign(out.begin(), out.end());
  result.err.assign(err.begin(), err.end());
  if (ended_by_deadline) result.err += "(ended: it ran past the test's deadline)\n";
  for (const std::string& path : {out_template, out_path, err_path}) std::remove(path.c_str());
  return result;
}

}  // namespace flashweld::test
