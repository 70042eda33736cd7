/*
 * Gives the program's arguments as UTF-8, without the program name, by splitting the process's
 * wide command line; argv is used only when that split fails.
 */
#include "platform/Arguments.h"

#include "platform/win/WinText.h"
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

}  // namespace flashweld
