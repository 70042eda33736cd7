#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace flashweld {

// A Windows bitmap in memory: width x height pixels of 1, 4, 8, 16, 24 or 32 bits, rows top to
// bottom, each row's pixels packed as a bitmap file stores them (blue, green, red for 24 bits).
class Bitmap {
 public:
  static constexpr int kMaxDimension = 16384;

  Bitmap() = default;
  // A picture of the given size and depth, every byte 0xFF (white for 24 and 32 bits).
  Bitmap(int width, int height, int bits_per_pixel);

  // Reads a BMP file with a 40-, 108- or 124-byte information header, uncompressed (or with bit
  // fields at 16 and 32 bits), bottom-up or top-down. Raises PictureError naming the file and the
  // problem for anything else, and IoError when it cannot be read.
  static Bitmap Load(const std::string& path);
  static Bitmap Decode(std::span<const std::uint8_t> file, const std::string& name);
  // Writes a 14-byte file header, a 40-byte information header, the palette and the rows
  // bottom-up, each padded to 4 bytes; the depth is kept. Raises IoError on failure.
  void Save(const std::string& path) const;
  std::vector<std::uint8_t> Encode() const;

  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitsPerPixel() const { return bits_per_pixel_; }
  // Changes the canvas, not the picture: the top-left part stays, added columns and rows are
  // white. Only for 24 and 32 bits.
  void SetWidth(int width);
  void SetHeight(int height);

  std::size_t RowBytes() const { return (std::size_t(width_) * bits_per_pixel_ + 7) / 8; }
  std::span<std::uint8_t> Row(int y) {
    return std::span(pixels_).subspan(y * RowBytes(), RowBytes());
  }
  std::span<const std::uint8_t> Row(int y) const {
    return std::span(pixels_).subspan(y * RowBytes(), RowBytes());
  }
  // Blue, green, red, reserved per entry, for depths up to 8 bits.
  std::vector<std::array<std::uint8_t, 4>>& Palette() { return palette_; }
  const std::vector<std::array<std::uint8_t, 4>>& Palette() const { return palette_; }

 private:
  void Resize(int width, int height);

  int width_ = 0;
  int height_ = 0;
  int bits_per_pixel_ = 24;
  std::vector<std::array<std::uint8_t, 4>> palette_;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace flashweld
