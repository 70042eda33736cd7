// Fuzz entry for the compressed key block check: the input is the start of a 64 KiB block whose
// rest is erased flash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dld/KeyCompression.h"

#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> block(flashweld::kKeyBlockSize, 0xFF);
  std::copy(data, data + std::min<std::size_t>(size, block.size()), block.begin());
  flashweld::CompressedKeyBlockProblem(block);
  return 0;
}
