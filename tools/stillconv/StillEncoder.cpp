/*
 * Turns a bitmap in the current directory into a one-frame MPEG-2 still that fits a byte limit.
 * RunStillconv finds and loads the file, converts it once to a StillPicture and hands that to
 * EncodeFinestFitting, which calls EncodeStill with one quantiser after another. Each encode opens
 * a codec context of its own, so the tries share nothing but the picture's frame. The output is
 * written only after the search has succeeded.
 */
#include "stillconv/StillEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "logo/Bitmap.h"
#include "logo/PictureError.h"
#include "platform/ByteFile.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "stillconv/StillInput.h"

namespace flashweld::stillconv {

namespace {

constexpr int kWidth = kStillWidth;
constexpr int kLinearMaxCode = 31;
// The encoder takes the non-linear scale only with codes up to 28.
constexpr int kNonLinearMaxCode = 28;
constexpr std::uint8_t kSequenceEndCode[] = {0x00, 0x00, 0x01, 0xB7};

// The header keeps the frame as void*, free of libav's types. The cast also drops const:
// EncodeStill writes quality, type and time into the picture's own frame, so one StillPicture must
// not be encoded by two threads at once.
AVFrame* AsFrame(const void* frame) {
  return const_cast<AVFrame*>(static_cast<const AVFrame*>(frame));
}

struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// The size is tested first because end() - 4 is valid only with four bytes or more.
bool EndsWithSequenceEnd(const std::vector<std::uint8_t>& stream) {
  return stream.size() >= 4 &&
         std::equal(std::end(kSequenceEndCode) - 4, std::end(kSequenceEndCode), stream.end() - 4);
}

}  // namespace

StillPicture::StillPicture(const Bitmap& bitmap) {
  // Checked before anything is allocated; the code below relies on it when it uses kWidth for the
  // bitmap's width.
  CheckStillInput({bitmap.Width(), bitmap.Height(), bitmap.BitsPerPixel()});
  AVFrame* frame = av_frame_alloc();
  // av_frame_get_buffer sizes the planes from format, width and height, so all three are set
  // before it.
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = kWidth;
  frame->height = bitmap.Height();
  if (av_frame_get_buffer(frame, 0) < 0) {
    av_frame_free(&frame);
    throw std::runtime_error("out of memory for the picture");
  }
  frame_ = frame;
  SwsContext* scaler = sws_getContext(
      kWidth, bitmap.Height(), AV_PIX_FMT_BGR24, kWidth, bitmap.Height(), AV_PIX_FMT_YUV420P,
      SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
  if (scaler == nullptr) throw std::runtime_error("the colour conversion cannot be set up");
  // One pointer and one stride describe the whole source: the bitmap's rows must follow each other
  // in memory from row 0, RowBytes apart.
  const std::uint8_t* source[] = {bitmap.Row(0).data()};
  const int source_stride[] = {int(bitmap.RowBytes())};
  sws_scale(scaler, source, source_stride, 0, bitmap.Height(), frame->data, frame->linesize);
  sws_freeContext(scaler);
}

StillPicture::~StillPicture() {
  AVFrame* frame = AsFrame(frame_);
  av_frame_free(&frame);
}

int StillPicture::Height() const {
  return AsFrame(frame_)->height;
}

std::vector<std::uint8_t> EncodeStill(const StillPicture& picture, Quantiser quantiser) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  if (codec == nullptr) throw std::runtime_error("libavcodec has no MPEG-2 video encoder");
  std::unique_ptr<AVCodecContext, CodecContextDeleter> context(avcodec_alloc_context3(codec));
  // StillPicture admits only 576 or 480 lines, so one test decides rate and pixel shape. Both
  // shapes give 4:3: 720 * 16 / 15 = 768 by 576, and 720 * 8 / 9 = 640 by 480.
  const bool pal = picture.Height() == 576;
  context->width = kWidth;
  context->height = picture.Height();
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->time_base = pal ? AVRational{1, 25} : AVRational{1001, 30000};
  context->framerate = pal ? AVRational{25, 1} : AVRational{30000, 1001};
  // Display aspect 4:3 on 720 columns.
  context->sample_aspect_ratio = pal ? AVRational{16, 15} : AVRational{8, 9};
  context->gop_size = 0;  // intra only
  context->max_b_frames = 0;
  context->thread_count = 1;
  // Fixes the quantiser instead of aiming at a bit rate, which makes the stream's size a result of
  // the code alone. libav expects the code in lambda units, hence FF_QP2LAMBDA.
  context->flags |= AV_CODEC_FLAG_QSCALE;
  context->qmin = 1;
  context->qmax = quantiser.non_linear ? kNonLinearMaxCode : kLinearMaxCode;
  context->global_quality = quantiser.code * FF_QP2LAMBDA;
  // This is a private option of the encoder and has to be set before avcodec_open2, which picks
  // the scale.
  if (quantiser.non_linear && av_opt_set_int(context->priv_data, "non_linear_quant", 1, 0) < 0) {
    throw std::runtime_error("the encoder has no non-linear quantiser scale");
  }
  if (avcodec_open2(context.get(), codec, nullptr) < 0) {
    throw std::runtime_error("the MPEG-2 encoder cannot be opened");
  }
  AVFrame* frame = AsFrame(picture.Frame());
  // Set again on every encode, since the frame still carries the quality of the try before.
  frame->quality = quantiser.code * FF_QP2LAMBDA;
  frame->pict_type = AV_PICTURE_TYPE_I;
  frame->pts = 0;

  std::vector<std::uint8_t> stream;
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  // The second round sends null, which tells the encoder that no more frames come and makes it
  // release what it still holds.
  for (AVFrame* input : {frame, static_cast<AVFrame*>(nullptr)}) {
    if (avcodec_send_frame(context.get(), input) < 0) throw std::runtime_error("encoding failed");
    while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
      stream.insert(stream.end(), packet->data, packet->data + packet->size);
      av_packet_unref(packet.get());
    }
  }
  // Appended only when the encoder has not written it, so the stream ends with exactly the code
  // the format needs. The four bytes count towards the limit in the search.
  if (!EndsWithSequenceEnd(stream)) {
    stream.insert(stream.end(), std::begin(kSequenceEndCode), std::end(kSequenceEndCode));
  }
  return stream;
}

