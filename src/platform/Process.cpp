// What starting programs and their endings have in common on every system.
#include "platform/Process.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "platform/ChildShared.h"
#include "platform/PathText.h"
#include "platform/SystemHooks.h"

namespace flashweld {

namespace {

constexpr std::size_t kErrorTailSize = 400;

}  // namespace

std::optional<std::string> FindProgram(const std::string& name, const std::string& dir) {
  // A name with a separator in it is refused, so the search cannot leave the folders listed below.
  if (name.empty() || name.find_first_of(kNameSeparators) != std::string::npos) {
    return std::nullopt;
  }
  // A name with or without ".exe" names the same program, whichever the system's programs carry.
  std::vector<std::string> names{name};
  const bool has_suffix = ExtensionEqualsIgnoringCase(name, ".exe");
  // Where programs carry no suffix, "tool.exe" is also looked for as "tool"; the name as given
  // stays first.
  if (*kProgramSuffix == '\0' && has_suffix) names.push_back(name.substr(0, name.size() - 4));
  if (*kProgramSuffix != '\0' && !has_suffix) names.push_back(name + kProgramSuffix);
  std::vector<std::string> folders{dir};
  if (const char* path = std::getenv("PATH")) {
    std::istringstream parts(path);
    for (std::string folder; std::getline(parts, folder, kSearchPathSeparator);) {
      // An empty entry would make InFolder give the bare name, which is looked up in the current
      // directory.
      if (!folder.empty()) folders.push_back(folder);
    }
  }
  // Folders outside, spellings inside: either spelling in dir wins over an exact match on PATH.
  for (const std::string& folder : folders) {
    for (const std::string& candidate : names) {
      if (IsRegularFile(InFolder(folder, candidate))) return InFolder(folder, candidate);
    }
  }
  return std::nullopt;
}

void KeepErrorTail(std::string& tail, const char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] != '\r') tail += bytes[i];
  }
  // Trimmed after each piece, so the tail stays bounded however much the program writes. With 390
  // bytes kept and 30 added, the oldest 20 go.
  if (tail.size() > kErrorTailSize) tail.erase(0, tail.size() - kErrorTailSize);
}

ChildProcess::~ChildProcess() = default;

bool ChildProcess::Finished() const {
  // The thread that watches the child shares this state, so each read takes the mutex.
  std::lock_guard lock(shared_->mutex);
  return shared_->finished;
}

int ChildProcess::ExitCode() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->exit_code;
}

int ChildProcess::Signal() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->signal;
}

std::string ChildProcess::ErrorTail() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->error_tail;
}

bool ChildProcess::WaitFor(unsigned timeout_ms, const std::function<void()>& tick) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock lock(shared_->mutex);
  while (!shared_->finished) {
    const auto now = std::chrono::steady_clock::now();
    // The ending is tested before the deadline, so a timeout of 0 just reports the present state.
    if (now >= deadline) break;
    if (!tick) {
      // A wait may wake without cause; the loop then tests again against the same deadline.
      shared_->ended.wait_until(lock, deadline);
      continue;
    }
    shared_->ended.wait_for(lock, std::chrono::milliseconds(10));
    // tick runs unlocked: it may call Finished or another method here that takes this mutex, and a
    // slow tick does not hold up the watching thread.
    lock.unlock();
    tick();
    lock.lock();
  }
  return shared_->finished;
}

std::string ChildProcess::Describe() const {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->finished) return "it is still running";
  std::string text;
  // The signal comes first as the most exact cause; killed covers a forced end that left no signal
  // number, before the exit status is looked at.
  if (shared_->signal != 0) {
    text = "it was ended by signal " + std::to_string(shared_->signal);
  } else if (shared_->killed) {
    text = "it was ended by force";
  } else if (shared_->exit_code != 0) {
    text = "it exited with status " + std::to_string(shared_->exit_code);
  } else {
    return {};
  }
  // Trailing line ends are cut from a copy, so ErrorTail still gives the text as kept.
  std::string tail = shared_->error_tail;
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
  return tail.empty() ? text : text + ": " + tail;
}

}  // namespace flashweld
