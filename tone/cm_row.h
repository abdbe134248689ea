// Rows of colours through a three-axis table: the same bytes as
// `CmInterpolate` one colour at a time, with the cell of every level worked
// out once and, where the processor has vector gathers, eight colours at a
// step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "contracts/kvtone.h"

namespace kv::tone {

class CmRowInterpolator {
 public:
  // False when the record has no three-axis table of 1 to 16 outputs over
  // strictly rising grids from 0 to 255, or memory runs out.
  bool Set(const CmLut& lut, const uint8_t* table);
  // Converts `count` 32-bit pixels (blue, green, red, unused; red is axis 0)
  // into count x outputs bytes.
  void Row(const uint8_t* bgrx, int32_t count, uint8_t* out) const;
  // The same through the per-level tables one colour at a time (the scalar
  // form the vector steps are checked against).
  void RowScalar(const uint8_t* bgrx, int32_t count, uint8_t* out) const;
  int outputs() const { return outputs_; }
  bool Vectorised() const { return vector_; }

 private:
  // Per level of an axis: the lower node's byte offset in the padded table,
  // the distance from the cell's low coordinate and the cell's width.
  struct Level {
    uint32_t offset;
    int32_t from, width;
  };
  void Pixel(int in0, int in1, int in2, uint8_t* out) const;
  Level levels_[3][256];
  // The vector steps' level tables: axis 0 offset << 8 | from, axes 1 and 2
  // offset << 16 | width << 8 | from; and axis 0's widths.
  uint32_t packed_[3][256];
  int32_t width0_[256];
  // The table, each node padded to a whole number of words, in a block of
  // the library's memory.
  struct FreeBlock {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], FreeBlock> nodes_;
  uint32_t stride_[3] = {};           // byte steps of the padded table along the axes
  int outputs_ = 0, words_ = 0;
  bool vector_ = false;
};

}  // namespace kv::tone
