#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace flashweld {

inline constexpr int kMaxPictureDimension = 16384;

// The size and depth that a picture file declares.
struct BitmapInfo {
  int width = 0;
  int height = 0;
  int bits_per_pixel = 0;
};

// Which part of a picture a decode delivers, so that a large picture costs no more than what is
// used of it. The default delivers all of it.
struct PictureRegion {
  // Only the top-left columns x rows, fewer where the picture is smaller.
  int columns = kMaxPictureDimension;
  int rows = kMaxPictureDimension;
  // For a picture that is shown stretched: when set, each side keeps only every n-th pixel (a
  // JPEG is first scaled down by its decoder), with n as large as leaves at least this many.
  int min_width = 0;
  int min_height = 0;
};

// A Windows bitmap in memory: width x height pixels of 1, 4, 8, 16, 24 or 32 bits, rows top to
// bottom, each row's pixels packed as a bitmap file stores them (blue, green, red for 24 bits).
class Bitmap {
 public:
  static constexpr int kMaxDimension = kMaxPictureDimension;

  Bitmap() = default;
  // A picture of the given size and depth, every byte fill (0xFF: white for 24 and 32 bits).
  Bitmap(int width, int height, int bits_per_pixel, std::uint8_t fill = 0xFF);

  // Reads the region of a BMP file with a 40-, 52-, 56-, 108- or 124-byte information header,
  // uncompressed (or with bit fields at 16 and 32 bits) bottom-up or top-down, or run-length
  // coded at 8 and 4 bits. The depth and palette are the file's. Only the rows of the region are
  // read, except that run-length codes are checked to their end. Raises PictureError naming the
  // file and the problem for anything else, and IoError when it cannot be read.
  static Bitmap Load(const std::string& path, const PictureRegion& region = {});
  static Bitmap Decode(std::span<const std::uint8_t> file, const std::string& name,
                       const PictureRegion& region = {});
  // Several regions of one picture, each as Load would deliver it, from one reading; declared,
  // when given, receives what the file declares.
  static std::vector<Bitmap> LoadRegions(const std::string& path,
                                         std::span<const PictureRegion> regions,
                                         BitmapInfo* declared = nullptr);
  static std::vector<Bitmap> DecodeRegions(std::span<const std::uint8_t> file,
                                           const std::string& name,
                                           std::span<const PictureRegion> regions,
                                           BitmapInfo* declared = nullptr);
  // The size and depth that a file declares, its headers checked as Load checks them.
  static BitmapInfo LoadInfo(const std::string& path);
  static BitmapInfo DecodeInfo(std::span<const std::uint8_t> file, const std::string& name);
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
  // The pixel at (x, y) as stored: its palette index, or its bytes as one number, first byte
  // highest.
  std::uint32_t StoredPixel(int x, int y) const;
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
