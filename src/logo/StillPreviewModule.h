#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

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
