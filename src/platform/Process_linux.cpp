#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/ChildShared.h"
#include "platform/Interrupt.h"
#include "platform/Process.h"
#include "platform/SystemHooks.h"

extern char** environ;

namespace flashweld {

namespace {

std::shared_mutex& StartsUnderWay() {
  static std::shared_mutex starts;
  return starts;
}

// When the last start ended, on the steady clock.
std::atomic<std::int64_t> last_start_end{std::numeric_limits<std::int64_t>::min() / 2};

std::int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ChildStart::ChildStart() : starting_(StartsUnderWay()) {}

ChildStart::~ChildStart() {
  last_start_end = SteadyNow();
}

bool ChildMayHoldCopies() {
  // Far longer than the system takes to close a started program's inherited files.
  constexpr std::int64_t kCloseWindowMs = 200;
  std::unique_lock<std::shared_mutex> starts_done(StartsUnderWay());
  return SteadyNow() - last_start_end < kCloseWindowMs;
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void ChildProcess::Kill() {
  {
    std::lock_guard lock(shared_->mutex);
    // The child leads its own group, whose id is its own: until the watcher reaps it, under this
    // mutex, neither can name anything else.
    if (!shared_->finished) EndChildAtOnce(pid_);
  }
  WaitFor(10000);
}

namespace {

// Keeps reading the child's standard error until the child has ended, then reaps it. It sleeps
// on the child's process descriptor and the pipe together; where the system has no process
// descriptors it looks every 20 ms.
void WatchChild(int pid, int error_pipe, const std::shared_ptr<ChildProcess::Shared>& shared);

}  // namespace

std::shared_ptr<ChildProcess> StartHidden(const std::vector<std::string>& argv,
                                          const std::string& dir, std::string* error) {
  const auto fail = [&](int error_number) -> std::shared_ptr<ChildProcess> {
    if (error != nullptr) *error = std::strerror(error_number);
    return nullptr;
  };
  if (argv.empty()) return fail(EINVAL);
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // A companion takes Ctrl-C, SIGTERM and SIGHUP as it would from a shell, whatever this process
  // blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // In a process group of its own that it leads, so that ending it ends what it started too (a
  // script's own programs); the group is in place before posix_spawn returns.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  int result = 0;
  {
    const ChildStart start;
    result = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, pointers.data(), environ);
    if (result == 0) NoteRunningChild(pid);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (result != 0) {
    ::close(pipe_fds[0]);
    return fail(result);
  }

  auto child = std::make_shared<ChildProcess>(pid);
  child->shared_ = std::make_shared<ChildProcess::Shared>();
  std::thread(WatchChild, int(pid), pipe_fds[0], child->shared_).detach();
  return child;
}

namespace {

void WatchChild(int pid, int error_pipe, const std::shared_ptr<ChildProcess::Shared>& shared) {
  const int process_fd = int(::syscall(SYS_pidfd_open, pid, 0));
  std::string tail;
  bool pipe_open = true;
  while (true) {
    siginfo_t info{};
    if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      break;
    }
    pollfd fds[2] = {{error_pipe, POLLIN, 0}, {process_fd, POLLIN, 0}};
    const nfds_t count = process_fd >= 0 ? 2 : 1;
    if (!pipe_open) fds[0].fd = -1;
    if (::poll(fds, count, process_fd >= 0 ? -1 : 20) < 0 && errno != EINTR) break;
    if (pipe_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[4096];
      const ssize_t n = ::read(error_pipe, buffer, sizeof buffer);
      if (n > 0) {
        KeepErrorTail(tail, buffer, std::size_t(n));
      } else if (n == 0) {
        pipe_open = false;
      }
    }
  }
  // What it started ends with it: a descendant left running could still write into the program
  // directory after its result was taken. The group is ended now, while the ended child is not
  // yet reaped, because only until then is its id sure to name this group: once it is reaped the
  // id stays the group's only while some member lives on, and whether one does cannot be known
  // without a race with its end and the id's reuse. A descendant that left the group (setsid)
  // is out of reach.
  siginfo_t ended{};
  int waited = -1;
  do {
    waited = ::waitid(P_PID, id_t(pid), &ended, WEXITED | WNOWAIT);
  } while (waited != 0 && errno == EINTR);
  if (waited == 0 && ended.si_pid == pid) ::kill(-pid, SIGKILL);

  // Whatever it wrote before it ended is in the pipe; a descendant that keeps it open is not
  // waited for.
  ::fcntl(error_pipe, F_SETFL, ::fcntl(error_pipe, F_GETFL) | O_NONBLOCK);
  char buffer[4096];
  for (ssize_t n; pipe_open && (n = ::read(error_pipe, buffer, sizeof buffer)) > 0;) {
    KeepErrorTail(tail, buffer, std::size_t(n));
  }
  ::close(error_pipe);
  if (process_fd >= 0) ::close(process_fd);

  // It has ended: its id stays its own until it is reaped, and is never ended again after.
  ForgetRunningChild(pid);
  std::lock_guard lock(shared->mutex);
  int status = 0;
  pid_t reaped = -1;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  shared->exit_code = reaped == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  shared->signal = reaped == pid && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  shared->error_tail = tail;
  shared->finished = true;
  shared->ended.notify_all();
}

}  // namespace

}  // namespace flashweld
