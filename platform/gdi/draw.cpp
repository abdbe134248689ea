// Bitmaps, blits, shapes and regions of user-mode drawing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/engine/paint.h"
#include "platform/engine/shapes.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/modules/kvmodules.h"

using namespace kv;
using namespace kv::gdi;

namespace kv::gdi {

// The context keeps a pointer to *clip, so the caller's region must outlive it; callers declare
// the region just before the context for that reason.
raster::DrawContext Context(Dc* d, raster::Region* clip) {
  raster::DrawContext c;
  c.mono.textColor = d->attrs.textColor;
  c.mono.bkColor = d->attrs.bkColor;
  c.bkOpaque = d->attrs.bkMode == OPAQUE;
  *clip = d->DeviceClip();
  c.clip = clip;
  return c;
}

// The raster brush of a brush object, its pattern anchored at the
// context's origin.
bool RasterBrush(Dc* d, HGDIOBJ h, raster::Brush* out, bool* null) {
  auto o = Find(h);
  *null = false;
  // False means that the handle is no brush or has a style not handled here, and *out is then left
  // as it was.
  if (!o || o->type != Object::kBrush) return false;
  auto* b = static_cast<BrushObj*>(o.get());
  raster::Brush r;
  switch (b->style) {
    // A null brush is a success with *null set. The solid colour is only a filler, so callers have
    // to look at *null before painting with a pattern.
    case BS_NULL: *null = true; r = raster::Brush::SolidColor(0); break;
    case BS_SOLID: r = raster::Brush::SolidColor(b->color); break;
    case BS_HATCHED: r = raster::Brush::Hatched((raster::HatchStyle)b->hatch, b->color); break;
    case BS_PATTERN: r = raster::Brush::Patterned(&b->pattern.View()); break;
    default: return false;
  }
  // In device coordinates: with the context's origin at (10, 20) and a brush origin of (3, 4) the
  // pattern starts at (13, 24).
  r.origin = POINT{d->origin.x + d->attrs.brushOrg.x, d->origin.y + d->attrs.brushOrg.y};
  *out = r;
  return true;
}

// A brush named by handle or by system colour index + 1.
HGDIOBJ BrushHandle(HBRUSH hbr) {
  uintptr_t v = (uintptr_t)hbr;
  // Win32 lets callers pass a colour index plus one in place of a handle. (HBRUSH)6, for instance,
  // is COLOR_WINDOW + 1 and gives GetSysColorBrush(5). Zero is no index and is passed on as it is.
  if (v >= 1 && v <= COLOR_INFOBK + 1) return GetSysColorBrush((int)v - 1);
  return hbr;
}

// 16 bits means 5-5-5 here; CreateDIBSection looks at the masks itself to tell 5-6-5 apart. Other
// depths, 0 among them, give Invalid, which callers must check for.
raster::Format FormatForBits(int bpp) {
  switch (bpp) {
    case 1: return raster::Format::Bpp1;
    case 4: return raster::Format::Bpp4;
    case 8: return raster::Format::Bpp8;
    case 16: return raster::Format::Rgb555;
    case 24: return raster::Format::Bgr24;
    case 32: return raster::Format::Bgrx32;
  }
  return raster::Format::Invalid;
}

// Sizes of a packed DIB's header with masks and colours, and of its bits.
bool DibSizes(const BITMAPINFO* bmi, size_t* infoSize, size_t* bitsSize) {
  if (!bmi) return false;
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  // A negative height is allowed and marks a DIB stored top row first; a width must be positive.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0) return false;
  // Widened before abs, as the smallest 32-bit height has no positive counterpart in an int.
  if (h.biWidth > raster::kMaxDimension || std::abs((long long)h.biHeight) > raster::kMaxDimension) return false;
  size_t colors = h.biClrUsed;
  // A count of 0 stands for the full table at these depths: 4 bits give 16 entries, so a 40-byte
  // header makes an infoSize of 40 + 16 * 4 = 104.
  if (h.biBitCount <= 8 && colors == 0) colors = (size_t)1 << h.biBitCount;
  if (h.biBitCount > 8 && h.biCompression != BI_BITFIELDS) colors = h.biClrUsed;
  // With the plain 40-byte header the three colour masks follow it as 12 extra bytes; longer
  // headers hold them inside.
  size_t masks = (h.biCompression == BI_BITFIELDS && h.biSize == sizeof(BITMAPINFOHEADER)) ? 12 : 0;
  *infoSize = h.biSize + masks + colors * 4;
  // For these compressions the byte count does not follow from width and height, so the header has
  // to state it.
  if (h.biCompression == 1 || h.biCompression == 2) {
    *bitsSize = h.biSizeImage;
  } else {
    // Rows are padded to 32 bits: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8 words, 32
    // bytes. The 64-bit product keeps wide rows from overflowing.
    uint64_t stride = (((uint64_t)h.biWidth * h.biBitCount + 31) / 32) * 4;
    *bitsSize = (size_t)(stride * (uint64_t)std::abs((long long)h.biHeight));
  }
  return true;
}

bool LoadPackedDib(const BITMAPINFO* bmi, const void* bits, raster::Bitmap& out) {
  size_t infoSize, bitsSize;
  // No length comes with bits, so the caller must supply as many bytes as the header implies.
  if (!DibSizes(bmi, &infoSize, &bitsSize) || !bits) return false;
  return raster::LoadDib(bmi, infoSize, bits, bitsSize, out);
}

// The pointer is borrowed: it holds no share in the object and is good only until the bitmap is
// deleted.
BitmapObj* BitmapOf(HGDIOBJ h) {
  auto o = Find(h);
  return o && o->type == Object::kBitmap ? static_cast<BitmapObj*>(o.get()) : nullptr;
}

HBITMAP NewBitmap(raster::Format f, int w, int h) {
  auto b = std::make_shared<BitmapObj>();
  if (!b->bitmap.Create(f, w, h)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The object gets its handle only after its pixels exist, so a failed Create leaves no handle
  // behind.
  return (HBITMAP)Add(b);
}

// Copies `src` (same size) into `dst` converting the format; 1-bit ends use
// the colour tables.
bool CopyInto(const raster::BitmapView& src, const raster::BitmapView& dst) {
  raster::Bitmap conv;
  raster::MonoColors mono;
  mono.monoUsesColorTable = true;
  // Converting first, to the format and colour table of dst, means that the blit below copies
  // between equal formats.
  if (!raster::ConvertBitmap(src, dst.format, conv, mono, dst.colors, dst.colorCount)) return false;
  raster::DrawContext ctx;
  return raster::BitBlt(dst, RECT{0, 0, dst.width, dst.height}, &conv.View(), POINT{0, 0}, nullptr,
                        raster::kSrcCopy, ctx);
}

}  // namespace kv::gdi

// ---------------------------------------------------------------------------
// Bitmaps

KVAPI HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  Dc* d = DcOf(hdc);
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Empty or negative sizes give a 1 by 1 monochrome bitmap instead of an error.
  if (cx <= 0 || cy <= 0) return NewBitmap(raster::Format::Bpp1, 1, 1);
  const raster::BitmapView* v = d->View();
  raster::Format f = v ? v->format : raster::Format::Bgrx32;
  // Only a memory context passes on the format of its bitmap, which is why a fresh one yields a
  // monochrome result; other kinds get 32 bits.
  if (d->kind != Dc::kMemory) f = raster::Format::Bgrx32;
  return NewBitmap(f, cx, cy);
}

