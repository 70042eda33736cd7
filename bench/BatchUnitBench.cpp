// What one unit of a batch costs, step by step, on the sample edit image and on the same image
// with its data areas filled with noise (as real firmware's payloads compress): making its images
// (stills stored, key block and ModeID written, checksums refreshed, the container packed with
// the batch's cache, the merged image assembled), the SHA-256 digests of its outputs that the
// report records, and writing the outputs to files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "checksum/Sha256.h"
#include "dld/DldWriter.h"
#include "dld/PackConfig.h"
#include "image/ImageLayout.h"
#include "image/PartitionTable.h"
#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "workflow/BatchUnit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadSample(const std::string& name) {
  return flashweld::ReadWholeFile(std::string(FLASHWELD_SAMPLES_DIR) + "/" + name, 8 << 20);
}

// The sample edit image; with noise, its file data area and everything from the default block
// on are random bytes.
Bytes EditImage(bool noise) {
  Bytes image = ReadSample("demo.bin");
  if (noise) {
    std::mt19937 random(2026);
    for (std::size_t i = 0x10000; i < 0x17EC00; ++i) image[i] = std::uint8_t(random());
    for (std::size_t i = 0x190000; i < image.size(); ++i) image[i] = std::uint8_t(random());
  }
  return image;
}

struct Unit {
  explicit Unit(bool noise) : edit(EditImage(noise)) {
    // As the batch's command does: a unit's images reuse the memory of the unit before.
    flashweld::ReuseLargeAllocations();
    const Bytes text = flashweld::ReadWholeFile(FLASHWELD_PACK_CONFIG, 1 << 20);
    config = flashweld::ParsePackConfig(std::string(text.begin(), text.end()), "image.cfg");
    flashweld::ByteFile view = flashweld::ByteFile::Viewing(edit, "demo.bin");
    recipe.manufacturer_text = flashweld::ManufacturerDataText(
        flashweld::ReadPartitionData(view, flashweld::ImageKind::Edit)->manufacturer);
    recipe.edit_image = edit;
    recipe.edit_name = "demo.bin";
    recipe.config = &config;
    recipe.config_path = "image.cfg";
    recipe.packed = &cache;
    recipe.key_block = Bytes(0x10000, 0x5A);
  }
  // The next unit: a key and a ModeID of its own.
  flashweld::UnitImages Next() {
    ++number;
    std::memcpy(recipe.key_block->data() + 16, &number, sizeof number);
    recipe.modeid = "LINE-" + std::to_string(number % 1000);
    return *flashweld::MakeUnitImages(recipe);
  }
  Bytes edit;
  flashweld::PackConfig config;
  flashweld::PackedPartitionCache cache;
  flashweld::UnitRecipe recipe;
  std::uint32_t number = 0;
};

std::int64_t OutputBytes(const flashweld::UnitImages& images) {
  std::int64_t bytes = 0;
  for (const auto& output : images.outputs) bytes += std::int64_t(output.bytes.size());
  return bytes;
}

void BM_UnitImages(benchmark::State& state) {
  Unit unit(state.range(0) != 0);
  std::int64_t bytes = 0;
  for (auto _ : state) bytes += OutputBytes(unit.Next());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_UnitImages)->ArgName("noise")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_UnitDigests(benchmark::State& state) {
  Unit unit(state.range(0) != 0);
  const flashweld::UnitImages images = unit.Next();
  for (auto _ : state) {
    for (const auto& output : images.outputs) {
      benchmark::DoNotOptimize(flashweld::Sha256Hex(output.bytes));
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * OutputBytes(images));
}
BENCHMARK(BM_UnitDigests)->ArgName("noise")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Each output to a new file and away again: what the kernel's page cache costs.
void BM_UnitWrite(benchmark::State& state) {
  Unit unit(false);
  const flashweld::UnitImages images = unit.Next();
  const std::string folder = "/tmp/flashweld-bench-unit";
  for (auto _ : state) {
    for (const auto& output : images.outputs) {
      const std::string path = folder + "-" + output.name;
      flashweld::ByteFile file = flashweld::ByteFile::CreateNew(path);
      file.WriteAt(0, output.bytes);
      file.Close();
      std::remove(path.c_str());
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * OutputBytes(images));
}
BENCHMARK(BM_UnitWrite)->Unit(benchmark::kMillisecond);

}  // namespace
