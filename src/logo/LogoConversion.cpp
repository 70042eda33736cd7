#include "logo/LogoConversion.h"

#include "platform/FileOps.h"
#include "platform/Process.h"
#include "platform/ProgramDirectory.h"

namespace flashweld {

std::shared_ptr<ChildProcess> RunHiddenCommand(const std::string& parameters) {
  const std::string dir = ProgramDirectory();
  SetCurrentDirectory(dir);
  const auto words = ParseCommandText(parameters);
  if (!words) return nullptr;
  const auto program = FindProgram(words->front(), dir);
  if (!program) return nullptr;
  std::vector<std::string> argv = *words;
  argv.front() = *program;
  return StartHidden(argv);
}

}  // namespace flashweld
