#include "workflow/Batch.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/CliCommon.h"
#include "image/Text.h"
#include "platform/FileOps.h"
#include "platform/Interrupt.h"
#include "platform/Terminal.h"
#include "sign/Minisign.h"

namespace flashweld::cli {

namespace {

constexpr const char* kBatchUsage =
    "usage: flashweld-cli batch JOB --out DIR [--jobs N] [--resume] [--json] "
    "[--allow-shared-keys] [--station NAME] [--operator NAME] [--ledger FILE [--reissue UNIT]...] "
    "[--sign KEYFILE] [--outputs merged,container,work] [--shard K/N | --join]";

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

nlohmann::ordered_json ReportJson(const BatchReport& report) {
  nlohmann::ordered_json units = nlohmann::ordered_json::array();
  for (const BatchUnitResult& unit : report.units) {
    nlohmann::ordered_json entry;
    entry["unit"] = unit.unit;
    entry["status"] = StatusName(unit.status);
    if (!unit.reason.empty()) entry["reason"] = unit.reason;
    entry["inputs_sha256"] = unit.inputs_sha256;
    nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
    for (const BatchOutput& output : unit.outputs) {
      outputs.push_back({{"name", output.name}, {"size", output.size}, {"sha256", output.sha256}});
    }
    entry["outputs"] = outputs;
    if (unit.merged_crc) entry["merged_image_crc32"] = Hex(*unit.merged_crc, 8);
    units.push_back(entry);
  }
  nlohmann::ordered_json json;
  if (!report.problems.empty()) json["problems"] = report.problems;
  if (!report.notes.empty()) json["notes"] = report.notes;
  if (!report.not_made.empty()) json["not_made"] = report.not_made;
  json["report"] = report.report_path;
  json["journal"] = report.journal_path;
  json["record"] = report.record_path;
  if (!report.signatures.empty()) json["signatures"] = report.signatures;
  json["succeeded"] = report.Count(BatchUnitResult::Status::Succeeded);
  json["kept"] = report.Count(BatchUnitResult::Status::Kept);
  json["failed"] = report.Count(BatchUnitResult::Status::Failed);
  json["not_run"] = report.Count(BatchUnitResult::Status::NotRun);
  json["units"] = units;
  return json;
}

// A whole number from 1 to 100000, or nothing.
std::optional<unsigned> ShardNumber(const std::string& text) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + unsigned(c - '0');
  }
  if (value == 0 || value > 100000) return std::nullopt;
  return value;
}

