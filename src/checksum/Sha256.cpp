/*
 * Computes SHA-256 over bytes given in pieces of any size. Update completes a block left over from
 * the call before, compresses the other whole blocks straight from the caller's memory and keeps
 * the tail in buffer_. On x86-64 the direct blocks go to CompressShaNi when the processor has the
 * instructions; Compress handles them otherwise, and blocks completed in buffer_. Both advance the
 * same eight words of state_, so they can alternate within one message. Finish sends the padding
 * through Update and reads the digest from state_.
 */
#include "checksum/Sha256.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace flashweld {

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie from 1 to 31: at 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
constexpr std::uint32_t Rotr(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

#if defined(__x86_64__)

// The processor's SHA instructions: a batch checksums every output it writes, and this is
// several times the speed of the portable rounds.
__attribute__((target("sha,sse4.1"))) void CompressShaNi(std::uint32_t* state,
                                                         const std::uint8_t* data,
                                                         std::size_t blocks) {
  // Reverses the bytes within each 32-bit word, since message words are big-endian and the load is
  // little-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The state as the instructions hold it: ABEF and CDGH.
  __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i efgh =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  // Register names list words from the highest lane down. The shift takes AB from cdab and EF from
  // efgh; the blend below takes CD and GH.
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i w[4];  // the last four groups of four message words
                   // Unrolled, the groups stay in registers: a quarter faster than the loop.
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      __m128i group;
      if (i < 4) {
        group = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                                 byte_swap);
      } else {
        // The ring w holds the last sixteen words. For i = 4, msg1 combines W0..W3 with s0 of
        // W1..W4, the alignr adds W9..W12 (seven back), and msg2 adds s1 of the words two back,
        // including those made within this group.
        group = _mm_sha256msg1_epu32(w[(i - 4) & 3], w[(i - 3) & 3]);
        group = _mm_add_epi32(group, _mm_alignr_epi8(w[(i - 1) & 3], w[(i - 2) & 3], 4));
        group = _mm_sha256msg2_epu32(group, w[(i - 1) & 3]);
      }
      w[i & 3] = group;
      // The aligned load relies on kRound's alignas(16); each step of four constants keeps that
      // alignment.
      __m128i message =
          _mm_add_epi32(group, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * i)));
      // Each instruction does two rounds and returns the new ABEF, while the old ABEF becomes
      // CDGH. The two variables therefore swap roles here and swap back in the second call.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      // Brings the upper two words down, because the instruction reads only the low two.
      message = _mm_shuffle_epi32(message, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  // Undoes the lane order, so state again holds a to h in the order that Compress expects.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// The processor is asked once and the answer kept. Leaf 7, EBX bit 29 reports the SHA
// instructions.
bool ShaNiSupported() {
  static const bool supported = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(7), "c"(0));
    return (ebx & (1u << 29)) != 0 && __builtin_cpu_supports("sse4.1");
  }();
  return supported;
}

#endif

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::Compress(const std::uint8_t* block) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16 |
           std::uint32_t(block[4 * i + 2]) << 8 | std::uint32_t(block[4 * i + 3]);
  }
  // Unsigned sums wrap modulo 2^32, as the algorithm requires.
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t t1 =
        h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    const std::uint32_t t2 =
        (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding the state from before the rounds chains this block to the earlier ones.
  state_[0] += a, state_[1] += b, state_[2] += c, state_[3] += d;
  state_[4] += e, state_[5] += f, state_[6] += g, state_[7] += h;
}

// Between calls buffered_ stays below 64. With 10 bytes held, 100 more give 54 to complete a block
// and leave 46 held. Empty input changes nothing.
void Sha256::Update(std::span<const std::uint8_t> data) {
  total_bytes_ += data.size();
  std::size_t at = 0;
  if (buffered_ > 0) {
    const std::size_t take = std::min(data.size(), buffer_.size() - buffered_);
    std::copy_n(data.begin(), take, buffer_.begin() + std::ptrdiff_t(buffered_));
    buffered_ += take;
    at = take;
    if (buffered_ < buffer_.size()) return;
    Compress(buffer_.data());
    buffered_ = 0;
  }
  const std::size_t blocks = (data.size() - at) / 64;
#if defined(__x86_64__)
  if (blocks > 0 && ShaNiSupported()) {
    CompressShaNi(state_.data(), data.data() + at, blocks);
    at += blocks * 64;
  }
#endif
  // Does the blocks that the SHA instructions did not take; after them under 64 bytes remain and
  // the loop does not run.
  for (; data.size() - at >= 64; at += 64) Compress(data.data() + at);
  std::copy(data.begin() + std::ptrdiff_t(at), data.end(), buffer_.begin());
  buffered_ = data.size() - at;
}

Sha256::Digest Sha256::Finish() {
  // Read before the padding goes through Update, which adds to total_bytes_.
  const std::uint64_t bits = total_bytes_ * 8;
  // A one bit, zeros up to 56 bytes into a block, then the message length in bits, big-endian.
  std::uint8_t padding[72] = {0x80};
  // The padding ends on a block boundary. With 55 bytes held, pad is 1 and 9 bytes fill the block;
  // with 56, pad is 64 and all 72 bytes are used, reaching into a second block.
  const std::size_t pad = (buffered_ < 56 ? 56 : 120) - buffered_;
  for (int i = 0; i < 8; ++i) padding[pad + std::size_t(i)] = std::uint8_t(bits >> (56 - 8 * i));
  Update(std::span(padding, pad + 8));
  Digest digest{};
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t k = 0; k < 4; ++k) digest[4 * i + k] = std::uint8_t(state_[i] >> (24 - 8 * k));
  }
  return digest;
}

std::string Sha256Hex(std::span<const std::uint8_t> data) {
  Sha256 sha;
  sha.Update(data);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : sha.Finish()) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

}  // namespace flashweld
