/*
 * Turns unit results into CSV lines and reads such lines back. One table of column names serves
 * both directions: the header is joined from it, and the reader looks each name up in the file's
 * own header, while the line writer puts its cells out in the table's order. Text cells go through
 * a pair of functions that put on and take off a leading apostrophe. The reader first cuts the
 * bytes after the last line feed, parses just the whole lines, and gives up at the first cell it
 * cannot accept.
 */
#include "workflow/BatchJournal.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "image/Text.h"
#include "workflow/BatchJob.h"

namespace flashweld {

namespace {

// These are indexes into kColumnNames, so the two lists must keep one order. BatchJournalLine
// writes its cells in that order without consulting either, so a new column needs a change there
// too. kColumnCount stays last because it sizes the arrays.
enum Column {
  kUnit,
  kStatus,
  kReason,
  kInputs,
  kWorkImage,
  kWorkImageSize,
  kWorkImageSha256,
  kContainer,
  kContainerSize,
  kContainerSha256,
  kMergedImage,
  kMergedImageSize,
  kMergedImageSha256,
  kMergedImageCrc32,
  kColumnCount
};

// The names are part of the file format: the reader refuses a header that lacks even one of them,
// so renaming or adding one makes journals written before unreadable.
constexpr std::array<const char*, kColumnCount> kColumnNames = {"unit",
                                                                "status",
                                                                "reason",
                                                                "inputs_sha256",
                                                                "work_image",
                                                                "work_image_size",
                                                                "work_image_sha256",
                                                                "container",
                                                                "container_size",
                                                                "container_sha256",
                                                                "merged_image",
                                                                "merged_image_size",
                                                                "merged_image_sha256",
                                                                "merged_image_crc32"};

// The three outputs' columns: name, size, SHA-256.
constexpr std::array<std::array<Column, 3>, 3> kOutputColumns = {{
    {kWorkImage, kWorkImageSize, kWorkImageSha256},
    {kContainer, kContainerSize, kContainerSha256},
    {kMergedImage, kMergedImageSize, kMergedImageSha256},
}};

// The empty text is ruled out first because front() needs a character. With the apostrophe in the
// set, 'A is written as ''A and comes back as 'A.
bool StartsLikeAFormula(const std::string& text) {
  return !text.empty() && std::string_view("=+-@\t\r'").find(text.front()) != std::string::npos;
}

// from_chars skips no blanks and takes no plus sign, and stop has to reach the end, so 12 reads as
// 12 while 12x, an empty text and a value over 64 bits give nothing.
std::optional<std::uint64_t> Number(const std::string& text, int base = 10) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

// A text cell: on one line, and never read as a formula.
std::string SpreadsheetTextCell(std::string text) {
  // Each carriage return and line feed becomes a blank of its own, so a CR LF pair gives two, and
  // the reader cannot bring the break back.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  // The apostrophe goes in before CsvField quotes the cell, so that it lands inside the quotes,
  // where the reader finds it as the field's first character.
  if (StartsLikeAFormula(text)) text.insert(text.begin(), '\'');
  return CsvField(text);
}

std::string FromSpreadsheetTextCell(const std::string& cell) {
  return !cell.empty() && cell.front() == '\'' ? cell.substr(1) : cell;
}

bool IsSha256Hex(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// ReadBatchJournal compares the status cell with these exact words, so a word changed or added
// here must be changed there as well.
const char* StatusName(BatchUnitResult::Status status) {
  switch (status) {
    case BatchUnitResult::Status::Succeeded: return "succeeded";
    case BatchUnitResult::Status::Failed: return "failed";
    case BatchUnitResult::Status::Kept: return "kept";
    case BatchUnitResult::Status::NotRun: return "not run";
  }
  // Only a value outside the enumeration gets here, since the switch covers its four names.
  return "failed";
}

std::string BatchJournalHeader() {
  std::string header;
  for (const char* name : kColumnNames) header += std::string(header.empty() ? "" : ",") + name;
  return header + "\r\n";
}

std::string BatchJournalLine(const BatchUnitResult& unit) {
  std::string line = SpreadsheetTextCell(unit.unit) + "," + StatusName(unit.status) + "," +
                     SpreadsheetTextCell(unit.reason) + "," + unit.inputs_sha256;
  for (std::size_t o = 0; o < kOutputColumns.size(); ++o) {
    // An output is placed by the number of its kind, not by its position in the vector: a unit
    // with just a merged image leaves the first two groups empty. BatchOutputKind and
    // kOutputColumns must therefore run in the same order.
    const auto output =
        std::find_if(unit.outputs.begin(), unit.outputs.end(),
                     [o](const BatchOutput& made) { return std::size_t(made.kind) == o; });
    if (output != unit.outputs.end()) {
      line += "," + SpreadsheetTextCell(output->name) + "," + std::to_string(output->size) + "," +
              output->sha256;
    } else {
      // Each comma opens one empty cell, so the three keep the later columns in place.
      line += ",,,";
    }
  }
  // This comma is written even without a CRC: the reader wants as many fields as the header has,
  // here 4 + 3 * 3 + 1 = 14.
  line += ",";
  if (unit.merged_crc) line += Hex(*unit.merged_crc, 8);
  return line + "\r\n";
}

Checked<BatchJournal> ReadBatchJournal(std::span<const std::uint8_t> bytes,
                                       const std::string& name) {
  BatchJournal journal;
  // Every line of a unit is one line: what follows the last line end is a line cut off.
  const auto last_end = std::find(bytes.rbegin(), bytes.rend(), std::uint8_t('\n'));
  // The distance counts the bytes up to and including the last line feed: 3 for ab, a line feed
  // and cd, and 0 when there is no line feed at all.
  journal.whole_size = std::size_t(bytes.rend() - last_end);
  if (journal.whole_size < bytes.size()) {
    // The line feeds in the whole part plus one give the number of the torn line: after two whole
    // lines it is 2 + 1 = 3.
    journal.torn_line =
        int(std::count(bytes.begin(), bytes.begin() + std::ptrdiff_t(journal.whole_size), '\n')) +
        1;
  }
  // The torn tail is kept from the parser, as it may end inside an open quote and would then have
  // the whole journal refused.
  const auto records = ReadCsvRecords(bytes.first(journal.whole_size), name);
  if (!records) return Problem{records.problem()};
  const auto where = [&name](int line) { return name + ": line " + std::to_string(line); };
  if (records->empty()) {
    if (journal.torn_line) return journal;  // cut off in its header: nothing was done yet
    return Problem{name + ": no header row"};
  }

  const CsvRecord& header = records->front();
  std::array<std::size_t, kColumnCount> index{};
  // index[c] becomes the place of column c in this file, so moved or additional columns do no
  // harm. If a name stands twice in the header, the first counts.
  for (std::size_t c = 0; c < kColumnCount; ++c) {
    const auto found = std::find(header.fields.begin(), header.fields.end(), kColumnNames[c]);
    if (found == header.fields.end()) {
      return Problem{where(header.line) + ": no column \"" + kColumnNames[c] + "\""};
    }
    index[c] = std::size_t(found - header.fields.begin());
  }

  for (std::size_t r = 1; r < records->size(); ++r) {
    const CsvRecord& record = (*records)[r];
    const auto bad = [&](const std::string& what) {
      return Problem{where(record.line) + ": " + what};
    };
    // This must come before any use of cell(), which indexes without a bounds check: the places in
    // index are only known to lie within the header's fields.
    if (record.fields.size() != header.fields.size()) {
      return bad(std::to_string(record.fields.size()) + " fields, not the header's " +
                 std::to_string(header.fields.size()));
    }
    const auto cell = [&](Column c) -> const std::string& { return record.fields[index[c]]; };
    BatchUnitResult unit;
    unit.unit = FromSpreadsheetTextCell(cell(kUnit));
    unit.reason = FromSpreadsheetTextCell(cell(kReason));
    unit.inputs_sha256 = cell(kInputs);
    const std::string& status = cell(kStatus);
    if (status == "succeeded") {
      unit.status = BatchUnitResult::Status::Succeeded;
    } else if (status == "kept") {
      unit.status = BatchUnitResult::Status::Kept;
    } else if (status == "failed") {
      unit.status = BatchUnitResult::Status::Failed;
    } else if (status == "not run") {
      unit.status = BatchUnitResult::Status::NotRun;
    } else {
      return bad("status \"" + status + "\" is none of succeeded, failed, kept and not run");
    }
    // The apostrophe is off by now, so a cell holding nothing else counts as no unit.
    if (unit.unit.empty()) return bad("no unit");
    for (std::size_t o = 0; o < kOutputColumns.size(); ++o) {
      const auto& [name_column, size_column, sha_column] = kOutputColumns[o];
      // An empty name stands for an output that was not made, and its size and hash must then be
      // empty too. Such an output gets no entry, so kind and not position tells the entries apart.
      if (cell(name_column).empty()) {
        if (!cell(size_column).empty() || !cell(sha_column).empty()) {
          return bad("column \"" + std::string(kColumnNames[size_column]) +
                     "\" filled for no output");
        }
        continue;
      }
      BatchOutput output;
      output.kind = BatchOutputKind(o);
      output.name = FromSpreadsheetTextCell(cell(name_column));
      const auto size = Number(cell(size_column));
      if (!size) return bad("column \"" + std::string(kColumnNames[size_column]) + "\" is no size");
      output.size = *size;
      output.sha256 = cell(sha_column);
      if (!IsSha256Hex(output.sha256)) {
        return bad("column \"" + std::string(kColumnNames[sha_column]) + "\" is no SHA-256");
      }
      unit.outputs.push_back(std::move(output));
    }
    if (const std::string& crc = cell(kMergedImageCrc32); !crc.empty()) {
      // As written: 0x and eight hex digits.
      const auto value = crc.size() == 10 && crc.compare(0, 2, "0x") == 0
                             ? Number(crc.substr(2), 16)
                             : std::nullopt;
      if (!value) return bad("column \"merged_image_crc32\" is no CRC");
      // Eight hex digits reach FFFFFFFF at most, so the narrowing to 32 bits loses nothing.
      unit.merged_crc = std::uint32_t(*value);
    }
    // Lines are not compared with each other: a unit that stands on two lines comes back twice, in
    // file order.
    journal.units.push_back(std::move(unit));
  }
  return journal;
}

}  // namespace flashweld
