#include <iostream>

#include "platform/Arguments.h"
#include "stillconv/StillEncoder.h"

int main(int argc, char* argv[]) {
  return flashweld::stillconv::RunStillconv(flashweld::ProgramArguments(argc, argv), std::cout,
                                            std::cerr);
}
