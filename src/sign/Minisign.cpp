/*
 * Reads minisign key files, signs messages and checks signature files, with libsodium doing the
 * cryptography. Signing goes from LoadSigningKey through ReadMinisignSecretKeyFile, which only
 * parses, and UnlockMinisignSecretKey, which undoes the password and checks the key, to
 * MinisignSignature. Checking needs a public key and the signature file, and
 * VerifyMinisignSignature hands back the trusted comment once both signatures hold. Refusals
 * travel as a Problem inside Checked, while a libsodium that cannot start is thrown as an
 * exception.
 */
#include "sign/Minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/ByteFile.h"
#include "platform/IoError.h"

namespace flashweld {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kSignatureComment =
    "untrusted comment: signature from flashweld secret key";

// minisign reads a trusted comment's line, its prefix and line end included, into a buffer of
// 8192 bytes: a longer one is cut there and the signature no longer read.
constexpr std::size_t kTrustedCommentMax = 8192 - 1 - kTrustedPrefix.size() - 1;

// minisign -G asks scrypt for 1 GiB and 2^25 operations (libsodium's "sensitive" limits); a
// key file that asks for more is refused before scrypt sets anything aside. The margin lets a
// key of other tools with somewhat more work through, never more memory.
constexpr std::uint64_t kMemlimitMax = std::uint64_t(1) << 30;
// 2^27 is 134217728, four times the 2^25 that minisign asks for.
constexpr std::uint64_t kOpslimitMax = std::uint64_t(1) << 27;

// The secret key file's one line of data: the algorithms, the password's parameters and the
// key's block.
constexpr std::size_t kKeyFileSize = 2 + 2 + 2 + 32 + 8 + 8 + 104;
// A signature's line: the algorithm, the key id, the Ed25519 signature.
constexpr std::size_t kSignatureSize = 2 + 8 + 64;
// A public key's line: the algorithm, the key id, the Ed25519 public key.
constexpr std::size_t kPublicKeySize = 2 + 8 + 32;

// sodium_init returns 0 the first time, 1 when it was already done and -1 on failure, hence the
// test for >= 0. The static keeps the outcome, so after a failure each later call throws as well.
void StartSodium() {
  static const bool started = sodium_init() >= 0;
  if (!started) throw std::runtime_error("libsodium cannot start");
}

// A view of the same bytes, not a copy: it and the lines cut from it are valid only as long as the
// caller's buffer.
std::string_view Text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The lines of a file, each without its LF or CR LF; blank lines at its end are dropped, as a
// file saved by an editor may have them.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // find gives npos for a last line without LF; min turns that into the end of the text, so
    // "a\r\nb" yields "a" and "b".
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Skips the LF too, but never past the end, where remove_prefix would be undefined.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The bytes of a line of standard base64 (with its padding) when there are exactly size of them.
std::optional<std::vector<std::uint8_t>> Base64(std::string_view line, std::size_t size) {
  // Room for every group of four characters and three bytes over. The 158 bytes of a secret key
  // file take 212 characters, which gives 212 / 4 * 3 + 3 = 162.
  std::vector<std::uint8_t> bytes(line.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Because end is passed, sodium_base642bin succeeds even when it stops early at a foreign
  // character; comparing end with the line's end is what refuses trailing text.
  if (line.empty() ||
      sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != line.data() + line.size() || length != size) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::string ToBase64(std::span<const std::uint8_t> bytes) {
  // The encoded length counts the terminating NUL: 74 bytes of signature need 101, and 100
  // characters remain after the pop below.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // its NUL
  return text;
}

std::uint64_t LittleEndian64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  // Goes from the highest byte down, so the result does not depend on the machine's byte order: 01
  // 02 followed by six zeros gives 0x0201, that is 513.
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// Whole MiB, the remainder dropped: 2^30 gives "1024 MiB".
std::string MiB(std::uint64_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

// An empty text means the limits are kept; a value equal to a limit passes. Both the reader and
// the unlocking call this, as a MinisignKeyFile handed to the unlocking need not come from the
// reader.
std::string ScryptLimitsProblem(const MinisignKeyFile& file, const std::string& name) {
  if (file.memlimit > kMemlimitMax) {
    return name + ": its password asks for " + MiB(file.memlimit) + " of memory, more than the " +
           MiB(kMemlimitMax) + " minisign uses; refused";
  }
  if (file.opslimit > kOpslimitMax) {
    return name + ": its password asks for " + std::to_string(file.opslimit) +
           " operations, more than the " + std::to_string(kOpslimitMax) + " allowed; refused";
  }
  return {};
}

// minisign's checksum of a secret key: BLAKE2b-256 of the algorithm, the key id and the key.
std::array<std::uint8_t, 32> KeyChecksum(const std::uint8_t* key_id_and_key) {
  std::array<std::uint8_t, 32> checksum{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, checksum.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), 2);
  crypto_generichash_update(&state, key_id_and_key, 8 + 64);
  crypto_generichash_final(&state, checksum.data(), checksum.size());
  sodium_memzero(&state, sizeof state);
  return checksum;
}

Problem NotASignature(const std::string& name, const std::string& why) {
  return Problem{name + " is not a minisign signature (" + why + ")"};
}

}  // namespace

// Prints the id from its last byte to its first, as the little-endian number minisign shows: the
// bytes 01 02 03 04 05 06 07 08 become "0807060504030201".
std::string MinisignKeyIdText(const MinisignKeyId& id) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    text += kDigits[*byte >> 4];
    text += kDigits[*byte & 15];
  }
  return text;
}

