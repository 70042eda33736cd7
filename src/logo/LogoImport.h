#pragma once

#include <string>

namespace flashweld {

class Bitmap;

inline constexpr int kLogoWidth = 720;
inline constexpr int kLogoHeightPal = 576;
inline constexpr int kLogoHeightNtsc = 480;

// True when the bitmap file at bitmap_path has 24 bits per pixel; the bitmap's canvas is then
// made 720 wide and 576 (heights above 528) or 480 high. False leaves the bitmap as it was.
bool CheckLogoBitmap(Bitmap& bitmap, const std::string& bitmap_path);

}  // namespace flashweld
