// Speed of the checksum and of converting a full-image container.
// --write-sample=PATH writes the container's uncompressed bytes, for comparing with lzop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "checksum/Crc32Mpeg2.h"
#include "checksum/Crc32Mpeg2Paths.h"
#include "dld/DldReader.h"
#include "dld/DldWriter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A work image of the kinds of content an image holds: erased blocks, text-like tables and
// picture-like data (smooth gradients with a little noise).
Bytes RealisticWorkImage() {
  std::mt19937 random(2024);
  Bytes image(0x1F0000);
  const char* words[] = {"volume ", "channel ", "preset ", "0x1F ",
                         "menu\n",  "radio ",   "FM ",     "AM "};
  for (std::size_t block = 0; block < 31; ++block) {
    std::uint8_t* b = image.data() + block * 0x10000;
    switch (block % 3) {
      case 0: std::memset(b, 0xFF, 0x10000); break;
      case 1:
        for (std::size_t i = 0; i < 0x10000;) {
          const char* w = words[random() % 8];
          for (; *w && i < 0x10000; ++w) b[i++] = std::uint8_t(*w);
        }
        break;
      default:
        for (std::size_t i = 0; i < 0x10000; ++i) {
          const double v = 128 + 100 * std::sin(double(i % 720) / 60.0 + double(i / 720) / 40.0);
          b[i] = std::uint8_t(v + double(random() % 6));
        }
    }
  }
  return image;
}

// The same partitions as the shipped image.cfg.
std::vector<flashweld::PackPartition> Partitions(const Bytes& image) {
  std::vector<flashweld::PackPartition> parts;
  const std::span<const std::uint8_t> all(image);
  for (std::uint32_t p = 0; p < 30; ++p)
    parts.push_back({"b", p * 0x10000, all.subspan(p * 0x10000, 0x10000)});
  const std::uint32_t tail[][2] = {
      {0x1E0000, 0x8000}, {0x1E8000, 0x2000}, {0x1EA000, 0x2000}, {0x1EC000, 0x4000}};
  for (const auto& t : tail) parts.push_back({"t", t[0], all.subspan(t[0], t[1])});
  while (parts.size() < 70) parts.push_back({"s", 0, all.subspan(0, 0)});
  return parts;
}

void BM_Crc32Mpeg2_64KiB(benchmark::State& state) {
  const Bytes image = RealisticWorkImage();
  const Bytes block(image.begin() + 0x10000, image.begin() + 0x20000);
  for (auto _ : state) benchmark::DoNotOptimize(flashweld::Crc32Mpeg2(block));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 0x10000);
}
BENCHMARK(BM_Crc32Mpeg2_64KiB);

// Each way of computing the checksum, over a partition-sized block and over about an image's worth.
// The speed does not depend on the bytes' values.
void BM_Crc32Mpeg2Path(benchmark::State& state, flashweld::crc32mpeg2::UpdateFunction update) {
  std::mt19937 random(7);
  Bytes data(std::size_t(state.range(0)));
  for (auto& byte : data) byte = std::uint8_t(random());
  for (auto _ : state) benchmark::DoNotOptimize(update(0xFFFFFFFF, data));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void RegisterCrcPathBenchmarks() {
  for (const flashweld::crc32mpeg2::Path& path : flashweld::crc32mpeg2::AvailablePaths()) {
    const std::string name = "BM_Crc32Mpeg2Path/" + std::string(path.name);
    benchmark::RegisterBenchmark(name.c_str(), BM_Crc32Mpeg2Path, path.update)
        ->Arg(64 << 10)
        ->Arg(2 << 20);
  }
}

void BM_ConvertDldToBin_FullImage(benchmark::State& state) {
  const Bytes image = RealisticWorkImage();
  const Bytes container =
      flashweld::BuildDldContainer(flashweld::ManufacturerBlock{}, Partitions(image));
  const std::string in = "/tmp/flashweld-bench.dld";
  const std::string out = "/tmp/flashweld-bench.bin";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(container.data()), std::streamsize(container.size()));
  for (auto _ : state) {
    if (!flashweld::ConvertDldToBin(in, flashweld::cmFullImage, out)) state.SkipWithError("failed");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(image.size()));
  state.counters["container_bytes"] = double(container.size());
  std::remove(in.c_str());
  std::remove(out.c_str());
}
BENCHMARK(BM_ConvertDldToBin_FullImage)->Unit(benchmark::kMillisecond);

// Packing one unit's work image as a batch does: every partition compressed (no cache), or only
// the three that differ from the units before it (a directory block, the key block and the ModeID's
// block), the rest taken from the batch's cache. The image as above, or one of noise, whose
// payloads compress as poorly as real firmware's.
void BM_PackUnit(benchmark::State& state) {
  Bytes image = RealisticWorkImage();
  if (state.range(1) != 0) {
    std::mt19937 random(99);
    for (auto& byte : image) byte = std::uint8_t(random());
  }
  const bool cached = state.range(0) != 0;
  flashweld::PackedPartitionCache cache;
  std::uint32_t unit = 0;
  for (auto _ : state) {
    ++unit;
    for (const std::size_t at :
         {std::size_t(0x10010), std::size_t(0x1E0010), std::size_t(0x1EA010)}) {
      std::memcpy(image.data() + at, &unit, sizeof unit);
    }
    benchmark::DoNotOptimize(flashweld::BuildDldContainer(
        flashweld::ManufacturerBlock{}, Partitions(image), cached ? &cache : nullptr));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(image.size()));
}
BENCHMARK(BM_PackUnit)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"cached", "noise"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--write-sample=", 0) == 0) {
      const Bytes image = RealisticWorkImage();
      std::ofstream(arg.substr(15), std::ios::binary)
          .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
      return 0;
    }
  }
  RegisterCrcPathBenchmarks();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