// Each copy wipes its own bytes, since an array that was moved from still holds them.
// sodium_memzero is used because the compiler may drop a plain memset on memory about to die.
MinisignSecretKey::~MinisignSecretKey() {
  sodium_memzero(secret_key.data(), secret_key.size());
}

MinisignKeyFile::~MinisignKeyFile() {
  sodium_memzero(key_block.data(), key_block.size());
}

// Splits the file into its fields and refuses forms it does not know, but neither decrypts nor
// checks the key: a wrong password or a damaged key shows up only in UnlockMinisignSecretKey.
Checked<MinisignKeyFile> ReadMinisignSecretKeyFile(std::span<const std::uint8_t> bytes,
                                                   const std::string& name) {
  StartSodium();
  const auto refuse = [&name](const std::string& why) {
    return Problem{name + " is not a minisign secret key (" + why + ")"};
  };
  const std::vector<std::string_view> lines = Lines(Text(bytes));
  if (lines.size() != 2) {
    return refuse(std::to_string(lines.size()) + " lines, not a comment and the key");
  }
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return refuse("its first line is not an \"untrusted comment: \"");
  }
  auto data = Base64(lines[1], kKeyFileSize);
  // The decoded line is the secret key itself when the key has no password.
  const struct Wipe {
    std::optional<std::vector<std::uint8_t>>& bytes;
    // Declared after data, wipe is destroyed before it, so the bytes are still there to clear on
    // each return below.
    ~Wipe() {
      if (bytes) sodium_memzero(bytes->data(), bytes->size());
    }
  } wipe{data};
  if (!data) {
    return refuse("its second line is not the base64 of " + std::to_string(kKeyFileSize) +
                  " bytes");
  }
  const std::uint8_t* at = data->data();
  // Takes the next size bytes and moves at on. There is no bounds check because Base64 has already
  // insisted on exactly kKeyFileSize bytes.
  const auto field = [&at](std::size_t size) {
    const std::uint8_t* start = at;
    at += size;
    return std::string_view(reinterpret_cast<const char*>(start), size);
  };
  // The initializers run from left to right, and that order is the file's layout; swapping them
  // would swap the fields.
  const std::string_view algorithm = field(2), kdf = field(2), checksum = field(2);
  if (algorithm != "Ed") return refuse("its algorithm is not Ed25519");
  MinisignKeyFile file;
  // "Sc" stands for scrypt, two zero bytes for no password. The comparison below gives the length
  // 2 explicitly, as a view made from the literal alone would end at its first NUL.
  if (kdf == "Sc") {
    file.encrypted = true;
  } else if (kdf != std::string_view("\0\0", 2)) {
    return refuse("its password is protected by an unknown method");
  }
  if (checksum != "B2") return refuse("its checksum is not BLAKE2b");
  // After the 6 bytes of algorithms come the salt (32), the two limits (8 each) and the key's
  // block (104), together the 158 of kKeyFileSize.
  std::copy_n(at, file.salt.size(), file.salt.begin());
  at += file.salt.size();
  file.opslimit = LittleEndian64(at);
  file.memlimit = LittleEndian64(at + 8);
  at += 16;
  std::copy_n(at, file.key_block.size(), file.key_block.begin());
  // Without a password scrypt is never run, so the limits in the file do not matter.
  if (file.encrypted) {
    if (std::string problem = ScryptLimitsProblem(file, name); !problem.empty()) {
      return Problem{problem};
    }
  }
  return file;
}

