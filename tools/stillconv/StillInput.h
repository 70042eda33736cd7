#pragma once

namespace flashweld {
class Bitmap;
}

namespace flashweld::stillconv {

inline constexpr int kStillWidth = 720;

// What the converter takes: the normalised logo bitmap. Raises std::invalid_argument for anything
// but a 24-bit bitmap of 720 x 576 or 720 x 480. Apart from the encoder, so that it builds and is
// fuzzed without libav.
void CheckStillInput(const Bitmap& bitmap);

}  // namespace flashweld::stillconv
