#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Checked.h"

namespace flashweld {

// A CSV file's records, each with the line it starts on.
struct CsvRecord {
  int line = 0;
  std::vector<std::string> fields;
};
// Reads CSV as RFC 4180 has it, a byte-order mark tolerated; refused, naming the line, when a
// quote is out of place. name is the file's name for messages.
Checked<std::vector<CsvRecord>> ReadCsvRecords(std::span<const std::uint8_t> bytes,
                                               const std::string& name);
// A field as CSV writes it: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);

// One unit of a production batch: a row of the job file. Paths are as the cells give them
// (relative ones are taken from the job file's folder by the batch); an empty cell is "not
// changed" and reads as nothing.
struct BatchRow {
  int line = 0;  // the job file's line where the row starts, for messages
  std::string unit;
  std::string edit;
  std::optional<std::string> boot, menu, radio, default_file, key_file;
  std::optional<std::string> modeid;  // UTF-8, as typed in the spreadsheet
};

// The job file read: its rows in order, or every problem found in it, each naming the line and
// the column. A job with problems has no rows worth running.
struct BatchJob {
  std::vector<BatchRow> rows;
  std::vector<std::string> problems;
};

// Reads a job file: CSV as a spreadsheet writes it (a header row, quoted fields that may hold
// commas, quotes and line breaks, UTF-8, a byte-order mark tolerated). The header names the
// columns: unit and edit are required, boot, menu, radio, default, key and modeid optional, in
// any order and case. name is the file's name for messages.
BatchJob ReadBatchJob(std::span<const std::uint8_t> bytes, const std::string& name);

// How many problems of one kind are listed; the rest are counted.
inline constexpr std::size_t kProblemsOfAKind = 20;
// The problems in their order, each kind (a problem less its place and the names it quotes) at
// most kProblemsOfAKind times, followed by a line saying how many more there are of it.
std::vector<std::string> CappedProblems(std::vector<std::string> problems);

// A problem of a job taken apart for a list: its line and column in the job file (0 and empty
// when the problem has no place in it, as one of the output folder's) and the rest.
struct BatchProblemPlace {
  int line = 0;
  std::string column;
  std::string reason;
};
// name is the job file's name as the problems give it.
BatchProblemPlace PlaceOfBatchProblem(const std::string& problem, const std::string& name);

// Why a unit's name cannot name its output folder on every system, or empty when it can.
std::string UnitNameProblem(const std::string& unit);
// The form in which two unit names that would share a folder are equal: Unicode's composed
// form (NFC) with full case folding. Bytes that are not UTF-8 are their own form.
std::string UnitKey(const std::string& unit);

}  // namespace flashweld
