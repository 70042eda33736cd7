#include "session/MainWindowPort.h"

#include <new>

namespace flashweld {

std::string DescribeError(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    return "Out of memory: the work needs more memory than the system can give";
  }
  // Input/output, picture and file system errors already name the file and the reason.
  return error.what();
}

void RunCommand(MainWindowPort& port, const std::function<void()>& command) {
  try {
    command();
  } catch (const std::exception& error) {
    port.ShowStandardErrorBox(DescribeError(error));
  }
}

}  // namespace flashweld
