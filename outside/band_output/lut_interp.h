// Tetrahedral interpolation through the node table of a lookup-table record
// (the record's public layout), for the band output's four-ink form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contracts/kvtone.h"

namespace kvband {

// The cell and weight of every level of each axis are worked out once. The
// per-colour forms (`At`, `At4`) are the reference; `GreyRow4` converts a
// row with the processor's vector gathers where it has them and gives the
// same bytes.
class LutInterpolator {
 public:
  // False when the record has no three-axis table this can read.
  bool Set(const kv::tone::CmLut& lut);
  // The record's outputs for one colour (components in axis order).
  void At(int c0, int c1, int c2, uint8_t* out) const;
  // The same for a four-output record, the four outputs in one word (the
  // first in the low byte), worked out four at once in 16-bit lanes.
  uint32_t At4(int c0, int c1, int c2) const;
  // A four-output record's outputs for `count` 32-bit pixels (blue, green,
  // red, unused; red is axis 0) as grey lines: ink[k][x] = 255 - output k.
  void GreyRow4(const uint8_t* bgrx, int32_t count, uint8_t* const ink[4]) const;
  // The same one colour at a time through `At4` (the reference form).
  void GreyRow4Scalar(const uint8_t* bgrx, int32_t count, uint8_t* const ink[4]) const;
  // Whether `GreyRow4` uses vector gathers on this processor.
  bool Vectorised() const { return vector_; }

 private:
  void Corners(int c0, int c1, int c2, const uint8_t* corner[4], int w[4]) const;
  struct Axis {
    uint16_t cell[256];    // lower node of the level's cell
    uint16_t weight[256];  // 0 .. 256: the level's place in the cell
  };
  Axis axes_[3];
  // Per axis and level: the byte offset of the lower node's plane << 9 | the
  // weight (offsets stay below 2^21, so the word does not overflow).
  uint32_t packed_[3][256];
  const uint8_t* table_ = nullptr;
  size_t step_[3] = {};
  int outputs_ = 0;
  bool vector_ = false;
};

}  // namespace kvband
