#include "platform/Arguments.h"

namespace flashweld {

std::vector<std::string> ProgramArguments(int argc, char* argv[]) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

// Terminals here take the locale's encoding, UTF-8 on every current system.
void UseUtf8Console() {}

}  // namespace flashweld
