/*
 * Decodes an MPEG-2 still to 24-bit RGB with libavcodec and libswscale, and converts such pictures
 * to and from PNG with libpng. DecodeStill cuts the stream into packets, feeds them to the decoder
 * and stops at the first picture that ToRgb converts. The pictures hold rows of width * 3 bytes
 * without padding, which the PNG functions rely on. Failures come back as an empty optional, with
 * the reason in problem.
 */
#include "stillconv/StillPreview.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}
#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "logo/StillPreviewModule.h"

namespace flashweld::stillconv {

namespace {

struct ContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct ParserDeleter {
  void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// Keeps the size and changes only the pixel format. A picture with empty rgb means failure, which
// the caller tests for.
RgbPicture ToRgb(const AVFrame& frame, std::string& problem) {
  RgbPicture picture{frame.width, frame.height, {}};
  SwsContext* scaler = sws_getContext(frame.width, frame.height, AVPixelFormat(frame.format),
                                      frame.width, frame.height, AV_PIX_FMT_RGB24,
                                      SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                      nullptr, nullptr);
  if (scaler == nullptr) {
    problem = "the colour conversion cannot be set up";
    return {};
  }
  // The factors are widened to size_t before they are multiplied; 720 x 576 takes 1244160 bytes.
  picture.rgb.resize(std::size_t(frame.width) * 3 * std::size_t(frame.height));
  std::uint8_t* target[] = {picture.rgb.data()};
  const int target_stride[] = {frame.width * 3};
  sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, target, target_stride);
  sws_freeContext(scaler);
  return picture;
}

}  // namespace

std::optional<RgbPicture> DecodeStill(std::span<const std::uint8_t> stream, std::string& problem) {
  // The program checks the size before it asks; a caller that did not is refused here too.
  problem = StillSizeProblem(stream);
  if (!problem.empty()) return std::nullopt;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  if (codec == nullptr) {
    problem = "libavcodec has no MPEG-2 video decoder";
    return std::nullopt;
  }
  // The stream has no packet borders of its own; the parser finds where each picture ends.
  std::unique_ptr<AVCodecParserContext, ParserDeleter> parser(av_parser_init(codec->id));
  std::unique_ptr<AVCodecContext, ContextDeleter> context(avcodec_alloc_context3(codec));
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!parser || !context || !packet || !frame) {
    problem = "out of memory for the decoder";
    return std::nullopt;
  }
  context->thread_count = 1;
  // Whatever the headers' check let through, the decoder sets aside no more than a still needs
  // (it checks its rows rounded up to 64 pixels).
  context->max_pixels = std::int64_t(kLogoWidth + 64) * kLogoHeightPal;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) {
    problem = "the MPEG-2 decoder cannot be opened";
    return std::nullopt;
  }
  // The parser may read a little past the end of what it is given.
  std::vector<std::uint8_t> input(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::copy(stream.begin(), stream.end(), input.begin());

  std::optional<RgbPicture> picture;
  // Takes frames until one converts or the decoder has no more to give. A frame that fails to
  // convert leaves its reason in problem and the loop goes on.
  const auto receive = [&] {
    while (!picture && avcodec_receive_frame(context.get(), frame.get()) == 0) {
      RgbPicture rgb = ToRgb(*frame, problem);
      if (!rgb.rgb.empty()) picture = std::move(rgb);
      av_frame_unref(frame.get());
    }
  };
  const std::uint8_t* data = input.data();
  // Counts the stream's own bytes only, so the zero padding is never parsed as data.
  int left = int(stream.size());
  // The last round hands the parser no data, so that it gives up the picture it holds.
  for (bool flushed = false; !picture && !flushed;) {
    // Once all bytes are used, exactly one more round runs with null data; the flag then ends the
    // loop.
    flushed = left == 0;
    const int used =
        av_parser_parse2(parser.get(), context.get(), &packet->data, &packet->size,
                         flushed ? nullptr : data, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    // The parser may stop at the end of a picture and use less than it was offered; the remainder
    // goes in next round. A negative result ends parsing, though the decoder is still drained
    // below.
    if (used < 0) break;
    data += used;
    left -= used;
    // A size of 0 means that the parser needs more bytes before it has a packet.
    if (packet->size > 0 && avcodec_send_packet(context.get(), packet.get()) == 0) receive();
  }
  // A null packet starts draining: the decoder may still hold a picture that it kept back for
  // reordering.
  if (!picture && avcodec_send_packet(context.get(), nullptr) == 0) receive();
  // A reason already left by ToRgb is more exact, so it is not replaced.
  if (!picture && problem.empty()) problem = "no picture decodes from the stream";
  return picture;
}

std::optional<std::vector<std::uint8_t>> EncodePng(const RgbPicture& picture,
                                                   std::string& problem) {
  png_image image;
  // libpng requires the structure zeroed and its version set before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(picture.width);
  image.height = png_uint_32(picture.height);
  image.format = PNG_FORMAT_RGB;
  const png_int_32 stride = picture.width * 3;
  png_alloc_size_t size = 0;
  // The first call measures, the second writes.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgb.data(), stride, nullptr) ==
      0) {
    // The message lies inside image, so it is copied before the structure is released.
    problem = std::string("libpng: ") + image.message;
    png_image_free(&image);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(size);
  if (png_image_write_to_memory(&image, bytes.data(), &size, 0, picture.rgb.data(), stride,
                                nullptr) == 0) {
    problem = std::string("libpng: ") + image.message;
    png_image_free(&image);
    return std::nullopt;
  }
  // size now holds the bytes really written, so anything beyond them is cut off.
  bytes.resize(size);
  return bytes;
}

std::optional<RgbPicture> DecodePng(std::span<const std::uint8_t> png, std::string& problem) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    problem = std::string("libpng: ") + image.message;
    return std::nullopt;
  }
  // Reading the header fills in the file's own format. Setting RGB after it makes libpng convert,
  // and must come before PNG_IMAGE_SIZE, which computes the buffer from this field.
  image.format = PNG_FORMAT_RGB;
  RgbPicture picture{int(image.width), int(image.height), {}};
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  // A stride of 0 asks for rows without padding, as RgbPicture holds them.
  if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) == 0) {
    problem = std::string("libpng: ") + image.message;
    png_image_free(&image);
    return std::nullopt;
  }
  return picture;
}

}  // namespace flashweld::stillconv
