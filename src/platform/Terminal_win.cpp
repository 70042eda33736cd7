#include <cstdio>
#include <iterator>

#include "platform/Terminal.h"
#include "platform/WinText_win.h"

namespace flashweld {

std::optional<std::string> ReadPasswordFromTerminal(const std::string& prompt) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD shown = 0;
  // Only a console has a mode: a pipe or a file fails here.
  if (input == INVALID_HANDLE_VALUE || input == nullptr || !::GetConsoleMode(input, &shown)) {
    return std::nullopt;
  }
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  ::SetConsoleMode(
      input, (shown & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  // Read as UTF-16, so that a password outside the console's code page comes whole.
  std::wstring line;
  wchar_t buffer[256];
  DWORD got = 0;
  while (line.find(L'\n') == std::wstring::npos &&
         ::ReadConsoleW(input, buffer, DWORD(std::size(buffer)), &got, nullptr) && got > 0) {
    line.append(buffer, got);
  }
  ::SetConsoleMode(input, shown);
  std::fputs("\n", stderr);
  line = line.substr(0, line.find_first_of(L"\r\n"));
  return win::Narrow(line);
}

}  // namespace flashweld
