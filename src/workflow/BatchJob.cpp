#include "workflow/BatchJob.h"

#include <csv.h>
#include <utf8proc.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>

#include "image/Text.h"
#include "platform/PathText.h"

namespace flashweld {

namespace {

enum class Column { Unit, Edit, Boot, Menu, Radio, Default, Key, ModeId, Count };

constexpr std::array<const char*, std::size_t(Column::Count)> kColumnNames = {
    "unit", "edit", "boot", "menu", "radio", "default", "key", "modeid"};

// A job file larger than this is not a list of units.
constexpr std::size_t kMaxFields = 1 << 20;

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Where a line ends: at a line feed, or at a carriage return that no line feed follows (as old
// Mac spreadsheets write), so that line numbers match what an editor shows.
bool EndsLine(std::span<const std::uint8_t> bytes, std::size_t i) {
  return bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'));
}

int LineBreaks(const std::string& text) {
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  int breaks = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) breaks += EndsLine(bytes, i);
  return breaks;
}

// What libcsv hands over, gathered into records that know their first line.
struct Records {
  std::vector<CsvRecord> records;
  std::vector<std::string> fields;
  int line = 1;         // the line of the byte being read
  int newlines_in = 0;  // line breaks inside the record's quoted fields
  int last_end = 0;     // the line the last whole record ended on
  std::size_t total = 0;
  bool too_many = false;

  static void OnField(void* field, std::size_t length, void* self) {
    auto& records = *static_cast<Records*>(self);
    if (++records.total > kMaxFields) {
      records.too_many = true;
      return;
    }
    const char* text = static_cast<const char*>(field);
    std::string value(text == nullptr ? "" : text, text == nullptr ? 0 : length);
    records.newlines_in += LineBreaks(value);
    records.fields.push_back(std::move(value));
  }
  static void OnRecordEnd(int, void* self) {
    auto& records = *static_cast<Records*>(self);
    records.records.push_back({records.line - records.newlines_in, std::move(records.fields)});
    records.last_end = records.line;
    records.fields.clear();
    records.newlines_in = 0;
  }
};

// Spaces belong to the field, as RFC 4180 has it: a path may end in one.
int NoSpace(unsigned char) {
  return 0;
}

struct ParserDeleter {
  void operator()(csv_parser* parser) const {
    csv_free(parser);
    delete parser;
  }
};

std::string Where(const std::string& name, int line) {
  return name + ": line " + std::to_string(line);
}

std::string ColumnWhere(const std::string& name, int line, Column column) {
  return Where(name, line) + ", column \"" + kColumnNames[std::size_t(column)] + "\"";
}

}  // namespace

BatchProblemPlace PlaceOfBatchProblem(const std::string& problem, const std::string& name) {
  const std::string lead = name + ": line ";
  BatchProblemPlace place{0, {}, problem};
  if (problem.rfind(lead, 0) != 0) return place;
  std::size_t at = lead.size();
  int line = 0;
  for (; at < problem.size() && problem[at] >= '0' && problem[at] <= '9' && line < 100000000;
       ++at) {
    line = line * 10 + (problem[at] - '0');
  }
  if (line == 0) return place;
  std::string column;
  constexpr std::string_view kColumn = ", column \"";
  if (problem.compare(at, kColumn.size(), kColumn) == 0) {
    const std::size_t end = problem.find('"', at + kColumn.size());
    if (end == std::string::npos) return place;
    column = problem.substr(at + kColumn.size(), end - at - kColumn.size());
    at = end + 1;
  }
  if (problem.compare(at, 2, ": ") != 0) return place;
  return {line, column, problem.substr(at + 2)};
}

namespace {

// Checks the UTF-8 of a cell; a path or a ModeID of broken bytes cannot be what was meant.
std::optional<std::string> Utf8Problem(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xE  ? 3
                         : (byte >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) return "is not UTF-8 at byte " + std::to_string(i);
    std::uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return "is not UTF-8 at byte " + std::to_string(i);
      code = (code << 6) | (next & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return "is not UTF-8 at byte " + std::to_string(i);
    }
    i += length;
  }
  return std::nullopt;
}

}  // namespace