// The block holds the key id in bytes 0 to 7, the secret key in 8 to 71 and the checksum in 72 to
// 103. A password only covers it with an equally long scrypt stream, so both kinds of key share
// the code after the decryption.
Checked<MinisignSecretKey> UnlockMinisignSecretKey(const MinisignKeyFile& file,
                                                   std::string_view password,
                                                   const std::string& name) {
  StartSodium();
  std::array<std::uint8_t, 104> block = file.key_block;
  if (file.encrypted) {
    if (std::string problem = ScryptLimitsProblem(file, name); !problem.empty()) {
      return Problem{problem};
    }
    std::array<std::uint8_t, 104> stream{};
    if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(),
                                           password.size(), file.salt.data(), file.opslimit,
                                           std::size_t(file.memlimit)) != 0) {
      return Problem{name +
                     ": cannot derive the key from the password (scrypt failed; it asks for " +
                     MiB(file.memlimit) + " of memory)"};
    }
    // XOR with the same stream restores the block. A wrong password causes no error here; it
    // merely yields other bytes, which the checksum then exposes.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
  }
  MinisignSecretKey key;
  std::copy_n(block.begin(), 8, key.key_id.begin());
  std::copy_n(block.begin() + 8, 64, key.secret_key.begin());
  const std::array<std::uint8_t, 32> checksum = KeyChecksum(block.data());
  // Both answers are worked out before the block is wiped, because they read its last 32 bytes.
  // sodium_memcmp takes the same time wherever the first difference lies.
  const bool checksum_holds = sodium_memcmp(checksum.data(), block.data() + 72, 32) == 0;
  // minisign -W leaves the checksum of a key without a password as zeros.
  const bool no_checksum = !file.encrypted && sodium_is_zero(block.data() + 72, 32);
  sodium_memzero(block.data(), block.size());
  // A checksum of zeros is accepted only for a key without a password; for an encrypted one it
  // counts as a mismatch.
  if (!checksum_holds && !no_checksum) {
    if (file.encrypted)
      return Problem{name + ": wrong password (the key's checksum does not match)"};
    return Problem{name + " is damaged (the key's checksum does not match)"};
  }
  // The key's second half is its public key: a key whose halves disagree would sign what its
  // public key never verifies, and minisign signs with it all the same.
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> again{};
  // The first 32 bytes of an Ed25519 secret key in libsodium are its seed and the last 32 its
  // public key. Deriving the pair again from the seed gives the public key that the stored half
  // has to equal.
  crypto_sign_seed_keypair(public_key.data(), again.data(), key.secret_key.data());
  sodium_memzero(again.data(), again.size());
  if (sodium_memcmp(public_key.data(), key.secret_key.data() + 32, 32) != 0) {
    return Problem{name + " is damaged (its secret key does not match its public half)"};
  }
  return key;
}

void WipeSecret(std::span<std::uint8_t> bytes) {
  sodium_memzero(bytes.data(), bytes.size());
}

// Overwrites the characters in place and keeps the length, so the text is then a run of NULs, not
// an empty string.
void WipeSecret(std::string& text) {
  sodium_memzero(text.data(), text.size());
}

// A file that cannot be read comes back as a Problem, just like one whose contents are refused.
Checked<MinisignPublicKey> LoadPublicKey(const std::string& path) {
  try {
    return ReadMinisignPublicKey(ReadWholeFile(path, 1 << 16), path);
  } catch (const IoError& error) {
    return Problem{error.what()};
  }
}

