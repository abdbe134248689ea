// Text and glyph records: the bounds of a text record, the glyph data a
// glyph record defines and keeps across pages, and their play.
#include "job/control/jnlobjects.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "job/control/glyphs.h"
#include "job/control/jnlplay.h"

using namespace jnlplay;

BOOL JnlTextObject::Prepare() {
  const BYTE* r = Record();
  bool isLong = r[0] == kv::jnl::JNL_TEXTOUT32;
  bounds = RECT{Coord(r + 4, isLong, 0), Coord(r + 4, isLong, 1), Coord(r + 4, isLong, 2), Coord(r + 4, isLong, 3)};
  return TRUE;
}

BOOL JnlTextObject::Play() {
  PageModuleTable* t = Table(context);
  BYTE* r = Record();
  const bool isLong = r[0] == kv::jnl::JNL_TEXTOUT32;
  PFN_DsplTextRect slot = isLong ? t->DsplTextRect32 : t->DsplTextRect16;
  if (!slot) return FALSE;
  POINT tile;
  if (!TileShift(context, Journal(), &tile))
    return slot(context, r, extraAt ? r + extraAt : nullptr, opaqueAt ? r + opaqueAt : nullptr,
                runAt ? r + runAt : nullptr);
  // A poster tile plays a copy of the record whose rectangles and character
  // positions are moved onto the tile; the mapped record stays as it is for
  // the other tiles.
  BYTE local[512];
  BYTE* moved = recordSize <= sizeof local ? local : new (std::nothrow) BYTE[recordSize];
  if (!moved) return FALSE;
  std::memcpy(moved, r, recordSize);
  const DWORD point = isLong ? 8 : 4, rect = 2 * point;
  MovePoints(moved + 4, isLong, 2, tile);  // the background rectangle
  if (extraAt) {
    // Extra rectangles (underline and strike-out bars) behind the block's
    // length, style and orientation words, as many as the block holds.
    const uint64_t length = kv::LoadLE32(moved + extraAt), count = kv::LoadLE16(moved + extraAt + 10);
    const uint64_t fit = length >= 8 ? (length - 8) / rect : 0;
    MovePoints(moved + extraAt + 12, isLong, static_cast<DWORD>(2 * std::min(count, fit)), tile);
  }
  if (opaqueAt) MovePoints(moved + opaqueAt, isLong, 2, tile);
  if (runAt) {
    // Characters: minus their count, the font offset (relative, kept), then
    // {code, 0, position} each, as far as the record holds them.
    const int64_t n = kv::LoadLES32(moved + runAt);
    const DWORD entry = 4 + point, first = runAt + 4 + point;
    if (n < 0 && first <= recordSize) {
      const uint64_t chars = std::min<uint64_t>(static_cast<uint64_t>(-n), (recordSize - first) / entry);
      for (uint64_t i = 0; i < chars; ++i) MovePoints(moved + first + entry * i + 4, isLong, 1, tile);
    }
  }
  BOOL ok = slot(context, moved, extraAt ? moved + extraAt : nullptr, opaqueAt ? moved + opaqueAt : nullptr,
                 runAt ? moved + runAt : nullptr);
  if (moved != local) delete[] moved;
  return ok;
}

// ---------------------------------------------------------------------------
// Glyphs

BOOL JnlGlyphObject::Attach() {
  const BYTE* r = Record();
  bool isLong = r[0] == kv::jnl::JNL_GLYPHBMP32;
  DWORD head = isLong ? 16 : 8;
  LONG a = isLong ? kv::LoadLES32(r + 4) : kv::LoadLES16(r + 2);
  GlyphIndex* index = context->glyphIndex;
  if (a <= 0) {
    cacheNumber = static_cast<DWORD>(-static_cast<int64_t>(a)) & 0xFFFFFFFFu;
    if (a < 0 && index) {
      GlyphData* g = index->Get(cacheNumber);
      while (g && g->next) g = g->next;
      glyphData = g;
    }
    if (!glyphData) cacheNumber = 0;
    return TRUE;
  }
  glyphData = GlyphData::Create(context, recordOffset + head, baseCell, payloadBytes);
  if (!glyphData) return FALSE;
  cacheNumber = glyphData->Number();
  if (cacheNumber) {
    int put = index ? index->Put(glyphData, cacheNumber) : 0;
    if (put == -1) objectFlags |= JOF_REDEFINED;
    if (put == 0) {
      cacheNumber = 0;
    } else if (static_cast<DWORD>(glyphData->Width()) > context->moduleWordA ||
               static_cast<DWORD>(glyphData->Height()) > context->moduleWordB) {
      // Nor once the preview restores the glyph's number after a render.
      glyphData->ClearNumberAndSaved();
    }
  }
  ownsGlyph = cacheNumber == 0;
  return TRUE;
}

JnlGlyphObject::~JnlGlyphObject() {
  if (ownsGlyph) delete glyphData;
}

BOOL JnlGlyphObject::Prepare() {
  const BYTE* r = Record();
  bool isLong = r[0] == kv::jnl::JNL_GLYPHBMP32;
  int64_t x = isLong ? kv::LoadLES32(r + 8) : kv::LoadLES16(r + 4);
  int64_t y = isLong ? kv::LoadLES32(r + 12) : kv::LoadLES16(r + 6);
  int64_t w = glyphData ? glyphData->Width() : 0, h = glyphData ? glyphData->Height() : 0;
  bounds = RECT{Sat(x), Sat(y), Sat(x + w), Sat(y + h)};
  return TRUE;
}

BOOL JnlGlyphObject::Play() {
  PageModuleTable* t = Table(context);
  BYTE* r = Record();
  PFN_DsplGlyph slot = r[0] == kv::jnl::JNL_GLYPHBMP32 ? t->DsplGlyph32 : t->DsplGlyph16;
  if (!slot || !glyphData) return FALSE;
  DWORD n = cacheNumber;
  GlyphCache* cache = t->glyphCache;
  GlyphIndex* index = context->glyphIndex;
  if (n) {
    DWORD hint = 0;
    // A redefinition replaces the previous glyph of its number once, in the
    // last band. The old glyph stays alive with the journal: objects before
    // this one may draw it again on the next poster tile.
    if ((context->renderFlags & JCR_LAST_BAND) && (objectFlags & JOF_REDEFINED) && !retiredDone && index) {
      retiredDone = true;
      GlyphData* old = index->Get(n);
      if (old && old != glyphData) {
        GlyphData* successor = old->next;
        if (old->Held()) {
          hint = old->Number();
          old->MarkRealised();
        }
        index->Put(nullptr, n);
        old->next = nullptr;
        // The page module lets go of the old glyph before it is retired, so
        // that no cache entry refers to it.
        if (hint && cache) cache->Evict(static_cast<LONG>(hint) - 1);
        if (PageJournal* j = Journal()) j->Retire(old); else delete old;
        index->Put(successor, n);
      }
    }
    if (cache) cache->Use(glyphData, hint);
  }
  // A poster tile plays a copy of the head whose position is moved onto the
  // tile, as paths, clips and images are.
  POINT tile;
  if (!TileShift(context, Journal(), &tile)) return slot(context, r, glyphData->Payload());
  const bool isLong = r[0] == kv::jnl::JNL_GLYPHBMP32;
  BYTE head[16];
  std::memcpy(head, r, isLong ? 16 : 8);
  MovePoints(head + (isLong ? 8 : 4), isLong, 1, tile);
  return slot(context, head, glyphData->Payload());
}
