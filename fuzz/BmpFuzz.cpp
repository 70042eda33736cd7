// Fuzz entry for the bitmap reader and what a logo pick does with the picture: its thumbnail and
// the part its canvas keeps, decoded from one reading; a 24-bit one gets the logo's canvas, and
// the bitmap saved from it must read back as it was saved. Where the whole picture is small
// enough to decode too, both parts must be exactly its pixels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "logo/Bitmap.h"
#include "logo/LogoImport.h"
#include "logo/PictureError.h"

#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

namespace {

using flashweld::Bitmap;

// part must be every step_x-th column and step_y-th row of whole, from the top left.
void ExpectSampled(const Bitmap& whole, const Bitmap& part, int step_x, int step_y) {
  if (part.BitsPerPixel() != whole.BitsPerPixel() || part.Palette() != whole.Palette()) {
    std::abort();
  }
  for (int y = 0; y < part.Height(); ++y) {
    for (int x = 0; x < part.Width(); ++x) {
      if (part.StoredPixel(x, y) != whole.StoredPixel(x * step_x, y * step_y)) std::abort();
    }
  }
}

}  // namespace

extern "C" int FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  using namespace flashweld;
  LogoPicture picture;
  try {
    picture = DecodeLogoPicture({data, size}, "fuzz.bmp", false);
  } catch (const PictureError&) {
    return 0;
  }
  const BitmapInfo info = Bitmap::DecodeInfo({data, size}, "fuzz.bmp");
  if (std::int64_t{info.width} * info.height <= 1 << 20) {
    const Bitmap whole = Bitmap::Decode({data, size}, "fuzz.bmp");
    ExpectSampled(whole, picture.canvas_part, 1, 1);
    if (picture.canvas_part.Width() != std::min(info.width, kLogoWidth) ||
        picture.canvas_part.Height() != std::min(info.height, kLogoHeightPal)) {
      std::abort();
    }
    ExpectSampled(whole, picture.thumbnail, std::max(1, info.width / kThumbnailWidth),
                  std::max(1, info.height / kThumbnailHeight));
  }
  Bitmap& bitmap = picture.canvas_part;
  if (bitmap.BitsPerPixel() != 24) return 0;
  NormaliseLogoCanvas(bitmap);
  const std::vector<std::uint8_t> saved = bitmap.Encode();
  if (Bitmap::Decode(saved, "boot.bmp").Encode() != saved) std::abort();
  return 0;
}
