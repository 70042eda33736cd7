#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flashweld {
class Bitmap;
}

namespace flashweld::stillconv {

inline constexpr std::size_t kMaxStillSize = 32768;

// One picture as the encoder takes it: 4:2:0 planes converted from a 24-bit bitmap.
class StillPicture {
 public:
  // Raises std::invalid_argument for anything but a 24-bit bitmap of 720 x 576 or 720 x 480
  // (CheckStillInput).
  explicit StillPicture(const Bitmap& bitmap);
  ~StillPicture();
  StillPicture(const StillPicture&) = delete;
  StillPicture& operator=(const StillPicture&) = delete;
  int Height() const;
  const void* Frame() const { return frame_; }

 private:
  void* frame_ = nullptr;  // an AVFrame
};

// Quantiser settings of one encode: the scale code, and whether the non-linear scale is used.
struct Quantiser {
  int code = 1;
  bool non_linear = false;
};

// One intra-coded frame as an MPEG-2 video elementary stream: sequence header (display aspect
// 4:3; 25 Hz for 576 lines, 30000/1001 Hz for 480), the picture, the sequence end code.
std::vector<std::uint8_t> EncodeStill(const StillPicture& picture, Quantiser quantiser);

struct StillResult {
  std::vector<std::uint8_t> stream;
  Quantiser quantiser;
  int encodes = 0;  // how many encodes the search took
};

// The finest quantiser whose stream fits in limit bytes: the linear scale first, then the
// non-linear scale, whose coarser steps let even noise fit. Nothing when nothing fits.
std::optional<StillResult> EncodeFinestFitting(const StillPicture& picture,
                                               std::size_t limit = kMaxStillSize);

// stillconv -c NAME.bmp: returns the exit status; reasons go to err, one line.
int RunStillconv(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace flashweld::stillconv
