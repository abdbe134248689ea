// Bands per second of the page module with the raster engine and
// the band-output module: an A4 page at 720 dpi (5953 x 8419 pixels) with
// mixed content (rectangles, a hatch, wide and dashed lines, a filled path,
// a 24-bit image and 200 glyphs) played band by band as the job control
// plays it, the printer bytes going to a channel that counts them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>

#include "contracts/kvout.h"
#include "pagemodule/dspl.h"
#include "platform/files/kvpath.h"

namespace {

constexpr LONG kW = 5953, kH = 8419;
uint64_t g_bytes = 0;

// Returning n tells the caller that the whole write was taken, so output never stalls on the
// channel.
DWORD Count(KVOUTCHNL*, const void*, DWORD n) {
  g_bytes += n;
  return n;
}

// Records are filled byte by byte, low byte first, so 0x8001 is stored as 01 80 whatever the
// alignment of p.
void Put16(BYTE* p, WORD v) { p[0] = BYTE(v); p[1] = BYTE(v >> 8); }
void Put32(BYTE* p, DWORD v) { for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i)); }

// Builds an 8-byte head with the point count at offset 4, then 8 bytes a point. The second point
// has its x at 16 and its y at 20. Callers pass the head and the points as two pointers, the
// second being data() + 8.
std::vector<BYTE> Path(BYTE flags, WORD kind, std::vector<POINT> pts) {
  std::vector<BYTE> r(8 + pts.size() * 8, 0);
  r[0] = 50;
  r[1] = BYTE(flags | 0x80);
  Put16(&r[2], kind);
  Put32(&r[4], DWORD(pts.size()));
  for (size_t i = 0; i < pts.size(); ++i) {
    Put32(&r[8 + 8 * i], DWORD(pts[i].x));
    Put32(&r[12 + 8 * i], DWORD(pts[i].y));
  }
  return r;
}
std::vector<BYTE> Brush(BYTE kind, BYTE hatch, DWORD color) {
  std::vector<BYTE> r(12, 0);
  r[0] = 98;
  r[2] = kind;
  r[3] = hatch;
  Put32(&r[4], color);
  Put32(&r[8], 0xFFFFFF);
  return r;
}
std::vector<BYTE> Pen(BYTE style, WORD width, DWORD color) {
  std::vector<BYTE> r(16, 0);
  r[0] = 97;
  r[2] = style;
  Put16(&r[4], 10);
  Put16(&r[6], width);
  Put32(&r[8], color);
  return r;
}

