/*
 * Runs the batch verb: it turns the command line into a BatchRequest, hands that to RunBatch and
 * reports the outcome. Arguments are refused one by one before RunBatch is called, so a usage
 * error starts no job. While the batch runs, a progress callback fills a shared Tally that the
 * interrupt note reads, and redraws one line when output is a terminal. Afterwards the report
 * decides what is printed and which exit status is returned, with joins handled apart from
 * ordinary runs.
 */
#include "workflow/Batch.h"

#include <atomic>
#include <chrono>
#include <iostream>

#include "cli/CliCommon.h"
#include "image/Text.h"
#include "parts/ReportJson.h"
#include "platform/FileOps.h"
#include "platform/Interrupt.h"
#include "platform/Terminal.h"
#include "sign/Minisign.h"
#include "workflow/BatchFrontEnd.h"

namespace flashweld::cli {

namespace {

constexpr const char* kBatchUsage =
    "usage: flashweld-cli batch JOB --out DIR [--jobs N] [--resume] [--json] "
    "[--allow-shared-keys] [--station NAME] [--operator NAME] [--ledger FILE [--reissue UNIT]...] "
    "[--sign KEYFILE] [--outputs merged,container,work] [--shard K/N | --join]";

// Printed between the usage line and the exit status text, so it has to end with its own line
// break.
constexpr const char* kBatchHelp =
    R"(  Merges many units from one job file, as merge would merge each of its rows, N units
  at a time (default: one per core). JOB is CSV as a spreadsheet saves it, with a header
  row: unit (the unit's folder name) and edit (its edit image) are required; boot, menu,
  radio (pictures), default, key (blocks) and modeid are optional, and an empty cell
  leaves that item as the edit image has it. Relative paths are taken from JOB's folder.
  Every row and every file is checked before any unit runs: problems are listed and
  nothing is written (exit 2). Each distinct picture and container is converted once.
  Each unit's outputs go to DIR/UNIT/, named and made as merge makes them: a unit that
  fails leaves none, and the others go on. DIR/journal.csv gets each unit's line as it
  ends; DIR/report.csv is written at the end: status, reason, and for each output its
  name, size and SHA-256, with the CRC-32/MPEG-2 of the merged image. DIR/record.jsonl
  gets a JSON line for each unit as it ends, from every run: when, from which inputs,
  what was made, by whom (--operator, default the user's name) and where (--station,
  default the host name). Two rows given one key block are refused unless
  --allow-shared-keys (for a model that shares one key). --ledger FILE keeps every key
  block issued (its SHA-256, the unit, the job's SHA-256, the time) across runs and
  batches: a row whose key block it gives only to other units is refused unless
  --reissue UNIT names the row's unit (as often as needed). --sign KEYFILE signs
  report.csv and record.jsonl at the end with a minisign secret key (minisign -G), so
  that minisign -Vm DIR/report.csv -p KEY.pub checks them anywhere; a key's password
  comes from FLASHWELD_SIGN_PASSWORD, else it is asked on the terminal. --outputs
  writes only the outputs named (any of merged, container, work; default all three):
  the report's cells of the others stay empty. --shard K/N runs only the rows i with
  (i - 1) mod N + 1 = K, into DIR with files of its own (report.K-of-N.csv, ...), so that
  N shards run at once on as many machines; --shard auto/N takes K from
  JOB_COMPLETION_INDEX (plus 1) or SLURM_ARRAY_TASK_ID less SLURM_ARRAY_TASK_MIN (plus 1).
  --join then checks that the shards made every row once from the job's inputs and writes
  DIR/report.csv as one run would (exit 1 naming the rows that are not made). --resume keeps
  the units whose exact outputs are there as the journal has them and does the rest. --json
  prints the report as JSON. The job file and the report: /usr/share/doc/flashweld/batch.md.
  Example: flashweld-cli batch line7.csv --out line7 --jobs 2
)";

// Counts of the batch in hand, for an interrupt's last word.
struct Tally {
  // The progress callback writes these counts and the interrupt note reads them while the batch is
  // under way. Each is atomic by itself, but the three are stored one after another, so a note may
  // mix two neighbouring updates.
  std::atomic<std::size_t> done{0};
  std::atomic<std::size_t> failed{0};
  std::atomic<std::size_t> total{0};
};

// Returns 0 for help or full success, 1 when a unit failed or a join found rows not made, and 2
// when the arguments, the key or the job were refused.
int Batch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const ParsedArgs parsed = ParseArgs(args, {{"--out", true},
                                             {"--jobs", true},
                                             {"--resume", false},
                                             {"--json", false},
                                             {"--allow-shared-keys", false},
                                             {"--station", true},
                                             {"--operator", true},
                                             {"--ledger", true},
                                             {"--reissue", true, true},
                                             {"--sign", true},
                                             {"--outputs", true},
                                             {"--shard", true},
                                             {"--join", false}});
  // Help comes before every other check, so it works without a JOB or --out.
  if (parsed.help) {
    out << kBatchUsage << '\n' << kBatchHelp << kExitStatusHelp;
    return kExitOk;
  }
  if (!parsed.error.empty()) return UsageError(err, kBatchUsage, parsed.error);
  if (parsed.operands.size() != 1) return UsageError(err, kBatchUsage, "expects one JOB file");
  if (!parsed.Has("--out")) return UsageError(err, kBatchUsage, "--out DIR is required");
  BatchRequest request;
  request.job_file = parsed.operands[0];
  request.out_dir = parsed.options.at("--out");
  request.resume = parsed.Has("--resume");
  request.allow_shared_keys = parsed.Has("--allow-shared-keys");
  request.join = parsed.Has("--join");
  // Without --shard the request keeps its default shard, which also decides the journal's name in
  // the interrupt note below.
  if (parsed.Has("--shard")) {
    const Checked<BatchRequest::Shard> shard = ParseBatchShard(parsed.options.at("--shard"));
    if (!shard) return UsageError(err, kBatchUsage, shard.problem());
    request.shard = *shard;
  }
  if (parsed.Has("--outputs")) {
    const Checked<BatchOutputs> outputs = ParseBatchOutputs(parsed.options.at("--outputs"));
    if (!outputs) return UsageError(err, kBatchUsage, outputs.problem());
    request.outputs = *outputs;
  }
  if (parsed.Has("--ledger")) {
    request.ledger = parsed.options.at("--ledger");
    if (request.ledger.empty()) return UsageError(err, kBatchUsage, "--ledger takes a file");
  }
  // This option may be given several times, so its values come from all_values, where the others
  // are read from options.
  if (parsed.Has("--reissue")) request.reissue = parsed.all_values.at("--reissue");
  // Checks the request as a whole before the key is loaded, so a refusal here comes before any
  // password prompt. The signing key, station, operator and job count are not set yet, so a rule
  // about them cannot be checked at this point.
  if (const std::string problem = BatchRequestProblem(request); !problem.empty()) {
    return UsageError(err, kBatchUsage, problem);
  }
  if (parsed.Has("--sign")) {
    const std::string& path = parsed.options.at("--sign");
    // The password is asked through a callback, so the prompt appears only if LoadSigningKey calls
    // it.
    const Checked<MinisignSecretKey> key = LoadSigningKey(
        path, [&path] { return ReadPasswordFromTerminal("Password of \"" + path + "\": "); },
        ", or run on a terminal to type it");
    // A key that cannot be loaded exits as a usage error but without the usage line, since the
    // command's form was right.
    if (!key) {
      err << kProgram << ": --sign: " << key.problem() << '\n';
      return kExitUsage;
    }
    // Held by shared pointer to const, so copies of the request share one key that none of them
    // can change.
    request.signing_key = std::make_shared<const MinisignSecretKey>(*key);
  }
  // Each option is paired with the address of the field it fills, so both names pass through the
  // same check. An option not given leaves its field as it was.
  for (const auto& [option, value] : {std::pair{"--station", &request.station},
                                      std::pair{"--operator", &request.operator_name}}) {
    if (!parsed.Has(option)) continue;
    *value = parsed.options.at(option);
    const std::string problem = BatchNameProblem(option, *value);
    if (!problem.empty()) return UsageError(err, kBatchUsage, problem);
  }
  if (parsed.Has("--jobs")) {
    const Checked<unsigned> jobs = ParseBatchJobs(parsed.options.at("--jobs"));
    if (!jobs) return UsageError(err, kBatchUsage, jobs.problem());
    request.jobs = *jobs;
  }
  // With --json, out must carry the JSON and nothing else, so the progress line, the summary and
  // the signature lines all depend on this flag.
  const bool json = parsed.Has("--json");

  // The progress line redraws itself on a terminal; a log or a pipe gets the summary alone.
  const bool live = !json && &out == &std::cout && StandardOutputIsTerminal();
  // Taken after the key is loaded, so time spent typing a password does not count as elapsed. A
  // steady clock is unaffected by changes to the system time.
  const auto started = std::chrono::steady_clock::now();
  // A second in the past, so the first progress call is never held back by the 100 ms limit.
  auto last_shown = started - std::chrono::seconds(1);
  // Static, so the interrupt note can use it without capturing it and it outlives this call. The
  // counts are reset because a second batch in the same process would otherwise start with the old
  // ones.
  static Tally tally;
  tally.done = tally.failed = tally.total = 0;
  BatchPace pace;
  std::size_t shown_width = 0;
  // The callback refers to locals of this function, so it must not be called after Batch returns.
  // It changes pace, last_shown and shown_width without a lock, so calls must not overlap.
  request.progress = [&](const BatchRequest::Progress& progress) {
    // Stored before the test of live, so the interrupt note has its counts with --json or a pipe
    // too.
    tally.done = progress.done;
    tally.failed = progress.failed;
    tally.total = progress.total;
    if (!live) return;
    const auto now = std::chrono::steady_clock::now();
    // Updated before the time limit below, so the pace also takes in the calls that draw nothing.
    pace.Update(progress, now);
    // The calls at zero and at the total are drawn whatever the time, so the line starts at once
    // and ends on the final count. Between them, a call 40 ms after the last drawing is skipped
    // and one 100 ms after is drawn.
    if (progress.done != 0 && progress.done != progress.total &&
        now - last_shown < std::chrono::milliseconds(100)) {
      return;
    }
    last_shown = now;
    const std::string line = BatchProgressLine(progress, pace);
    // Blanks over what a longer line before left on the terminal.
    out << '\r' << line
        << std::string(shown_width > line.size() ? shown_width - line.size() : 0, ' ')
        << std::flush;
    // Keeps the widest line so far, in bytes. After a line of 60, one of 52 gets 8 blanks, which
    // cover the old ending.
    shown_width = std::max(shown_width, line.size());
  };
  // The journal's path is captured by value, as the note is called later. A total of zero means
  // that no progress call has yet given a number of units.
  SetInterruptNote([journal = request.out_dir + "/" + BatchFileName("journal.csv", request.shard)] {
    if (tally.total == 0) {
      return std::string(kProgram) + ": batch interrupted before any unit ran; nothing written";
    }
    return std::string(kProgram) + ": batch interrupted after " +
           std::to_string(tally.done.load()) + " of " + std::to_string(tally.total.load()) +
           " units (" + std::to_string(tally.failed.load()) + " failed); \"" + journal +
           "\" keeps every unit that ended";
  });
  // A unit's megabyte buffers stay with the process for the next unit instead of going back to
  // the system each time, which made two job threads wait in the kernel. A process-wide setting:
  // the command line's to make, not the batch's, which a window may run too.
  ReuseLargeAllocations();
  const BatchReport report = RunBatch(request);
  // Cleared as soon as the batch is over, so a later interrupt does not claim that it was cut
  // short.
  SetInterruptNote({});
  // The progress line ends without a line break, so one is needed before anything else is printed.
  if (live && !report.units.empty()) out << '\n';

  // Printed before the tests below, so a script gets the report even when the job was refused or a
  // join failed. Messages for people go to err and leave the JSON whole.
  if (json) PrintJson(out, BatchReportJson(report));
  for (const std::string& note : report.notes) err << kProgram << ": " << note << '\n';
  if (!report.problems.empty()) {
    for (const std::string& problem : report.problems) err << kProgram << ": " << problem << '\n';
    err << kProgram << ": the job was not run: " << report.problems.size()
        << (report.problems.size() == 1 ? " problem" : " problems") << '\n';
    return kExitUsage;
  }
  // A join returns on its own path: its result depends on the rows not made, and the count of
  // failed units below does not affect its exit status.
  if (request.join) {
    for (const std::string& row : report.not_made) err << kProgram << ": " << row << '\n';
    if (!report.not_made.empty()) {
      err << kProgram << ": the shards were not joined; nothing was written\n";
      return kExitFailed;
    }
    if (!json) {
      out << report.units.size() << " units of " << report.shards_joined << " shards joined\n"
          << report.report_path << '\n';
      for (const std::string& signature : report.signatures) out << signature << '\n';
    }
    return kExitOk;
  }
  // Failed units do not stop the report: each is named on err with its reason, the summary still
  // follows, and the count sets the exit status.
  const std::size_t failed = report.Count(BatchUnitResult::Status::Failed);
  for (const BatchUnitResult& unit : report.units) {
    if (unit.status == BatchUnitResult::Status::Failed) {
      err << kProgram << ": unit \"" << unit.unit << "\" failed: " << unit.reason << '\n';
    }
  }
  if (!json) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    out << BatchSummary(report, request.resume, elapsed) << '\n' << report.report_path << '\n';
    for (const std::string& signature : report.signatures) out << signature << '\n';
  }
  return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace

// The header's extern declaration gives this constant external linkage; Batch itself stays private
// to this source and is reached through the pointer.
const Verb kBatchVerb{"batch", kBatchUsage, Batch};

}  // namespace flashweld::cli
