/*
 * Decodes a picture once into the two parts a logo needs, and fits bitmaps to the logo frame. The
 * frame's height comes from one threshold that both the canvas change and the user's note go by,
 * so the note describes the frame really stored.
 */
#include "logo/LogoImport.h"

#include <algorithm>

#include "logo/Bitmap.h"
#include "logo/JpegImage.h"
#include "platform/ByteFile.h"
#include "platform/ByteOrder.h"
#include "platform/IoError.h"

namespace flashweld {

namespace {

constexpr std::uint64_t kBitsPerPixelOffset = 28;
constexpr int kHeightThreshold = 528;

// The order matters: AsLogoPicture takes part 0 as the thumbnail and part 1 as the canvas part.
constexpr PictureRegion kLogoPictureRegions[] = {
    {.min_width = kThumbnailWidth, .min_height = kThumbnailHeight},
    {.columns = kLogoWidth, .rows = kLogoHeightPal},
};

LogoPicture AsLogoPicture(std::vector<Bitmap> parts, const BitmapInfo& declared) {
  return {std::move(parts[0]), std::move(parts[1]), declared.width, declared.height};
}

std::string Size(int width, int height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

LogoPicture LoadLogoPicture(const std::string& path, bool is_jpeg) {
  BitmapInfo declared;
  auto parts = is_jpeg ? LoadJpegRegions(path, kLogoPictureRegions, &declared)
                       : Bitmap::LoadRegions(path, kLogoPictureRegions, &declared);
  return AsLogoPicture(std::move(parts), declared);
}

LogoPicture DecodeLogoPicture(std::span<const std::uint8_t> bytes, const std::string& name,
                              bool is_jpeg) {
  BitmapInfo declared;
  auto parts = is_jpeg ? DecodeJpegRegions(bytes, name, kLogoPictureRegions, &declared)
                       : Bitmap::DecodeRegions(bytes, name, kLogoPictureRegions, &declared);
  return AsLogoPicture(std::move(parts), declared);
}

void NormaliseLogoCanvas(Bitmap& bitmap) {
  if (bitmap.Width() != kLogoWidth) bitmap.SetWidth(kLogoWidth);
  bitmap.SetHeight(LogoFrameHeight(bitmap.Height()));
}

// The threshold lies midway between 480 and 576 and itself counts as low: 528 gives 480, 529 gives
// 576.
int LogoFrameHeight(int picture_height) {
  return picture_height > kHeightThreshold ? kLogoHeightPal : kLogoHeightNtsc;
}

// Cropping and padding can both apply. An 800 x 300 picture keeps 720 x 300 of a 720 x 480 frame,
// so the note names the crop, the white frame and the picture's size; 800 x 500 keeps 720 x 480
// and is only cropped.
std::string LogoFramingNote(int width, int height) {
  const int frame_height = LogoFrameHeight(height);
  const int kept_width = std::min(width, kLogoWidth);
  const int kept_height = std::min(height, frame_height);
  const bool cropped = kept_width < width || kept_height < height;
  const bool padded = kept_width < kLogoWidth || kept_height < frame_height;
  if (!cropped && !padded) return {};
  const std::string frame =
      "in the top-left corner of a white " + Size(kLogoWidth, frame_height) + " frame";
  if (!cropped) return "Stored as " + Size(width, height) + " " + frame;
  return "Stored cropped to its top-left " + Size(kept_width, kept_height) +
         (padded ? " " + frame : std::string()) + " (the picture is " + Size(width, height) + ")";
}

bool CheckLogoBitmap(Bitmap& bitmap, const std::string& bitmap_path) {
  std::uint8_t depth[2] = {};
  try {
    ByteFile file = ByteFile::OpenForReading(bitmap_path);
    // A file too short to hold the two depth bytes counts as not 24-bit, as does one that cannot
    // be read. The bitmap is changed only after the depth has passed, which keeps it untouched on
    // false.
    if (file.ReadAt(kBitsPerPixelOffset, depth) != sizeof depth) return false;
  } catch (const IoError&) {
    return false;
  }
  if (ReadU16Le(depth, 0) != 24) return false;
  NormaliseLogoCanvas(bitmap);
  return true;
}

}  // namespace flashweld
