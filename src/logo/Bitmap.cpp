#include "logo/Bitmap.h"

#include <algorithm>

#include "logo/PictureError.h"
#include "platform/ByteFile.h"
#include "platform/ByteOrder.h"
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

// Every header field and a full palette lie within this many bytes of the file's start.
constexpr std::size_t kHeadersLimit = kFileHeaderSize + 124 + kBitFieldMasksSize + 256 * 4;
// The largest file that can hold a picture: headers and a full palette, and its pixels.
constexpr std::uint64_t kLargestFile =
    4096 + std::uint64_t{kMaxPictureDimension} * kMaxPictureDimension * 4;
// Run-length codes are read this much at a time.
constexpr std::size_t kCodeChunk = 64 * 1024;

std::uint64_t PaddedRowBytes(std::uint64_t width, int bits) {
  return (width * bits + 31) / 32 * 4;
}

// Where a bitmap's bytes come from: memory, or a file read piece by piece, so that only what is
// used of a large file is ever held.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t Size() const = 0;
  // Fills out from offset; the caller stays within Size().
  virtual void Read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

class SpanSource final : public Source {
 public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  void Read(std::uint64_t offset, std::span<std::uint8_t> out) override {
    const auto from = bytes_.subspan(offset, out.size());
    std::copy(from.begin(), from.end(), out.begin());
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

class FileSource final : public Source {
 public:
  explicit FileSource(const std::string& path)
      : file_(ByteFile::OpenForReading(path)), size_(file_.Size()) {
    if (size_ > kLargestFile) {
      throw IoError("File \"" + path + "\" is too large: " + std::to_string(size_) + " bytes");
    }
  }
  std::uint64_t Size() const override { return size_; }
  void Read(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (file_.ReadAt(offset, out) != out.size()) {
      throw IoError("Cannot read all of \"" + file_.Path() + "\"");
    }
  }

 private:
  ByteFile file_;
  std::uint64_t size_;
};

// What the headers say about the pixels.
struct Layout {
  BitmapInfo info;
  bool top_down = false;
  bool run_length = false;
  std::uint64_t pixel_offset = 0;
  std::uint64_t stride = 0;  // of an uncompressed row
  std::vector<std::array<std::uint8_t, 4>> palette;
};

PictureError Refusal(const std::string& name, const std::string& why) {
  return PictureError("\"" + name + "\" is not a bitmap that can be read: " + why);
}

Layout ReadLayout(Source& source, const std::string& name) {
  const auto refuse = [&name](const std::string& why) { return Refusal(name, why); };
  std::vector<std::uint8_t> head(std::min<std::uint64_t>(source.Size(), kHeadersLimit));
  source.Read(0, head);
  if (head.size() < kFileHeaderSize + kInfoHeaderSize || head[0] != 'B' || head[1] != 'M') {
    // A JPEG under a bitmap's name is a slip worth naming.
    const bool jpeg = head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    throw refuse(jpeg ? "no bitmap file header (it holds a JPEG picture: name it .jpg)"
                      : "no bitmap file header");
  }
  const std::uint32_t info_size = ReadU32Le(head, kInfoSizeField);
  if (info_size != 40 && info_size != 52 && info_size != 56 && info_size != 108 &&
      info_size != 124) {
    throw refuse("unknown information header of " + std::to_string(info_size) + " bytes");
  }
  if (kFileHeaderSize + info_size > head.size()) {
    throw refuse("the information header is cut off");
  }
  const std::int32_t width = ReadI32Le(head, kWidthField);
  const std::int32_t stored_height = ReadI32Le(head, kHeightField);
  const std::int64_t height = stored_height < 0 ? -std::int64_t{stored_height} : stored_height;
  if (width <= 0 || height == 0 || width > kMaxPictureDimension || height > kMaxPictureDimension) {
    throw refuse("size " + std::to_string(width) + " x " + std::to_string(stored_height) +
                 " is outside 1 to 16384");
  }
  if (ReadU16Le(head, kPlanesField) != 1) throw refuse("more than one plane");
  const int bits = ReadU16Le(head, kBitsField);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    throw refuse("a depth of " + std::to_string(bits) + " bits per pixel is not known");
  }
  const std::uint32_t compression = ReadU32Le(head, kCompressionField);
  const bool bit_fields = compression == kBitFields && (bits == 16 || bits == 32);
  const bool run_length =
      (compression == kRle8 && bits == 8) || (compression == kRle4 && bits == 4);
  if (compression != kRgb && !bit_fields && !run_length) {
    throw refuse("compression " + std::to_string(compression) + " at " + std::to_string(bits) +
                 " bits per pixel is not supported");
  }
  if (run_length && stored_height < 0) throw refuse("run-length pixels stored top-down");

  const std::uint64_t colours_used = ReadU32Le(head, kColoursUsedField);
  const std::uint64_t palette_limit = bits <= 8 ? (std::uint64_t{1} << bits) : 256;
  if (colours_used > palette_limit) {
    throw refuse("a palette of " + std::to_string(colours_used) + " colours for " +
                 std::to_string(bits) + " bits per pixel");
  }
  const std::uint64_t palette_size = bits <= 8 ? (colours_used ? colours_used : palette_limit) : 0;
  const std::uint64_t palette_at =
      kFileHeaderSize + info_size +
      (bit_fields && info_size == kInfoHeaderSize ? kBitFieldMasksSize : 0);
  Layout layout;
  layout.info = {width, int(height), bits};
  layout.top_down = stored_height < 0;
  layout.run_length = run_length;
  layout.pixel_offset = ReadU32Le(head, kPixelOffsetField);
  layout.stride = PaddedRowBytes(std::uint64_t(width), bits);
  if (layout.pixel_offset > source.Size()) {
    throw refuse("the pixel data would start past the file's end");
  }
  if (palette_at + palette_size * 4 > layout.pixel_offset) {
    throw refuse("the palette runs into the pixel data");
  }
  if (!run_length && layout.stride * std::uint64_t(height) > source.Size() - layout.pixel_offset) {
    throw refuse("the pixel data is cut off");
  }
  // Within the headers read: the palette ends before the pixels, and within kHeadersLimit.
  for (std::uint64_t i = 0; i < palette_size; ++i) {
    const auto entry = std::span(head).subspan(palette_at + i * 4, 4);
    layout.palette.push_back({entry[0], entry[1], entry[2], entry[3]});
  }
  return layout;
}

// The pixels of the region that a decode keeps: of the top-left columns x rows, every step_x-th
// column and every step_y-th row.
struct Grid {
  int columns = 0;
  int rows = 0;
  int step_x = 1;
  int step_y = 1;
  int Width() const { return (columns + step_x - 1) / step_x; }
  int Height() const { return (rows + step_y - 1) / step_y; }
};

Grid GridFor(const PictureRegion& region, int width, int height) {
  Grid grid;
  grid.columns = std::clamp(region.columns, 1, width);
  grid.rows = std::clamp(region.rows, 1, height);
  if (region.min_width > 0) grid.step_x = std::max(1, grid.columns / region.min_width);
  if (region.min_height > 0) grid.step_y = std::max(1, grid.rows / region.min_height);
  return grid;
}

// One region being decoded: where its pixels lie, and where they go.
struct Target {
  Grid grid;
  Bitmap bitmap;
};

// Pixel x of a row of 1-, 4- or 8-bit palette indexes; the first pixel is in the high bits.
int IndexAt(std::span<const std::uint8_t> row, int bits, int x) {
  const std::size_t bit = std::size_t(x) * std::size_t(bits);
  return (row[bit / 8] >> (8 - bits - int(bit % 8))) & ((1 << bits) - 1);
}

void SetIndexAt(std::span<std::uint8_t> row, int bits, int x, int index) {
  const std::size_t bit = std::size_t(x) * std::size_t(bits);
  const int shift = 8 - bits - int(bit % 8);
  const int mask = ((1 << bits) - 1) << shift;
  std::uint8_t& byte = row[bit / 8];
  byte = std::uint8_t((byte & ~mask) | ((index << shift) & mask));
}

// Every step-th pixel of source, from the first, into out.
void SamplePixels(std::span<const std::uint8_t> source, int bits, int step,
                  std::span<std::uint8_t> out, int count) {
  if (bits < 8) {
    for (int i = 0; i < count; ++i) SetIndexAt(out, bits, i, IndexAt(source, bits, i * step));
    return;
  }
  const std::size_t bytes = std::size_t(bits) / 8;
  for (int i = 0; i < count; ++i) {
    std::copy_n(source.begin() + std::ptrdiff_t(std::size_t(i) * std::size_t(step) * bytes), bytes,
                out.begin() + std::ptrdiff_t(std::size_t(i) * bytes));
  }
}

void ReadRows(Source& source, const Layout& layout, Target& target) {
  const Grid& grid = target.grid;
  Bitmap& bitmap = target.bitmap;
  // A row's bytes as far as the region reaches.
  const std::size_t used =
      (std::size_t(grid.columns) * std::size_t(layout.info.bits_per_pixel) + 7) / 8;
  std::vector<std::uint8_t> row(grid.step_x == 1 ? 0 : used);
  for (int out_y = 0; out_y < bitmap.Height(); ++out_y) {
    const int y = out_y * grid.step_y;
    // Positive heights are stored bottom-up.
    const std::uint64_t stored_row =
        std::uint64_t(layout.top_down ? y : layout.info.height - 1 - y);
    const std::uint64_t offset = layout.pixel_offset + stored_row * layout.stride;
    if (grid.step_x == 1) {
      source.Read(offset, bitmap.Row(out_y));
    } else {
      source.Read(offset, row);
      SamplePixels(row, layout.info.bits_per_pixel, grid.step_x, bitmap.Row(out_y), bitmap.Width());
    }
  }
}

// Run-length codes, read in order a piece of the file at a time.
class CodeReader {
 public:
  CodeReader(Source& source, std::uint64_t begin) : source_(source), next_(begin) {}

