#include <gtest/gtest.h>

#include "PictureFixtures.h"
#include "image/ByteOrder.h"
#include "logo/Bitmap.h"
#include "logo/JpegImage.h"
#include "logo/PictureError.h"

namespace flashweld {
namespace {

using test::Bytes;

TEST(Bitmap, SavesAndLoadsEveryDepthItKnows) {
  test::TempProgramDir dir;
  for (int bits : {8, 24, 32}) {
    SCOPED_TRACE(bits);
    const Bitmap original = test::MakeBitmap(33, 7, bits);  // rows need padding
    original.Save(dir.File("a.bmp"));
    const Bytes file = test::ReadFile(dir.File("a.bmp"));
    // A 14-byte file header, a 40-byte information header, the palette, rows padded to 4.
    const std::size_t stride = (33 * std::size_t(bits) + 31) / 32 * 4;
    const std::size_t palette = bits == 8 ? 1024 : 0;
    EXPECT_EQ(file.size(), 54 + palette + stride * 7);
    EXPECT_EQ(ReadU32Le(file, 14), 40u);
    EXPECT_EQ(ReadU16Le(file, 28), bits);
    EXPECT_EQ(ReadI32Le(file, 22), 7);  // stored bottom-up
    const Bitmap loaded = Bitmap::Load(dir.File("a.bmp"));
    EXPECT_EQ(loaded.BitsPerPixel(), bits);
    EXPECT_EQ(loaded.Encode(), file);  // writing again gives the same bytes
  }
}

TEST(Bitmap, ReadsTopDownRowsInOrder) {
  const Bitmap original = test::MakeBitmap(4, 3, 24);
  Bytes file = original.Encode();
  // Turn it into a top-down file: negative height, rows in the opposite order.
  WriteI32Le(file, 22, -3);
  const std::size_t stride = 12;
  Bytes pixels(file.begin() + 54, file.end());
  for (std::size_t y = 0; y < 3; ++y) {
    std::copy_n(pixels.begin() + std::ptrdiff_t((2 - y) * stride), stride,
                file.begin() + std::ptrdiff_t(54 + y * stride));
  }
  const Bitmap loaded = Bitmap::Decode(file, "top-down.bmp");
  for (int y = 0; y < 3; ++y) EXPECT_EQ(test::ColourAt(loaded, 1, y), test::PlacePixel(1, y));
}

TEST(Bitmap, RefusesHeadersThatCannotBeTrusted) {
  const Bytes good = test::MakeBitmap(8, 8, 8).Encode();
  const auto with = [&good](std::size_t offset, std::uint32_t value, int width) {
    Bytes b = good;
    if (width == 2) WriteU16Le(b, offset, std::uint16_t(value));
    if (width == 4) WriteU32Le(b, offset, value);
    return b;
  };
  struct Case {
    const char* what;
    Bytes file;
  };
  const Case cases[] = {
      {"no BM", with(0, 0x4D42 + 1, 2)},
      {"depth 7", with(28, 7, 2)},
      {"palette above 2^depth", with(46, 257, 4)},
      {"pixel offset past the end", with(10, 100000, 4)},
      {"run-length coding at 24 bits",
       [&] {
         Bytes b = with(30, 1, 4);
         WriteU16Le(b, 28, 24);
         return b;
       }()},
      {"width above 16384", with(18, 16385, 4)},
      {"height 0", with(22, 0, 4)},
      {"huge height whose pixels are missing", with(22, 16384, 4)},
      {"cut off", Bytes(good.begin(), good.end() - 1)},
      {"unknown header size", with(14, 64, 4)},
      {"empty", Bytes{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Bitmap::Decode(c.file, "x.bmp");
      ADD_FAILURE() << "accepted";
    } catch (const PictureError& error) {
      EXPECT_NE(std::string(error.what()).find("\"x.bmp\""), std::string::npos);
    }
  }
}

// A 4 x 2 bitmap of run-length coded pixels after a palette of 256 greys.
Bytes RunLengthBitmap(int bits, const Bytes& codes) {
  Bitmap palette_source = test::MakeBitmap(4, 2, 8);
  Bytes file = palette_source.Encode();
  file.resize(54 + 1024);
  WriteU16Le(file, 28, std::uint16_t(bits));
  WriteU32Le(file, 30, bits == 8 ? 1 : 2);  // RLE8 or RLE4
  WriteU32Le(file, 46, bits == 8 ? 256 : 16);
  file.resize(54 + (bits == 8 ? 1024 : 64));
  WriteU32Le(file, 10, std::uint32_t(file.size()));
  file.insert(file.end(), codes.begin(), codes.end());
  return file;
}

TEST(Bitmap, ReadsRunLengthPixelsAndRefusesDamage) {
  // Moves up by 255 rows, often enough to take a 32-bit row counter past its largest value.
  Bytes wrapping(4 * (0x7FFFFFFFu / 255 + 1));
  for (std::size_t i = 0; i < wrapping.size(); i += 4) wrapping[i + 1] = 2, wrapping[i + 3] = 255;
  wrapping.insert(wrapping.end(), {1, 5, 0, 1});
  struct Case {
    const char* what;
    int bits;
    Bytes codes;
    Bytes top, bottom;  // the rows read; both empty when the file is refused
  };
  const Case cases[] = {
      {"runs, an end of row, an absolute run",
       8,
       {4, 7, 0, 0, 0, 3, 1, 2, 3, 0, 1, 9, 0, 1},
       {1, 2, 3, 9},
       {7, 7, 7, 7}},
      {"a four-bit run alternates its nibbles", 4, {4, 0x12, 0, 1}, {0, 0}, {0x12, 0x12}},
      {"a move, then a pixel", 8, {0, 2, 2, 1, 1, 5, 0, 1}, {0, 0, 5, 0}, {0, 0, 0, 0}},
      {"a move to the row's end", 8, {0, 2, 4, 0, 0, 0, 1, 6, 0, 1}, {6, 0, 0, 0}, {0, 0, 0, 0}},
      {"an end of row after the top row",
       8,
       {4, 1, 0, 0, 4, 2, 0, 0, 0, 1},
       {2, 2, 2, 2},
       {1, 1, 1, 1}},
      {"a run past the row's end", 8, {5, 7}, {}, {}},
      {"an absolute run past the data", 8, {0, 4, 1, 2}, {}, {}},
      {"a pixel above the top row", 8, {0, 0, 0, 0, 1, 5}, {}, {}},
      {"a move past the row's end", 8, {0, 2, 5, 0, 0, 1}, {}, {}},
      {"a move above the top row", 8, {0, 2, 0, 3, 0, 1}, {}, {}},
      {"a move above the top row, then a pixel", 4, {0, 2, 0, 255, 1, 5}, {}, {}},
      {"an end of row above the top row", 8, {0, 0, 0, 0, 0, 0, 0, 1}, {}, {}},
      {"a move cut off", 8, {0, 2, 1}, {}, {}},
      {"moves that would wrap the row counter", 8, wrapping, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = RunLengthBitmap(c.bits, c.codes);
    if (c.top.empty()) {
      try {
        Bitmap::Decode(file, "rle.bmp");
        ADD_FAILURE() << "accepted";
      } catch (const PictureError& error) {
        EXPECT_NE(std::string(error.what()).find("\"rle.bmp\""), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("damaged run-length pixels"), std::string::npos);
      }
      continue;
    }
    const Bitmap bitmap = Bitmap::Decode(file, "rle.bmp");
    EXPECT_EQ(bitmap.BitsPerPixel(), c.bits);
    EXPECT_EQ(Bytes(bitmap.Row(0).begin(), bitmap.Row(0).end()), c.top);
    EXPECT_EQ(Bytes(bitmap.Row(1).begin(), bitmap.Row(1).end()), c.bottom);
  }
}

TEST(Bitmap, ResizingCropsOrPadsWithWhite) {
  Bitmap bitmap = test::MakeBitmap(4, 4, 24);
  bitmap.SetWidth(6);
  bitmap.SetHeight(2);
  EXPECT_EQ(test::ColourAt(bitmap, 3, 1), test::PlacePixel(3, 1));
  EXPECT_EQ(test::ColourAt(bitmap, 4, 0), (std::array<std::uint8_t, 3>{255, 255, 255}));
  bitmap.SetHeight(3);
  EXPECT_EQ(test::ColourAt(bitmap, 0, 2), (std::array<std::uint8_t, 3>{255, 255, 255}));
}

TEST(Jpeg, DecodesColourAndGreyscale) {
  const Bitmap colour = DecodeJpeg(test::JpegBytes(64, 32, false), "c.jpg");
  EXPECT_EQ(colour.BitsPerPixel(), 24);
  EXPECT_EQ(colour.Width(), 64);
  EXPECT_EQ(colour.Height(), 32);
  const auto pixel = test::ColourAt(colour, 40, 20);
  EXPECT_NEAR(pixel[0], 40, 6);  // red = x, within JPEG's loss
  EXPECT_NEAR(pixel[1], 20, 6);  // green = y
  EXPECT_NEAR(pixel[2], 77, 6);
  const Bitmap grey = DecodeJpeg(test::JpegBytes(16, 16, true), "g.jpg");
  EXPECT_EQ(grey.BitsPerPixel(), 8);
  EXPECT_EQ(grey.Palette().size(), 256u);
  const Bitmap progressive =
      DecodeJpeg(test::JpegBytes(16, 16, false, test::PlacePixel, 100), "p.jpg");
  EXPECT_EQ(progressive.Width(), 16);
}

TEST(Jpeg, RefusesDamagedOrOversizedPictures) {
  const Bytes good = test::JpegBytes(64, 64, false);
  Bytes huge = test::JpegBytes(8, 8, false);
  // The frame header (SOF0) holds the height and width as 16-bit big-endian numbers.
  for (std::size_t i = 0; i + 8 < huge.size(); ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = 0x4E, huge[i + 6] = 0x20;  // 20000 rows
      break;
    }
  }
  struct Case {
    const char* what;
    Bytes data;
  };
  const Case cases[] = {
      {"cut off half way", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2))},
      {"not a JPEG", Bytes(100, 0x42)},
      {"empty", Bytes{}},
      {"20000 rows", huge},
      {"101 scans", test::JpegBytes(16, 16, false, test::PlacePixel, 101)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(DecodeJpeg(c.data, "bad.jpg"), PictureError);
  }
}

}  // namespace
}  // namespace flashweld
