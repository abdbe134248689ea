// The band output's PackBits on two-bit ink-plane rows of the 5953-pixel
// A4 width (1489 bytes), the fast form beside the byte-at-a-time
// reference. Figures are in README.md beside this file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "outside/band_output/bandout.h"

namespace {

constexpr size_t kRowBytes = 1489, kRows = 2048;

// Rows of two-bit dots, each pixel a dot (of size 1 to 3) with probability
// `percent` / 100: white paper packs to runs, dense ink to literals.
const std::vector<uint8_t>& Rows(int percent) {
  static std::vector<uint8_t> rows[101];
  std::vector<uint8_t>& r = rows[percent];
  if (r.empty()) {
    std::mt19937 rng{uint32_t(percent)};
    r.resize(kRowBytes * kRows);
    for (uint8_t& b : r) {
      unsigned v = 0;
      for (int k = 0; k < 4; ++k) v = v << 2 | (int(rng() % 100) < percent ? 1 + rng() % 3 : 0);
      b = uint8_t(v);
    }
  }
  return r;
}

template <void (*kPack)(const uint8_t*, size_t, std::vector<uint8_t>&)>
void Pack(benchmark::State& state) {
  const std::vector<uint8_t>& rows = Rows(int(state.range(0)));
  std::vector<uint8_t> out;
  out.reserve(rows.size() * 2);
  for (auto _ : state) {
    out.clear();
    for (size_t i = 0; i < rows.size(); i += kRowBytes) kPack(rows.data() + i, kRowBytes, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rows.size()));
}

}  // namespace

BENCHMARK(Pack<kvband::PackBits>)->Name("pack_bits")->Arg(2)->Arg(20)->Arg(60);
BENCHMARK(Pack<kvband::PackBitsReference>)->Name("pack_bits_reference")->Arg(2)->Arg(20)->Arg(60);

BENCHMARK_MAIN();
