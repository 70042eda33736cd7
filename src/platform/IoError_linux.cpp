/*
 * Throws IoError with the C library's own text for the error number.
 */
#include <cstring>

#include "platform/IoError.h"

namespace flashweld {

void ThrowIoError(const std::string& what, const std::string& path, int error_number) {
  throw IoError(what + " \"" + path + "\": " + std::strerror(error_number));
}

}  // namespace flashweld
