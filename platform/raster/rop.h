// Brushes, the state of the device context that raster operations read,
// and the transfers: bit-block transfers, masked and stretched ones, region
// fills.
//
// Part of the raster core: platform/raster/kvraster.h says what holds for
// all of it.
#pragma once

#include <cstdint>

#include "platform/raster/bitmap.h"
#include "platform/raster/region.h"

namespace kv::raster {

enum class BrushStyle { Null, Solid, Hatch, Pattern };
enum class HatchStyle { Horizontal = 0, Vertical = 1, FDiagonal = 2, BDiagonal = 3, Cross = 4, DiagCross = 5 };

// What P is. A hatch brush paints its 8x8 hatch lines in `color` and the rest
// in the context's bkColor (or leaves the rest untouched when the context's
// background is transparent). A pattern brush tiles `pattern` (any format
// and size; 1-bit patterns take the context's text and background colours);
// the view must stay valid during the call. `origin` is the device point
// where the pattern's (0,0) lies.
struct Brush {
  BrushStyle style = BrushStyle::Solid;
  COLORREF color = 0;
  HatchStyle hatch = HatchStyle::Horizontal;
  const BitmapView* pattern = nullptr;
  POINT origin{0, 0};

  static Brush SolidColor(COLORREF c) { Brush b; b.style = BrushStyle::Solid; b.color = c; return b; }
  static Brush Hatched(HatchStyle h, COLORREF c) { Brush b; b.style = BrushStyle::Hatch; b.hatch = h; b.color = c; return b; }
  static Brush Patterned(const BitmapView* p) { Brush b; b.style = BrushStyle::Pattern; b.pattern = p; return b; }
};
// The 8x8 bits of a hatch style: row r, bit (7 - c) set where the hatch line
// is. Shared with whoever realises hatch brushes elsewhere.
KV_EXPORT const uint8_t* HatchBits(HatchStyle style);

// State of the device context that raster operations read.
struct DrawContext {
  MonoColors mono;              // text and background colours
  bool bkOpaque = true;         // OPAQUE / TRANSPARENT background mode
  const Region* clip = nullptr; // in device pixels; null = whole bitmap
};

// Index bytes of the named codes.
constexpr uint8_t kBlackness = 0x00, kNotSrcErase = 0x11, kNotSrcCopy = 0x33,
                  kSrcErase = 0x44, kDstInvert = 0x55, kPatInvert = 0x5A,
                  kSrcInvert = 0x66, kSrcAnd = 0x88, kMergePaint = 0xBB,
                  kMergeCopy = 0xC0, kSrcCopy = 0xCC, kSrcPaint = 0xEE,
                  kPatCopy = 0xF0, kPatPaint = 0xFB, kWhiteness = 0xFF,
                  kDstCopy = 0xAA, kPSDPxax = 0xB8, kDSPDxax = 0xE2;
inline uint8_t Rop3FromDword(DWORD rop) { return static_cast<uint8_t>(rop >> 16); }
// Whether a code reads the source, the brush, the destination.
constexpr bool RopUsesSource(uint8_t r) { return ((r >> 2) ^ r) & 0x33; }
constexpr bool RopUsesPattern(uint8_t r) { return ((r >> 4) ^ r) & 0x0F; }
constexpr bool RopUsesDest(uint8_t r) { return ((r >> 1) ^ r) & 0x55; }
// Reference evaluation of a code on 8 lanes of bits.
constexpr uint8_t EvalRop3(uint8_t rop, uint8_t p, uint8_t s, uint8_t d) {
  uint8_t out = 0;
  for (int bit = 0; bit < 8; ++bit) {
    int idx = (((p >> bit) & 1) << 2) | (((s >> bit) & 1) << 1) | ((d >> bit) & 1);
    out |= static_cast<uint8_t>(((rop >> idx) & 1) << bit);
  }
  return out;
}
// The ternary code of a binary mix mode R2_BLACK (1) .. R2_WHITE (16), which
// combines the pen (as P) and D; 0 for a value out of range.
KV_EXPORT bool Rop3FromRop2(int rop2, uint8_t& rop3);

// Applies `rop` to dstRect of `dst`, with the source pixel for dst (x, y) at
// src (x - dstRect.left + srcOrigin.x, y - dstRect.top + srcOrigin.y). Source
// pixels outside `src` leave their destination pixels alone (the rectangle is
// clipped to the source too). `src` may be null (and `brush` may be null)
// when the code does not read it. `src` may be `dst` itself, overlapping.
// A source of another format is converted to the destination's first
// (1-bit ends as `ctx.mono` says).
KV_EXPORT bool BitBlt(const BitmapView& dst, const RECT& dstRect, const BitmapView* src,
                      POINT srcOrigin, const Brush* brush, uint8_t rop, const DrawContext& ctx);
inline bool PatBlt(const BitmapView& dst, const RECT& rect, const Brush& brush, uint8_t rop,
                   const DrawContext& ctx) {
  return BitBlt(dst, rect, nullptr, POINT{0, 0}, &brush, rop, ctx);
}
// Two codes chosen pixel by pixel by a 1-bit mask: where the mask bit is 1
// `foreRop` applies, where it is 0 `backRop` (MAKEROP4(fore, back) order).
// The mask pixel for dst (x, y) is at mask (x - dstRect.left + maskOrigin.x,
// ...); mask pixels outside the mask count as 0. The mask's colour table is
// ignored: only the bit counts.
KV_EXPORT bool MaskBlt(const BitmapView& dst, const RECT& dstRect, const BitmapView* src,
                       POINT srcOrigin, const BitmapView& mask, POINT maskOrigin,
                       const Brush* brush, uint8_t foreRop, uint8_t backRop, const DrawContext& ctx);

// Stretch modes with the system's values.
enum class StretchMode { BlackOnWhite = 1, WhiteOnBlack = 2, ColorOnColor = 3, Halftone = 4 };
// Signed extents: a negative cx or cy on either side mirrors the picture.
// An extent covers [x, x + cx) when cx > 0 and [x + cx, x) when cx < 0, so
// that {w, 0, -w, h} mirrors a w-pixel-wide picture onto the same pixels.
struct Extent { int32_t x = 0, y = 0, cx = 0, cy = 0; };
// Maps the source extent onto the destination extent and applies `rop`.
// ColorOnColor takes the nearest source pixel; BlackOnWhite ANDs and
// WhiteOnBlack ORs the pixel values of all source pixels that fall into one
// destination pixel when shrinking (so thin lines survive); Halftone
// averages their colours. The source extent is clipped to `src`.
KV_EXPORT bool StretchBlt(const BitmapView& dst, const Extent& dstExt, const BitmapView* src,
                          const Extent& srcExt, const Brush* brush, uint8_t rop,
                          StretchMode mode, const DrawContext& ctx);

// Paints the pixels of `coverage` (intersected with ctx.clip) with `brush`
// and `rop` (source-less codes; a code that reads S uses S = 0).
KV_EXPORT bool FillRegion(const BitmapView& dst, const Region& coverage, const Brush& brush,
                          uint8_t rop, const DrawContext& ctx);

}  // namespace kv::raster
