#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "logo/LogoImport.h"

// The still previews as a module of their own: flashweld-cli loads it only when it meets a
// still, so that its other runs do not load libavcodec. Module and program may each bring their
// own C++ runtime, so the entry speaks C: plain pointers and sizes, and memory that the module
// hands out goes back through the module's own free function.
namespace flashweld {

// True when the bytes begin as an MPEG-2 video elementary stream does: a sequence header.
inline bool LooksLikeMpegStill(std::span<const std::uint8_t> stream) {
  static constexpr std::uint8_t kSequenceHeader[] = {0x00, 0x00, 0x01, 0xB3};
  return stream.size() >= sizeof kSequenceHeader &&
         std::equal(std::begin(kSequenceHeader), std::end(kSequenceHeader), stream.begin());
}

// Why a still gets no preview, told from its headers alone: empty when it may be decoded. The
// decoder takes the picture's size from every sequence header in the stream (12 bits each way),
// widened by the 2 high bits each of every sequence extension, and spends memory and time in
// proportion to whatever size they give; only a still of this device's sizes is worth decoding. A
// start code cannot occur inside coded data, so a scan finds them all.
inline std::string StillSizeProblem(std::span<const std::uint8_t> stream) {
  int width = 0;
  int height = 0;
  bool sized = false;
  // Judged once the extension that may follow a header has widened its size.
  const auto judged = [&]() -> std::string {
    if (!sized ||
        (width == kLogoWidth && (height == kLogoHeightPal || height == kLogoHeightNtsc))) {
      return {};
    }
    return "declares " + std::to_string(width) + " x " + std::to_string(height) +
           "; a still of this device is " + std::to_string(kLogoWidth) + " x " +
           std::to_string(kLogoHeightPal) + " or " + std::to_string(kLogoWidth) + " x " +
           std::to_string(kLogoHeightNtsc);
  };
  for (std::size_t at = 0; at + 4 <= stream.size(); ++at) {
    if (stream[at] != 0 || stream[at + 1] != 0 || stream[at + 2] != 1) continue;
    const std::uint8_t code = stream[at + 3];
    // An extension start code, then 4 bits that name the sequence extension.
    const bool extension = code == 0xB5 && at + 4 < stream.size() && stream[at + 4] >> 4 == 1;
    const bool header = code == 0xB3;
    if (!extension) {
      if (std::string problem = judged(); !problem.empty()) return problem;
    }
    if (header || extension) {
      if (at + 7 > stream.size()) {
        return std::string("ends inside a sequence ") + (header ? "header" : "extension") +
               ", so the picture's size is unknown";
      }
      const std::uint8_t* field = stream.data() + at + 4;
      if (header) {
        width = field[0] << 4 | field[1] >> 4;
        height = (field[1] & 0x0F) << 8 | field[2];
        sized = true;
      } else {
        width |= ((field[1] & 0x01) << 1 | field[2] >> 7) << 12;
        height |= (field[2] >> 5 & 0x03) << 12;
      }
    }
    at += 3;
  }
  return judged();
}

inline constexpr const char* kPreviewModuleName = "flashweld-stillpreview";
inline constexpr const char* kPreviewEntryName = "FlashweldStillPreviewPng";
inline constexpr const char* kPreviewFreeName = "FlashweldStillPreviewFree";

}  // namespace flashweld

extern "C" {

// The first picture of an MPEG-2 stream as a PNG file's bytes, with its size. Returns 1 and sets
// *png, *png_size, *width and *height; else returns 0 and sets *problem to a NUL-terminated
// sentence saying why. Whatever it sets in *png or *problem is released by the free entry.
typedef int (*FlashweldStillPreviewPngFn)(const std::uint8_t* stream, std::size_t stream_size,
                                          std::uint8_t** png, std::size_t* png_size, int* width,
                                          int* height, char** problem);
typedef void (*FlashweldStillPreviewFreeFn)(void* memory);
}