std::optional<StillResult> EncodeFinestFitting(const StillPicture& picture, std::size_t limit) {
  StillResult result;
  // The stream shrinks as the code grows: the smallest code that fits is found by halving.
  const auto search = [&](bool non_linear, int max_code) -> bool {
    // With codes 1 to 31 the first try is 16; if it fits, 8 is next, otherwise 24. When nothing
    // fits, the tries are 16, 24, 28, 30 and 31, so the coarsest code is always reached before
    // giving up.
    int low = 1;
    int high = max_code;
    std::optional<StillResult> best;
    while (low <= high) {
      const int code = (low + high) / 2;
      std::vector<std::uint8_t> stream = EncodeStill(picture, {code, non_linear});
      ++result.encodes;
      if (stream.size() <= limit) {
        // The stream is kept, so the winning code need not be encoded again; the search goes on
        // among finer codes.
        best = StillResult{std::move(stream), {code, non_linear}, 0};
        high = code - 1;
      } else {
        low = code + 1;
      }
    }
    if (!best) return false;
    // Stream and quantiser are taken over one by one, because result.encodes counts the tries of
    // both scales and best holds 0 there.
    result.stream = std::move(best->stream);
    result.quantiser = best->quantiser;
    return true;
  };
  // The non-linear scale is tried only when even linear code 31 is too large.
  if (search(false, kLinearMaxCode) || search(true, kNonLinearMaxCode)) return result;
  return std::nullopt;
}

namespace {

// The file in the current directory whose name equals name without regard to case. Where
// several names differ only in case (possible here, not where names ignore case), the newest
// is the one the caller has just prepared.
std::optional<std::string> FindIgnoringCase(const std::string& name) {
  std::optional<std::string> found;
  std::filesystem::file_time_type found_time{};
  std::error_code error;
  // A directory that cannot be opened yields an empty loop, which the caller sees as no match.
  for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
    const std::string candidate = FromFsPath(entry.path().filename());
    if (!entry.is_regular_file() || !EqualsIgnoringAsciiCase(candidate, name)) continue;
    const auto time = entry.last_write_time(error);
    // The first match is taken whatever its time; with equal times the exact spelling wins.
    if (!found || time > found_time || (time == found_time && candidate == name)) {
      found = candidate;
      found_time = time;
    }
  }
  return found;
}

// True when the current directory holds anything by that name, of whatever kind.
bool AnythingNamed(const std::string& name) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
    if (EqualsIgnoringAsciiCase(FromFsPath(entry.path().filename()), name)) return true;
  }
  return false;
}

}  // namespace

int RunStillconv(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  constexpr const char* kUsage = "usage: stillconv -c NAME.bmp";
  if (args.size() == 1 && args[0] == "--help") {
    out << kUsage << "\n  Encodes NAME.bmp (24-bit, 720 x 576 or 720 x 480) as a one-frame MPEG-2 "
        << "still of at most 32768 bytes, written as NAME.m2v.\n";
    return 0;
  }
  // Five characters leave at least one for the name once the last four are cut off below.
  // Separators are refused because the search covers only the current directory.
  if (args.size() != 2 || args[0] != "-c" || args[1].size() < 5 ||
      args[1].find_first_of(kPathSeparators) != std::string::npos) {
    err << kUsage << '\n';
    return 2;
  }
  try {
    const auto input = FindIgnoringCase(args[1]);
    if (!input) {
      // A FIFO or a link to a device is there, but is no picture to read.
      err << "stillconv: \"" << args[1] << "\" "
          << (AnythingNamed(args[1]) ? "is not a regular file" : "not found") << '\n';
      return 1;
    }
    const StillPicture picture(LoadStillInput(*input));
    const auto result = EncodeFinestFitting(picture);
    if (!result) {
      err << "stillconv: \"" << *input << "\" does not fit in 32768 bytes at any quantiser\n";
      return 1;
    }
    // Built from the name as found on disk, not as typed: "logo.bmp" that matches LOGO.BMP gives
    // LOGO.m2v.
    const std::string output = input->substr(0, input->size() - 4) + ".m2v";
    WriteFileInOneStep(output, [&](ByteFile& file) {
      file.WriteAt(0, result->stream);
      return true;
    });
    return 0;
  } catch (const PictureError& error) {
    err << "stillconv: " << error.what() << '\n';
  } catch (const IoError& error) {
    err << "stillconv: " << error.what() << '\n';
  } catch (const std::exception& error) {
    // The messages of CheckStillInput and the encoder carry no file name, so it is added here. The
    // two handlers above print their messages unchanged and must come before this general one.
    err << "stillconv: \"" << args[1] << "\": " << error.what() << '\n';
  }
  return 1;
}

}  // namespace flashweld::stillconv
