#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "logo/Bitmap.h"

namespace flashweld {

inline constexpr int kLogoWidth = 720;
inline constexpr int kLogoHeightPal = 576;
inline constexpr int kLogoHeightNtsc = 480;
// The picture area of a thumbnail in the main window.
inline constexpr int kThumbnailWidth = 196;
inline constexpr int kThumbnailHeight = 146;

// What a logo pick decodes of a picture, from one reading, each part at the picture's depth: the
// thumbnail, the whole picture reduced as far as it keeps the thumbnail's size, and what the
// logo's canvas keeps of it, its top-left 720 x 576 pixels (the height decides between 576 and
// 480 only up to 576). No more is decoded, whatever the picture's size.
struct LogoPicture {
  Bitmap thumbnail;
  Bitmap canvas_part;
  int width = 0;  // the picture's own size, as its file declares it
  int height = 0;
};

// Raise PictureError and IoError as LoadJpeg and Bitmap::Load do.
LogoPicture LoadLogoPicture(const std::string& path, bool is_jpeg);
LogoPicture DecodeLogoPicture(std::span<const std::uint8_t> bytes, const std::string& name,
                              bool is_jpeg);

// Makes the canvas of a 24-bit picture 720 wide and 576 (heights above 528) or 480 high: the
// top-left part stays, what is added is white.
void NormaliseLogoCanvas(Bitmap& bitmap);
// The height of the frame that a picture of this height is stored in: 576 or 480.
int LogoFrameHeight(int picture_height);
// How a picture of this size is stored in its logo's frame, as a sentence a user reads ("Stored
// as 300 x 200 in the top-left corner of a white 720 x 480 frame"); empty when the picture is
// the frame's size. A technician sees from it why a logo shows cut off or with a white margin.
std::string LogoFramingNote(int width, int height);

// True when the bitmap file at bitmap_path has 24 bits per pixel; the bitmap's canvas is then
// normalised. False leaves the bitmap as it was.
bool CheckLogoBitmap(Bitmap& bitmap, const std::string& bitmap_path);

}  // namespace flashweld
