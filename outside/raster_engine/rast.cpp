// The raster engine: keeps the drawing of one band as a list of operations
// in engine-page coordinates and paints them, unit by unit (64 rows), into a
// band buffer of 32-bit pixels {blue, green, red, 0} that it hands to the
// caller's band sink.
#include "outside/raster_engine/rast.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <immintrin.h>
#include <memory>
#include <string>
#include <vector>

#include "platform/raster/kvraster.h"

namespace kvrast {
namespace {

namespace r = kv::raster;

RastLogFn g_log = nullptr;
void* g_logContext = nullptr;
DWORD g_failOrdinal = 0;

constexpr DWORD kOk = 0;
constexpr DWORD kFail = 1;

// A clip path's coverage, worked out for the rows of the unit being painted
// when a drawing there first asks for it: a clip is set again in every band,
// and its coverage of the rest of the page is not needed there.
class Clip {
 public:
  Clip(r::Path path, r::FillMode mode, int32_t width, int32_t height)
      : path_(std::move(path)), mode_(mode), width_(width), height_(height) {}
  // The coverage of engine rows [top, top + rows), in engine coordinates.
  const r::Region& Rows(int32_t top, int32_t rows) const {
    if (top != top_ || rows != rows_) {
      const RECT bounds{0, top, width_, std::min(top + rows, height_)};
      r::FillPathRegion(path_, mode_, cover_, &bounds);
      top_ = top;
      rows_ = rows;
    }
    return cover_;
  }

