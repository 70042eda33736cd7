/*
 * Starts stillconv: sets up the console, then returns RunStillconv's result as exit status.
 */
#include <iostream>

#include "platform/Arguments.h"
#include "stillconv/StillEncoder.h"

int main(int argc, char* argv[]) {
  flashweld::UseUtf8Console();
  return flashweld::stillconv::RunStillconv(flashweld::ProgramArguments(argc, argv), std::cout,
                                            std::cerr);
}
