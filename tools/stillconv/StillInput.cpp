#include "stillconv/StillInput.h"

#include <stdexcept>
#include <string>

#include "logo/Bitmap.h"

namespace flashweld::stillconv {

void CheckStillInput(const Bitmap& bitmap) {
  if (bitmap.BitsPerPixel() != 24 || bitmap.Width() != kStillWidth ||
      (bitmap.Height() != 576 && bitmap.Height() != 480)) {
    throw std::invalid_argument(
        "the bitmap must have 24 bits per pixel and 720 x 576 or 720 x 480 pixels, not " +
        std::to_string(bitmap.BitsPerPixel()) + " bits and " + std::to_string(bitmap.Width()) +
        " x " + std::to_string(bitmap.Height()));
  }
}

}  // namespace flashweld::stillconv
