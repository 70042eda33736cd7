#include <cstdlib>

#include "platform/Arguments.h"
#include "platform/WinText_win.h"
// After windows.h, which it needs.
#include <shellapi.h>

namespace flashweld {

std::vector<std::string> ProgramArguments(int argc, char* argv[]) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
  }
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(win::Narrow(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

namespace {

UINT console_code_page = 0;

void RestoreConsole() {
  ::SetConsoleOutputCP(console_code_page);
}

}  // namespace

void UseUtf8Console() {
  // The console outlives the program: its own code page is given back at the end.
  console_code_page = ::GetConsoleOutputCP();
  if (console_code_page == 0 || console_code_page == CP_UTF8) return;
  if (::SetConsoleOutputCP(CP_UTF8)) std::atexit(RestoreConsole);
}

}  // namespace flashweld