 private:
  r::Path path_;
  r::FillMode mode_;
  int32_t width_, height_;
  mutable int32_t top_ = 0, rows_ = -1;
  mutable r::Region cover_;
};

struct State {
  COLORREF fore = 0;
  COLORREF back = 0xFFFFFF;
  uint8_t rop = 0xF0;
  uint8_t backRop = 0xF0;
  double width = 0;
  std::vector<double> dashes;
  int cap = 1;   // 0 flat, 1 round, 2 square
  int join = 0;  // 0 round, 1 bevel, 2 mitre
  double miter = 10;
  std::shared_ptr<r::Bitmap> pattern;  // Bgrx32, coloured
  std::shared_ptr<r::Bitmap> monoPattern;  // 1-bit source of `pattern`
  // A 1-bit pattern set without the same-ROP mode leaves the destination
  // under its 0 bits: it is painted in two passes, `hole` (black ink on
  // white) ANDed, then `ink` (the foreground colour on black) ORed.
  bool patternClear = false;
  std::shared_ptr<r::Bitmap> hole, ink;
  std::shared_ptr<const Clip> clip;  // engine coordinates; null: none
};

using Op = std::function<void(const r::BitmapView& band, int32_t y0)>;

struct Glyph {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bits;  // rows of (width + 7) / 8
};

struct Placed;

struct Page {
  int32_t width = 0, height = 0, unitRows = 64;
  int32_t xres = 0, model = 0;
  bool open = false;
  DWORD mode = 0;
  int32_t nextRow = 0;
  int32_t pendingUnits = -1;  // units of the band being drawn; -1 none yet
  LONG m[6] = {1, 0, 0, 1, 0, 0};
  double scale = 1.0;
  State st;
  std::vector<State> saved;
  r::Path path;          // page coordinates
  bool keepPath = false;
  std::vector<Op> ops;
  std::vector<Glyph> glyphs;
  DWORD colorSetting = 0;
  // The band buffer: rows of (width x 4 + 7) & ~7 bytes, as the sink is told.
  std::vector<uint8_t> bandBits;
  r::BitmapView band;
  // The last image placed without a mask: a picture drawn in every band
  // takes its pixels again in the next one.
  std::shared_ptr<Placed> spare;
};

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

Page* P(RastPage h) { return static_cast<Page*>(h); }

// The page transform as x' = a x + c y + e, y' = b x + d y + f (scaled input).
struct Affine {
  double a, b, c, d, e, f;
};
// Path points are pixel corners: map pixel squares onto pixel squares.
Affine CornerMap(const Page& p) {
  double s = p.scale;
  Affine t{p.m[0] * s, p.m[1] * s, p.m[2] * s, p.m[3] * s, double(p.m[4]), double(p.m[5])};
  t.e += 0.5 - 0.5 * (p.m[0] + p.m[2]);
  t.f += 0.5 - 0.5 * (p.m[1] + p.m[3]);
  return t;
}
// Pen points are pixel centres.
Affine CentreMap(const Page& p) {
  double s = p.scale;
  return Affine{p.m[0] * s, p.m[1] * s, p.m[2] * s, p.m[3] * s, double(p.m[4]), double(p.m[5])};
}
r::Path Mapped(const r::Path& in, const Affine& t, int32_t y0) {
  r::Path out = in;
  out.Transform(t.a, t.b, t.c, t.d, t.e, t.f - y0);
  return out;
}
void MapPoint(const Affine& t, double x, double y, double& ox, double& oy) {
  ox = t.a * x + t.c * y + t.e;
  oy = t.b * x + t.d * y + t.f;
}

// The drawing context of an operation painted into `band`, whose first row
// is engine row y0.
r::DrawContext Context(const State& st, const r::BitmapView& band, int32_t y0, r::Region& clipStore) {
  r::DrawContext ctx;
  ctx.mono.textColor = st.fore;
  ctx.mono.bkColor = st.back;
  ctx.bkOpaque = true;
  if (st.clip) {
    clipStore = st.clip->Rows(y0, band.height);
    clipStore.Offset(0, -y0);
    ctx.clip = &clipStore;
  }
  return ctx;
}

r::Brush BrushOf(const State& st);

// Paints with the state's brush: `paint(brush, rop)` once, or twice for a
// 1-bit pattern whose 0 bits leave the destination.
template <class Paint>
void PaintWithBrush(const State& st, Paint&& paint) {
  if (st.patternClear && st.hole && st.ink) {
    if (st.rop == 0xF0) {  // pattern copy
      paint(r::Brush::Patterned(&st.hole->View()), uint8_t(0xA0));  // destination AND pattern
      paint(r::Brush::Patterned(&st.ink->View()), uint8_t(0xFA));   // destination OR pattern
      return;
    }
    if (st.rop == 0x5A) {  // pattern XOR destination: black changes nothing
      paint(r::Brush::Patterned(&st.ink->View()), uint8_t(0x5A));
      return;
    }
  }
  paint(BrushOf(st), st.rop);
}

r::Brush BrushOf(const State& st) {
  if (st.pattern && !st.pattern->Empty()) {
    r::Brush b = r::Brush::Patterned(&st.pattern->View());
    return b;
  }
  return r::Brush::SolidColor(st.fore);
}

void ConsumePath(Page& p) {
  if (p.keepPath) {
    p.keepPath = false;
    return;
  }
  p.path.Clear();
}

r::Pen PenOf(const State& st) {
  r::Pen pen;
  pen.geometric = st.width > 0;
  pen.width = st.width > 0 ? st.width : 1;
  pen.cap = st.cap == 0 ? r::EndCap::Flat : st.cap == 2 ? r::EndCap::Square : r::EndCap::Round;
  pen.join = st.join == 1 ? r::LineJoin::Bevel : st.join == 2 ? r::LineJoin::Miter : r::LineJoin::Round;
  pen.miterLimit = st.miter > 0 ? st.miter : 10;
  if (!st.dashes.empty()) {
    pen.style = r::PenStyle::UserStyle;
    pen.userDashes = st.dashes;
  }
  return pen;
}

// Builds a Bgrx32 copy of an image as it lands on the engine page: the
// destination rectangle (page coordinates) mapped by the page transform,
// each engine pixel taking the nearest source pixel.
struct Placed {
  r::Bitmap pixels;  // Bgrx32
  r::Bitmap mask;    // Bpp1, bit 1 where the mask is set (optional)
  RECT rect{};       // engine coordinates
};

bool SourcePixel(const RastImage& img, int32_t x, int32_t y, uint32_t& out) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height || !img.bits) return false;
  if (y < img.firstRow || (img.windowRows > 0 && y - img.firstRow >= img.windowRows)) return false;
  const uint8_t* row = static_cast<const uint8_t*>(img.bits) + int64_t(y - img.firstRow) * img.stride;
  uint32_t index = 0;
  switch (img.bitsPerPixel) {
    case 1: index = (row[x >> 3] >> (7 - (x & 7))) & 1; break;
    case 4: index = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF; break;
    case 8: index = row[x]; break;
    case 24: {
      const uint8_t* px = row + int64_t(x) * 4;
      out = (uint32_t(px[0]) << 16) | (uint32_t(px[1]) << 8) | px[2];  // 0x00RRGGBB
      return true;
    }
    default: return false;
  }
  if (img.palette && index < img.paletteCount) {
    const uint8_t* e = img.palette + index * 4;
    out = (uint32_t(e[0]) << 16) | (uint32_t(e[1]) << 8) | e[2];
  } else {
    out = index ? 0xFFFFFF : 0;
  }
  return true;
}

// The rows of the engine page that the operations recorded now are painted
// into: the open band, or the rest of the page before the first band.
void OpenRows(const Page& p, LONG& top, LONG& bottom) {
  top = p.nextRow;
  bottom = p.height;
  if (p.pendingUnits >= 0) bottom = LONG(std::min<int64_t>(p.height, int64_t(p.nextRow) + int64_t(p.pendingUnits) * p.unitRows));
}

// A 24-bit image pixel {r, g, b, x} as 0x00RRGGBB, which is {b, g, r, 0} in
// memory (its fourth byte is not read: the last pixel of a row may lack it).
inline uint32_t FromRgb(const uint8_t* px) { return (uint32_t(px[0]) << 16) | (uint32_t(px[1]) << 8) | px[2]; }

// `n` pixels of a row whose source columns follow each other, four at a step
// through a byte shuffle; the last pixel is read alone.
__attribute__((target("ssse3"))) void CopyRgbShuffled(const uint8_t* src, uint32_t* out, int32_t n) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1);
  int32_t x = 0;
  for (; x + 5 <= n; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(x) * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_shuffle_epi8(v, order));
  }
  for (; x < n; ++x) out[x] = FromRgb(src + size_t(x) * 4);
}

