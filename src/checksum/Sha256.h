#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace flashweld {

// SHA-256 (FIPS 180-4), for the digests that a manifest records of every file it names: a
// changed file is told from an unchanged one by its digest.
class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  void Update(std::span<const std::uint8_t> data);
  // The digest of everything given so far; the object is spent afterwards.
  Digest Finish();

 private:
  void Compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t total_bytes_ = 0;
};

// The digest of data as 64 lower-case hex digits.
std::string Sha256Hex(std::span<const std::uint8_t> data);

}  // namespace flashweld
