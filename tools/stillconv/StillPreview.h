#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace flashweld::stillconv {

// A decoded picture: rows of red, green and blue bytes, top row first.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * 3 bytes a row
};

// The first picture of an MPEG-2 video elementary stream, decoded by libavcodec and converted
// to RGB by libswscale. Nothing when no picture decodes, or when the stream declares a size that
// no still of the device has (StillSizeProblem); problem then says why.
std::optional<RgbPicture> DecodeStill(std::span<const std::uint8_t> stream, std::string& problem);

// The picture as a PNG file's bytes (8-bit RGB, written by libpng). Nothing when libpng refuses
// it; problem then says why.
std::optional<std::vector<std::uint8_t>> EncodePng(const RgbPicture& picture, std::string& problem);

// The picture in a PNG file's bytes, as RGB.
std::optional<RgbPicture> DecodePng(std::span<const std::uint8_t> png, std::string& problem);

}  // namespace flashweld::stillconv
