// Journal bytes per second: pages recorded by the journal module through
// the kernel driver and the engine's printer front into the spool file.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "kernel/driver/tests/drvfixture.h"
#include "platform/engine/kvprinterdc.h"
#include "platform/spooler/kvspooler_control.h"

namespace {

std::string RealModules(std::string t) {
  for (auto [from, to] : {std::pair<const char*, const char*>{"OutputModule=kvtoutk.so", "OutputModule=kvoutk.so"},
                          {"JournalModule=kvtrec.so", "JournalModule=kvrec.so"}}) {
    size_t at = t.find(from);
    if (at != std::string::npos) t.replace(at, std::strlen(from), to);
  }
  return t;
}

// Prints one document of as many pages as the benchmark runs; the bytes are
// the job's spool file.
template <typename Draw>
void RunPages(benchmark::State& state, Draw&& draw) {
  kv::test::InstalledPrinter p(RealModules);
  if (!p.ok()) {
    state.SkipWithError("no printer");
    return;
  }
  std::vector<BYTE> dm = kv::test::InkDevmode();
  std::unique_ptr<kv::engine::PrinterDC> dc(
      kv::engine::CreatePrinterDC(u"KV Test InkJet", reinterpret_cast<const DEVMODEW*>(dm.data())));
  if (!dc || dc->StartDoc(u"Bench") <= 0) {
    state.SkipWithError("no document");
    return;
  }
  for (auto _ : state) {
    dc->StartPage();
    draw(*dc);
    dc->EndPage();
  }
  dc->EndDoc();
  dc.reset();
  std::vector<DWORD> jobs = kv::spl::JobIds("KV Test InkJet");
  kv::spl::JobData job;
  if (jobs.size() == 1 && kv::spl::ReadJob("KV Test InkJet", jobs[0], &job))
    state.SetBytesProcessed(static_cast<int64_t>(std::filesystem::file_size(job.spoolFile)));
}

void TextHeavyPage(benchmark::State& state) {
  LOGFONTW lf{};
  lf.lfHeight = -36;
  lf.lfWeight = 400;
  std::memcpy(lf.lfFaceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
  const std::u16string line = u"The quick brown fox jumps over the lazy dog 0123456789";
  RunPages(state, [&](kv::engine::PrinterDC& dc) {
    dc.SelectFont(lf);
    for (int row = 0; row < 80; ++row)
      dc.TextOut(50, 60 + row * 45, line.data(), static_cast<int>(line.size()));
  });
}
BENCHMARK(TextHeavyPage)->Unit(benchmark::kMillisecond);

void ImageHeavyPage(benchmark::State& state) {
  const int w = 1200, h = 900, row = (w * 3 + 3) & ~3;
  std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + static_cast<size_t>(row) * h);
  auto* bi = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
  bi->biSize = sizeof(BITMAPINFOHEADER);
  bi->biWidth = w;
  bi->biHeight = h;
  bi->biPlanes = 1;
  bi->biBitCount = 24;
  for (size_t i = sizeof(BITMAPINFOHEADER); i < dib.size(); ++i) dib[i] = static_cast<uint8_t>(i * 7);
  kv::engine::DibSpec dibDesc;
  dibDesc.info = reinterpret_cast<const BITMAPINFO*>(dib.data());
  dibDesc.bits = dib.data() + sizeof(BITMAPINFOHEADER);
  RunPages(state, [&](kv::engine::PrinterDC& dc) {
    for (int i = 0; i < 4; ++i) dc.StretchBlt(100 + (i % 2) * 1300, 100 + (i / 2) * 1800, 1200, 1700, dibDesc, 0, 0, w, h,
                                              0x00CC0020);
  });
}
BENCHMARK(ImageHeavyPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
