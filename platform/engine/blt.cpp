// The engine's own transfers: bit-block transfers, copies and stretched
// transfers on engine bitmaps, pixel by pixel through the raster core, and
// on device surfaces through a bitmap that the driver's copy hook reads and
// writes (the halftoning of stretched pictures included).
#include <algorithm>
#include <cmath>

#include "platform/engine/engobj.h"
#include "platform/raster/kvraster.h"

namespace kv::engine {
namespace {

namespace kr = kv::raster;

const RGBQUAD kDummyColors[256] = {};

kr::Format RasterFormat(ULONG f) {
  switch (f) {
    case BMF_1BPP: return kr::Format::Bpp1;
    case BMF_4BPP: return kr::Format::Bpp4;
    case BMF_8BPP: return kr::Format::Bpp8;
    case BMF_16BPP: return kr::Format::Rgb555;
    case BMF_24BPP: return kr::Format::Bgr24;
    case BMF_32BPP: return kr::Format::Bgrx32;
    default: return kr::Format::Invalid;
  }
}

// A view of an engine bitmap's pixels (raw pixel values in its format).
bool ViewOf(SURFOBJ* so, kr::BitmapView* v) {
  // Fails for device surfaces and for bitmaps without pixel memory, which is how callers learn
  // that they can't work on the pixels directly.
  if (!so || !so->pvScan0 || so->iType != STYPE_BITMAP) return false;
  v->format = RasterFormat(so->iBitmapFormat);
  v->width = so->sizlBitmap.cx;
  v->height = so->sizlBitmap.cy;
  v->bits = static_cast<uint8_t*>(so->pvScan0);
  v->stride = so->lDelta;
  v->colors = kDummyColors;
  v->colorCount = 256;
  return v->Valid();
}

ULONG PixelMask(ULONG format) {
  ULONG bpp = BitsPerPixel(format);
  // Full depth is handled apart because shifting a 32-bit value by 32 is undefined; 8 bits per
  // pixel gives 0xFF.
  return bpp >= 32 ? 0xFFFFFFFFu : ((1u << bpp) - 1);
}

// The rectangles of a clip object that meet a target rectangle.
std::vector<RECTL> ClipRects(CLIPOBJ* pco, const RECTL& trg) {
  // No clip, or a trivial one, yields the target itself; a rectangular one yields its bounds;
  // otherwise each rectangle is cut to the bounds and then to the target. Empty results are
  // dropped, so an empty target yields no rectangles.
  std::vector<RECTL> out;
  auto add = [&](const RECTL& r) {
    RECTL c{std::max(r.left, trg.left), std::max(r.top, trg.top), std::min(r.right, trg.right),
            std::min(r.bottom, trg.bottom)};
    if (c.left < c.right && c.top < c.bottom) out.push_back(c);
  };
  if (!pco || pco->iDComplexity == DC_TRIVIAL) {
    add(trg);
  } else if (pco->iDComplexity == DC_RECT) {
    add(pco->rclBounds);
  } else {
    EClip* c = EClip::From(pco);
    for (const RECTL& r : c->rects) {
      RECTL b = r;
      b.left = std::max(b.left, pco->rclBounds.left);
      b.top = std::max(b.top, pco->rclBounds.top);
      b.right = std::min(b.right, pco->rclBounds.right);
      b.bottom = std::min(b.bottom, pco->rclBounds.bottom);
      add(b);
    }
  }
  return out;
}

// The brush's pixel value at a target point, in the target's format.
struct Pattern {
  // Borrowed, not owned: the brush, and the pattern bitmap that the view points into, must outlive
  // this object.
  EBrush* b = nullptr;
  POINTL org{0, 0};
  kr::BitmapView view;
  bool tiled = false;
  ULONG At(LONG x, LONG y) const {
    if (!b) return 0;
    if (!tiled) return b->bo.iSolidColor;
    LONG w = view.width, h = view.height;
    // The second modulo handles points left of or above the origin, where % is negative: with w =
    // 8 and x - org.x = -3, it gives (-3 + 8) % 8 = 5.
    LONG px = ((x - org.x) % w + w) % w, py = ((y - org.y) % h + h) % h;
    return b->patXlate.Xlate(kr::GetPixel(view, px, py));
  }
};

Pattern PatternOf(BRUSHOBJ* pbo, POINTL* org) {
  Pattern p;
  if (!pbo) return p;
  p.b = EBrush::From(pbo);
  if (org) p.org = *org;
  // Only kinds 1 and 2 can tile, and only if their pattern bitmap can be viewed; otherwise At
  // falls back to the solid colour.
  if (p.b->kind == 1 || p.b->kind == 2) p.tiled = p.b->pattern && ViewOf(&p.b->pattern->so, &p.view);
  return p;
}

// Applies rop4 over the target rectangle of a bitmap, the source pixel of
// (x, y) at (x + sdx, y + sdy) and the mask bit at (x + mdx, y + mdy).
bool BltBitmap(SURFOBJ* trg, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* pco, XLATEOBJ* pxlo, const RECTL& rclTrg,
               POINTL srcAt, POINTL maskAt, const Pattern& pat, ROP4 rop4) {
  kr::BitmapView dv, sv, mv;
  if (!ViewOf(trg, &dv)) return false;
  // The low byte of rop4 applies where the mask bit is 1, the next byte where it is 0.
  BYTE fore = rop4 & 0xFF, back = (rop4 >> 8) & 0xFF;
  // Source bits pair up two places apart in a rop code, so the source matters only if such a pair
  // differs. 0xCC ^ 0x33 is 0xFF, which meets 0x33, so a copy needs the source; 0xF0 ^ 0x3C is
  // 0xCC, which doesn't.
  bool useSrc = ((fore >> 2) ^ fore) & 0x33 || ((back >> 2) ^ back) & 0x33;
  if (useSrc && !ViewOf(src, &sv)) return false;
  // With equal rops the mask can't change the result and is not even looked at. With different
  // rops but no mask, fore applies everywhere.
  bool useMask = fore != back && mask;
  if (useMask && !ViewOf(mask, &mv)) return false;
  ULONG dmask = PixelMask(trg->iBitmapFormat);
  // Taken from the unclipped target corner, so trimming the rectangle later doesn't shift the
  // source or mask against it.
  LONG sdx = srcAt.x - rclTrg.left, sdy = srcAt.y - rclTrg.top;
  LONG mdx = maskAt.x - rclTrg.left, mdy = maskAt.y - rclTrg.top;
  RECTL bounds{std::max<LONG>(rclTrg.left, 0), std::max<LONG>(rclTrg.top, 0), std::min(rclTrg.right, dv.width),
               std::min(rclTrg.bottom, dv.height)};
  for (const RECTL& r : ClipRects(pco, bounds))
    for (LONG y = r.top; y < r.bottom; y++)
      for (LONG x = r.left; x < r.right; x++) {
        ULONG s = 0;
        if (useSrc) {
          LONG sx = x + sdx, sy = y + sdy;
          // Target pixels whose source lies outside the source bitmap keep their value.
          if (sx < 0 || sy < 0 || sx >= sv.width || sy >= sv.height) continue;
          s = pxlo ? XLATEOBJ_iXlate(pxlo, kr::GetPixel(sv, sx, sy)) : kr::GetPixel(sv, sx, sy);
        }
        BYTE rop = fore;
        if (useMask) {
          LONG mx = x + mdx, my = y + mdy;
          // Points outside the mask bitmap count as 0 bits and take the background rop.
          bool bit = mx >= 0 && my >= 0 && mx < mv.width && my < mv.height && kr::GetPixel(mv, mx, my);
          rop = bit ? fore : back;
        }
        ULONG p = pat.At(x, y), d = kr::GetPixel(dv, x, y), out = 0;
        // A raster operation works on each bit separately, so going byte by byte gives the same
        // result as the whole value.
        for (int byte = 0; byte < 4; byte++) {
          int sh = byte * 8;
          out |= ULONG(kr::EvalRop3(rop, BYTE(p >> sh), BYTE(s >> sh), BYTE(d >> sh))) << sh;
        }
        // Inverting rops set bits above the pixel's depth; the mask drops them, so an inverted
        // 1-bit 0 is written as 1 and not 0xFFFFFFFF.
        kr::SetPixel(dv, x, y, out & dmask);
      }
  // A changed iUniq tells a driver that caches the surface that its copy is out of date.
  trg->iUniq++;
  return true;
}

// The format and palette of the bitmap the engine halftones into for a
// device.
ULONG HalftoneFormat(const EDevice* d, EPalette* pal) {
  // Returns the engine format and describes its colours in pal, which the caller passes in fresh.
  // Without a device, or for an output format not listed, the result is 24 bits per pixel.
  ULONG f = d ? d->gdiinfo.ulHTOutputFormat : HT_FORMAT_24BPP;
  switch (f) {
    case HT_FORMAT_1BPP:
      pal->mode = PAL_INDEXED;
      pal->colors = {0x000000, 0xFFFFFF};
      return BMF_1BPP;
    case HT_FORMAT_16BPP:
      pal->mode = PAL_BITFIELDS;
      pal->maskR = 0x7C00, pal->maskG = 0x03E0, pal->maskB = 0x001F;
      return BMF_16BPP;
    case HT_FORMAT_32BPP:
      pal->mode = PAL_BGR;
      return BMF_32BPP;
    default:
      pal->mode = PAL_BGR;
      return BMF_24BPP;
  }
}

const EPalette& DevicePalette(const EDevice* d) {
  static const EPalette bgr;
  // Falls back to the default palette when there is no device or its handle finds none. The result
  // is a reference to the palette in use, not a copy.
  EPalette* p = d ? PaletteFromHandle(d->devinfo.hpalDefault) : nullptr;
  return p ? *p : bgr;
}

// Owns the bitmap and deletes it on every way out of the caller, early returns included. Make is
// meant to be called once per object, since a second call would overwrite the handle.
struct TempBitmap {
  HBITMAP hbm = nullptr;
  SURFOBJ* so = nullptr;
  ~TempBitmap() {
    if (hbm) EngDeleteSurface(reinterpret_cast<HSURF>(hbm));
  }
  bool Make(LONG cx, LONG cy, ULONG format) {
    hbm = EngCreateBitmap({cx, cy}, 0, format, BMF_TOPDOWN, nullptr);
    so = hbm ? EngLockSurface(reinterpret_cast<HSURF>(hbm)) : nullptr;
    return so != nullptr;
  }
};

// Hands a bitmap to a device surface through the driver's copy hook.
bool CopyToDevice(SURFOBJ* dev, SURFOBJ* bits, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL rcl) {
  ESurface* s = ESurface::From(dev);
  auto copy = s->device ? s->device->hooks.Get<PFN_DrvCopyBits>(INDEX_DrvCopyBits) : nullptr;
  // Needs both the driver's entry point and the surface's hook flag; with either one missing there
  // is no way to reach the device's pixels.
  if (!copy || !(s->hooks & HOOK_COPYBITS)) {
    EngSetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  POINTL zero{0, 0};
  return copy(dev, bits, pco, pxlo, &rcl, &zero);
}

// The reverse of CopyToDevice: the same hook with the device as source, filling the bitmap from
// its top left corner without clip or translation. Unlike its counterpart it sets no error code.
bool FromDevice(SURFOBJ* dev, SURFOBJ* bits, RECTL rcl) {
  ESurface* s = ESurface::From(dev);
  auto copy = s->device ? s->device->hooks.Get<PFN_DrvCopyBits>(INDEX_DrvCopyBits) : nullptr;
  if (!copy || !(s->hooks & HOOK_COPYBITS)) return false;
  RECTL whole{0, 0, rcl.right - rcl.left, rcl.bottom - rcl.top};
  POINTL from{rcl.left, rcl.top};
  return copy(bits, dev, nullptr, nullptr, &whole, &from);
}

bool Valid(SURFOBJ* so) { return so && ESurface::From(so)->magic == 0x53555246; }

BYTE Luma(const EPalette& p, ULONG c) {
  BYTE r, g, b;
  p.ToRgb(c, &r, &g, &b);
  // The weights add up to 128, so the shift by 7 brings the sum back to 0 to 255, and white stays
  // 255.
  return static_cast<BYTE>((76 * g + 38 * r + 14 * b) >> 7);
}

}  // namespace
}  // namespace kv::engine

using namespace kv::engine;
namespace kr = kv::raster;

// Bitmaps are drawn on directly. For a device surface the result is built in a temporary bitmap of
// the target's size, and the driver's copy hook then puts it on the device.
KVAPI BOOL WINAPI EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                            RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                            ROP4 rop4) {
  if (!Valid(psoTrg) || !prclTrg) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BYTE fore = rop4 & 0xFF, back = (rop4 >> 8) & 0xFF;
  // The same test as in BltBitmap, made here so that a missing source is refused with an error
  // code; rops that don't use a source may pass null.
  bool useSrc = ((fore >> 2) ^ fore) & 0x33 || ((back >> 2) ^ back) & 0x33;
  if (useSrc && (!Valid(psoSrc) || !pptlSrc)) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECTL trg = *prclTrg;
  if (trg.left > trg.right) std::swap(trg.left, trg.right);
  if (trg.top > trg.bottom) std::swap(trg.top, trg.bottom);
  POINTL srcAt = pptlSrc ? *pptlSrc : POINTL{0, 0};
  POINTL maskAt = pptlMask ? *pptlMask : POINTL{0, 0};
  Pattern pat = PatternOf(pbo, pptlBrush);
  if (psoTrg->iType == STYPE_BITMAP && psoTrg->pvScan0)
    return BltBitmap(psoTrg, psoSrc, psoMask, pco, pxlo, trg, srcAt, maskAt, pat, rop4);
  // A device surface: work in a bitmap of the device's format that the
  // driver fills from and takes back to the device.
  if (trg.left >= trg.right || trg.top >= trg.bottom) return TRUE;
  TempBitmap tmp;
  if (!tmp.Make(trg.right - trg.left, trg.bottom - trg.top, psoTrg->iBitmapFormat)) return FALSE;
  // Destination bits are neighbours in a rop code. 0x66 ^ 0x33 is 0x55, so an XOR must read the
  // device first, while 0xCC ^ 0x66 is 0xAA and skips that transfer.
  bool useDst = ((fore >> 1) ^ fore) & 0x55 || ((back >> 1) ^ back) & 0x55;
  if (useDst) FromDevice(psoTrg, tmp.so, trg);
  RECTL local{0, 0, trg.right - trg.left, trg.bottom - trg.top};
  // The temporary bitmap starts at 0, so the brush origin moves along with it. With left = 100 and
  // origin 3, device column 105 becomes column 5 with origin -97, still 102 into the pattern.
  pat.org.x -= trg.left, pat.org.y -= trg.top;
  // No clip here: pco is in device coordinates and is applied by the copy below.
  if (!BltBitmap(tmp.so, psoSrc, psoMask, nullptr, pxlo, local, srcAt, {maskAt.x, maskAt.y}, pat, rop4)) return FALSE;
  // The pixels already have the device's values, so source and destination palette are the same.
  EXlate same;
  same.src = same.dst = DevicePalette(ESurface::From(psoTrg)->device);
  same.Build();
  return CopyToDevice(psoTrg, tmp.so, pco, &same.xo, trg);
}

