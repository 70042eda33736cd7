#include <iostream>

#include "stillconv/StillEncoder.h"

int main(int argc, char* argv[]) {
  return flashweld::stillconv::RunStillconv(std::vector<std::string>(argv + 1, argv + argc),
                                            std::cout, std::cerr);
}
