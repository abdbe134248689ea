// Journal bytes per second: whole documents recorded by the journal module
// through the kernel driver and the engine's printer front into the spool
// file, and documents of plain text drawn by an application through the GDI.
// An iteration is a document, from its device context to its spool file
// written out.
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

constexpr char kPrinter[] = "KV Test InkJet";
constexpr char16_t kPrinter16[] = u"KV Test InkJet";

// The spool file of the one job there is, its bytes counted into `bytes`
// and the job removed.
bool TakeJob(int64_t* bytes) {
  std::vector<DWORD> jobs = kv::spl::JobIds(kPrinter);
  kv::spl::JobData job;
  if (jobs.size() != 1 || !kv::spl::ReadJob(kPrinter, jobs[0], &job)) return false;
  *bytes += static_cast<int64_t>(std::filesystem::file_size(job.spoolFile));
  return kv::spl::DeleteJob(kPrinter, jobs[0]);
}

// The spooled bytes over the documents' time, and what one page took.
void Count(benchmark::State& state, int64_t bytes, int pagesPerDocument) {
  state.SetBytesProcessed(bytes);
  state.counters["spool_bytes_per_page"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations() * pagesPerDocument);
}

// Every iteration prints a whole document of `pages` pages through
// `print(devmode, pages)`, which is false when the document could not be
// started; the bytes are the jobs' spool files.
template <typename Print>
void RunDocuments(benchmark::State& state, int pages, Print&& print) {
  kv::test::InstalledPrinter p(RealModules);
  if (!p.ok()) {
    state.SkipWithError("no printer");
    return;
  }
  std::vector<BYTE> dm = kv::test::InkDevmode();
  const auto* devmode = reinterpret_cast<const DEVMODEW*>(dm.data());
  int64_t bytes = 0;
  for (auto _ : state) {
    if (!print(devmode, pages)) {
      state.SkipWithError("no document");
      return;
    }
    state.PauseTiming();
    const bool taken = TakeJob(&bytes);
    state.ResumeTiming();
    if (!taken) {
      state.SkipWithError("no job");
      return;
    }
  }
  Count(state, bytes, pages);
}

// A document drawn on the engine's printer front, from the device context's
// creation to the end of the document (the spool file written out and
// synced).
template <typename Draw>
void RunPrinterDocuments(benchmark::State& state, int pages, Draw&& draw) {
  RunDocuments(state, pages, [&](const DEVMODEW* devmode, int n) {
    std::unique_ptr<kv::engine::PrinterDC> dc(kv::engine::CreatePrinterDC(kPrinter16, devmode));
    if (!dc || dc->StartDoc(u"Bench") <= 0) return false;
    for (int page = 0; page < n; ++page) {
      dc->StartPage();
      draw(*dc, page);
      dc->EndPage();
    }
    dc->EndDoc();
    return true;
  });
}

void TextHeavyDocument(benchmark::State& state) {
  LOGFONTW lf{};
  lf.lfHeight = -36;
  lf.lfWeight = 400;
  std::memcpy(lf.lfFaceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
  const std::u16string line = u"The quick brown fox jumps over the lazy dog 0123456789";
  RunPrinterDocuments(state, 8, [&](kv::engine::PrinterDC& dc, int) {
    dc.SelectFont(lf);
    for (int row = 0; row < 80; ++row)
      dc.TextOut(50, 60 + row * 45, line.data(), static_cast<int>(line.size()));
  });
}
BENCHMARK(TextHeavyDocument)->Unit(benchmark::kMillisecond);

void ImageHeavyDocument(benchmark::State& state) {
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
  RunPrinterDocuments(state, 4, [&](kv::engine::PrinterDC& dc, int) {
    for (int i = 0; i < 4; ++i) dc.StretchBlt(100 + (i % 2) * 1300, 100 + (i / 2) * 1800, 1200, 1700, dibDesc, 0, 0, w, h,
                                              0x00CC0020);
  });
}
BENCHMARK(ImageHeavyDocument)->Unit(benchmark::kMillisecond);

// Documents of plain text as an application prints them: a printer device
// context, one font selected once, a line at a time, eight pages of 60 lines
// of 72 characters.
void TextDocumentThroughGdi(benchmark::State& state) {
  LOGFONTW lf{};
  lf.lfHeight = -40;
  lf.lfWeight = FW_NORMAL;
  std::memcpy(lf.lfFaceName, u"DejaVu Sans Mono", sizeof(u"DejaVu Sans Mono"));
  const std::u16string words = u"The quick brown fox jumps over the lazy dog; 0123456789 (PACK MY BOX) ";
  RunDocuments(state, 8, [&](const DEVMODEW* devmode, int pages) {
    HDC dc = CreateDCW(u"WINSPOOL", kPrinter16, nullptr, devmode);
    DOCINFOW doc{sizeof(DOCINFOW), u"Bench", nullptr, nullptr, 0};
    if (!dc || StartDocW(dc, &doc) <= 0) return false;
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    for (int page = 0; page < pages; ++page) {
      StartPage(dc);
      for (int row = 0; row < 60; ++row) {
        // Each line starts elsewhere in the words, as lines of a text do.
        std::u16string line;
        for (size_t i = 0; i < 72; ++i) line.push_back(words[(i + row * 7 + page * 3) % words.size()]);
        TextOutW(dc, 120, 150 + row * 55, reinterpret_cast<LPCWSTR>(line.data()), static_cast<int>(line.size()));
      }
      EndPage(dc);
    }
    EndDoc(dc);
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    return true;
  });
}
BENCHMARK(TextDocumentThroughGdi)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
