#include <iostream>

#include "imgpack/ImgPack.h"

int main(int argc, char* argv[]) {
  return flashweld::imgpack::RunImgPack(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                        std::cerr);
}
