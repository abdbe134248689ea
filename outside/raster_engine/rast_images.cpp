// Images: their pixels sampled onto the engine page (nearest source pixel;
// upright 24-bit rows through a byte shuffle), palettes, masked images,
// 1-bit bitmaps and the glyph slots drawn as 1-bit bitmaps.
#include "outside/raster_engine/rast_page.h"

#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace kvrast {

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

namespace {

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

}  // namespace

void UsePerPixelImages(bool on) { g_perPixelImages = on; }

}  // namespace kvrast

using namespace kvrast;
namespace r = kv::raster;

extern "C" {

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

}  // extern "C"
