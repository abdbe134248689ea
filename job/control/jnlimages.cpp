// Bit-block transfer records: their extents and payloads, the crop of a
// large blit to the band on its own pixel grid, image grouping, and play.
#include "job/control/jnlobjects.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "job/control/imagegroup.h"
#include "job/control/jnlplay.h"

using namespace jnlplay;

namespace {

bool jnlFits(int64_t v) { return v >= -0x7FFF && v <= 0x7FFF; }

// One axis of a blit: destination start and extent, source start and
// extent, and the ratio source to destination in units of 1/50000.
struct BlitAxis {
  int64_t d, dw, s, sw, ratio;
};

int64_t Gcd(int64_t a, int64_t b) {
  while (b) {
    const int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Cuts one axis of a blit to the destination pixels [lo, hi) (without a
// side that is open), on the blit's own grid: the destination steps at which
// a whole number of source pixels begins. A piece cut there maps each of
// its destination pixels onto the very source pixel the whole blit maps it
// onto, so that the band prints what the whole blit prints. `from` is the
// piece of the band before (destination and source start and end), whose
// grid this piece continues when it is one of this blit. False when no
// piece smaller than the blit meets the consistency rule: each piece's
// destination extent is its source extent through the ratio, within a
// pixel, and it holds a source pixel at least.
bool CutAxis(BlitAxis* a, int64_t lo, int64_t hi, bool lowOpen, bool highOpen, const LONG from[4]) {
  const int64_t g = Gcd(a->dw, a->sw);
  if (g <= 1 || a->ratio <= 0) return false;
  const int64_t dstep = a->dw / g, sstep = a->sw / g;
  auto floorDiv = [](int64_t p, int64_t q) { return p / q - ((p % q != 0) && ((p < 0) != (q < 0))); };
  int64_t k0 = lowOpen ? 0 : std::clamp<int64_t>(floorDiv(lo - a->d, dstep), 0, g);
  int64_t k1 = highOpen ? g : std::clamp<int64_t>(floorDiv(hi - a->d + dstep - 1, dstep), 0, g);
  if (k1 <= k0 || (k1 - k0) == g) return false;
  int64_t d = a->d + k0 * dstep, s = a->s + k0 * sstep;
  // The piece of the band before, on this blit's grid: the source position
  // goes on from it.
  const int64_t fd0 = from[0], fd1 = from[1], fs0 = from[2], fs1 = from[3];
  if (fd1 > fd0 && (fd0 - a->d) % dstep == 0 && (fd1 - fd0) % dstep == 0 &&
      (fs0 - a->s) == (fd0 - a->d) / dstep * sstep && (fs1 - fs0) == (fd1 - fd0) / dstep * sstep && fd0 <= d &&
      d <= fd1)
    s = fs0 + (d - fd0) / dstep * sstep;
  const int64_t dw = (k1 - k0) * dstep, sw = (k1 - k0) * sstep;
  if (sw < 1 || std::abs(dw * a->ratio - sw * 50000) > a->ratio) return false;
  a->d = d;
  a->dw = dw;
  a->s = s;
  a->sw = sw;
  return true;
}

// The band crop of a blit (destination and source on both axes, as the tile
// crop left them) to the current band of its page. The engine draws an open
// band a little beyond the band's rectangle: rows of the overlap above the
// page with the first band, the rest of the page with the last; the crop
// leaves a page edge that the band touches open, and a pixel beyond each
// side for the rounding. `last` keeps the piece of the axis across the bands
// for the next band.
bool CropToBand(const JobContext* c, const PageJournal* j, BlitAxis* x, BlitAxis* y, LONG last[4]) {
  if (c->renderFlags & JCR_LAST_BAND) return false;
  const RECT& b = j->bandRect;
  if (b.left >= b.right || b.top >= b.bottom) return false;
  const int64_t W = c->docHeader.sheetWidth, H = c->docHeader.sheetHeight;
  const int64_t ox = j->pageOffset.x, oy = j->pageOffset.y;
  const bool acrossX = j->rotation >= 3;
  BlitAxis cx = *x, cy = *y;
  const LONG none[4] = {0, 0, 0, 0};
  const bool cutX = CutAxis(&cx, int64_t{b.left} - ox - 1, int64_t{b.right} - ox + 1, b.left <= 0, b.right >= W,
                            acrossX ? last : none);
  const bool cutY = CutAxis(&cy, int64_t{b.top} - oy - 1, int64_t{b.bottom} - oy + 1, b.top <= 0, b.bottom >= H,
                            acrossX ? none : last);
  if (!cutX && !cutY) return false;
  if (cutX) *x = cx;
  if (cutY) *y = cy;
  const BlitAxis& a = acrossX ? *x : *y;
  last[0] = Sat(a.d);
  last[1] = Sat(a.d + a.dw);
  last[2] = Sat(a.s);
  last[3] = Sat(a.s + a.sw);
  return true;
}

}  // namespace

bool JnlImageObject::IsLong() const { return Record()[0] == kv::jnl::JNL_BITBLT32; }

SIZE JnlImageObject::DestExtent() const {
  const BYTE* r = Record();
  bool l = IsLong();
  return SIZE{Sat(static_cast<int64_t>(Coord(r + 4, l, 2)) - Coord(r + 4, l, 0)),
              Sat(static_cast<int64_t>(Coord(r + 4, l, 3)) - Coord(r + 4, l, 1))};
}

SIZE JnlImageObject::SourceExtent() const {
  if (!sourceRectAt) return SIZE{0, 0};
  const BYTE* r = Record() + sourceRectAt;
  bool l = IsLong();
  return SIZE{Sat(static_cast<int64_t>(Coord(r, l, 2)) - Coord(r, l, 0)),
              Sat(static_cast<int64_t>(Coord(r, l, 3)) - Coord(r, l, 1))};
}

POINT JnlImageObject::SourceOrigin() const {
  if (!sourceRectAt) return POINT{0, 0};
  const BYTE* r = Record() + sourceRectAt;
  return POINT{Coord(r, IsLong(), 0), Coord(r, IsLong(), 1)};
}

void JnlImageObject::ScaleRatios(LONG* x, LONG* y) const {
  SIZE d = DestExtent(), s = SourceExtent();
  auto ratio = [](int64_t dst, int64_t src) -> LONG {
    if (src == 0) return 0;
    return Sat((std::abs(dst) * 50000 + std::abs(src) / 2) / std::abs(src));
  };
  *x = ratio(d.cx, s.cx);
  *y = ratio(d.cy, s.cy);
}

BOOL JnlImageObject::LoadBits() {
  if (sourceAt) {
    if (context->pathDepth > 0) {
      if (!JcCheckBitmap(Record() + sourceAt, sourceLength)) return FALSE;
    } else if (!JcLoadBitmap(context, &source, recordOffset + sourceAt, baseCell, sourceLength, TRUE)) {
      return FALSE;
    }
  }
  if (maskAt && !JcCheckBitmap(Record() + maskAt, maskLength)) return FALSE;
  if (maskAt) {
    mask.payload = recordOffset + maskAt;
    mask.baseCell = baseCell;
    mask.size = maskLength;
  }
  return TRUE;
}

JnlImageObject::~JnlImageObject() {
  if (share) GlobalFree(share);
  JcFreeBitmap(&source);
}

BOOL JnlImageObject::Prepare() {
  const BYTE* r = Record();
  bool isLong = IsLong();
  bounds = RECT{Coord(r + 4, isLong, 0), Coord(r + 4, isLong, 1), Coord(r + 4, isLong, 2), Coord(r + 4, isLong, 3)};
  anchor = POINT{bounds.left, bounds.top};
  return TRUE;
}

BOOL JnlImageObject::Play() {
  PageModuleTable* t = Table(context);
  BYTE* r = Record();
  bool isLong = IsLong();
  PFN_DsplImage slot = isLong ? t->DsplImageB : t->DsplImageA;
  if (!slot) return FALSE;
  PageJournal* j = Journal();
  BYTE* src = source.Bytes();
  BYTE* srcRect = sourceRectAt ? r + sourceRectAt : nullptr;
  BYTE* maskBytes = maskAt ? r + maskAt : nullptr;
  BYTE* maskOrigin = maskOriginAt ? r + maskOriginAt : nullptr;
  BYTE* dst = r + 4;
  LONG saved[4];
  for (int i = 0; i < 4; ++i) saved[i] = Coord(dst, isLong, i);
  if (!src || maskAt || !srcRect) {
    bool shift = Poster(context) && j && (j->tileOffset.x || j->tileOffset.y);
    if (shift) {
      PutCoord(dst, isLong, 0, saved[0] - j->tileOffset.x);
      PutCoord(dst, isLong, 1, saved[1] - j->tileOffset.y);
      PutCoord(dst, isLong, 2, saved[2] - j->tileOffset.x);
      PutCoord(dst, isLong, 3, saved[3] - j->tileOffset.y);
    }
    BOOL ok = slot(context, r, src, srcRect, maskBytes, maskOrigin);
    if (shift)
      for (int i = 0; i < 4; ++i) PutCoord(dst, isLong, i, saved[i]);
    return ok;
  }
  // Source bitmap without mask: crop the blit to the tile and the sheet.
  LONG ssaved[4];
  for (int i = 0; i < 4; ++i) ssaved[i] = Coord(srcRect, isLong, i);
  // A member of a combined image plays its share of the enhanced picture.
  BYTE* enhanced = groupNode && j && j->imageGroup ? static_cast<ImageGroup*>(j->imageGroup)->Share(this) : nullptr;
  LONG cur[4] = {ssaved[0], ssaved[1], ssaved[2], ssaved[3]};
  if (enhanced) {
    const LONG w = kv::LoadLES32(enhanced + 4), h = kv::LoadLES32(enhanced + 8);
    if (isLong || (jnlFits(w) && jnlFits(h))) {
      src = enhanced;
      cur[0] = cur[1] = 0;
      cur[2] = w;
      cur[3] = h;
      for (int i = 0; i < 4; ++i) PutCoord(srcRect, isLong, i, cur[i]);
    }
  }
  int64_t sx = cur[0], sy = cur[1], sw = std::abs(static_cast<int64_t>(cur[2]) - cur[0]),
          sh = std::abs(static_cast<int64_t>(cur[3]) - cur[1]);
  int64_t dx = saved[0], dy = saved[1], dw = std::abs(static_cast<int64_t>(saved[2]) - saved[0]),
          dh = std::abs(static_cast<int64_t>(saved[3]) - saved[1]);
  WORD sub = kv::LoadLE16(src + 2);
  if (sub != 5 && sub != 10 && sub != 11 && dw > 0 && dh > 0) {
    int64_t rx = (sw * 50000 + dw / 2) / dw, ry = (sh * 50000 + dh / 2) / dh;
    auto cut = [](int64_t ratio, int64_t n) -> int64_t {
      __int128 v = (static_cast<__int128>(ratio) * n + 25000) / 50000;
      return v > INT64_MAX / 4 ? INT64_MAX / 4 : v < INT64_MIN / 4 ? INT64_MIN / 4 : static_cast<int64_t>(v);
    };
    int64_t ox = j ? j->pageOffset.x : 0, oy = j ? j->pageOffset.y : 0;
    int64_t tx = 0, ty = 0;
    if (Poster(context) && j) {
      tx = j->tileOffset.x - ox;
      ty = j->tileOffset.y - oy;
    } else {
      ox = oy = 0;
    }
    int64_t W = context->docHeader.sheetWidth, H = context->docHeader.sheetHeight;
    bool nothing = false;
    // (a), (b): the part before the tile.
    if (tx > dx) {
      int64_t c = cut(rx, tx - dx);
      sx += c;
      sw -= c;
    }
    if (ty > dy) {
      int64_t c = cut(ry, ty - dy);
      sy += c;
      sh -= c;
    }
    if (sw < 0 || sh < 0) nothing = true;
    if (dx + dw < tx || dy + dh < ty) nothing = true;
    if (dx < tx) {
      dw = dx + dw - tx;
      dx = -ox;
    }
    if (dy < ty) {
      dh = dy + dh - ty;
      dy = -oy;
    }
    // (c): tiles past the first column and row.
    if (Poster(context) && j) {
      DWORD k = context->tileCount == 16 ? 4 : context->tileCount == 9 ? 3 : context->tileCount == 4 ? 2 : 1;
      if (j->tileIndex % k != 0 && dx >= tx) dx = dx - tx - ox;
      if (j->tileIndex / k != 0 && dy >= ty) dy = dy - ty - oy;
    }
    // (d): beyond the right and bottom edges.
    int64_t over = dx + dw - W - ox;
    if (over > 0) {
      dw -= over;
      sw -= cut(rx, over);
      if (dw < 1) dw = sw = 0;
    }
    over = dy + dh - H - oy;
    if (over > 0) {
      dh -= over;
      sh -= cut(ry, over);
      if (dh < 1) dh = sh = 0;
    }
    auto restoreSource = [&] {
      for (int i = 0; i < 4; ++i) PutCoord(srcRect, isLong, i, ssaved[i]);
    };
    if (nothing || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) {
      restoreSource();
      return TRUE;
    }
    // A large blit of a band at a time is cut to the band, so that the page
    // module reads and converts only the part of its source the band shows.
    if ((context->renderFlags & JCR_BANDED) && j) {
      const int64_t least = enhanced && src == enhanced ? 1 : 1000;
      const int64_t across = j->rotation >= 3 ? dw : dh;
      if (dw > least && dh > least && across >= 512) {
        BlitAxis x{dx, dw, sx, sw, rx}, y{dy, dh, sy, sh, ry};
        if (CropToBand(context, j, &x, &y, lastCrop)) {
          dx = x.d; dw = x.dw; sx = x.s; sw = x.sw;
          dy = y.d; dh = y.dw; sy = y.s; sh = y.sw;
        }
      }
    }
    if (!isLong && (!jnlFits(dx) || !jnlFits(dy) || !jnlFits(dx + dw) || !jnlFits(dy + dh))) {
      restoreSource();
      return TRUE;
    }
    LONG nd[4] = {Sat(dx), Sat(dy), Sat(dx + dw), Sat(dy + dh)};
    LONG ns[4] = {Sat(sx), Sat(sy), Sat(sx + sw), Sat(sy + sh)};
    for (int i = 0; i < 4; ++i) {
      if (nd[i] != saved[i]) PutCoord(dst, isLong, i, nd[i]);
      if (ns[i] != cur[i]) PutCoord(srcRect, isLong, i, ns[i]);
    }
  }
  BOOL ok = slot(context, r, src, srcRect, maskBytes, maskOrigin);
  for (int i = 0; i < 4; ++i) {
    PutCoord(dst, isLong, i, saved[i]);
    PutCoord(srcRect, isLong, i, ssaved[i]);
  }
  return ok;
}