// ctx holds the address of channel, a member of the same object, so a Setup must stay where it was
// built and not be copied.
struct Setup {
  JobContext ctx{};
  KVOUTCHNL channel{};
  HMODULE ui = nullptr;
  std::vector<BYTE> image;
  std::string root;
  ~Setup() {
    // The library is released before the folder it was loaded from is deleted. The error_code form
    // keeps remove_all from throwing out of the destructor.
    if (ui) FreeLibrary(ui);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  Setup() {
    namespace fs = std::filesystem;
    // The process id keeps two runs at the same time out of each other's folder.
    root = (fs::temp_directory_path() / ("kvbench-pagemodule-" + std::to_string(getpid()))).string();
    fs::create_directories(root);
    kv::SetRoot(root);
    fs::path drv = kv::MapPath("C:\\DRV");
    fs::create_directories(drv);
    for (const char* m : {"kvrast.so", "kvptn.so", "kvband.so", "kvdspl_ui.so"})
      fs::copy_file(fs::path(KV_BENCH_MODULE_DIR) / m, drv / m, fs::copy_options::overwrite_existing);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything can read it.
    std::ofstream(drv / "KVPRN.DAT") << "; bench\r\n[User Mode Printer Driver Information]\r\nIMMDModule=kvrast.so\r\n"
                                        "PtnGenModule=kvptn.so\r\nOutputModuleI=kvband.so\r\nUIModuleI=kvdspl_ui.so\r\n";
    ui = LoadLibraryA("C:\\DRV\\kvdspl_ui.so");
    ctx.resourceModule = ui;
    channel.KVOUTWriteBYTE = Count;
    ctx.channel = &channel;
    kv::jnl::JnlDocHeader& d = ctx.docHeader;
    d.printerId = 0x0100;
    d.sheetWidth = kW;
    d.sheetHeight = kH;
    d.dmOrientation = 1;
    d.dmColor = 2;
    d.Devmode().resolutionX = 720;
    d.Devmode().resolutionY = 720;
    std::strcpy(d.dataFileName, "C:\\DRV\\KVPRN.DAT");
    // A 256 x 256 24-bit picture.
    image.assign(24 + 256 * 768, 0);
    // The head takes 24 bytes and the pixels follow it. A row is 256 * 3 = 768 bytes, already a
    // multiple of four, so it has no padding.
    Put16(&image[0], 5);
    Put32(&image[4], 256);
    Put32(&image[8], 256);
    Put32(&image[12], 768);
    Put32(&image[20], 256 * 768);
    for (int i = 0; i < 256 * 768; ++i) image[24 + i] = BYTE(i * 7);
  }
  // The whole page is drawn again for every band, in page coordinates, with nothing left out here
  // for lying outside the band. The record buffers are locals or temporaries, and the brush and
  // pen ones last only until their call returns.
  void PlayBand() {
    JobContext* c = &ctx;
    DsplSetBrush(c, Brush(0, 0, 0x0000FF).data());
    // The four points are two pairs of corners, so one record draws two rectangles.
    auto rect = Path(0x08, 6, {{300, 300}, {5600, 2000}, {300, 6000}, {2800, 8000}});
    DsplDrawOutput(c, rect.data(), rect.data() + 8);
    DsplSetBrush(c, Brush(2, 5, 0x008000).data());
    rect = Path(0x08, 6, {{3000, 6000}, {5600, 8000}});
    DsplDrawOutput(c, rect.data(), rect.data() + 8);
    DsplSetPen(c, Pen(0x10, 20, 0xFF0000).data());
    auto line = Path(0x04, 18, {{100, 8300}, {5800, 2200}});
    DsplDrawOutput(c, line.data(), line.data() + 8);
    DsplSetPen(c, Pen(0x03, 1, 0).data());
    line = Path(0x04, 18, {{100, 2100}, {5800, 2100}, {5800, 5900}});
    DsplDrawOutput(c, line.data(), line.data() + 8);
    DsplSetBrush(c, Brush(0, 0, 0x00C0C0).data());
    auto tri = Path(0x08 | 0x04, 20, {{1000, 5800}, {3000, 2500}, {5000, 5800}});
    DsplDrawOutput(c, tri.data(), tri.data() + 8);
    std::vector<BYTE> blt(20, 0);
    blt[0] = 66;
    blt[1] = 1;
    blt[2] = blt[3] = 0xCC;
    // The target is 1024 pixels each way and the source 256, so the picture is magnified by four.
    LONG dest[4] = {3200, 2400, 4224, 3424};
    std::memcpy(&blt[4], dest, 16);
    LONG src[4] = {0, 0, 256, 256};
    DsplImageB(c, blt.data(), image.data(), reinterpret_cast<BYTE*>(src), nullptr, nullptr);
    BYTE head[16] = {36, 0, 0, 0};
    // A glyph of 40 rows at 5 bytes, one bit for each of 40 pixels, follows a head of 16 bytes.
    std::vector<BYTE> glyph(16 + 40 * 5, 0x5A);
    Put16(&glyph[0], 1);
    Put16(&glyph[2], 0);
    Put32(&glyph[4], 40 * 5);
    Put32(&glyph[8], 40);
    Put32(&glyph[12], 40);
    for (int i = 0; i < 200; ++i) {
      // Two lines of 100 glyphs: number 150 lands at x = 400 + 50 * 50 = 2900 and y = 7060.
      Put32(head + 8, DWORD(400 + (i % 100) * 50));
      Put32(head + 12, DWORD(7000 + (i / 100) * 60));
      // The bitmap stays the same and only this word changes: 1 for the first glyph of each band,
      // 0x8001 for the rest.
      Put16(&glyph[0], WORD(i ? 0x8001 : 1));
      DsplGlyph32(c, head, glyph.data());
    }
  }
};

void BM_A4At720Mixed(benchmark::State& state) {
  // Built on the first call and shared by both arguments and any repeated calls, so copying and
  // loading the modules is never timed.
  static Setup s;
  int64_t bands = 0;
  for (auto _ : state) {
    if (!DsplStartDoc(&s.ctx)) {
      state.SkipWithError("DsplStartDoc failed");
      return;
    }
    DsplBandSize size{};
    DsplStartPage(&s.ctx, &size);
    // The limit ends the page even if the module keeps reporting more bands.
    for (int guard = 0; guard < 1000; ++guard) {
      RECT band;
      DWORD r = DsplNextBand(&s.ctx, &band, DWORD(state.range(0)));
      POINT origin{0, 0};
      DsplBandPage(&s.ctx, &origin);
      s.PlayBand();
      ++bands;
      // The result is tested after drawing because the call that reports no further band has still
      // handed one out; leaving earlier would drop the last band.
      if (r != DSPL_MORE_BANDS) break;
    }
    DsplEndPage(&s.ctx);
    DsplEndDoc(&s.ctx);
  }
  state.counters["bands/s"] = benchmark::Counter(double(bands), benchmark::Counter::kIsRate);
  state.counters["pages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// With real time, the two rates above are also per second of wall time, which includes work done
// on other threads.
BENCHMARK(BM_A4At720Mixed)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