// The environment variable goes before ask_password, which is called only for an encrypted key and
// only when the variable is not set; a variable set to nothing counts as an empty password. When
// ask_password returns nothing, how_to_type ends the message, to name the caller's other way of
// giving it.
Checked<MinisignSecretKey> LoadSigningKey(
    const std::string& path, const std::function<std::optional<std::string>()>& ask_password,
    const std::string& how_to_type) {
  std::vector<std::uint8_t> bytes;
  std::string password;
  // An unencrypted key file is the secret key itself.
  const struct Wipe {
    std::vector<std::uint8_t>& bytes;
    std::string& password;
    // The members are references, so this also clears what is assigned to bytes and password later
    // on, whichever return is taken.
    ~Wipe() {
      WipeSecret(bytes);
      WipeSecret(password);
    }
  } wipe{bytes, password};
  try {
    bytes = ReadWholeFile(path, 1 << 16);
  } catch (const IoError& error) {
    return Problem{error.what()};
  }
  const Checked<MinisignKeyFile> file = ReadMinisignSecretKeyFile(bytes, path);
  if (!file) return Problem{file.problem()};
  if (file->encrypted) {
    if (const char* given = std::getenv("FLASHWELD_SIGN_PASSWORD")) {
      password = given;
    } else if (std::optional<std::string> typed = ask_password()) {
      password = *typed;
      // The assignment copied the text, so the optional's own copy has to be cleared separately.
      WipeSecret(*typed);
    } else {
      return Problem{"\"" + path + "\" is protected by a password: set FLASHWELD_SIGN_PASSWORD" +
                     how_to_type};
    }
  }
  return UnlockMinisignSecretKey(*file, password, path);
}

// Copies the second half of the secret key instead of computing it, and so relies on
// UnlockMinisignSecretKey having compared the two halves.
MinisignPublicKey MinisignPublicKeyOf(const MinisignSecretKey& secret_key) {
  MinisignPublicKey key;
  key.key_id = secret_key.key_id;
  std::copy_n(secret_key.secret_key.begin() + 32, 32, key.public_key.begin());
  return key;
}

// Builds the four lines of a signature file. Only the trusted comment is covered by a signature;
// the untrusted one on the first line can be changed without VerifyMinisignSignature noticing.
Checked<std::string> MinisignSignature(const MinisignSecretKey& secret_key,
                                       std::span<const std::uint8_t> message,
                                       const std::string& trusted_comment) {
  StartSodium();
  // A line break would add a line to a format that has exactly four. The view is given its length
  // of 3, as otherwise it would end before the NUL.
  if (trusted_comment.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return Problem{"the trusted comment \"" + trusted_comment +
                   "\" holds a line break or NUL, which a signature file cannot carry"};
  }
  // The limit works out at 8173 bytes: 8192 less the prefix's 17 and two more.
  if (trusted_comment.size() > kTrustedCommentMax) {
    return Problem{"the trusted comment is " + std::to_string(trusted_comment.size()) +
                   " bytes long, more than the " + std::to_string(kTrustedCommentMax) +
                   " minisign reads"};
  }
  // What gets signed is the 64-byte BLAKE2b hash of the message, not the message itself; the "ED"
  // below, in place of "Ed", tells the verifier so.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
  std::array<std::uint8_t, kSignatureSize> signature{'E', 'D'};
  std::copy(secret_key.key_id.begin(), secret_key.key_id.end(), signature.begin() + 2);
  // The signature starts at byte 10, after the algorithm (2) and the key id (8). Its length is not
  // asked for, as it is always 64.
  crypto_sign_detached(signature.data() + 10, nullptr, hash.data(), hash.size(),
                       secret_key.secret_key.data());
  // The global signature: of the signature and the trusted comment together.
  std::vector<std::uint8_t> signed_comment(signature.begin() + 10, signature.end());
  // Only the comment's own text goes in, without prefix or line end; the verifier must put
  // together the same bytes.
  signed_comment.insert(signed_comment.end(), trusted_comment.begin(), trusted_comment.end());
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, signed_comment.data(), signed_comment.size(),
                       secret_key.secret_key.data());
  return std::string(kSignatureComment) + "\n" + ToBase64(signature) + "\n" +
         std::string(kTrustedPrefix) + trusted_comment + "\n" + ToBase64(global) + "\n";
}

