// Speed of the still converter: one encode, and the whole search for the finest quantiser that
// fits, on pictures of the kinds a logo can be.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "logo/Bitmap.h"
#include "stillconv/StillEncoder.h"

namespace {

using flashweld::Bitmap;
using flashweld::stillconv::StillPicture;

// Times one encode at a fixed quantiser, the search for a fitting one, and the building of a
// StillPicture from a bitmap, all on 720 by 576 pictures painted here. In the two encoding
// benchmarks the StillPicture is built before the loop, so its cost shows only in the last one.
// Their argument is both the kind to paint and the index of the label, so the cases here and the
// names must keep the same order.
void Paint(Bitmap& bitmap, int kind) {
  // The fixed seed paints the same picture in every run, which keeps timings and sizes comparable.
  std::mt19937 random(7);
  for (int y = 0; y < bitmap.Height(); ++y) {
    auto row = bitmap.Row(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      std::uint8_t r = 0, g = 0, b = 0;
      switch (kind) {
        case 0: {  // photo-like: smooth shapes with fine noise
          // v stays within -1 to 1, so red runs from 38 to 229 with its noise of 0 to 11 and the
          // cast never wraps.
          const double v = std::sin(x / 37.0) * std::cos(y / 23.0);
          r = std::uint8_t(128 + 90 * v + random() % 12);
          g = std::uint8_t(110 + 60 * std::sin((x + y) / 50.0) + random() % 12);
          b = std::uint8_t(90 + 80 * std::cos(x / 90.0) + random() % 12);
          break;
        }
        case 1: {  // a menu: dark background, blocks of light "text"
          // At y = 0, x = 8 gives 56 % 11 = 1 and is ink, while x = 6 gives 42 % 11 = 9 and is
          // background.
          const bool ink = (y / 24) % 2 == 0 && (x / 6) % 7 != 0 && ((x * 7 + y * 3) % 11) < 5;
          r = g = b = ink ? 230 : 25;
          break;
        }
        case 2:  // gradient
          // Dividing by the last column and row makes x = 719 and y = 575 reach exactly 255.
          r = std::uint8_t(x * 255 / 719);
          g = std::uint8_t(y * 255 / 575);
          b = 128;
          break;
        default:  // uniform noise
          r = std::uint8_t(random());
          g = std::uint8_t(random());
          b = std::uint8_t(random());
      }
      // Pixels are stored blue first, three bytes each.
      row[std::size_t(x) * 3] = b;
      row[std::size_t(x) * 3 + 1] = g;
      row[std::size_t(x) * 3 + 2] = r;
    }
  }
}

const char* kNames[] = {"photo", "menu", "gradient", "noise"};

void BM_OneEncode(benchmark::State& state) {
  Bitmap bitmap(720, 576, 24);
  Paint(bitmap, int(state.range(0)));
  const StillPicture picture(bitmap);
  for (auto _ : state)
    benchmark::DoNotOptimize(flashweld::stillconv::EncodeStill(picture, {8, false}));
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_OneEncode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_WholeSearch(benchmark::State& state) {
  Bitmap bitmap(720, 576, 24);
  Paint(bitmap, int(state.range(0)));
  const StillPicture picture(bitmap);
  int encodes = 0;
  std::size_t size = 0;
  int code = 0;
  for (auto _ : state) {
    const auto result = flashweld::stillconv::EncodeFinestFitting(picture);
    encodes = result ? result->encodes : -1;
    size = result ? result->stream.size() : 0;
    // A search without a result reports -1 encodes, 0 bytes and code 0; the counters show the last
    // pass, not a sum.
    code = result ? result->quantiser.code * (result->quantiser.non_linear ? -1 : 1) : 0;
  }
  state.counters["encodes"] = encodes;
  state.counters["bytes"] = double(size);
  state.counters["code"] = code;  // negative: the non-linear scale
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_WholeSearch)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_ColourConversion(benchmark::State& state) {
  Bitmap bitmap(720, 576, 24);
  Paint(bitmap, 0);
  for (auto _ : state) benchmark::DoNotOptimize(StillPicture(bitmap).Height());
}
BENCHMARK(BM_ColourConversion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
