// Reading the photograph's PNG file, the application side's first stage:
// the plain reader as a job uses it (image data gathered and inflated
// whole, checked beside) and on one processor (inflated by zlib as read),
// and the parts of the whole-buffer form alone over the file's image data:
// zlib's inflater, the whole-buffer inflater, the check of the blocks (the
// fast form and the reference), the inflater in pieces.
// KV_BENCH_PNG names the file (an 8-bit RGB PNG; `write_photo` writes the
// photo-like picture); without it a 2480 x 3508 picture is written.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/wholejob/photo_like.h"
#include "host/kvprint/kvprint.h"
#include "platform/raster/kvraster.h"

namespace {

struct File {
  std::string path;
  std::vector<uint8_t> data;  // the image data, the chunks' contents in turn
  size_t size = 0;            // the rows, a filter byte before each
};

const File& TheFile() {
  static File f = [] {
    File s;
    const char* given = std::getenv("KV_BENCH_PNG");
    if (given) {
      s.path = given;
    } else {
      kv::print::Picture p = kvbench::PhotoLike(2480, 3508);
      kv::raster::BitmapView v = kv::raster::MakeView(kv::raster::Format::Bgr24, p.width, p.height, p.bits.data(),
                                                      static_cast<ptrdiff_t>(p.Stride()), true);
      s.path = "/tmp/kvbench-picture.png";
      if (!kv::raster::WritePng(v, s.path)) std::abort();
    }
    std::ifstream in(s.path, std::ios::binary);
    const std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto be = [&](size_t at) { return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3]; };
    for (size_t at = 8; at + 12 <= png.size();) {
      const uint32_t length = be(at);
      if (std::memcmp(&png[at + 4], "IHDR", 4) == 0) s.size = (3 * size_t{be(at + 8)} + 1) * be(at + 12);
      if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) s.data.insert(s.data.end(), &png[at + 8], &png[at + 8] + length);
      at += 12 + size_t{length};
    }
    return s;
  }();
  return f;
}

// The output, touched once before any timing.
std::vector<uint8_t>& Out() {
  static std::vector<uint8_t> out(TheFile().size, 1);
  return out;
}

void ReadPlain(benchmark::State& state) {
  const File& f = TheFile();
  Out();
  cpu_set_t saved, one;
  sched_getaffinity(0, sizeof saved, &saved);
  if (state.range(0) == 1) {
    CPU_ZERO(&one);
    for (int i = 0; i < CPU_SETSIZE; ++i)
      if (CPU_ISSET(i, &saved)) {
        CPU_SET(i, &one);
        break;
      }
    sched_setaffinity(0, sizeof one, &one);
  }
  for (auto _ : state) {
    kv::print::Picture p;
    if (!kv::print::ReadPlainPng(f.path, &p)) state.SkipWithError("not a plain PNG file");
    benchmark::DoNotOptimize(p.bits.data());
  }
  sched_setaffinity(0, sizeof saved, &saved);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}

void Zlib(benchmark::State& state) {
  const File& f = TheFile();
  for (auto _ : state)
    if (!kv::print::InflateWithZlib(f.data.data(), f.data.size(), Out().data(), f.size)) state.SkipWithError("refused");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}

void WholeBuffer(benchmark::State& state) {
  const File& f = TheFile();
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state)
    if (libdeflate_zlib_decompress(d, f.data.data(), f.data.size(), Out().data(), f.size, nullptr) != LIBDEFLATE_SUCCESS)
      state.SkipWithError("refused");
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}

// The check of the blocks over the file's deflate data (the zlib stream
// without its header and checksum), in the form `check` runs.
template <class Check>
void TimeBlockCheck(benchmark::State& state, Check check) {
  const File& f = TheFile();
  for (auto _ : state)
    if (!check(f.data.data() + 2, f.data.size() - 6)) state.SkipWithError("in doubt");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}

void BlockCheck(benchmark::State& state) { TimeBlockCheck(state, kv::print::DeflateBlocksAgree); }
void BlockCheckOneByOne(benchmark::State& state) { TimeBlockCheck(state, kv::print::DeflateBlocksAgreeOneByOne); }
void BlockCheckInPieces(benchmark::State& state) {
  const int pieces = static_cast<int>(state.range(0));
  TimeBlockCheck(state, [pieces](const uint8_t* p, size_t n) { return kv::print::DeflateBlocksAgreeInPieces(p, n, pieces); });
}

// The inflater in pieces (one piece: the first pass alone, on one thread).
void InPieces(benchmark::State& state) {
  const File& f = TheFile();
  const int pieces = static_cast<int>(state.range(0));
  for (auto _ : state)
    if (!kv::print::InflateInPieces(f.data.data(), f.data.size(), Out().data(), f.size, pieces))
      state.SkipWithError("refused");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}

void Whole(benchmark::State& state) {
  const File& f = TheFile();
  for (auto _ : state)
    if (!kv::print::InflateWhole(f.data.data(), f.data.size(), Out().data(), f.size, state.range(0) != 0))
      state.SkipWithError("refused");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}

}  // namespace

BENCHMARK(ReadPlain)->Arg(0)->Arg(1)->ArgName("one_processor")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(WholeBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BlockCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BlockCheckOneByOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BlockCheckInPieces)->Arg(2)->Arg(3)->Arg(4)->ArgName("pieces")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(InPieces)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("pieces")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Whole)->Arg(0)->Arg(1)->ArgName("beside")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
