#include <iostream>

#include "cli/FlashweldCli.h"
#include "platform/Arguments.h"

int main(int argc, char* argv[]) {
  flashweld::UseUtf8Console();
  return flashweld::RunFlashweldCli(flashweld::ProgramArguments(argc, argv), std::cout, std::cerr);
}
