/*
 * Feeds Bitmap and the JPEG decoder pictures built in memory or in a temporary directory and
 * checks sizes, pixels and refusals. The bitmap tests start from what Encode writes and patch
 * header fields at fixed byte offsets; two helpers swap the plain pixels for run-length codes in
 * the same way. Region tests decode the whole picture first and take it as the reference for a
 * cropped or sampled part. The tables of damaged files expect a PictureError and also search its
 * text for the file name that was passed in.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "PictureFixtures.h"
#include "logo/Bitmap.h"
#include "logo/JpegImage.h"
#include "logo/PictureError.h"
#include "platform/ByteOrder.h"
#include "platform/IoError.h"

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
    // An 8-bit file carries 256 palette entries of 4 bytes; the other two depths carry none. The
    // strides come to 36, 100 and 132 bytes, so the files are 1330, 754 and 978 bytes long.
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
  // Four pixels of 3 bytes make 12, already a multiple of 4, so these rows have no padding to step
  // over.
  const std::size_t stride = 12;
  // The rows are copied out first because the loop writes into the same file: row 0 would be
  // overwritten before it is needed as the source of row 2.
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
  // Copies the valid 8 x 8 file and overwrites one little-endian field of 2 or 4 bytes, so that a
  // case differs from an accepted file in that field alone. A width other than 2 or 4 would return
  // the file unchanged.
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
         // This case needs two patches: offset 30 asks for run-length coding, which suits the
         // 8-bit depth of the valid file, and the depth at offset 28 is then raised to 24.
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
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining cases
      // still run; an exception of another type leaves the loop and fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const PictureError& error) {
      EXPECT_NE(std::string(error.what()).find("\"x.bmp\""), std::string::npos);
    }
  }
}

// A 4 x 2 bitmap of run-length coded pixels after a palette of 256 greys.
Bytes RunLengthBitmap(int bits, const Bytes& codes) {
  // Supplies a valid header and palette; its pixels are cut off below and replaced by the codes.
  Bitmap palette_source = test::MakeBitmap(4, 2, 8);
  Bytes file = palette_source.Encode();
  file.resize(54 + 1024);
  WriteU16Le(file, 28, std::uint16_t(bits));
  WriteU32Le(file, 30, bits == 8 ? 1 : 2);  // RLE8 or RLE4
  WriteU32Le(file, 46, bits == 8 ? 256 : 16);
  // A 4-bit file keeps 16 palette entries, 64 bytes. The pixel offset written next must be taken
  // after this cut: it is 1078 for 8 bits and 118 for 4.
  file.resize(54 + (bits == 8 ? 1024 : 64));
  WriteU32Le(file, 10, std::uint32_t(file.size()));
  file.insert(file.end(), codes.begin(), codes.end());
  return file;
}

TEST(Bitmap, ReadsRunLengthPixelsAndRefusesDamage) {
  // Moves up by 255 rows, often enough to take a 32-bit row counter past its largest value.
  Bytes wrapping(4 * (0x7FFFFFFFu / 255 + 1));
  // Fills groups of 0, 2, 0, 255: a move by no columns and 255 rows. There are 8,421,505 groups,
  // which add up to 2,147,483,775 rows, just above the 2,147,483,647 a signed 32-bit counter can
  // hold.
  for (std::size_t i = 0; i < wrapping.size(); i += 4) wrapping[i + 1] = 2, wrapping[i + 3] = 255;
  // The stream closes with an ordinary pixel and an end of bitmap, so the moves are the one thing
  // in it to refuse.
  wrapping.insert(wrapping.end(), {1, 5, 0, 1});
  struct Case {
    const char* what;
    int bits;
    Bytes codes;
    Bytes top, bottom;  // the rows read; both empty when the file is refused
  };
  // Codes fill the bottom row first. In the first case 4, 7 writes four pixels of 7 and 0, 0 ends
  // the row; 0, 3 announces three literal pixels, 1 2 3, with a zero to reach an even length; 1, 9
  // adds the last pixel and 0, 1 ends the bitmap. The top row is then 1 2 3 9.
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
    // An empty expected row marks a file to refuse. A decoded row of this 4-pixel picture has 2 or
    // 4 bytes, so the marker cannot clash with a real expectation.
    if (c.top.empty()) {
      // Every code is checked, also where only a corner of the picture is wanted.
      for (const PictureRegion& region :
           {PictureRegion{}, PictureRegion{.columns = 1, .rows = 1}}) {
        try {
          Bitmap::Decode(file, "rle.bmp", region);
          ADD_FAILURE() << "accepted";
        } catch (const PictureError& error) {
          EXPECT_NE(std::string(error.what()).find("\"rle.bmp\""), std::string::npos);
          // The reason is checked as well, so that a refusal of the patched header cannot pass for
          // a refusal of the codes.
          EXPECT_NE(std::string(error.what()).find("damaged run-length pixels"), std::string::npos);
        }
      }
      continue;
    }
    const Bitmap bitmap = Bitmap::Decode(file, "rle.bmp");
    EXPECT_EQ(bitmap.BitsPerPixel(), c.bits);
    // The rows are compared without file padding: four 4-bit pixels give 2 bytes here, although a
    // stored bitmap row takes at least 4.
    EXPECT_EQ(Bytes(bitmap.Row(0).begin(), bitmap.Row(0).end()), c.top);
    EXPECT_EQ(Bytes(bitmap.Row(1).begin(), bitmap.Row(1).end()), c.bottom);
  }
}

// A picture whose every pixel differs from its neighbours: palette indexes, or bytes.
Bitmap Varied(int width, int height, int bits) {
  Bitmap bitmap(width, height, bits, 0);
  if (bits <= 8) {
    // One entry per possible index, 2 to the power of the depth. Red or blue, whichever comes
    // first, rises while the next channel falls, so two entries are not alike.
    for (int i = 0; i < (1 << bits); ++i) {
      bitmap.Palette().push_back({std::uint8_t(i), std::uint8_t(255 - i), 7, 0});
    }
  }
  for (int y = 0; y < height; ++y) {
    auto row = bitmap.Row(y);
    for (int x = 0; x < width; ++x) {
      // Before it is cut to the depth, the value grows by 7 + y from one pixel to the next, so
      // rows are not shifted copies of each other and a wrong row or column shows.
      const std::uint32_t value = std::uint32_t(x * 7 + y * 13 + x * y);
      if (bits < 8) {
        const std::size_t bit = std::size_t(x) * std::size_t(bits);
        // The leftmost pixel sits in the highest bits of its byte. At 4 bits, x = 0 gives a shift
        // of 4 and x = 1 a shift of 0. The OR below needs the row to start out as zeros.
        const int shift = 8 - bits - int(bit % 8);
        row[bit / 8] |= std::uint8_t((value & ((1u << bits) - 1)) << shift);
      } else {
        // Each byte of a pixel takes the value shifted by 3 more bits, so the channels differ and
        // a swap of bytes within a pixel is noticed.
        for (int i = 0; i < bits / 8; ++i)
          row[std::size_t(x) * (bits / 8) + i] = std::uint8_t(value >> (3 * i));
      }
    }
  }
  return bitmap;
}

// The bitmap's pixels run-length coded (8 or 4 bits): per row a run of one pixel, then absolute
// runs of up to 255, an end of row between rows and an end of bitmap at last.
Bytes RunLengthCoded(const Bitmap& bitmap) {
  const bool four = bitmap.BitsPerPixel() == 4;
  Bytes codes;
  // Run-length codes store the bottom row first, so the rows are walked from the highest y down to
  // 0.
  for (int y = bitmap.Height() - 1; y >= 0; --y) {
    const auto index = [&](int x) { return std::uint8_t(bitmap.StoredPixel(x, y)); };
    // A run takes its first pixel from the high half of the byte, hence the shift at 4 bits.
    codes.insert(codes.end(), {1, std::uint8_t(four ? index(0) << 4 : index(0))});
    for (int x = 1; x < bitmap.Width();) {
      const int count = std::min(255, bitmap.Width() - x);
      // An absolute run has at least 3 pixels, since 0, 1 and 0, 2 already mean end of bitmap and
      // move. One or two leftover pixels are written as runs of one. A row of 300 pixels splits
      // into 1, 255 and 44.
      if (count < 3) {
        codes.insert(codes.end(), {1, std::uint8_t(four ? index(x) << 4 : index(x))});
        ++x;
        continue;
      }
      codes.insert(codes.end(), {0, std::uint8_t(count)});
      Bytes run;
      for (int i = 0; i < count; ++i) {
        if (!four)
          run.push_back(index(x + i));
        else if (i % 2 == 0)
          run.push_back(std::uint8_t(index(x + i) << 4));
        else
          run.back() |= index(x + i);
      }
      // Absolute runs are padded to an even number of bytes: 255 pixels take 256 bytes at 8 bits,
      // and at 4 bits 128 bytes with no padding added.
      if (run.size() % 2 != 0) run.push_back(0);
      codes.insert(codes.end(), run.begin(), run.end());
      x += count;
    }
    codes.insert(codes.end(), {0, std::uint8_t(y == 0 ? 1 : 0)});
  }
  Bytes file = bitmap.Encode();
  // Cuts the encoded file at its own pixel offset, which keeps header and palette for either
  // depth. The compression, pixel size and file size fields are then rewritten to match the codes.
  file.resize(ReadU32Le(file, 10));
  WriteU32Le(file, 30, four ? 2 : 1);
  WriteU32Le(file, 34, std::uint32_t(codes.size()));
  file.insert(file.end(), codes.begin(), codes.end());
  WriteU32Le(file, 2, std::uint32_t(file.size()));
  return file;
}

TEST(Bitmap, RegionsAreThePicturesPixelsSampled) {
  constexpr int kWidth = 300;
  constexpr int kHeight = 250;
  struct Picture {
    const char* what;
    Bytes file;
  };
  std::vector<Picture> pictures;
  for (const int bits : {1, 4, 8, 16, 24, 32}) {
    pictures.push_back({"uncompressed", Varied(kWidth, kHeight, bits).Encode()});
  }
  // The 8-bit codes take over 64 KiB, which are read a piece at a time.
  pictures.push_back({"run-length 8", RunLengthCoded(Varied(kWidth, kHeight, 8))});
  // A coded row of 300 pixels takes 308 bytes at 8 bits and 158 at 4, so 250 rows come to 77,000
  // and 39,500 bytes: one stream on either side of 64 KiB.
  pictures.push_back({"run-length 4", RunLengthCoded(Varied(kWidth, kHeight, 4))});
  Bytes top_down = Varied(kWidth, kHeight, 24).Encode();
  // Only the sign of the height changes, so the picture is read upside down. That does no harm,
  // because the reference is decoded from the same file.
  WriteI32Le(top_down, 22, -kHeight);
  pictures.push_back({"top-down", top_down});

  struct Case {
    PictureRegion region;
    int width, height, step_x, step_y;  // worked out by hand
  };
  // A step is the largest whole one that still leaves the minimum size. For a minimum of 70 x 50,
  // 300 / 70 gives 4 and 250 / 50 gives 5, so 75 x 50 pixels remain. With 20 columns and a minimum
  // of 6 the step is 3, and columns 0, 3, up to 18 make 7.
  const Case cases[] = {
      {{}, 300, 250, 1, 1},
      {{.columns = 10, .rows = 7}, 10, 7, 1, 1},
      {{.columns = 720, .rows = 576}, 300, 250, 1, 1},
      {{.min_width = 70, .min_height = 50}, 75, 50, 4, 5},
      {{.min_width = 120}, 150, 250, 2, 1},
      {{.columns = 20, .rows = 200, .min_width = 6, .min_height = 150}, 7, 200, 3, 1},
      {{.min_width = 400, .min_height = 400}, 300, 250, 1, 1},
  };
  test::TempProgramDir dir;
  for (const Picture& picture : pictures) {
    const Bitmap whole = Bitmap::Decode(picture.file, "whole.bmp");
    std::vector<PictureRegion> regions;
    for (const Case& c : cases) regions.push_back(c.region);
    test::WriteFile(dir.File("p.bmp"), picture.file);
    // All regions are loaded in one call, and the results must come back in the order of the
    // requests, since they are matched by index below.
    const std::vector<Bitmap> loaded = Bitmap::LoadRegions(dir.File("p.bmp"), regions);
    ASSERT_EQ(loaded.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(std::string(picture.what) + " at " + std::to_string(whole.BitsPerPixel()) +
                   " bits, region " + std::to_string(i));
      const Bitmap& part = loaded[i];
      ASSERT_EQ(part.Width(), c.width);
      ASSERT_EQ(part.Height(), c.height);
      EXPECT_EQ(part.BitsPerPixel(), whole.BitsPerPixel());
      EXPECT_EQ(part.Palette(), whole.Palette());
      // Mismatches are counted and reported once; a check per pixel could print up to 75,000
      // failures for one region.
      int wrong = 0;
      for (int y = 0; y < part.Height(); ++y) {
        for (int x = 0; x < part.Width(); ++x) {
          wrong += part.StoredPixel(x, y) != whole.StoredPixel(x * c.step_x, y * c.step_y);
        }
      }
      EXPECT_EQ(wrong, 0);
      // One region alone, from memory, is the same.
      EXPECT_EQ(Bitmap::Decode(picture.file, "p.bmp", c.region).Encode(), part.Encode());
    }
  }
}

TEST(Bitmap, ResizingCropsOrPadsWithWhite) {
  Bitmap bitmap = test::MakeBitmap(4, 4, 24);
  bitmap.SetWidth(6);
  bitmap.SetHeight(2);
  EXPECT_EQ(test::ColourAt(bitmap, 3, 1), test::PlacePixel(3, 1));
  EXPECT_EQ(test::ColourAt(bitmap, 4, 0), (std::array<std::uint8_t, 3>{255, 255, 255}));
  // Growing again after the cut must give a white row, not the pixels that row 2 held before.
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
  // 100 scans is the highest number accepted; the table of refused pictures below holds the same
  // picture with 101.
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
  // A progressive 16384 x 16384 picture: its coefficients alone would take 768 MiB.
  Bytes progressive = test::JpegBytes(16, 16, false, test::PlacePixel, 1);
  for (std::size_t i = 0; i + 8 < progressive.size(); ++i) {
    if (progressive[i] == 0xFF && progressive[i + 1] == 0xC2) {
      std::fill_n(progressive.begin() + std::ptrdiff_t(i + 5), 4, 0);
      // 0x4000 is 16384, the largest side allowed, so it must be the memory needed that gets the
      // picture refused and not its dimensions.
      progressive[i + 5] = progressive[i + 7] = 0x40;
      break;
    }
  }
  Bytes long_progressive = test::JpegBytes(16, 16, false, test::PlacePixel, 1);
  // The added bytes are zeros behind a complete picture, one byte over the limit, so the length
  // alone is at fault.
  long_progressive.resize((12 << 20) + 1);
  struct Case {
    const char* what;
    Bytes data;
    const char* why;
  };
  const Case cases[] = {
      {"cut off half way", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)),
       "Premature end"},
      {"not a JPEG", Bytes(100, 0x42), "Not a JPEG file"},
      {"empty", Bytes{}, "Empty input"},
      {"20000 rows", huge, "beyond 16384"},
      {"101 scans", test::JpegBytes(16, 16, false, test::PlacePixel, 101), "more than 100 scans"},
      {"progressive, 16384 x 16384", progressive, "more than 256 MiB"},
      {"progressive, over 12 MiB", long_progressive, "at most 12 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      DecodeJpeg(c.data, "bad.jpg");
      ADD_FAILURE() << "accepted";
    } catch (const PictureError& error) {
      EXPECT_NE(std::string(error.what()).find("\"bad.jpg\""), std::string::npos);
      EXPECT_NE(std::string(error.what()).find(c.why), std::string::npos) << error.what();
    }
  }
  // A file of more than 64 MiB is not read at all.
  test::TempProgramDir dir;
  test::WriteFile(dir.File("big.jpg"), good);
  // Extends a valid JPEG to one byte over 64 MiB. The limit concerns the reading of the file,
  // hence IoError here and not PictureError.
  std::filesystem::resize_file(dir.File("big.jpg"), (64 << 20) + 1);
  EXPECT_THROW(LoadJpeg(dir.File("big.jpg")), IoError);
}

// Colours that change from pixel to pixel, in chroma too, so that any pixel taken from the
// wrong neighbour shows.
std::array<std::uint8_t, 3> Busy(int x, int y) {
  // The product wraps modulo 2 to the 32 and its top 8 bits are kept. Inputs one apart land about
  // 158 of 256 steps apart, so neighbouring pixels get very different colours.
  const auto v = [](int n) { return std::uint8_t((n * 2654435761u) >> 24); };
  return {v(x * 3 + y), v(x + y * 5), v(x * y + 11)};
}

TEST(Jpeg, TheCanvasPartIsExactlyTheTopLeftOfTheWholePicture) {
  const PictureRegion canvas{.columns = 720, .rows = 576};
  // Covers chroma stored at full and at half resolution in either direction, because the pixels at
  // the crop's edge are then blended from different neighbours.
  for (const auto& sampling : {std::pair{2, 2}, {2, 1}, {1, 1}, {1, 2}}) {
    for (const int scans : {0, 1}) {
      // Widths either side of where the decoder starts cropping.
      for (const int width : {737, 753, 769, 1000}) {
        SCOPED_TRACE(std::to_string(sampling.first) + "x" + std::to_string(sampling.second) +
                     (scans ? " progressive" : " baseline") + ", width " + std::to_string(width));
        const Bytes jpeg = test::JpegBytes(width, 600, false, Busy, scans, sampling);
        const Bitmap whole = DecodeJpeg(jpeg, "w.jpg");
        const Bitmap part = DecodeJpeg(jpeg, "w.jpg", canvas);
        ASSERT_EQ(part.Width(), 720);
        ASSERT_EQ(part.Height(), 576);
        int wrong = 0;
        for (int y = 0; y < 576; ++y) {
          // The whole picture's row is cut to the part's 720 pixels, 2160 bytes, and must match
          // exactly, with no tolerance for rounding.
          const auto row = whole.Row(y).first(part.RowBytes());
          wrong += !std::equal(row.begin(), row.end(), part.Row(y).begin());
        }
        EXPECT_EQ(wrong, 0) << "rows differ";
      }
    }
  }
}

TEST(Jpeg, ReducedRegionsKeepWhatTheyAskForAndNoMore) {
  struct Case {
    Bytes jpeg;
    int width, height;
  };
  const Case cases[] = {
      {test::JpegBytes(1024, 768, false), 1024, 768}, {test::JpegBytes(100, 50, false), 100, 50},
      {test::JpegBytes(3000, 40, false), 3000, 40},   {test::JpegBytes(640, 480, true), 640, 480},
      {test::FlatJpeg(16384, 16384), 16384, 16384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const Bitmap reduced = DecodeJpeg(c.jpeg, "r.jpg", {.min_width = 196, .min_height = 146});
    EXPECT_GE(reduced.Width(), std::min(c.width, 196));
    // A side that is reduced keeps between one and two times the minimum: 1024 columns must become
    // 196 to 392. In the 3000 x 40 picture the height has to stay at 40 while the width still has
    // to shrink, so the two sides are reduced independently.
    EXPECT_LE(reduced.Width(), std::max(std::min(c.width, 196), 2 * 196));
    EXPECT_GE(reduced.Height(), std::min(c.height, 146));
    EXPECT_LE(reduced.Height(), std::max(std::min(c.height, 146), 2 * 146));
  }
  const Bitmap flat =
      DecodeJpeg(test::FlatJpeg(16384, 16384), "flat.jpg", {.min_width = 196, .min_height = 146});
  // Checks the last corner, which would keep another colour if decoding had stopped early.
  EXPECT_EQ(test::ColourAt(flat, flat.Width() - 1, flat.Height() - 1),
            (std::array<std::uint8_t, 3>{128, 128, 128}));
}

TEST(Jpeg, DecodingStopsBelowTheRegion) {
  // 16384 x 16384 pixels whose data ends after 40 rows of MCUs, 640 pixel rows: enough for the
  // canvas part with the row below it that the colour upsampling blends in, not for the rest.
  const Bytes jpeg = test::FlatJpeg(16384, 16384, 40);
  const Bitmap part = DecodeJpeg(jpeg, "cut.jpg", {.columns = 720, .rows = 576});
  EXPECT_EQ(part.Width(), 720);
  EXPECT_EQ(part.Height(), 576);
  EXPECT_EQ(test::ColourAt(part, 719, 575), (std::array<std::uint8_t, 3>{128, 128, 128}));
  // A reduced view of the whole picture needs rows far below row 640, so the missing data must be
  // reported and not filled in.
  EXPECT_THROW(DecodeJpeg(jpeg, "cut.jpg", {.min_width = 196, .min_height = 146}), PictureError);
}

}  // namespace
}  // namespace flashweld
