// The printer drawing front: pattern fills, bit-block transfers and stretched
// pictures.
#include <algorithm>

#include "platform/engine/front.h"

namespace kv::engine {

using namespace front;

// Draws pattern fills and DIB pictures on the current page through the driver's hooks, or through
// the engine where a hook is missing. The public methods take the context's lock, ask Ready() for
// an open page, turn the caller's bits into a DibSurface and pass on a target rectangle in device
// pixels. Stretch cuts and scales, and leaves equal sizes and raster operations other than a plain
// copy to Blt. Blt trims the target to the source, builds clip, colour translation and brush for
// the one call and picks the hook. A target that ends up empty counts as success.
bool PrinterDCImpl::Blt(const RECTL& dst, const DibSurface* src, POINTL srcPt, DWORD rop, bool preferCopy) {
  BYTE rop3 = Rop3Of(rop);
  // No mask is passed below, so both halves of the ROP4 hold the same operation: 0x00CC0020 gives
  // 0xCC and then 0xCCCC.
  ROP4 rop4 = rop3 | (static_cast<ROP4>(rop3) << 8);
  RECTL d = Ordered(dst.left, dst.top, dst.right, dst.bottom);
  if (src && RopUsesSource(rop3)) {
    // The driver reads only pixels that the source has.
    LONG sw = src->so->sizlBitmap.cx, sh = src->so->sizlBitmap.cy;
    // A source start left of the picture moves the target instead: with srcPt.x = -10 and d.left =
    // 100 the copy starts at source column 0 and device column 110.
    if (srcPt.x < 0) d.left -= srcPt.x, srcPt.x = 0;
    if (srcPt.y < 0) d.top -= srcPt.y, srcPt.y = 0;
    // A picture 100 wide read from column 30 fills at most 70 columns. A start beyond the picture
    // makes the width negative, which the Empty test below catches.
    d.right = std::min<LONG>(d.right, d.left + (sw - srcPt.x));
    d.bottom = std::min<LONG>(d.bottom, d.top + (sh - srcPt.y));
  }
  if (Empty(d)) return true;
  EClip clipObj;
  if (!MakeClip(d, &clipObj)) return true;
  EXlate xlate;
  if (src) {
    xlate.src = src->palette;
    xlate.dst = DevicePalette();
    xlate.Build();
  }
  EBrush* pb = nullptr;
  // The brush is needed only when the result depends on the pattern: 0xF0 does, 0xCC does not.
  if (RopUsesPattern(rop3)) {
    pb = FillBrush();
    if (!pb) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
  }
  SURFOBJ* so = Surface();
  auto blt = hooks.Get<PFN_DrvBitBlt>(INDEX_DrvBitBlt);
  auto copy = hooks.Get<PFN_DrvCopyBits>(INDEX_DrvCopyBits);
  // A plain copy goes through the driver's copy hook when asked for, or
  // when the driver has no transfer hook.
  bool canCopy = src && rop3 == ROP3_SRCCOPY && copy && Hooked(HOOK_COPYBITS);
  // With both hooks present the transfer hook wins unless the caller set preferCopy, as
  // SetDIBitsToDevice does.
  if (canCopy && (preferCopy || !blt || !Hooked(HOOK_BITBLT)))
    return copy(so, src->so, &clipObj.co, &xlate.xo, &d, &srcPt);
  POINTL org{a->brushOrg.x, a->brushOrg.y};
  if (!blt || !Hooked(HOOK_BITBLT)) {
    // The engine can draw by itself only where it can reach the pixels; a surface without a scan
    // line pointer has just the driver to draw on it.
    if (!so->pvScan0) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return false;
    }
    return EngBitBlt(so, src && RopUsesSource(rop3) ? src->so : nullptr, nullptr, &clipObj.co,
                     src ? &xlate.xo : nullptr, &d, src ? &srcPt : nullptr, nullptr, pb ? &pb->bo : nullptr,
                     pb ? &org : nullptr, rop4);
  }
  return blt(so, src && RopUsesSource(rop3) ? src->so : nullptr, nullptr, &clipObj.co,
             src ? &xlate.xo : nullptr, &d, src ? &srcPt : nullptr, nullptr, pb ? &pb->bo : nullptr,
             pb ? &org : nullptr, rop4);
}