KVAPI HBITMAP WINAPI CreateBitmap(int w, int h, UINT planes, UINT bpp, const VOID* bits) {
  raster::Format f = FormatForBits((int)bpp);
  if (planes != 1 || f == raster::Format::Invalid || w <= 0 || h <= 0) {
    // A zero side wins over the other faults: width 0 with an unknown depth still gives the 1 by 1
    // bitmap, while a negative width with a non-zero height is an error.
    if (w == 0 || h == 0) return NewBitmap(raster::Format::Bpp1, 1, 1);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HBITMAP hb = NewBitmap(f, w, h);
  if (hb && bits) {
    // Device bitmap rows are padded to 16 bits, top row first.
    BitmapObj* b = BitmapOf(hb);
    // For example 5 pixels of 24 bits are 120 bits, (120 + 15) / 16 = 8 units, 16 bytes. The
    // stored rows may be padded differently, so the copy takes the smaller of the two lengths.
    size_t rowIn = (((size_t)w * bpp + 15) / 16) * 2;
    size_t rowOut = (size_t)raster::StrideFor(f, w);
    for (int y = 0; y < h; ++y)
      memcpy(b->bitmap.View().Row(y), (const uint8_t*)bits + (size_t)y * rowIn, std::min(rowIn, rowOut));
  }
  return hb;
}

KVAPI HBITMAP WINAPI CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* h, DWORD init, const VOID* bits,
                                    const BITMAPINFO* bmi, UINT usage) {
  if (!h) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The bitmap is compatible with the context: monochrome for a fresh memory
  // context.
  HBITMAP hb = CreateCompatibleBitmap(hdc, h->biWidth, std::abs(h->biHeight));
  if (!hb) return nullptr;
  // The size came from h, but the pixels are described by bmi. Without CBM_INIT the bitmap stays
  // as it was created.
  if ((init & CBM_INIT) && bits && bmi) {
    if (!SetDIBits(hdc, hb, 0, (UINT)std::abs(bmi->bmiHeader.biHeight), bits, bmi, usage)) {
      // Zero lines set counts as failure, and the bitmap must go because the caller never receives
      // its handle.
      DeleteObject(hb);
      return nullptr;
    }
  }
  return hb;
}