  // The next n bytes (n at most 256), or null when fewer are left.
  const std::uint8_t* Take(std::size_t n) {
    if (std::size_t(end_ - at_) < n && !Refill(n)) return nullptr;
    const std::uint8_t* bytes = at_;
    at_ += n;
    return bytes;
  }

 private:
  // Keeps the bytes not yet taken and adds the next piece of the file; false when fewer than n
  // bytes are left even so.
  bool Refill(std::size_t n) {
    std::vector<std::uint8_t> kept(at_, end_);
    const std::size_t more =
        std::size_t(std::min<std::uint64_t>(source_.Size() - next_, kCodeChunk));
    kept.resize(kept.size() + more);
    source_.Read(next_, std::span(kept).last(more));
    next_ += more;
    buffer_ = std::move(kept);
    at_ = buffer_.data();
    end_ = at_ + buffer_.size();
    return buffer_.size() >= n;
  }

  Source& source_;
  std::uint64_t next_;
  std::vector<std::uint8_t> buffer_;
  const std::uint8_t* at_ = nullptr;
  const std::uint8_t* end_ = nullptr;
};

// Run-length coded 8- and 4-bit pixels, rows bottom-up, in one pass for every target; the pixels
// of a target's grid go to its bitmap, whose pixels start as index 0, what the codes leave out. The
// cursor never leaves the picture: it may stand just past a row's end or just above the top row,
// where a code ends or a row is done, but a code that would move it further, draw there, or run
// past the data is damage. Every code is checked, wherever the grid lies. Returns the damage found,
// or null.
const char* DecodeRunLength(Source& source, const Layout& layout, std::span<Target> targets) {
  const int bits = layout.info.bits_per_pixel;
  const int width = layout.info.width;
  const int height = layout.info.height;
  const bool four = bits == 4;
  // Both stay within 0 to 16384, so no sum below can overflow.
  int x = 0;
  int line = 0;  // counted from the bottom
  // Draws count pixels from the cursor on, the i-th of index pixel(i); false where they would
  // leave the picture. Only the pixels that a grid keeps are visited.
  const auto draw = [&](int count, const auto& pixel) {
    if (line >= height || x + count > width) return false;
    const int y = height - 1 - line;
    for (Target& target : targets) {
      const Grid& grid = target.grid;
      if (y >= grid.rows || y % grid.step_y != 0) continue;
      const auto row = target.bitmap.Row(y / grid.step_y);
      const int end = std::min(x + count, grid.columns);
      for (int at = (x + grid.step_x - 1) / grid.step_x * grid.step_x; at < end;
           at += grid.step_x) {
        SetIndexAt(row, bits, at / grid.step_x, pixel(at - x));
      }
    }
    x += count;
    return true;
  };
  const auto nibble = [](std::uint8_t byte, int i) { return i % 2 == 0 ? byte >> 4 : byte & 0x0F; };
  constexpr const char* kOutside = "pixels outside the picture";
  CodeReader codes(source, layout.pixel_offset);
  while (const std::uint8_t* code = codes.Take(2)) {
    const std::uint8_t count = code[0];
    const std::uint8_t value = code[1];
    if (count > 0) {
      if (!draw(count, [&](int i) { return four ? nibble(value, i) : value; })) return kOutside;
    } else if (value == 0) {
      if (line >= height) return "an end of row above the top row";
      x = 0;
      ++line;
    } else if (value == 1) {
      return nullptr;
    } else if (value == 2) {
      const std::uint8_t* move = codes.Take(2);
      if (move == nullptr) return "a move cut off";
      if (x + move[0] > width || line + move[1] > height) return "a move out of the picture";
      x += move[0];
      line += move[1];
    } else {
      const std::size_t bytes = four ? (value + 1u) / 2 : value;
      const std::uint8_t* run = codes.Take(bytes);
      if (run == nullptr) return "pixels cut off";
      const auto pixel = [&](int i) {
        return four ? nibble(run[std::size_t(i) / 2], i) : int(run[std::size_t(i)]);
      };
      if (!draw(value, pixel)) return kOutside;
      if (bytes % 2 != 0) codes.Take(1);  // absolute runs end on a 16-bit boundary
    }
  }
  return nullptr;  // data that ends without its end code keeps what it drew
}

std::vector<Bitmap> DecodeFrom(Source& source, const std::string& name,
                               std::span<const PictureRegion> regions, BitmapInfo* declared) {
  const Layout layout = ReadLayout(source, name);
  if (declared != nullptr) *declared = layout.info;
  std::vector<Target> targets;
  for (const PictureRegion& region : regions) {
    const Grid grid = GridFor(region, layout.info.width, layout.info.height);
    targets.push_back({grid, Bitmap(grid.Width(), grid.Height(), layout.info.bits_per_pixel, 0)});
    targets.back().bitmap.Palette() = layout.palette;
  }
  if (!layout.run_length) {
    for (Target& target : targets) ReadRows(source, layout, target);
  } else if (const char* damage = DecodeRunLength(source, layout, targets)) {
    throw Refusal(name, std::string("damaged run-length pixels: ") + damage);
  }
  std::vector<Bitmap> bitmaps;
  for (Target& target : targets) bitmaps.push_back(std::move(target.bitmap));
  return bitmaps;
}

}  // namespace

