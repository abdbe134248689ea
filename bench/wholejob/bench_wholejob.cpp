// Whole print jobs timed side by side: the application side (drawing calls
// through the graphics engine, kvdrv, kvrec and the output channel into the
// spool file) and the spooler side (the queue runner, kvspool, kvjob with the
// enhancement engine, kvdespl, the raster engine and the band-output module
// with kvtone, into the port), for the built-in sample and an A4 photo page
// on plain paper at 720 x 720 dpi, on photo paper at 1440 x 720 dpi (the
// six-ink photo mode), the same enhanced by the photo-enhance preset, and a
// text file of several pages. The photographs are generated photo-like
// pictures (see photo_like.h) of 2480 x 3508 (A4 at 300 dpi) and 5953 x 8419
// (A4 at 720 dpi).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/wholejob/photo_like.h"
#include "host/kvdecode/sheetfiles.h"
#include "host/kvprint/kvprint.h"
#include "platform/files/kvpath.h"
#include "platform/raster/kvraster.h"
#include "platform/spooler/kvqueue.h"
#include "platform/spooler/kvspooler.h"
#include "platform/spooler/kvspooler_control.h"

namespace {

namespace fs = std::filesystem;

constexpr int kA4 = 9;
constexpr int kFine = 2;   // preset "Fine": plain paper, 720 x 720 dpi
constexpr int kPhoto = 1;  // preset "Photo": photo paper, 1440 x 720 dpi

struct Bench {
  std::string root;
  std::string photo;      // an A4-filling photograph of 2480 x 3508, PNG
  std::string photo720;   // the same at 5953 x 8419
  std::string text;       // a plain text of several pages
};

enum Doc { kSampleDoc = 0, kPhotoDoc = 1, kTextDoc = 2, kPhoto720Doc = 3 };

std::string WritePhoto(const std::string& root, int width, int height) {
  kv::print::Picture p = kvbench::PhotoLike(width, height);
  kv::raster::BitmapView v = kv::raster::MakeView(kv::raster::Format::Bgr24, p.width, p.height, p.bits.data(),
                                                  static_cast<ptrdiff_t>(p.Stride()), true);
  std::string path = root + "/photo" + std::to_string(width) + ".png";
  if (!kv::raster::WritePng(v, path)) std::abort();
  return path;
}

const Bench& Setup() {
  static Bench b = [] {
    Bench s;
    char folder[] = "/tmp/kvwholebenchXXXXXX";
    if (!mkdtemp(folder)) std::abort();
    s.root = folder;
    kv::SetRoot(s.root);
    // A4 at 300 dpi, as a camera picture would be printed, and at the
    // device's 720 dpi.
    s.photo = WritePhoto(s.root, 2480, 3508);
    s.photo720 = WritePhoto(s.root, 5953, 8419);
    // 300 lines of up to 78 characters: a text of several pages.
    s.text = s.root + "/text.txt";
    std::ofstream text(s.text);
    const std::string words =
        "Printing a plain text file draws each line with the same font, so every character after "
        "its first appearance is a glyph the printer already holds. ";
    for (int line = 0; line < 300; ++line) {
      size_t from = static_cast<size_t>(line * 13) % words.size();
      std::string l = (words + words).substr(from, 40 + line % 38);
      text << l << "\n";
    }
    if (!text) std::abort();
    return s;
  }();
  return b;
}

kv::print::Options JobOptions(int doc, int preset, bool enhance) {
  const Bench& b = Setup();
  kv::print::Options o;
  o.printer = "KV Bench";
  o.printQueue = false;
  o.settings.paper = kA4;
  o.settings.quality = preset;
  o.settings.enhance = enhance;  // the photo-enhance preset for the preset's colour and media
  switch (doc) {
    case kPhotoDoc: o.documents = {{kv::print::DocKind::kImage, b.photo}}; break;
    case kPhoto720Doc: o.documents = {{kv::print::DocKind::kImage, b.photo720}}; break;
    case kTextDoc: o.documents = {{kv::print::DocKind::kText, b.text}}; break;
    default: o.documents = {{kv::print::DocKind::kSample, ""}}; break;
  }
  return o;
}

uint32_t Spool(const kv::print::Options& o, benchmark::State& state) {
  kv::print::JobReport report;
  std::string error;
  if (!kv::print::PrintDocuments(o, &report, &error, false) || !report.jobId) {
    state.SkipWithError(("the job did not spool: " + error).c_str());
    return 0;
  }
  kv::spl::JobData job;
  if (kv::spl::ReadJob(o.printer, report.jobId, &job)) state.counters["spool_bytes"] = static_cast<double>(job.size);
  return report.jobId;
}

void RemovePort() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kv::RootPath() + "/c/Ports", ec)) fs::remove(e.path(), ec);
}

// Drawing calls to the finished spool file.
void ApplicationSide(benchmark::State& state) {
  const kv::print::Options o =
      JobOptions(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0);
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
      JobOptions(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0);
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

// The printer's bytes of one sheet to its picture, as kvdecode writes it
// (square pixels, PNG): the sheet is printed once, untimed.
void DecodeSheet(benchmark::State& state) {
  const kv::print::Options o =
      JobOptions(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0);
  RemovePort();
  uint32_t id = Spool(o, state);
  if (!id) return;
  std::string error;
  if (kv::spl::PrintJob(o.printer, id, kv::spl::PrintOptions{}, &error) != kv::spl::PrintResult::kPrinted) {
    state.SkipWithError(("the job did not print: " + error).c_str());
    return;
  }
  std::string bytes;
  for (const auto& e : fs::directory_iterator(kv::RootPath() + "/c/Ports")) {
    std::ifstream in(e.path(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  state.counters["port_bytes"] = static_cast<double>(bytes.size());
  kvdecode::SheetFiles files;
  files.prefix = kv::RootPath() + "/decoded";
  for (auto _ : state) {
    if (!kvdecode::WriteSheetFiles(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), files, &error)) {
      state.SkipWithError(("the sheet did not decode: " + error).c_str());
      return;
    }
  }
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"doc", "preset", "enhance"});
  b->Args({kSampleDoc, kFine, 0})
      ->Args({kSampleDoc, kPhoto, 0})
      ->Args({kPhotoDoc, kFine, 0})
      ->Args({kPhotoDoc, kPhoto, 0})
      ->Args({kPhotoDoc, kPhoto, 1})
      ->Args({kTextDoc, kFine, 0})
      ->Args({kPhoto720Doc, kFine, 0})
      ->Args({kPhoto720Doc, kPhoto, 0})
      ->Args({kPhoto720Doc, kPhoto, 1});
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

BENCHMARK(ApplicationSide)->Apply(Cases);
BENCHMARK(SpoolerSide)->Apply(Cases);
BENCHMARK(DecodeSheet)
    ->ArgNames({"doc", "preset", "enhance"})
    ->Args({kSampleDoc, kPhoto, 0})
    ->Args({kPhotoDoc, kPhoto, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
