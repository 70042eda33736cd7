// Fuzz entry for the still converter's input: the bitmap reader, then the converter's check of
// what it takes. The encoder behind it is not run: it sees only bitmaps that passed the check.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "logo/Bitmap.h"
#include "logo/PictureError.h"
#include "stillconv/StillInput.h"

#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  using namespace flashweld;
  try {
    stillconv::CheckStillInput(Bitmap::Decode({data, size}, "boot.bmp"));
  } catch (const PictureError&) {
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
