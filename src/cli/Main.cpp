/*
 * Makes the two process-wide settings before any verb runs, and returns the verb's status.
 */
#include <iostream>

#include "cli/FlashweldCli.h"
#include "platform/Arguments.h"
#include "platform/Interrupt.h"

int main(int argc, char* argv[]) {
  flashweld::UseUtf8Console();
  flashweld::CleanUpOnInterrupt();
  return flashweld::RunFlashweldCli(flashweld::ProgramArguments(argc, argv), std::cout, std::cerr);
}
