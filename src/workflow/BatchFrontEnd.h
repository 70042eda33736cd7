#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/Checked.h"
#include "workflow/Batch.h"

namespace flashweld {

// What both front ends of a batch (the command line and the window) take from their user and
// show of a run, so that they read and say the same.

// K/N, or auto/N with K from a cluster's array job: a Kubernetes Indexed Job's
// JOB_COMPLETION_INDEX (from 0), or a Slurm array's SLURM_ARRAY_TASK_ID less its
// SLURM_ARRAY_TASK_MIN.
Checked<BatchRequest::Shard> ParseBatchShard(const std::string& text);
// A list of merged, container and work, separated by commas.
Checked<BatchOutputs> ParseBatchOutputs(const std::string& list);
// Units at a time: a number from 1 to 256.
Checked<unsigned> ParseBatchJobs(const std::string& text);
// A station's or an operator's name for the record: 1 to 200 bytes on one line. Empty when it
// is one; what, as "--station", names the field in the problem.
std::string BatchNameProblem(const std::string& what, const std::string& name);

// What is wrong with a request's options together (as their command-line names say it), or
// empty.
std::string BatchRequestProblem(const BatchRequest& request);

// The pace of a run: units per second counted from the first unit's start (the checks and
// conversions before it are done once, whatever the number of units), and the time left at it.
class BatchPace {
 public:
  using Clock = std::chrono::steady_clock;
  void Update(const BatchRequest::Progress& progress, Clock::time_point now);
  // Nothing before the first unit ended.
  std::optional<double> UnitsPerSecond() const;
  std::optional<double> SecondsLeft() const;

 private:
  Clock::time_point units_started_{};
  Clock::time_point last_{};
  std::size_t done_ = 0;
  std::size_t total_ = 0;
};

// "12.3 s".
std::string SecondsText(double seconds);
// "7 of 30 units, 1 failed, 41.5 units/s, 0.6 s left" (the pace once there is one).
std::string BatchProgressLine(const BatchRequest::Progress& progress, const BatchPace& pace);
// The line that ends a run: "30 units: 29 succeeded, 1 failed, in 0.9 s", with the units kept
// (on a resume) and those not run (when it was stopped).
std::string BatchSummary(const BatchReport& report, bool resume, double seconds);

}  // namespace flashweld
