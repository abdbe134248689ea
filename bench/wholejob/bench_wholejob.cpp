// Whole print jobs timed side by side: the application side (drawing calls
// through the graphics engine, kvdrv, kvrec and the output channel into the
// spool file) and the spooler side (the queue runner, kvspool, kvjob with the
// enhancement engine, kvdespl, the raster engine and the band-output module
// with kvtone, into the port), for the built-in sample and an A4 photo page
// on plain paper at 720 x 720 dpi, on photo paper at 1440 x 720 dpi (the
// six-ink photo mode) and the same enhanced by the photo-enhance preset.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/kvprint/kvprint.h"
#include "platform/files/kvpath.h"
#include "platform/raster/kvraster.h"
#include "platform/spooler/kvqueue.h"
#include "platform/spooler/kvspooler.h"

namespace {

namespace fs = std::filesystem;

constexpr int kA4 = 9;
constexpr int kFine = 2;   // preset "Fine": plain paper, 720 x 720 dpi
constexpr int kPhoto = 1;  // preset "Photo": photo paper, 1440 x 720 dpi

struct Bench {
  std::string root;
  std::string photo;  // an A4-filling photograph, PNG
};

const Bench& Setup() {
  static Bench b = [] {
    Bench s;
    char folder[] = "/tmp/kvwholebenchXXXXXX";
    if (!mkdtemp(folder)) std::abort();
    s.root = folder;
    kv::SetRoot(s.root);
    // 2480 x 3508 pixels: A4 at 300 dpi, as a camera picture would be printed.
    kv::print::Picture p = kv::print::SamplePhoto(2480, 3508);
    kv::raster::BitmapView v = kv::raster::MakeView(kv::raster::Format::Bgr24, p.width, p.height, p.bits.data(),
                                                    static_cast<ptrdiff_t>(p.Stride()), true);
    s.photo = s.root + "/photo.png";
    if (!kv::raster::WritePng(v, s.photo)) std::abort();
    return s;
  }();
  return b;
}

kv::print::Options JobOptions(bool photo, int preset, bool enhance) {
  const Bench& b = Setup();
  kv::print::Options o;
  o.printer = "KV Bench";
  o.printQueue = false;
  o.settings.paper = kA4;
  o.settings.quality = preset;
  o.settings.enhance = enhance;  // the photo-enhance preset for the preset's colour and media
  if (photo) o.documents = {{kv::print::DocKind::kImage, b.photo}};
  else o.documents = {{kv::print::DocKind::kSample, ""}};
  return o;
}

uint32_t Spool(const kv::print::Options& o, benchmark::State& state) {
  kv::print::JobReport report;
  std::string error;
  if (!kv::print::PrintDocuments(o, &report, &error, false) || !report.jobId) {
    state.SkipWithError(("the job did not spool: " + error).c_str());
    return 0;
  }
  return report.jobId;
}

void RemovePort() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kv::RootPath() + "/c/Ports", ec)) fs::remove(e.path(), ec);
}

// Drawing calls to the finished spool file.
void ApplicationSide(benchmark::State& state) {
  const kv::print::Options o =
      JobOptions(state.range(0) != 0, static_cast<int>(state.range(1)), state.range(2) != 0);
  for (auto _ : state) {
    uint32_t id = Spool(o, state);
    if (!id) return;
    state.PauseTiming();
    kv::spl::DeleteJob(o.printer, id);
    state.ResumeTiming();
  }
}

// The spool file to the printer's bytes.
void SpoolerSide(benchmark::State& state) {
  const kv::print::Options o =
      JobOptions(state.range(0) != 0, static_cast<int>(state.range(1)), state.range(2) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    RemovePort();
    uint32_t id = Spool(o, state);
    if (!id) return;
    state.ResumeTiming();
    std::string error;
    if (kv::spl::PrintJob(o.printer, id, kv::spl::PrintOptions{}, &error) != kv::spl::PrintResult::kPrinted) {
      state.SkipWithError(("the job did not print: " + error).c_str());
      return;
    }
  }
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"photo", "preset", "enhance"});
  b->Args({0, kFine, 0})->Args({1, kFine, 0})->Args({1, kPhoto, 0})->Args({1, kPhoto, 1});
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

BENCHMARK(ApplicationSide)->Apply(Cases);
BENCHMARK(SpoolerSide)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
