#pragma once

// The separate ways of computing Crc32Mpeg2Update, for tests and benchmarks to run one by one.
// Crc32Mpeg2Update picks the fastest that the processor runs; every path gives the same result.

#include <cstdint>
#include <span>
#include <string_view>

namespace flashweld::crc32mpeg2 {

using UpdateFunction = std::uint32_t (*)(std::uint32_t crc, std::span<const std::uint8_t> data);

// One byte per step from a 256-entry table: the simplest, and the reference for the others.
std::uint32_t UpdateTable(std::uint32_t crc, std::span<const std::uint8_t> data);

// Sixteen bytes per step from sixteen tables; runs on any processor.
std::uint32_t UpdateSlicing16(std::uint32_t crc, std::span<const std::uint8_t> data);

#if defined(__x86_64__)
// Carry-less multiplication folding 64 bytes per step. Only call it where PclmulSupported().
std::uint32_t UpdatePclmul(std::uint32_t crc, std::span<const std::uint8_t> data);
bool PclmulSupported();
#endif

struct Path {
  std::string_view name;
  UpdateFunction update;
};

// The paths this processor can run, the table first and the one Crc32Mpeg2Update uses last.
std::span<const Path> AvailablePaths();

}  // namespace flashweld::crc32mpeg2
