/*
 * Checks that journal text written by BatchJournalHeader and BatchJournalLine comes back unchanged
 * through ReadBatchJournal, and how the reader treats text that is cut off or malformed. Unit
 * builds the sample results, and Bytes hands the joined text to the reader. A last line without
 * its line end is dropped and reported in torn_line, while a complete line with bad content makes
 * the whole read fail with a problem that names the line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workflow/BatchJournal.h"

namespace flashweld {
namespace {

// Returns a view, not a copy, so the string passed in must outlive each use of the span.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

const std::string kSha(64, 'a');

// An empty reason makes a succeeded unit with three outputs and a CRC; any other text makes a
// failed one with neither.
BatchUnitResult Unit(std::string name, std::string reason = {}) {
  BatchUnitResult unit;
  unit.unit = std::move(name);
  // The status has to be taken from the parameter before the move below leaves its content
  // unspecified; later tests read unit.reason instead.
  unit.status =
      reason.empty() ? BatchUnitResult::Status::Succeeded : BatchUnitResult::Status::Failed;
  unit.reason = std::move(reason);
  // A different letter from kSha, so a reader that mixed up the input and output digests would
  // fail the comparison.
  unit.inputs_sha256 = std::string(64, 'b');
  if (unit.reason.empty()) {
    unit.outputs = {{BatchOutputKind::Work, "x_MergeDld.bin", 2031616, kSha},
                    {BatchOutputKind::Container, "x_MergeDld.dld", 1234, kSha},
                    {BatchOutputKind::Merged, "x_MergeBin.bin", 4194304, kSha}};
    // The leading zero matters: the journal text is expected to hold all eight digits, as
    // 0x0376E6E7.
    unit.merged_crc = 0x0376E6E7;
  }
  return unit;
}

// Whatever a unit's texts hold, its line reads back as itself (a line break in a reason reads
// back as a blank), and a spreadsheet never sees a formula in it.
TEST(BatchJournal, EveryUnitReadsBackAsWrittenAndNoCellIsAFormula) {
  const std::vector<BatchUnitResult> units = {
      Unit("SN-1"),
      Unit("=1+1"),
      Unit("+SUM(2;3)", "-2+3"),
      Unit("@SUM(1+1)", "\tcell"),
      Unit("'=quoted", "'plain"),
      Unit("a,b \"c\"", "it failed:\nsecond line\r\nthird"),
      Unit("Caf\xC3\xA9"),
  };
  std::string text = BatchJournalHeader();
  for (const BatchUnitResult& unit : units) {
    const std::string line = BatchJournalLine(unit);
    // The first CR or LF must be the second-last character, which rules out a break inside a cell.
    EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2) << "one line: " << line;
    EXPECT_EQ(std::string_view("=+-@\t\r").find(line.front()), std::string::npos) << line;
    const auto reason = line.find(",failed,");
    if (reason != std::string::npos) {
      // The text ",failed," is 8 characters long, so this index is the first character of the
      // reason cell.
      EXPECT_EQ(std::string_view("=+-@\t\r").find(line[reason + 8]), std::string::npos) << line;
    }
    text += line;
  }
  // Written twice, the same bytes.
  std::string again = BatchJournalHeader();
  for (const BatchUnitResult& unit : units) again += BatchJournalLine(unit);
  EXPECT_EQ(again, text);

  const Checked<BatchJournal> read = ReadBatchJournal(Bytes(text), "journal.csv");
  ASSERT_TRUE(read) << read.problem();
  EXPECT_FALSE(read->torn_line);
  EXPECT_EQ(read->whole_size, text.size());
  // Asserted rather than expected, because the loop below indexes read->units by the positions of
  // units.
  ASSERT_EQ(read->units.size(), units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    BatchUnitResult expected = units[i];
    // Each character is replaced on its own, so "\r\n" becomes two blanks.
    for (char& c : expected.reason) c = (c == '\r' || c == '\n') ? ' ' : c;
    EXPECT_EQ(read->units[i], expected) << units[i].unit;
  }
}

// A line cut off by a full disk or a kill is the last one, known by its missing line end: it
// alone is dropped. The columns are found by their names, in any order.
TEST(BatchJournal, ALastLineCutOffIsDroppedAloneAndColumnsGoByName) {
  const std::string whole = BatchJournalHeader() + BatchJournalLine(Unit("SN-1"));
  // The cuts fall in a plain cell, inside an open quote and, with the columns in the order unit,
  // status, reason, inputs_sha256, right after a complete digest: 16 characters of
  // "SN-4,succeeded,," plus 64.
  for (const std::string& cut :
       {std::string("SN-2,succ"), std::string("\"SN, 3\",failed,\"half a reas"),
        BatchJournalLine(Unit("SN-4")).substr(0, 80)}) {
    SCOPED_TRACE(cut);
    const std::string text = whole + cut;
    const Checked<BatchJournal> read = ReadBatchJournal(Bytes(text), "journal.csv");
    ASSERT_TRUE(read) << read.problem();
    EXPECT_EQ(read->torn_line, 3);
    // whole_size stops where the torn line starts, so it equals the length of the header and the
    // first unit's line.
    EXPECT_EQ(read->whole_size, whole.size());
    ASSERT_EQ(read->units.size(), 1u);
    EXPECT_EQ(read->units[0], Unit("SN-1"));
  }
  // A header cut off: nothing was done yet.
  const Checked<BatchJournal> header = ReadBatchJournal(Bytes("unit,stat"), "journal.csv");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->torn_line, 1);
  EXPECT_TRUE(header->units.empty());

  // Fifteen columns: the journal's 14 and an unknown "note", whose content is ignored. The failed
  // row leaves the CRC and the nine output cells empty.
  const std::string reordered =
      "status,unit,reason,inputs_sha256,merged_image_crc32,work_image,work_image_size,"
      "work_image_sha256,container,container_size,container_sha256,merged_image,"
      "merged_image_size,merged_image_sha256,note\r\n"
      "failed,SN-9,no room," +
      std::string(64, 'b') + ",,,,,,,,,,,anything\r\n";
  const Checked<BatchJournal> read = ReadBatchJournal(Bytes(reordered), "journal.csv");
  ASSERT_TRUE(read) << read.problem();
  ASSERT_EQ(read->units.size(), 1u);
  EXPECT_EQ(read->units[0], Unit("SN-9", "no room"));
}

// A whole line that is not a unit's makes the journal unreadable, naming it and the line: a
// resume never silently ignores it.
TEST(BatchJournal, AWholeLineThatIsNoUnitsIsRefusedWithItsLine) {
  const std::string header = BatchJournalHeader();
  const std::string good = BatchJournalLine(Unit("SN-1"));
  // Takes the line by value, so good stays intact, and replaces the first match only. The text in
  // from must occur, or replace throws std::out_of_range.
  const auto with = [&](std::string line, const std::string& from, const std::string& to) {
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  struct Case {
    std::string text;
    const char* problem;
  };
  const Case cases[] = {
      {"", "journal.csv: no header row"},
      {"unit,status\r\n", "journal.csv: line 1: no column \"reason\""},
      {header + "SN-1,succeeded\r\n", "journal.csv: line 2: 2 fields, not the header's 14"},
      {header + with(good, "succeeded", "done"),
       "journal.csv: line 2: status \"done\" is none of succeeded, failed, kept and not run"},
      {header + with(good, ",2031616,", ",2M,"),
       "journal.csv: line 2: column \"work_image_size\" is no size"},
      {header + with(good, "," + kSha + ",x_MergeDld.dld", ",abc,x_MergeDld.dld"),
       "journal.csv: line 2: column \"work_image_sha256\" is no SHA-256"},
      {header + with(good, "0x0376E6E7", "376E6E7"),
       "journal.csv: line 2: column \"merged_image_crc32\" is no CRC"},
      {header + with(good, "x_MergeBin.bin", ""),
       "journal.csv: line 2: column \"merged_image_size\" filled for no output"},
      {header + good + "\"SN-2,failed\r\n" + good,
       "journal.csv: line 3: a quote opened in this record is never closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Checked<BatchJournal> read = ReadBatchJournal(Bytes(c.text), "journal.csv");
    ASSERT_FALSE(read);
    // rfind from position 0 matches only a prefix, so a message may go on after the expected
    // words.
    EXPECT_EQ(read.problem().rfind(c.problem, 0), 0u) << read.problem();
  }
}

}  // namespace
}  // namespace flashweld
