#include "logo/JpegImage.h"

#include <csetjmp>
#include <cstdio>
// libjpeg's header needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <vector>

#include "logo/PictureError.h"
#include "platform/ByteFile.h"
#include "platform/IoError.h"

namespace flashweld {

namespace {

constexpr int kMaxScans = 100;
constexpr std::uint64_t kMaxFileSize = 256ull << 20;

// libjpeg's own handler ends the process; this one returns to the decoder with the message.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void ErrorExit(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->jump, 1);
}

// Warnings that mean the data was cut short are errors here: such a picture is damaged.
void EmitMessage(j_common_ptr info, int level) {
  if (level < 0 &&
      (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER)) {
    ErrorExit(info);
  }
}

void CountScans(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxScans) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    std::snprintf(manager->message, sizeof manager->message, "more than %d scans", kMaxScans);
    std::longjmp(manager->jump, 1);
  }
}

// Runs libjpeg with no C++ object of its own between setjmp and longjmp: the caller owns the
// pixel buffer. Returns an empty message on success.
std::string Decode(std::span<const std::uint8_t> data, Bitmap& out) {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  jpeg_progress_mgr progress{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = ErrorExit;
  errors.base.emit_message = EmitMessage;
  errors.message[0] = '\0';
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return errors.message[0] != '\0' ? errors.message : "damaged";
  }
  jpeg_create_decompress(&info);
  progress.progress_monitor = CountScans;
  info.progress = &progress;
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  if (info.image_width > unsigned(Bitmap::kMaxDimension) ||
      info.image_height > unsigned(Bitmap::kMaxDimension)) {
    std::snprintf(errors.message, sizeof errors.message, "a size of %u x %u is beyond 16384",
                  info.image_width, info.image_height);
    std::longjmp(errors.jump, 1);
  }
  const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
  if (!grey && info.num_components != 3) {
    std::snprintf(errors.message, sizeof errors.message, "%d colour components are not supported",
                  info.num_components);
    std::longjmp(errors.jump, 1);
  }
  info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&info);
  out = Bitmap(int(info.output_width), int(info.output_height), grey ? 8 : 24);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.Row(int(info.output_scanline)).data();
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return {};
}

}  // namespace

Bitmap DecodeJpeg(std::span<const std::uint8_t> data, const std::string& name) {
  Bitmap bitmap;
  const std::string problem = Decode(data, bitmap);
  if (!problem.empty()) {
    throw PictureError("\"" + name + "\" is not a JPEG picture that can be read: " + problem);
  }
  if (bitmap.BitsPerPixel() == 8) {
    for (int i = 0; i < 256; ++i) {
      const auto v = std::uint8_t(i);
      bitmap.Palette().push_back({v, v, v, 0});
    }
  } else {
    // Bitmap rows hold blue, green, red.
    for (int y = 0; y < bitmap.Height(); ++y) {
      auto row = bitmap.Row(y);
      for (std::size_t x = 0; x + 2 < row.size(); x += 3) std::swap(row[x], row[x + 2]);
    }
  }
  return bitmap;
}

Bitmap LoadJpeg(const std::string& path) {
  return DecodeJpeg(ReadWholeFile(path, kMaxFileSize), path);
}

}  // namespace flashweld