KVAPI HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* bmi, UINT usage, VOID** ppvBits, HANDLE section,
                                      DWORD) {
  // Cleared before any check, so that a caller sees a null pointer after each failure below.
  if (ppvBits) *ppvBits = nullptr;
  size_t infoSize, bitsSize;
  if (section || !DibSizes(bmi, &infoSize, &bitsSize) || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  // The masks follow the header in the order red, green, blue. A green mask of 0x07E0 is six bits
  // wide, bits 5 to 10, which tells 5-6-5 from 5-5-5.
  bool b565 = h.biCompression == BI_BITFIELDS && h.biBitCount == 16 &&
              ((const DWORD*)((const uint8_t*)bmi + h.biSize))[1] == 0x07E0;
  raster::Format f = raster::FormatForBitCount(h.biBitCount, b565);
  if (f == raster::Format::Invalid || (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = std::make_shared<BitmapObj>();
  b->dib = true;
  b->dibHeader = h;
  // Allocation without exceptions lets failure be reported through the last error; the trailing ()
  // sets the pixels to zero.
  b->dibBytes.reset(new (std::nothrow) uint8_t[bitsSize ? bitsSize : 1]());
  if (!b->dibBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->dibMemory = b->dibBytes.get();
  if (raster::IsIndexed(f)) {
    // The table is whatever infoSize counts beyond the header: for 16 colours (104 - 40) / 4 = 16.
    size_t n = (infoSize - h.biSize) / 4;
    const RGBQUAD* c = (const RGBQUAD*)((const uint8_t*)bmi + h.biSize);
    b->dibColors.assign(c, c + n);
    if (b->dibColors.empty()) b->dibColors = raster::DefaultColors(f);
  }
  // The view points into dibMemory and dibColors of this same object, so neither may be
  // reallocated while the view is in use. The sign of biHeight is passed as a flag, its size as
  // the height.
  b->dibView = raster::MakeView(f, h.biWidth, std::abs(h.biHeight), b->dibMemory,
                                (ptrdiff_t)raster::StrideFor(f, h.biWidth), h.biHeight > 0,
                                b->dibColors.empty() ? nullptr : b->dibColors.data(), (uint32_t)b->dibColors.size());
  if (!b->dibView.Valid()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The caller draws straight into this memory, but the bitmap object owns it: the pointer ends
  // with the bitmap.
  if (ppvBits) *ppvBits = b->dibMemory;
  return (HBITMAP)Add(b);
}

KVAPI int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, LPVOID out, LPBITMAPINFO bmi,
                           UINT usage) {
  BitmapObj* b = BitmapOf(hbm);
  if (!b || !bmi || !DcOf(hdc) || bmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const raster::BitmapView& v = b->View();
  BITMAPINFOHEADER& h = bmi->bmiHeader;
  // A query without a buffer copies no pixels. With a bit count of 0 the header is filled in as
  // well; otherwise it is left alone and only the number of rows is returned.
  if (!out) {
    // Describe the bitmap when no bits are asked for.
    if (h.biBitCount == 0) {
      BITMAPINFOHEADER d;
      raster::DescribeDib(v, d);
      h = d;
      // Reported as positive, which describes the rows as bottom-up.
      h.biHeight = std::abs(h.biHeight);
      h.biSizeImage = (DWORD)(raster::StrideFor(v.format, v.width) * (uint64_t)v.height);
    }
    return v.height;
  }
  raster::Format f = FormatForBits(h.biBitCount);
  if (f == raster::Format::Invalid || h.biWidth != v.width || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  bool bottomUp = h.biHeight > 0;
  raster::Bitmap conv;
  raster::MonoColors mono;
  mono.monoUsesColorTable = true;
  std::vector<RGBQUAD> table;
  // A 1-bit result gets a fixed table, index 0 black and index 1 white, so that the caller's bits
  // do not depend on a table of the source.
  if (f == raster::Format::Bpp1) table = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
  if (!raster::ConvertBitmap(v, f, conv, mono, table.empty() ? nullptr : table.data(), (uint32_t)table.size()))
    return 0;
  if (raster::IsIndexed(f)) {
    RGBQUAD* dst = bmi->bmiColors;
    // The caller's structure must have room for the colours after its header, up to 256 of them at
    // 8 bits.
    for (size_t i = 0; i < conv.Colors().size() && i < ((size_t)1 << h.biBitCount); ++i) dst[i] = conv.Colors()[i];
  }
  uint64_t stride = raster::StrideFor(f, v.width);
  UINT height = (UINT)v.height;
  if (start >= height) return 0;
  UINT n = std::min(lines, height - start);
  for (UINT i = 0; i < n; ++i) {
    // Row i of the output is DIB row start + i, counted from the bottom for
    // a bottom-up DIB.
    UINT dibRow = start + i;
    // In a bottom-up DIB of a bitmap 10 rows high, start 2 and i 0 take bitmap row 10 - 1 - 2 = 7.
    int srcY = bottomUp ? (int)(height - 1 - dibRow) : (int)dibRow;
    memcpy((uint8_t*)out + (size_t)i * stride, conv.View().Row(srcY), (size_t)stride);
  }
  // The size of the whole image, even when fewer lines were copied.
  h.biSizeImage = (DWORD)(stride * height);
  return (int)n;
}

KVAPI int WINAPI SetDIBits(HDC, HBITMAP hbm, UINT start, UINT lines, const VOID* bits, const BITMAPINFO* bmi,
                           UINT usage) {
  BitmapObj* b = BitmapOf(hbm);
  raster::Bitmap src;
  if (!b || usage != DIB_RGB_COLORS || !LoadPackedDib(bmi, bits, src)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const raster::BitmapView& dst = b->View();
  raster::Bitmap conv;
  raster::MonoColors mono;
  mono.monoUsesColorTable = true;
  if (!raster::ConvertBitmap(src.View(), dst.format, conv, mono, dst.colors, dst.colorCount)) return 0;
  int h = src.height();
  bool bottomUp = bmi->bmiHeader.biHeight > 0;
  int n = 0;
  for (UINT i = 0; i < lines; ++i) {
    int dibRow = (int)(start + i);
    if (dibRow >= h) break;
    int y = bottomUp ? h - 1 - dibRow : dibRow;
    // Skips instead of stopping, because bottom-up rows begin at the far end. With 10 source rows
    // and 8 in the bitmap, DIB rows 0 and 1 fall on y 9 and 8 and are passed over; row 2 lands on
    // y 7, and 8 lines are counted.
    if (y >= dst.height) continue;
    // Only the row length of the narrower image is copied, so neither row is overrun.
    size_t bytes = (size_t)std::min(raster::StrideFor(dst.format, std::min(dst.width, src.width())),
                                    raster::StrideFor(dst.format, dst.width));
    memcpy(dst.Row(y), conv.View().Row(y), bytes);
    ++n;
  }
  return n;
}

KVAPI HBITMAP WINAPI LoadBitmapA(HINSTANCE inst, LPCSTR name) {
  HRSRC r = FindResourceA(inst, name, RT_BITMAP);
  if (!r) return nullptr;
  HGLOBAL g = LoadResource(inst, r);
  const BITMAPINFO* bmi = g ? (const BITMAPINFO*)LockResource(g) : nullptr;
  DWORD size = SizeofResource(inst, r);
  size_t infoSize, bitsSize;
  // The resource's real size bounds what is read: the header must fit before it is examined, and
  // infoSize must not exceed size, or size - infoSize below would wrap round.
  if (!bmi || size < sizeof(BITMAPINFOHEADER) || !DibSizes(bmi, &infoSize, &bitsSize) || infoSize > size) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  raster::Bitmap dib;
  if (!raster::LoadDib(bmi, infoSize, (const uint8_t*)bmi + infoSize, size - infoSize, dib)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // A 1-bit resource stays monochrome; other depths become 32-bit.
  bool mono = dib.format() == raster::Format::Bpp1;
  auto b = std::make_shared<BitmapObj>();
  raster::MonoColors mc;
  mc.monoUsesColorTable = true;
  if (!raster::ConvertBitmap(dib.View(), mono ? raster::Format::Bpp1 : raster::Format::Bgrx32, b->bitmap, mc))
    return nullptr;
  return (HBITMAP)Add(b);
}

// ---------------------------------------------------------------------------
// Blits

KVAPI BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  Dc* d = DcOf(hdc);
  if (d && d->printer) return d->printer->PatBlt(x, y, w, h, rop);
  const raster::BitmapView* v = d ? d->View() : nullptr;
  if (!v) return FALSE;
  raster::Brush br;
  bool null;
  if (!RasterBrush(d, d->brush, &br, &null)) return FALSE;
  uint8_t r3 = raster::Rop3FromDword(rop);
  // Nothing is painted with a null brush, yet the call succeeds. Operations that ignore the
  // pattern, such as DSTINVERT, still go on.
  if (null && raster::RopUsesPattern(r3)) return TRUE;
  // Negative extents name the rectangle from the other side.
  int l = std::min(x, x + w), t = std::min(y, y + h), r = std::max(x, x + w), b = std::max(y, y + h);
  raster::Region clip;
  raster::DrawContext ctx = Context(d, &clip);
  // For x = 10 and w = -4 the rectangle runs from 6 to 10 before the context's origin is added.
  RECT rc{l + d->origin.x, t + d->origin.y, r + d->origin.x, b + d->origin.y};
  return raster::PatBlt(*v, rc, br, r3, ctx);
}

KVAPI BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hsrc, int x1, int y1, DWORD rop) {
  Dc* d = DcOf(hdc);
  if (d && d->printer) return PrinterBlt(d, x, y, cx, cy, hsrc, x1, y1, cx, cy, rop, false);
  const raster::BitmapView* v = d ? d->View() : nullptr;
  if (!v) return FALSE;
  uint8_t r3 = raster::Rop3FromDword(rop);
  const raster::BitmapView* sv = nullptr;
  POINT so{0, 0};
  // The source context is looked up only if the operation reads it, so BLACKNESS or PATCOPY work
  // with a null hsrc.
  if (raster::RopUsesSource(r3)) {
    Dc* s = DcOf(hsrc);
    sv = s ? s->View() : nullptr;
    if (!sv) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    so = POINT{x1 + s->origin.x, y1 + s->origin.y};
  }
  raster::Brush br;
  bool null = false;
  RasterBrush(d, d->brush, &br, &null);
  raster::Region clip;
  raster::DrawContext ctx = Context(d, &clip);
  RECT rc{x + d->origin.x, y + d->origin.y, x + cx + d->origin.x, y + cy + d->origin.y};
  if (rc.right < rc.left) std::swap(rc.left, rc.right);
  if (rc.bottom < rc.top) std::swap(rc.top, rc.bottom);
  // A null brush is passed as no brush at all, so that the filler colour from RasterBrush is not
  // painted.
  return raster::BitBlt(*v, rc, sv, so, null ? nullptr : &br, r3, ctx);
}

namespace {
raster::StretchMode ModeOf(int m) {
  switch (m) {
    case WHITEONBLACK: return raster::StretchMode::WhiteOnBlack;
    case COLORONCOLOR: return raster::StretchMode::ColorOnColor;
    case HALFTONE: return raster::StretchMode::Halftone;
  }
  // BLACKONWHITE and unknown modes end up here.
  return raster::StretchMode::BlackOnWhite;
}
}  // namespace

KVAPI BOOL WINAPI StretchBlt(HDC hdc, int xd, int yd, int wd, int hd, HDC hsrc, int xs, int ys, int ws, int hs,
                             DWORD rop) {
  Dc* d = DcOf(hdc);
  if (d && d->printer) return PrinterBlt(d, xd, yd, wd, hd, hsrc, xs, ys, ws, hs, rop, true);
  const raster::BitmapView* v = d ? d->View() : nullptr;
  if (!v) return FALSE;
  uint8_t r3 = raster::Rop3FromDword(rop);
  const raster::BitmapView* sv = nullptr;
  raster::Extent se{xs, ys, ws, hs};
  if (raster::RopUsesSource(r3)) {
    Dc* s = DcOf(hsrc);
    sv = s ? s->View() : nullptr;
    if (!sv) return FALSE;
    se.x += s->origin.x;
    se.y += s->origin.y;
  }
  raster::Brush br;
  bool null = false;
  RasterBrush(d, d->brush, &br, &null);
  raster::Region clip;
  raster::DrawContext ctx = Context(d, &clip);
  // The extents keep their signs, unlike in BitBlt, since in this Win32 call differing signs of
  // source and destination ask for a mirrored picture.
  raster::Extent de{xd + d->origin.x, yd + d->origin.y, wd, hd};
  return raster::StretchBlt(*v, de, sv, se, null ? nullptr : &br, r3, ModeOf(d->attrs.stretchMode), ctx);
}

KVAPI int WINAPI StretchDIBits(HDC hdc, int xd, int yd, int wd, int hd, int xs, int ys, int ws, int hs,
                               const VOID* bits, const BITMAPINFO* bmi, UINT usage, DWORD rop) {
  Dc* d = DcOf(hdc);
  if (d && d->printer) {
    return d->printer->StretchDIBits(xd, yd, wd, hd, xs, ys, ws, hs, bits, bmi, usage, rop);
  }
  const raster::BitmapView* v = d ? d->View() : nullptr;
  raster::Bitmap src;
  if (!v || usage != DIB_RGB_COLORS || !LoadPackedDib(bmi, bits, src)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The source rectangle of a bottom-up DIB is measured from its bottom row.
  int top = bmi->bmiHeader.biHeight > 0 ? src.height() - ys - hs : ys;
  // The top is counted from the upper edge: 100 rows with ys 10 and hs 30 give 100 - 10 - 30 = 60
  // for a bottom-up DIB, and 10 for a top-down one.
  raster::Extent se{xs, top, ws, hs};
  raster::Brush br;
  bool null = false;
  RasterBrush(d, d->brush, &br, &null);
  raster::Region clip;
  raster::DrawContext ctx = Context(d, &clip);
  // A device-independent bitmap brings its colours: a 1-bit one is drawn
  // in the two colours of its table, not in the text and background colours.
  ctx.mono.monoUsesColorTable = true;
  raster::Extent de{xd + d->origin.x, yd + d->origin.y, wd, hd};
  if (!raster::StretchBlt(*v, de, &src.View(), se, null ? nullptr : &br, raster::Rop3FromDword(rop),
                          ModeOf(d->attrs.stretchMode), ctx))
    return 0;
  // Success is answered with the number of source lines, not of lines painted.
  return std::abs(hs);
}

// ---------------------------------------------------------------------------
// Shapes: built once (platform/engine/shapes.h) and handed to the printer's
// engine or painted here with the engine's painter, so that both come out
// the same.

namespace {

// Paints a shape on the context's pixels.
bool PaintShape(Dc* d, const engine::Shape& s) {
  const raster::BitmapView* v = d->View();
  if (!v) return false;
  engine::PaintState st = engine::PaintStateOf(d->attrs);
  // The same anchor as in RasterBrush, so a pattern drawn in a shape lines up with one drawn by
  // PatBlt.
  st.brushOrg = POINT{d->origin.x + d->attrs.brushOrg.x, d->origin.y + d->attrs.brushOrg.y};
  // The pattern is taken from the selected brush object by address, so that brush must stay alive
  // until PaintPathOn returns.
  if (auto o = Find(d->brush); o && o->type == Object::kBrush && static_cast<BrushObj*>(o.get())->style == BS_PATTERN)
    st.pattern = &static_cast<BrushObj*>(o.get())->pattern.View();
  raster::Region clip = d->DeviceClip();
  // Shapes are built in the context's own coordinates; its origin is added only here, on the way
  // to pixels.
  raster::Path outline = engine::RasterPath(s.outline, d->origin.x, d->origin.y);
  raster::Path area = s.ownArea ? engine::RasterPath(s.area, d->origin.x, d->origin.y) : raster::Path();
  // The fill follows the outline unless the shape carries a separate area. A null path leaves out
  // that half, fill or stroke.
  return engine::PaintPathOn(*v, &clip, s.fill ? (s.ownArea ? &area : &outline) : nullptr,
                             s.stroke ? &outline : nullptr, st);
}

// A built shape to the context's device.
BOOL Draw(Dc* d, bool built, const engine::Shape& s) {
  // Covers a bad context and a shape that could not be built, so the calls below can pass both
  // results on unchecked.
  if (!d || !built) return FALSE;
  if (d->printer) return d->printer->DrawShape(s);
  return PaintShape(d, s);
}

}  // namespace

KVAPI BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
  Dc* d = DcOf(hdc);
  if (!d) return FALSE;
  if (old) *old = d->attrs.cur;
  d->attrs.cur = POINT{x, y};
  return TRUE;
}

KVAPI BOOL WINAPI LineTo(HDC hdc, int x, int y) {
  Dc* d = DcOf(hdc);
  if (!d) return FALSE;
  // The printer front sends one-pixel lines to the driver's line hook.
  if (d->printer) return d->printer->LineTo(x, y);
  engine::Shape s;
  bool built = engine::LineShape(d->attrs.cur, POINT{x, y}, &s);
  // Moved only after the line has taken the old position as its start, and moved even if the line
  // could not be built.
  d->attrs.cur = POINT{x, y};
  return Draw(d, built, s);
}

KVAPI BOOL WINAPI Rectangle(HDC hdc, int l, int t, int r, int b) {
  engine::Shape s;
  // Draw receives s by reference and looks into it only after its arguments are evaluated, by
  // which time the shape has been built. The calls below depend on the same order.
  return Draw(DcOf(hdc), engine::RectangleShape(l, t, r, b, &s), s);
}

KVAPI BOOL WINAPI Ellipse(HDC hdc, int l, int t, int r, int b) {
  engine::Shape s;
  return Draw(DcOf(hdc), engine::EllipseShape(l, t, r, b, &s), s);
}

KVAPI BOOL WINAPI Polygon(HDC hdc, const POINT* pts, int n) {
  engine::Shape s;
  // A polygon is built as a list of one; the builder takes the point counts by address, hence the
  // local copy.
  INT count = n;
  return Draw(DcOf(hdc), engine::PolyPolygonShape(pts, &count, 1, &s), s);
}

KVAPI BOOL WINAPI Polyline(HDC hdc, const POINT* pts, int n) {
  engine::Shape s;
  return Draw(DcOf(hdc), engine::PolylineShape(pts, n, &s), s);
}

namespace {
int BrushRect(HDC hdc, const RECT* rc, HBRUSH hbr, uint8_t rop) {
  Dc* d = DcOf(hdc);
  if (d && d->printer && rc) {
    // The brush is the context's for this one call.
    auto o = Find(BrushHandle(hbr));
    if (!o || o->type != Object::kBrush) return 0;
    // Saved before Use puts the given brush in place and assigned back after the call, whether the
    // printer succeeded or not.
    engine::DcAttributes keep = d->attrs;
    d->Use(*o);
    // The printer takes a full operation code, not the one-byte form. Anything but kPatCopy
    // becomes DSTINVERT, so a caller with a third operation would need its own case here.
    DWORD code = rop == raster::kPatCopy ? PATCOPY : DSTINVERT;
    bool ok = d->printer->PatBlt(rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top, code);
    d->attrs.Assign(keep);
    return ok ? 1 : 0;
  }
  const raster::BitmapView* v = d ? d->View() : nullptr;
  if (!v || !rc) return 0;
  raster::Brush br;
  bool null;
  if (!RasterBrush(d, BrushHandle(hbr), &br, &null)) return 0;
  // A null brush leaves the pixels alone and still counts as success.
  if (null) return 1;
  raster::Region clip;
  raster::DrawContext ctx = Context(d, &clip);
  RECT r{rc->left + d->origin.x, rc->top + d->origin.y, rc->right + d->origin.x, rc->bottom + d->origin.y};
  return raster::PatBlt(*v, r, br, rop, ctx) ? 1 : 0;
}
}  // namespace

KVAPI int WINAPI FillRect(HDC hdc, const RECT* rc, HBRUSH hbr) { return BrushRect(hdc, rc, hbr, raster::kPatCopy); }

KVAPI int WINAPI FrameRect(HDC hdc, const RECT* rc, HBRUSH hbr) {
  // An empty rectangle has no frame and succeeds; only a missing one fails.
  if (!rc || rc->right <= rc->left || rc->bottom <= rc->top) return rc ? 1 : 0;
  // One-pixel strips inside the rectangle: for 0, 0, 10, 5 the top strip is row 0 and the bottom
  // one row 4. They overlap at the corners, which does no harm to a copied brush but would cancel
  // out under an inverting operation.
  RECT sides[4] = {{rc->left, rc->top, rc->right, rc->top + 1},
                   {rc->left, rc->bottom - 1, rc->right, rc->bottom},
                   {rc->left, rc->top, rc->left + 1, rc->bottom},
                   {rc->right - 1, rc->top, rc->right, rc->bottom}};
  for (auto& s : sides)
    if (!BrushRect(hdc, &s, hbr, raster::kPatCopy)) return 0;
  return 1;
}

KVAPI BOOL WINAPI DrawFocusRect(HDC hdc, const RECT* rc) {
  Dc* d = DcOf(hdc);
  const raster::BitmapView* v = d ? d->View() : nullptr;
  if (!v || !rc) return FALSE;
  // Every other pixel of the frame is inverted, so drawing it twice removes it.
  raster::Region clip;
  raster::DrawContext ctx = Context(d, &clip);
  // Inverting does not read the brush, so its colour has no effect; PatBlt merely needs one.
  raster::Brush none = raster::Brush::SolidColor(0);
  auto dot = [&](int x, int y) {
    RECT r{x + d->origin.x, y + d->origin.y, x + d->origin.x + 1, y + d->origin.y + 1};
    raster::PatBlt(*v, r, none, raster::kDstInvert, ctx);
  };
  for (int x = rc->left; x < rc->right; x += 2) {
    dot(x, rc->top);
    // In a frame one row high both edges are the same row, and a second inversion would wipe out
    // the first.
    if (rc->bottom - 1 > rc->top) dot(x, rc->bottom - 1);
  }
  // The corners belong to the loop above, so this one starts two rows down and stops before the
  // last. A 5 by 5 frame gets x 0, 2 and 4 on rows 0 and 4, then row 2 at both sides: 8 dots.
  for (int y = rc->top + 2; y < rc->bottom - 1; y += 2) {
    dot(rc->left, y);
    if (rc->right - 1 > rc->left) dot(rc->right - 1, y);
  }
  return TRUE;
}

KVAPI BOOL WINAPI InvertRect(HDC hdc, const RECT* rc) {
  // The black brush does not show in the result, but BrushRect needs a real one: a null brush
  // would make it return before inverting.
  return BrushRect(hdc, rc, (HBRUSH)GetStockObject(BLACK_BRUSH), raster::kDstInvert) != 0;
}

// ---------------------------------------------------------------------------
// Regions

namespace {
// Borrowed like the result of BitmapOf: the pointer must not be used after the region is deleted.
RegionObj* RegionOf(HGDIOBJ h) {
  auto o = Find(h);
  return o && o->type == Object::kRegion ? static_cast<RegionObj*>(o.get()) : nullptr;
}
int Kind(const raster::Region& r) {
  if (r.IsEmpty()) return NULLREGION;
  return r.RectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}
HRGN NewRegion(raster::Region r) {
  auto o = std::make_shared<RegionObj>();
  o->region = std::move(r);
  return (HRGN)Add(o);
}
}  // namespace

KVAPI HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2) {
  // Corners may come in any order: 10, 10, 2, 4 becomes 2, 4, 10, 10.
  RECT r{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
  return NewRegion(raster::Region(r));
}

KVAPI HRGN WINAPI CreateRectRgnIndirect(const RECT* r) {
  return r ? CreateRectRgn(r->left, r->top, r->right, r->bottom) : nullptr;
}

KVAPI HRGN WINAPI CreatePolygonRgn(const POINT* pts, int n, int mode) {
  if (!pts || n < 0 || (mode != ALTERNATE && mode != WINDING)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  raster::Region r;
  // Fewer than three points enclose nothing, so the caller gets a valid handle to an empty region,
  // not an error.
  if (n >= 3) {
    std::vector<raster::PointD> p;
    for (int i = 0; i < n; ++i) p.push_back({(double)pts[i].x, (double)pts[i].y});
    raster::Path path;
    path.AddPolygon(p.data(), p.size());
    if (!raster::FillPathRegion(path, mode == WINDING ? raster::FillMode::Winding : raster::FillMode::Alternate, r))
      return nullptr;
  }
  return NewRegion(std::move(r));
}

KVAPI int WINAPI CombineRgn(HRGN dst, HRGN a, HRGN b, int mode) {
  RegionObj* d = RegionOf(dst);
  RegionObj* ra = RegionOf(a);
  // RGN_COPY ignores b, which may then be null; a stands in for it so that the check below passes.
  RegionObj* rb = mode == RGN_COPY ? ra : RegionOf(b);
  if (!d || !ra || !rb || mode < RGN_AND || mode > RGN_COPY) return ERROR;
  raster::RegionOp op = (raster::RegionOp)mode;  // same values as RGN_AND .. RGN_COPY
  if (!d->region.Combine(ra->region, rb->region, op)) return ERROR;
  return Kind(d->region);
}

KVAPI BOOL WINAPI FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr) {
  Dc* d = DcOf(hdc);
  RegionObj* r = RegionOf(hrgn);
  if (d && d->printer && r) {
    // The rectangles go to FillRect as they are, since it takes the context's coordinates. A
    // failure stops the loop with the earlier ones already sent.
    for (const RECT& rc : r->region.Rects())
      if (!FillRect(hdc, &rc, hbr)) return FALSE;
    return TRUE;
  }
  const raster::BitmapView* v = d ? d->View() : nullptr;
  if (!v || !r) return FALSE;
  raster::Brush br;
  bool null;
  if (!RasterBrush(d, BrushHandle(hbr), &br, &null)) return FALSE;
  if (null) return TRUE;
  raster::Region cover = r->region;
  // Moves a copy to device coordinates; the caller's region stays where it is.
  cover.Offset(d->origin.x, d->origin.y);
  raster::Region clip;
  raster::DrawContext ctx = Context(d, &clip);
  return raster::FillRegion(*v, cover, br, raster::kPatCopy, ctx);
}

KVAPI BOOL WINAPI FrameRgn(HDC hdc, HRGN hrgn, HBRUSH hbr, int w, int h) {
  RegionObj* r = RegionOf(hrgn);
  if (!r || w < 0 || h < 0) return FALSE;
  // The frame is the region less the region shrunk by w and h.
  raster::Region inner = r->region;
  // A point stays inside only if it lies in all four shifted copies too. For a 10 by 10 region
  // with w 2 and h 1 that leaves x 2 to 8 and y 1 to 9, so the frame is 2 wide at the sides and 1
  // high at top and bottom.
  for (auto [dx, dy] : {std::pair<int, int>{w, 0}, {-w, 0}, {0, h}, {0, -h}}) {
    raster::Region s = r->region;
    s.Offset(dx, dy);
    inner.Combine(inner, s, raster::RegionOp::And);
  }
  raster::Region frame;
  frame.Combine(r->region, inner, raster::RegionOp::Diff);
  // A temporary handle lets FillRgn do the work for printers and bitmaps alike; it is deleted
  // whatever the result.
  HRGN tmp = NewRegion(std::move(frame));
  BOOL ok = FillRgn(hdc, tmp, hbr);
  DeleteObject(tmp);
  return ok;
}

KVAPI BOOL WINAPI PtInRegion(HRGN hrgn, int x, int y) {
  RegionObj* r = RegionOf(hrgn);
  return r && r->region.Contains(x, y);
}

KVAPI int WINAPI GetRgnBox(HRGN hrgn, LPRECT rc) {
  RegionObj* r = RegionOf(hrgn);
  if (!r || !rc) return ERROR;
  *rc = r->region.Bounds();
  return Kind(r->region);
}

KVAPI int WINAPI OffsetRgn(HRGN hrgn, int x, int y) {
  RegionObj* r = RegionOf(hrgn);
  if (!r) return ERROR;
  r->region.Offset(x, y);
  return Kind(r->region);
}

KVAPI int WINAPI SelectClipRgn(HDC hdc, HRGN hrgn) {
  Dc* d = DcOf(hdc);
  if (!d) return ERROR;
  // No region means no clipping of the caller's own, which is a different state from an empty
  // region, where hasClip stays true and nothing shows.
  if (!hrgn) {
    d->hasClip = false;
    d->clip.Clear();
    d->ClipChanged();
    return SIMPLEREGION;
  }
  RegionObj* r = RegionOf(hrgn);
  if (!r) return ERROR;
  d->clip = r->region;  // a copy: the region may be deleted afterwards
  d->hasClip = true;
  // Each change to clip or hasClip in these calls is followed by ClipChanged; a new call that
  // alters them has to do the same.
  d->ClipChanged();
  return Kind(d->clip);
}

KVAPI int WINAPI IntersectClipRect(HDC hdc, int l, int t, int r, int b) {
  Dc* d = DcOf(hdc);
  if (!d) return ERROR;
  // Reversed edges are not swapped as in CreateRectRgn but collapse: l 10 and r 4 give a right
  // edge of 10, an empty rectangle.
  RECT rc{l, t, std::max(l, r), std::max(t, b)};
  // Without a clip there is nothing to intersect, so the rectangle itself becomes the clip.
  if (!d->hasClip) {
    d->clip.SetRect(rc);
    d->hasClip = true;
  } else {
    d->clip.Intersect(rc);
  }
  d->ClipChanged();
  return Kind(d->clip);
}

KVAPI int WINAPI GetClipBox(HDC hdc, LPRECT rc) {
  Dc* d = DcOf(hdc);
  if (!d || !rc) return ERROR;
  raster::Region c = d->DeviceClip();
  // Back from device to the context's coordinates, the reverse of the shift in FillRgn: with the
  // origin at (10, 20) a box 10, 20, 110, 220 is reported as 0, 0, 100, 200.
  c.Offset(-d->origin.x, -d->origin.y);
  *rc = c.Bounds();
  return Kind(c);
}
