/*
 * Starts imgpack: sets up the console, then returns RunImgPack's result as exit status.
 */
#include <iostream>

#include "imgpack/ImgPack.h"
#include "platform/Arguments.h"

int main(int argc, char* argv[]) {
  flashweld::UseUtf8Console();
  return flashweld::imgpack::RunImgPack(flashweld::ProgramArguments(argc, argv), std::cout,
                                        std::cerr);
}
