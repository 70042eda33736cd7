#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Checked.h"

namespace flashweld {

// What a unit makes, in the report's order of columns.
enum class BatchOutputKind { Work, Container, Merged };

// One output of a unit, as the report gives it.
struct BatchOutput {
  BatchOutputKind kind = BatchOutputKind::Work;
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex
  bool operator==(const BatchOutput&) const = default;
};

struct BatchUnitResult {
  // Kept: done by an earlier run (--resume); NotRun: the batch was stopped before the unit
  // started.
  enum class Status { Succeeded, Failed, Kept, NotRun };
  std::string unit;
  Status status = Status::Failed;
  std::string reason;                       // why it failed
  std::vector<BatchOutput> outputs;         // those made, in the order of their kinds
  std::optional<std::uint32_t> merged_crc;  // CRC-32/MPEG-2 of the merged image
  std::string inputs_sha256;                // what the unit was made from: its row and its files
  bool operator==(const BatchUnitResult&) const = default;
};

const char* StatusName(BatchUnitResult::Status status);

// The report and the journal of a batch are one format: CSV with CR LF line ends, a header row
// naming the columns, then one line per unit. Every unit's line is one line: a line break in a
// reason is written as a blank, so that a line cut off by a full disk or a kill is always the
// last one and is known by its missing line end. A text cell that a spreadsheet would take for a
// formula (it starts with =, +, -, @, a tab or a carriage return) is written after a ', and so
// is one that starts with a ' itself; the reader takes that ' away again.
std::string BatchJournalHeader();
// A text cell as the journal, the report and the ledger write it (on one line, after a ' when a
// spreadsheet would take it for a formula), and read back.
std::string SpreadsheetTextCell(std::string text);
std::string FromSpreadsheetTextCell(const std::string& cell);
// 64 lower-case hex digits, as every SHA-256 is written here.
bool IsSha256Hex(const std::string& text);
std::string BatchJournalLine(const BatchUnitResult& unit);

// A journal or report read back: each unit's line in order, and whether the last line was cut
// off (and so dropped: it is the line a run was writing when it ended).
struct BatchJournal {
  std::vector<BatchUnitResult> units;
  std::optional<int> torn_line;  // the line dropped, 1 being the header
  // The bytes of the whole lines, the header's included: what a run appends after.
  std::size_t whole_size = 0;
};

// Reads a journal or report. Refused, naming the file and the line, when the header lacks a
// column or a whole line cannot be read as a unit's line.
Checked<BatchJournal> ReadBatchJournal(std::span<const std::uint8_t> bytes,
                                       const std::string& name);

}  // namespace flashweld
