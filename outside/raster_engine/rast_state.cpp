// The graphics state: pen width, dashes, caps, joins, colours, brush
// patterns at the page's scale, raster operations, the transform, the clip,
// and saving and restoring them.
#include "outside/raster_engine/rast_page.h"

#include <cmath>
#include <cstring>

namespace kvrast {
namespace {

// The span of source pixels [first, last) behind pixel i of n across a
// source of `size` pixels: at least one.
void SourceSpan(int32_t i, int32_t n, int32_t size, int32_t& first, int32_t& last) {
  first = int32_t(int64_t{i} * size / n);
  last = std::max(first + 1, int32_t(int64_t{i + 1} * size / n));
}
// The size of a pattern side at the page's scale: at least a pixel, at most
// as large as a pattern may be.
int32_t ScaledSide(int32_t side, double scale) {
  return int32_t(std::clamp<double>(std::lround(side * scale), 1, 4096));
}

// A brush pattern at the page's scale, as a scaled page shows it: a 1-bit
// pattern keeps its share of set bits in every part (an ordered dither of
// the share onto the smaller grid); colours are averaged. At scale 1 the
// pattern itself.
std::shared_ptr<r::Bitmap> ScaledPattern(const std::shared_ptr<r::Bitmap>& in, double scale) {
  if (!in || scale == 1.0) return in;
  static constexpr uint8_t kOrder[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  const r::BitmapView src = in->View();
  const bool mono = src.format == r::Format::Bpp1;
  const int32_t w = ScaledSide(src.width, scale), h = ScaledSide(src.height, scale);
  auto out = std::make_shared<r::Bitmap>();
  if (!out->Create(mono ? r::Format::Bpp1 : r::Format::Bgrx32, w, h)) return nullptr;
  for (int32_t y = 0; y < h; ++y) {
    int32_t y0, y1;
    SourceSpan(y, h, src.height, y0, y1);
    for (int32_t x = 0; x < w; ++x) {
      int32_t x0, x1;
      SourceSpan(x, w, src.width, x0, x1);
      uint64_t sum[3] = {}, count = 0;
      for (int32_t sy = y0; sy < y1; ++sy)
        for (int32_t sx = x0; sx < x1; ++sx, ++count) {
          const uint32_t v = r::GetPixel(src, sx, sy);
          for (int c = 0; c < 3; ++c) sum[c] += mono ? v : (v >> (8 * c)) & 0xFF;
        }
      uint32_t v = 0;
      if (mono) v = sum[0] * 32 > (uint64_t{kOrder[y & 3][x & 3]} * 2 + 1) * count ? 1 : 0;
      else
        for (int c = 0; c < 3; ++c) v |= uint32_t((sum[c] + count / 2) / count) << (8 * c);
      r::SetPixel(out->View(), x, y, v);
    }
  }
  return out;
}

}  // namespace
}  // namespace kvrast

using namespace kvrast;
namespace r = kv::raster;

extern "C" {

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
    st.monoPattern = ScaledPattern(mono, P(page)->scale);
    if (!st.monoPattern) return kFail;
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
    st.pattern = ScaledPattern(pat, P(page)->scale);
    if (!st.pattern) return kFail;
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

}  // extern "C"
