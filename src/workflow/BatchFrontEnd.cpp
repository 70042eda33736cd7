/*
 * Turns the text given for a batch's options into checked values, and a run's numbers into the
 * lines shown to the user. The parsers return either the value or a Problem worded for display,
 * while the two functions that check names and option combinations return an empty string when
 * nothing is wrong. BatchPace holds the only state kept between calls: each progress report goes
 * through Update first, and the rate, the time left and the progress line are then read from what
 * it stored.
 */
#include "workflow/BatchFrontEnd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace flashweld {

namespace {

// A whole number of at most `digits` digits, or nothing.
std::optional<long long> WholeNumber(const char* text, std::size_t digits) {
  // Null is accepted so that the result of getenv can be passed straight in. The length limit, at
  // most 9 digits in the calls here, keeps atoll and the sums made with its result far from
  // overflow.
  if (text == nullptr || text[0] == '\0' || std::strlen(text) > digits) return std::nullopt;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
  }
  return std::atoll(text);
}

}  // namespace

Checked<BatchRequest::Shard> ParseBatchShard(const std::string& text) {
  const auto slash = text.find('/');
  // Only the first slash splits the text, so "1/2/3" leaves "2/3" as the count, which fails on its
  // slash.
  const std::optional<long long> count =
      slash == std::string::npos ? std::nullopt : WholeNumber(text.c_str() + slash + 1, 6);
  if (!count || *count < 1 || *count > 100000) {
    return Problem{"--shard takes K/N or auto/N, N a number from 1 to 100000, not \"" + text +
                   "\""};
  }
  const std::string index = text.substr(0, slash);
  std::optional<long long> k;
  std::string from = "--shard";
  if (index == "auto") {
    // Once this variable is set it decides alone: if its value is no number, k stays empty and the
    // Slurm variables are not tried.
    if (const char* completion = std::getenv("JOB_COMPLETION_INDEX")) {
      from = "JOB_COMPLETION_INDEX";
      if (const auto value = WholeNumber(completion, 9)) k = *value + 1;
    } else if (const char* task = std::getenv("SLURM_ARRAY_TASK_ID")) {
      from = "SLURM_ARRAY_TASK_ID";
      const auto id = WholeNumber(task, 9);
      const auto min = WholeNumber(std::getenv("SLURM_ARRAY_TASK_MIN"), 9);
      // Array ids need not start at 1: task 7 of an array whose lowest id is 5 becomes shard 3.
      if (id && min) k = *id - *min + 1;
    } else {
      return Problem{
          "--shard auto/N takes K from JOB_COMPLETION_INDEX or SLURM_ARRAY_TASK_ID, and neither "
          "is set"};
    }
  } else {
    k = WholeNumber(index.c_str(), 9);
  }
  // This also catches an array larger than N and an id below the minimum; past it, both numbers
  // fit an unsigned.
  if (!k || *k < 1 || *k > *count) {
    return Problem{from + " gives no shard from 1 to " + std::to_string(*count) + " (--shard " +
                   text + ")"};
  }
  return BatchRequest::Shard{unsigned(*k), unsigned(*count)};
}

Checked<BatchOutputs> ParseBatchOutputs(const std::string& list) {
  BatchOutputs outputs{false, false, false};
  // The bound includes list.size() so that an empty list or a trailing comma still yields an empty
  // name, which is refused: "merged," is read again at 7, its size.
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const std::string name = list.substr(at, comma - at);
    bool* const chosen = name == "merged"      ? &outputs.merged
                         : name == "container" ? &outputs.container
                         : name == "work"      ? &outputs.work
                                               : nullptr;
    if (chosen == nullptr) {
      return Problem{"--outputs takes merged, container and work, separated by commas, not \"" +
                     name + "\""};
    }
    *chosen = true;
    at = comma + 1;
  }
  return outputs;
}

Checked<unsigned> ParseBatchJobs(const std::string& text) {
  const std::optional<long long> value = WholeNumber(text.c_str(), 4);
  if (!value || *value < 1 || *value > 256) return Problem{"--jobs takes a number from 1 to 256"};
  return unsigned(*value);
}

std::string BatchNameProblem(const std::string& what, const std::string& name) {
  const bool one_line = std::none_of(name.begin(), name.end(), [](char c) {
    // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
    // accented names would be refused.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  if (!name.empty() && name.size() <= 200 && one_line) return {};
  return what + " takes a name of 1 to 200 bytes on one line";
}

std::string BatchRequestProblem(const BatchRequest& request) {
  if (request.join && (request.shard || request.resume)) {
    return "--join puts the shards together: no --shard, no --resume";
  }
  if ((request.shard || request.join) && !request.ledger.empty()) {
    return "--ledger is for a whole job: shards at once would wait on its lock";
  }
  if (!request.reissue.empty() && request.ledger.empty()) {
    return "--reissue is given with --ledger FILE";
  }
  return {};
}

void BatchPace::Update(const BatchRequest::Progress& progress, Clock::time_point now) {
  // Each report with no unit ended restarts the clock, so the last of them sets the start. One
  // must come before the first ended unit, or the time would count from the clock's epoch.
  if (progress.done == 0) units_started_ = now;
  last_ = now;
  done_ = progress.done;
  total_ = progress.total;
}

std::optional<double> BatchPace::UnitsPerSecond() const {
  const double elapsed = std::chrono::duration<double>(last_ - units_started_).count();
  if (done_ == 0 || elapsed <= 0) return std::nullopt;
  return double(done_) / elapsed;
}

std::optional<double> BatchPace::SecondsLeft() const {
  const std::optional<double> rate = UnitsPerSecond();
  if (!rate) return std::nullopt;
  // With 10 of 30 units done in 4 s, the rate is 2.5 and 8 s are left. The subtraction is
  // unsigned, so done must not exceed total.
  return double(total_ - done_) / *rate;
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

std::string BatchProgressLine(const BatchRequest::Progress& progress, const BatchPace& pace) {
  std::string line = std::to_string(progress.done) + " of " + std::to_string(progress.total) +
                     " units, " + std::to_string(progress.failed) + " failed";
  if (const auto rate = pace.UnitsPerSecond()) {
    char text[48];
    std::snprintf(text, sizeof text, ", %.1f units/s, ", *rate);
    // SecondsLeft is empty only when UnitsPerSecond is, so it can be dereferenced here.
    line += text + SecondsText(*pace.SecondsLeft()) + " left";
  }
  return line;
}

std::string BatchSummary(const BatchReport& report, bool resume, double seconds) {
  using Status = BatchUnitResult::Status;
  std::string line = std::to_string(report.units.size()) +
                     " units: " + std::to_string(report.Count(Status::Succeeded)) + " succeeded, ";
  // On a resume the kept count is shown even when zero, unlike the units not run below.
  if (resume) line += std::to_string(report.Count(Status::Kept)) + " kept from an earlier run, ";
  line += std::to_string(report.Count(Status::Failed)) + " failed, ";
  if (const std::size_t not_run = report.Count(Status::NotRun); not_run > 0) {
    line += std::to_string(not_run) + " not run, ";
  }
  return line + "in " + SecondsText(seconds);
}

}  // namespace flashweld
