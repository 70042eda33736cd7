#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace flashweld {

enum class LzoStatus { Ok, OutputTooLong, InputNotConsumed, Corrupt };

struct LzoDecompressed {
  LzoStatus status;
  std::size_t size;  // bytes produced; meaningful only for Ok
};

// Decompresses exactly one LZO1X stream into out, never writing past its end. A stream that
// would produce more than out.size() bytes, or that leaves input over, does not succeed.
LzoDecompressed DecompressLzo1x(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// Compresses with LZO1X-1 into a buffer of the library's worst-case size; nothing when the
// library reports an error.
std::optional<std::vector<std::uint8_t>> CompressLzo1x(std::span<const std::uint8_t> in);

std::string Describe(LzoStatus status);

}  // namespace flashweld
