// Paths and figures: the path records, the points of outlines, lines,
// Beziers, rectangles and spans, and the stroke and fill of a figure.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/journal/jnlpoints.h"
#include "pagemodule/dspl.h"
#include "pagemodule/dspl_draw_shared.h"
#include "platform/base/kvendian.h"

using namespace kvdspl;

namespace {

// Draws the figure whose path is complete.
bool DrawFigure(DsplTable* t, BYTE flags, DWORD fillMode) {
  // The order is fill, pen stroke, brush stroke. Painting uses up the engine's path, so keepPath
  // comes before each paint that another one follows.
  const bool strokePen = flags & 0x04, fill = flags & 0x08, strokeBrush = flags & 0x20;
  const bool penStroke = strokePen && !PenIsNull(t);
  bool consumed = false;
  if (fill) {
    int r = ApplyBrush(t, t->rop3Fore == t->rop3Back);
    if (r < 0) return false;
    // A result of 1 is the null brush: nothing is filled and the path is still there, to be
    // stroked or discarded below.
    if (r != 1) {
      if (penStroke || strokeBrush) {
        if (!EngineOk(t->rx.keepPath(t->page))) return false;
      }
      if (!SetRop(t, t->rop3Fore)) return false;
      if (!EngineOk(t->rx.fill(fillMode, t->page))) return false;
      consumed = !(penStroke || strokeBrush);
    }
  }
  if (!penStroke && !strokeBrush) {
    // A path that nothing painted has to be dropped here, or its points would run into the next
    // figure.
    if (!consumed && !EngineOk(t->rx.discardPath(t->page))) return false;
    return true;
  }
  if (penStroke) {
    // A styled pen takes two passes: first the gaps in the second colour with the background mix,
    // then the dashes. Raster operation 0xAA leaves the destination as it is, so the gap pass is
    // skipped for it.
    if (t->rop3Back != 0xAA && PenStyled(t)) {
      int p = ApplyPen(t, true);
      if (p < 0) return false;
      if (!SetRop(t, t->rop3Back)) return false;
      if (!EngineOk(t->rx.keepPath(t->page))) return false;
      if (!EngineOk(t->rx.stroke(t->page))) return false;
    }
    int p = ApplyPen(t, false);
    if (p < 0) return false;
    if (strokeBrush && !EngineOk(t->rx.keepPath(t->page))) return false;
    if (!SetRop(t, t->rop3Fore)) return false;
    if (!EngineOk(t->rx.stroke(t->page))) return false;
  }
  if (strokeBrush) {
    // The pen goes first because it sets width, caps and joins but also removes any pattern and
    // sends its own colour; ApplyBrush then puts the brush over that. Setting brushOnPen makes
    // PlainColour clear the pattern before the next plain stroke.
    int p = ApplyPen(t, false);
    if (p < 0) return false;
    if (ApplyBrush(t, t->rop3Fore == t->rop3Back) < 0) return false;
    t->cache.brushOnPen = 1;
    if (!SetRop(t, t->rop3Fore)) return false;
    if (!EngineOk(t->rx.stroke(t->page))) return false;
  }
  return true;
}

// A view of the points inside a record, which it neither owns nor measures: callers keep the index
// within the record's count. A point takes 8 bytes in the long form and 4 in the short one.
struct Pts {
  const BYTE* p;
  bool isLong;
  POINT At(DWORD i) const {
    const BYTE* q = static_cast<const BYTE*>(Ptr(i));
    if (isLong) return POINT{kv::LoadLES32(q), kv::LoadLES32(q + 4)};
    return POINT{kv::LoadLES16(q), kv::LoadLES16(q + 2)};
  }
  const void* Ptr(DWORD i) const { return p + size_t(i) * (isLong ? 8 : 4); }
};

// Starts a figure and records the point for SameAsCurrent. The casts to SHORT lose nothing, since
// a short record's values were read from 16 bits.
bool MoveTo(DsplTable* t, const Pts& pts, DWORD i) {
  POINT q = pts.At(i);
  t->current = q;
  t->currentValid = TRUE;
  if (pts.isLong) return EngineOk(t->rx.moveTo(q.x, q.y, t->page));
  return EngineOk(t->rx.moveTo16(SHORT(q.x), SHORT(q.y), t->page));
}
// Sends n points straight from the record and makes the last one current: i 1 and n 3 leave point
// 3. With n 0 the current point stays, which lets callers pass the remainder of a count unchecked.
bool LinesTo(DsplTable* t, const Pts& pts, DWORD i, DWORD n) {
  if (!n) return true;
  t->current = pts.At(i + n - 1);
  t->currentValid = TRUE;
  if (pts.isLong) return EngineOk(t->rx.lineTo(static_cast<const POINT*>(pts.Ptr(i)), n, t->page));
  return EngineOk(t->rx.lineTo16(static_cast<const RastPoint16*>(pts.Ptr(i)), n, t->page));
}
// Takes exactly three points, two controls and the end point, so i + 2 must lie within the record.
bool BezierTo(DsplTable* t, const Pts& pts, DWORD i) {
  t->current = pts.At(i + 2);
  t->currentValid = TRUE;
  if (pts.isLong) return EngineOk(t->rx.bezierTo(static_cast<const POINT*>(pts.Ptr(i)), t->page));
  return EngineOk(t->rx.bezierTo16(static_cast<const RastPoint16*>(pts.Ptr(i)), t->page));
}
// Long copies of up to five points.
const POINT* Widen(DsplTable* t, const Pts& pts, DWORD n) {
  // The result is the table's own scratch array, which the next call overwrites.
  for (DWORD i = 0; i < n && i < 5; ++i) t->scratch[i] = pts.At(i);
  return t->scratch;
}
// The current point is kept up to date for joining only by kinds 1 and 18, so after another kind,
// or after a clip has set lastKind to 0, the answer is false and the joining line is drawn.
bool SameAsCurrent(const DsplTable* t, POINT q) {
  return t->currentValid && (t->lastKind == 1 || t->lastKind == 18) && q.x == t->current.x && q.y == t->current.y;
}

// A rectangle with no extent left counts as success and sends nothing; with shrink, an extent of 1
// drops to 0 and is skipped.
bool Rectangle(DsplTable* t, LONG l, LONG tp, LONG r, LONG b, bool shrink) {
  LONG w = Extent(l, r), h = Extent(tp, b);
  if (shrink) {
    --w;
    --h;
  }
  if (w <= 0 || h <= 0) return true;
  return EngineOk(t->rx.rect(l, tp, w, h, t->page));
}

// Kind 80 opens a span fill and keeps its flags, kind 4 and the row groups add spans to the
// engine's path, and the closing record paints or discards what was gathered. The flags used for
// painting are those of the opening record.
bool Spans(DsplTable* t, BYTE flags, WORD kind, DWORD count, const BYTE* pts, bool isLong) {
  if (kind == 80) {
    t->spanFill = TRUE;
    t->spanHas = FALSE;
    t->spanFlags = flags;
    return true;
  }
  if (kind == 4) {
    // The first point carries only the row, in its y; each later point is a pair of x values. A
    // count of 3 therefore sends two spans, and a count below 2 has none.
    if (count < 2) return true;
    if (isLong) {
      LONG row = LONG(kv::LoadLES32(pts + 4) & 0xFFFF);
      if (!EngineOk(t->rx.spans(reinterpret_cast<const LONG*>(pts + 8), row, count - 1, t->page))) return false;
    } else {
      LONG row = kv::LoadLES16(pts + 2);
      if (!EngineOk(t->rx.spans16(reinterpret_cast<const SHORT*>(pts + 4), row, count - 1, t->page))) return false;
    }
    t->spanHas = TRUE;
    return true;
  }
  if (kind == kv::jnl::kPtRowGroups) {
    // The groups lie as the reader measured them: each 2v + 8 bytes.
    const BYTE* g = pts;
    // Rows off the engine page (the sheet and its overlap, a row more on
    // each side) cannot print: a group sends the rows it has on the page.
    const int64_t sheetRows = t->orientCode >= 3 ? t->width : t->height;
    // With height 100, overlap 1 and origin 0 the limits are -2 and 102, so a group covering rows
    // -10 to 500 sends rows -2 to 101. A group wholly off the page gives first >= end and sends
    // nothing.
    const int64_t lo = -int64_t(t->overlap) - t->bandOrigin.y - 1;
    const int64_t hi = sheetRows + t->overlap - t->bandOrigin.y + 1;
    kv::jnl::JnlRowGroup group;
    for (DWORD k = 0; k < count && kv::jnl::JnlReadRowGroup(g, UINT64_MAX, &group); ++k, g += group.size) {
      const DWORD pairs = group.Pairs();
      if (pairs == 0) continue;
      const LONG first = LONG(std::max<int64_t>(group.firstRow, lo)), end = LONG(std::min<int64_t>(group.endRow, hi));
      for (LONG row = first; row < end; ++row)
        if (!EngineOk(t->rx.spans16(reinterpret_cast<const SHORT*>(group.x), row, pairs, t->page))) return false;
    }
    t->spanHas = TRUE;
    return true;
  }
  // 81: the span fill ends.
  bool ok = true;
  if (t->spanHas && (t->spanFlags & 0x08)) {
    int r = ApplyBrush(t, t->rop3Fore == t->rop3Back);
    if (r < 0) return false;
    if (r != 1) {
      // The spans are painted as solid lines of width 0 in the brush. Style and width go to the
      // engine directly here, so the cache is set by hand to match.
      ok = EngineOk(t->rx.style(nullptr, 0, 0, t->page)) && EngineOk(t->rx.width(0, t->page));
      t->cache.lineStyle = 0;
      t->cache.width = 0;
      ok = ok && SetRop(t, t->rop3Fore) && EngineOk(t->rx.stroke(t->page));
    } else {
      ok = EngineOk(t->rx.discardPath(t->page));
    }
  } else if (t->spanFlags & 0x04) {
    ok = DrawFigure(t, 0x04, 0);
  } else {
    ok = EngineOk(t->rx.discardPath(t->page));
  }
  t->spanFill = t->spanHas = FALSE;
  return ok;
}

}  // namespace

