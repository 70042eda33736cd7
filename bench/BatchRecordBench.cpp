// What the production record costs a unit: its JSON line, and the line appended to the file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/ByteFile.h"
#include "platform/Identity.h"
#include "workflow/BatchRecord.h"

namespace {

using namespace flashweld;

// Times the making of one JSON record line, alone and together with its append to a file. Both
// benchmarks build the result and the entry once, before the loop, and renew only the entry's time
// in each pass. Reading the clock and formatting the time are therefore part of both figures.
BatchUnitResult MadeUnit() {
  BatchUnitResult unit;
  unit.unit = "u123";
  unit.status = BatchUnitResult::Status::Succeeded;
  unit.inputs_sha256 = std::string(64, 'b');
  const std::string sha(64, 'a');
  unit.outputs = {{BatchOutputKind::Work, "demo_MergeDld.bin", 2031616, sha},
                  {BatchOutputKind::Container, "demo_MergeDld.dld", 114268, sha},
                  {BatchOutputKind::Merged, "demo_MergeBin.bin", 4194304, sha}};
  unit.merged_crc = 0xEE2E3BDF;
  return unit;
}

BatchRecordEntry Entry(const BatchUnitResult& unit) {
  BatchRecordEntry entry;
  entry.line = 124;
  // The entry holds this address, not a copy, so the caller's unit must outlive the entry; a
  // temporary passed here would leave it dangling.
  entry.result = &unit;
  entry.tool_version = "3.1.7";
  entry.job_sha256 = std::string(64, 'c');
  entry.station = "line-7";
  entry.operator_name = "operator";
  const std::string sha(64, 'd');
  entry.inputs = {{"edit", "samples/demo.bin", sha, ""},
                  {"boot", "samples/logo.jpg", sha, ""},
                  {"menu", "samples/logo.bmp", sha, ""},
                  {"radio", "samples/logo.jpg", sha, ""},
                  {"key", "keys/k123.bin", sha, sha}};
  entry.modeid = "LINE-123";
  return entry;
}

void BM_BatchRecordLine(benchmark::State& state) {
  const BatchUnitResult unit = MadeUnit();
  BatchRecordEntry entry = Entry(unit);
  for (auto _ : state) {
    entry.time = IsoUtcTime(std::chrono::system_clock::now());
    benchmark::DoNotOptimize(BatchRecordLine(entry));
  }
}
BENCHMARK(BM_BatchRecordLine);

// The line made and appended, as a batch does for each unit that ends.
void BM_BatchRecordAppend(benchmark::State& state) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "flashweld-record-bench.jsonl").string();
  // The library may call this function several times while it settles the iteration count, so
  // lines left by an earlier run are dropped first.
  std::filesystem::remove(path);
  // The callback adds no bytes, which matches the write position starting at 0.
  WriteFileInOneStep(path, [](ByteFile&) { return true; });
  ByteFile file = ByteFile::Open(path);
  std::uint64_t end = 0;
  const BatchUnitResult unit = MadeUnit();
  BatchRecordEntry entry = Entry(unit);
  for (auto _ : state) {
    entry.time = IsoUtcTime(std::chrono::system_clock::now());
    const std::string line = BatchRecordLine(entry);
    // Lines follow one another without gaps: with lines of 900 bytes the writes start at 0, 900
    // and 1800.
    file.WriteAt(end, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    end += line.size();
  }
  file.Close();
  std::filesystem::remove(path);
}
BENCHMARK(BM_BatchRecordAppend);

}  // namespace
