#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "logo/Bitmap.h"

namespace flashweld {

// Decodes the region of a JPEG file with libjpeg: colour pictures become 24-bit bitmaps, greyscale
// ones 8-bit bitmaps with a grey palette. A reduced region is scaled by the decoder (1/2, 1/4 or
// 1/8) before pixels are dropped. Decoding stops below the region's last row; the file is read a
// piece at a time. Raises PictureError naming the file for anything that is not a whole, sound
// JPEG as far as it is decoded (data that ends early included), for pictures larger than
// 16384 x 16384, for more than 100 progressive scans, for pictures that would take the decoder
// more than 256 MiB and for pictures coded in several scans of more than 12 MiB; IoError when
// the file cannot be read or holds more than 64 MiB.
Bitmap LoadJpeg(const std::string& path, const PictureRegion& region = {});
Bitmap DecodeJpeg(std::span<const std::uint8_t> data, const std::string& name,
                  const PictureRegion& region = {});
// Several regions of one picture, each as LoadJpeg would deliver it. A picture coded in several
// scans is decoded once for all of them; one coded in one scan once for each, where each stops
// below its region. declared, when given, receives the picture's own size and the depth the
// regions have.
std::vector<Bitmap> LoadJpegRegions(const std::string& path, std::span<const PictureRegion> regions,
                                    BitmapInfo* declared = nullptr);
std::vector<Bitmap> DecodeJpegRegions(std::span<const std::uint8_t> data, const std::string& name,
                                      std::span<const PictureRegion> regions,
                                      BitmapInfo* declared = nullptr);

}  // namespace flashweld