KVAPI BOOL WINAPI EngCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                              POINTL* pptlSrc) {
  // 0xCC in both bytes copies the source alike for either mask value, so no mask or brush is
  // needed.
  return EngBitBlt(psoDest, psoSrc, nullptr, pco, pxlo, prclDest, pptlSrc, nullptr, nullptr, nullptr, 0xCCCC);
}

KVAPI BOOL WINAPI EngEraseSurface(SURFOBJ* pso, RECTL* prcl, ULONG iColor) {
  if (!Valid(pso) || !prcl) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  EBrush solid;
  solid.bo.iSolidColor = iColor;
  // 0xF0 takes the brush alone, which is why the null source passes EngBitBlt's check.
  return EngBitBlt(pso, nullptr, nullptr, nullptr, nullptr, prcl, nullptr, nullptr, &solid.bo, nullptr, 0xF0F0);
}

// Picks the nearest source pixel for every target pixel and builds the stretched picture in a
// temporary bitmap, which then goes to the target bitmap through BltBitmap or to a device through
// CopyToDevice. The target's clip is applied in that last step.
KVAPI BOOL WINAPI EngStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                                COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                                POINTL* pptlMask, ULONG iMode) {
  (void)pca;
  kr::BitmapView sv, mv;
  if (!Valid(psoDest) || !Valid(psoSrc) || !prclDest || !prclSrc || !ViewOf(psoSrc, &sv) ||
      (psoMask && (!ViewOf(psoMask, &mv) || psoMask->iBitmapFormat != BMF_1BPP))) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECTL d = *prclDest, s = *prclSrc;
  // Must be found before the corners are put in order. Only one reversed rectangle mirrors the
  // picture; if both are reversed, the effects cancel out.
  bool flipX = (d.right < d.left) != (s.right < s.left), flipY = (d.bottom < d.top) != (s.bottom < s.top);
  if (d.left > d.right) std::swap(d.left, d.right);
  if (d.top > d.bottom) std::swap(d.top, d.bottom);
  if (s.left > s.right) std::swap(s.left, s.right);
  if (s.top > s.bottom) std::swap(s.top, s.bottom);
  LONG dw = d.right - d.left, dh = d.bottom - d.top, sw = s.right - s.left, sh = s.bottom - s.top;
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return TRUE;
  // Limits the temporary bitmap to 2^28 pixels, so 16384 by 16384 still passes. The product is
  // formed in 64 bits because it could overflow a LONG.
  if (int64_t(dw) * dh > (int64_t(1) << 28)) {
    EngSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  EDevice* dev = ESurface::From(psoDest)->device;
  bool toDevice = !(psoDest->iType == STYPE_BITMAP && psoDest->pvScan0);
  bool halftone = iMode == HALFTONE;
  // The picture is stretched into a bitmap of the target's size first.
  EPalette tmpPal;
  ULONG format = psoDest->iBitmapFormat;
  if (toDevice && halftone) format = HalftoneFormat(dev, &tmpPal);
  else tmpPal = DevicePalette(dev);
  TempBitmap tmp;
  if (!tmp.Make(dw, dh, format)) return FALSE;
  kr::BitmapView tv;
  ViewOf(tmp.so, &tv);
  // With a mask, the pixels it leaves out keep what the target holds.
  POINTL maskAt = pptlMask ? *pptlMask : POINTL{0, 0};
  // The temporary bitmap is later copied back as a whole, so it first takes over the target's
  // pixels; those the loop skips then return unchanged.
  if (psoMask) {
    RECTL local{0, 0, dw, dh};
    POINTL from{d.left, d.top};
    if (toDevice) FromDevice(psoDest, tmp.so, d);
    else if (format == psoDest->iBitmapFormat)
      BltBitmap(tmp.so, psoDest, nullptr, nullptr, nullptr, local, from, from, Pattern{}, 0xCCCC);
  }
  const EPalette& devPal = DevicePalette(dev);
  static const BYTE bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  POINTL ht = pptlHTOrg ? *pptlHTOrg : POINTL{0, 0};
  for (LONG y = 0; y < dh; y++) {
    // Scales with 64-bit products, rounding down: stretching 3 rows to 6, y = 3 reads row 3 * 3 /
    // 6 = 1. Mirrored, y = 0 counts as 5 and reads row 2.
    LONG sy = s.top + LONG((int64_t(flipY ? dh - 1 - y : y) * sh) / dh);
    for (LONG x = 0; x < dw; x++) {
      LONG sx = s.left + LONG((int64_t(flipX ? dw - 1 - x : x) * sw) / dw);
      if (sx < 0 || sy < 0 || sx >= sv.width || sy >= sv.height) continue;
      if (psoMask) {
        // The mask is addressed by the source position, so it is stretched and mirrored together
        // with the picture.
        LONG mx = sx - s.left + maskAt.x, my = sy - s.top + maskAt.y;
        if (mx < 0 || my < 0 || mx >= mv.width || my >= mv.height || !kr::GetPixel(mv, mx, my)) continue;
      }
      ULONG c = kr::GetPixel(sv, sx, sy);
      ULONG devColor = pxlo ? XLATEOBJ_iXlate(pxlo, c) : c;
      ULONG out;
      if (format == BMF_1BPP && toDevice && halftone) {
        // Ordered dither of the colour's lightness: 1 is white.
        BYTE l = Luma(devPal, devColor);
        // The matrix position comes from device coordinates and the halftone origin rather than
        // the bitmap's corner, so the dither pattern lines up across neighbouring transfers. The
        // double modulo keeps it at 0 to 3 for negative values.
        LONG bx = ((x + d.left - ht.x) % 4 + 4) % 4, by = ((y + d.top - ht.y) % 4 + 4) % 4;
        // Lightness is scaled to 0 to 16 and compared with thresholds 0 to 15: 255 gives 16 and
        // sets every cell, 0 sets none, and 128 gives 8 and sets half of them.
        out = (l * 16 / 255) > bayer[by][bx] ? 1 : 0;
      } else if (toDevice && halftone) {
        BYTE r, g, b;
        devPal.ToRgb(devColor, &r, &g, &b);
        // Colour output is converted to the temporary format without dithering.
        out = tmpPal.FromRgb(r, g, b);
      } else {
        out = devColor;
      }
      kr::SetPixel(tv, x, y, out);
    }
  }
  RECTL local{0, 0, dw, dh};
  if (!toDevice) {
    POINTL zero{0, 0};
    // The loop has already translated the colours, so only the clip is still applied and no
    // translation is passed.
    return BltBitmap(psoDest, tmp.so, nullptr, pco, nullptr, d, zero, zero, Pattern{}, 0xCCCC);
  }
  (void)local;
  // Leads from the temporary bitmap's colours to the device's. Without halftoning, tmpPal is
  // itself the device palette, so both sides are equal.
  EXlate toDev;
  toDev.src = tmpPal;
  toDev.dst = devPal;
  toDev.Build();
  return CopyToDevice(psoDest, tmp.so, pco, &toDev.xo, d);
}
