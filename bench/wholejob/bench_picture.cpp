// Reading the photograph's PNG file, the application side's first stage,
// as a job reads it (kvprint's ReadPicture, through the PNG library).
// KV_BENCH_PNG names the file; without it a 2480 x 3508 photo-like picture
// is written (`write_photo` writes one of any size).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/wholejob/photo_like.h"
#include "host/kvprint/kvprint.h"
#include "platform/raster/kvraster.h"

namespace {

const std::string& ThePath() {
  static const std::string path = [] {
    if (const char* given = std::getenv("KV_BENCH_PNG")) return std::string(given);
    kv::print::Picture p = kvbench::PhotoLike(2480, 3508);
    kv::raster::BitmapView v = kv::raster::MakeView(kv::raster::Format::Bgr24, p.width, p.height, p.bits.data(),
                                                    static_cast<ptrdiff_t>(p.Stride()), true);
    const std::string written = "/tmp/kvbench-picture.png";
    if (!kv::raster::WritePng(v, written)) std::abort();
    return written;
  }();
  return path;
}

void ReadPicture(benchmark::State& state) {
  const std::string& path = ThePath();
  size_t bytes = 0;
  for (auto _ : state) {
    kv::print::Picture p;
    std::string error;
    if (!kv::print::ReadPicture(path, &p, &error)) state.SkipWithError(error.c_str());
    bytes = p.bits.size();
    benchmark::DoNotOptimize(p.bits.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(ReadPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
