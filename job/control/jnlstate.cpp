// Clip and state records: clip rectangles (kept within the page and the
// band), the reset of the clip, pens, brushes (pattern brushes enlarged),
// the text colour and the mix.
#include "job/control/jnlobjects.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "job/control/jnlplay.h"

using namespace jnlplay;

namespace {

// Turns clip, pen, brush, text colour and mix records into calls on the bound page module's table.
// A brush's Attach builds an enlarged copy of its pattern, the Prepare methods work out bounds and
// the pen's half width, and the Play methods hand over a record, failing when the table lacks the
// entry. State passes through the job context and the page journal: clip rectangle, tile offset
// and band come from the journal, and later path records widen their bounds by the half width.
DWORD Pad4(uint64_t n) { return static_cast<DWORD>((n + 3) & ~uint64_t{3}); }

// Rectangles are half-open, so two that only share an edge do not intersect: a right of 100
// against a left of 100 gives false and a zeroed result.
bool Intersect(RECT* out, const RECT& a, const RECT& b) {
  out->left = std::max(a.left, b.left);
  out->top = std::max(a.top, b.top);
  out->right = std::min(a.right, b.right);
  out->bottom = std::min(a.bottom, b.bottom);
  if (out->left >= out->right || out->top >= out->bottom) {
    *out = RECT{0, 0, 0, 0};
    return false;
  }
  return true;
}
bool Meets(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

BOOL ClipObject::Prepare() {
  PageJournal* j = Journal();
  RECT page{0, 0, static_cast<LONG>(context->docHeader.printableWidth),
            static_cast<LONG>(context->docHeader.printableHeight)};
  // An empty intersection leaves zeroed bounds, so the return value can be ignored here.
  if (j) Intersect(&bounds, page, j->clipRect); else bounds = page;
  return TRUE;
}

BOOL ClipObject::Play() {
  PageModuleTable* t = Table(context);
  if (!t->DsplClip) return FALSE;
  BYTE* r = Record();
  // Without bit 0x1 the clip is the path whose data record set JCP_CLIP_PATH_ENDED. If no path
  // did, a short-form rectangle from -1,-1 to 0,0 is sent in its place.
  if (!(r[1] & 0x1)) {
    if (context->pathState & JCP_CLIP_PATH_ENDED) return t->DsplClip(context, r);
    BYTE empty[12] = {kv::jnl::JNL_CLIP, 1, 0, 0};
    kv::StoreLE16(empty + 4, static_cast<uint16_t>(-1));
    kv::StoreLE16(empty + 6, static_cast<uint16_t>(-1));
    return t->DsplClip(context, empty);
  }
  bool isLong = (r[1] & 0x80) != 0;
  PageJournal* j = Journal();
  LONG saved[4];
  for (int i = 0; i < 4; ++i) saved[i] = Coord(r + 4, isLong, i);
  RECT rect{saved[0], saved[1], saved[2], saved[3]};
  RECT clip = j ? j->clipRect : rect;
  RECT result;
  if (!Intersect(&result, rect, clip)) {
    objectFlags |= JOF_SUSPEND;
    return TRUE;
  }
  // The same object can play again for another band or tile, so an earlier suspension must not
  // stick.
  objectFlags &= ~JOF_SUSPEND;
  bool poster = Poster(context) && j;
  if (poster) {
    result.left = Sat(static_cast<int64_t>(result.left) - j->tileOffset.x);
    result.right = Sat(static_cast<int64_t>(result.right) - j->tileOffset.x);
    result.top = Sat(static_cast<int64_t>(result.top) - j->tileOffset.y);
    result.bottom = Sat(static_cast<int64_t>(result.bottom) - j->tileOffset.y);
  }
  // The page offset is added only for this comparison with the band; the record is sent without
  // it. The last band skips the test.
  if ((context->renderFlags & JCR_BANDED) && j && !(context->renderFlags & JCR_LAST_BAND)) {
    RECT moved{Sat(static_cast<int64_t>(result.left) + j->pageOffset.x),
               Sat(static_cast<int64_t>(result.top) + j->pageOffset.y),
               Sat(static_cast<int64_t>(result.right) + j->pageOffset.x),
               Sat(static_cast<int64_t>(result.bottom) + j->pageOffset.y)};
    if (!Meets(moved, j->bandRect)) {
      objectFlags |= JOF_SUSPEND;
      j->journalFlags |= PJ_SKIP_BAND;
      return TRUE;
    }
  }
  LONG nr[4] = {result.left, result.top, result.right, result.bottom};
  if (!isLong) {
    // A tile shift can push a value out of 16 bits, where storing it would wrap to the other side:
    // -40000 becomes -32767 instead of 25536.
    for (LONG& v : nr) v = std::clamp<LONG>(v, -0x7FFF, 0x7FFF);
  }
  for (int i = 0; i < 4; ++i)
    if (nr[i] != saved[i]) PutCoord(r + 4, isLong, i, nr[i]);
  BOOL ok = t->DsplClip(context, r);
  // The record was changed in place, and the next tile must subtract its own offset from the
  // original coordinates, not from shifted ones.
  if (poster)
    for (int i = 0; i < 4; ++i) PutCoord(r + 4, isLong, i, saved[i]);
  return ok;
}

BOOL ResetClipObject::Play() {
  PageModuleTable* t = Table(context);
  if (!t->DsplClip) return FALSE;
  PageJournal* j = Journal();
  RECT c = j ? j->clipRect : RECT{};
  if (Poster(context) && j) {
    c.left -= j->tileOffset.x;
    c.right -= j->tileOffset.x;
    c.top -= j->tileOffset.y;
    c.bottom -= j->tileOffset.y;
  }
  // Flags 0x81 mean long form with a rectangle, hence 4 + 4 * 4 = 20 bytes.
  BYTE rec[20] = {kv::jnl::JNL_CLIP, 0x81, 0, 0};
  kv::StoreLE32(rec + 4, static_cast<uint32_t>(c.left));
  kv::StoreLE32(rec + 8, static_cast<uint32_t>(c.top));
  kv::StoreLE32(rec + 12, static_cast<uint32_t>(c.right));
  kv::StoreLE32(rec + 16, static_cast<uint32_t>(c.bottom));
  return t->DsplClip(context, rec);
}

// ---------------------------------------------------------------------------
// State records

BOOL SetPenObject::Prepare() {
  const BYTE* r = Record();
  int64_t a = kv::LoadLE16(r + 4), w = kv::LoadLE16(r + 6);
  // A factor below 2 counts as 1: a = 0, w = 5 gives 2, while a = 3, w = 5 gives 7. The 64-bit
  // product cannot overflow. Path records read the result in their own Prepare, so records must be
  // prepared in order.
  context->penHalfWidth = Sat(a < 2 ? w / 2 : a * w / 2);
  return TRUE;
}

BOOL SetPenObject::Play() {
  PageModuleTable* t = Table(context);
  return t->DsplSetPen && t->DsplSetPen(context, Record());
}

BOOL SetBrushObject::Attach() {
  const BYTE* r = Record();
  if (r[2] != 3) return TRUE;
  DWORD L = kv::LoadLE32(r + 12);
  DWORD bpp = JcCheckBitmap(r + 16, L);
  if (!bpp) return FALSE;
  WORD res = context->docHeader.Devmode().resolutionX;
  WORD sub = kv::LoadLE16(r + 18);
  if (res < 300 || sub == 1 || sub == 2) return TRUE;
  // Integer division comes first, so 300 and 400 both give 2, 600 gives 4 and 1200 gives 8.
  uint64_t k = (res / 300) * 2;
  const BYTE* h = r + 16;
  uint64_t width = static_cast<uint64_t>(kv::LoadLES32(h + 4)), height = static_cast<uint64_t>(kv::LoadLES32(h + 8));
  uint64_t rowBytes = kv::LoadLE32(h + 12), table = kv::LoadLE32(h + 16);
  uint64_t newWidth = width * k, newHeight = height * k;
  // Rows are packed to whole bytes only. An 8 by 8 pattern at 1 bit with k = 4 becomes 32 by 32,
  // with 4 bytes a row and a 128-byte image.
  uint64_t newRow = (newWidth * bpp + 7) / 8;
  uint64_t image = newRow * newHeight;
  uint64_t newL = 24 + table + image;
  uint64_t total = Pad4(16 + newL);
  if (newWidth > 0x7FFFFFFF || newHeight > 0x7FFFFFFF || total > (64u << 20)) return FALSE;
  // GPTR zero-fills the block, which the OR of sub-byte pixels below depends on.
  copy = static_cast<BYTE*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(total)));
  if (!copy) {
    context->errorBits |= JCE_MEMORY;
    return FALSE;
  }
  std::memcpy(copy, r, 16 + 24 + static_cast<size_t>(table));
  kv::StoreLE32(copy + 12, static_cast<uint32_t>(static_cast<LONG>(newL)));
  BYTE* nh = copy + 16;
  kv::StoreLE32(nh + 4, static_cast<uint32_t>(static_cast<LONG>(newWidth)));
  kv::StoreLE32(nh + 8, static_cast<uint32_t>(static_cast<LONG>(newHeight)));
  kv::StoreLE32(nh + 12, static_cast<uint32_t>(static_cast<LONG>(newRow)));
  kv::StoreLE32(nh + 20, static_cast<uint32_t>(static_cast<LONG>(image)));
  const BYTE* pixels = h + 24 + table;
  BYTE* out = nh + 24 + table;
  for (uint64_t y = 0; y < height; ++y) {
    const BYTE* row = pixels + y * rowBytes;
    BYTE* o = out + y * k * newRow;
    if (bpp >= 8) {
      DWORD bytes = bpp / 8;
      for (uint64_t x = 0; x < width; ++x)
        for (uint64_t i = 0; i < k; ++i) std::memcpy(o + (x * k + i) * bytes, row + x * bytes, bytes);
    } else {
      DWORD mask = (1u << bpp) - 1;
      for (uint64_t x = 0; x < width; ++x) {
        uint64_t bit = x * bpp;
        // The leftmost pixel sits in the high bits: at 4 bits, x = 3 starts at bit 12, so it is
        // the low half of byte 1.
        DWORD v = (row[bit / 8] >> (8 - bpp - bit % 8)) & mask;
        for (uint64_t i = 0; i < k; ++i) {
          uint64_t nb = (x * k + i) * bpp;
          o[nb / 8] = static_cast<BYTE>(o[nb / 8] | (v << (8 - bpp - nb % 8)));
        }
      }
    }
    // Only the first of the k output rows is expanded pixel by pixel; the others are copies of it.
    for (uint64_t i = 1; i < k; ++i) std::memcpy(o + i * newRow, o, static_cast<size_t>(newRow));
  }
  objectFlags |= JOF_PRIVATE_RECORD;
  return TRUE;
}

// The copy belongs to this object and must outlive its last Play.
SetBrushObject::~SetBrushObject() {
  if (copy) GlobalFree(copy);
}

BOOL SetBrushObject::Play() {
  PageModuleTable* t = Table(context);
  return t->DsplSetBrush && t->DsplSetBrush(context, copy ? copy : Record());
}

BOOL SimpleStateObject::Play() {
  PageModuleTable* t = Table(context);
  PFN_DsplSetState s = slot_ == kSlotSetTextColor ? t->DsplSetTextColor : t->DsplSetMix;
  return s && s(context, Record());
}
