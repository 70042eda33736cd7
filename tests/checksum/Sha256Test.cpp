#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "checksum/Sha256.h"

namespace flashweld {
namespace {

std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The example messages of FIPS 180-4's SHA-256 examples and NIST's test vectors, with the
// padding cases around one block: 55 bytes fit one block, 56 need a second.
TEST(Sha256, StandardTestVectors) {
  const std::string million_a(1000000, 'a');
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {million_a, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 20));
    EXPECT_EQ(Sha256Hex(AsBytes(c.message)), c.digest);
  }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::vector<std::uint8_t> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7 + 3);
  const std::string whole = Sha256Hex(data);
  // Cuts inside, at and across the 64-byte block boundary.
  for (const std::size_t cut : {1u, 55u, 56u, 63u, 64u, 65u, 128u, 999u}) {
    SCOPED_TRACE(cut);
    Sha256 sha;
    sha.Update(std::span(data).first(cut));
    sha.Update(std::span(data).subspan(cut));
    std::string hex;
    for (const std::uint8_t byte : sha.Finish()) {
      static constexpr char kDigits[] = "0123456789abcdef";
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 15];
    }
    EXPECT_EQ(hex, whole);
  }
}

}  // namespace
}  // namespace flashweld
