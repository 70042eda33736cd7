#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "logo/Bitmap.h"

namespace flashweld::stillconv {

inline constexpr int kStillWidth = 720;

// What the converter takes: the normalised logo bitmap. Raises std::invalid_argument for anything
// but a 24-bit bitmap of 720 x 576 or 720 x 480. Apart from the encoder, so that it builds and is
// fuzzed without libav.
void CheckStillInput(const BitmapInfo& info);

// The converter's input file, its size and depth checked before any pixel is read: nothing but
// a normalised bitmap costs more than its headers. Raises std::invalid_argument as
// CheckStillInput does, PictureError and IoError as Bitmap::Load does.
Bitmap LoadStillInput(const std::string& path);
Bitmap DecodeStillInput(std::span<const std::uint8_t> file, const std::string& name);

}  // namespace flashweld::stillconv
