// Fuzz entry for the key ledger's reader. Whatever the bytes, the reader gives a problem or
// entries; entries read back are written again and read back as the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "workflow/BatchLedger.h"

#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  using namespace flashweld;
  const auto ledger = ReadBatchLedger(std::span(data, size), "keys.csv");
  if (!ledger) return 0;
  std::string text = BatchLedgerHeader();
  for (const LedgerEntry& entry : *ledger) text += BatchLedgerLine(entry);
  const auto again = ReadBatchLedger(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "again.csv");
  if (!again || again->size() != ledger->size()) std::abort();
  for (std::size_t i = 0; i < ledger->size(); ++i) {
    LedgerEntry expected = (*ledger)[i];
    // A line break in a unit's name is written as a blank.
    for (char& c : expected.unit) c = (c == '\r' || c == '\n') ? ' ' : c;
    if (!((*again)[i] == expected)) std::abort();
  }
  return 0;
}
