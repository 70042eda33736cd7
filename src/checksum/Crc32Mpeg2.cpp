#include "checksum/Crc32Mpeg2.h"

#include <array>
#include <cstring>

#include "checksum/Crc32Mpeg2Paths.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace flashweld {

namespace crc32mpeg2 {

namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7;

using Table = std::array<std::uint32_t, 256>;

// Row k gives the register's change for a byte followed by k zero bytes, so sixteen bytes can be
// looked up independently and combined with XOR.
constexpr std::array<Table, 16> MakeSlices() {
  std::array<Table, 16> slices{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t reg = i << 24;
    for (int round = 0; round < 8; ++round) {
      reg = (reg & 0x80000000u) ? (reg << 1) ^ kPolynomial : reg << 1;
    }
    slices[0][i] = reg;
  }
  for (std::size_t k = 1; k < slices.size(); ++k) {
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint32_t previous = slices[k - 1][i];
      slices[k][i] = (previous << 8) ^ slices[0][previous >> 24];
    }
  }
  return slices;
}

constexpr std::array<Table, 16> kSlices = MakeSlices();
constexpr const Table& kTable = kSlices[0];

}  // namespace

std::uint32_t UpdateTable(std::uint32_t crc, std::span<const std::uint8_t> data) {
  for (const std::uint8_t byte : data) {
    crc = kTable[(crc >> 24) ^ byte] ^ (crc << 8);
  }
  return crc;
}

std::uint32_t UpdateSlicing16(std::uint32_t crc, std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  const auto& t = kSlices;
  for (; n >= 16; p += 16, n -= 16) {
    // The register lines up with the first four bytes: the first byte meets its top eight bits.
    const std::uint32_t head = crc ^ (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                      std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]});
    crc = t[15][head >> 24] ^ t[14][(head >> 16) & 0xFF] ^ t[13][(head >> 8) & 0xFF] ^
          t[12][head & 0xFF] ^ t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^
          t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^
          t[0][p[15]];
  }
  for (; n > 0; ++p, --n) {
    crc = kTable[(crc >> 24) ^ *p] ^ (crc << 8);
  }
  return crc;
}

#if defined(__x86_64__)

namespace {

#define FLASHWELD_PCLMUL __attribute__((target("pclmul,sse4.1")))

// x^n mod P, the remainder that stands for n zero bits after a one.
constexpr std::uint32_t XPowerModP(unsigned n) {
  std::uint32_t reg = 1;
  for (unsigned i = 0; i < n; ++i) {
    reg = (reg & 0x80000000u) ? (reg << 1) ^ kPolynomial : reg << 1;
  }
  return reg;
}

// Moving a 128-bit block B = H*x^64 + L on by D bits multiplies it by x^D. Modulo P that is
// H*(x^(D+64) mod P) + L*(x^D mod P): two carry-less products of at most 95 bits, which fit in
// a block again. The low half of the constant holds x^D mod P, the high half x^(D+64) mod P.
template <unsigned kDistance>
FLASHWELD_PCLMUL inline __m128i FoldConstants() {
  constexpr std::uint32_t kLow = XPowerModP(kDistance);
  constexpr std::uint32_t kHigh = XPowerModP(kDistance + 64);
  return _mm_set_epi64x(kHigh, kLow);
}

FLASHWELD_PCLMUL inline __m128i Fold(__m128i block, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(block, constants, 0x11),
                       _mm_clmulepi64_si128(block, constants, 0x00));
}

// Sixteen bytes as one polynomial: the first byte's top bit is the highest power, bit 127.
FLASHWELD_PCLMUL inline __m128i LoadBlock(const std::uint8_t* p, __m128i reverse) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

}  // namespace

FLASHWELD_PCLMUL std::uint32_t UpdatePclmul(std::uint32_t crc, std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  // The four chains below start from four whole blocks; shorter input goes to the tables.
  if (n < 64) return UpdateSlicing16(crc, data);

  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // The register is added to the first 32 bits of the message, as the table paths do.
  __m128i x0 = _mm_xor_si128(LoadBlock(p, reverse), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  __m128i x1 = LoadBlock(p + 16, reverse);
  __m128i x2 = LoadBlock(p + 32, reverse);
  __m128i x3 = LoadBlock(p + 48, reverse);
  p += 64;
  n -= 64;

  // Four independent chains hide the latency of the multiplier.
  const __m128i by512 = FoldConstants<512>();
  for (; n >= 64; p += 64, n -= 64) {
    x0 = _mm_xor_si128(Fold(x0, by512), LoadBlock(p, reverse));
    x1 = _mm_xor_si128(Fold(x1, by512), LoadBlock(p + 16, reverse));
    x2 = _mm_xor_si128(Fold(x2, by512), LoadBlock(p + 32, reverse));
    x3 = _mm_xor_si128(Fold(x3, by512), LoadBlock(p + 48, reverse));
  }

  const __m128i by128 = FoldConstants<128>();
  x1 = _mm_xor_si128(Fold(x0, by128), x1);
  x2 = _mm_xor_si128(Fold(x1, by128), x2);
  x3 = _mm_xor_si128(Fold(x2, by128), x3);
  for (; n >= 16; p += 16, n -= 16) {
    x3 = _mm_xor_si128(Fold(x3, by128), LoadBlock(p, reverse));
  }

  // What is left is the folded block followed by under sixteen bytes: its CRC from a zero
  // register is the register after the whole input.
  std::uint8_t rest[32];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(x3, reverse));
  std::memcpy(rest + 16, p, n);
  return UpdateSlicing16(0, std::span<const std::uint8_t>(rest, 16 + n));
}

#undef FLASHWELD_PCLMUL

bool PclmulSupported() {
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

#endif

std::span<const Path> AvailablePaths() {
  struct List {
    std::array<Path, 3> paths{};
    std::size_t count = 0;
  };
  static const List list = [] {
    List made;
    made.paths[made.count++] = {"table", UpdateTable};
    made.paths[made.count++] = {"slicing16", UpdateSlicing16};
#if defined(__x86_64__)
    if (PclmulSupported()) made.paths[made.count++] = {"pclmul", UpdatePclmul};
#endif
    return made;
  }();
  return std::span<const Path>(list.paths.data(), list.count);
}

}  // namespace crc32mpeg2

std::uint32_t Crc32Mpeg2Update(std::uint32_t crc, std::span<const std::uint8_t> data) {
  static const crc32mpeg2::UpdateFunction fastest = crc32mpeg2::AvailablePaths().back().update;
  return fastest(crc, data);
}

std::uint32_t Crc32Mpeg2(std::span<const std::uint8_t> data) {
  return Crc32Mpeg2Update(0xFFFFFFFFu, data);
}

}  // namespace flashweld
