/*
 * Converts a 64 KiB key block between its raw form and a compressed layout, which holds a marker,
 * a stream length and an LZO1X stream, with 0xFF elsewhere. The marker tells the two forms apart.
 * KeyBlockToStore joins the parts: it compresses a raw block, and test-decompresses one that
 * already carries the marker. CompressKeyFile does not look at the marker, so whether a file needs
 * compressing has to be asked beforehand.
 */
#include "dld/KeyCompression.h"

#include <algorithm>
#include <vector>

#include "dld/Lzo.h"
#include "platform/ByteFile.h"
#include "platform/ByteOrder.h"
#include "platform/IoError.h"

namespace flashweld {

bool KeyNeedsCompression(const std::string& path) {
  try {
    ByteFile file = ByteFile::OpenForReading(path);
    std::vector<std::uint8_t> head(kKeyMarkerOffset + 4);
    // Shrinks to the bytes actually read, so a file that ends before the marker counts as raw. An
    // unreadable file also answers true.
    head.resize(file.ReadAt(0, head));
    return KeyBlockNeedsCompression(head);
  } catch (const IoError&) {
    return true;
  }
}

bool KeyBlockNeedsCompression(std::span<const std::uint8_t> key) {
  return key.size() < kKeyMarkerOffset + 4 || ReadU32Le(key, kKeyMarkerOffset) != kKeyMarker;
}

// Short input is padded with 0xFF and anything past 64 KiB is ignored, so the stream always stands
// for a full block.
std::optional<std::vector<std::uint8_t>> CompressKeyBlock(std::span<const std::uint8_t> raw) {
  std::vector<std::uint8_t> filled(kKeyBlockSize, 0xFF);
  std::copy_n(raw.begin(), std::min<std::size_t>(raw.size(), kKeyBlockSize), filled.begin());
  const auto stream = CompressLzo1x(filled);
  // This bound keeps the copy of the stream below inside the block.
  if (!stream || stream->size() > kMaxKeyStream) return std::nullopt;

  std::vector<std::uint8_t> block(kKeyBlockSize, 0xFF);
  WriteU32Le(block, kKeyMarkerOffset, kKeyMarker);
  WriteU32Le(block, kKeyStreamLengthOffset, std::uint32_t(stream->size()));
  std::copy(stream->begin(), stream->end(), block.begin() + kKeyStreamOffset);
  return block;
}

bool CompressKeyFile(const std::string& key_path, const std::string& output_path) {
  std::vector<std::uint8_t> raw(kKeyBlockSize, 0xFF);
  try {
    ByteFile key = ByteFile::OpenForReading(key_path);
    // A short read is accepted: the bytes not reached keep their 0xFF.
    key.ReadAt(0, raw);
  } catch (const IoError&) {
    return false;
  }
  const auto block = CompressKeyBlock(raw);
  if (!block) return false;
  try {
    return WriteFileInOneStep(output_path, [&](ByteFile& output) {
      output.WriteAt(0, *block);
      return true;
    });
  } catch (const IoError&) {
    return false;
  }
}

Checked<std::vector<std::uint8_t>> DecompressKeyBlock(std::span<const std::uint8_t> block) {
  const auto fail = [](std::string what) { return Problem{std::move(what)}; };
  if (block.size() < kKeyBlockSize) return fail("the key block is shorter than 65536 bytes");
  if (ReadU32Le(block, kKeyMarkerOffset) != kKeyMarker)
    return fail("the key block has no marker 1");
  const std::uint32_t n = ReadU32Le(block, kKeyStreamLengthOffset);
  // Checked before subspan, which requires the range to lie within the block.
  if (n > kMaxKeyStream) {
    return fail("its stream length " + std::to_string(n) + " runs past the block (at most 65448)");
  }
  std::vector<std::uint8_t> raw(kKeyBlockSize);
  const LzoDecompressed result = DecompressLzo1x(block.subspan(kKeyStreamOffset, n), raw);
  if (result.status != LzoStatus::Ok) return fail(Describe(result.status));
  // A stream can decompress without error and still be too short for a key block.
  if (result.size != kKeyBlockSize) {
    return fail("its stream decompresses to " + std::to_string(result.size) + " bytes, not 65536");
  }
  return raw;
}

std::string CompressedKeyBlockProblem(std::span<const std::uint8_t> block) {
  return DecompressKeyBlock(block).problem();
}

// The flag in the result is true when the block was compressed here, false when the given bytes
// are passed on unchanged.
Checked<StoredKeyBlock> KeyBlockToStore(std::span<const std::uint8_t> key) {
  if (KeyBlockNeedsCompression(key)) {
    auto compressed = CompressKeyBlock(key);
    if (!compressed) {
      return Problem{"the key block does not compress into the 65448 bytes that the compressed "
                     "layout has room for"};
    }
    return StoredKeyBlock{std::move(*compressed), true};
  }
  if (const std::string problem = CompressedKeyBlockProblem(key); !problem.empty()) {
    return Problem{"the key block is in the compressed layout, but " + problem};
  }
  return StoredKeyBlock{std::vector<std::uint8_t>(key.begin(), key.end()), false};
}

}  // namespace flashweld
