// Fuzz entry for the still converter's input: the converter's check of the bitmap's headers, then
// the bitmap reader. The encoder behind it is not run: it sees only bitmaps that passed the check.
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
  Bitmap bitmap;
  try {
    bitmap = stillconv::DecodeStillInput({data, size}, "boot.bmp");
  } catch (const PictureError&) {
    return 0;
  } catch (const std::invalid_argument&) {
    return 0;
  }
  // What the encoder is given must be what the headers promised.
  stillconv::CheckStillInput({bitmap.Width(), bitmap.Height(), bitmap.BitsPerPixel()});
  return 0;
}
