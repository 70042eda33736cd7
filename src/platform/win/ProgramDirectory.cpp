/*
 * Tells which folder the program works in: the one set through SetProgramDirectory, else the
 * executable's own, looked up at first need and then kept.
 */
#include "platform/ProgramDirectory.h"

#include "platform/win/WinText.h"

namespace flashweld {

namespace {

std::string& Override() {
  static std::string dir;
  return dir;
}

std::string WithSeparator(std::string dir) {
  if (dir.empty() || (dir.back() != '\\' && dir.back() != '/')) dir += '\\';
  return dir;
}

std::string ExecutableDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) return {};
    // A count equal to the buffer's size means a cut path, so only a smaller one is whole.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // truncated: a longer path
  }
  const auto separator = path.find_last_of(L"\\/");
  return WithSeparator(
      win::Narrow(path.substr(0, separator == std::wstring::npos ? 0 : separator)));
}

}  // namespace

std::string ProgramDirectory() {
  if (!Override().empty()) return Override();
  static const std::string dir = ExecutableDirectory();
  return dir;
}

void SetProgramDirectory(const std::string& dir) {
  // Empty lifts the override; WithSeparator would make it a lone backslash.
  Override() = dir.empty() ? std::string() : WithSeparator(dir);
}

}  // namespace flashweld