Checked<MinisignPublicKey> ReadMinisignPublicKey(std::span<const std::uint8_t> bytes,
                                                 const std::string& name) {
  StartSodium();
  const auto refuse = [&name](const std::string& why) {
    return Problem{name + " is not a minisign public key (" + why + ")"};
  };
  const std::vector<std::string_view> lines = Lines(Text(bytes));
  // The comment line is optional, so the bare line of base64 is accepted as well; in both cases
  // the key is the last line.
  if (lines.empty() || lines.size() > 2) {
    return refuse(std::to_string(lines.size()) + " lines, not a comment and the key");
  }
  if (lines.size() == 2 && !lines[0].starts_with(kUntrustedPrefix)) {
    return refuse("its first line is not an \"untrusted comment: \"");
  }
  const auto data = Base64(lines.back(), kPublicKeySize);
  if (!data) {
    return refuse("its key line is not the base64 of " + std::to_string(kPublicKeySize) + " bytes");
  }
  if ((*data)[0] != 'E' || (*data)[1] != 'd') return refuse("its algorithm is not Ed25519");
  MinisignPublicKey key;
  // Bytes 2 to 9 are the key id and 10 to 41 the Ed25519 key, which makes up the 42 of
  // kPublicKeySize.
  std::copy_n(data->begin() + 2, 8, key.key_id.begin());
  std::copy_n(data->begin() + 10, 32, key.public_key.begin());
  return key;
}

// Checks the form first, then the key id, then the signature of the message and last that of the
// trusted comment. The comment is returned only after all of them, so a caller never gets one that
// was not signed with this key.
Checked<std::string> VerifyMinisignSignature(const MinisignPublicKey& public_key,
                                             std::span<const std::uint8_t> message,
                                             std::span<const std::uint8_t> signature_file,
                                             const std::string& name) {
  StartSodium();
  const std::vector<std::string_view> lines = Lines(Text(signature_file));
  if (lines.size() != 4) {
    return NotASignature(name, std::to_string(lines.size()) +
                                   " lines, not a comment, the signature, a trusted comment and "
                                   "its signature");
  }
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return NotASignature(name, "its first line is not an \"untrusted comment: \"");
  }
  const auto signature = Base64(lines[1], kSignatureSize);
  if (!signature) {
    return NotASignature(
        name, "its second line is not the base64 of " + std::to_string(kSignatureSize) + " bytes");
  }
  if (!lines[2].starts_with(kTrustedPrefix)) {
    return NotASignature(name, "its third line is not a \"trusted comment: \"");
  }
  const std::string_view trusted_comment = lines[2].substr(kTrustedPrefix.size());
  // Applies the same limit as MinisignSignature, so a comment that could be written can also be
  // read back.
  if (trusted_comment.size() > kTrustedCommentMax) {
    return NotASignature(name, "its trusted comment is longer than minisign reads");
  }
  const auto global = Base64(lines[3], 64);
  if (!global) return NotASignature(name, "its fourth line is not the base64 of 64 bytes");

  // Two forms are read although only "ED" is written here: "ED" signs the BLAKE2b hash of the
  // message, "Ed" the message itself.
  const bool hashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
  const bool whole = (*signature)[0] == 'E' && (*signature)[1] == 'd';
  if (!hashed && !whole) return NotASignature(name, "its algorithm is not Ed25519");
  MinisignKeyId key_id{};
  std::copy_n(signature->begin() + 2, 8, key_id.begin());
  // Compared before any cryptography, so that a signature made with another key is reported as
  // that and not as a changed file. The id only selects the message: it is not itself covered by
  // either signature.
  if (key_id != public_key.key_id) {
    return Problem{name + " was signed with the key " + MinisignKeyIdText(key_id) +
                   ", not with the public key's " + MinisignKeyIdText(public_key.key_id)};
  }
  const std::uint8_t* ed25519 = signature->data() + 10;
  // Starts as a failure; only a result of 0 from libsodium counts as verified.
  int verified = -1;
  if (hashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(ed25519, hash.data(), hash.size(),
                                           public_key.public_key.data());
  } else {
    verified = crypto_sign_verify_detached(ed25519, message.data(), message.size(),
                                           public_key.public_key.data());
  }
  if (verified != 0) {
    return Problem{name +
                   ": the signature does not match the file (the file or the signature "
                   "was changed after signing)"};
  }
  // Joins the 64 signature bytes and the comment as the signing did. This ties the comment to this
  // signature: one taken from another signature file of the same key fails here.
  std::vector<std::uint8_t> signed_comment(ed25519, ed25519 + 64);
  signed_comment.insert(signed_comment.end(), trusted_comment.begin(), trusted_comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  public_key.public_key.data()) != 0) {
    return Problem{name + ": the trusted comment was altered (its signature does not hold)"};
  }
  // Copied, because the view points into the caller's signature_file.
  return std::string(trusted_comment);
}

}  // namespace flashweld