bool PrinterDCImpl::Stretch(const RECTL& dstIn, const DibSurface& src, const RECTL& srcIn, DWORD rop) {
  RECTL dst = dstIn, srcRect = srcIn;
  {
    // A source rectangle beyond the picture is cut to it, and the target
    // with it in proportion, so that the driver reads only real pixels.
    LONG dw0 = dst.right - dst.left, dh0 = dst.bottom - dst.top;
    LONG sw0 = srcRect.right - srcRect.left, sh0 = srcRect.bottom - srcRect.top;
    // A negative target extent means mirroring and is kept, while the source extents must be
    // positive. This also keeps the division in map away from zero.
    if (dw0 == 0 || dh0 == 0 || sw0 <= 0 || sh0 <= 0) return true;
    LONG pw = src.so->sizlBitmap.cx, ph = src.so->sizlBitmap.cy;
    RECTL c{std::max<LONG>(srcRect.left, 0), std::max<LONG>(srcRect.top, 0), std::min(srcRect.right, pw),
            std::min(srcRect.bottom, ph)};
    if (c.left >= c.right || c.top >= c.bottom) return true;
    // Maps a source coordinate to the target; the product is formed in 64 bits so that large
    // extents do not overflow, and a negative dLen keeps a mirrored target mirrored.
    auto map = [](LONG v, LONG s0, LONG sLen, LONG d0, LONG dLen) {
      return static_cast<LONG>(d0 + (int64_t(v - s0) * dLen) / sLen);
    };
    // Example: source columns -10 to 90 go to target columns 0 to 200 and the picture is 50 wide.
    // The cut source is 0 to 50, and the target becomes 20 to 120.
    dst = {map(c.left, srcRect.left, sw0, dstIn.left, dw0), map(c.top, srcRect.top, sh0, dstIn.top, dh0),
           map(c.right, srcRect.left, sw0, dstIn.left, dw0), map(c.bottom, srcRect.top, sh0, dstIn.top, dh0)};
    srcRect = c;
  }
  LONG dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  LONG sw = srcRect.right - srcRect.left, sh = srcRect.bottom - srcRect.top;
  // Rounding in map can shrink a thin target to nothing, so the extents are tested again after the
  // cut.
  if (dw == 0 || dh == 0 || sw <= 0 || sh <= 0) return true;
  // The source extents are positive here, so equal sizes also mean that nothing is mirrored.
  if (dw == sw && dh == sh) return Blt(dst, &src, {srcRect.left, srcRect.top}, rop);
  BYTE rop3 = Rop3Of(rop);
  auto stretch = hooks.Get<PFN_DrvStretchBlt>(INDEX_DrvStretchBlt);
  if (rop3 != ROP3_SRCCOPY || !stretch || !Hooked(HOOK_STRETCHBLT)) {
    // The engine stretches the picture into a bitmap of the device's colours
    // and hands that to the transfer hook with the raster operation.
    LONG aw = std::abs(dw), ah = std::abs(dh);
    DibSurface tmp;
    tmp.hbm = EngCreateBitmap({aw, ah}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr);
    if (!tmp.hbm) return false;
    tmp.so = EngLockSurface(reinterpret_cast<HSURF>(tmp.hbm));
    // The stretch below already converts to device colours, so the bitmap carries the device
    // palette and Blt translates between equal palettes.
    tmp.palette = DevicePalette();
    EXlate toDev;
    toDev.src = src.palette;
    toDev.dst = DevicePalette();
    toDev.Build();
    // Mirroring is done inside the bitmap: dw = -50 gives left 50 and right 0. The final Blt can
    // then use an ordered rectangle of the same size.
    RECTL td{dw < 0 ? aw : 0, dh < 0 ? ah : 0, dw < 0 ? 0 : aw, dh < 0 ? 0 : ah};
    RECTL sr = srcRect;
    if (!EngStretchBlt(tmp.so, src.so, nullptr, nullptr, &toDev.xo, nullptr, nullptr, &td, &sr, nullptr, COLORONCOLOR))
      return false;
    RECTL ordered = Ordered(dst.left, dst.top, dst.right, dst.bottom);
    return Blt(ordered, &tmp, {0, 0}, rop);
  }
  RECTL ordered = Ordered(dst.left, dst.top, dst.right, dst.bottom);
  EClip clipObj;
  if (!MakeClip(ordered, &clipObj)) return true;
  EXlate xlate;
  xlate.src = src.palette;
  xlate.dst = DevicePalette();
  xlate.Build();
  COLORADJUSTMENT ca{};
  ca.caSize = sizeof ca;
  // A gamma of 10000 is neutral, so the driver is asked for no colour correction.
  ca.caRedGamma = ca.caGreenGamma = ca.caBlueGamma = 10000;
  ca.caReferenceWhite = 10000;
  POINTL htOrg{0, 0};
  RECTL d = dst, s = srcRect;  // a mirrored target keeps its order
  // A stretch mode outside the four known ones falls back to COLORONCOLOR.
  ULONG mode = a->stretchMode >= BLACKONWHITE && a->stretchMode <= HALFTONE ? ULONG(a->stretchMode) : COLORONCOLOR;
  return stretch(Surface(), src.so, nullptr, &clipObj.co, &xlate.xo, &ca, &htOrg, &d, &s, nullptr, mode);
}

