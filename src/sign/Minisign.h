#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Checked.h"

namespace flashweld {

// Ed25519 signatures in minisign's format, so that anyone can check a batch's files with
// minisign itself, on any machine: minisign -Vm DIR/report.csv -p line.pub.

using MinisignKeyId = std::array<std::uint8_t, 8>;

// A key id as minisign shows it (in a public key's comment and in its messages): the 8 bytes
// read as a little-endian number, in upper-case hex.
std::string MinisignKeyIdText(const MinisignKeyId& id);

// A secret key ready to sign. Wiped from memory when dropped, copies included.
struct MinisignSecretKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> secret_key{};  // Ed25519's form: the seed, then the public key
  ~MinisignSecretKey();
};

// A secret key file as read, before it is unlocked. Wiped when dropped: an unencrypted key's
// block is the secret key itself.
struct MinisignKeyFile {
  bool encrypted = false;  // scrypt ("Sc"); minisign -W writes a key without ("\0\0")
  std::array<std::uint8_t, 32> salt{};
  std::uint64_t opslimit = 0;
  std::uint64_t memlimit = 0;
  // The key id, the secret key and the BLAKE2b-256 checksum of both, XORed with a stream made
  // from the password when encrypted.
  std::array<std::uint8_t, 104> key_block{};
  ~MinisignKeyFile();
};

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// Reads a secret key file as minisign -G writes it. Refused, naming the file, when it is no
// minisign secret key, or when its password would cost scrypt more memory or work than minisign
// itself ever asks for (a hostile key file must not make a batch allocate gigabytes).
Checked<MinisignKeyFile> ReadMinisignSecretKeyFile(std::span<const std::uint8_t> bytes,
                                                   const std::string& name);

// The secret key of a key file; the password is used only when the file is encrypted. A wrong
// password, or a damaged key, is told by the key's checksum, as minisign tells it.
Checked<MinisignSecretKey> UnlockMinisignSecretKey(const MinisignKeyFile& file,
                                                   std::string_view password,
                                                   const std::string& name);

// Overwrites secret bytes (a password, a key file read) so that they do not stay behind in
// memory given back.
void WipeSecret(std::span<std::uint8_t> bytes);
void WipeSecret(std::string& text);

// The secret key of the minisign key file at path, for a signing run: read (at most 64 KiB) and,
// when the file is protected, unlocked with FLASHWELD_SIGN_PASSWORD, or else with what
// ask_password gives (typed at a terminal, in a window); nothing from it, or a refusal, names
// the file and why, how_to_type saying how a password could have been given. The file's bytes
// and the password are wiped once used.
Checked<MinisignSecretKey> LoadSigningKey(
    const std::string& path, const std::function<std::optional<std::string>()>& ask_password,
    const std::string& how_to_type);

// The public key that checks what secret_key signs.
MinisignPublicKey MinisignPublicKeyOf(const MinisignSecretKey& secret_key);

// The whole text of a .minisig file for message, as minisign -S writes it: the message's
// BLAKE2b-512 signed ("ED"), and the trusted comment signed with that signature. Refused when
// the trusted comment cannot be one line of the file (a line break or NUL in it), or is longer
// than minisign reads.
Checked<std::string> MinisignSignature(const MinisignSecretKey& secret_key,
                                       std::span<const std::uint8_t> message,
                                       const std::string& trusted_comment);

// Reads a public key: the file minisign -G writes (its comment line, then the key), or the key's
// line alone, as minisign -P takes it.
Checked<MinisignPublicKey> ReadMinisignPublicKey(std::span<const std::uint8_t> bytes,
                                                 const std::string& name);

// The public key in the file at path (read, at most 64 KiB), or why there is none, naming it.
Checked<MinisignPublicKey> LoadPublicKey(const std::string& path);

// Checks the signature file signature_file (named name) of message: its trusted comment when
// both the signature and the signature over the trusted comment hold. The message may be signed
// whole (minisign -l, "Ed") or through its hash ("ED"). Refused, naming the file, when it is no
// signature file, was made with another key, does not match the message or its trusted comment
// was altered.
Checked<std::string> VerifyMinisignSignature(const MinisignPublicKey& public_key,
                                             std::span<const std::uint8_t> message,
                                             std::span<const std::uint8_t> signature_file,
                                             const std::string& name);

}  // namespace flashweld
