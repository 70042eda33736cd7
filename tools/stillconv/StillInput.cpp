/*
 * Admits only 24-bit bitmaps of 720 x 576 or 720 x 480. Both loading functions first pass the
 * header's values to CheckStillInput, whose exception stops them before the pixels are decoded.
 */
#include "stillconv/StillInput.h"

#include <stdexcept>

namespace flashweld::stillconv {

void CheckStillInput(const BitmapInfo& info) {
  if (info.bits_per_pixel != 24 || info.width != kStillWidth ||
      (info.height != 576 && info.height != 480)) {
    throw std::invalid_argument(
        "the bitmap must have 24 bits per pixel and 720 x 576 or 720 x 480 pixels, not " +
        std::to_string(info.bits_per_pixel) + " bits and " + std::to_string(info.width) + " x " +
        std::to_string(info.height));
  }
}

Bitmap LoadStillInput(const std::string& path) {
  // The header alone decides here; Load then starts afresh from the path.
  CheckStillInput(Bitmap::LoadInfo(path));
  return Bitmap::Load(path);
}

Bitmap DecodeStillInput(std::span<const std::uint8_t> file, const std::string& name) {
  CheckStillInput(Bitmap::DecodeInfo(file, name));
  return Bitmap::Decode(file, name);
}

}  // namespace flashweld::stillconv
