#include <gtest/gtest.h>

#include <string>

#include "workflow/BatchJob.h"

namespace flashweld {
namespace {

BatchJob Read(const std::string& text) {
  return ReadBatchJob(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                      "job.csv");
}

std::string AllProblems(const BatchJob& job) {
  std::string all;
  for (const std::string& problem : job.problems) all += problem + "\n";
  return all;
}

// As a spreadsheet saves it: a byte-order mark, CR LF, a header in its own case and order,
// quoted cells holding commas, quotes and a line break, empty cells for "not changed".
TEST(ReadBatchJob, ReadsWhatASpreadsheetWrites) {
  const BatchJob job = Read(
      "\xEF\xBB\xBFKey,Unit,EDIT,modeid,boot\r\n"
      "k1.bin,A-1,\"dir, with comma/demo.bin\",\"Caf\xC3\xA9 \"\"X\"\"\",\r\n"
      ",B-2,\"two\r\nlines.bin\",,logo.jpg\r\n"
      ",C-3,c.bin,, spaced.jpg \r\n");
  ASSERT_TRUE(job.problems.empty()) << AllProblems(job);
  ASSERT_EQ(job.rows.size(), 3u);
  EXPECT_EQ(job.rows[0].unit, "A-1");
  EXPECT_EQ(job.rows[0].edit, "dir, with comma/demo.bin");
  EXPECT_EQ(job.rows[0].key_file, "k1.bin");
  EXPECT_EQ(job.rows[0].modeid, "Caf\xC3\xA9 \"X\"");
  EXPECT_FALSE(job.rows[0].boot);
  EXPECT_EQ(job.rows[0].line, 2);
  EXPECT_EQ(job.rows[1].edit, "two\r\nlines.bin");
  EXPECT_FALSE(job.rows[1].key_file);
  EXPECT_EQ(job.rows[1].line, 3);
  // The row after a cell that spans two lines starts on the line after them.
  EXPECT_EQ(job.rows[2].line, 5);
  EXPECT_EQ(job.rows[2].boot, " spaced.jpg ");
  EXPECT_FALSE(job.rows[2].menu);

  // Old Mac line ends (a carriage return alone) count as lines too.
  const BatchJob mac = Read("unit,edit\ra,x.bin\rb,y.bin\r");
  ASSERT_EQ(mac.rows.size(), 2u) << AllProblems(mac);
  EXPECT_EQ(mac.rows[1].line, 3);
}

TEST(ReadBatchJob, RefusesWithTheLineAndTheColumn) {
  const struct {
    std::string_view text;
    const char* problem;
  } cases[] = {
      {"", "job.csv: no header row"},
      {"unit,edit\n", "job.csv: no units below the header"},
      {"unit,edit,logo\na,b.bin,c\n", "job.csv: line 1: unknown column \"logo\""},
      {"unit\na\n", "job.csv: line 1: no column \"edit\""},
      {"edit,key\na.bin,k\n", "job.csv: line 1: no column \"unit\""},
      {"unit,edit,Edit\na,b,c\n", "job.csv: line 1: column \"Edit\" twice"},
      {"unit,edit\na,x.bin\nA,y.bin\n",
       "job.csv: line 3, column \"unit\": the unit \"A\" is already on line 2"},
      {"unit,edit\na,x.bin,extra\n", "job.csv: line 2: 3 fields; the header has 2"},
      {"unit,edit\na,\"x.bin\n", "job.csv: line 2: a quote opened in this record is never closed"},
      // Named where it opened, not where the file ends.
      {"unit,edit\na,x.bin\nb,\"y.bin\nc,z.bin\nd,w.bin\n",
       "job.csv: line 3: a quote opened in this record is never closed"},
      {"unit,edit\na,x\"y\".bin\n", "job.csv: line 2: a quote out of place"},
      {"unit,edit\na,\n", "job.csv: line 2, column \"edit\": is empty"},
      {"unit,edit\n,x.bin\n", "job.csv: line 2, column \"unit\": the unit is empty"},
      {"unit,edit\n..,x.bin\n", "the unit \"..\" names no folder of its own"},
      {"unit,edit\na/b,x.bin\n", "the unit holds '/'"},
      {"unit,edit\na\\b,x.bin\n", "the unit holds '\\'"},
      {"unit,edit\nline:7,x.bin\n", "the unit holds ':'"},
      {"unit,edit\n\"a\tb\",x.bin\n", "the unit holds a control character"},
      {"unit,edit\nCom1.txt,x.bin\n", "the unit \"Com1.txt\" is a device's name on Windows"},
      {"unit,edit\nnul,x.bin\n", "the unit \"nul\" is a device's name on Windows"},
      {"unit,edit\nunit.,x.bin\n", "the unit ends in a dot or a blank"},
      {"unit,edit\nREPORT.csv,x.bin\n", "the unit \"REPORT.csv\" is the batch's own file"},
      {"unit,edit\na,x\xFF.bin\n", "job.csv: line 2, column \"edit\": is not UTF-8 at byte 1"},
      {"unit,edit,modeid\na,x.bin,\xC0\xAF\n", "column \"modeid\": is not UTF-8 at byte 0"},
      {std::string_view("unit,edit,key\na,x.bin,k\0.bin\n", 29),
       "job.csv: line 2, column \"key\": holds a NUL byte, where a name would end"},
      {std::string_view("unit,edit\na,x.bin\0\n", 19),
       "job.csv: line 2, column \"edit\": holds a NUL byte"},
      {std::string_view("unit,edit,modeid\na,x.bin,M\0\n", 28),
       "column \"modeid\": holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const BatchJob job = Read(std::string(c.text));
    ASSERT_FALSE(job.problems.empty());
    EXPECT_NE(AllProblems(job).find(c.problem), std::string::npos) << AllProblems(job);
  }
}

// Names that would share a folder on some system, or hide what they are from whoever reads the
// report, are refused; names that only look foreign are not.
TEST(ReadBatchJob, UnicodeUnitNamesThatFoldTogetherOrHideCharactersAreRefused) {
  const struct {
    const char* units;  // the unit cells, one a line
    const char* problem;
  } refused[] = {
      // One folder on NTFS, which ignores case beyond ASCII.
      {"\xC3\x89mile\n\xC3\xA9mile\n",
       "line 3, column \"unit\": the unit \"\xC3\xA9mile\" is already on line 2"},
      // "café" composed, then with a combining accent.
      {"caf\xC3\xA9\ncafe\xCC\x81\n",
       "line 3, column \"unit\": the unit \"cafe\xCC\x81\" is already on line 2"},
      // Full case folding: "ß" folds to "ss".
      {"STRASSE\nstra\xC3\x9F"
       "e\n",
       "line 3, column \"unit\": the unit \"stra\xC3\x9F"
       "e\" is already"},
      {"SN-1\nSN-1\xE2\x80\x8B\n",
       "line 3, column \"unit\": the unit holds U+200B, a format character that does not show"},
      {"\xEF\xBB\xBFSN-2\n", "the unit holds U+FEFF, a format character"},
      {"x\xE2\x80\xAEgnp.exe\n", "the unit holds U+202E, a format character"},
      {"a\xC2\x85"
       "b\n",
       "the unit holds a control character (U+0085)"},
      {"a\xC2\x9F"
       "b\n",
       "the unit holds a control character (U+009F)"},
      {"COM\xC2\xB9\n", "the unit \"COM\xC2\xB9\" is a device's name on Windows"},
      {"lpt\xC2\xB2.log\n", "the unit \"lpt\xC2\xB2.log\" is a device's name on Windows"},
      {"CONIN$\n", "the unit \"CONIN$\" is a device's name on Windows"},
      {"conout$.txt\n", "the unit \"conout$.txt\" is a device's name on Windows"},
      {"Journal.CSV\n", "the unit \"Journal.CSV\" is the batch's own file"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.units);
    std::string text = "unit,edit\n";
    std::string units = c.units;
    for (std::size_t at = 0; at < units.size();) {
      const std::size_t end = units.find('\n', at);
      text += units.substr(at, end - at) + ",x.bin\n";
      at = end + 1;
    }
    const BatchJob job = Read(text);
    EXPECT_NE(AllProblems(job).find(c.problem), std::string::npos) << AllProblems(job);
  }

  const BatchJob accepted = Read(
      "unit,edit\n\xC3\x89mile,x.bin\nZo\xC3\xAB,x.bin\n\xE6\x97\xA5\xE6\x9C\xAC-01,x.bin\n"
      "COM10,x.bin\nLPT\xE2\x81\xB4,x.bin\nconsole,x.bin\ncaf\xC3\xA9,x.bin\n");
  EXPECT_TRUE(accepted.problems.empty()) << AllProblems(accepted);
  EXPECT_EQ(accepted.rows.size(), 7u);
}

// A sheet with thousands of problems of one kind lists twenty and counts the rest; each other
// kind is listed all the same.
TEST(CappedProblems, ListTwentyOfAKindAndCountTheRest) {
  std::vector<std::string> problems;
  for (int i = 0; i < 25; ++i) {
    problems.push_back("job.csv: line 1: unknown column \"c" + std::to_string(i) + "\"");
  }
  problems.push_back("job.csv: line 2, column \"edit\": is empty");
  for (int i = 3; i < 30; ++i) {
    problems.push_back("job.csv: line " + std::to_string(i) + ", column \"edit\": is empty");
  }
  const std::vector<std::string> capped = CappedProblems(problems);
  ASSERT_EQ(capped.size(), 20u + 20u + 2u);
  EXPECT_EQ(capped[19], problems[19]);
  EXPECT_EQ(capped[20], problems[25]);
  EXPECT_EQ(capped[40],
            "... and 5 more problems like the first: job.csv: line 1: unknown column \"c0\"");
  EXPECT_EQ(capped[41],
            "... and 8 more problems like the first: job.csv: line 2, column \"edit\": is empty");
  EXPECT_EQ(CappedProblems({"a", "b"}), (std::vector<std::string>{"a", "b"}));
}

// One pass names every problem, so a technician fixes the sheet once.
TEST(ReadBatchJob, ListsEveryProblemAtOnce) {
  const BatchJob job = Read("unit,edit\na,x.bin\n,y.bin\na,\nb/c,z.bin\n");
  EXPECT_EQ(job.problems.size(), 4u) << AllProblems(job);
}

}  // namespace
}  // namespace flashweld
