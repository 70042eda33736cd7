/*
 * Writes and reads the CSV lines of issued key blocks, with the journal's treatment of text cells.
 * It is stricter than the journal's reader: the bytes must open with exactly the header the writer
 * makes, and the last line must be ended. The lines after it are then checked field by field, and
 * one bad line refuses the file, so a caller gets all the entries or none.
 */
#include "workflow/BatchLedger.h"

#include <algorithm>
#include <array>

#include "workflow/BatchJob.h"
#include "workflow/BatchJournal.h"

namespace flashweld {

namespace {

// The reader takes the fields by position, 0 to 4, and BatchLedgerLine writes them in this order,
// so moving a name here means changing both.
constexpr std::array<const char*, 5> kColumns = {"key_block_sha256", "unit", "job_sha256", "time",
                                                 "issue"};

// As the record writes it: 2026-12-18T02:10:33.123Z.
bool IsIsoUtcTime(const std::string& text) {
  // A d stands for a digit and any other character for itself. It is the shape that is tested, 24
  // characters long, not the range of a month or an hour.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

std::string BatchLedgerHeader() {
  std::string header;
  for (const char* name : kColumns) header += std::string(header.empty() ? "" : ",") + name;
  return header + "\r\n";
}

std::string BatchLedgerLine(const LedgerEntry& entry) {
  return entry.key_block_sha256 + "," + SpreadsheetTextCell(entry.unit) + "," + entry.job_sha256 +
         "," + entry.time + "," + (entry.reissue ? "reissued" : "issued") + "\r\n";
}

Checked<std::vector<LedgerEntry>> ReadBatchLedger(std::span<const std::uint8_t> bytes,
                                                  const std::string& name) {
  const std::string header = BatchLedgerHeader();
  // The size is asked first because std::equal reads as many bytes as the header has. The CR LF is
  // part of the comparison, and a byte-order mark in front makes it fail.
  if (bytes.size() < header.size() || !std::equal(header.begin(), header.end(), bytes.begin())) {
    return Problem{name + " is not a key ledger: its first line is not \"" +
                   header.substr(0, header.size() - 2) + "\""};
  }
  // The bytes hold at least the header by now, so back() has something to read.
  if (bytes.back() != '\n') {
    const int line = int(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    return Problem{name + ": line " + std::to_string(line) +
                   " was cut off, as by a full disk or a kill; a ledger is not guessed at: "
                   "remove that line, or end it, by hand"};
  }
  const auto records = ReadCsvRecords(bytes, name);
  if (!records) return Problem{records.problem()};
  std::vector<LedgerEntry> entries;
  for (std::size_t r = 1; r < records->size(); ++r) {
    const CsvRecord& record = (*records)[r];
    const auto bad = [&](const std::string& what) {
      return Problem{name + ": line " + std::to_string(record.line) + ": " + what};
    };
    if (record.fields.size() != kColumns.size()) {
      return bad(std::to_string(record.fields.size()) + " fields, not the header's " +
                 std::to_string(kColumns.size()));
    }
    LedgerEntry entry;
    entry.key_block_sha256 = record.fields[0];
    entry.unit = FromSpreadsheetTextCell(record.fields[1]);
    entry.job_sha256 = record.fields[2];
    entry.time = record.fields[3];
    if (!IsSha256Hex(entry.key_block_sha256)) return bad("\"key_block_sha256\" is no SHA-256");
    if (entry.unit.empty()) return bad("no unit");
    if (!IsSha256Hex(entry.job_sha256)) return bad("\"job_sha256\" is no SHA-256");
    if (!IsIsoUtcTime(entry.time)) return bad("\"time\" is no UTC time");
    if (record.fields[4] == "reissued") {
      entry.reissue = true;
    } else if (record.fields[4] != "issued") {
      return bad("\"issue\" is neither issued nor reissued");
    }
    // Entries are not compared with each other, so a key block may stand on several lines, as a
    // reissued one does.
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace flashweld
