#include "logo/Bitmap.h"

#include <algorithm>

#include "image/ByteOrder.h"
#include "logo/PictureError.h"
#include "platform/ByteFile.h"
#include "platform/IoError.h"

namespace flashweld {

namespace {

// File header.
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kPixelOffsetField = 10;
// Information header, by file offset.
constexpr std::size_t kInfoSizeField = 14;
constexpr std::size_t kWidthField = 18;
constexpr std::size_t kHeightField = 22;
constexpr std::size_t kPlanesField = 26;
constexpr std::size_t kBitsField = 28;
constexpr std::size_t kCompressionField = 30;
constexpr std::size_t kImageSizeField = 34;
constexpr std::size_t kColoursUsedField = 46;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;
constexpr std::size_t kBitFieldMasksSize = 12;

std::uint64_t PaddedRowBytes(std::uint64_t width, int bits) {
  return (width * bits + 31) / 32 * 4;
}

void SetIndex(Bitmap& bitmap, int x, int y, std::uint8_t index) {
  auto row = bitmap.Row(y);
  if (bitmap.BitsPerPixel() == 8) {
    row[std::size_t(x)] = index;
  } else {
    std::uint8_t& byte = row[std::size_t(x) / 2];
    byte = x % 2 == 0 ? std::uint8_t((byte & 0x0F) | (index << 4))
                      : std::uint8_t((byte & 0xF0) | (index & 0x0F));
  }
}

// Run-length coded 8- and 4-bit pixels, rows bottom-up. What the codes leave out stays index 0.
// The cursor never leaves the picture: it may stand just past a row's end or just above the top
// row, where a code ends or a row is done, but a code that would move it further, draw there, or
// run past the data is damage. Returns the damage found, or null.
const char* DecodeRunLength(std::span<const std::uint8_t> data, Bitmap& bitmap) {
  const bool four = bitmap.BitsPerPixel() == 4;
  // Both stay within 0 to 16384, so no sum below can overflow.
  int x = 0;
  int line = 0;  // counted from the bottom
  std::size_t at = 0;
  const auto put = [&](std::uint8_t index) {
    if (x >= bitmap.Width() || line >= bitmap.Height()) return false;
    SetIndex(bitmap, x++, bitmap.Height() - 1 - line, index);
    return true;
  };
  const auto nibble = [](std::uint8_t byte, int i) {
    return std::uint8_t(i % 2 == 0 ? byte >> 4 : byte & 0x0F);
  };
  constexpr const char* kOutside = "pixels outside the picture";
  while (at + 1 < data.size()) {
    const std::uint8_t count = data[at];
    const std::uint8_t value = data[at + 1];
    at += 2;
    if (count > 0) {
      for (int i = 0; i < count; ++i) {
        if (!put(four ? nibble(value, i) : value)) return kOutside;
      }
    } else if (value == 0) {
      if (line >= bitmap.Height()) return "an end of row above the top row";
      x = 0;
      ++line;
    } else if (value == 1) {
      return nullptr;
    } else if (value == 2) {
      if (at + 1 >= data.size()) return "a move cut off";
      if (x + data[at] > bitmap.Width() || line + data[at + 1] > bitmap.Height()) {
        return "a move out of the picture";
      }
      x += data[at];
      line += data[at + 1];
      at += 2;
    } else {
      const std::size_t bytes = four ? (value + 1u) / 2 : value;
      if (at + bytes > data.size()) return "pixels cut off";
      for (int i = 0; i < value; ++i) {
        const std::uint8_t byte = data[at + (four ? std::size_t(i) / 2 : std::size_t(i))];
        if (!put(four ? nibble(byte, i) : byte)) return kOutside;
      }
      at += bytes + bytes % 2;  // absolute runs end on a 16-bit boundary
    }
  }
  return nullptr;  // data that ends without its end code keeps what it drew
}

}  // namespace

Bitmap::Bitmap(int width, int height, int bits_per_pixel)
    : width_(width), height_(height), bits_per_pixel_(bits_per_pixel) {
  pixels_.assign(RowBytes() * std::size_t(height_), 0xFF);
}

Bitmap Bitmap::Load(const std::string& path) {
  // The largest picture accepted, with headers and a full palette.
  constexpr std::uint64_t kLargest = 4096 + std::uint64_t{kMaxDimension} * kMaxDimension * 4;
  return Decode(ReadWholeFile(path, kLargest), path);
}

Bitmap Bitmap::Decode(std::span<const std::uint8_t> file, const std::string& name) {
  const auto refuse = [&name](const std::string& why) -> PictureError {
    return PictureError("\"" + name + "\" is not a bitmap that can be read: " + why);
  };
  if (file.size() < kFileHeaderSize + kInfoHeaderSize || file[0] != 'B' || file[1] != 'M') {
    throw refuse("no bitmap file header");
  }
  const std::uint32_t info_size = ReadU32Le(file, kInfoSizeField);
  if (info_size != 40 && info_size != 52 && info_size != 56 && info_size != 108 &&
      info_size != 124) {
    throw refuse("unknown information header of " + std::to_string(info_size) + " bytes");
  }
  if (kFileHeaderSize + info_size > file.size()) throw refuse("the information header is cut off");
  const std::int32_t width = ReadI32Le(file, kWidthField);
  const std::int32_t stored_height = ReadI32Le(file, kHeightField);
  const std::int64_t height = stored_height < 0 ? -std::int64_t{stored_height} : stored_height;
  if (width <= 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
    throw refuse("size " + std::to_string(width) + " x " + std::to_string(stored_height) +
                 " is outside 1 to 16384");
  }
  if (ReadU16Le(file, kPlanesField) != 1) throw refuse("more than one plane");
  const int bits = ReadU16Le(file, kBitsField);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    throw refuse("a depth of " + std::to_string(bits) + " bits per pixel is not known");
  }
  const std::uint32_t compression = ReadU32Le(file, kCompressionField);
  const bool bit_fields = compression == kBitFields && (bits == 16 || bits == 32);
  const bool run_length =
      (compression == kRle8 && bits == 8) || (compression == kRle4 && bits == 4);
  if (compression != kRgb && !bit_fields && !run_length) {
    throw refuse("compression " + std::to_string(compression) + " at " + std::to_string(bits) +
                 " bits per pixel is not supported");
  }
  if (run_length && stored_height < 0) throw refuse("run-length pixels stored top-down");

