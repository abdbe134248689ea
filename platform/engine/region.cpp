// Clip regions of the printer front: rectangle sets in bands.
#include <algorithm>
#include <set>

#include "platform/engine/front.h"

namespace kv::engine {
namespace {

// Rebuilds a banded rectangle list from a membership test over the grid of
// the given edges: each band holds the maximal runs of covered cells, and
// bands with the same runs are joined.
template <typename In>
std::vector<RECTL> Build(const std::vector<LONG>& xs, const std::vector<LONG>& ys, In inside) {
  std::vector<RECTL> out;
  std::vector<std::pair<LONG, LONG>> prevRuns;
  size_t prevStart = 0;
  // The edges cut the plane into cells, and row j reaches from ys[j] to ys[j + 1]. Writing j + 1 <
  // size() rather than j < size() - 1 keeps an empty edge list from wrapping around.
  for (size_t j = 0; j + 1 < ys.size(); j++) {
    LONG cy = ys[j];
    std::vector<std::pair<LONG, LONG>> runs;
    for (size_t i = 0; i + 1 < xs.size(); i++) {
      // One corner stands for the whole cell: since every rectangle edge is a grid line, no edge
      // runs through the inside of a cell.
      if (!inside(xs[i], cy)) continue;
      // A cell that touches the last run extends it. With xs of 0, 10, 20 and both cells covered,
      // the row holds the single run 0 to 20.
      if (!runs.empty() && runs.back().second == xs[i]) runs.back().second = xs[i + 1];
      else runs.push_back({xs[i], xs[i + 1]});
    }
    // Equal runs right below the previous band only move its bottom down. Rows 0 to 5 and 5 to 10
    // that both cover 0 to 20 become one rectangle 0, 0, 20, 10. An uncovered row in between
    // empties prevRuns, so bands across a gap stay apart.
    if (!runs.empty() && runs == prevRuns && out.size() > prevStart && out.back().bottom == ys[j]) {
      for (size_t k = prevStart; k < out.size(); k++) out[k].bottom = ys[j + 1];
      continue;
    }
    prevStart = out.size();
    for (auto& r : runs) out.push_back({r.first, ys[j], r.second, ys[j + 1]});
    prevRuns = runs;
  }
  return out;
}

bool Contains(const std::vector<RECTL>& rs, LONG x, LONG y) {
  // Right and bottom edges are excluded, so of two rectangles that share an edge only one holds a
  // point on it.
  for (const RECTL& r : rs)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  return false;
}

// The sets sort the edges and drop duplicates, which Build needs for cells of positive size.
void Edges(const std::vector<RECTL>& rs, std::set<LONG>* xs, std::set<LONG>* ys) {
  for (const RECTL& r : rs) {
    xs->insert(r.left), xs->insert(r.right);
    ys->insert(r.top), ys->insert(r.bottom);
  }
}

}  // namespace

RectRegion::RectRegion(const RECTL& r) {
  if (r.left < r.right && r.top < r.bottom) rects_.push_back(r);
}

RectRegion RectRegion::FromRects(const RECT* rects, size_t count) {
  std::vector<RECTL> in;
  for (size_t i = 0; i < count; i++)
    if (rects[i].left < rects[i].right && rects[i].top < rects[i].bottom)
      in.push_back({rects[i].left, rects[i].top, rects[i].right, rects[i].bottom});
  std::set<LONG> xs, ys;
  Edges(in, &xs, &ys);
  RectRegion r;
  r.rects_ = Build(std::vector<LONG>(xs.begin(), xs.end()), std::vector<LONG>(ys.begin(), ys.end()),
                   [&](LONG x, LONG y) { return Contains(in, x, y); });
  return r;
}

RectRegion RectRegion::Combine(const RectRegion& a, const RectRegion& b, int mode) {
  // A copy needs no grid, and b is not read.
  if (mode == kRgnCopy) return a;
  std::set<LONG> xs, ys;
  Edges(a.rects_, &xs, &ys);
  Edges(b.rects_, &xs, &ys);
  RectRegion r;
  r.rects_ = Build(std::vector<LONG>(xs.begin(), xs.end()), std::vector<LONG>(ys.begin(), ys.end()),
                   [&](LONG x, LONG y) {
                     bool ia = Contains(a.rects_, x, y), ib = Contains(b.rects_, x, y);
                     // The mode is applied cell by cell: kRgnDiff keeps what a covers and b does
                     // not, and kRgnXor of two equal regions leaves an empty list.
                     switch (mode) {
                       case kRgnAnd: return ia && ib;
                       case kRgnOr: return ia || ib;
                       case kRgnXor: return ia != ib;
                       case kRgnDiff: return ia && !ib;
                       default: return ia;
                     }
                   });
  return r;
}

RECTL RectRegion::Bounds() const {
  if (rects_.empty()) return {0, 0, 0, 0};
  RECTL b = rects_[0];
  for (const RECTL& r : rects_) {
    b.left = std::min(b.left, r.left), b.top = std::min(b.top, r.top);
    b.right = std::max(b.right, r.right), b.bottom = std::max(b.bottom, r.bottom);
  }
  return b;
}

// Comparing the lists in order is enough because Build gives the same list for the same area,
// however it was cut up before: runs are maximal and equal neighbouring bands are joined.
bool RectRegion::operator==(const RectRegion& o) const {
  if (rects_.size() != o.rects_.size()) return false;
  for (size_t i = 0; i < rects_.size(); i++)
    if (std::memcmp(&rects_[i], &o.rects_[i], sizeof(RECTL)) != 0) return false;
  return true;
}

}  // namespace kv::engine