bool HaveShuffle() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

bool g_perPixelImages = false;

// The destination rows of a 24-bit image that maps rows to rows: row by row
// with the row's checks made once, and the run of columns that follow each
// other in the source copied as a block. The same pixels as SourcePixel's.
void SampleStraight24(const RastImage& img, const std::vector<int32_t>& columnX, const r::BitmapView& pv,
                      const std::vector<int32_t>& rowY) {
  const int32_t dw = int32_t(columnX.size());
  auto inside = [&](int32_t ex) { return columnX[size_t(ex)] >= 0 && columnX[size_t(ex)] < img.width; };
  // The longest stretch [runFrom, runTo) of columns inside the image, each the
  // one after the one before.
  int32_t runFrom = 0, runTo = 0;
  for (int32_t ex = 0; ex < dw;) {
    if (!inside(ex)) {
      ++ex;
      continue;
    }
    int32_t end = ex + 1;
    while (end < dw && inside(end) && columnX[size_t(end)] == columnX[size_t(end) - 1] + 1) ++end;
    if (end - ex > runTo - runFrom) runFrom = ex, runTo = end;
    ex = end;
  }
  const bool shuffle = HaveShuffle();
  for (int32_t ey = 0; ey < pv.height; ++ey) {
    auto* row = reinterpret_cast<uint32_t*>(pv.Row(ey));
    const int32_t sy = rowY[size_t(ey)];
    if (!img.bits || sy < 0 || sy >= img.height || sy < img.firstRow ||
        (img.windowRows > 0 && sy - img.firstRow >= img.windowRows)) {
      std::fill(row, row + dw, 0xFFFFFFu);
      continue;
    }
    const uint8_t* src = static_cast<const uint8_t*>(img.bits) + int64_t(sy - img.firstRow) * img.stride;
    auto one = [&](int32_t ex) {
      row[ex] = inside(ex) ? FromRgb(src + int64_t(columnX[size_t(ex)]) * 4) : 0xFFFFFFu;
    };
    for (int32_t ex = 0; ex < runFrom; ++ex) one(ex);
    if (runTo > runFrom) {
      const uint8_t* from = src + int64_t(columnX[size_t(runFrom)]) * 4;
      if (shuffle) {
        CopyRgbShuffled(from, row + runFrom, runTo - runFrom);
      } else {
        for (int32_t ex = runFrom; ex < runTo; ++ex) row[ex] = FromRgb(from + int64_t(ex - runFrom) * 4);
      }
    }
    for (int32_t ex = runTo; ex < dw; ++ex) one(ex);
  }
}

