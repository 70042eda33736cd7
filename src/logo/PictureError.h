#pragma once

#include <stdexcept>

namespace flashweld {

// A picture that cannot be read or decoded: it ends the command and reaches the window's
// standard error box, like an input/output error.
class PictureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace flashweld
