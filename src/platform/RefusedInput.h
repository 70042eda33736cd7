#pragma once

#include <stdexcept>

namespace flashweld {

// An input that a command cannot go on with: a file of the wrong kind, a broken manifest or
// configuration, a change that the image cannot hold. Its text names the file and the reason.
class RefusedInput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace flashweld
