#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "logo/Bitmap.h"

namespace flashweld {

// Decodes a JPEG file with libjpeg: colour pictures become 24-bit bitmaps, greyscale ones 8-bit
// bitmaps with a grey palette. Raises PictureError naming the file for anything that is not a
// whole, sound JPEG (data that ends early included), for pictures larger than 16384 x 16384
// and for more than 100 progressive scans; IoError when the file cannot be read.
Bitmap LoadJpeg(const std::string& path);
Bitmap DecodeJpeg(std::span<const std::uint8_t> data, const std::string& name);

}  // namespace flashweld
