#pragma once

#include <string>

// Minisign keys for tests of signing, on every system: no program makes them at test time.
namespace flashweld::test {

// A key pair that minisign -G -W made.
const std::string kSecretKey =
    "untrusted comment: minisign encrypted secret key\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAy7/"
    "SJTwnRRxIjSSGw5n0n4fX"
    "jzKJR8fv1s/"
    "M2YifMT5F+BaqzTclqrZ5ePBL34hS+QTITyS83j8fZ8vAa61kbc9GafjlnkthAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAA=\n";
const std::string kPublicKey =
    "untrusted comment: minisign public key 1C45273C25D2BFCB\n"
    "RWTLv9IlPCdFHLZ5ePBL34hS+QTITyS83j8fZ8vAa61kbc9Gafjlnkth\n";
// kSecretKey with the password "line password", encrypted as minisign encrypts (minisign signs
// with it), with scrypt's smallest limits: a key that minisign -G writes takes 1 GiB and seconds
// to unlock.
const std::string kEncryptedKey =
    "untrusted comment: minisign encrypted secret key\n"
    "RWRTY0Iy1BZ/FlyOOAhiKTJXWtJCGEcL21e4ra6XRhZNA+D/oNkAgAAAAAAAAAAAAAEAAAAAjMuNUYvBRupbeXlvHF/"
    "QsIFN"
    "YEfmHGgGyHUD1DTzpCZfLCUv3QKhIx3sTazEFH7gTCuyOC6gP4JixBhiEYBDfvjtH/cfMECZS/"
    "+Z5ffJFp2UjX6EitsFMhyB"
    "A4G6BkEngYU6ubNDpEQ=\n";
const std::string kPassword = "line password";

}  // namespace flashweld::test
