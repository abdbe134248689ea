// Stretching with the system's stretch modes, mirroring and a code applied.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/raster/raster_internal.h"

namespace kv::raster {

using namespace detail;

namespace {

// For each destination pixel i of n along one axis, the source pixels
// [lo, hi) (absolute source coordinates) that it takes: one pixel (the
// nearest) when enlarging or in ColorOnColor mode, every covered pixel when
// shrinking otherwise. Empty where the source extent leaves the source.
struct AxisMap {
  // Indexed from the normalised destination edge, so the caller subtracts dx0 or dy0 before
  // looking up. An entry without source is stored as 0, 0.
  std::vector<int32_t> lo, hi;
  // When no pixel has source, first stays at dstLen and last at 0; the caller's area then comes
  // out empty.
  int32_t first = 0, last = 0;  // destination pixels [first, last) that have source

  void Build(int32_t dstLen, int64_t srcStart, int32_t srcLen, bool flip, bool merge, int32_t srcLimit) {
    lo.resize(static_cast<size_t>(dstLen));
    hi.resize(static_cast<size_t>(dstLen));
    first = dstLen;
    last = 0;
    bool shrinking = srcLen > dstLen;
    for (int32_t i = 0; i < dstLen; ++i) {
      int64_t a, b;
      if (merge && shrinking) {
        // Ranges meet without gap or overlap, since the end of i is the start of i + 1. Shrinking
        // 10 to 4 gives [0,2), [2,5), [5,7), [7,10).
        a = static_cast<int64_t>(i) * srcLen / dstLen;
        b = static_cast<int64_t>(i + 1) * srcLen / dstLen;
      } else {
        // Takes the source pixel under the centre of the destination pixel, with everything
        // doubled to stay in integers. Enlarging 2 to 4 gives 0, 0, 1, 1; ColorOnColor shrinking
        // 10 to 4 gives 1, 3, 6, 8.
        a = (2 * static_cast<int64_t>(i) + 1) * srcLen / (2 * static_cast<int64_t>(dstLen));
        b = a + 1;
      }
      if (flip) {
        // Mirrors the half-open range inside the extent, so its ends swap roles: with srcLen 10,
        // [0,2) becomes [8,10). This must come before srcStart is added.
        int64_t na = srcLen - b, nb = srcLen - a;
        a = na;
        b = nb;
      }
      a += srcStart;
      b += srcStart;
      // A range partly outside the source is shortened, so a merge uses just the pixels that
      // exist; one wholly outside ends up with a >= b.
      a = std::max<int64_t>(a, 0);
      b = std::min<int64_t>(b, srcLimit);
      if (a >= b) {
        lo[static_cast<size_t>(i)] = hi[static_cast<size_t>(i)] = 0;
        continue;
      }
      lo[static_cast<size_t>(i)] = static_cast<int32_t>(a);
      hi[static_cast<size_t>(i)] = static_cast<int32_t>(b);
      first = std::min(first, i);
      last = std::max(last, i + 1);
    }
  }
};

}  // namespace

// Paints one destination row at a time: the source rows under it are merged in acc, turned into
// destination pixel values, packed into tmp and combined with the row through rop. Returns true
// when there is nothing to paint, such as a zero extent or an area outside the bitmap, and false
// for bad arguments or a failed allocation.
bool StretchBlt(const BitmapView& dst, const Extent& dstExt, const BitmapView* src, const Extent& srcExt,
                const Brush* brush, uint8_t rop, StretchMode mode, const DrawContext& ctx) {
  if (!dst.Valid()) return false;
  if (mode < StretchMode::BlackOnWhite || mode > StretchMode::Halftone) return false;
  const bool useS = RopUsesSource(rop), useP = RopUsesPattern(rop);
  // Without a source there is nothing to stretch, so the extent becomes a plain rectangle with its
  // edges in order: x 10 with cx -4 covers 6 to 10. The sums are 64-bit and clamped because x + cx
  // can pass the 32-bit range.
  if (!useS) {
    int64_t l = dstExt.x, t = dstExt.y, r = int64_t{dstExt.x} + dstExt.cx, b = int64_t{dstExt.y} + dstExt.cy;
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    RECT rc{static_cast<LONG>(std::clamp<int64_t>(l, INT32_MIN, INT32_MAX)), static_cast<LONG>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX)),
            static_cast<LONG>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX)), static_cast<LONG>(std::clamp<int64_t>(b, INT32_MIN, INT32_MAX))};
    return BitBlt(dst, rc, nullptr, POINT{0, 0}, brush, rop, ctx);
  }
  if (src == nullptr || !src->Valid()) return false;
  if (useP && brush == nullptr) return false;
  if (useP && brush->style == BrushStyle::Null) return true;
  if (dstExt.cx == 0 || dstExt.cy == 0 || srcExt.cx == 0 || srcExt.cy == 0) return true;
  // INT32_MIN has no positive counterpart in 32 bits, so it must be refused before std::abs below.
  if (dstExt.cx == INT32_MIN || dstExt.cy == INT32_MIN || srcExt.cx == INT32_MIN || srcExt.cy == INT32_MIN) return false;

  // Normalised extents and mirroring.
  int64_t dx0 = dstExt.cx < 0 ? int64_t{dstExt.x} + dstExt.cx : dstExt.x;
  int64_t dy0 = dstExt.cy < 0 ? int64_t{dstExt.y} + dstExt.cy : dstExt.y;
  int32_t dw = std::abs(dstExt.cx), dh = std::abs(dstExt.cy);
  int64_t sx0 = srcExt.cx < 0 ? int64_t{srcExt.x} + srcExt.cx : srcExt.x;
  int64_t sy0 = srcExt.cy < 0 ? int64_t{srcExt.y} + srcExt.cy : srcExt.y;
  int32_t sw = std::abs(srcExt.cx), sh = std::abs(srcExt.cy);
  // Two negative extents on one axis cancel out; the picture is mirrored when just one is
  // negative.
  bool flipX = (dstExt.cx < 0) != (srcExt.cx < 0), flipY = (dstExt.cy < 0) != (srcExt.cy < 0);
  // Bounds the axis tables, which get an entry for each destination pixel of the full extent,
  // visible or not.
  if (dw > kMaxDimension * 4 || dh > kMaxDimension * 4 || sw > kMaxDimension * 4 || sh > kMaxDimension * 4) return false;

  // Equal sizes without mirroring need no axis tables and go to BitBlt.
  if (dw == sw && dh == sh && !flipX && !flipY && dx0 == static_cast<int32_t>(dx0) && dy0 == static_cast<int32_t>(dy0)) {
    RECT rc{static_cast<LONG>(dx0), static_cast<LONG>(dy0), static_cast<LONG>(dx0 + dw), static_cast<LONG>(dy0 + dh)};
    if (dx0 + dw > INT32_MAX || dy0 + dh > INT32_MAX) return false;
    return BitBlt(dst, rc, src, POINT{static_cast<LONG>(sx0), static_cast<LONG>(sy0)}, brush, rop, ctx);
  }

  // Only the part of the destination extent inside the bitmap is mapped.
  int64_t vx0 = std::max<int64_t>(dx0, 0), vy0 = std::max<int64_t>(dy0, 0);
  int64_t vx1 = std::min<int64_t>(dx0 + dw, dst.width), vy1 = std::min<int64_t>(dy0 + dh, dst.height);
  if (vx0 >= vx1 || vy0 >= vy1) return true;

  const bool merge = mode != StretchMode::ColorOnColor;
  try {
    AxisMap mx, my;
    mx.Build(dw, sx0, sw, flipX, merge, src->width);
    my.Build(dh, sy0, sh, flipY, merge, src->height);
    // Intersects the visible part with the pixels that have source. Inside this area each column
    // and row has a non-empty range, which the loops below rely on when they read srcLine[c0].
    RECT area{static_cast<LONG>(std::max<int64_t>(vx0, dx0 + mx.first)), static_cast<LONG>(std::max<int64_t>(vy0, dy0 + my.first)),
              static_cast<LONG>(std::min<int64_t>(vx1, dx0 + mx.last)), static_cast<LONG>(std::min<int64_t>(vy1, dy0 + my.last))};
    if (area.left >= area.right || area.top >= area.bottom) return true;

    RealBrush br;
    if (useP && !RealiseBrush(dst, *brush, ctx, br)) return false;
    // A source sharing memory with the destination is read from a copy.
    Bitmap srcCopy;
    BitmapView sv = *src;
    {
      uintptr_t a0 = reinterpret_cast<uintptr_t>(dst.Row(0)), a1 = reinterpret_cast<uintptr_t>(dst.Row(dst.height - 1));
      uintptr_t b0 = reinterpret_cast<uintptr_t>(src->Row(0)), b1 = reinterpret_cast<uintptr_t>(src->Row(src->height - 1));
      // Rows may run up or down in memory, so the lower of the first and last row addresses is the
      // start, and one absolute stride past the higher is the end. Overlapping ranges trigger the
      // copy even if the pixels used do not meet.
      uintptr_t alo = std::min(a0, a1), ahi = std::max(a0, a1) + static_cast<uintptr_t>(std::abs(dst.stride));
      uintptr_t blo = std::min(b0, b1), bhi = std::max(b0, b1) + static_cast<uintptr_t>(std::abs(src->stride));
      if (alo < bhi && blo < ahi) {
        if (!srcCopy.Create(src->format, src->width, src->height)) return false;
        if (IsIndexed(src->format)) srcCopy.SetColors(src->colors, std::min<uint32_t>(src->colorCount, 1u << BitsPerPixel(src->format)));
        size_t bytes = (static_cast<size_t>(src->width) * BitsPerPixel(src->format) + 7) / 8;
        for (int32_t y = 0; y < src->height; ++y) std::memcpy(srcCopy.View().Row(y), src->Row(y), bytes);
        sv = srcCopy.View();
      }
    }

    PixelMapper mapper;
    mapper.Init(sv, dst, ctx.mono);
    const int bpp = BitsPerPixel(dst.format);
    const size_t rowBytes = (static_cast<size_t>(dst.width) * bpp + 7) / 8 + 8;
    std::vector<uint8_t> tmp(rowBytes, 0), scratch(rowBytes);
    std::vector<uint32_t> srcLine(static_cast<size_t>(sv.width)), out(static_cast<size_t>(dst.width));
    // Halftone keeps four sums per pixel, red, green, blue and the pixel count; the other modes
    // keep one merged value.
    std::vector<uint32_t> acc(static_cast<size_t>(dst.width) * (mode == StretchMode::Halftone ? 4 : 1));
    std::vector<RECT> rects = ClipRects(dst, area, ctx.clip);

    // Source columns needed by the whole area.
    int32_t colLo = INT32_MAX, colHi = 0;
    for (int64_t x = area.left; x < area.right; ++x) {
      size_t i = static_cast<size_t>(x - dx0);
      if (mx.lo[i] < mx.hi[i]) {
        colLo = std::min(colLo, mx.lo[i]);
        colHi = std::max(colHi, mx.hi[i]);
      }
    }
    if (colLo >= colHi) return true;

    for (const RECT& rc : rects) {
      ByteSpan sp = SpanOf(bpp, rc.left, rc.right);
      int32_t w = rc.right - rc.left;
      for (int32_t y = rc.top; y < rc.bottom; ++y) {
        size_t iy = static_cast<size_t>(y - dy0);
        int32_t r0 = my.lo[iy], r1 = my.hi[iy];
        if (r0 >= r1) continue;
        for (int32_t sy = r0; sy < r1; ++sy) {
          bool firstRow = sy == r0;
          // Written at offset colLo so that srcLine is indexed by absolute source column, as mx.lo
          // and mx.hi are.
          UnpackRow(sv, sv.Row(sy), colLo, colHi - colLo, srcLine.data() + colLo);
          if (mode == StretchMode::Halftone) {
            // Sum the colours of every source pixel under each destination pixel.
            if (IsIndexed(sv.format)) {
              for (int32_t c = colLo; c < colHi; ++c) {
                uint32_t v = srcLine[static_cast<size_t>(c)];
                COLORREF cr = (sv.format == Format::Bpp1 && !ctx.mono.monoUsesColorTable)
                                  ? (v ? ctx.mono.bkColor : ctx.mono.textColor)
                                  : ColorFromPixel(sv, v);
                // Indices cannot be averaged, so they become colours first, with red in bits 16 to
                // 23 as the sums below expect.
                srcLine[static_cast<size_t>(c)] = RgbOf(cr);
              }
            } else {
              DirectToRgb(sv.format, srcLine.data() + colLo, srcLine.data() + colLo, colHi - colLo);
            }
            for (int32_t i = 0; i < w; ++i) {
              size_t ix = static_cast<size_t>(rc.left + i - dx0);
              uint32_t rs = 0, gs = 0, bs = 0, n = 0;
              for (int32_t c = mx.lo[ix]; c < mx.hi[ix]; ++c) {
                uint32_t v = srcLine[static_cast<size_t>(c)];
                rs += (v >> 16) & 0xFF;
                gs += (v >> 8) & 0xFF;
                bs += v & 0xFF;
                ++n;
              }
              uint32_t* a = &acc[static_cast<size_t>(i) * 4];
              // acc still holds the previous destination row, so the first source row has to clear
              // it.
              if (firstRow) a[0] = a[1] = a[2] = a[3] = 0;
              a[0] += rs;
              a[1] += gs;
              a[2] += bs;
              a[3] += n;
            }
          } else {
            for (int32_t i = 0; i < w; ++i) {
              size_t ix = static_cast<size_t>(rc.left + i - dx0);
              int32_t c0 = mx.lo[ix], c1 = mx.hi[ix];
              // AND and OR act on raw pixel values, so for an indexed source they combine indices,
              // not colours. ColorOnColor has one source row and column here and passes the value
              // through.
              uint32_t v = srcLine[static_cast<size_t>(c0)];
              if (mode == StretchMode::BlackOnWhite)
                for (int32_t c = c0 + 1; c < c1; ++c) v &= srcLine[static_cast<size_t>(c)];
              else if (mode == StretchMode::WhiteOnBlack)
                for (int32_t c = c0 + 1; c < c1; ++c) v |= srcLine[static_cast<size_t>(c)];
              uint32_t& a = acc[static_cast<size_t>(i)];
              if (firstRow) a = v;
              else if (mode == StretchMode::BlackOnWhite) a &= v;
              else a |= v;
            }
          }
        }
        if (mode == StretchMode::Halftone) {
          for (int32_t i = 0; i < w; ++i) {
            const uint32_t* a = &acc[static_cast<size_t>(i) * 4];
            uint32_t n = a[3] ? a[3] : 1;
            // Rounds to nearest: a sum of 255 over 4 pixels gives (255 + 2) / 4 = 64.
            out[static_cast<size_t>(i)] = (((a[0] + n / 2) / n) << 16) | (((a[1] + n / 2) / n) << 8) | ((a[2] + n / 2) / n);
          }
          mapper.FromRgbRow(out.data(), out.data(), w);
        } else {
          // These values are still source pixels and go through the source mapping; Halftone's are
          // RGB already.
          mapper.Map(acc.data(), out.data(), w);
        }
        PackRow(dst.format, tmp.data(), rc.left, w, out.data());
        const uint8_t* m = useP ? br.MaskRow(y) : nullptr;
        size_t n = sp.b1 - sp.b0;
        uint8_t* d = dst.Row(y) + sp.b0;
        const uint8_t* p = useP ? br.Row(y) + sp.b0 : nullptr;
        if (!m) {
          RopSpan(rop, d, tmp.data() + sp.b0, p, n, sp.first, sp.last);
        } else {
          std::memcpy(scratch.data(), d, n);
          RopSpan(rop, scratch.data(), tmp.data() + sp.b0, p, n, sp.first, sp.last);
          // Mask bits that are 1 take the result and 0 bits keep the destination: result 0xAA, old
          // 0x55 and mask 0xF0 give 0xA5.
          for (size_t k = 0; k < n; ++k) d[k] = static_cast<uint8_t>((scratch[k] & m[sp.b0 + k]) | (d[k] & ~m[sp.b0 + k]));
        }
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace kv::raster
