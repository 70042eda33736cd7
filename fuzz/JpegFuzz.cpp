// Fuzz entry for the JPEG decoder and what a logo pick does with the picture: its thumbnail and
// the part its canvas keeps; a colour one gets the logo's canvas, and the bitmap saved from it
// must read back as it was saved. The canvas part must be exactly the left end of the same rows
// decoded at their full width.
#include <algorithm>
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
  LogoPicture picture;
  try {
    picture = DecodeLogoPicture({data, size}, "fuzz.jpg", true);
  } catch (const PictureError&) {
    return 0;
  }
  Bitmap& bitmap = picture.canvas_part;
  if (picture.thumbnail.BitsPerPixel() != bitmap.BitsPerPixel() ||
      picture.thumbnail.Width() > 2 * kThumbnailWidth ||
      picture.thumbnail.Height() > 2 * kThumbnailHeight) {
    std::abort();
  }
  // The same rows decoded at their full width: the canvas part is their left end, exactly.
  const Bitmap rows = DecodeJpeg({data, size}, "fuzz.jpg", {.rows = kLogoHeightPal});
  if (rows.Height() != bitmap.Height() || rows.BitsPerPixel() != bitmap.BitsPerPixel()) {
    std::abort();
  }
  for (int y = 0; y < bitmap.Height(); ++y) {
    const auto row = rows.Row(y).first(bitmap.RowBytes());
    if (!std::equal(row.begin(), row.end(), bitmap.Row(y).begin())) std::abort();
  }
  if (bitmap.BitsPerPixel() != 24) return 0;
  NormaliseLogoCanvas(bitmap);
  const std::vector<std::uint8_t> saved = bitmap.Encode();
  if (Bitmap::Decode(saved, "boot.bmp").Encode() != saved) std::abort();
  return 0;
}
