// The raster engine stand-in: entry points by ordinal (see exports.cpp).
#pragma once

#include "contracts/rasterapi.h"

// Recording: every call is reported as one text line ("ordinal arguments").
typedef void (*RastLogFn)(void* context, const char* line);

namespace kvrast {
// Tests: images of 24 bits a pixel taken pixel by pixel, as every other image
// is (the reference of the row-wise form).
void UsePerPixelImages(bool on);
}  // namespace kvrast

extern "C" {
void RastSetLog(RastLogFn fn, void* context);
// Makes every call of one ordinal fail (0: none).
void RastFailOrdinal(DWORD ordinal);

RastPage RastCreatePage(LONG width, LONG height, LONG unitRows, LONG xres, LONG model);
DWORD RastDeletePage(RastPage page);
DWORD RastStartPage(DWORD mode, RastPage page);
DWORD RastEndPage(PFN_RastSink sink, JobContext* context, RastPage page);
DWORD RastAbortPage(RastPage page);
DWORD RastNextBand(DWORD units, PFN_RastSink sink, JobContext* context, RastPage page);
DWORD RastDiscardPath(RastPage page);
DWORD RastMoveTo(LONG x, LONG y, RastPage page);
DWORD RastMoveTo16(SHORT x, SHORT y, RastPage page);
DWORD RastLineTo(const POINT* pts, DWORD n, RastPage page);
DWORD RastLineTo16(const RastPoint16* pts, DWORD n, RastPage page);
DWORD RastBezierTo(const POINT* q, RastPage page);
DWORD RastBezierTo16(const RastPoint16* q, RastPage page);
DWORD RastCloseFigure(RastPage page);
DWORD RastRect(LONG l, LONG t, LONG w, LONG h, RastPage page);
DWORD RastRoundRect(LONG l, LONG t, LONG w, LONG h, LONG rx, LONG ry, RastPage page);
DWORD RastArc(const POINT* q, RastPage page);
DWORD RastEllipse(const POINT* q, RastPage page);
DWORD RastChord(const POINT* q, RastPage page);
DWORD RastPie(const POINT* q, RastPage page);
DWORD RastSpans(const LONG* v, LONG row, DWORD n, RastPage page);
DWORD RastSpans16(const SHORT* v, LONG row, DWORD n, RastPage page);
DWORD RastStroke(RastPage page);
DWORD RastFill(DWORD mode, RastPage page);
DWORD RastSetPixel(LONG x, LONG y, RastPage page);
DWORD RastSetWidth(DWORD w, RastPage page);
DWORD RastSetStyle(const DWORD* v, DWORD n, DWORD reserved, RastPage page);
DWORD RastSetCap(DWORD v, RastPage page);
DWORD RastSetJoin(DWORD v, RastPage page);
DWORD RastSetMiter(DWORD v, RastPage page);
DWORD RastSetColor(const BYTE* rgb, DWORD which, RastPage page);
DWORD RastSetPattern(const RastImage* img, DWORD mode, RastPage page);
DWORD RastUnused(RastPage page);
DWORD RastSetRop(DWORD v, RastPage page);
DWORD RastSetBackRop(DWORD v, RastPage page);
DWORD RastSetTransform(const LONG* six, RastPage page);
DWORD RastShiftOrigin(LONG dx, LONG dy, RastPage page);
DWORD RastSetScale(DWORD bits, RastPage page);
DWORD RastClipPath(DWORD mode, RastPage page);
DWORD RastSave(RastPage page);
DWORD RastRestore(RastPage page);
DWORD RastKeepPath(RastPage page);
// Samples the nearest source pixels during the call, only for rows of the open band (before the
// first band, the rest of the page), so an image crossing bands has to be sent again in each.
// Pixels outside the image's row window come out white.
DWORD RastImageOut(const RastImage* img, LONG x, LONG y, LONG w, LONG h, RastPage page);
// Mask and image are each scaled to the same w by h rectangle, so their sizes may differ. The mask
// is read as 1 bit a pixel whatever its own depth field says.
DWORD RastMaskedImage(const RastImage* mask, const RastImage* img, LONG x, LONG y, LONG w, LONG h, RastPage page);
// Drawn at one page unit per source pixel, still subject to the page transform. A raster operation
// that needs a source is replaced by a plain foreground fill.
DWORD RastBitmap1(const RastImage* img, LONG x, LONG y, DWORD reserved, RastPage page);
// Keeps the pointer, not a copy: pal must outlive the image calls that use img. Entries are four
// bytes, red first; indexes from n up give black for 0, otherwise white.
DWORD RastPalette(DWORD n, const BYTE* pal, RastImage* img, RastPage page);
DWORD RastGlyphSlots(DWORD n, RastPage page);
// Copies the bits, with rows padded to whole bytes: 10 by 3 needs 2 * 3 = 6 bytes. Missing bytes
// become zero, surplus ones are ignored.
DWORD RastGlyphAdd(DWORD reserved, DWORD w, DWORD h, DWORD bytes, const BYTE* bits, DWORD index, RastPage page);
// The glyph is sampled here, so its slot may be refilled or dropped before the band is painted.
DWORD RastGlyphDraw(LONG x, LONG y, DWORD index, RastPage page);
DWORD RastGlyphDrop(DWORD index, RastPage page);
DWORD RastColorSetting(DWORD v, RastPage page);
}
