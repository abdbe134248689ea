// Regions of the raster core.
//
// Part of the raster core: platform/raster/kvraster.h says what holds for
// all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/kvbase.h"

namespace kv::raster {

// Regions: sets of pixels as y-x banded rectangle lists. A region also holds
// the coverage of a filled or stroked path and of text, which the Fill
// functions paint.

enum class RegionOp { And = 1, Or = 2, Xor = 3, Diff = 4, Copy = 5 };  // RGN_AND .. RGN_COPY

class KV_EXPORT Region {
 public:
  Region();
  explicit Region(const RECT& rect);
  Region(const Region& other);
  Region& operator=(const Region& other);
  Region(Region&& other);
  Region& operator=(Region&& other);
  ~Region();

  void Clear();
  void SetRect(const RECT& rect);
  // Union of the given rectangles (any order, may overlap; empty ones skipped).
  bool SetRects(const RECT* rects, size_t count);
  // this = a op b. a or b may be *this.
  bool Combine(const Region& a, const Region& b, RegionOp op);
  bool Intersect(const RECT& rect);
  void Offset(int32_t dx, int32_t dy);

  bool IsEmpty() const;
  RECT Bounds() const;  // {0,0,0,0} when empty
  bool Contains(int32_t x, int32_t y) const;
  bool Equals(const Region& other) const;
  // The rectangles in y-x banded order.
  std::vector<RECT> Rects() const;
  size_t RectCount() const;
  // Number of pixels covered (64-bit).
  uint64_t Area() const;

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::raster
