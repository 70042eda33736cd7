#include "logo/LogoImport.h"

#include "logo/Bitmap.h"
#include "logo/JpegImage.h"
#include "platform/ByteFile.h"
#include "platform/ByteOrder.h"
#include "platform/IoError.h"

namespace flashweld {

namespace {

constexpr std::uint64_t kBitsPerPixelOffset = 28;
constexpr int kHeightThreshold = 528;

constexpr PictureRegion kLogoPictureRegions[] = {
    {.min_width = kThumbnailWidth, .min_height = kThumbnailHeight},
    {.columns = kLogoWidth, .rows = kLogoHeightPal},
};

LogoPicture AsLogoPicture(std::vector<Bitmap> parts) {
  return {std::move(parts[0]), std::move(parts[1])};
}

}  // namespace

LogoPicture LoadLogoPicture(const std::string& path, bool is_jpeg) {
  return AsLogoPicture(is_jpeg ? LoadJpegRegions(path, kLogoPictureRegions)
                               : Bitmap::LoadRegions(path, kLogoPictureRegions));
}

LogoPicture DecodeLogoPicture(std::span<const std::uint8_t> bytes, const std::string& name,
                              bool is_jpeg) {
  return AsLogoPicture(is_jpeg ? DecodeJpegRegions(bytes, name, kLogoPictureRegions)
                               : Bitmap::DecodeRegions(bytes, name, kLogoPictureRegions));
}

void NormaliseLogoCanvas(Bitmap& bitmap) {
  if (bitmap.Width() != kLogoWidth) bitmap.SetWidth(kLogoWidth);
  bitmap.SetHeight(bitmap.Height() > kHeightThreshold ? kLogoHeightPal : kLogoHeightNtsc);
}

bool CheckLogoBitmap(Bitmap& bitmap, const std::string& bitmap_path) {
  std::uint8_t depth[2] = {};
  try {
    ByteFile file = ByteFile::OpenForReading(bitmap_path);
    if (file.ReadAt(kBitsPerPixelOffset, depth) != sizeof depth) return false;
  } catch (const IoError&) {
    return false;
  }
  if (ReadU16Le(depth, 0) != 24) return false;
  NormaliseLogoCanvas(bitmap);
  return true;
}

}  // namespace flashweld
