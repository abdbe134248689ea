// The journal module's drawing machinery: colours, raster-operation tables,
// clipping, state records, paths, bitmaps and brushes.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "kernel/journal/kvjnl.h"

namespace kvrec {

// Per ROP3 code: bit 0 uses the pattern, bit 1 the source, bit 2 the
// destination.
extern const std::array<BYTE, 256> ROP3_ELEMENT_TABLE;
// Per ROP2 code (1 .. 16, index 0 unused): the same bits, with the pen as
// the pattern.
extern const std::array<BYTE, 17> ROP2_ELEMENT_TABLE;
constexpr BYTE ROP_PATTERN = 0x01;
constexpr BYTE ROP_SOURCE = 0x02;
constexpr BYTE ROP_DEST = 0x04;
// Whether a mix's foreground ROP2 uses the pen or brush.
bool MixUsesPattern(MIX mix);

bool IsColor(KVPDEV* p);
// Engine colour (blue low) to record colour (red low), grey in grey mode.
ULONG BrushObj_TransColor(KVPDEV* p, ULONG engineColor);
// The grey of a record colour, as a record colour.
ULONG GreyOf(ULONG recordColor);
// Pen, text and glyph colours: the black-text rule, else the record colour.
ULONG InkColor(KVPDEV* p, ULONG engineColor);

// State records.
bool SendSetRop2Mix(KVPDEV* p, MIX mix);
bool SendSetTextColor(KVPDEV* p, ULONG recordColor);
bool SendSetPen(KVPDEV* p, LINEATTRS* la, XFORMOBJ* pxo, BRUSHOBJ* pbo);
bool SendSetBrush(KVPDEV* p, BRUSHOBJ* pbo);
// Equal brush records (kind, hatch, colours; pattern header, table colours
// and bits).
bool CheckCurrentBrush(const BYTE* a, ULONG aSize, const BYTE* b, ULONG bSize);
LONG TransCoordinate(XFORMOBJ* pxo, FLOATL length);
// Realises a pattern brush that a mix or ROP needs (true when none needed).
bool RealizeIfPattern(BRUSHOBJ* pbo);

// Clipping.
bool SendClip(KVPDEV* p, CLIPOBJ* pco);

// Paths.
ULONG CheckPathCount(PATHOBJ* ppo);
bool SendBeginPath(KVPDEV* p, PATHOBJ* ppo, MIX mix, bool clipPath);
bool SendOutput(KVPDEV* p, PATHOBJ* ppo);
bool SendEndPath(KVPDEV* p, FLONG mode, BRUSHOBJ* stroke, LINEATTRS* la, XFORMOBJ* pxo, BRUSHOBJ* fill);
bool SendLine(KVPDEV* p, POINTL a, POINTL b, LINEATTRS* la, XFORMOBJ* pxo, BRUSHOBJ* pbo, MIX mix);
// One rectangle, or a zero-terminated list when `list` is set.
bool SendRects(KVPDEV* p, const RECTL* rects, bool list, BRUSHOBJ* pbo, MIX mix);

// Bitmaps: a source surface with its translation as a bitmap part.
// A bitmap part of a record. Its bits are the surface's own where they can
// go into the record as they lie (the part lives only while the record is
// written), else `owned`.
struct BitmapPart {
  kv::jnl::JnlBitmap bitmap{};
  std::vector<uint32_t> table;
  std::unique_ptr<uint8_t[]> owned;
};
bool MakeBitmapPart(KVPDEV* p, SURFOBJ* pso, XLATEOBJ* pxlo, BitmapPart* out);
bool SendBitBlt(KVPDEV* p, SURFOBJ* src, SURFOBJ* mask, XLATEOBJ* pxlo, const RECTL* dest, const RECTL* srcRect,
                const POINTL* maskAt, BRUSHOBJ* pbo, const POINTL* brushOrg, ROP4 rop4);

// Writes a realised brush record into the engine's brush memory.
bool StoreRealisedBrush(BRUSHOBJ* pbo, const std::vector<uint8_t>& record);
// A pattern brush realised from a surface (the pattern, or the engine's
// halftoned copy).
bool BrushObj_CreateHatchOrPtn(KVPDEV* p, BRUSHOBJ* pbo, SURFOBJ* pattern, XLATEOBJ* pxlo);

// Hooks.
BOOL JnlBitBlt(SURFOBJ* trg, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
               POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4);
BOOL JnlStretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* pco, XLATEOBJ* pxlo, COLORADJUSTMENT* pca,
                   POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask, ULONG iMode);
BOOL JnlCopyBits(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest, POINTL* pptlSrc);
BOOL JnlStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                   LINEATTRS* la, MIX mix);
BOOL JnlFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                 FLONG flOptions);
BOOL JnlStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                          LINEATTRS* la, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill, FLONG flOptions);
BOOL JnlLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* prclBounds,
               MIX mix);
BOOL JnlRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* target, SURFOBJ* pattern, SURFOBJ* mask, XLATEOBJ* pxlo, ULONG iHatch);

}  // namespace kvrec