std::string UnitNameProblem(const std::string& unit) {
  if (unit.empty()) return "is empty";
  if (unit == "." || unit == "..") return "\"" + unit + "\" names no folder of its own";
  if (unit.size() > 100) return "is longer than 100 bytes";
  for (const char c : unit) {
    if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) {
      return "holds '" + std::string(1, c) + "', which no folder name may hold on every system";
    }
  }
  // A name that shows other than it is, or not at all, cannot be told from another by whoever
  // reads the report or the folder: controls (C0 and C1), and format characters (Unicode's
  // category Cf: zero-width spaces and joiners, byte-order marks, direction overrides that show
  // "x\u202Egnp.exe" as "xexe.png").
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(unit.data());
  for (std::size_t at = 0; at < unit.size();) {
    utf8proc_int32_t code = 0;
    const utf8proc_ssize_t length = utf8proc_iterate(bytes + at, unit.size() - at, &code);
    if (length <= 0) return "is not UTF-8 at byte " + std::to_string(at);
    const utf8proc_category_t category = utf8proc_category(code);
    if (category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF) {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", unsigned(code));
      return category == UTF8PROC_CATEGORY_CC
                 ? "holds a control character (" + std::string(name) + ")"
                 : "holds " + std::string(name) + ", a format character that does not show";
    }
    at += std::size_t(length);
  }
  // Windows drops a final dot or blank, so "a." and "a" would share a folder there.
  if (unit.back() == '.' || unit.back() == ' ') return "ends in a dot or a blank";
  if (IsDeviceName(unit)) return "\"" + unit + "\" is a device's name on Windows";
  // The batch's own files lie beside the units' folders.
  for (const char* own : {"report.csv", "journal.csv", "batch.lock", "record.jsonl",
                          "report.csv.minisig", "record.jsonl.minisig"}) {
    if (UnitKey(unit) == own) return "\"" + unit + "\" is the batch's own file";
  }
  return {};
}

std::string UnitKey(const std::string& unit) {
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t size = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(unit.data()), utf8proc_ssize_t(unit.size()),
      &mapped, utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
  if (size == UTF8PROC_ERROR_NOMEM) throw std::bad_alloc();
  if (size < 0) return unit;
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(mapped, &std::free);
  return std::string(reinterpret_cast<const char*>(mapped), std::size_t(size));
}

std::vector<std::string> CappedProblems(std::vector<std::string> problems) {
  // A problem's kind: its words without its place (up to the first ": " after a line number)
  // and without what it quotes or counts.
  const auto kind_of = [](const std::string& problem) {
    std::string kind;
    const auto line = problem.find(": line ");
    std::size_t from = line == std::string::npos ? 0 : problem.find(": ", line + 7);
    from = from == std::string::npos ? 0 : from;
    bool quoted = false;
    for (std::size_t i = from; i < problem.size(); ++i) {
      const char c = problem[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && !(c >= '0' && c <= '9')) {
        kind += c;
      }
    }
    return kind;
  };
  struct Kind {
    std::size_t count = 0;
    std::string first;
  };
  std::map<std::string, Kind> kinds;
  std::vector<std::string> order;  // the kinds that went over, in the order they did
  std::vector<std::string> kept;
  for (std::string& problem : problems) {
    const std::string key = kind_of(problem);
    Kind& kind = kinds[key];
    if (++kind.count == 1) kind.first = problem;
    if (kind.count <= kProblemsOfAKind) {
      kept.push_back(std::move(problem));
    } else if (kind.count == kProblemsOfAKind + 1) {
      order.push_back(key);
    }
  }
  for (const std::string& key : order) {
    const Kind& kind = kinds[key];
    kept.push_back("... and " + std::to_string(kind.count - kProblemsOfAKind) +
                   " more problems like the first: " + kind.first);
  }
  return kept;
}

