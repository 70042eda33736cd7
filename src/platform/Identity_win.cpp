/*
 * Asks Windows for the host and user names as UTF-16 and narrows them, giving an empty string when
 * a call fails.
 */
#include <iterator>

#include "platform/Identity.h"
#include "platform/WinText_win.h"

namespace flashweld {

std::string HostName() {
  wchar_t name[256] = {};
  DWORD size = DWORD(std::size(name));
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
  // On success this size leaves out the final NUL.
  return win::Narrow(std::wstring(name, size));
}

std::string UserName() {
  wchar_t name[257] = {};
  DWORD size = DWORD(std::size(name));
  if (!::GetUserNameW(name, &size) || size == 0) return {};
  return win::Narrow(std::wstring(name, size - 1));  // the size counts the final NUL
}

}  // namespace flashweld
