#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "sign/Minisign.h"
#include "workflow/BatchJournal.h"

namespace flashweld {

// Which outputs a batch writes for each unit; a line that flashes only the merged image needs
// no other.
struct BatchOutputs {
  bool work = true;
  bool container = true;
  bool merged = true;
  bool Has(BatchOutputKind kind) const {
    return kind == BatchOutputKind::Work        ? work
           : kind == BatchOutputKind::Container ? container
                                                : merged;
  }
};

// A production batch: many units from one job file, each merged as `merge` would merge its row,
// into a folder of its own under out_dir.
struct BatchRequest {
  std::string job_file;
  std::string out_dir;
  unsigned jobs = 0;  // units at a time; 0: one per core
  bool resume = false;
  BatchOutputs outputs;
  // Two units given one key block are refused unless the model really shares one key; each
  // such unit's report line then says with which lines it shares it.
  bool allow_shared_keys = false;
  // Who made the units and where, for the record; empty: the user's and the host's names.
  std::string station;
  std::string operator_name;
  // The line's ledger of key blocks issued (empty: none): a row whose key block it gives to
  // another unit is refused, unless the row's unit is among reissue.
  std::string ledger;
  std::vector<std::string> reissue;
  // One shard of the job (index of count, from 1): only the rows i (from 1, in the job's order)
  // with (i - 1) mod count + 1 == index run, and the shard's journal, record, report and lock
  // carry ".index-of-count" in their names, so that the shards of a job run at once into one
  // folder, on as many machines.
  struct Shard {
    unsigned index = 1;
    unsigned count = 1;
  };
  std::optional<Shard> shard;
  // Instead of running units: checks that the shards' reports hold every row of the job, once,
  // made from the job's inputs as they are now, with their outputs in place, and writes the
  // report (and its signature) as one run of the whole job would.
  bool join = false;
  // When given, report.csv and record.jsonl are signed at the end of the run, in minisign's
  // format: report.csv.minisig and record.jsonl.minisig beside them.
  std::shared_ptr<const MinisignSecretKey> signing_key;
  // With its trailing separator: where the converter, the packer and image.cfg are found.
  // Empty: the program directory a run that writes nothing there reads.
  std::string program_dir;
  // Called, one call at a time, as the units start and as each unit ends, by the thread that
  // ran the unit; the units wait for no lock while it runs, but a slow callback holds the
  // next call.
  struct Progress {
    std::size_t done = 0;  // units ended, kept and not run ones included
    std::size_t failed = 0;
    std::size_t total = 0;
    std::size_t not_run = 0;
    // The unit that has just ended (its report line), for this call only; none at the start.
    const BatchUnitResult* ended = nullptr;
  };
  std::function<void(const Progress&)> progress;
  // Once stop is requested, no further unit starts: the units in flight end as ever, and the
  // others are reported "not run" (and get no journal line, so that a resume makes them).
  std::stop_token stop;
  // Only reads the job and checks every row and every file it names, as a run does before its
  // first unit: the problems, or none. Makes no output folder and writes nothing in it; what it
  // converts to check goes to a scratch folder of its own, removed again.
  bool check_only = false;
};

struct BatchReport {
  // Problems of the job file and its rows, found before any unit ran; nothing was written.
  std::vector<std::string> problems;
  std::size_t rows = 0;  // the job's rows read
  // What the user should know of a run that went ahead (a journal line that was cut off).
  std::vector<std::string> notes;
  std::vector<BatchUnitResult> units;  // in the job file's order
  std::string report_path;
  std::string journal_path;
  std::string record_path;
  std::vector<std::string> signatures;  // the signature files written
  // A join's rows that the shards did not make exactly once from the job's inputs; nothing
  // was written.
  std::vector<std::string> not_made;
  std::size_t shards_joined = 0;
  // How many pictures went through the converter and containers were converted: once each
  // distinct content, however many units take it.
  std::size_t pictures_converted = 0;
  std::size_t containers_converted = 0;
  std::size_t Count(BatchUnitResult::Status status) const;
};

// A file of a batch (report.csv, journal.csv, record.jsonl, batch.lock) under a shard's own name:
// "report.csv" as "report.2-of-3.csv".
std::string BatchFileName(const std::string& name, const std::optional<BatchRequest::Shard>& shard);

// Reads the job file, checks every row and every file it names, converts each distinct picture
// and container once, then merges the units, jobs at a time. A unit that fails leaves nothing
// in its folder and the others go on. Each ended unit gets a line in out_dir's journal.csv and
// one in its record.jsonl at once; report.csv is written whole at the end. With resume, a unit
// whose journal line says it succeeded from the same inputs, and whose outputs are there with the
// journal's sizes and checksums, is kept as it is.
BatchReport RunBatch(const BatchRequest& request);

}  // namespace flashweld
