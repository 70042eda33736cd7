#include "platform/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

namespace flashweld {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::vector<std::string>> ParseCommandText(const std::string& text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) break;
    std::string word;
    while (i < text.size() && text[i] != ' ') {
      if (text[i] != '"') {
        word += text[i++];
        continue;
      }
      ++i;  // opening quote
      while (true) {
        if (i == text.size()) return std::nullopt;  // unclosed quote
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            word += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        word += text[i++];
      }
    }
    words.push_back(word);
  }
  if (words.size() < 2 || words[0] != "/c") return std::nullopt;
  words.erase(words.begin());
  return words;
}

std::string QuoteArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (const char c : argument) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + '"';
}

std::optional<std::string> FindProgram(const std::string& name, const std::string& dir) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::vector<std::string> names{name};
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) {
    names.push_back(name.substr(0, name.size() - 4));
  }
  std::vector<std::string> folders{dir};
  if (const char* path = std::getenv("PATH")) {
    std::istringstream parts(path);
    for (std::string folder; std::getline(parts, folder, ':');) {
      if (!folder.empty()) folders.push_back(folder + "/");
    }
  }
  for (const std::string& folder : folders) {
    for (const std::string& candidate : names) {
      if (IsExecutableFile(folder + candidate)) return folder + candidate;
    }
  }
  return std::nullopt;
}

bool ChildProcess::WaitFor(unsigned timeout_ms, const std::function<void()>& tick) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!Finished() && std::chrono::steady_clock::now() < deadline) {
    if (tick) tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Finished();
}

std::shared_ptr<ChildProcess> StartHidden(const std::vector<std::string>& argv) {
  if (argv.empty()) return nullptr;
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int result =
      ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) return nullptr;

  auto child = std::make_shared<ChildProcess>(pid);
  // One waiter per child reaps it the moment it ends and keeps its exit status.
  std::thread([child] {
    int status = 0;
    pid_t reaped = -1;
    do {
      reaped = ::waitpid(child->pid_, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    child->exit_code_ = reaped == child->pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    child->finished_ = true;
  }).detach();
  return child;
}

}  // namespace flashweld
