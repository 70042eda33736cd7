#include "PictureFixtures.h"

#include <cstdio>
// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>

#include <cstdlib>
#include <vector>

namespace flashweld::test {

std::array<std::uint8_t, 3> PlacePixel(int x, int y) {
  return {std::uint8_t(x % 256), std::uint8_t(y % 256), 77};
}

Bytes JpegBytes(int width, int height, bool greyscale, const PixelFunction& pixel, int scans) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = greyscale ? 1 : 3;
  info.in_color_space = greyscale ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  std::vector<jpeg_scan_info> script;
  if (scans == 1) jpeg_simple_progression(&info);
  if (scans > 1) {
    // The DC of every component, then each AC coefficient of each component on its own.
    script.push_back({info.num_components, {0, 1, 2, 3}, 0, 0, 0, 0});
    for (int c = 0; c < info.num_components; ++c) {
      for (int k = 1; k < 64 && int(script.size()) < scans; ++k) {
        script.push_back({1, {c, 0, 0, 0}, k, k, 0, 0});
      }
    }
    info.scan_info = script.data();
    info.num_scans = int(script.size());
  }
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row(std::size_t(width) * (greyscale ? 1 : 3));
  while (info.next_scanline < info.image_height) {
    const int y = int(info.next_scanline);
    for (int x = 0; x < width; ++x) {
      const auto rgb = pixel(x, y);
      if (greyscale) {
        row[std::size_t(x)] = rgb[0];
      } else {
        std::copy(rgb.begin(), rgb.end(), row.begin() + 3 * x);
      }
    }
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

Bitmap MakeBitmap(int width, int height, int bits_per_pixel, const PixelFunction& pixel) {
  Bitmap bitmap(width, height, bits_per_pixel);
  if (bits_per_pixel == 8) {
    for (int i = 0; i < 256; ++i)
      bitmap.Palette().push_back({std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0});
  }
  for (int y = 0; y < height; ++y) {
    auto row = bitmap.Row(y);
    for (int x = 0; x < width; ++x) {
      const auto rgb = pixel(x, y);
      if (bits_per_pixel == 8) {
        row[std::size_t(x)] = std::uint8_t(x);
      } else {
        const std::size_t at = std::size_t(x) * std::size_t(bits_per_pixel / 8);
        row[at] = rgb[2];
        row[at + 1] = rgb[1];
        row[at + 2] = rgb[0];
      }
    }
  }
  return bitmap;
}

std::array<std::uint8_t, 3> ColourAt(const Bitmap& bitmap, int x, int y) {
  const auto row = bitmap.Row(y);
  const std::size_t at = std::size_t(x) * 3;
  return {row[at + 2], row[at + 1], row[at]};
}

}  // namespace flashweld::test
