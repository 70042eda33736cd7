// Fuzz entry for the JPEG decoder and what a logo pick does with the picture: a colour one gets
// the logo's canvas, and the bitmap saved from it must read back as it was saved.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "logo/Bitmap.h"
#include "logo/JpegImage.h"
#include "logo/LogoImport.h"
#include "logo/PictureError.h"

#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  using namespace flashweld;
  Bitmap bitmap;
  try {
    bitmap = DecodeJpeg({data, size}, "fuzz.jpg");
  } catch (const PictureError&) {
    return 0;
  }
  if (bitmap.BitsPerPixel() != 24) return 0;
  NormaliseLogoCanvas(bitmap);
  const std::vector<std::uint8_t> saved = bitmap.Encode();
  if (Bitmap::Decode(saved, "boot.bmp").Encode() != saved) std::abort();
  return 0;
}