extern "C" BOOL DsplBeginPath(JobContext* c, const BYTE* rec) {
  DsplTable* t = Dspl(c);
  if (!t || !rec) return FALSE;
  if (rec[1] & 0x40) {
    // Restoring takes the engine back to an earlier state, so the caches, the clip rectangle and
    // the current point no longer describe it and are dropped.
    if (!DsplRestoreAll(t)) return FALSE;
    DsplInvalidateCaches(t);
    t->clipState = 3;
    t->clipRectValid = FALSE;
    t->currentValid = FALSE;
  }
  // A path left open is thrown away first, so its points cannot join the new one.
  if (t->openFigures && !EngineOk(t->rx.discardPath(t->page))) return FALSE;
  t->openFigures = 1;
  t->figureRecords = 0;
  return TRUE;
}

extern "C" BOOL DsplEndPath(JobContext* c, const BYTE* rec) {
  DsplTable* t = Dspl(c);
  if (!t || !rec) return FALSE;
  DWORD fillMode = (rec[1] & 0x01) ? 0 : 1;
  bool ok;
  // 0x2C is the sum of DrawFigure's three paint bits, 0x04, 0x08 and 0x20. With none of them set
  // the path becomes the clip instead.
  if (rec[1] & 0x2C) {
    ok = DrawFigure(t, rec[1], fillMode);
  } else {
    // The save comes after the clip so that the saved state contains it; DsplClip later returns to
    // this clip by a restore. savedDepth counts these saves.
    ok = EngineOk(t->rx.clipPath(fillMode, t->page)) && EngineOk(t->rx.save(t->page));
    if (ok) {
      ++t->savedDepth;
      t->clipState = 2;
      t->clipRectValid = FALSE;
    }
  }
  t->openFigures = 0;
  t->figureRecords = 0;
  return ok;
}

