#include "logo/LogoImport.h"

#include "logo/Bitmap.h"
#include "platform/ByteFile.h"
#include "platform/ByteOrder.h"
#include "platform/IoError.h"

namespace flashweld {

namespace {

constexpr std::uint64_t kBitsPerPixelOffset = 28;
constexpr int kHeightThreshold = 528;

}  // namespace

bool CheckLogoBitmap(Bitmap& bitmap, const std::string& bitmap_path) {
  std::uint8_t depth[2] = {};
  try {
    ByteFile file = ByteFile::OpenForReading(bitmap_path);
    if (file.ReadAt(kBitsPerPixelOffset, depth) != sizeof depth) return false;
  } catch (const IoError&) {
    return false;
  }
  if (ReadU16Le(depth, 0) != 24) return false;
  if (bitmap.Width() != kLogoWidth) bitmap.SetWidth(kLogoWidth);
  bitmap.SetHeight(bitmap.Height() > kHeightThreshold ? kLogoHeightPal : kLogoHeightNtsc);
  return true;
}

}  // namespace flashweld
