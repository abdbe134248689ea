// Journal bytes per second: pages recorded by the journal module through
// the kernel driver and the engine's printer front into the spool file, and
// pages of plain text drawn by an application through the GDI.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <windows.h>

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

void CountSpool(benchmark::State& state);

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
  CountSpool(state);
}

// The spooled bytes: their rate, and what one page took.
void CountSpool(benchmark::State& state) {
  std::vector<DWORD> jobs = kv::spl::JobIds("KV Test InkJet");
  kv::spl::JobData job;
  if (jobs.size() != 1 || !kv::spl::ReadJob("KV Test InkJet", jobs[0], &job)) return;
  const auto bytes = static_cast<int64_t>(std::filesystem::file_size(job.spoolFile));
  state.SetBytesProcessed(bytes);
  state.counters["spool_bytes_per_page"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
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

// Pages of plain text as an application prints them: a printer device
// context, one font selected once, a line at a time, 60 lines of 72
// characters a page.
void TextPagesThroughGdi(benchmark::State& state) {
  kv::test::InstalledPrinter p(RealModules);
  if (!p.ok()) {
    state.SkipWithError("no printer");
    return;
  }
  std::vector<BYTE> dm = kv::test::InkDevmode();
  HDC dc = CreateDCW(u"WINSPOOL", u"KV Test InkJet", nullptr, reinterpret_cast<const DEVMODEW*>(dm.data()));
  DOCINFOW doc{sizeof(DOCINFOW), u"Bench", nullptr, nullptr, 0};
  if (!dc || StartDocW(dc, &doc) <= 0) {
    state.SkipWithError("no document");
    return;
  }
  LOGFONTW lf{};
  lf.lfHeight = -40;
  lf.lfWeight = FW_NORMAL;
  std::memcpy(lf.lfFaceName, u"DejaVu Sans Mono", sizeof(u"DejaVu Sans Mono"));
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  const std::u16string words = u"The quick brown fox jumps over the lazy dog; 0123456789 (PACK MY BOX) ";
  int page = 0;
  for (auto _ : state) {
    StartPage(dc);
    for (int row = 0; row < 60; ++row) {
      // Each line starts elsewhere in the words, as lines of a text do.
      std::u16string line;
      for (size_t i = 0; i < 72; ++i) line.push_back(words[(i + row * 7 + page * 3) % words.size()]);
      TextOutW(dc, 120, 150 + row * 55, reinterpret_cast<LPCWSTR>(line.data()), static_cast<int>(line.size()));
    }
    EndPage(dc);
    ++page;
  }
  EndDoc(dc);
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  CountSpool(state);
}
BENCHMARK(TextPagesThroughGdi)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
