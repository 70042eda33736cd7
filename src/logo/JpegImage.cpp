#include "logo/JpegImage.h"

#include <csetjmp>
#include <cstdio>
// libjpeg's header needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <vector>

#include "logo/PictureError.h"
#include "platform/ByteFile.h"
#include "platform/IoError.h"

namespace flashweld {

namespace {

constexpr int kMaxScans = 100;
// Whatever part of a picture is used, its coded data is read to the end of the rows used, at
// about 10 ms a MiB; a picture coded in several scans (progressive ones) is decoded whole before
// its first row, at up to 50 ms a MiB. These sizes keep either within about a second.
constexpr std::uint64_t kMaxFileSize = 64ull << 20;
constexpr std::uint64_t kMaxMultiScanSize = 12ull << 20;
// What the decoder may take: a progressive picture keeps every coefficient of the whole picture
// until its last scan, so one that needs more is refused rather than decoded.
constexpr int kMaxDecoderMiB = 256;
// A file is read this much at a time.
constexpr std::size_t kReadChunk = 64 * 1024;
// A crop decodes a few columns past its right edge: the colour upsampler blends each pixel with
// its right neighbour's chroma, which a decode ending at the edge would replace by its own.
constexpr int kCropMargin = 32;

// libjpeg's own handler ends the process; this one returns to the decoder with the message.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void ErrorExit(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  if (info->err->msg_code == JERR_NO_BACKING_STORE || info->err->msg_code == JERR_OUT_OF_MEMORY) {
    std::snprintf(manager->message, sizeof manager->message,
                  "decoding it would take more than %d MiB", kMaxDecoderMiB);
  } else {
    (*info->err->format_message)(info, manager->message);
  }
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

// Feeds libjpeg from a file a piece at a time, so that a large file is never held whole. Like
// libjpeg's own sources, a file that ends early raises the warning that makes it damage here.
struct FileFeed {
  jpeg_source_mgr base;
  ByteFile* file;
  std::uint64_t next;
  std::span<std::uint8_t> buffer;
  std::string* read_error;  // what the file reported, when a read failed
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr info) {
  auto* feed = reinterpret_cast<FileFeed*>(info->src);
  std::size_t got = 0;
  try {
    got = feed->file->ReadAt(feed->next, feed->buffer);
  } catch (const IoError& error) {
    *feed->read_error = error.what();
  }
  if (!feed->read_error->empty()) ERREXIT(info, JERR_FILE_READ);
  if (got == 0) {
    WARNMS(info, JWRN_JPEG_EOF);
    // Reached only if the warning were allowed: an end marker, as libjpeg's sources insert.
    feed->buffer[0] = 0xFF;
    feed->buffer[1] = JPEG_EOI;
    got = 2;
  }
  feed->next += got;
  info->src->next_input_byte = feed->buffer.data();
  info->src->bytes_in_buffer = got;
  return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  auto* feed = reinterpret_cast<FileFeed*>(info->src);
  if (std::size_t(count) <= info->src->bytes_in_buffer) {
    info->src->next_input_byte += count;
    info->src->bytes_in_buffer -= std::size_t(count);
    return;
  }
  feed->next += std::size_t(count) - info->src->bytes_in_buffer;
  info->src->bytes_in_buffer = 0;
}

// The pixels of a region that a decode keeps, in the decoder's scaled output: of the top-left
// columns x rows, every step_x-th column and every step_y-th row.
struct OutputGrid {
  int columns = 0;
  int rows = 0;
  int step_x = 1;
  int step_y = 1;
};

int RegionColumns(const PictureRegion& region, const jpeg_decompress_struct& info) {
  return std::clamp(region.columns, 1, int(info.image_width));
}
int RegionRows(const PictureRegion& region, const jpeg_decompress_struct& info) {
  return std::clamp(region.rows, 1, int(info.image_height));
}

// How far the decoder scales a region down: 1/2, 1/4 or 1/8, as far as each side keeps at least
// what the region asks for.
int ScaleDenominator(const PictureRegion& region, const jpeg_decompress_struct& info) {
  const int x = region.min_width > 0 ? RegionColumns(region, info) / region.min_width : 1;
  const int y = region.min_height > 0 ? RegionRows(region, info) / region.min_height : 1;
  const int reduce = std::min(x, y);
  return reduce >= 8 ? 8 : reduce >= 4 ? 4 : reduce >= 2 ? 2 : 1;
}

OutputGrid GridOf(const PictureRegion& region, const jpeg_decompress_struct& info) {
  const int denominator = int(info.scale_denom);
  OutputGrid grid;
  grid.columns = std::min(int(info.output_width),
                          (RegionColumns(region, info) + denominator - 1) / denominator);
  grid.rows =
      std::min(int(info.output_height), (RegionRows(region, info) + denominator - 1) / denominator);
  if (region.min_width > 0) grid.step_x = std::max(1, grid.columns / region.min_width);
  if (region.min_height > 0) grid.step_y = std::max(1, grid.rows / region.min_height);
  return grid;
}

// Every step-th pixel of a decoded row, from the first, into a bitmap row.
void SampleRow(const JSAMPLE* source, bool grey, int step, Bitmap& out, int out_y) {
  std::uint8_t* target = out.Row(out_y).data();
  if (grey) {
    for (int x = 0; x < out.Width(); ++x) target[x] = source[std::size_t(x) * std::size_t(step)];
    return;
  }
  // Bitmap rows hold blue, green, red.
  for (int x = 0; x < out.Width(); ++x) {
    const JSAMPLE* rgb = source + 3 * std::size_t(x) * std::size_t(step);
    target[3 * x] = rgb[2];
    target[3 * x + 1] = rgb[1];
    target[3 * x + 2] = rgb[0];
  }
}

// One run of libjpeg over regions. A picture coded in one scan is decoded row by row, so the run
// takes regions[0] alone, at its own scale, and stops below its last row. One coded in several
// scans is decoded whole before its first row, so the run takes every region in one pass, at the
// scale of the least reduced. Runs libjpeg with no C++ object of its own between setjmp and
// longjmp: the caller owns the source (of size bytes), the grids, the pixels and declared. Returns
// an empty message on success, with done set to the number of regions decoded and declared to the
// picture's own size and depth.
std::string Decode(std::span<const std::uint8_t> data, FileFeed* feed, std::uint64_t size,
                   std::span<const PictureRegion> regions, std::span<OutputGrid> grids,
                   std::span<Bitmap> outs, std::size_t& done, BitmapInfo& declared) {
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
  info.mem->max_memory_to_use = long{kMaxDecoderMiB} << 20;
  progress.progress_monitor = CountScans;
  info.progress = &progress;
  if (feed != nullptr) {
    info.src = &feed->base;
  } else {
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  }
  jpeg_read_header(&info, TRUE);
  if (info.image_width > unsigned(kMaxPictureDimension) ||
      info.image_height > unsigned(kMaxPictureDimension)) {
    std::snprintf(errors.message, sizeof errors.message, "a size of %u x %u is beyond 16384",
                  info.image_width, info.image_height);
    std::longjmp(errors.jump, 1);
  }
  const bool whole = jpeg_has_multiple_scans(&info);
  if (whole && size > kMaxMultiScanSize) {
    std::snprintf(errors.message, sizeof errors.message,
                  "a picture in several scans (progressive) may have at most %d MiB",
                  int(kMaxMultiScanSize >> 20));
    std::longjmp(errors.jump, 1);
  }
  const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
  if (!grey && info.num_components != 3) {
    std::snprintf(errors.message, sizeof errors.message, "%d colour components are not supported",
                  info.num_components);
    std::longjmp(errors.jump, 1);
  }
  info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  declared = {int(info.image_width), int(info.image_height), grey ? 8 : 24};
  done = whole ? regions.size() : 1;
  int denominator = 8;
  for (std::size_t i = 0; i < done; ++i) {
    denominator = std::min(denominator, ScaleDenominator(regions[i], info));
  }
  info.scale_num = 1;
  info.scale_denom = unsigned(denominator);
  jpeg_start_decompress(&info);

  int columns = 0;
  int rows = 0;
  for (std::size_t i = 0; i < done; ++i) {
    grids[i] = GridOf(regions[i], info);
    columns = std::max(columns, grids[i].columns);
    rows = std::max(rows, grids[i].rows);
    outs[i] = Bitmap((grids[i].columns + grids[i].step_x - 1) / grids[i].step_x,
                     (grids[i].rows + grids[i].step_y - 1) / grids[i].step_y, grey ? 8 : 24);
  }
  if (columns + kCropMargin < int(info.output_width)) {
    JDIMENSION left = 0;
    auto width = JDIMENSION(columns + kCropMargin);
    jpeg_crop_scanline(&info, &left, &width);
  }
  JSAMPARRAY line =
      (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                info.output_width * JDIMENSION(info.output_components), 1);
  while (int(info.output_scanline) < rows) {
    const int y = int(info.output_scanline);
    jpeg_read_scanlines(&info, line, 1);
    for (std::size_t i = 0; i < done; ++i) {
      if (y < grids[i].rows && y % grids[i].step_y == 0) {
        SampleRow(line[0], grey, grids[i].step_x, outs[i], y / grids[i].step_y);
      }
    }
  }
  // Regions that end above the bottom leave the rest of the data unread.
  if (info.output_scanline < info.output_height) {
    jpeg_abort_decompress(&info);
  } else {
    jpeg_finish_decompress(&info);
  }
  jpeg_destroy_decompress(&info);
  return {};
}

// Runs decode over the regions until each is decoded; decode takes the regions still to do, with
// their grids and pixels, sets the number it did and the picture's declared size.
template <typename Run>
std::vector<Bitmap> DecodeRegions(std::span<const PictureRegion> regions, const std::string& name,
                                  BitmapInfo* declared, const Run& decode) {
  std::vector<OutputGrid> grids(regions.size());
  std::vector<Bitmap> outs(regions.size());
  BitmapInfo info;
  for (std::size_t at = 0; at < regions.size();) {
    std::size_t done = 0;
    const std::string problem = decode(regions.subspan(at), std::span(grids).subspan(at),
                                       std::span(outs).subspan(at), done, info);
    if (!problem.empty()) {
      throw PictureError("\"" + name + "\" is not a JPEG picture that can be read: " + problem);
    }
    at += done;
  }
  for (Bitmap& bitmap : outs) {
    if (bitmap.BitsPerPixel() != 8) continue;
    for (int i = 0; i < 256; ++i) {
      const auto v = std::uint8_t(i);
      bitmap.Palette().push_back({v, v, v, 0});
    }
  }
  if (declared != nullptr) *declared = info;
  return outs;
}

}  // namespace

