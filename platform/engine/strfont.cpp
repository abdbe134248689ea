// String, font and brush objects as drivers query them.
#include <algorithm>

#include "platform/engine/engobj.h"

namespace kv::engine {

// Answers what drivers ask about brushes, strings and fonts, from the engine objects behind the
// public structures. A brush is realized on first use: RealizeBrush calls the driver's hook, the
// driver takes memory through BRUSHOBJ_pvAllocRbrush, and the result is kept in the brush until it
// is replaced or the brush dies. Strings are enumerated in batches with a cursor in the object,
// and glyph data comes from the font's glyph callback.
EBrush::~EBrush() {
  if (rbrushMem) EngFreeMem(rbrushMem);
}

PVOID RealizeBrush(EBrush* b) {
  if (b->bo.pvRbrush) return b->bo.pvRbrush;
  if (b->kind == 3) return nullptr;
  ESurface* t = b->target;
  EDevice* d = t ? t->device : nullptr;
  auto realize = d ? d->hooks.Get<PFN_DrvRealizeBrush>(INDEX_DrvRealizeBrush) : nullptr;
  // A realize hook is found only through a target with a device, so past this line t is not null.
  if (!realize) return nullptr;
  SURFOBJ* pat = b->pattern ? &b->pattern->so : nullptr;
  ULONG hatch = b->kind == 1 ? b->iHatch : b->kind == 2 ? ULONG(HS_DDI_MAX) : (RB_DITHERCOLOR | b->color);
  if (!realize(&b->bo, &t->so, pat, nullptr, &b->patXlate.xo, hatch)) return nullptr;
  // The hook reports only success; the memory is what it allocated during the call. If it
  // allocated none, the brush still has no realization and null is returned.
  b->bo.pvRbrush = b->rbrushMem;
  return b->bo.pvRbrush;
}

}  // namespace kv::engine

using namespace kv::engine;

KVAPI PVOID WINAPI BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj) {
  if (!pbo) return nullptr;
  EBrush* b = EBrush::From(pbo);
  PVOID mem = EngAllocMem(FL_ZERO_MEMORY, cj, kEngineTag);
  if (!mem) return nullptr;
  // A brush keeps one realisation: a new one replaces the old.
  if (b->rbrushMem) {
    // Clears the public pointer before the memory behind it goes. The new block was allocated
    // first, so a failed allocation leaves the old realization in place.
    if (b->bo.pvRbrush == b->rbrushMem) b->bo.pvRbrush = nullptr;
    EngFreeMem(b->rbrushMem);
  }
  b->rbrushMem = mem;
  return mem;
}

KVAPI PVOID WINAPI BRUSHOBJ_pvGetRbrush(BRUSHOBJ* pbo) {
  if (!pbo) return nullptr;
  return RealizeBrush(EBrush::From(pbo));
}

KVAPI ULONG WINAPI BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* pbo) {
  if (!pbo) return 0xFFFFFFFF;
  EBrush* b = EBrush::From(pbo);
  return b->kind == 0 ? b->color : 0xFFFFFFFF;
}

KVAPI void WINAPI STROBJ_vEnumStart(STROBJ* pstro) {
  if (pstro) EStr::From(pstro)->cursor = 0;
}

KVAPI BOOL WINAPI STROBJ_bEnum(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos) {
  if (!pstro || !pc || !ppgpos) return FALSE;
  EStr* s = EStr::From(pstro);
  size_t total = s->gp.size();
  size_t batch = s->batch ? s->batch : total;
  // The inner min keeps the subtraction from wrapping if the cursor is past the end. Ten glyphs in
  // batches of 4 come as 4, 4 and 2, with FALSE on the third call.
  size_t n = std::min(batch, total - std::min(total, s->cursor));
  *pc = static_cast<ULONG>(n);
  *ppgpos = n ? s->gp.data() + s->cursor : nullptr;
  // Glyph bits are produced as the string is enumerated.
  if (s->font && s->font->glyph)
    for (size_t i = 0; i < n; i++) {
      GLYPHPOS& g = s->gp[s->cursor + i];
      // A glyph definition already set is kept, so a second enumeration does not ask the font
      // again.
      if (!g.pgdf) {
        GlyphEntry* e = s->font->glyph(s->font, g.hg, true);
        if (e) g.pgdf = &e->def;
      }
    }
  s->cursor += n;
  return s->cursor < total;
}

KVAPI ULONG WINAPI FONTOBJ_cGetGlyphs(FONTOBJ* pfo, ULONG iMode, ULONG cGlyph, HGLYPH* phg, PVOID* ppvGlyph) {
  if (!pfo || !phg || !ppvGlyph || cGlyph == 0) return 0;
  EFont* f = EFont::From(pfo);
  if (!f->glyph || (iMode != FO_GLYPHBITS && iMode != FO_HGLYPHS)) return 0;
  // One glyph per call, as drivers ask for them.
  GlyphEntry* e = f->glyph(f, phg[0], iMode == FO_GLYPHBITS);
  if (!e) return 0;
  *ppvGlyph = &e->gd;
  return 1;
}

KVAPI XFORMOBJ* WINAPI FONTOBJ_pxoGetXform(FONTOBJ* pfo) {
  if (!pfo) return nullptr;
  return &EFont::From(pfo)->xform.xo;
}

KVAPI IFIMETRICS* WINAPI FONTOBJ_pifi(FONTOBJ* pfo) {
  if (!pfo) return nullptr;
  return EFont::From(pfo)->pifi;
}
