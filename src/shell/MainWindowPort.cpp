/*
 * Runs a command and shows an IoError or PictureError in the standard error box; other exceptions
 * pass on to the caller.
 */
#include "shell/MainWindowPort.h"

#include "logo/PictureError.h"
#include "platform/IoError.h"

namespace flashweld {

void RunCommand(MainWindowPort& port, const std::function<void()>& command) {
  try {
    command();
  } catch (const IoError& error) {
    port.ShowStandardErrorBox(error.what());
  } catch (const PictureError& error) {
    port.ShowStandardErrorBox(error.what());
  }
}

}  // namespace flashweld
