#include <windows.h>

#include "platform/Interrupt.h"
#include "platform/SystemHooks.h"

namespace flashweld {

void EndChildAtOnce(std::intptr_t child) {
  // A job's handle, or the process handle of a companion that has none: a handle of the other
  // kind is refused by the first call.
  const HANDLE handle = reinterpret_cast<HANDLE>(child);
  if (!::TerminateJobObject(handle, 1)) ::TerminateProcess(handle, 1);
}

namespace {

BOOL WINAPI OnConsoleEvent(DWORD event) {
  // Ctrl-C stands for SIGINT, the others (Ctrl-Break, closing the console, logging off) for
  // SIGTERM, with the exit statuses a shell gives those.
  TakeAwayUnfinished();
  ::ExitProcess(event == CTRL_C_EVENT ? 130 : 143);
  return TRUE;
}

}  // namespace

void CleanUpOnInterrupt() {
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace flashweld
