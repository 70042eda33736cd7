#include <iostream>

#include "cli/FlashweldCli.h"

int main(int argc, char* argv[]) {
  return flashweld::RunFlashweldCli(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                    std::cerr);
}
