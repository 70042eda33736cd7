/*
 * Wraps the LZO library's compressor and decompressor in calls that take spans and hand back a
 * failure as a value. Both set the library up first, once per process, and raise an exception if
 * that fails.
 */
#include "dld/Lzo.h"

#include <lzo/lzo1x.h>

#include <mutex>
#include <stdexcept>

namespace flashweld {

namespace {

void InitialiseLzoOnce() {
  static std::once_flag once;
  // An exception leaves the flag unset, so the next call tries the setup again.
  std::call_once(once, [] {
    if (lzo_init() != LZO_E_OK) throw std::runtime_error("the LZO library failed to initialise");
  });
}

}  // namespace

LzoDecompressed DecompressLzo1x(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  InitialiseLzoOnce();
  // Goes in as the room in out and comes back as the number of bytes written.
  lzo_uint produced = out.size();
  const int result = lzo1x_decompress_safe(in.data(), in.size(), out.data(), &produced, nullptr);
  switch (result) {
    case LZO_E_OK: return {LzoStatus::Ok, produced};
    case LZO_E_OUTPUT_OVERRUN: return {LzoStatus::OutputTooLong, 0};
    case LZO_E_INPUT_NOT_CONSUMED: return {LzoStatus::InputNotConsumed, 0};
    default: return {LzoStatus::Corrupt, 0};
  }
}

std::optional<std::vector<std::uint8_t>> CompressLzo1x(std::span<const std::uint8_t> in) {
  InitialiseLzoOnce();
  // Data that does not compress grows a little: 65536 bytes get 65536 + 4096 + 67 = 69699 bytes of
  // room.
  std::vector<std::uint8_t> out(in.size() + in.size() / 16 + 64 + 3);
  std::vector<std::uint8_t> work_memory(LZO1X_1_MEM_COMPRESS);
  lzo_uint produced = out.size();
  if (lzo1x_1_compress(in.data(), in.size(), out.data(), &produced, work_memory.data()) !=
      LZO_E_OK) {
    return std::nullopt;
  }
  out.resize(produced);
  return out;
}

std::string Describe(LzoStatus status) {
  switch (status) {
    case LzoStatus::Ok: return "decompressed";
    case LzoStatus::OutputTooLong: return "the data decompresses to more than 65536 bytes";
    case LzoStatus::InputNotConsumed: return "bytes are left over after the compressed stream";
    case LzoStatus::Corrupt: return "the compressed stream is damaged";
  }
  return "the compressed stream is damaged";
}

}  // namespace flashweld
