#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "image/ImageLayout.h"

namespace flashweld {

inline constexpr int kDirectoryEntryCount = 60;
inline constexpr std::uint32_t kDirectoryEntrySize = 64;
inline constexpr std::size_t kEntryNameSize = 16;

// One entry of the image's file directory, as stored (64 bytes, least significant byte first).
struct DirectoryEntry {
  std::int32_t Offset = 0;  // work image offset of the payload
  std::int32_t Kind = 0;    // picks Size (0) or AltSize (1) as the payload length
  std::int32_t AltSize = 0;
  std::int32_t Size = 0;
  std::array<char, kEntryNameSize> Name{};
  std::array<std::uint8_t, 32> Reserved{};  // kept as loaded
};

using FileDirectory = std::array<DirectoryEntry, kDirectoryEntryCount>;

// The payloads of entries 1 to 59 in memory: buffer k holds entry k + 1's payload. Set aside
// once, for the whole run.
class SlotStore {
 public:
  static constexpr int kBuffers = kDirectoryEntryCount;
  SlotStore() : bytes_(std::size_t{kBuffers} * kFlashBlockSize) {}
  std::span<std::uint8_t, kFlashBlockSize> Buffer(int k) {
    return std::span<std::uint8_t, kFlashBlockSize>(
        bytes_.data() + std::size_t(k) * kFlashBlockSize, kFlashBlockSize);
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace flashweld
