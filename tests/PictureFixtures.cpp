/*
 * Makes test pictures as JPEGs through libjpeg, as a JPEG assembled segment by segment, and as
 * bitmaps in memory or in sparse files. Pixel functions give colours as red, green, blue, while
 * bitmap rows hold blue first; MakeBitmap swaps the order and ColourAt swaps it back, so its
 * result compares directly with the pixel function's.
 */
#include "PictureFixtures.h"

#include <cstdio>
// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/ByteOrder.h"

namespace flashweld::test {

std::array<std::uint8_t, 3> PlacePixel(int x, int y) {
  return {std::uint8_t(x % 256), std::uint8_t(y % 256), 77};
}

Bytes JpegBytes(int width, int height, bool greyscale, const PixelFunction& pixel, int scans,
                std::pair<int, int> luma_sampling) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The standard handler ends the process on a fatal error, which is why no call below is checked.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = greyscale ? 1 : 3;
  info.in_color_space = greyscale ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on the input colour space, so that is set first; they also reset quality
  // and sampling, so those are set afterwards.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  if (!greyscale) {
    // Only the luma is changed; the chroma components keep their default of 1 x 1, so {2, 2} gives
    // 4:2:0.
    info.comp_info[0].h_samp_factor = luma_sampling.first;
    info.comp_info[0].v_samp_factor = luma_sampling.second;
  }
  // Declared out here because info keeps a pointer to its data until compression has finished.
  std::vector<jpeg_scan_info> script;
  if (scans == 1) jpeg_simple_progression(&info);
  if (scans > 1) {
    // The DC of every component, then each AC coefficient of each component on its own.
    script.push_back({info.num_components, {0, 1, 2, 3}, 0, 0, 0, 0});
    for (int c = 0; c < info.num_components; ++c) {
      // The script stops once it has scans entries: 5 gives the DC scan and coefficients 1 to 4 of
      // the first component. A colour picture runs out at 1 + 3 * 63 = 190.
      for (int k = 1; k < 64 && int(script.size()) < scans; ++k) {
        script.push_back({1, {c, 0, 0, 0}, k, k, 0, 0});
      }
    }
    info.scan_info = script.data();
    info.num_scans = int(script.size());
  }
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row(std::size_t(width) * (greyscale ? 1 : 3));
  // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own.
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
  // jpeg_mem_dest allocated the buffer with malloc, and destroying the compressor does not release
  // it.
  std::free(buffer);
  return bytes;
}

Bytes FlatJpeg(int width, int height, int mcu_rows) {
  const auto put16 = [](Bytes& bytes, int value) {
    bytes.push_back(std::uint8_t(value >> 8));
    bytes.push_back(std::uint8_t(value));
  };
  Bytes jpeg = {0xFF, 0xD8};
  // One quantisation table of ones.
  jpeg.insert(jpeg.end(), {0xFF, 0xDB, 0, 67, 0x00});
  jpeg.insert(jpeg.end(), 64, 1);
  // Frame: 8-bit samples, luma sampled 2 x 2, both chroma components 1 x 1.
  jpeg.insert(jpeg.end(), {0xFF, 0xC0, 0, 17, 8});
  put16(jpeg, height);
  put16(jpeg, width);
  jpeg.insert(jpeg.end(), {3, 1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0});
  // A DC and an AC table of one code each: "0", for a difference of 0 and for end of block.
  for (const std::uint8_t table : {0x00, 0x10}) {
    // The length 20 is 2 for itself, 1 for the table byte, 16 code counts and 1 symbol. The first
    // count makes one code of one bit; the fifteen zeros after it allow none longer.
    jpeg.insert(jpeg.end(), {0xFF, 0xC4, 0, 20, table, 1});
    jpeg.insert(jpeg.end(), 15, 0);
    jpeg.push_back(0x00);
  }
  jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0});
  // Partial MCUs count as whole ones: a width of 17 takes two.
  const std::size_t mcus_per_row = (std::size_t(width) + 15) / 16;
  // At 16384 x 16384 there are 1024 * 1024 MCUs of 12 bits, or 1572864 bytes. Zero bytes need no
  // stuffing, which JPEG requires only after 0xFF.
  const std::size_t rows = mcu_rows >= 0 ? std::size_t(mcu_rows) : (std::size_t(height) + 15) / 16;
  // Six blocks of two bits per MCU.
  jpeg.insert(jpeg.end(), (mcus_per_row * rows * 12 + 7) / 8, 0);
  jpeg.insert(jpeg.end(), {0xFF, 0xD9});
  return jpeg;
}

void WriteSparseBitmap(
    const std::string& path, int width, int height, int bits_per_pixel,
    const std::vector<std::tuple<int, int, std::array<std::uint8_t, 3>>>& marks) {
  // The headers of a one-row bitmap of this width, made to declare the whole height.
  Bytes head = Bitmap(width, 1, bits_per_pixel, 0).Encode();
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits and take 16 bytes. The one
  // encoded row has this length, so cutting it off leaves just the headers.
  const std::size_t stride = (std::size_t(width) * std::size_t(bits_per_pixel) + 31) / 32 * 4;
  const std::size_t pixel_offset = head.size() - stride;
  head.resize(pixel_offset);
  // The height follows the 14-byte file header and the info header's size and width fields, 4
  // bytes each: 14 + 8 = 22.
  WriteU32Le(head, 22, std::uint32_t(height));
  WriteFile(path, head);
  std::filesystem::resize_file(path, pixel_offset + stride * std::size_t(height));
  // Opened for reading as well, since opening for output alone would truncate the file.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  for (const auto& [x, y, bgr] : marks) {
    // Rows are stored bottom-up.
    file.seekp(std::streamoff(pixel_offset + std::size_t(height - 1 - y) * stride +
                              std::size_t(x) * std::size_t(bits_per_pixel / 8)));
    // Three bytes at either depth; at 32 bits the fourth stays 0.
    file.write(reinterpret_cast<const char*>(bgr.data()), 3);
  }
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
        // The 8-bit index ignores the pixel function and starts again at 0 when x reaches 256.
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
