/*
 * Turns a command text into a hidden child process. The directory is checked first, then the text
 * is split, its first word looked up and the program started; a step that fails after the
 * directory check returns a null process with the reason.
 */
#include "logo/LogoConversion.h"

#include "platform/FileOps.h"
#include "platform/Process.h"

namespace flashweld {

HiddenCommand RunHiddenCommand(const std::string& dir, const std::string& parameters) {
  RequireEnterableDirectory(dir);
  const auto words = ParseCommandText(parameters);
  if (!words) return {nullptr, "the command \"" + parameters + "\" cannot be read"};
  const auto program = FindProgram(words->front(), dir);
  if (!program) {
    return {nullptr, "\"" + words->front() +
                         "\" is neither in the program directory nor on the search path"};
  }
  // Only the first word is replaced, by the path found; the arguments go on as parsed.
  std::vector<std::string> argv = *words;
  argv.front() = *program;
  std::string why;
  auto process = StartHidden(argv, dir, &why);
  if (!process) return {nullptr, "\"" + *program + "\" cannot be started: " + why};
  return {std::move(process), {}};
}

}  // namespace flashweld
