#include <windows.h>

#include "platform/Interrupt.h"
#include "platform/SystemHooks.h"

namespace flashweld {

void EndChildAtOnce(std::intptr_t child) {
  ::TerminateProcess(reinterpret_cast<HANDLE>(child), 1);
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
