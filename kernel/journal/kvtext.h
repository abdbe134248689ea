// Text recording: device-font text records, and glyph bitmaps with the glyph
// cache.
#pragma once

#include "kernel/journal/kvrec.h"

namespace kvrec {

// One glyph's record (a reference when the player holds it already).
bool SendDrawGlyphBmp(KVPDEV* p, POINTL pos, BRUSHOBJ* pbo, FONTOBJ* pfo, HGLYPH hg);
// The glyphs of a string, placed as the string says.
bool DrawGlyphs(KVPDEV* p, STROBJ* pstro, FONTOBJ* pfo, BRUSHOBJ* pbo);
// Drops a glyph from the cache (its full record never reached the stream).
void ForgetGlyph(KVPDEV* p, ULONG hglyph, ULONG fontUniq);

// Device-font text.
// Character sets of double-byte fonts.
bool IsDoubleByteCharSet(BYTE charSet);
// A Unicode character in code page 1252 ("." when the page lacks it).
USHORT KvCode(WCHAR wc);
// The metrics resource of a device font (null when missing), with its size.
const IFIMETRICS* DeviceFontMetrics(KVPDEV* p, const KVDEVFONT* f, ULONG* size);
// Whether a transform lets a device font replace a TrueType font: both
// scales nonzero and within 0.5 per cent of each other.
bool CheckSubstStr(XFORMOBJ* pxo);
// Mismatch score of a device font for a TrueType font (lower is better,
// 0xFFFF for another character set).
ULONG KVCheckFontAttribute(const IFIMETRICS* tt, const IFIMETRICS* dev, ULONG devSize, const FONTOBJ* pfo);
// The device font (numbered from 1) that replaces a TrueType font, or 0.
ULONG KVGetSubstFontID(KVPDEV* p, FONTOBJ* pfo);
// The glyph run's font offset in device units; `tt` for a substituted font.
POINTL GetFontOffset(KVPDEV* p, XFORMOBJ* pxo, const IFIMETRICS* tt, const IFIMETRICS* dev, bool vertical);
// One text record of a string in a device font (font word: the device font
// number, bit 31 the vertical flag).
bool SendTextOut(KVPDEV* p, ULONG fontWord, FONTOBJ* pfo, STROBJ* pstro, XFORMOBJ* pxo, RECTL* prclExtra,
                 RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, const IFIMETRICS* dev);

BOOL JnlTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);

}  // namespace kvrec
