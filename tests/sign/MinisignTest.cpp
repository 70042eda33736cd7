/*
 * Tests the reading, unlocking, signing and verifying of keys and signatures in minisign's format,
 * against fixed samples and, outside Windows, against the minisign program if it is on the PATH. A
 * secret key goes through ReadMinisignSecretKeyFile and then UnlockMinisignSecretKey before
 * MinisignSignature can use it, while VerifyMinisignSignature needs only the public key, the
 * message and the signature file. These calls return Checked values that hold a result or a
 * problem text, and the tests compare both. Small base64 and line helpers alter single fields of a
 * valid sample, so that a refusal can be traced to one change.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <filesystem>
#include <string>
#include <vector>

#include "SignFixtures.h"
#include "TestSupport.h"
#include "sign/Minisign.h"

namespace flashweld {
namespace {

using test::kEncryptedKey;
using test::kPassword;
using test::kPublicKey;
using test::kSecretKey;
// Gives a view of the string's bytes, not a copy, so the string must outlive the span. A temporary
// passed straight into a call is fine, since it lives until the whole expression is done.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The public key of another key pair, and what minisign -S made of kReport with the test key
// pair (the second one with -l, which signs the file whole) and with the other.
const std::string kReport = "unit,status\r\nSN-1,succeeded\r\n";
// The same text stands after "trusted comment: " in kSignature. Signing is compared byte for byte,
// so the two must change together.
const std::string kTrustedComment = "timestamp:1700000000\tfile:report.csv\thashed";
// A signature file has four lines: a free comment, the base64 of 74 bytes (2 for the algorithm, 8
// for the key id, 64 for the signature), the trusted comment, and the base64 of the 64-byte global
// signature. The last one covers the signature and the trusted comment, which is why a changed
// comment is noticed although the file still matches.
const std::string kSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUTLv9IlPCdFHITwS0JQg6xeMcZxsdFFUfCauZKHbHVjNcNheOIzTFQjGkexEQIBGywWMMOvNl86gIHEF64LDk/"
    "QpWVyglg4"
    "3gU=\n"
    "trusted comment: timestamp:1700000000\tfile:report.csv\thashed\n"
    "Ej8CEC19d1z4QK4uxE8xonpV+AUmBOelIgIJelU5uNMKd6hfnufX1e6whDRDLBJV0MDNHGl1lB5Fl6/3TYhxAw==\n";
const std::string kWholeSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RWTLv9IlPCdFHF7oMydsXiwumbB1PTGs2BDD9i2iejN8EBlh24+Ot96ws7KjnETBxHom1/"
    "UTLXBmhSKXfturcShkv1K0RAVj"
    "0wo=\n"
    "trusted comment: timestamp:1700000000\tfile:report.csv\n"
    "63vrCYdATi38nmBU07Gm6w6t0lmN6tp1wiLQPDABKswFcjbgb5hFNfedMZjd+F+jvyaHb0R+2QVhz8B7MMAlCQ==\n";
const std::string kOtherPublicKey =
    "untrusted comment: minisign public key D5619D1E25A78BED\n"
    "RWTti6clHp1h1UC9mSHOirLxuKKPgYbDWnuBrDVNehLAGBrHdcw2i0SJ\n";
const std::string kOtherSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUTti6clHp1h1UtWSF0lQ1BFf4Hy8W1Sy2eZ58tgXKaNh5rMdlcybp7cqusIUumoKR5SVt3zldLg14pyKKGkf7+"
    "3Rbfz5p8s"
    "sw8=\n"
    "trusted comment: other key\n"
    "ofsc8GPX7+My86oRZ2DIq0E5fUtnrzj5gP+sbw67DlyC93CYobF7by8hH3MiJAcwFVew6lZyiRWdHy2ZgDEHBg==\n";

// The longest trusted comment that minisign reads back.
constexpr std::size_t kLongestTrustedComment = 8173;

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Collects six bits per digit and emits a byte as soon as eight are there; count is the number of
// bits not yet emitted. For "QUJD", Q is 16 and U is 20, so bits is 16 * 64 + 20 = 1044 and count
// is 12; shifting right by 4 gives 65, the letter A. Bits already emitted stay in the upper part
// and are cut off by the cast. The input must hold only base64 digits up to the padding.
std::vector<std::uint8_t> FromBase64(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | std::uint32_t(std::string_view(kBase64Digits).find(c));
    if ((count += 6) >= 8) bytes.push_back(std::uint8_t(bits >> (count -= 8)));
  }
  return bytes;
}

// Takes three bytes at a time as a 24-bit group and writes four digits from the top down. A short
// last group is filled with zero bits.
std::string ToBase64(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = std::uint32_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= std::uint32_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= bytes[i + 2];
    for (std::size_t d = 0; d < 4; ++d) {
      // A group with n bytes left has n + 1 real digits. With one byte left, i + 1 equals the
      // size, so digits 0 and 1 are written and digits 2 and 3 become "==".
      text += i + d <= bytes.size() ? kBase64Digits[group >> (18 - 6 * d) & 63] : '=';
    }
  }
  return text;
}

// Splits at line feeds and drops them, but keeps a carriage return as part of its line. Text that
// is not empty must end in a line feed, since start moves on from the one just found. Empty text
// gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Undoes Lines: each line gets its line feed back, the last one included.
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// text with the bytes of its line's base64 data changed from offset on.
std::string Patched(const std::string& text, std::size_t line, std::size_t offset,
                    const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> lines = Lines(text);
  std::vector<std::uint8_t> data = FromBase64(lines[line]);
  // The offset counts decoded bytes, not base64 digits. The copy overwrites and never lengthens
  // data, so offset plus the number of new bytes must stay within it.
  std::copy(bytes.begin(), bytes.end(), data.begin() + std::ptrdiff_t(offset));
  lines[line] = ToBase64(data);
  return Join(lines);
}

// Lines count from 0, so 1 is the line with the key or signature data and 2 is a signature's
// trusted comment. The line must exist already.
std::string WithLine(const std::string& text, std::size_t line, const std::string& replacement) {
  std::vector<std::string> lines = Lines(text);
  lines[line] = replacement;
  return Join(lines);
}

// Gives all eight bytes, lowest first, as a key file stores its scrypt limits. 2 GiB is 0x80000000
// and becomes 00 00 00 80 00 00 00 00.
std::vector<std::uint8_t> LittleEndian(std::uint64_t value) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(std::uint8_t(value >> (8 * i)));
  return bytes;
}

// Runs both steps from file text to usable key and passes on the problem of whichever fails, so a
// test can expect a reading fault and an unlocking fault in the same way. The empty default
// password suits keys that are not encrypted.
Checked<MinisignSecretKey> Unlocked(const std::string& key_file, std::string_view password = {}) {
  const Checked<MinisignKeyFile> file = ReadMinisignSecretKeyFile(Bytes(key_file), "line.key");
  if (!file) return Problem{file.problem()};
  return UnlockMinisignSecretKey(*file, password, "line.key");
}

MinisignPublicKey PublicKey(const std::string& text) {
  const Checked<MinisignPublicKey> key = ReadMinisignPublicKey(Bytes(text), "line.pub");
  // ASSERT_TRUE returns without a value and so cannot be used in a function that returns a key.
  // The failure is recorded here, and an empty key lets the caller carry on.
  EXPECT_TRUE(key) << key.problem();
  return key ? *key : MinisignPublicKey{};
}

// Ed25519 signs the same bytes the same way: what we write of minisign's own key, message and
// trusted comment is, but for the free comment line, what minisign wrote.
TEST(Minisign, SignsByteForByteAsMinisignDoes) {
  const Checked<MinisignSecretKey> key = Unlocked(kSecretKey);
  ASSERT_TRUE(key) << key.problem();
  const Checked<std::string> signature = MinisignSignature(*key, Bytes(kReport), kTrustedComment);
  ASSERT_TRUE(signature) << signature.problem();
  EXPECT_EQ(*signature,
            WithLine(kSignature, 0, "untrusted comment: signature from flashweld secret key"));

  const MinisignPublicKey public_key = PublicKey(kPublicKey);
  EXPECT_EQ(MinisignKeyIdText(key->key_id), "1C45273C25D2BFCB");
  EXPECT_EQ(MinisignPublicKeyOf(*key).key_id, public_key.key_id);
  EXPECT_EQ(MinisignPublicKeyOf(*key).public_key, public_key.public_key);
}

// The signature holds only for the file as signed, with its trusted comment as signed, against
// the key that made it; whole-file and hashed signatures alike.
TEST(Minisign, VerifiesOnlyTheFileAndTrustedCommentAsSigned) {
  const std::string altered_comment =
      WithLine(kSignature, 2, "trusted comment: timestamp:1700000000\tfile:record.jsonl\thashed");
  // The same signature with Windows line ends, which must verify and give the trusted comment back
  // without a carriage return.
  std::string crlf_signature;
  for (char c : kSignature) crlf_signature += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The Ed25519 signature's last byte changed, or the whole-file signature marked as hashed.
  const std::string altered_signature = Patched(kSignature, 1, 73, {0x07});
  // Bytes 0 and 1 name the algorithm. With the hashed mark, the verifier checks against the file's
  // hash a signature that was made over the file itself, and so finds a mismatch.
  const std::string remarked = Patched(kWholeSignature, 1, 0, {'E', 'D'});
  // A public key is also accepted without its comment line, as the base64 line by itself.
  const std::string bare_key = Lines(kPublicKey)[1] + "\n";
  const std::string mismatch = "report.csv.minisig: the signature does not match the file";
  struct Case {
    const char* what;
    std::string public_key, message, signature;
    std::string expected;  // a problem's start, else the trusted comment
  } cases[] = {
      {"hashed", kPublicKey, kReport, kSignature, kTrustedComment},
      {"whole file", kPublicKey, kReport, kWholeSignature, "timestamp:1700000000\tfile:report.csv"},
      {"CR LF line ends", kPublicKey, kReport, crlf_signature, kTrustedComment},
      {"the key's line alone", bare_key, kReport, kSignature, kTrustedComment},
      {"one byte of the file changed", kPublicKey, "unit,status\r\nSN-2,succeeded\r\n", kSignature,
       mismatch},
      {"a byte appended to the file", kPublicKey, kReport + "x", kSignature, mismatch},
      {"a byte appended, whole file", kPublicKey, kReport + "x", kWholeSignature, mismatch},
      {"signature changed", kPublicKey, kReport, altered_signature, mismatch},
      {"whole-file signature marked hashed", kPublicKey, kReport, remarked, mismatch},
      {"trusted comment altered", kPublicKey, kReport, altered_comment,
       "report.csv.minisig: the trusted comment was altered (its signature does not hold)"},
      {"another key's signature", kPublicKey, kReport, kOtherSignature,
       "report.csv.minisig was signed with the key D5619D1E25A78BED, not with the public key's "
       "1C45273C25D2BFCB"},
      {"checked with another key", kOtherPublicKey, kReport, kSignature,
       "report.csv.minisig was signed with the key 1C45273C25D2BFCB, not with the public key's "
       "D5619D1E25A78BED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Checked<std::string> verified = VerifyMinisignSignature(
        PublicKey(c.public_key), Bytes(c.message), Bytes(c.signature), "report.csv.minisig");
    // One expected text serves both outcomes. A case that wrongly verifies compares its trusted
    // comment with a problem text, and one that wrongly fails compares a problem with a trusted
    // comment, so either way the test fails. Problems are compared only as far as the expected
    // text goes.
    if (verified) {
      EXPECT_EQ(*verified, c.expected);
    } else {
      EXPECT_EQ(verified.problem().substr(0, c.expected.size()), c.expected) << verified.problem();
    }
  }
}

// Every file that is not what it claims is refused with its name and what is wrong, before any
// key is used; a key that unlocks to the wrong bytes is refused too.
TEST(Minisign, RefusesMalformedKeysAndSignaturesNamingTheFileAndTheFault) {
  // Picks the reader that a case's text is given to. The same text can appear under several kinds,
  // as a public key does when it is offered as a secret one.
  enum Kind { kSecret, kPublic, kSignatureFile };
  const std::string secret = "line.key is not a minisign secret key (";
  const std::string pub = "line.pub is not a minisign public key (";
  const std::string sig = "report.csv.minisig is not a minisign signature (";
  // The patches below use offsets into decoded data. In the 158 bytes of a secret key, 0 is the
  // algorithm, 2 the password method, 4 the checksum method, 38 the operations limit, 46 the
  // memory limit, 54 the key id with the secret half right after its 8 bytes, and 157 the last
  // byte of the checksum. The limits are shown in plain units: 2 << 30 bytes are 2048 MiB, and 1
  // << 40 operations are 1099511627776. 'E', 'D' is refused in a public key, though a signature
  // may carry it.
  struct Case {
    Kind kind;
    const char* what;
    std::string text;
    std::string problem;  // its start
  } cases[] = {
      {kSecret, "empty", "", secret + "0 lines"},
      {kSecret, "a public key", kPublicKey, secret + "its second line is not the base64 of 158"},
      {kSecret, "a signature", kSignature, secret + "4 lines"},
      {kSecret, "no comment", WithLine(kSecretKey, 0, "comment: x"),
       secret + "its first line is not an \"untrusted comment: \""},
      {kSecret, "not base64", WithLine(kSecretKey, 1, "RWQAAEIy*" + Lines(kSecretKey)[1].substr(9)),
       secret + "its second line is not the base64"},
      {kSecret, "cut short", WithLine(kSecretKey, 1, Lines(kSecretKey)[1].substr(0, 100)),
       secret + "its second line is not the base64"},
      {kSecret, "another algorithm", Patched(kSecretKey, 1, 0, {'E', 'C'}),
       secret + "its algorithm is not Ed25519)"},
      {kSecret, "an unknown password method", Patched(kEncryptedKey, 1, 2, {'A', 'r'}),
       secret + "its password is protected by an unknown method)"},
      {kSecret, "another checksum", Patched(kSecretKey, 1, 4, {'S', '2'}),
       secret + "its checksum is not BLAKE2b)"},
      // Just past what minisign -G asks for: refused before scrypt sets anything aside.
      {kSecret, "2 GiB for scrypt", Patched(kEncryptedKey, 1, 46, LittleEndian(2ull << 30)),
       "line.key: its password asks for 2048 MiB of memory, more than the 1024 MiB minisign uses"},
      {kSecret, "2^40 scrypt operations", Patched(kEncryptedKey, 1, 38, LittleEndian(1ull << 40)),
       "line.key: its password asks for 1099511627776 operations, more than the 134217728"},
      {kSecret, "a checksum that does not match", Patched(kSecretKey, 1, 157, {1}),
       "line.key is damaged (the key's checksum does not match)"},
      {kSecret, "a secret half changed", Patched(kSecretKey, 1, 54 + 8, {0, 0, 0, 0}),
       "line.key is damaged (its secret key does not match its public half)"},

      {kPublic, "empty", "\n", pub + "0 lines"},
      {kPublic, "a secret key", kSecretKey, pub + "its key line is not the base64 of 42 bytes"},
      {kPublic, "three lines", kPublicKey + "x\n", pub + "3 lines"},
      {kPublic, "no comment", WithLine(kPublicKey, 0, "public key 1C45273C25D2BFCB"),
       pub + "its first line is not an \"untrusted comment: \""},
      {kPublic, "another algorithm", Patched(kPublicKey, 1, 0, {'E', 'D'}),
       pub + "its algorithm is not Ed25519)"},

      {kSignatureFile, "empty", "", sig + "0 lines"},
      {kSignatureFile, "no trusted comment", Join({Lines(kSignature)[0], Lines(kSignature)[1]}),
       sig + "2 lines"},
      {kSignatureFile, "a line more", kSignature + "x\n", sig + "5 lines"},
      {kSignatureFile, "no comment", WithLine(kSignature, 0, "signature from minisign"),
       sig + "its first line is not an \"untrusted comment: \""},
      {kSignatureFile, "not base64", WithLine(kSignature, 1, "RUTLv9IlPCdFHITwS0JQ"),
       sig + "its second line is not the base64 of 74 bytes)"},
      {kSignatureFile, "a public key's line", WithLine(kSignature, 1, Lines(kPublicKey)[1]),
       sig + "its second line is not the base64 of 74 bytes)"},
      {kSignatureFile, "no trusted comment's prefix",
       WithLine(kSignature, 2, "comment: timestamp:1700000000"),
       sig + "its third line is not a \"trusted comment: \")"},
      {kSignatureFile, "a trusted comment too long for minisign",
       WithLine(kSignature, 2, "trusted comment: " + std::string(kLongestTrustedComment + 1, 'x')),
       sig + "its trusted comment is longer than minisign reads)"},
      {kSignatureFile, "the global signature cut short",
       WithLine(kSignature, 3, Lines(kSignature)[3].substr(0, 84)),
       sig + "its fourth line is not the base64 of 64 bytes)"},
      {kSignatureFile, "another algorithm", Patched(kSignature, 1, 0, {'E', 'C'}),
       sig + "its algorithm is not Ed25519)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string problem;
    if (c.kind == kSecret) {
      // Both reading and unlocking run here, because the damaged keys are well formed and are
      // found out only when they are unlocked.
      problem = Unlocked(c.text, "").problem();
    } else if (c.kind == kPublic) {
      problem = ReadMinisignPublicKey(Bytes(c.text), "line.pub").problem();
    } else {
      // The public key and the report are the right ones, so the signature file alone can cause
      // the refusal.
      problem = VerifyMinisignSignature(PublicKey(kPublicKey), Bytes(kReport), Bytes(c.text),
                                        "report.csv.minisig")
                    .problem();
    }
    // The table gives only the start of each problem, which leaves out tails such as the rest of a
    // sentence after the line count. The whole text is printed on failure.
    EXPECT_EQ(problem.substr(0, c.problem.size()), c.problem) << problem;
  }
}

// An encrypted key gives, with its password and only with it, the same key as its unencrypted
// twin. A key file's scrypt limits are checked again where they are used.
TEST(Minisign, EncryptedKeyUnlocksWithItsPasswordOnly) {
  const Checked<MinisignKeyFile> file = ReadMinisignSecretKeyFile(Bytes(kEncryptedKey), "line.key");
  ASSERT_TRUE(file) << file.problem();
  EXPECT_TRUE(file->encrypted);
  // The sample key asks for only 32768 operations and 16 MiB, so the several unlocks in this test
  // stay cheap.
  EXPECT_EQ(file->opslimit, 32768u);
  EXPECT_EQ(file->memlimit, 16u << 20);
  // A key without encryption unlocks whatever password is given.
  const Checked<MinisignSecretKey> twin = Unlocked(kSecretKey, "ignored without encryption");
  ASSERT_TRUE(twin) << twin.problem();
  EXPECT_FALSE(ReadMinisignSecretKeyFile(Bytes(kSecretKey), "line.key")->encrypted);

  const Checked<MinisignSecretKey> key = UnlockMinisignSecretKey(*file, kPassword, "line.key");
  ASSERT_TRUE(key) << key.problem();
  EXPECT_EQ(key->key_id, twin->key_id);
  EXPECT_EQ(key->secret_key, twin->secret_key);

  // Near misses on purpose: nothing at all, a letter short, another case, and the right password
  // with a line feed behind it. The password must match exactly, with no trimming. A wrong one
  // decrypts to wrong bytes, and the checksum over them is what gives it away.
  for (const std::string& wrong : {std::string(), std::string("line passwor"),
                                   std::string("Line password"), kPassword + "\n"}) {
    SCOPED_TRACE(wrong);
    EXPECT_EQ(UnlockMinisignSecretKey(*file, wrong, "line.key").problem(),
              "line.key: wrong password (the key's checksum does not match)");
  }

  // Refused as it is read, before a password is asked for, and again where it would be used.
  EXPECT_FALSE(ReadMinisignSecretKeyFile(
      Bytes(Patched(kEncryptedKey, 1, 46, LittleEndian(std::uint64_t(1) << 40))), "line.key"));
  // Setting the field in a copy gets past the check made while reading, so only the check in
  // UnlockMinisignSecretKey can refuse it. 1 << 40 bytes are 1048576 MiB, the figure expected in
  // the problem.
  MinisignKeyFile hostile = *file;
  hostile.memlimit = std::uint64_t(1) << 40;
  EXPECT_NE(UnlockMinisignSecretKey(hostile, kPassword, "line.key")
                .problem()
                .find("asks for 1048576 MiB of memory"),
            std::string::npos);
}

// A trusted comment is one line of the signature file, and one that minisign reads whole.
TEST(Minisign, TrustedCommentIsOneLineMinisignCanRead) {
  const Checked<MinisignSecretKey> key = Unlocked(kSecretKey);
  ASSERT_TRUE(key) << key.problem();
  // A line feed could pass off the rest of the comment as another line of the file. The length 3
  // is needed for the NUL, at which a plain literal would end as "a". The last comment is one
  // character over the limit.
  for (const std::string& comment :
       {std::string("report\nforged: yes"), std::string("report\r"), std::string("a\0b", 3),
        std::string(kLongestTrustedComment + 1, 'x')}) {
    SCOPED_TRACE(comment.substr(0, 20));
    EXPECT_FALSE(MinisignSignature(*key, Bytes(kReport), comment));
  }
  // Accepted comments must come back unchanged: the empty one stays empty, blanks and the tab at
  // the ends are kept, and a comment of exactly the longest length still passes.
  for (const std::string& comment : {std::string(), std::string(" leading and trailing blanks\t "),
                                     std::string(kLongestTrustedComment, 'x')}) {
    SCOPED_TRACE(comment.substr(0, 20));
    const Checked<std::string> signature = MinisignSignature(*key, Bytes(kReport), comment);
    ASSERT_TRUE(signature) << signature.problem();
    const Checked<std::string> verified = VerifyMinisignSignature(
        PublicKey(kPublicKey), Bytes(kReport), Bytes(*signature), "report.csv.minisig");
    ASSERT_TRUE(verified) << verified.problem();
    EXPECT_EQ(*verified, comment);
  }
}

#ifndef _WIN32

// The minisign program on the PATH, or nothing.
std::string MinisignOnPath() {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  // Walks the folders between colons. For "/a:/b", of length 5, the first ends at 2 and the second
  // starts at 3; there find has no colon left, std::min turns its npos into 5, and start becomes
  // 6, which ends the loop.
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string program = folders.substr(start, end - start) + "/minisign";
    // An empty entry is skipped, as it would otherwise ask for "/minisign" in the root folder. The
    // first executable match wins, as in a shell.
    if (end > start && ::access(program.c_str(), X_OK) == 0) return program;
    start = end + 1;
  }
  return {};
}

// Runs the real program in a temporary directory that each test gets anew, so relative names such
// as "line.key" mean the same file to minisign, Read and Write.
class MinisignProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    minisign_ = MinisignOnPath();
    // Skipping in SetUp keeps the test body from running, so the tests can rely on minisign_ being
    // set.
    if (minisign_.empty()) GTEST_SKIP() << "minisign is not on the PATH";
  }

  test::ProgramResult Minisign(const std::vector<std::string>& args) {
    return test::RunProgram(minisign_, args, dir_.Path());
  }
  // minisign reads a password from its standard input when that is no terminal.
  test::ProgramResult MinisignWithPassword(const std::string& password, const std::string& args) {
    // The password travels as the shell's $0, so its blanks or quotes are never parsed as script.
    // It is printed twice because making a key asks for it a second time. args, however, becomes
    // part of the script and is split into words by the shell, so it must be plain options and
    // names.
    return test::RunProgram(
        "/bin/sh",
        {"-c", "printf '%s\\n%s\\n' \"$0\" \"$0\" | '" + minisign_ + "' " + args, password},
        dir_.Path());
  }
  std::string Read(const std::string& name) {
    const test::Bytes bytes = test::ReadFile(dir_.File(name));
    return std::string(bytes.begin(), bytes.end());
  }
  void Write(const std::string& name, const std::string& text) {
    test::WriteFile(dir_.File(name), test::Bytes(text.begin(), text.end()));
  }
  // The signature's file name doubles as the name used in problem texts. The strings from Read are
  // temporaries that last until the call returns, long enough for the views of them.
  Checked<std::string> Verify(const std::string& public_key, const std::string& file,
                              const std::string& signature) {
    return VerifyMinisignSignature(PublicKey(Read(public_key)), Bytes(Read(file)),
                                   Bytes(Read(signature)), signature);
  }

  std::string minisign_;
  test::TempProgramDir dir_;
};

// Each verifies what the other signs, hashed or whole, and both refuse a file changed by a byte
// or a signature whose trusted comment was altered.
TEST_F(MinisignProgram, EachVerifiesWhatTheOtherSigns) {
  // -W makes a key without a password, which is why Unlocked needs none below.
  ASSERT_EQ(Minisign({"-G", "-W", "-f", "-p", "line.pub", "-s", "line.key"}).exit_code, 0);
  const Checked<MinisignSecretKey> key = Unlocked(Read("line.key"));
  ASSERT_TRUE(key) << key.problem();
  Write("report.csv", kReport);
  const Checked<std::string> ours =
      MinisignSignature(*key, Bytes(kReport), "file:report.csv\tour comment");
  ASSERT_TRUE(ours) << ours.problem();
  Write("ours.minisig", *ours);
  const test::ProgramResult checked =
      Minisign({"-Vm", "report.csv", "-x", "ours.minisig", "-p", "line.pub"});
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_NE(checked.out.find("Trusted comment: file:report.csv\tour comment"), std::string::npos)
      << checked.out;
  // With -q a good signature prints nothing, so the exit code alone carries the answer. The later
  // checks rely on that.
  const test::ProgramResult quiet =
      Minisign({"-Vm", "report.csv", "-x", "ours.minisig", "-p", "line.pub", "-q"});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");

  // Without -x the signature goes to report.csv.minisig, the name read below. The second call uses
  // -l to sign the file whole and needs a name of its own so as not to replace the first.
  ASSERT_EQ(Minisign({"-S", "-s", "line.key", "-m", "report.csv", "-t", "theirs"}).exit_code, 0);
  ASSERT_EQ(Minisign({"-S", "-l", "-s", "line.key", "-m", "report.csv", "-x", "whole.minisig", "-t",
                      "theirs, whole"})
                .exit_code,
            0);
  const Checked<std::string> theirs = Verify("line.pub", "report.csv", "report.csv.minisig");
  // On failure this compares the problem text instead, so the message shows what went wrong and no
  // missing value is read.
  EXPECT_EQ(theirs ? *theirs : theirs.problem(), "theirs");
  const Checked<std::string> whole = Verify("line.pub", "report.csv", "whole.minisig");
  EXPECT_EQ(whole ? *whole : whole.problem(), "theirs, whole");

  const std::vector<std::string> signatures = {"ours.minisig", "report.csv.minisig",
                                               "whole.minisig"};
  // Only the final byte differs, 0x0b in place of the line feed 0x0a. The length stays the same,
  // so the content must be what gives the change away.
  Write("report.csv", "unit,status\r\nSN-1,succeeded\r\x0b");
  for (const std::string& signature : signatures) {
    SCOPED_TRACE(signature);
    EXPECT_EQ(Minisign({"-Vm", "report.csv", "-x", signature, "-p", "line.pub", "-q"}).exit_code,
              1);
    EXPECT_NE(Verify("line.pub", "report.csv", signature).problem().find("does not match the file"),
              std::string::npos);
  }
  // The signed content has to be back in place first, or the next refusals would be about the file
  // and not the comment.
  Write("report.csv", kReport);
  for (const std::string& signature : signatures) {
    SCOPED_TRACE(signature);
    std::vector<std::string> lines = Lines(Read(signature));
    lines[2] += "!";
    Write(signature, Join(lines));
    EXPECT_EQ(Minisign({"-Vm", "report.csv", "-x", signature, "-p", "line.pub", "-q"}).exit_code,
              1);
    EXPECT_NE(
        Verify("line.pub", "report.csv", signature).problem().find("trusted comment was altered"),
        std::string::npos);
  }

  // The longest trusted comment we write is one minisign still reads.
  const Checked<std::string> longest =
      MinisignSignature(*key, Bytes(kReport), std::string(kLongestTrustedComment, 'x'));
  ASSERT_TRUE(longest) << longest.problem();
  Write("longest.minisig", *longest);
  EXPECT_EQ(
      Minisign({"-Vm", "report.csv", "-x", "longest.minisig", "-p", "line.pub", "-q"}).exit_code,
      0);
}

// minisign signs with our encrypted key given its password, and we unlock the key minisign -G
// encrypts (scrypt's 1 GiB, within our limit) and sign what minisign then verifies.
TEST_F(MinisignProgram, EncryptedKeysAgree) {
  // Uses the sample key with its small scrypt limits, so minisign signs quickly here. The key made
  // further down takes minisign's own, much larger ones.
  Write("small.key", kEncryptedKey);
  Write("small.pub", kPublicKey);
  Write("report.csv", kReport);
  const test::ProgramResult signed_small =
      MinisignWithPassword(kPassword, "-S -s small.key -m report.csv -t small");
  ASSERT_EQ(signed_small.exit_code, 0) << signed_small.err;
  const Checked<std::string> small = Verify("small.pub", "report.csv", "report.csv.minisig");
  EXPECT_EQ(small ? *small : small.problem(), "small");

  // The blank in this password shows that it reaches minisign in one piece.
  const test::ProgramResult made =
      MinisignWithPassword("pass word", "-G -f -p line.pub -s line.key");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string key_file = Read("line.key");
  const Checked<MinisignKeyFile> file = ReadMinisignSecretKeyFile(Bytes(key_file), "line.key");
  ASSERT_TRUE(file) << file.problem();
  EXPECT_TRUE(file->encrypted);
  // 1 << 30 bytes are 1024 MiB, exactly the most that is accepted, so the limit check has to let
  // the limit itself through.
  EXPECT_EQ(file->memlimit, 1u << 30);
  // This runs scrypt with the full 1 GiB, so the test needs that much free memory and takes
  // noticeably longer than the others.
  const Checked<MinisignSecretKey> key = UnlockMinisignSecretKey(*file, "pass word", "line.key");
  ASSERT_TRUE(key) << key.problem();
  const Checked<std::string> ours = MinisignSignature(*key, Bytes(kReport), "encrypted");
  ASSERT_TRUE(ours) << ours.problem();
  Write("ours.minisig", *ours);
  const test::ProgramResult checked =
      Minisign({"-Vm", "report.csv", "-x", "ours.minisig", "-p", "line.pub", "-q"});
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
}

#endif

}  // namespace
}  // namespace flashweld
