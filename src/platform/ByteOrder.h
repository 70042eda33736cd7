/*
 * Reads and writes 8-, 16-, 24- and 32-bit integers at a byte offset in the caller's span. The
 * named functions only fix the width and convert the type; ReadLe and WriteLe do the work. Both
 * check the whole range before they touch a byte, so a field that does not fit throws
 * std::out_of_range and a refused write leaves the span unchanged.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace flashweld {

// Little-endian field access that cannot leave its span: every multi-byte field of the image
// and container formats is stored least significant byte first.
namespace byte_order_detail {
// Compares by subtraction because offset + width could wrap around for a huge offset; the first
// test keeps the subtraction from wrapping. In 10 bytes, width 4 passes at offset 6 and fails at
// 7.
inline void CheckRange(std::size_t span_size, std::size_t offset, std::size_t width) {
  if (offset > span_size || width > span_size - offset) {
    throw std::out_of_range("field of " + std::to_string(width) + " bytes at " +
                            std::to_string(offset) + " lies outside " + std::to_string(span_size) +
                            " bytes");
  }
}

inline std::uint32_t ReadLe(std::span<const std::uint8_t> bytes, std::size_t offset,
                            std::size_t width) {
  CheckRange(bytes.size(), offset, width);
  std::uint32_t value = 0;
  // Starts at the highest byte, so the bytes 34 12 give 0x12, then 0x1234. A width above 4 would
  // shift the top bytes out.
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes[offset + i];
  return value;
}

inline void WriteLe(std::span<std::uint8_t> bytes, std::size_t offset, std::size_t width,
                    std::uint32_t value) {
  CheckRange(bytes.size(), offset, width);
  for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = std::uint8_t(value >> (8 * i));
}
}  // namespace byte_order_detail

inline std::uint8_t ReadU8(std::span<const std::uint8_t> b, std::size_t offset) {
  return std::uint8_t(byte_order_detail::ReadLe(b, offset, 1));
}
inline std::uint16_t ReadU16Le(std::span<const std::uint8_t> b, std::size_t offset) {
  return std::uint16_t(byte_order_detail::ReadLe(b, offset, 2));
}
inline std::uint32_t ReadU24Le(std::span<const std::uint8_t> b, std::size_t offset) {
  return byte_order_detail::ReadLe(b, offset, 3);
}
inline std::uint32_t ReadU32Le(std::span<const std::uint8_t> b, std::size_t offset) {
  return byte_order_detail::ReadLe(b, offset, 4);
}
inline std::int32_t ReadI32Le(std::span<const std::uint8_t> b, std::size_t offset) {
  return static_cast<std::int32_t>(ReadU32Le(b, offset));
}

inline void WriteU8(std::span<std::uint8_t> b, std::size_t offset, std::uint8_t v) {
  byte_order_detail::WriteLe(b, offset, 1, v);
}
inline void WriteU16Le(std::span<std::uint8_t> b, std::size_t offset, std::uint16_t v) {
  byte_order_detail::WriteLe(b, offset, 2, v);
}
// The top byte of v is dropped without an error: 0x01020304 is stored as 04 03 02.
inline void WriteU24Le(std::span<std::uint8_t> b, std::size_t offset, std::uint32_t v) {
  byte_order_detail::WriteLe(b, offset, 3, v);
}
inline void WriteU32Le(std::span<std::uint8_t> b, std::size_t offset, std::uint32_t v) {
  byte_order_detail::WriteLe(b, offset, 4, v);
}
inline void WriteI32Le(std::span<std::uint8_t> b, std::size_t offset, std::int32_t v) {
  WriteU32Le(b, offset, static_cast<std::uint32_t>(v));
}

}  // namespace flashweld
