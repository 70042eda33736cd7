#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "TestSupport.h"
#include "logo/Bitmap.h"

namespace flashweld::test {

// Colour of pixel (x, y) as red, green, blue.
using PixelFunction = std::function<std::array<std::uint8_t, 3>(int x, int y)>;

// A picture where every pixel tells its place: red = x mod 256, green = y mod 256, blue = 77.
std::array<std::uint8_t, 3> PlacePixel(int x, int y);

// A JPEG made with libjpeg at high quality; greyscale takes the red channel.
// scans: 0 baseline, 1 libjpeg's usual progression, n > 1 a progression of at least n scans.
Bytes JpegBytes(int width, int height, bool greyscale, const PixelFunction& pixel = PlacePixel,
                int scans = 0);

// A bitmap of the given depth; 24- and 32-bit ones hold the pixel function's colours, 8-bit ones
// a grey palette indexed by x.
Bitmap MakeBitmap(int width, int height, int bits_per_pixel,
                  const PixelFunction& pixel = PlacePixel);

// The colour at (x, y) of a 24-bit bitmap, as red, green, blue.
std::array<std::uint8_t, 3> ColourAt(const Bitmap& bitmap, int x, int y);

}  // namespace flashweld::test
