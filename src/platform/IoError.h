#pragma once

#include <stdexcept>
#include <string>

namespace flashweld {

// The input/output error that ends a command and reaches the window's standard error box.
// Its text names the file and the operating system's reason.
class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "<what> "<path>": <reason for errno>"
[[noreturn]] void ThrowIoError(const std::string& what, const std::string& path, int error_number);

}  // namespace flashweld
