// Fuzz entry for the minisign readers. The first byte picks the reader, the rest is its file:
// '0' a secret key file, '1' a public key, '2' a signature of a fixed message under a fixed key.
// Whatever the bytes, each gives a problem or a value; an encrypted key read is one within the
// scrypt limits; a key without a password that unlocks signs what its public key verifies; a
// signature that holds has a trusted comment of one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "sign/Minisign.h"

#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

namespace {

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

const std::string kPublicKey =
    "untrusted comment: minisign public key 1C45273C25D2BFCB\n"
    "RWTLv9IlPCdFHLZ5ePBL34hS+QTITyS83j8fZ8vAa61kbc9Gafjlnkth\n";
const std::string kReport = "unit,status\r\nSN-1,succeeded\r\n";

}  // namespace

extern "C" int FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  using namespace flashweld;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> file(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const Checked<MinisignKeyFile> key_file = ReadMinisignSecretKeyFile(file, "line.key");
      if (!key_file) return 0;
      // An encrypted key is not unlocked here: scrypt's work is the point of it.
      if (key_file->encrypted) {
        if (key_file->memlimit > (std::uint64_t(1) << 30)) std::abort();
        return 0;
      }
      const Checked<MinisignSecretKey> key = UnlockMinisignSecretKey(*key_file, "", "line.key");
      if (!key) return 0;
      const Checked<std::string> signature = MinisignSignature(*key, Bytes(kReport), "fuzz");
      if (!signature) std::abort();
      const Checked<std::string> verified = VerifyMinisignSignature(
          MinisignPublicKeyOf(*key), Bytes(kReport), Bytes(*signature), "report.csv.minisig");
      if (!verified || *verified != "fuzz") std::abort();
      return 0;
    }
    case 1: {
      ReadMinisignPublicKey(file, "line.pub");
      return 0;
    }
    default: {
      const Checked<MinisignPublicKey> key = ReadMinisignPublicKey(Bytes(kPublicKey), "line.pub");
      if (!key) std::abort();
      const Checked<std::string> verified =
          VerifyMinisignSignature(*key, Bytes(kReport), file, "report.csv.minisig");
      if (verified && verified->find_first_of("\r\n") != std::string::npos) std::abort();
      return 0;
    }
  }
}