bool PrinterDC::PatBlt(int x, int y, int cx, int cy, DWORD rop) {
  LOCK_DEVICE;
  if (!impl_->Ready()) return false;
  // There is no picture here, so an operation that reads a source is refused.
  if (RopUsesSource(Rop3Of(rop))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return impl_->Blt({x, y, x + cx, y + cy}, nullptr, {0, 0}, rop);
}

bool PrinterDC::BitBlt(int x, int y, int cx, int cy, const DibSpec& src, int xSrc, int ySrc, DWORD rop) {
  LOCK_DEVICE;
  if (!impl_->Ready()) return false;
  // Without a source in the operation the DIB is not even opened, so its header and bits do not
  // matter.
  if (!RopUsesSource(Rop3Of(rop))) return impl_->Blt({x, y, x + cx, y + cy}, nullptr, {0, 0}, rop);
  DibSurface dib;
  // Borrowing the caller's rows is allowed because the surface ends with this call.
  if (!MakeDibSurface(src, 0, &dib, true)) return false;
  return impl_->Blt({x, y, x + cx, y + cy}, &dib, {xSrc, ySrc}, rop);
}

bool PrinterDC::StretchBlt(int x, int y, int cx, int cy, const DibSpec& src, int xSrc, int ySrc, int cxSrc,
                           int cySrc, DWORD rop) {
  LOCK_DEVICE;
  if (!impl_->Ready()) return false;
  DibSurface dib;
  if (!MakeDibSurface(src, 0, &dib, true)) return false;
  return impl_->Stretch({x, y, x + cx, y + cy}, dib, {xSrc, ySrc, xSrc + cxSrc, ySrc + cySrc}, rop);
}

int PrinterDC::StretchDIBits(int xDest, int yDest, int cxDest, int cyDest, int xSrc, int ySrc, int cxSrc,
                             int cySrc, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  LOCK_DEVICE;
  if (!impl_->Ready()) return 0;
  DibSpec dibDesc{info, bits, 0};
  DibSurface dib;
  if (!MakeDibSurface(dibDesc, usage, &dib, true)) return 0;
  LONG h = dib.so->sizlBitmap.cy;
  // Rows of a bottom-up picture count from its bottom.
  bool bottomUp = info->bmiHeader.biHeight > 0;
  // In a picture of 100 rows, ySrc = 10 and cySrc = 20 counted from the bottom start at top-down
  // row 70.
  LONG top = bottomUp ? h - ySrc - cySrc : ySrc;
  bool ok = impl_->Stretch({xDest, yDest, xDest + cxDest, yDest + cyDest}, dib, {xSrc, top, xSrc + cxSrc, top + cySrc},
                           rop);
  // Success reports the requested source rows, even if Stretch cut some of them off.
  return ok ? cySrc : 0;
}

int PrinterDC::SetDIBitsToDevice(int xDest, int yDest, DWORD cx, DWORD cy, int xSrc, int ySrc, UINT startScan,
                                 UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  LOCK_DEVICE;
  if (!impl_->Ready()) return 0;
  // The extents become signed LONG values below, hence the upper limit.
  if (!info || !bits || lines == 0 || cx > 0x7FFFFFFF || cy > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The bits hold `lines` scan lines from startScan (counted from the bottom
  // of a bottom-up picture).
  std::vector<BYTE> header(reinterpret_cast<const BYTE*>(info),
                           reinterpret_cast<const BYTE*>(info) + info->bmiHeader.biSize);
  size_t tableBytes = 0;
  if (info->bmiHeader.biBitCount <= 8)
    tableBytes = (info->bmiHeader.biClrUsed ? info->bmiHeader.biClrUsed : (1u << info->bmiHeader.biBitCount)) * 4;
  else if (info->bmiHeader.biCompression == BI_BITFIELDS && info->bmiHeader.biSize == 40)
    tableBytes = 12;
  header.insert(header.end(), reinterpret_cast<const BYTE*>(info) + info->bmiHeader.biSize,
                reinterpret_cast<const BYTE*>(info) + info->bmiHeader.biSize + tableBytes);
  // The header is copied because its height is changed to that of the band; the caller's own stays
  // as it was.
  auto* band = reinterpret_cast<BITMAPINFO*>(header.data());
  bool bottomUp = info->bmiHeader.biHeight > 0;
  LONG fullH = bottomUp ? info->bmiHeader.biHeight : -info->bmiHeader.biHeight;
  if (startScan >= UINT(fullH)) return 0;
  lines = std::min<UINT>(lines, UINT(fullH) - startScan);
  // The sign is kept since it carries the row order.
  band->bmiHeader.biHeight = bottomUp ? LONG(lines) : -LONG(lines);
  DibSurface dib;
  if (!MakeDibSurface({band, bits, 0}, usage, &dib, true)) return 0;
  // Source rows of the picture, top-down, and the part the band holds.
  LONG srcTop = bottomUp ? fullH - ySrc - LONG(cy) : ySrc;
  // With 100 rows bottom-up, startScan = 20 and lines = 30, the band holds top-down rows 50 to 79.
  LONG bandTop = bottomUp ? fullH - LONG(startScan) - LONG(lines) : LONG(startScan);
  LONG y0 = std::max(srcTop, bandTop), y1 = std::min(srcTop + LONG(cy), bandTop + LONG(lines));
  // A band that misses the wanted rows draws nothing but still counts as handled, so a caller
  // sending a picture in bands can go on.
  if (y0 >= y1) return static_cast<int>(lines);
  // Only the overlap is drawn, at its own place: for the band above and a request for all 100
  // rows, the target runs from yDest + 50 to yDest + 80.
  RECTL dst{xDest, yDest + (y0 - srcTop), xDest + LONG(cx), yDest + (y1 - srcTop)};
  bool ok = impl_->Blt(dst, &dib, {xSrc, y0 - bandTop}, 0x00CC0020, true);
  return ok ? static_cast<int>(lines) : 0;
}

}  // namespace kv::engine