// Samples the source image for the destination pixels of the open band that
// it covers (nearest source pixel to each destination pixel centre).
bool Place(const Page& p, const RastImage& img, const RastImage* mask, LONG x, LONG y, LONG w, LONG h, Placed& out) {
  if (w <= 0 || h <= 0 || img.width <= 0 || img.height <= 0) return false;
  Affine t = CornerMap(p);
  double xs[2], ys[2];
  double ax, ay, bx, by;
  MapPoint(t, x, y, ax, ay);
  MapPoint(t, double(x) + w, double(y) + h, bx, by);
  xs[0] = std::min(ax, bx); xs[1] = std::max(ax, bx);
  ys[0] = std::min(ay, by); ys[1] = std::max(ay, by);
  RECT rc{LONG(std::lround(xs[0])), LONG(std::lround(ys[0])), LONG(std::lround(xs[1])), LONG(std::lround(ys[1]))};
  LONG bandTop, bandBottom;
  OpenRows(p, bandTop, bandBottom);
  rc.left = std::max<LONG>(rc.left, 0);
  rc.top = std::max<LONG>(rc.top, bandTop);
  rc.right = std::min<LONG>(rc.right, p.width);
  rc.bottom = std::min<LONG>(rc.bottom, bandBottom);
  if (rc.right <= rc.left || rc.bottom <= rc.top) return false;
  int32_t dw = rc.right - rc.left, dh = rc.bottom - rc.top;
  // Every pixel is written below: pixels of the size wanted are used again.
  const bool reuse = !out.pixels.Empty() && out.pixels.View().format == r::Format::Bgrx32 &&
                     out.pixels.width() == dw && out.pixels.height() == dh;
  if (!reuse && !out.pixels.Create(r::Format::Bgrx32, dw, dh)) return false;
  if (mask && !out.mask.Create(r::Format::Bpp1, dw, dh)) return false;
  // Inverse of the linear part (a multiple of quarter turns, scaled).
  double det = t.a * t.d - t.b * t.c;
  if (det == 0) return false;
  // The source pixel of a destination pixel centre, along one image axis.
  auto source = [](double page, double origin, double extent, int32_t pixels) {
    return int32_t(std::floor((page - origin) * pixels / extent));
  };
  const bool straight = t.b == 0 && t.c == 0;  // no quarter turn: rows map to rows
  std::vector<int32_t> columnX, columnMaskX;
  if (straight) {
    columnX.resize(size_t(dw));
    if (mask) columnMaskX.resize(size_t(dw));
    for (int32_t ex = 0; ex < dw; ++ex) {
      double px = (rc.left + ex + 0.5 - t.e) / t.a;
      columnX[size_t(ex)] = source(px, x, w, img.width);
      if (mask) columnMaskX[size_t(ex)] = source(px, x, w, mask->width);
    }
  }
  const r::BitmapView& pv = out.pixels.View();
  out.rect = rc;
  if (straight && !mask && img.bitsPerPixel == 24 && !g_perPixelImages) {
    std::vector<int32_t> rowY(static_cast<size_t>(dh));
    for (int32_t ey = 0; ey < dh; ++ey) rowY[size_t(ey)] = source((rc.top + ey + 0.5 - t.f) / t.d, y, h, img.height);
    SampleStraight24(img, columnX, pv, rowY);
    return true;
  }
  const RastImage maskImage = mask ? RastImage{mask->bits, mask->width, mask->height, mask->stride, 1, nullptr, 0}
                                   : RastImage{};
  for (int32_t ey = 0; ey < dh; ++ey) {
    auto* row = reinterpret_cast<uint32_t*>(pv.Row(ey));
    const double cy = rc.top + ey + 0.5 - t.f;
    int32_t rowY = 0, rowMaskY = 0;
    if (straight) {
      const double py = cy / t.d;
      rowY = source(py, y, h, img.height);
      rowMaskY = mask ? source(py, y, h, mask->height) : 0;
    }
    for (int32_t ex = 0; ex < dw; ++ex) {
      int32_t sx, sy, mx = 0, my = 0;
      if (straight) {
        sx = columnX[size_t(ex)];
        sy = rowY;
        if (mask) {
          mx = columnMaskX[size_t(ex)];
          my = rowMaskY;
        }
      } else {
        const double cx = rc.left + ex + 0.5 - t.e;
        const double px = (t.d * cx - t.c * cy) / det, py = (-t.b * cx + t.a * cy) / det;
        sx = source(px, x, w, img.width);
        sy = source(py, y, h, img.height);
        if (mask) {
          mx = source(px, x, w, mask->width);
          my = source(py, y, h, mask->height);
        }
      }
      uint32_t v = 0xFFFFFF;
      SourcePixel(img, sx, sy, v);
      row[ex] = v;  // 0x00RRGGBB is {blue, green, red, 0} in memory
      if (mask) {
        uint32_t mv = 0;
        if (SourcePixel(maskImage, mx, my, mv) && mv) r::SetPixel(out.mask.View(), ex, ey, 1);
      }
    }
  }
  return true;
}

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

}  // namespace