Checked<std::vector<CsvRecord>> ReadCsvRecords(std::span<const std::uint8_t> bytes,
                                               const std::string& name) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    bytes = bytes.subspan(3);
  }
  std::unique_ptr<csv_parser, ParserDeleter> parser(new csv_parser);
  if (csv_init(parser.get(), CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0) {
    delete parser.release();
    throw std::bad_alloc();
  }
  csv_set_space_func(parser.get(), NoSpace);
  Records records;
  // Fed a line at a time, so that each record knows the line it ended on.
  std::size_t start = 0;
  bool broken = false;
  while (start < bytes.size() && !broken && !records.too_many) {
    std::size_t end = start;
    while (end < bytes.size() && !EndsLine(bytes, end)) ++end;
    const std::size_t length = std::min(end + 1, bytes.size()) - start;
    if (csv_parse(parser.get(), bytes.data() + start, length, Records::OnField,
                  Records::OnRecordEnd, &records) != length) {
      broken = true;
      break;
    }
    start += length;
    ++records.line;
  }
  bool unclosed = false;
  if (!broken && !records.too_many) {
    --records.line;  // the last line read
    unclosed = csv_fini(parser.get(), Records::OnField, Records::OnRecordEnd, &records) != 0;
  }
  if (csv_error(parser.get()) == CSV_ENOMEM) throw std::bad_alloc();
  if (records.too_many)
    return Problem{name + ": more than " + std::to_string(kMaxFields) + " fields"};
  if (unclosed) {
    // Its record began on the line after the last whole one: that is where a user looks.
    return Problem{Where(name, records.last_end + 1) +
                   ": a quote opened in this record is never closed"};
  }
  if (broken) {
    return Problem{Where(name, records.line) +
                   ": a quote out of place (a quoted field must be closed, and a quote inside "
                   "one is written twice)"};
  }
  return std::move(records.records);
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

BatchJob ReadBatchJob(std::span<const std::uint8_t> bytes, const std::string& name) {
  BatchJob job;
  Checked<std::vector<CsvRecord>> read = ReadCsvRecords(bytes, name);
  if (!read) {
    job.problems.push_back(read.problem());
    return job;
  }
  const std::vector<CsvRecord>& records = *read;
  if (records.empty()) {
    job.problems.push_back(name + ": no header row (unit,edit,...)");
    return job;
  }

  // The header: which column each field is.
  const CsvRecord& header = records.front();
  std::vector<Column> columns;
  std::map<Column, int> seen;
  for (std::size_t i = 0; i < header.fields.size(); ++i) {
    const std::string field = Trimmed(header.fields[i]);
    Column column = Column::Count;
    for (std::size_t c = 0; c < kColumnNames.size(); ++c) {
      if (EqualsIgnoringAsciiCase(field, kColumnNames[c])) column = Column(c);
    }
    if (column == Column::Count) {
      job.problems.push_back(Where(name, header.line) + ": unknown column \"" + field +
                             "\" (the columns are unit, edit, boot, menu, radio, default, key "
                             "and modeid)");
    } else if (seen.count(column) != 0) {
      job.problems.push_back(Where(name, header.line) + ": column \"" + field + "\" twice");
    }
    seen.emplace(column, int(i));
    columns.push_back(column);
  }
  for (const Column required : {Column::Unit, Column::Edit}) {
    if (seen.count(required) == 0) {
      job.problems.push_back(Where(name, header.line) + ": no column \"" +
                             kColumnNames[std::size_t(required)] + "\"");
    }
  }
  if (!job.problems.empty()) return job;

  std::map<std::string, int> units;  // folded name, line
  for (std::size_t r = 1; r < records.size(); ++r) {
    const CsvRecord& record = records[r];
    if (record.fields.size() != columns.size()) {
      job.problems.push_back(Where(name, record.line) + ": " +
                             std::to_string(record.fields.size()) + " fields; the header has " +
                             std::to_string(columns.size()));
      continue;
    }
    BatchRow row;
    row.line = record.line;
    std::optional<std::string>* const optional_cells[] = {
        nullptr,    nullptr,           &row.boot,     &row.menu,
        &row.radio, &row.default_file, &row.key_file, &row.modeid};
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const Column column = columns[i];
      const std::string& cell = record.fields[i];
      if (const auto problem = Utf8Problem(cell)) {
        job.problems.push_back(ColumnWhere(name, record.line, column) + ": " + *problem);
        continue;
      }
      // The system takes a name only up to its first NUL: the rest would be lost unseen.
      if (cell.find('\0') != std::string::npos) {
        job.problems.push_back(ColumnWhere(name, record.line, column) +
                               ": holds a NUL byte, where a name would end");
        continue;
      }
      if (column == Column::Unit) {
        row.unit = cell;
      } else if (column == Column::Edit) {
        row.edit = cell;
      } else if (!cell.empty()) {
        *optional_cells[std::size_t(column)] = cell;
      }
    }
    if (const std::string problem = UnitNameProblem(row.unit); !problem.empty()) {
      job.problems.push_back(ColumnWhere(name, record.line, Column::Unit) + ": the unit " +
                             problem);
    } else {
      // Two names that differ only in case, or in how an accent is written, share a folder on
      // Windows and read as one.
      const auto [earlier, fresh] = units.emplace(UnitKey(row.unit), record.line);
      if (!fresh) {
        job.problems.push_back(ColumnWhere(name, record.line, Column::Unit) + ": the unit \"" +
                               row.unit + "\" is already on line " +
                               std::to_string(earlier->second));
      }
    }
    if (row.edit.empty()) {
      job.problems.push_back(ColumnWhere(name, record.line, Column::Edit) + ": is empty");
    }
    job.rows.push_back(std::move(row));
  }
  if (job.problems.empty() && job.rows.empty()) {
    job.problems.push_back(name + ": no units below the header");
  }
  return job;
}

}  // namespace flashweld