Bitmap::Bitmap(int width, int height, int bits_per_pixel, std::uint8_t fill)
    : width_(width), height_(height), bits_per_pixel_(bits_per_pixel) {
  pixels_.assign(RowBytes() * std::size_t(height_), fill);
}

Bitmap Bitmap::Load(const std::string& path, const PictureRegion& region) {
  return std::move(LoadRegions(path, std::span(&region, 1)).front());
}

Bitmap Bitmap::Decode(std::span<const std::uint8_t> file, const std::string& name,
                      const PictureRegion& region) {
  return std::move(DecodeRegions(file, name, std::span(&region, 1)).front());
}

std::vector<Bitmap> Bitmap::LoadRegions(const std::string& path,
                                        std::span<const PictureRegion> regions,
                                        BitmapInfo* declared) {
  FileSource source(path);
  return DecodeFrom(source, path, regions, declared);
}

std::vector<Bitmap> Bitmap::DecodeRegions(std::span<const std::uint8_t> file,
                                          const std::string& name,
                                          std::span<const PictureRegion> regions,
                                          BitmapInfo* declared) {
  SpanSource source(file);
  return DecodeFrom(source, name, regions, declared);
}

BitmapInfo Bitmap::LoadInfo(const std::string& path) {
  FileSource source(path);
  return ReadLayout(source, path).info;
}

BitmapInfo Bitmap::DecodeInfo(std::span<const std::uint8_t> file, const std::string& name) {
  SpanSource source(file);
  return ReadLayout(source, name).info;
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
  WriteFileInOneStep(path, [&bytes](ByteFile& file) {
    file.WriteAt(0, bytes);
    return true;
  });
}

std::uint32_t Bitmap::StoredPixel(int x, int y) const {
  const auto row = Row(y);
  if (bits_per_pixel_ < 8) {
    const std::size_t bit = std::size_t(x) * std::size_t(bits_per_pixel_);
    return (row[bit / 8] >> (8 - bits_per_pixel_ - int(bit % 8))) & ((1u << bits_per_pixel_) - 1);
  }
  const std::size_t bytes = std::size_t(bits_per_pixel_ / 8);
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) value = value << 8 | row[std::size_t(x) * bytes + i];
  return value;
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