// Decodes one drawing record: flags at byte 1, kind at 2, count at 4, and points at 8 unless the
// caller passes them separately. Span kinds go to Spans. Other kinds are added to the open path if
// DsplBeginPath started one, and otherwise are drawn at once by DrawFigure.
extern "C" BOOL DsplDrawOutput(JobContext* c, const BYTE* rec, const BYTE* points) {
  DsplTable* t = Dspl(c);
  if (!t || !rec) return FALSE;
  const BYTE flags = rec[1];
  const WORD kind = kv::LoadLE16(rec + 2);
  const DWORD count = kv::LoadLE32(rec + 4);
  const bool isLong = flags & 0x80;
  if (!points) points = rec + 8;
  // Figures of a fixed number of points are drawn from all of them: a record
  // with fewer is not drawn (the job control's reader refuses it first).
  if (!kv::jnl::JnlPointCountFits(kind, count)) return FALSE;
  if (kind == 4 || kind == 5 || kind == 80 || kind == 81) return Spans(t, flags, kind, count, points, isLong);
  const bool inPath = t->openFigures > 0;
  if (inPath) {
    if (flags & 0x01) {
      // openFigures is 1 for a path with no figure open and higher inside one. Clearing
      // figureRecords makes the next points start with a move instead of a joining line.
      ++t->openFigures;
      t->figureRecords = 0;
    }
  }
  Pts pts{points, isLong};
  if (!inPath && kind == 256) {
    POINT q = pts.At(0);
    DWORD color = kv::LoadLE32(points + (isLong ? 8 : 4));
    // The pattern has to be removed before the colour is set, so that the pixel is painted in the
    // colour stored after its point.
    if (!PlainColour(t) || !SetColor(t, color, 0) || !SetRop(t, t->rop3Fore)) return FALSE;
    return EngineOk(t->rx.setPixel(q.x, q.y, t->page));
  }
  const bool firstOfFigure = !inPath || t->figureRecords == 0;
  DWORD fillMode = 0;
  bool ok = true;
  switch (kind) {
    case 1: {
      DWORD i = 0;
      if (count == 0) break;
      // A first record of 4 points is a move and one curve. A continuing record of 7 has one point
      // over: it is joined by a line unless it equals the current point, and two curves follow. A
      // continuing record of 6 is two curves.
      if (firstOfFigure) {
        ok = MoveTo(t, pts, 0);
        i = 1;
      } else if (count % 3) {
        if (!SameAsCurrent(t, pts.At(0))) ok = LinesTo(t, pts, 0, 1);
        i = 1;
      }
      for (; ok && i + 3 <= count; i += 3) ok = BezierTo(t, pts, i);
      // Points that do not make up a full curve become lines: a first record of 6 is a move, a
      // curve over points 1 to 3, and lines to 4 and 5.
      if (ok && i < count) ok = LinesTo(t, pts, i, count - i);
      break;
    }
    case 3:
      ok = EngineOk(t->rx.fig1203(isLong ? static_cast<const POINT*>(pts.Ptr(0)) : Widen(t, pts, 5), t->page));
      break;
    case 6: {
      // Outside a path, a figure whose pen is asked for but null is one unit smaller each way.
      bool shrink = !inPath && (flags & 0x04) && PenIsNull(t);
      // Corners come in pairs; an odd point at the end is ignored, so 5 points give two
      // rectangles.
      for (DWORD i = 0; ok && i + 1 < count; i += 2) {
        POINT a = pts.At(i), b = pts.At(i + 1);
        ok = Rectangle(t, a.x, a.y, b.x, b.y, shrink);
      }
      break;
    }
    case 7:
      ok = EngineOk(t->rx.fig1208(isLong ? static_cast<const POINT*>(pts.Ptr(0)) : Widen(t, pts, 2), t->page));
      break;
    case 18: {
      if (count == 0) break;
      DWORD i = 0;
      if (firstOfFigure) {
        ok = MoveTo(t, pts, 0);
        // A record that continues at the current point skips its first point, which would only add
        // a line of zero length.
        i = 1;
      } else if (SameAsCurrent(t, pts.At(0))) {
        i = 1;
      }
      if (ok) ok = LinesTo(t, pts, i, count - i);
      break;
    }
    case 20:
    case 22: {
      DWORD n = count & 0xFFFF;
      if (n == 0) break;
      ok = MoveTo(t, pts, 0) && LinesTo(t, pts, 1, n - 1) && EngineOk(t->rx.closeFigure(t->page));
      fillMode = kind == 20 ? 1 : 0;
      break;
    }
    case 23:
      ok = EngineOk(t->rx.fig1209(isLong ? static_cast<const POINT*>(pts.Ptr(0)) : Widen(t, pts, 5), t->page));
      break;
    case 39:
      ok = EngineOk(t->rx.fig1210(isLong ? static_cast<const POINT*>(pts.Ptr(0)) : Widen(t, pts, 5), t->page));
      break;
    case 72: {
      POINT a = pts.At(0), b = pts.At(1), r = pts.At(2);
      LONG w = Extent(a.x, b.x), h = Extent(a.y, b.y);
      if (!inPath && (flags & 0x04) && PenIsNull(t)) {
        --w;
        --h;
      }
      if (w <= 0 || h <= 0) break;
      // The third point holds full corner sizes, halved to radii and limited to half the sides: w
      // 100, h 40 and r (30, 60) give 15 and 20. If either radius comes to 0, a plain rectangle is
      // drawn.
      LONG rx = std::min(r.x / 2, w / 2), ry = std::min(r.y / 2, h / 2);
      if (rx <= 0 || ry <= 0)
        ok = EngineOk(t->rx.rect(a.x, a.y, w, h, t->page));
      else
        ok = EngineOk(t->rx.roundRect(a.x, a.y, w, h, rx, ry, t->page));
      break;
    }
    case 16404:
    case 16406: {
      // n point counts, then the points of all n figures.
      const DWORD n = count;
      // With counts 3 and 4, n is 2, the points begin 8 bytes in, and at runs 0, 3, 7. A count of
      // 0 is skipped without moving at.
      Pts body{points + 4 * size_t(n), isLong};
      DWORD at = 0;
      for (DWORD k = 0; ok && k < n; ++k) {
        const DWORD m = kv::LoadLE32(points + 4 * size_t(k));
        if (m == 0) continue;
        ok = MoveTo(t, body, at) && LinesTo(t, body, at + 1, m - 1);
        at += m;
      }
      if (ok && n) ok = EngineOk(t->rx.closeFigure(t->page));
      fillMode = kind == 16404 ? 1 : 0;
      break;
    }
    default:
      break;
  }
  // Points that close their figure (a rectangle, a polygon drawn as a path)
  // end with the closing edge; without it the last side would be left out.
  if (ok && (kind == 1 || kind == 18) && (flags & 0x10) && count) {
    ok = EngineOk(t->rx.closeFigure(t->page));
    // Closing takes the engine back to the figure's start, so the last point recorded is no longer
    // where it stands.
    t->currentValid = FALSE;
  }
  if (!ok) return FALSE;
  if (inPath) {
    ++t->figureRecords;
    // The end flag never brings the count below 1: the path itself stays open until DsplEndPath.
    if ((flags & 0x02) && t->openFigures > 1) --t->openFigures;
  } else {
    if (!DrawFigure(t, flags, fillMode)) return FALSE;
    t->figureRecords = 0;
  }
  // Set only after success, as SameAsCurrent relies on it to trust the current point.
  t->lastKind = kind;
  return TRUE;
}