void UsePerPixelImages(bool on) { g_perPixelImages = on; }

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
DWORD RastDiscardPath(RastPage page) {
  Log("1200");
  P(page)->path.Clear();
  P(page)->keepPath = false;
  return Result(1200);
}
DWORD RastMoveTo(LONG x, LONG y, RastPage page) {
  Log(Fmt("1201 %d %d", x, y));
  P(page)->path.MoveTo(x, y);
  return Result(1201);
}
DWORD RastMoveTo16(SHORT x, SHORT y, RastPage page) {
  Log(Fmt("1212 %d %d", x, y));
  P(page)->path.MoveTo(x, y);
  return Result(1212);
}
static void EnsureFigure(Page& p, double x, double y) {
  if (p.path.Empty() || p.path.Verbs().back() == r::Path::Verb::Close) p.path.MoveTo(x, y);
}
extern "C++" {
template <typename Point>
static DWORD AddLines(DWORD ordinal, const Point* pts, DWORD n, RastPage page) {
  std::string s = Fmt("%u %u", ordinal, n);
  for (DWORD i = 0; i < n; ++i) s += Fmt(" %d,%d", int(pts[i].x), int(pts[i].y));
  Log(s);
  Page& p = *P(page);
  for (DWORD i = 0; i < n; ++i) {
    if (i == 0) EnsureFigure(p, pts[0].x, pts[0].y);
    p.path.LineTo(pts[i].x, pts[i].y);
  }
  return Result(ordinal);
}
}  // extern "C++"
DWORD RastLineTo(const POINT* pts, DWORD n, RastPage page) { return AddLines(1202, pts, n, page); }
DWORD RastLineTo16(const RastPoint16* pts, DWORD n, RastPage page) { return AddLines(1213, pts, n, page); }
extern "C++" {
template <typename Point>
static DWORD AddBezier(DWORD ordinal, const Point* q, RastPage page) {
  Log(Fmt("%u %d,%d %d,%d %d,%d", ordinal, int(q[0].x), int(q[0].y), int(q[1].x), int(q[1].y), int(q[2].x),
          int(q[2].y)));
  Page& p = *P(page);
  EnsureFigure(p, q[0].x, q[0].y);
  p.path.BezierTo(q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y);
  return Result(ordinal);
}
}  // extern "C++"
DWORD RastBezierTo(const POINT* q, RastPage page) { return AddBezier(1204, q, page); }
DWORD RastBezierTo16(const RastPoint16* q, RastPage page) { return AddBezier(1214, q, page); }
DWORD RastCloseFigure(RastPage page) {
  Log("1205");
  if (!P(page)->path.Empty()) P(page)->path.CloseFigure();
  return Result(1205);
}
DWORD RastRect(LONG l, LONG t, LONG w, LONG h, RastPage page) {
  Log(Fmt("1206 %d %d %d %d", l, t, w, h));
  P(page)->path.AddRect(l, t, double(l) + w, double(t) + h);
  return Result(1206);
}
DWORD RastRoundRect(LONG l, LONG t, LONG w, LONG h, LONG rx, LONG ry, RastPage page) {
  Log(Fmt("1207 %d %d %d %d %d %d", l, t, w, h, rx, ry));
  r::Path& path = P(page)->path;
  double L = l, T = t, R = double(l) + w, B = double(t) + h, x = rx, y = ry;
  const double k = 0.5523;
  path.MoveTo(L + x, T);
  path.LineTo(R - x, T);
  path.BezierTo(R - x + k * x, T, R, T + y - k * y, R, T + y);
  path.LineTo(R, B - y);
  path.BezierTo(R, B - y + k * y, R - x + k * x, B, R - x, B);
  path.LineTo(L + x, B);
  path.BezierTo(L + x - k * x, B, L, B - y + k * y, L, B - y);
  path.LineTo(L, T + y);
  path.BezierTo(L, T + y - k * y, L + x - k * x, T, L + x, T);
  path.CloseFigure();
  return Result(1207);
}
// Arcs of the ellipse in the box p0-p1 from the direction of p2 to that of
// p3, counter-clockwise; kind 0 arc, 1 chord, 2 pie.
static void AddArc(r::Path& path, const POINT* q, int kind) {
  double cx = (q[0].x + q[1].x) / 2.0, cy = (q[0].y + q[1].y) / 2.0;
  double rx = std::abs(q[1].x - q[0].x) / 2.0, ry = std::abs(q[1].y - q[0].y) / 2.0;
  if (rx == 0 || ry == 0) return;
  double a0 = std::atan2(-(q[2].y - cy) / ry, (q[2].x - cx) / rx);
  double a1 = std::atan2(-(q[3].y - cy) / ry, (q[3].x - cx) / rx);
  if (a1 <= a0) a1 += 2 * M_PI;
  int steps = std::max(8, int((a1 - a0) * std::max(rx, ry) / 2));
  steps = std::min(steps, 4096);
  if (kind == 2) path.MoveTo(cx, cy);
  for (int i = 0; i <= steps; ++i) {
    double a = a0 + (a1 - a0) * i / steps;
    double x = cx + rx * std::cos(a), y = cy - ry * std::sin(a);
    if (i == 0 && kind != 2) path.MoveTo(x, y); else path.LineTo(x, y);
  }
  if (kind != 0) path.CloseFigure();
}
DWORD RastArc(const POINT* q, RastPage page) {
  Log(Fmt("1203 %d,%d %d,%d %d,%d %d,%d %d,%d", q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y, q[3].x, q[3].y, q[4].x, q[4].y));
  AddArc(P(page)->path, q, 0);
  return Result(1203);
}
DWORD RastEllipse(const POINT* q, RastPage page) {
  Log(Fmt("1208 %d,%d %d,%d", q[0].x, q[0].y, q[1].x, q[1].y));
  P(page)->path.AddEllipse(q[0].x, q[0].y, q[1].x, q[1].y);
  return Result(1208);
}
DWORD RastChord(const POINT* q, RastPage page) {
  Log(Fmt("1209 %d,%d %d,%d %d,%d %d,%d %d,%d", q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y, q[3].x, q[3].y, q[4].x, q[4].y));
  AddArc(P(page)->path, q, 1);
  return Result(1209);
}
DWORD RastPie(const POINT* q, RastPage page) {
  Log(Fmt("1210 %d,%d %d,%d %d,%d %d,%d %d,%d", q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y, q[3].x, q[3].y, q[4].x, q[4].y));
  AddArc(P(page)->path, q, 2);
  return Result(1210);
}
// A span {start x, end x} on a row is a line of those pixels.
extern "C++" {
template <typename T>
static DWORD AddSpans(DWORD ordinal, const T* v, LONG row, DWORD n, RastPage page) {
  std::string s = Fmt("%u %d %u", ordinal, row, n);
  for (DWORD i = 0; i < n; ++i) s += Fmt(" %d-%d", int(v[2 * i]), int(v[2 * i + 1]));
  Log(s);
  for (DWORD i = 0; i < n; ++i) {
    P(page)->path.MoveTo(v[2 * i], row);
    P(page)->path.LineTo(double(v[2 * i + 1]) + 1, row);
  }
  return Result(ordinal);
}
}  // extern "C++"
DWORD RastSpans(const LONG* v, LONG row, DWORD n, RastPage page) { return AddSpans(1211, v, row, n, page); }
DWORD RastSpans16(const SHORT* v, LONG row, DWORD n, RastPage page) { return AddSpans(1215, v, row, n, page); }
DWORD RastStroke(RastPage page) {
  Log("1300");
  Page& p = *P(page);
  if (!p.path.Empty()) {
    auto path = std::make_shared<r::Path>(Mapped(p.path, CentreMap(p), 0));
    State st = p.st;
    AddOp(p, [path, st](const r::BitmapView& band, int32_t y0) {
      r::Region clip;
      r::DrawContext ctx = Context(st, band, y0, clip);
      r::Path local = *path;
      local.Transform(1, 0, 0, 1, 0, -y0);
      r::Pen pen = PenOf(st);
      PaintWithBrush(st, [&](const r::Brush& brush, uint8_t rop) { r::StrokePath(band, local, pen, brush, rop, ctx); });
    });
  }
  ConsumePath(p);
  return Result(1300);
}
DWORD RastFill(DWORD mode, RastPage page) {
  Log(Fmt("1301 %u", mode));
  Page& p = *P(page);
  if (!p.path.Empty()) {
    auto path = std::make_shared<r::Path>(Mapped(p.path, CornerMap(p), 0));
    State st = p.st;
    r::FillMode fm = mode == 1 ? r::FillMode::Winding : r::FillMode::Alternate;
    AddOp(p, [path, st, fm](const r::BitmapView& band, int32_t y0) {
      r::Region clip;
      r::DrawContext ctx = Context(st, band, y0, clip);
      r::Path local = *path;
      local.Transform(1, 0, 0, 1, 0, -y0);
      PaintWithBrush(st, [&](const r::Brush& brush, uint8_t rop) { r::FillPath(band, local, fm, brush, rop, ctx); });
    });
  }
  ConsumePath(p);
  return Result(1301);
}
DWORD RastSetPixel(LONG x, LONG y, RastPage page) {
  Log(Fmt("1302 %d %d", x, y));
  Page& p = *P(page);
  double ex, ey;
  MapPoint(CentreMap(p), x, y, ex, ey);
  State st = p.st;
  int32_t px = int32_t(std::lround(ex)), py = int32_t(std::lround(ey));
  AddOp(p, [px, py, st](const r::BitmapView& band, int32_t y0) {
    r::Region clip;
    r::DrawContext ctx = Context(st, band, y0, clip);
    RECT rc{px, py - y0, px + 1, py - y0 + 1};
    r::Brush b = r::Brush::SolidColor(st.fore);
    r::PatBlt(band, rc, b, st.rop, ctx);
  });
  return Result(1302);
}
DWORD RastSetWidth(DWORD w, RastPage page) {
  Log(Fmt("1400 %u", w));
  P(page)->st.width = std::min<DWORD>(w, 16384);
  return Result(1400);
}
DWORD RastSetStyle(const DWORD* v, DWORD n, DWORD reserved, RastPage page) {
  std::string s = Fmt("1401 %u", n);
  for (DWORD i = 0; v && i < n; ++i) s += Fmt(" %u", v[i]);
  Log(s + Fmt(" / %u", reserved));
  State& st = P(page)->st;
  st.dashes.clear();
  double total = 0;
  for (DWORD i = 0; v && i < n && i < 64; ++i) {
    st.dashes.push_back(std::min<DWORD>(v[i], 65536));
    total += st.dashes.back();
  }
  if (total == 0) st.dashes.clear();
  if (st.dashes.size() % 2) {
    auto copy = st.dashes;
    st.dashes.insert(st.dashes.end(), copy.begin(), copy.end());
  }
  return Result(1401);
}
DWORD RastSetCap(DWORD v, RastPage page) { Log(Fmt("1402 %u", v)); P(page)->st.cap = int(v); return Result(1402); }
DWORD RastSetJoin(DWORD v, RastPage page) { Log(Fmt("1403 %u", v)); P(page)->st.join = int(v); return Result(1403); }
DWORD RastSetMiter(DWORD v, RastPage page) { Log(Fmt("1404 %u", v)); P(page)->st.miter = v; return Result(1404); }
// The 1-bit pattern in two colours (0 bits, 1 bits), as 32-bit pixels.
static std::shared_ptr<r::Bitmap> Coloured(const r::Bitmap& monoPattern, COLORREF zero, COLORREF one) {
  RGBQUAD colors[2] = {{BYTE(zero >> 16), BYTE(zero >> 8), BYTE(zero), 0},
                       {BYTE(one >> 16), BYTE(one >> 8), BYTE(one), 0}};
  auto out = std::make_shared<r::Bitmap>();
  r::Bitmap mono = monoPattern;
  mono.SetColors(colors, 2);
  r::MonoColors mc;
  mc.monoUsesColorTable = true;
  if (!r::ConvertBitmap(mono.View(), r::Format::Bgrx32, *out, mc)) return nullptr;
  return out;
}
static void Recolour(State& st) {
  if (!st.monoPattern) return;
  if (auto out = Coloured(*st.monoPattern, st.back, st.fore)) st.pattern = out;
  st.hole = st.ink = nullptr;
  if (st.patternClear) {
    st.hole = Coloured(*st.monoPattern, RGB(255, 255, 255), RGB(0, 0, 0));
    st.ink = Coloured(*st.monoPattern, RGB(0, 0, 0), st.fore);
  }
}
DWORD RastSetColor(const BYTE* rgb, DWORD which, RastPage page) {
  Log(Fmt("1405 %u %u %u %u", rgb[0], rgb[1], rgb[2], which));
  State& st = P(page)->st;
  COLORREF c = RGB(rgb[0], rgb[1], rgb[2]);
  if (which) st.back = c; else st.fore = c;
  Recolour(st);
  return Result(1405);
}
DWORD RastSetPattern(const RastImage* img, DWORD mode, RastPage page) {
  State& st = P(page)->st;
  st.pattern.reset();
  st.monoPattern.reset();
  st.hole.reset();
  st.ink.reset();
  st.patternClear = false;
  if (!img) {
    Log(Fmt("1406 none %u", mode));
    return Result(1406);
  }
  Log(Fmt("1406 %dx%d stride %d bpp %d %u", img->width, img->height, img->stride, img->bitsPerPixel, mode));
  if (img->width <= 0 || img->height <= 0 || img->width > 4096 || img->height > 4096) return kFail;
  if (img->bitsPerPixel == 1) {
    auto mono = std::make_shared<r::Bitmap>();
    if (!mono->Create(r::Format::Bpp1, img->width, img->height)) return kFail;
    for (LONG y = 0; y < img->height; ++y)
      for (LONG x = 0; x < img->width; ++x) {
        uint32_t v = 0;
        SourcePixel(RastImage{img->bits, img->width, img->height, img->stride, 1, nullptr, 0}, x, y, v);
        r::SetPixel(mono->View(), x, y, v ? 1 : 0);
      }
    st.monoPattern = mono;
    st.patternClear = mode == 0;
    Recolour(st);
  } else {
    auto pat = std::make_shared<r::Bitmap>();
    if (!pat->Create(r::Format::Bgrx32, img->width, img->height)) return kFail;
    for (LONG y = 0; y < img->height; ++y)
      for (LONG x = 0; x < img->width; ++x) {
        uint32_t v = 0;
        SourcePixel(*img, x, y, v);
        r::SetPixel(pat->View(), x, y, v);
      }
    st.pattern = pat;
  }
  return Result(1406);
}
DWORD RastUnused(RastPage) { Log("unused"); return kOk; }
DWORD RastSetRop(DWORD v, RastPage page) { Log(Fmt("1409 0x%02X", v)); P(page)->st.rop = uint8_t(v); return Result(1409); }
DWORD RastSetBackRop(DWORD v, RastPage page) { Log(Fmt("1410 0x%02X", v)); P(page)->st.backRop = uint8_t(v); return Result(1410); }
DWORD RastSetTransform(const LONG* six, RastPage page) {
  Log(Fmt("1408 %d %d %d %d %d %d", six[0], six[1], six[2], six[3], six[4], six[5]));
  std::memcpy(P(page)->m, six, sizeof(LONG) * 6);
  return Result(1408);
}
DWORD RastShiftOrigin(LONG dx, LONG dy, RastPage page) {
  Log(Fmt("1412 %d %d", dx, dy));
  P(page)->m[4] += dx;
  P(page)->m[5] += dy;
  return Result(1412);
}
DWORD RastSetScale(DWORD bits, RastPage page) {
  float f;
  std::memcpy(&f, &bits, 4);
  Log(Fmt("1411 %g", double(f)));
  if (!(f > 0) || f > 64) return kFail;
  P(page)->scale = f;
  return Result(1411);
}
DWORD RastClipPath(DWORD mode, RastPage page) {
  Log(Fmt("1500 %u", mode));
  Page& p = *P(page);
  // Every clip the page module sets is the whole clip of what follows.
  p.st.clip = std::make_shared<const Clip>(Mapped(p.path, CornerMap(p), 0),
                                           mode == 1 ? r::FillMode::Winding : r::FillMode::Alternate, p.width,
                                           p.height);
  ConsumePath(p);
  return Result(1500);
}
DWORD RastSave(RastPage page) {
  Log("1600");
  P(page)->saved.push_back(P(page)->st);
  return Result(1600);
}
DWORD RastRestore(RastPage page) {
  Log("1601");
  Page& p = *P(page);
  if (p.saved.empty()) return kFail;
  p.st = p.saved.back();
  p.saved.pop_back();
  return Result(1601);
}
DWORD RastKeepPath(RastPage page) {
  Log("1602");
  P(page)->keepPath = true;
  return Result(1602);
}
static void AddImageOp(Page& p, std::shared_ptr<Placed> placed, bool masked) {
  State st = p.st;
  AddOp(p, [placed, st, masked](const r::BitmapView& band, int32_t y0) {
    r::Region clip;
    r::DrawContext ctx = Context(st, band, y0, clip);
    RECT rc = placed->rect;
    rc.top -= y0;
    rc.bottom -= y0;
    r::Brush b = BrushOf(st);
    if (masked)
      r::MaskBlt(band, rc, &placed->pixels.View(), POINT{0, 0}, placed->mask.View(), POINT{0, 0}, &b, st.rop,
                 st.backRop, ctx);
    else
      r::BitBlt(band, rc, &placed->pixels.View(), POINT{0, 0}, &b, st.rop, ctx);
  });
}
DWORD RastImageOut(const RastImage* img, LONG x, LONG y, LONG w, LONG h, RastPage page) {
  Log(Fmt("1701 %dx%d stride %d bpp %d pal %u at %d %d %d %d", img->width, img->height, img->stride, img->bitsPerPixel,
          img->paletteCount, x, y, w, h));
  Page& p = *P(page);
  // The pixels placed in an earlier band that no operation holds any more.
  auto placed = p.spare && p.spare.use_count() == 1 ? p.spare : std::make_shared<Placed>();
  if (Place(p, *img, nullptr, x, y, w, h, *placed)) AddImageOp(p, placed, false);
  p.spare = placed;
  return Result(1701);
}
DWORD RastMaskedImage(const RastImage* mask, const RastImage* img, LONG x, LONG y, LONG w, LONG h, RastPage page) {
  Log(Fmt("1707 mask %dx%d stride %d image %dx%d bpp %d at %d %d %d %d", mask->width, mask->height, mask->stride,
          img->width, img->height, img->bitsPerPixel, x, y, w, h));
  Page& p = *P(page);
  auto placed = std::make_shared<Placed>();
  if (Place(p, *img, mask, x, y, w, h, *placed)) AddImageOp(p, placed, true);
  return Result(1707);
}
// Ink (1 bits) in the foreground colour; the rest stays.
static void AddMonoOp(Page& p, const RastImage& img, LONG x, LONG y) {
  auto placed = std::make_shared<Placed>();
  RastImage ink = img;
  ink.bitsPerPixel = 1;
  ink.palette = nullptr;
  if (!Place(p, ink, &ink, x, y, img.width, img.height, *placed)) return;
  State st = p.st;
  AddOp(p, [placed, st](const r::BitmapView& band, int32_t y0) {
    r::Region clip;
    r::DrawContext ctx = Context(st, band, y0, clip);
    RECT rc = placed->rect;
    rc.top -= y0;
    rc.bottom -= y0;
    r::Brush b = r::Brush::SolidColor(st.fore);
    // Ink takes the foreground colour; a code that would read a source paints plainly.
    uint8_t rop = r::RopUsesSource(st.rop) ? r::kPatCopy : st.rop;
    r::MaskBlt(band, rc, nullptr, POINT{0, 0}, placed->mask.View(), POINT{0, 0}, &b, rop, r::kDstCopy, ctx);
  });
}
DWORD RastBitmap1(const RastImage* img, LONG x, LONG y, DWORD reserved, RastPage page) {
  Log(Fmt("1702 %dx%d stride %d at %d %d %u", img->width, img->height, img->stride, x, y, reserved));
  AddMonoOp(*P(page), *img, x, y);
  return Result(1702);
}
DWORD RastPalette(DWORD n, const BYTE* pal, RastImage* img, RastPage) {
  std::string s = Fmt("1700 %u", n);
  for (DWORD i = 0; i < n && i < 4; ++i) s += Fmt(" %02X%02X%02X", pal[4 * i], pal[4 * i + 1], pal[4 * i + 2]);
  Log(s);
  img->palette = pal;
  img->paletteCount = n;
  return Result(1700);
}
DWORD RastGlyphSlots(DWORD n, RastPage page) {
  Log(Fmt("1703 %u", n));
  P(page)->glyphs.assign(std::min<DWORD>(n, 65536), Glyph{});
  return Result(1703);
}
DWORD RastGlyphAdd(DWORD reserved, DWORD w, DWORD h, DWORD bytes, const BYTE* bits, DWORD index, RastPage page) {
  Log(Fmt("1704 %u %u %u %u %u", reserved, w, h, bytes, index));
  Page& p = *P(page);
  if (index >= p.glyphs.size()) return kFail;
  Glyph& g = p.glyphs[index];
  g.width = int32_t(w);
  g.height = int32_t(h);
  uint64_t need = uint64_t((w + 7) / 8) * h;
  g.bits.assign(bits, bits + std::min<uint64_t>(bytes, need));
  g.bits.resize(need, 0);
  return Result(1704);
}
DWORD RastGlyphDraw(LONG x, LONG y, DWORD index, RastPage page) {
  Log(Fmt("1705 %d %d %u", x, y, index));
  Page& p = *P(page);
  if (index >= p.glyphs.size()) return kFail;
  Glyph& g = p.glyphs[index];
  if (g.width > 0 && g.height > 0) {
    RastImage img{g.bits.data(), g.width, g.height, (g.width + 7) / 8, 1, nullptr, 0};
    AddMonoOp(p, img, x, y);
  }
  return Result(1705);
}
DWORD RastGlyphDrop(DWORD index, RastPage page) {
  Log(Fmt("1706 %u", index));
  Page& p = *P(page);
  if (index < p.glyphs.size()) p.glyphs[index] = Glyph{};
  return Result(1706);
}
DWORD RastColorSetting(DWORD v, RastPage page) {
  Log(Fmt("1801 %u", v));
  P(page)->colorSetting = v;
  return Result(1801);
}

}  // extern "C"