  const std::uint64_t colours_used = ReadU32Le(file, kColoursUsedField);
  const std::uint64_t palette_limit = bits <= 8 ? (std::uint64_t{1} << bits) : 256;
  if (colours_used > palette_limit) {
    throw refuse("a palette of " + std::to_string(colours_used) + " colours for " +
                 std::to_string(bits) + " bits per pixel");
  }
  const std::uint64_t palette_size = bits <= 8 ? (colours_used ? colours_used : palette_limit) : 0;
  const std::uint64_t palette_at =
      kFileHeaderSize + info_size +
      (bit_fields && info_size == kInfoHeaderSize ? kBitFieldMasksSize : 0);
  const std::uint64_t pixel_offset = ReadU32Le(file, kPixelOffsetField);
  if (pixel_offset > file.size()) throw refuse("the pixel data would start past the file's end");
  if (palette_at + palette_size * 4 > pixel_offset) {
    throw refuse("the palette runs into the pixel data");
  }
  const std::uint64_t stride = PaddedRowBytes(std::uint64_t(width), bits);
  if (!run_length && stride * std::uint64_t(height) > file.size() - pixel_offset) {
    throw refuse("the pixel data is cut off");
  }

  Bitmap bitmap;
  bitmap.width_ = width;
  bitmap.height_ = int(height);
  bitmap.bits_per_pixel_ = bits;
  for (std::uint64_t i = 0; i < palette_size; ++i) {
    const auto entry = file.subspan(palette_at + i * 4, 4);
    bitmap.palette_.push_back({entry[0], entry[1], entry[2], entry[3]});
  }
  bitmap.pixels_.resize(bitmap.RowBytes() * std::size_t(height));
  if (run_length) {
    if (const char* damage = DecodeRunLength(file.subspan(pixel_offset), bitmap)) {
      throw refuse(std::string("damaged run-length pixels: ") + damage);
    }
    return bitmap;
  }
  for (int y = 0; y < bitmap.height_; ++y) {
    // Positive heights are stored bottom-up.
    const std::int64_t stored_row = stored_height > 0 ? height - 1 - y : y;
    const auto source =
        file.subspan(pixel_offset + std::uint64_t(stored_row) * stride, bitmap.RowBytes());
    std::copy(source.begin(), source.end(), bitmap.Row(y).begin());
  }
  return bitmap;
}

std::vector<std::uint8_t> Bitmap::Encode() const {
  const std::uint64_t stride = PaddedRowBytes(std::uint64_t(width_), bits_per_pixel_);
  const std::uint64_t pixel_offset = kFileHeaderSize + kInfoHeaderSize + palette_.size() * 4;
  std::vector<std::uint8_t> file(pixel_offset + stride * std::uint64_t(height_), 0);
  file[0] = 'B';
  file[1] = 'M';
  WriteU32Le(file, 2, std::uint32_t(file.size()));
  WriteU32Le(file, kPixelOffsetField, std::uint32_t(pixel_offset));
  WriteU32Le(file, kInfoSizeField, kInfoHeaderSize);
  WriteI32Le(file, kWidthField, width_);
  WriteI32Le(file, kHeightField, height_);
  WriteU16Le(file, kPlanesField, 1);
  WriteU16Le(file, kBitsField, std::uint16_t(bits_per_pixel_));
  WriteU32Le(file, kCompressionField, kRgb);
  WriteU32Le(file, kImageSizeField, std::uint32_t(stride * std::uint64_t(height_)));
  WriteU32Le(file, kColoursUsedField, std::uint32_t(palette_.size()));
  for (std::size_t i = 0; i < palette_.size(); ++i) {
    std::copy(palette_[i].begin(), palette_[i].end(),
              file.begin() + std::ptrdiff_t(kFileHeaderSize + kInfoHeaderSize + i * 4));
  }
  for (int y = 0; y < height_; ++y) {
    const auto row = Row(y);
    std::copy(
        row.begin(), row.end(),
        file.begin() + std::ptrdiff_t(pixel_offset + std::uint64_t(height_ - 1 - y) * stride));
  }
  return file;
}

void Bitmap::Save(const std::string& path) const {
  const std::vector<std::uint8_t> bytes = Encode();
  ByteFile file = ByteFile::Create(path);
  file.WriteAt(0, bytes);
  file.Close();
}

void Bitmap::SetWidth(int width) {
  Resize(width, height_);
}
void Bitmap::SetHeight(int height) {
  Resize(width_, height);
}

void Bitmap::Resize(int width, int height) {
  if (bits_per_pixel_ != 24 && bits_per_pixel_ != 32) {
    throw std::logic_error("only 24- and 32-bit bitmaps change their size");
  }
  Bitmap resized(width, height, bits_per_pixel_);
  const std::size_t keep = std::min(RowBytes(), resized.RowBytes());
  for (int y = 0; y < std::min(height, height_); ++y) {
    std::copy_n(Row(y).begin(), keep, resized.Row(y).begin());
  }
  *this = std::move(resized);
}

}  // namespace flashweld
