// Regions as y-x banded rectangle lists, kept by pixman.
#include <pixman.h>

#include <algorithm>
#include <new>

#include "platform/raster/raster_internal.h"

namespace kv::raster {

// Stores a set of pixels as a pixman region and converts between it and RECT. Incoming rectangles
// pass through BoxOf, so stored boxes stay within kCoordLimit, and Offset holds to the same limit.
// Rects and ClipRects hand the result back as disjoint rectangles for painting code to walk.
// SetRects and Combine build their result in a separate record and put it in place on success, so
// a failed call leaves the region as it was. Code that overwrites impl_->r, other than by
// swapping, must first release the old rectangle block with pixman_region32_fini.
struct Region::Impl {
  pixman_region32_t r;
  Impl() { pixman_region32_init(&r); }
  ~Impl() { pixman_region32_fini(&r); }
};

namespace {

// Coordinates are kept within what pixman's 32-bit boxes and our callers'
// arithmetic handle without overflow.
constexpr int32_t kCoordLimit = 1 << 28;

int32_t ClampCoord(int32_t v) { return std::clamp(v, -kCoordLimit, kCoordLimit); }

// Each edge is clamped on its own, so a rectangle wholly past the limit collapses and callers
// treat it as empty: left 2^28 + 5 and right 2^28 + 9 both become 2^28. Sides reach at most 2^29,
// so their differences fit an int32_t.
pixman_box32_t BoxOf(const RECT& rc) {
  return pixman_box32_t{ClampCoord(rc.left), ClampCoord(rc.top), ClampCoord(rc.right), ClampCoord(rc.bottom)};
}

}  // namespace

Region::Region() : impl_(new Impl) {}

Region::Region(const RECT& rect) : impl_(new Impl) { SetRect(rect); }

Region::Region(const Region& other) : impl_(new Impl) { pixman_region32_copy(&impl_->r, &other.impl_->r); }

Region& Region::operator=(const Region& other) {
  if (this != &other) {
    if (!impl_) impl_.reset(new Impl);
    pixman_region32_copy(&impl_->r, &other.impl_->r);
  }
  return *this;
}

// The fresh Impl goes to `other` in the swap, so the moved-from region still has a valid impl_ and
// is empty.
Region::Region(Region&& other) : impl_(new Impl) { std::swap(impl_->r, other.impl_->r); }

Region& Region::operator=(Region&& other) {
  if (this != &other) {
    std::swap(impl_->r, other.impl_->r);
    // After the swap `other` holds this object's old rectangles; they are dropped here and not
    // kept until `other` dies.
    other.Clear();
  }
  return *this;
}

Region::~Region() = default;

void Region::Clear() {
  pixman_region32_fini(&impl_->r);
  pixman_region32_init(&impl_->r);
}

void Region::SetRect(const RECT& rect) {
  pixman_region32_fini(&impl_->r);
  pixman_box32_t b = BoxOf(rect);
  if (b.x1 < b.x2 && b.y1 < b.y2) pixman_region32_init_rect(&impl_->r, b.x1, b.y1, static_cast<unsigned>(b.x2 - b.x1), static_cast<unsigned>(b.y2 - b.y1));
  else pixman_region32_init(&impl_->r);
}

bool Region::SetRects(const RECT* rects, size_t count) {
  if (count > 0 && rects == nullptr) return false;
  // The cap keeps the cast of the box count to int below in range.
  if (count > (size_t{1} << 28)) return false;
  try {
    std::vector<pixman_box32_t> boxes;
    boxes.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      pixman_box32_t b = BoxOf(rects[i]);
      if (b.x1 < b.x2 && b.y1 < b.y2) boxes.push_back(b);
    }
    pixman_region32_t tmp;
    if (!pixman_region32_init_rects(&tmp, boxes.data(), static_cast<int>(boxes.size()))) {
      pixman_region32_fini(&tmp);
      return false;
    }
    pixman_region32_fini(&impl_->r);
    impl_->r = tmp;
    // The record holds only a pointer to its rectangle block: it moves by copy.
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool Region::Combine(const Region& a, const Region& b, RegionOp op) {
  // The operands are read while `out` is written, which is why either may be this region itself.
  pixman_region32_t out;
  pixman_region32_init(&out);
  bool ok = true;
  switch (op) {
    case RegionOp::And: ok = pixman_region32_intersect(&out, &a.impl_->r, &b.impl_->r); break;
    case RegionOp::Or: ok = pixman_region32_union(&out, &a.impl_->r, &b.impl_->r); break;
    case RegionOp::Diff: ok = pixman_region32_subtract(&out, &a.impl_->r, &b.impl_->r); break;
    case RegionOp::Copy: ok = pixman_region32_copy(&out, &a.impl_->r); break;
    case RegionOp::Xor: {
      pixman_region32_t ab, ba;
      pixman_region32_init(&ab);
      pixman_region32_init(&ba);
      // Xor is the union of both differences. For columns [0, 10) and [5, 15) in the same rows, ab
      // is [0, 5) and ba is [10, 15), so the shared [5, 10) drops out. Both temporaries are
      // released whether or not a step failed.
      ok = pixman_region32_subtract(&ab, &a.impl_->r, &b.impl_->r) &&
           pixman_region32_subtract(&ba, &b.impl_->r, &a.impl_->r) &&
           pixman_region32_union(&out, &ab, &ba);
      pixman_region32_fini(&ab);
      pixman_region32_fini(&ba);
      break;
    }
  }
  if (!ok) {
    pixman_region32_fini(&out);
    return false;
  }
  pixman_region32_fini(&impl_->r);
  impl_->r = out;
  return true;
}

bool Region::Intersect(const RECT& rect) {
  pixman_box32_t b = BoxOf(rect);
  if (b.x1 >= b.x2 || b.y1 >= b.y2) {
    Clear();
    return true;
  }
  return pixman_region32_intersect_rect(&impl_->r, &impl_->r, b.x1, b.y1, static_cast<unsigned>(b.x2 - b.x1),
                                        static_cast<unsigned>(b.y2 - b.y1));
}

void Region::Offset(int32_t dx, int32_t dy) {
  RECT bb = Bounds();
  if (IsEmpty()) return;
  // Keep the result inside the coordinate limit.
  int64_t l = int64_t{bb.left} + dx, t = int64_t{bb.top} + dy, r = int64_t{bb.right} + dx, b = int64_t{bb.bottom} + dy;
  // If one edge of the bounds would pass the limit, the whole region is emptied, not cut: a right
  // edge at 2^28 moved by 1 clears it, while landing exactly on the limit is allowed. The sums are
  // 64-bit because dx and dy can be any int32_t.
  if (l < -kCoordLimit || t < -kCoordLimit || r > kCoordLimit || b > kCoordLimit) {
    Clear();
    return;
  }
  pixman_region32_translate(&impl_->r, dx, dy);
}

bool Region::IsEmpty() const { return !pixman_region32_not_empty(&impl_->r); }

RECT Region::Bounds() const {
  if (IsEmpty()) return RECT{0, 0, 0, 0};
  const pixman_box32_t* e = pixman_region32_extents(&impl_->r);
  return RECT{e->x1, e->y1, e->x2, e->y2};
}

bool Region::Contains(int32_t x, int32_t y) const {
  return pixman_region32_contains_point(&impl_->r, x, y, nullptr);
}

bool Region::Equals(const Region& other) const {
  return pixman_region32_equal(&impl_->r, &other.impl_->r);
}

std::vector<RECT> Region::Rects() const {
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(&impl_->r, &n);
  std::vector<RECT> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(RECT{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2});
  return out;
}

size_t Region::RectCount() const { return static_cast<size_t>(pixman_region32_n_rects(&impl_->r)); }

uint64_t Region::Area() const {
  int n = 0;
  // The rectangles do not overlap, so a plain sum counts each pixel once; it is at most 2^58.
  const pixman_box32_t* boxes = pixman_region32_rectangles(&impl_->r, &n);
  uint64_t a = 0;
  for (int i = 0; i < n; ++i)
    a += static_cast<uint64_t>(boxes[i].x2 - boxes[i].x1) * static_cast<uint64_t>(boxes[i].y2 - boxes[i].y1);
  return a;
}

namespace detail {

std::vector<RECT> ClipRects(const BitmapView& dst, const RECT& rect, const Region* clip) {
  RECT r = rect;
  std::vector<RECT> out;
  if (!IntersectRect(r, RECT{0, 0, dst.width, dst.height})) return out;
  if (!clip) {
    out.push_back(r);
    return out;
  }
  // Intersect works in place, so it runs on a copy and the caller's clip stays unchanged.
  Region tmp(*clip);
  tmp.Intersect(r);
  return tmp.Rects();
}

}  // namespace detail
}  // namespace kv::raster
