#include "dld/KeyCompression.h"

#include <vector>

#include "dld/Lzo.h"
#include "platform/ByteFile.h"
#include "platform/ByteOrder.h"
#include "platform/IoError.h"

namespace flashweld {

bool KeyNeedsCompression(const std::string& path) {
  try {
    ByteFile file = ByteFile::OpenForReading(path);
    std::uint8_t marker[4] = {};
    if (file.ReadAt(kKeyMarkerOffset, marker) != sizeof marker) return true;
    return ReadU32Le(marker, 0) != kKeyMarker;
  } catch (const IoError&) {
    return true;
  }
}

bool CompressKeyFile(const std::string& key_path, const std::string& output_path) {
  std::vector<std::uint8_t> raw(kKeyBlockSize, 0xFF);
  try {
    ByteFile key = ByteFile::OpenForReading(key_path);
    key.ReadAt(0, raw);
  } catch (const IoError&) {
    return false;
  }
  const auto stream = CompressLzo1x(raw);
  if (!stream || stream->size() > kMaxKeyStream) return false;

  std::vector<std::uint8_t> block(kKeyBlockSize, 0xFF);
  WriteU32Le(block, kKeyMarkerOffset, kKeyMarker);
  WriteU32Le(block, kKeyStreamLengthOffset, std::uint32_t(stream->size()));
  std::copy(stream->begin(), stream->end(), block.begin() + kKeyStreamOffset);
  try {
    return WriteFileInOneStep(output_path, [&](ByteFile& output) {
      output.WriteAt(0, block);
      return true;
    });
  } catch (const IoError&) {
    return false;
  }
}

std::string CompressedKeyBlockProblem(std::span<const std::uint8_t> block) {
  if (block.size() < kKeyBlockSize) return "the key block is shorter than 65536 bytes";
  if (ReadU32Le(block, kKeyMarkerOffset) != kKeyMarker) return "the key block has no marker 1";
  const std::uint32_t n = ReadU32Le(block, kKeyStreamLengthOffset);
  if (n > kMaxKeyStream) {
    return "its stream length " + std::to_string(n) + " runs past the block (at most 65448)";
  }
  std::vector<std::uint8_t> raw(kKeyBlockSize);
  const LzoDecompressed result = DecompressLzo1x(block.subspan(kKeyStreamOffset, n), raw);
  if (result.status != LzoStatus::Ok) return Describe(result.status);
  if (result.size != kKeyBlockSize) {
    return "its stream decompresses to " + std::to_string(result.size) + " bytes, not 65536";
  }
  return {};
}

}  // namespace flashweld
