#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Checked.h"

namespace flashweld {

// A production line's ledger of the key blocks it issued, shared by its batches and kept across
// runs: CSV with CR LF line ends, a header row, then one line per key block given to a unit,
// appended as the unit is made and never rewritten.
struct LedgerEntry {
  std::string key_block_sha256;  // of the block as the image stores it
  std::string unit;
  std::string job_sha256;
  std::string time;      // UTC, ISO 8601 with milliseconds
  bool reissue = false;  // given again, by --reissue, after the ledger gave it to another unit
  bool operator==(const LedgerEntry&) const = default;
};

std::string BatchLedgerHeader();
std::string BatchLedgerLine(const LedgerEntry& entry);

// Reads a ledger. Refused, naming the file and the line, when it is not a ledger (its header is
// not the ledger's), a line is not an entry, or its last line was cut off: a ledger is mended
// by a person, never guessed at.
Checked<std::vector<LedgerEntry>> ReadBatchLedger(std::span<const std::uint8_t> bytes,
                                                  const std::string& name);

}  // namespace flashweld
