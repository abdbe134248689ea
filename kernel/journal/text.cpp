// Text: device-font strings as text records (devtext.cpp); other strings as
// one glyph bitmap per character, with the glyph cache so that a glyph drawn
// again is a short reference.
#include <cstring>

#include "kernel/journal/kvdraw.h"
#include "kernel/journal/kvtext.h"

namespace kvrec {

using namespace kv::jnl;

namespace {

// Turns text calls on the journal device into records. JnlTextOut validates the call, picks a
// device font where one applies (substituted or native) and hands the whole string to SendTextOut;
// otherwise DrawGlyphs walks the string and SendDrawGlyphBmp emits one object per character. The
// bitmap path shares the glyph cache of the KVPDEV, keyed by glyph handle and the font's iUniq.
// Clip and colour records go out before the glyphs they apply to, and a failed step ends the call
// with a false result.
bool IsPatternBrush(BRUSHOBJ* pbo) { return pbo && pbo->iSolidColor == 0xFFFFFFFF; }

}  // namespace

bool SendDrawGlyphBmp(KVPDEV* p, POINTL pos, BRUSHOBJ* pbo, FONTOBJ* pfo, HGLYPH hg) {
  CountObject(p);
  GLYPHDATA* gd = nullptr;
  HGLYPH h = hg;
  if (FONTOBJ_cGetGlyphs(pfo, FO_GLYPHBITS, 1, &h, reinterpret_cast<PVOID*>(&gd)) != 1 || !gd || !gd->gdf.pgb)
    return false;
  const GLYPHBITS* gb = gd->gdf.pgb;
  // The size and origin come from the rendered glyph. A blank glyph of zero width or height passes
  // the checks and is sent with zero bytes.
  const LONG w = gb->sizlBitmap.cx, ht = gb->sizlBitmap.cy;
  if (w < 0 || ht < 0) return false;
  // Glyph rows are one bit per pixel padded to whole bytes: a glyph 10 wide and 12 high takes 2 *
  // 12 = 24 bytes. The 64-bit product lets the limit below be tested before the size is narrowed
  // to 32 bits.
  const uint64_t bytes = static_cast<uint64_t>((w + 7) / 8) * static_cast<uint64_t>(ht);
  if (bytes > 0x7FFFFF00u) return false;
  const LONG x = pos.x + gb->ptlOrigin.x, y = pos.y + gb->ptlOrigin.y;
  // The colour goes out ahead of the cache lookup because a cached reference needs it just as a
  // new bitmap does. A pattern brush has no solid colour to convert, so it uses 0, as a null brush
  // does.
  if (!SendSetTextColor(p, IsPatternBrush(pbo) || !pbo ? 0 : InkColor(p, pbo->iSolidColor))) return false;
  USHORT slot = 0;
  // An iUniq of 0 marks a font whose glyphs must not be cached, so these go out as bitmaps with
  // slot 0.
  if ((p->optionWord & KVOPT_GLYPHCACHE) && pfo->iUniq) {
    slot = SearchGlyph(p, hg, pfo->iUniq);
    if (slot) return WriteGlyphReference(SinkOf(p), x, y, slot);
    slot = CacheGlyph(p, hg, pfo->iUniq);
  }
  if (WriteGlyphBitmap(SinkOf(p), x, y, slot, w, ht, gb->aj, static_cast<uint32_t>(bytes))) return true;
  // The player never received this glyph: later strings must send it again.
  if (slot) ForgetGlyph(p, hg, pfo->iUniq);
  return false;
}

bool DrawGlyphs(KVPDEV* p, STROBJ* pstro, FONTOBJ* pfo, BRUSHOBJ* pbo) {
  // With default placement and a fixed increment, the engine supplies a valid position only for
  // the string's first glyph; the others are computed from it.
  const bool fixed = (pstro->flAccel & SO_FLAG_DEFAULT_PLACEMENT) && pstro->ulCharInc;
  const bool vertical = (pstro->flAccel & SO_VERTICAL) != 0;
  STROBJ_vEnumStart(pstro);
  POINTL first{};
  // Runs on across the batches of STROBJ_bEnum, unlike i, since the computed positions count from
  // the start of the string.
  ULONG index = 0;
  BOOL more;
  do {
    ULONG count = 0;
    GLYPHPOS* gp = nullptr;
    more = STROBJ_bEnum(pstro, &count, &gp);
    for (ULONG i = 0; i < count && gp; ++i, ++index) {
      if (index == 0) first = gp[i].ptl;
      POINTL pos = gp[i].ptl;
      if (fixed) {
        // With first.x = 100 and ulCharInc = 12, the glyph at index 2 gets step 24 and lands at x
        // = 124, or 24 further down in a vertical string.
        const LONG step = static_cast<LONG>(index * pstro->ulCharInc);
        pos = vertical ? POINTL{first.x, first.y + step} : POINTL{first.x + step, first.y};
      }
      if (!SendDrawGlyphBmp(p, pos, pbo, pfo, gp[i].hg)) return false;
    }
  } while (more);
  return true;
}

BOOL JnlTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL*, MIX mix) {
  KVPDEV* p = DeviceOf(pso);
  if (!p || !pstro || !pfo) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Cleared on each call, so that a substitution chosen for an earlier string cannot carry over to
  // this one.
  State(p)->substFont = 0;
  if (MixUsesPattern(mix) && (!RealizeIfPattern(pboFore) || !RealizeIfPattern(pboOpaque))) return FALSE;
  XFORMOBJ* pxo = FONTOBJ_pxoGetXform(pfo);
  ULONG fontWord = 0;
  const IFIMETRICS* dev = nullptr;
  if ((p->optionWord & KVOPT_TTSUBST) && (pfo->flFontType & TRUETYPE_FONTTYPE)) {
    const ULONG id = KVGetSubstFontID(p, pfo);
    // The id counts from 1, with 0 for no substitute, hence the id - 1 in the table lookup.
    if (id) {
      const KVDEVFONT* f = &p->deviceFont[id - 1];
      fontWord = f->fontId | (f->vertical ? 0x80000000u : 0);
      dev = DeviceFontMetrics(p, f, nullptr);
      if (!dev) {
        EngSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      // When the transform rules substitution out, dev must go back to null, or the string would
      // take the device-font path below.
      if (CheckSubstStr(pxo)) State(p)->substFont = id;
      else dev = nullptr;
    }
  }
  if (!State(p)->substFont && (pfo->flFontType & DEVICE_FONTTYPE)) {
    const ULONG face = pfo->iFace;
    // For a device font iFace is the 1-based table position. It is held against both the count and
    // the table's capacity before it is used as an index.
    const bool known = face >= 1 && face <= p->deviceFontCount && face <= KV_MAX_DEVFONTS;
    dev = known ? FONTOBJ_pifi(pfo) : nullptr;
    if (!dev) {
      EngSetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const KVDEVFONT* f = &p->deviceFont[face - 1];
    fontWord = f->fontId | (f->vertical ? 0x80000000u : 0);
  }
  if (!SendClip(p, pco)) return FALSE;
  if (dev) {
    State(p)->stateFlags &= ~JNLF_NODEVTEXT;
    // A string without characters leaves nothing to print.
    if (!pstro->cGlyphs) return TRUE;
    return SendTextOut(p, fontWord, pfo, pstro, pxo, prclExtra, prclOpaque, pboFore, pboOpaque, dev) ? TRUE : FALSE;
  }
  // The opaque rectangles are the background and must precede the glyphs; the extra rectangles are
  // drawn last, in the text's foreground brush.
  if (prclOpaque && !SendRects(p, prclOpaque, false, pboOpaque, mix)) return FALSE;
  if (!DrawGlyphs(p, pstro, pfo, pboFore)) return FALSE;
  if (prclExtra && !SendRects(p, prclExtra, true, pboFore, mix)) return FALSE;
  return TRUE;
}

}  // namespace kvrec
