// Raster core benchmarks on a 600 dpi A4 page (4960 x 7016 pixels): blits
// at 24 and 1 bits per pixel beside a memcpy of the same bytes, a polygon
// fill and a glyph run. Figures are in README.md beside this file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "platform/raster/kvraster.h"

using namespace kv::raster;

namespace {

// Times raster calls against two long-lived page pairs, one per pixel format, so that building and
// filling about 100 MB a side at 24 bits stays out of the timed loops. Each benchmark fetches its
// pair, prepares brush, path or glyphs, then repeats one call into the destination. That
// destination is shared and not reset between benchmarks, so an operation that combines with it
// starts from whatever was drawn last.
constexpr int32_t kW = 4960, kH = 7016;

// Both bitmaps are written in full here, so first-touch page faults are not timed. In the fill the
// product is taken before the shift: byte 0 is 0, byte 1 is 2654435761 >> 13 = 324027, cut to 187.
struct Page {
  Bitmap src, dst;
  explicit Page(Format f) {
    src.Create(f, kW, kH);
    dst.Create(f, kW, kH);
    // Not all zero, so that nothing is special.
    for (uint64_t i = 0; i < src.StorageBytes(); ++i) src.Storage()[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    std::memset(dst.Storage(), 0x5A, dst.StorageBytes());
  }
};

// Both pages are built on the first call, whichever format is asked for, and live until the
// program ends.
Page& PageOf(Format f) {
  static Page p24(Format::Bgr24);
  static Page p1(Format::Bpp1);
  return f == Format::Bgr24 ? p24 : p1;
}

void Memcpy(benchmark::State& state, Format f) {
  Page& p = PageOf(f);
  for (auto _ : state) {
    std::memcpy(p.dst.Storage(), p.src.Storage(), p.src.StorageBytes());
    // Makes the compiler treat the copied bytes as read, so it can't drop the copy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.src.StorageBytes()));
}

// The shift moves only the left edge of the target while the source still starts at 0. With 3 at
// one bit per pixel, source bit 0 lands on bit 3, so whole bytes can't simply be copied, and 4957
// pixels a row are drawn.
void Blit(benchmark::State& state, Format f, uint8_t rop, int32_t shift, BrushStyle style) {
  Page& p = PageOf(f);
  Brush brush = style == BrushStyle::Hatch ? Brush::Hatched(HatchStyle::DiagCross, RGB(0, 0, 255))
                                           : Brush::SolidColor(RGB(200, 100, 50));
  DrawContext ctx;
  RECT r{shift, 0, kW, kH};
  for (auto _ : state) {
    BitBlt(p.dst.View(), r, &p.src.View(), POINT{0, 0}, &brush, rop, ctx);
    benchmark::ClobberMemory();
  }
  // Counts the full source page whatever the operation or shift, to keep rates comparable with
  // Memcpy.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.src.StorageBytes()));
}

BENCHMARK_CAPTURE(Memcpy, page24, Format::Bgr24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Blit, page24_srccopy, Format::Bgr24, kSrcCopy, 0, BrushStyle::Solid)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Blit, page24_srcinvert, Format::Bgr24, kSrcInvert, 0, BrushStyle::Solid)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Blit, page24_srcand, Format::Bgr24, kSrcAnd, 0, BrushStyle::Solid)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Blit, page24_patcopy_solid, Format::Bgr24, kPatCopy, 0, BrushStyle::Solid)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Blit, page24_b8_hatch, Format::Bgr24, kPSDPxax, 0, BrushStyle::Hatch)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Blit, page24_generic_0x1e, Format::Bgr24, 0x1E, 0, BrushStyle::Solid)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Memcpy, page1, Format::Bpp1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Blit, page1_srccopy, Format::Bpp1, kSrcCopy, 0, BrushStyle::Solid)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Blit, page1_srcinvert, Format::Bpp1, kSrcInvert, 0, BrushStyle::Solid)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Blit, page1_b8_hatch, Format::Bpp1, kPSDPxax, 0, BrushStyle::Hatch)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Blit, page1_srccopy_unaligned, Format::Bpp1, kSrcCopy, 3, BrushStyle::Solid)->Unit(benchmark::kMillisecond);

// A 64-pointed star over most of the page, filled with a solid brush.
void PolygonFill(benchmark::State& state) {
  Page& p = PageOf(Format::Bgr24);
  Path star;
  const int n = 64;
  // 128 vertices in steps of pi/64, radius 2400 at even i and 1500 at odd. Around the centre
  // (2480, 3508) x spans 80 to 4880 and y 1108 to 5908, so nothing is clipped.
  for (int i = 0; i < 2 * n; ++i) {
    double a = i * M_PI / n, r = (i % 2) ? 1500 : 2400;
    double x = kW / 2.0 + r * std::cos(a), y = kH / 2.0 + r * std::sin(a);
    if (i == 0) star.MoveTo(x, y);
    else star.LineTo(x, y);
  }
  star.CloseFigure();
  Brush b = Brush::SolidColor(RGB(0, 90, 200));
  DrawContext ctx;
  for (auto _ : state) {
    FillPath(p.dst.View(), star, FillMode::Winding, b, kPatCopy, ctx);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(PolygonFill)->Unit(benchmark::kMillisecond);

// 80 glyphs of 10 pt text at 600 dpi (83-pixel em), mono, with a warm
// glyph cache as a text line in a document has.
void GlyphRun(benchmark::State& state) {
  Page& p = PageOf(Format::Bgr24);
  std::string file;
  int index = 0;
  FindFont("DejaVu Serif", 400, false, file, index);
  FontFace face;
  face.Open(file, index);
  face.SetSize(-83);
  const char* text = "The quick brown fox jumps over the lazy dog; 0123456789 PACK MY BOX WITH JUGS.";
  std::vector<uint32_t> glyphs;
  // One glyph per byte, which holds because the text is ASCII. Looking them up here leaves only
  // drawing in the loop.
  for (const char* c = text; *c; ++c) glyphs.push_back(face.GlyphIndex(static_cast<char32_t>(*c)));
  DrawContext ctx;
  for (auto _ : state) {
    DrawGlyphRun(p.dst.View(), face, glyphs.data(), glyphs.size(), 100, 500, 0, kPatCopy, GlyphMode::Mono, ctx);
    benchmark::ClobberMemory();
  }
  // Items are glyphs, so the rate reads as glyphs per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(glyphs.size()));
}
BENCHMARK(GlyphRun)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
