#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "logo/Bitmap.h"

namespace flashweld::test {

// Colour of pixel (x, y) as red, green, blue.
using PixelFunction = std::function<std::array<std::uint8_t, 3>(int x, int y)>;

// A picture where every pixel tells its place: red = x mod 256, green = y mod 256, blue = 77.
std::array<std::uint8_t, 3> PlacePixel(int x, int y);

// A JPEG made with libjpeg at high quality; greyscale takes the red channel.
// scans: 0 baseline, 1 libjpeg's usual progression, n > 1 a progression of at least n scans.
// luma_sampling: the luma's horizontal and vertical sampling factors against the chroma's 1.
Bytes JpegBytes(int width, int height, bool greyscale, const PixelFunction& pixel = PlacePixel,
                int scans = 0, std::pair<int, int> luma_sampling = {2, 2});

// A baseline 4:2:0 JPEG of flat mid-grey (128, 128, 128), written by hand so that even
// 16384 x 16384 pixels take a moment to make and 1.5 MB: every block codes as two 0 bits, a DC
// difference of 0 and an end of block. With mcu_rows >= 0, the data holds that many rows of
// 16 x 16 MCUs only, and the end marker follows early.
Bytes FlatJpeg(int width, int height, int mcu_rows = -1);

// Writes a bitmap file of the given size and depth whose pixel bytes are all 0 except the
// marks, (x, y, blue-green-red) for 24 and 32 bits; the zero bytes are a hole in the file, so
// that even a 1 GiB bitmap takes no disk space.
void WriteSparseBitmap(const std::string& path, int width, int height, int bits_per_pixel,
                       const std::vector<std::tuple<int, int, std::array<std::uint8_t, 3>>>& marks);

// A bitmap of the given depth; 24- and 32-bit ones hold the pixel function's colours, 8-bit ones
// a grey palette indexed by x.
Bitmap MakeBitmap(int width, int height, int bits_per_pixel,
                  const PixelFunction& pixel = PlacePixel);

// The colour at (x, y) of a 24-bit bitmap, as red, green, blue.
std::array<std::uint8_t, 3> ColourAt(const Bitmap& bitmap, int x, int y);

}  // namespace flashweld::test
