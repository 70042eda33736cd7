// Fuzz entry for the batch's job file reader. Whatever the bytes, the reader gives problems or
// rows; in a job without problems every row names a usable unit folder and an edit image, and
// a unit appears once; a CSV field written out reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "workflow/BatchJob.h"

#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  using namespace flashweld;
  const BatchJob job = ReadBatchJob(std::span(data, size), "job.csv");
  if (job.problems.empty() && job.rows.empty()) std::abort();
  if (job.problems.empty()) {
    std::set<std::string> units;
    for (const BatchRow& row : job.rows) {
      if (!UnitNameProblem(row.unit).empty() || row.edit.empty() || row.line < 2) std::abort();
      if (!units.insert(UnitKey(row.unit)).second) std::abort();
    }
  }
  // The report's writer and this reader agree on every field.
  const std::string field(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 256));
  const std::string line = CsvField(field) + ",x\r\n";
  const auto read = ReadCsvRecords(
      std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()), "line.csv");
  const bool bom_start = field.size() >= 3 && field.compare(0, 3, "\xEF\xBB\xBF") == 0;
  if (!bom_start && !field.empty() &&
      (!read || read->size() != 1 || (*read)[0].fields.size() != 2 ||
       (*read)[0].fields[0] != field)) {
    std::abort();
  }
  return 0;
}
