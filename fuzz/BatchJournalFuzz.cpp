// Fuzz entry for the batch's journal and report reader. Whatever the bytes, the reader gives a
// problem or units; units read back are written again and read back as the same units, and a
// line cut off is only ever the last one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "workflow/BatchJournal.h"

#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  using namespace flashweld;
  const Checked<BatchJournal> journal = ReadBatchJournal(std::span(data, size), "journal.csv");
  if (!journal) return 0;
  if (journal->whole_size > size || (journal->torn_line && journal->whole_size == size)) {
    std::abort();
  }
  std::string text = BatchJournalHeader();
  for (const BatchUnitResult& unit : journal->units) text += BatchJournalLine(unit);
  const Checked<BatchJournal> again = ReadBatchJournal(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "again.csv");
  if (!again || again->torn_line || again->whole_size != text.size()) std::abort();
  if (again->units.size() != journal->units.size()) std::abort();
  for (std::size_t i = 0; i < journal->units.size(); ++i) {
    BatchUnitResult expected = journal->units[i];
    // A line break in a text is written as a blank.
    for (std::string* cell : {&expected.unit, &expected.reason}) {
      for (char& c : *cell) c = (c == '\r' || c == '\n') ? ' ' : c;
    }
    for (BatchOutput& output : expected.outputs) {
      for (char& c : output.name) c = (c == '\r' || c == '\n') ? ' ' : c;
    }
    if (!(again->units[i] == expected)) std::abort();
  }
  return 0;
}
