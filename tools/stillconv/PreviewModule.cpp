#include "stillconv/PreviewModule.h"

#include <exception>

#include "stillconv/StillPreview.h"

extern "C" bool FlashweldStillPreviewPng(std::span<const std::uint8_t> stream,
                                         std::vector<std::uint8_t>& png, int& width, int& height,
                                         std::string& problem) {
  using namespace flashweld::stillconv;
  // Nothing is thrown across the module's edge.
  try {
    const auto picture = DecodeStill(stream, problem);
    if (!picture) return false;
    auto bytes = EncodePng(*picture, problem);
    if (!bytes) return false;
    png = std::move(*bytes);
    width = picture->width;
    height = picture->height;
    return true;
  } catch (const std::exception& error) {
    problem = error.what();
    return false;
  }
}

// The entry has the type that the program calls it by.
static_assert(
    std::is_same_v<decltype(&FlashweldStillPreviewPng), flashweld::stillconv::PreviewEntry>);