// K/N, or auto/N with K from a cluster's array job: a Kubernetes Indexed Job's
// JOB_COMPLETION_INDEX (from 0), or a Slurm array's SLURM_ARRAY_TASK_ID less its
// SLURM_ARRAY_TASK_MIN.
std::optional<BatchRequest::Shard> ParseShard(const std::string& text, std::string& problem) {
  const auto slash = text.find('/');
  const std::optional<unsigned> count =
      slash == std::string::npos ? std::nullopt : ShardNumber(text.substr(slash + 1));
  if (!count) {
    problem = "--shard takes K/N or auto/N, N a number from 1 to 100000, not \"" + text + "\"";
    return std::nullopt;
  }
  const std::string index = text.substr(0, slash);
  std::optional<long long> k;
  std::string from = "--shard";
  const auto whole = [](const char* value) -> std::optional<long long> {
    if (value == nullptr || value[0] == '\0' || std::strlen(value) > 9) return std::nullopt;
    for (const char* c = value; *c != '\0'; ++c) {
      if (*c < '0' || *c > '9') return std::nullopt;
    }
    return std::atoll(value);
  };
  if (index == "auto") {
    if (const char* completion = std::getenv("JOB_COMPLETION_INDEX")) {
      from = "JOB_COMPLETION_INDEX";
      if (const auto value = whole(completion)) k = *value + 1;
    } else if (const char* task = std::getenv("SLURM_ARRAY_TASK_ID")) {
      from = "SLURM_ARRAY_TASK_ID";
      const auto id = whole(task);
      const auto min = whole(std::getenv("SLURM_ARRAY_TASK_MIN"));
      if (id && min) k = *id - *min + 1;
    } else {
      problem =
          "--shard auto/N takes K from JOB_COMPLETION_INDEX or SLURM_ARRAY_TASK_ID, and neither "
          "is set";
      return std::nullopt;
    }
  } else if (const auto value = whole(index.c_str())) {
    k = *value;
  }
  if (!k || *k < 1 || *k > *count) {
    problem =
        from + " gives no shard from 1 to " + std::to_string(*count) + " (--shard " + text + ")";
    return std::nullopt;
  }
  return BatchRequest::Shard{unsigned(*k), *count};
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// Counts of the batch in hand, for the progress line and for an interrupt's last word.
struct Tally {
  std::atomic<std::size_t> done{0};
  std::atomic<std::size_t> failed{0};
  std::atomic<std::size_t> total{0};
};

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
  if (request.join && (parsed.Has("--shard") || request.resume)) {
    return UsageError(err, kBatchUsage, "--join puts the shards together: no --shard, no --resume");
  }
  if (parsed.Has("--shard")) {
    std::string problem;
    request.shard = ParseShard(parsed.options.at("--shard"), problem);
    if (!request.shard) return UsageError(err, kBatchUsage, problem);
  }
  if ((request.shard || request.join) && parsed.Has("--ledger")) {
    return UsageError(err, kBatchUsage,
                      "--ledger is for a whole job: shards at once would wait on its lock");
  }
  if (parsed.Has("--outputs")) {
    request.outputs = {false, false, false};
    const std::string& list = parsed.options.at("--outputs");
    for (std::size_t at = 0; at <= list.size();) {
      const std::size_t comma = std::min(list.find(',', at), list.size());
      const std::string name = list.substr(at, comma - at);
      bool* const chosen = name == "merged"      ? &request.outputs.merged
                           : name == "container" ? &request.outputs.container
                           : name == "work"      ? &request.outputs.work
                                                 : nullptr;
      if (chosen == nullptr) {
        return UsageError(err, kBatchUsage,
                          "--outputs takes merged, container and work, separated by commas, "
                          "not \"" +
                              name + "\"");
      }
      *chosen = true;
      at = comma + 1;
    }
  }
  if (parsed.Has("--reissue") && !parsed.Has("--ledger")) {
    return UsageError(err, kBatchUsage, "--reissue is given with --ledger FILE");
  }
  if (parsed.Has("--ledger")) {
    request.ledger = parsed.options.at("--ledger");
    if (request.ledger.empty()) return UsageError(err, kBatchUsage, "--ledger takes a file");
  }
  if (parsed.Has("--reissue")) request.reissue = parsed.all_values.at("--reissue");
  if (parsed.Has("--sign")) {
    const std::string& path = parsed.options.at("--sign");
    const Checked<MinisignSecretKey> key = LoadSigningKey(
        path, [&path] { return ReadPasswordFromTerminal("Password of \"" + path + "\": "); },
        ", or run on a terminal to type it");
    if (!key) {
      err << kProgram << ": --sign: " << key.problem() << '\n';
      return kExitUsage;
    }
    request.signing_key = std::make_shared<const MinisignSecretKey>(*key);
  }
  for (const auto& [option, value] : {std::pair{"--station", &request.station},
                                      std::pair{"--operator", &request.operator_name}}) {
    if (!parsed.Has(option)) continue;
    *value = parsed.options.at(option);
    if (value->empty() || value->size() > 200 ||
        std::any_of(value->begin(), value->end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
      return UsageError(err, kBatchUsage,
                        std::string(option) + " takes a name of 1 to 200 bytes on one line");
    }
  }
  if (parsed.Has("--jobs")) {
    const std::string& jobs = parsed.options.at("--jobs");
    unsigned value = 0;
    bool number = !jobs.empty() && jobs.size() <= 4;
    for (const char c : jobs) {
      number = number && c >= '0' && c <= '9';
      if (number) value = value * 10 + unsigned(c - '0');
    }
    if (!number || value == 0 || value > 256) {
      return UsageError(err, kBatchUsage, "--jobs takes a number from 1 to 256");
    }
    request.jobs = value;
  }
  const bool json = parsed.Has("--json");

  // The progress line redraws itself on a terminal; a log or a pipe gets the summary alone.
  const bool live = !json && &out == &std::cout && StandardOutputIsTerminal();
  const auto started = std::chrono::steady_clock::now();
  auto last_shown = started - std::chrono::seconds(1);
  static Tally tally;
  tally.done = tally.failed = tally.total = 0;
  auto units_started = started;
  std::size_t shown_width = 0;
  request.progress = [&](const BatchRequest::Progress& progress) {
    tally.done = progress.done;
    tally.failed = progress.failed;
    tally.total = progress.total;
    if (!live) return;
    const auto now = std::chrono::steady_clock::now();
    if (progress.done == 0) units_started = now;
    if (progress.done != 0 && progress.done != progress.total &&
        now - last_shown < std::chrono::milliseconds(100)) {
      return;
    }
    last_shown = now;
    char line[160];
    int width = std::snprintf(line, sizeof line, "\r%zu of %zu units, %zu failed", progress.done,
                              progress.total, progress.failed);
    // The rate counts from the first unit's start: the checks and conversions before it are
    // done once, whatever the number of units.
    const double elapsed = std::chrono::duration<double>(now - units_started).count();
    if (progress.done > 0 && elapsed > 0) {
      const double rate = double(progress.done) / elapsed;
      width +=
          std::snprintf(line + width, sizeof line - std::size_t(width), ", %.1f units/s, %s left",
                        rate, Seconds(double(progress.total - progress.done) / rate).c_str());
    }
    // Blanks over what a longer line before left on the terminal.
    out << line << std::string(shown_width > std::size_t(width) ? shown_width - width : 0, ' ')
        << std::flush;
    shown_width = std::max(shown_width, std::size_t(width));
  };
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
  SetInterruptNote({});
  if (live && !report.units.empty()) out << '\n';

  if (json) PrintJson(out, ReportJson(report));
  for (const std::string& note : report.notes) err << kProgram << ": " << note << '\n';
  if (!report.problems.empty()) {
    for (const std::string& problem : report.problems) err << kProgram << ": " << problem << '\n';
    err << kProgram << ": the job was not run: " << report.problems.size()
        << (report.problems.size() == 1 ? " problem" : " problems") << '\n';
    return kExitUsage;
  }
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
  const std::size_t failed = report.Count(BatchUnitResult::Status::Failed);
  for (const BatchUnitResult& unit : report.units) {
    if (unit.status == BatchUnitResult::Status::Failed) {
      err << kProgram << ": unit \"" << unit.unit << "\" failed: " << unit.reason << '\n';
    }
  }
  if (!json) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    out << report.units.size() << " units: " << report.Count(BatchUnitResult::Status::Succeeded)
        << " succeeded, ";
    if (request.resume) {
      out << report.Count(BatchUnitResult::Status::Kept) << " kept from an earlier run, ";
    }
    out << failed << " failed, ";
    if (const std::size_t not_run = report.Count(BatchUnitResult::Status::NotRun); not_run > 0) {
      out << not_run << " not run, ";
    }
    out << "in " << Seconds(elapsed) << '\n' << report.report_path << '\n';
    for (const std::string& signature : report.signatures) out << signature << '\n';
  }
  return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace

const Verb kBatchVerb{"batch", kBatchUsage, Batch};

}  // namespace flashweld::cli