std::vector<Bitmap> DecodeJpegRegions(std::span<const std::uint8_t> data, const std::string& name,
                                      std::span<const PictureRegion> regions,
                                      BitmapInfo* declared) {
  return DecodeRegions(regions, name, declared,
                       [&](auto todo, auto grids, auto outs, std::size_t& done, BitmapInfo& info) {
                         return Decode(data, nullptr, data.size(), todo, grids, outs, done, info);
                       });
}

std::vector<Bitmap> LoadJpegRegions(const std::string& path, std::span<const PictureRegion> regions,
                                    BitmapInfo* declared) {
  ByteFile file = ByteFile::OpenForReading(path);
  if (file.Size() > kMaxFileSize) {
    throw IoError("File \"" + path + "\" is too large: " + std::to_string(file.Size()) + " bytes");
  }
  std::vector<std::uint8_t> buffer(kReadChunk);
  const auto decode = [&](auto todo, auto grids, auto outs, std::size_t& done, BitmapInfo& info) {
    std::string read_error;
    FileFeed feed{};
    feed.base.init_source = InitSource;
    feed.base.fill_input_buffer = FillInputBuffer;
    feed.base.skip_input_data = SkipInputData;
    feed.base.resync_to_restart = jpeg_resync_to_restart;
    feed.base.term_source = TermSource;
    feed.file = &file;
    feed.next = 0;
    feed.buffer = buffer;
    feed.read_error = &read_error;
    std::string problem = Decode({}, &feed, file.Size(), todo, grids, outs, done, info);
    if (!read_error.empty()) throw IoError(read_error);
    return problem;
  };
  return DecodeRegions(regions, path, declared, decode);
}

Bitmap DecodeJpeg(std::span<const std::uint8_t> data, const std::string& name,
                  const PictureRegion& region) {
  return std::move(DecodeJpegRegions(data, name, std::span(&region, 1)).front());
}

Bitmap LoadJpeg(const std::string& path, const PictureRegion& region) {
  return std::move(LoadJpegRegions(path, std::span(&region, 1)).front());
}

}  // namespace flashweld
