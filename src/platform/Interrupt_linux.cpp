#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/Interrupt.h"
#include "platform/SystemHooks.h"

namespace flashweld {

void EndChildAtOnce(std::intptr_t child) {
  // The companion's whole group, and the companion itself in case it left the group it leads.
  // Only for an id that is noted and not yet reaped: then it names no other process or group.
  ::kill(-pid_t(child), SIGKILL);
  ::kill(pid_t(child), SIGKILL);
}

void CleanUpOnInterrupt() {
  // Taken by one thread that waits for them, not by a handler: it may lock and allocate. The
  // mask is inherited by every thread started later; companions get it cleared.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // A terminal closed or an ssh session dropped.
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int taken = 0;
    while (sigwait(&signals, &taken) != 0) {
    }
    TakeAwayUnfinished();
    ::_exit(128 + taken);
  }).detach();
}

}  // namespace flashweld
