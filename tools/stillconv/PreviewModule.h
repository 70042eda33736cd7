#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The still previews as a module of their own: flashweld-cli loads it only when it meets a
// still, so that its other runs do not load libavcodec. Module and program are built together,
// so the entry takes C++ types.
namespace flashweld::stillconv {

// True when the bytes begin as an MPEG-2 video elementary stream does: a sequence header.
inline bool LooksLikeMpegStill(std::span<const std::uint8_t> stream) {
  static constexpr std::uint8_t kSequenceHeader[] = {0x00, 0x00, 0x01, 0xB3};
  return stream.size() >= sizeof kSequenceHeader &&
         std::equal(std::begin(kSequenceHeader), std::end(kSequenceHeader), stream.begin());
}

inline constexpr const char* kPreviewModuleName = "flashweld-stillpreview";
inline constexpr const char* kPreviewEntryName = "FlashweldStillPreviewPng";

// The first picture of an MPEG-2 stream as a PNG file's bytes, with its size; false, with
// problem saying why, when none decodes.
using PreviewEntry = bool (*)(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& png,
                              int& width, int& height, std::string& problem);

}  // namespace flashweld::stillconv
