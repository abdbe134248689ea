// Path and clip objects and their enumerations.
#include <algorithm>
#include <cmath>
#include <new>

#include "platform/engine/engknob.h"
#include "platform/engine/engobj.h"
#include "platform/memory/kvmemory_control.h"

namespace kv::engine {

// Collects lines and Bézier curves into figures and turns them into the run lists that drivers
// enumerate, both for paths and for clip regions. A PathBuilder gathers figures in 28.4 fixed
// point; Finish writes them into an EPath as runs of one segment kind, and PATHOBJ_bEnum hands
// these out one per call. Clip rectangles go the same way: CLIPOBJ_cEnumStart prepares and sorts a
// list, then CLIPOBJ_bEnum copies it out in portions. Both enumerations keep their position in a
// cursor inside the object, so two readers of one object would disturb each other.
void PathBuilder::MoveTo(POINTFIX p) {
  figs_.push_back(Figure{p, {}, false});
  open_ = true;
  cur_ = p;
}

void PathBuilder::LineTo(POINTFIX p) {
  // After CloseFigure no figure is open, so a further line starts a new one at the current point,
  // which CloseFigure has set back to the start of the closed figure.
  if (!open_) MoveTo(cur_);
  figs_.back().segs.push_back(Seg{false, {p}});
  cur_ = p;
}

void PathBuilder::BezierTo(POINTFIX c1, POINTFIX c2, POINTFIX e) {
  if (!open_) MoveTo(cur_);
  figs_.back().segs.push_back(Seg{true, {c1, c2, e}});
  cur_ = e;
}

void PathBuilder::CloseFigure() {
  if (!open_ || figs_.empty()) return;
  figs_.back().closed = true;
  cur_ = figs_.back().start;
  open_ = false;
}

void PathBuilder::Finish(EPath* path) {
  path->runs.clear();
  path->cursor = 0;
  path->po.fl = 0;
  path->po.cCurves = 0;
  bool allIntegers = true;
  for (const Figure& f : figs_) {
    if (f.segs.empty()) continue;  // a lone point draws nothing
    size_t first = path->runs.size();
    size_t i = 0;
    // Cuts the figure into runs of one kind, because the flags of a run hold for all its points. A
    // start, two lines and a curve give a run of 3 points (the start and two ends) and then a
    // PD_BEZIERS run of 3.
    while (i < f.segs.size()) {
      bool bez = f.segs[i].bezier;
      PathRun run{bez ? static_cast<FLONG>(PD_BEZIERS) : 0u, {}};
      if (i == 0) {
        run.flags |= PD_BEGINSUBPATH | PD_RESETSTYLE;
        run.pts.push_back(f.start);
      }
      while (i < f.segs.size() && f.segs[i].bezier == bez) {
        for (POINTFIX p : f.segs[i].pts) run.pts.push_back(p);
        // Counts segments, not points: a curve with its three points adds 1, and the edge that
        // closes a figure adds nothing.
        path->po.cCurves++;
        i++;
      }
      if (bez) path->po.fl |= PO_BEZIERS;
      path->runs.push_back(std::move(run));
    }
    // Figures without segments were skipped above, so this one has added at least one run and
    // back() is its own last run.
    path->runs.back().flags |= PD_ENDSUBPATH | (f.closed ? PD_CLOSEFIGURE : 0);
    // The low 4 bits of a 28.4 number are its fraction: 48 is 3 and passes, 56 is 3.5 and clears
    // the flag. A path without runs keeps the flag.
    for (size_t k = first; k < path->runs.size(); k++)
      for (POINTFIX p : path->runs[k].pts)
        if ((p.x & 15) || (p.y & 15)) allIntegers = false;
  }
  if (allIntegers) path->po.fl |= PO_ALL_INTEGERS;
}

void PathBuilder::Append(const PathBuilder& other) {
  for (const Figure& f : other.figs_) figs_.push_back(f);
  open_ = other.open_;
  cur_ = other.cur_;
}

void PathBuilder::FlattenBeziers() {
  for (Figure& f : figs_) {
    std::vector<Seg> out;
    POINTFIX p0 = f.start;
    for (const Seg& s : f.segs) {
      if (!s.bezier) {
        out.push_back(s);
        p0 = s.pts[0];
        continue;
      }
      const POINTFIX &p1 = s.pts[0], &p2 = s.pts[1], &p3 = s.pts[2];
      // Sixteen equal steps of t; at i = 8 the weights are 1/8, 3/8, 3/8 and 1/8. The loop starts
      // at 1 because the curve's start is already the end of the segment before it, or the start
      // of the figure.
      for (int i = 1; i <= 16; i++) {
        double t = i / 16.0, u = 1 - t;
        double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        POINTFIX q{static_cast<FIX>(std::lround(a * p0.x + b * p1.x + c * p2.x + d * p3.x)),
                   static_cast<FIX>(std::lround(a * p0.y + b * p1.y + c * p2.y + d * p3.y))};
        if (i == 16) q = p3;
        out.push_back(Seg{false, {q}});
      }
      p0 = p3;
    }
    f.segs = std::move(out);
  }
}

void PathBounds(const EPath& p, RECTFX* r) {
  // The first point seeds the box, since starting from zeros would pull the origin into it. A path
  // without points gives the all-zero rectangle.
  bool any = false;
  RECTFX b{0, 0, 0, 0};
  for (const PathRun& run : p.runs)
    for (POINTFIX pt : run.pts) {
      if (!any) {
        b = {pt.x, pt.y, pt.x, pt.y};
        any = true;
      } else {
        b.xLeft = std::min(b.xLeft, pt.x);
        b.yTop = std::min(b.yTop, pt.y);
        b.xRight = std::max(b.xRight, pt.x);
        b.yBottom = std::max(b.yBottom, pt.y);
      }
    }
  *r = b;
}

}  // namespace kv::engine

