#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/Terminal.h"

namespace flashweld {

std::optional<std::string> ReadPasswordFromTerminal(const std::string& prompt) {
  termios shown{};
  if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &shown) != 0) return std::nullopt;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  termios hidden = shown;
  hidden.c_lflag &= ~tcflag_t(ECHO);
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
  std::string line;
  char c = 0;
  // Byte by byte, so that nothing typed after the line is taken from whoever reads next.
  while (true) {
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1 || c == '\n') break;
    line += c;
  }
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &shown);
  // The Enter typed was not shown either.
  std::fputs("\n", stderr);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace flashweld
