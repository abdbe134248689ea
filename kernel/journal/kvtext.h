// Text recording: glyph bitmaps with the glyph cache.
#pragma once

#include "kernel/journal/kvrec.h"

namespace kvrec {

// One glyph's record (a reference when the player holds it already).
bool SendDrawGlyphBmp(KVPDEV* p, POINTL pos, BRUSHOBJ* pbo, FONTOBJ* pfo, HGLYPH hg);
// The glyphs of a string, placed as the string says.
bool DrawGlyphs(KVPDEV* p, STROBJ* pstro, FONTOBJ* pfo, BRUSHOBJ* pbo);
// Drops a glyph from the cache (its full record never reached the stream).
void ForgetGlyph(KVPDEV* p, ULONG hglyph, ULONG fontUniq);

BOOL JnlTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);

}  // namespace kvrec