using namespace kv::engine;

KVAPI void WINAPI PATHOBJ_vEnumStart(PATHOBJ* ppo) {
  if (ppo) EPath::From(ppo)->cursor = 0;
}

KVAPI BOOL WINAPI PATHOBJ_bEnum(PATHOBJ* ppo, PATHDATA* ppd) {
  if (!ppo || !ppd) return FALSE;
  EPath* p = EPath::From(ppo);
  if (p->cursor >= p->runs.size()) {
    ppd->flags = 0;
    ppd->count = 0;
    ppd->pptfx = nullptr;
    return FALSE;
  }
  PathRun& run = p->runs[p->cursor++];
  ppd->flags = run.flags;
  ppd->count = static_cast<ULONG>(run.pts.size());
  // Points into the path's own run, so the pointer holds only until the path is finished anew or
  // deleted.
  ppd->pptfx = run.pts.data();
  // FALSE already comes with the last run, so a caller must use ppd before it acts on the result.
  // Two runs give TRUE, then FALSE.
  return p->cursor < p->runs.size();
}

KVAPI void WINAPI PATHOBJ_vGetBounds(PATHOBJ* ppo, PRECTFX prectfx) {
  if (!ppo || !prectfx) return;
  PathBounds(*EPath::From(ppo), prectfx);
}

KVAPI void WINAPI EngDeletePath(PATHOBJ* ppo) {
  if (!ppo) return;
  EPath* p = EPath::From(ppo);
  if (p->magic != 0x50415448 || !p->engineOwned) return;  // the engine's own paths die with their call
  p->magic = 0;
  delete p;
}

// ---------------------------------------------------------------------------
// Clip objects.

KVAPI ULONG WINAPI CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL bAll, ULONG iType, ULONG iDirection, ULONG cLimit) {
  if (!pco) return 0xFFFFFFFF;
  EClip* c = EClip::From(pco);
  c->enumRects.clear();
  c->cursor = 0;
  if (pco->iDComplexity == DC_TRIVIAL) {
    c->enumRects.push_back(pco->rclBounds);
  } else {
    for (RECTL r : c->rects) {
      // Without bAll each rectangle is cut to the clip's bounds and dropped when nothing is left.
      // The loop variable is a copy, so the region itself stays whole.
      if (!bAll) {
        r.left = std::max(r.left, pco->rclBounds.left);
        r.top = std::max(r.top, pco->rclBounds.top);
        r.right = std::min(r.right, pco->rclBounds.right);
        r.bottom = std::min(r.bottom, pco->rclBounds.bottom);
        if (r.left >= r.right || r.top >= r.bottom) continue;
      }
      c->enumRects.push_back(r);
    }
  }
  (void)iType;
  std::vector<RECTL>& v = c->enumRects;
  bool up = iDirection == CD_RIGHTUP || iDirection == CD_LEFTUP;
  bool left = iDirection == CD_LEFTDOWN || iDirection == CD_LEFTUP;
  // The vertical order decides first, the horizontal one only between equal tops. CD_LEFTUP, for
  // example, puts the larger top first and then the larger left.
  std::stable_sort(v.begin(), v.end(), [&](const RECTL& a, const RECTL& b) {
    if (a.top != b.top) return up ? a.top > b.top : a.top < b.top;
    return left ? a.left > b.left : a.left < b.left;
  });
  ULONG n = static_cast<ULONG>(v.size());
  // Only the count is withheld here: the list stays ready for CLIPOBJ_bEnum. A cLimit of 0 sets no
  // limit.
  if (cLimit && n > cLimit) return 0xFFFFFFFF;
  return n;
}

KVAPI BOOL WINAPI CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pul) {
  if (!pco || !pul || cj < sizeof(ULONG)) return FALSE;
  EClip* c = EClip::From(pco);
  ENUMRECTS* er = reinterpret_cast<ENUMRECTS*>(pul);
  // Whole rectangles that fit behind the count field: a cj of 40 leaves 36 bytes, which is room
  // for 2 of 16 bytes each.
  size_t room = (cj - offsetof(ENUMRECTS, arcl)) / sizeof(RECTL);
  size_t left = c->enumRects.size() - c->cursor;
  size_t n = std::min(room, left);
  for (size_t i = 0; i < n; i++) er->arcl[i] = c->enumRects[c->cursor + i];
  er->c = static_cast<ULONG>(n);
  c->cursor += n;
  return c->cursor < c->enumRects.size();
}

KVAPI PATHOBJ* WINAPI CLIPOBJ_ppoGetPath(CLIPOBJ* pco) {
  if (!pco) return nullptr;
  if (AllocationShouldFail()) {
    EngSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  EClip* c = EClip::From(pco);
  auto* path = new (std::nothrow) EPath;
  if (!path) return nullptr;
  path->engineOwned = true;
  PathBuilder b;
  std::vector<RECTL> rects = c->rects;
  if (pco->iDComplexity == DC_TRIVIAL || rects.empty()) rects = {pco->rclBounds};
  // Each rectangle of the region is one closed figure, clockwise on the page.
  for (const RECTL& r : rects) {
    b.MoveTo({r.left * 16, r.top * 16});
    // Three lines are enough, as CloseFigure supplies the fourth edge back to the start.
    b.LineTo({r.right * 16, r.top * 16});
    b.LineTo({r.right * 16, r.bottom * 16});
    b.LineTo({r.left * 16, r.bottom * 16});
    b.CloseFigure();
  }
  b.Finish(path);
  return &path->po;
}
