#include <gtest/gtest.h>

#include "workflow/BatchFrontEnd.h"
#include "workflow/BatchJob.h"

namespace flashweld {
namespace {

// The problem list of the window takes a problem apart into its line, column and reason; a
// problem with no place in the job keeps its whole text as the reason.
TEST(PlaceOfBatchProblem, TakesTheLineAndColumnThatTheJobReaderWrites) {
  const struct {
    std::string problem;
    int line;
    const char* column;
    const char* reason;
  } cases[] = {
      {"jobs/line 7.csv: line 3, column \"edit\": \"a.bin\": Open File Error: file size wrong!", 3,
       "edit", "\"a.bin\": Open File Error: file size wrong!"},
      {"jobs/line 7.csv: line 1: unknown column \"logo\"", 1, "", "unknown column \"logo\""},
      {"jobs/line 7.csv: line 12, column \"unit\": the unit \"A\" is already on line 2", 12, "unit",
       "the unit \"A\" is already on line 2"},
      // Not of this job, or no place at all.
      {"other.csv: line 3: x", 0, "", "other.csv: line 3: x"},
      {"jobs/line 7.csv: no header row", 0, "", "jobs/line 7.csv: no header row"},
      {"\"out\" is a file, not a folder", 0, "", "\"out\" is a file, not a folder"},
      {"jobs/line 7.csv: line x: y", 0, "", "jobs/line 7.csv: line x: y"},
      {"jobs/line 7.csv: line 3, column \"edit", 0, "", "jobs/line 7.csv: line 3, column \"edit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    const BatchProblemPlace place = PlaceOfBatchProblem(c.problem, "jobs/line 7.csv");
    EXPECT_EQ(place.line, c.line);
    EXPECT_EQ(place.column, c.column);
    EXPECT_EQ(place.reason, c.reason);
  }
}

BatchReport ReportOf(std::initializer_list<BatchUnitResult::Status> statuses) {
  BatchReport report;
  for (const auto status : statuses) {
    BatchUnitResult unit;
    unit.status = status;
    report.units.push_back(unit);
  }
  return report;
}

// The last line of a run, as the command line prints it and the window shows it.
TEST(BatchSummary, CountsEachStatusAndTheTime) {
  using S = BatchUnitResult::Status;
  EXPECT_EQ(BatchSummary(ReportOf({S::Succeeded, S::Failed, S::Succeeded}), false, 0.94),
            "3 units: 2 succeeded, 1 failed, in 0.9 s");
  EXPECT_EQ(BatchSummary(ReportOf({S::Kept, S::Succeeded}), true, 12.25),
            "2 units: 1 succeeded, 1 kept from an earlier run, 0 failed, in 12.2 s");
  EXPECT_EQ(BatchSummary(ReportOf({S::Succeeded, S::NotRun, S::NotRun}), false, 1),
            "3 units: 1 succeeded, 0 failed, 2 not run, in 1.0 s");
}

// The pace counts from the units' start, not from the checks before it, and says nothing
// before the first unit ended.
TEST(BatchPace, CountsFromTheFirstUnitsStart) {
  using namespace std::chrono_literals;
  const BatchPace::Clock::time_point t0{};
  BatchPace pace;
  pace.Update({0, 0, 40}, t0 + 5s);
  EXPECT_FALSE(pace.UnitsPerSecond());
  EXPECT_EQ(BatchProgressLine({0, 0, 40}, pace), "0 of 40 units, 0 failed");
  pace.Update({10, 1, 40}, t0 + 7s);
  ASSERT_TRUE(pace.UnitsPerSecond());
  EXPECT_DOUBLE_EQ(*pace.UnitsPerSecond(), 5.0);
  EXPECT_DOUBLE_EQ(*pace.SecondsLeft(), 6.0);
  EXPECT_EQ(BatchProgressLine({10, 1, 40}, pace),
            "10 of 40 units, 1 failed, 5.0 units/s, 6.0 s left");
}

TEST(BatchFrontEnd, OptionsReadAlikeInBothFrontEnds) {
  EXPECT_EQ(*ParseBatchJobs("8"), 8u);
  for (const char* bad : {"0", "257", "", "2x", "-1", "00001"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ParseBatchJobs(bad).problem(), "--jobs takes a number from 1 to 256");
  }
  const Checked<BatchOutputs> merged = ParseBatchOutputs("merged,work");
  ASSERT_TRUE(merged);
  EXPECT_TRUE(merged->merged && merged->work && !merged->container);
  EXPECT_FALSE(ParseBatchOutputs("merged,,work"));
  EXPECT_EQ(BatchNameProblem("--station", "Line 7 / bench 2"), "");
  for (const std::string& bad : {std::string(), std::string("a\nb"), std::string(201, 'x')}) {
    EXPECT_EQ(BatchNameProblem("Station", bad),
              "Station takes a name of 1 to 200 bytes on one line");
  }
}

}  // namespace
}  // namespace flashweld
