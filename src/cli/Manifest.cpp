/*
 * Checks a name byte by byte, then piece by piece between slashes.
 */
#include "cli/Manifest.h"

#include <sstream>

namespace flashweld::cli {

bool IsSafeRelativeName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  for (const char c : name) {
    // Where char is signed, a byte above 0x7F is negative and would count as below 0x20, so UTF-8
    // names would be refused without the cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') return false;
  }
  std::istringstream parts(name);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  // getline gives no empty piece after a final slash, so "a/" passes the loop and is refused here.
  return name.back() != '/';
}

}  // namespace flashweld::cli
