#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Checked.h"

namespace flashweld {

// The compressed key block: 80 bytes of 0xFF, the marker 1, the stream's length n, the LZO1X
// stream of the raw 64 KiB key block, and 0xFF to the end of the 64 KiB.
inline constexpr std::uint32_t kKeyBlockSize = 0x10000;
inline constexpr std::uint32_t kKeyMarkerOffset = 80;
inline constexpr std::uint32_t kKeyStreamLengthOffset = 84;
inline constexpr std::uint32_t kKeyStreamOffset = 88;
inline constexpr std::uint32_t kKeyMarker = 1;
inline constexpr std::uint32_t kMaxKeyStream = kKeyBlockSize - kKeyStreamOffset;  // 65448

// True unless the file holds the marker 1 at offset 80 (a file that cannot be opened, or is too
// short to hold the marker, needs compression).
bool KeyNeedsCompression(const std::string& path);
// The same test on a key file's bytes.
bool KeyBlockNeedsCompression(std::span<const std::uint8_t> key);

// Compresses the first 64 KiB of the key file (filled up with 0xFF) into the compressed layout
// at output_path. False when the key file cannot be read, the stream does not fit, or the output
// cannot be written; the output file then keeps what it held.
bool CompressKeyFile(const std::string& key_path, const std::string& output_path);

// The compressed layout of a raw key block (its first 64 KiB, filled up with 0xFF); nothing when
// the stream would not fit the block.
std::optional<std::vector<std::uint8_t>> CompressKeyBlock(std::span<const std::uint8_t> raw);

// The raw 64 KiB that a key block in the compressed layout holds; refused when it is not in
// that layout or its stream is bad.
Checked<std::vector<std::uint8_t>> DecompressKeyBlock(std::span<const std::uint8_t> block);

// Checks a 64 KiB key block in the compressed layout: empty when its stream fits the block and
// decompresses to exactly 64 KiB, else what is wrong.
std::string CompressedKeyBlockProblem(std::span<const std::uint8_t> block);

// A key block's bytes as an image stores them: compressed, unless they are in the compressed
// layout already. Refused when they do not compress into the layout's room, or claim the layout
// with a stream the device could not read.
struct StoredKeyBlock {
  std::vector<std::uint8_t> block;
  bool compressed = false;
};
Checked<StoredKeyBlock> KeyBlockToStore(std::span<const std::uint8_t> key);

}  // namespace flashweld
