#include "session/MainWindowPort.h"

#include <filesystem>
#include <new>

#include "platform/PathText.h"

namespace flashweld {

std::string DescribeError(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    return "Out of memory: the work needs more memory than the system can give";
  }
  // The library's own words put the path last, in brackets; ours name it first, as every other
  // message does.
  if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    if (!fs_error->path1().empty()) {
      return "\"" + FromFsPath(fs_error->path1()) + "\": " + fs_error->code().message();
    }
  }
  // Input/output and picture errors already name the file and the reason.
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
