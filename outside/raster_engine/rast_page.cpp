// The raster engine's page: its entries (create, start, the walk of bands
// through the caller's sink, end, abandon), the call log, and the painting
// of the recorded operations, unit by unit (64 rows), into a band buffer of
// 32-bit pixels {blue, green, red, 0} that it hands to the sink.
#include "outside/raster_engine/rast_page.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace kvrast {

RastLogFn g_log = nullptr;
void* g_logContext = nullptr;
DWORD g_failOrdinal = 0;

void Log(const std::string& line) {
  if (g_log) g_log(g_logContext, line.c_str());
}
std::string Fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}
DWORD Result(DWORD ordinal) { return ordinal == g_failOrdinal ? kFail : kOk; }

void AddOp(Page& p, Op op) { p.ops.push_back(std::move(op)); }

// Paints the recorded operations into units [first, first + count) and hands
// each unit to the sink.
DWORD Render(Page& p, int32_t units, PFN_RastSink sink, JobContext* context) {
  int32_t rowsLeft = p.height - p.nextRow;
  if (rowsLeft < 0) rowsLeft = 0;
  if (units < 0) units = (rowsLeft + p.unitRows - 1) / p.unitRows;
  if (p.bandBits.empty()) {
    const size_t stride = (size_t(p.width) * 4 + 7) & ~size_t(7);
    p.bandBits.assign(stride * size_t(p.unitRows), 0xFF);
    p.band = r::MakeView(r::Format::Bgrx32, p.width, p.unitRows, p.bandBits.data(), ptrdiff_t(stride), false);
    if (p.band.format == r::Format::Invalid) {
      p.bandBits.clear();
      return kFail;
    }
  }
  const r::BitmapView& view = p.band;
  for (int32_t u = 0; u < units && p.nextRow < p.height; ++u) {
    int32_t y0 = p.nextRow;
    for (int32_t y = 0; y < view.height; ++y) std::memset(view.Row(y), 0xFF, size_t(view.width) * 4);
    for (auto& op : p.ops) op(view, y0);
    int32_t rows = std::min(p.unitRows, p.height - y0);
    RECT rc{0, y0, p.width - 1, y0 + rows - 1};
    DWORD index = DWORD(y0 / p.unitRows);
    p.nextRow += p.unitRows;
    if (sink && !sink(DWORD(rows), index, view.bits, DWORD(p.height), context, &rc)) return kFail;
  }
  p.ops.clear();
  return kOk;
}

}  // namespace kvrast

using namespace kvrast;
namespace r = kv::raster;

extern "C" {

void RastSetLog(RastLogFn fn, void* context) {
  g_log = fn;
  g_logContext = context;
}
void RastFailOrdinal(DWORD ordinal) { g_failOrdinal = ordinal; }

RastPage RastCreatePage(LONG width, LONG height, LONG unitRows, LONG xres, LONG model) {
  Log(Fmt("1000 %d %d %d %d %d", width, height, unitRows, xres, model));
  if (g_failOrdinal == 1000 || width <= 0 || height <= 0 || width > r::kMaxDimension ||
      height > 1 << 20 || unitRows <= 0 || unitRows > 4096)
    return nullptr;
  auto* p = new (std::nothrow) Page;
  if (!p) return nullptr;
  p->width = width;
  p->height = height;
  p->unitRows = unitRows;
  p->xres = xres;
  p->model = model;
  return p;
}
DWORD RastDeletePage(RastPage page) {
  Log("1001");
  delete P(page);
  return Result(1001);
}
DWORD RastStartPage(DWORD mode, RastPage page) {
  Log(Fmt("1100 0x%x", mode));
  Page& p = *P(page);
  p.open = true;
  p.mode = mode;
  p.nextRow = 0;
  p.pendingUnits = -1;
  p.ops.clear();
  p.path.Clear();
  p.saved.clear();
  p.st = State{};
  return Result(1100);
}
DWORD RastEndPage(PFN_RastSink sink, JobContext* context, RastPage page) {
  Log("1101");
  Page& p = *P(page);
  DWORD rc = Render(p, -1, sink, context);
  p.open = false;
  return rc ? rc : Result(1101);
}
DWORD RastAbortPage(RastPage page) {
  Log("1102");
  Page& p = *P(page);
  p.open = false;
  p.ops.clear();
  return Result(1102);
}
// The drawing of a band follows its 1103: this call paints the band drawn
// since the previous one and opens the next band of `units` units.
DWORD RastNextBand(DWORD units, PFN_RastSink sink, JobContext* context, RastPage page) {
  Log(Fmt("1103 %u", units));
  Page& p = *P(page);
  DWORD rc = kOk;
  if (p.pendingUnits >= 0) rc = Render(p, p.pendingUnits, sink, context);
  p.pendingUnits = int32_t(std::min<DWORD>(units, 1u << 16));
  return rc ? rc : Result(1103);
}
DWORD RastColorSetting(DWORD v, RastPage page) {
  Log(Fmt("1801 %u", v));
  P(page)->colorSetting = v;
  return Result(1801);
}

}  // extern "C"
