/*
 * Checks the still encoder both as the stillconv program and as a library. Bitmaps are built in
 * memory, encoded, and decoded again with libavcodec, so that size, aspect, frame count and
 * picture quality are measured on what a decoder sees. The preview tests take the other direction:
 * an encoded still goes through DecodeStill, then to PNG and back. Refusals are checked by exit
 * code, by message and by the absence of an output file.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "logo/StillPreviewModule.h"
#include "stillconv/StillEncoder.h"
#include "stillconv/StillPreview.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>

#include "PictureFixtures.h"
#include "logo/Bitmap.h"

namespace flashweld::stillconv {
namespace {

using test::Bytes;

const std::string kStillconv = STILLCONV_PATH;

// The frame count covers the whole stream while the other fields describe the first frame, so a
// surplus frame shows up in the count alone.
struct Decoded {
  int frames = 0;
  int width = 0;
  int height = 0;
  // The shape of one pixel, not of the picture: a 4:3 display gives 16:15 at 720 x 576 and 8:9 at
  // 720 x 480.
  AVRational aspect{0, 1};
  std::vector<std::uint8_t> luma;  // of the first frame
};

// Decodes an elementary stream with libavcodec, independently of how it was written.
Decoded Decode(const Bytes& stream) {
  Decoded result;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // libavcodec may read beyond the end of a packet, so the data needs zeroed padding behind it.
  // The packet size below leaves the padding out.
  Bytes padded = stream;
  padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  packet->data = padded.data();
  packet->size = int(stream.size());
  // The null packet tells the decoder that the stream has ended. Without it a frame that the
  // decoder holds back for reordering would never come out.
  for (AVPacket* input : {packet, static_cast<AVPacket*>(nullptr)}) {
    avcodec_send_packet(context, input);
    while (avcodec_receive_frame(context, frame) == 0) {
      if (result.frames++ == 0) {
        result.width = frame->width;
        result.height = frame->height;
        result.aspect = frame->sample_aspect_ratio;
        for (int y = 0; y < frame->height; ++y) {
          // A decoder's row can be longer in memory than the picture is wide, so rows are copied
          // one by one and the luma ends up packed, as Psnr indexes it.
          const std::uint8_t* row = frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0];
          result.luma.insert(result.luma.end(), row, row + frame->width);
        }
      }
    }
  }
  av_frame_free(&frame);
  // The packet has no buffer reference of its own, so this does not free the stream bytes; they
  // belong to the padded vector.
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return result;
}

// The luma an ideal encoder would reproduce: BT.601 studio range.
double Psnr(const Bitmap& bitmap, const std::vector<std::uint8_t>& luma) {
  double squared = 0;
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      const auto rgb = test::ColourAt(bitmap, x, y);
      // The three weights add up to 219, so white gives 16 + 219 = 235 and black gives 16.
      const double expected = 16 + (65.481 * rgb[0] + 128.553 * rgb[1] + 24.966 * rgb[2]) / 255;
      const double d =
          expected - luma[std::size_t(y) * std::size_t(bitmap.Width()) + std::size_t(x)];
      squared += d * d;
    }
  }
  const double mse = squared / (double(bitmap.Width()) * bitmap.Height());
  // The floor keeps a perfect match from dividing by zero; such a match reads as about 138 dB.
  return 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
}

// A simple logo: coloured bars and a white disc on a dark ground.
test::PixelFunction LogoPicture() {
  // The disc covers rows 121 to 359 and the bars start at row 401, so both are present and apart
  // in either height. The red of the bars grows with x and reaches 719 / 3 = 239, which still fits
  // a byte.
  return [](int x, int y) -> std::array<std::uint8_t, 3> {
    const int dx = x - 360, dy = y - 240;
    if (dx * dx + dy * dy < 120 * 120) return {250, 250, 250};
    if (y > 400) return {std::uint8_t(x / 3), 40, 180};
    return {20, 30, 60};
  };
}

class StillconvTest : public ::testing::Test {
 protected:
  test::ProgramResult Run(const std::vector<std::string>& args) {
    return test::RunProgram(kStillconv, args, dir.Path());
  }
  test::TempProgramDir dir;
};

TEST_F(StillconvTest, EncodesOneFittingFrameInEitherSize) {
  for (const int height : {576, 480}) {
    SCOPED_TRACE(height);
    const Bitmap logo = test::MakeBitmap(720, height, 24, LogoPicture());
    logo.Save(dir.File("radio.bmp"));
    // The command names the file with a capital letter; the name on disk is kept.
    const test::ProgramResult run = Run({"-c", "Radio.bmp"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Bytes stream = test::ReadFile(dir.File("radio.m2v"));
    EXPECT_LE(stream.size(), 32768u);
    // 00 00 01 B7 is the MPEG sequence end code, so the stream is closed properly and not cut off
    // to meet the size limit.
    EXPECT_EQ(Bytes(stream.end() - 4, stream.end()), (Bytes{0, 0, 1, 0xB7}));
    const Decoded decoded = Decode(stream);
    EXPECT_EQ(decoded.frames, 1);
    EXPECT_EQ(decoded.width, 720);
    EXPECT_EQ(decoded.height, height);
    // Display aspect 4:3 on 720 columns.
    EXPECT_EQ(av_cmp_q(av_mul_q(decoded.aspect, AVRational{720, height}), AVRational{4, 3}), 0);
    const double psnr = Psnr(logo, decoded.luma);
    std::cout << "PSNR of the " << height << "-line logo: " << psnr << " dB, " << stream.size()
              << " bytes\n";
    // 25 dB allows a mean squared error of about 206, or roughly 14 luma steps.
    EXPECT_GT(psnr, 25.0);
    EXPECT_FALSE(test::Exists(dir.File("radio.m2v.tmp")));
  }
}

TEST_F(StillconvTest, OfNamesThatDifferOnlyInCaseTheNewestIsEncoded) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names ignore case: two names differing only in case are one file";
#endif
  test::MakeBitmap(720, 576, 24).Save(dir.File("Radio.bmp"));
  // Sets the time back a full hour so that the order of the two files does not hang on how finely
  // the file system records times.
  std::filesystem::last_write_time(
      dir.File("Radio.bmp"), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  test::MakeBitmap(720, 576, 24, LogoPicture()).Save(dir.File("radio.bmp"));
  // The name given matches the older file exactly, and the newer one must win all the same. The
  // case of the output name shows which was taken.
  ASSERT_EQ(Run({"-c", "Radio.bmp"}).exit_code, 0);
  EXPECT_TRUE(test::Exists(dir.File("radio.m2v")));
  EXPECT_FALSE(test::Exists(dir.File("Radio.m2v")));
}

TEST_F(StillconvTest, EvenNoiseFits) {
  // The fixed seed makes the noise repeatable. Noise has hardly any redundancy to remove, so it
  // puts the size limit under the most strain.
  std::mt19937 random(3);
  const Bitmap noise = test::MakeBitmap(720, 576, 24, [&random](int, int) {
    return std::array<std::uint8_t, 3>{std::uint8_t(random()), std::uint8_t(random()),
                                       std::uint8_t(random())};
  });
  const auto result = EncodeFinestFitting(StillPicture(noise));
  ASSERT_TRUE(result.has_value());
  EXPECT_LE(result->stream.size(), 32768u);
  // The non-linear scale of MPEG-2 reaches coarser steps than the linear one, 112 against 62, and
  // this picture is expected to need it.
  EXPECT_TRUE(result->quantiser.non_linear);
  EXPECT_LE(result->encodes, 10);
  EXPECT_EQ(Decode(result->stream).frames, 1);
}

TEST_F(StillconvTest, RefusesWhatItCannotEncodeAndWritesNothing) {
  // Each bitmap here fails for one reason: this one has the right depth but the wrong size, the
  // next the right size but 8 bits a pixel.
  test::MakeBitmap(640, 480, 24).Save(dir.File("small.bmp"));
  test::MakeBitmap(720, 576, 8).Save(dir.File("grey.bmp"));
  test::WriteFile(dir.File("junk.bmp"), Bytes(100, 1));
  // 1 GiB, refused by its headers: only what a normalised bitmap holds is ever read.
  test::WriteSparseBitmap(dir.File("huge.bmp"), 16384, 16384, 32, {});
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* output;
  };
  const Case cases[] = {
      {{"-c", "small.bmp"}, 1, "small.m2v"},     {{"-c", "grey.bmp"}, 1, "grey.m2v"},
      {{"-c", "junk.bmp"}, 1, "junk.m2v"},       {{"-c", "huge.bmp"}, 1, "huge.m2v"},
      {{"-c", "missing.bmp"}, 1, "missing.m2v"}, {{"small.bmp"}, 2, "small.m2v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const test::ProgramResult run = Run(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(test::Exists(dir.File(c.output)));
  }
  EXPECT_EQ(Run({"-c", "missing.bmp"}).err, "stillconv: \"missing.bmp\" not found\n");
#ifndef _WIN32
  // Present, but no picture: a FIFO and a link to a device are named for what they are.
  ASSERT_EQ(::mkfifo(dir.File("fifo.bmp").c_str(), 0600), 0);
  // Reading the device would never reach an end, and opening a FIFO to read can wait for a writer.
  // The refusal therefore has to come from the kind of file, before its content is touched.
  std::filesystem::create_symlink("/dev/zero", dir.File("zero.bmp"));
  for (const char* name : {"fifo.bmp", "zero.bmp"}) {
    EXPECT_EQ(Run({"-c", name}).err,
              std::string("stillconv: \"") + name + "\" is not a regular file\n");
  }
#endif
}

// The preview of a still shows the picture that was encoded, in either size, and its PNG gives
// back every pixel; what is no still gives no picture.
TEST(StillPreview, DecodesAStillAndWritesItAsPng) {
  for (const int height : {576, 480}) {
    SCOPED_TRACE(height);
    const Bitmap logo = test::MakeBitmap(720, height, 24, LogoPicture());
    const auto still = EncodeFinestFitting(StillPicture(logo));
    ASSERT_TRUE(still.has_value());
    ASSERT_TRUE(LooksLikeMpegStill(still->stream));
    std::string problem;
    const auto picture = DecodeStill(still->stream, problem);
    ASSERT_TRUE(picture.has_value()) << problem;
    EXPECT_EQ(picture->width, 720);
    EXPECT_EQ(picture->height, height);
    // The disc, a bar and the ground, each well inside its area.
    for (const auto& [x, y] : {std::pair{360, 240}, std::pair{600, 450}, std::pair{40, 40}}) {
      // The three points lie in flat colour, away from edges where compression smears. At (600,
      // 450) the bar is {200, 40, 180}.
      const auto expected = test::ColourAt(logo, x, y);
      for (int c = 0; c < 3; ++c) {
        // Pixels are packed as three bytes, row after row: (360, 240) starts at (240 * 720 + 360)
        // * 3 = 519480.
        const int got = picture->rgb[(std::size_t(y) * 720 + std::size_t(x)) * 3 + std::size_t(c)];
        EXPECT_NEAR(got, expected[std::size_t(c)], 12) << x << "," << y << " channel " << c;
      }
    }
    const auto png = EncodePng(*picture, problem);
    ASSERT_TRUE(png.has_value()) << problem;
    EXPECT_EQ(Bytes(png->begin(), png->begin() + 8),
              (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    const auto back = DecodePng(*png, problem);
    ASSERT_TRUE(back.has_value()) << problem;
    EXPECT_EQ(back->width, 720);
    EXPECT_EQ(back->height, height);
    // PNG is lossless, so this comparison is exact, unlike the tolerance of 12 above. Comparing
    // inside EXPECT_TRUE keeps a failure from printing over a million bytes.
    EXPECT_TRUE(back->rgb == picture->rgb);
  }
  // Nothing at all, bytes without a start code, and a sequence header that breaks off after three
  // bytes.
  for (const Bytes& junk : {Bytes{}, Bytes(3000, 0xFF), Bytes{0, 0, 1, 0xB3, 1, 2, 3}}) {
    std::string problem;
    EXPECT_FALSE(DecodeStill(junk, problem).has_value());
    EXPECT_FALSE(problem.empty());
  }
}

// The previews' module refuses a still whose headers declare a size that no still of the device
// has, before the decoder sets aside anything for it, even when its caller did not check.
TEST(StillPreview, RefusesADeclaredSizeNoStillHas) {
  const auto still = EncodeFinestFitting(StillPicture(test::MakeBitmap(720, 576, 24)));
  ASSERT_TRUE(still.has_value());
  // The sequence header, and right after it the sequence extension.
  ASSERT_EQ(Bytes(still->stream.begin() + 12, still->stream.begin() + 16),
            (Bytes{0x00, 0x00, 0x01, 0xB5}));
  // A sequence header without quantiser matrices takes 12 bytes, so the extension's payload begins
  // at 16. Its top four bits identify the extension, and 1 means sequence extension. The patches
  // below rely on these offsets.
  ASSERT_EQ(still->stream[16] >> 4, 1);
  // 720 + 4096 has the same low 12 bits as 720, so the sequence header alone still reads 720 x
  // 576. Only a check that adds the extension's bits notices the real width.
  for (const auto& [width, height] : {std::pair{16000, 16000}, std::pair{720 + 4096, 576}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    Bytes patched = still->stream;
    // The header holds the low 12 bits of each side across three bytes. For 4816 x 576, that is
    // 0x12D0 x 0x240, they become 2D 02 40.
    patched[4] = std::uint8_t(width >> 4);
    patched[5] = std::uint8_t((width & 0x0F) << 4 | (height >> 8 & 0x0F));
    patched[6] = std::uint8_t(height);
    // Bits 12 and 13 of each side belong to the extension: the width's are split over two bytes,
    // the height's sit together in the second. The masks keep the neighbouring fields as the
    // encoder wrote them.
    patched[17] = std::uint8_t((patched[17] & 0xFE) | (width >> 13 & 1));
    patched[18] =
        std::uint8_t((patched[18] & 0x1F) | (width >> 12 & 1) << 7 | (height >> 12 & 3) << 5);
    std::string problem;
    EXPECT_FALSE(DecodeStill(patched, problem).has_value());
    EXPECT_EQ(problem, "declares " + std::to_string(width) + " x " + std::to_string(height) +
                           "; a still of this device is 720 x 576 or 720 x 480");
  }
}

}  // namespace
}  // namespace flashweld::stillconv
