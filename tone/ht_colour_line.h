// What the one-bit colour kernel's wavefront form (ht_colour_wavefront.cpp)
// keeps of each line it screens: the line's set-up, read as the plain line
// kernel OneBitColourLineReference in ht_kernels.cpp reads it, and its
// output planes.
#pragma once

#include <cstdint>

#include "tone/ht_line_common.h"
#include "tone/ht_object.h"

namespace kv::tone {

// The plane of each of the six outputs (the order of the byte form).
inline constexpr int kColourPlane[6] = {0, 4, 1, 5, 2, 3};

// What a line's pixels read besides their input and the error rows.
struct ColourSetup {
  int32_t* rows[6];
  const uint8_t* primary;
  const uint8_t* secondary;
  const uint8_t* pairs;
  const int32_t* T;
  int32_t L0, L1;
  uint32_t mask;  // matrix width - 1
  const uint16_t* m;
  int s;           // the shift of the rounding level
  int32_t repeat;  // output pixels of one input pixel
  int n;           // grid nodes per axis
};

inline void SetUpColour(HalftoneObject& o, int32_t line, ColourSetup& c) {
  for (int k = 0; k < 6; ++k) c.rows[k] = ErrorRow(o, k);
  c.primary = SlotOf<uint8_t>(o, kSlotTable1);
  c.secondary = o.buffers[kSlotTable2].address ? SlotOf<uint8_t>(o, kSlotTable2) : c.primary;
  c.pairs = SlotOf<uint8_t>(o, kSlotPairs);
  c.T = SlotOf<int32_t>(o, kSlotThresholds);
  c.L0 = o.spreadLimits[0];
  c.L1 = o.spreadLimits[1];
  c.mask = static_cast<uint32_t>(o.matrixWidth - 1);
  c.m = MatrixRow(o, line);
  c.s = BitLength((static_cast<uint32_t>(o.matrixCells) + 1) / 512);
  c.repeat = o.settings.scaleCode >= 0 ? o.settings.scaleCode + 1 : 1;
  c.n = o.primaryLut.gridCount0;
}

// A line's output so far: the bits not yet written (up to seven, from the
// top bit; at first those the start slot keeps of the first byte).
struct ColourState {
  uint8_t* planes[6] = {};
  uint64_t bits[6] = {};
  int pending = 0;
};

inline void StartColour(ColourState& st, uint8_t* out, int32_t planeStride, int32_t startSlot) {
  st = ColourState{};
  for (int k = 0; k < 6; ++k) {
    st.planes[k] = out + static_cast<ptrdiff_t>(kColourPlane[k]) * planeStride;
    st.bits[k] = static_cast<uint64_t>(KeptBits(st.planes[k], startSlot)) << 56;
  }
  st.pending = startSlot;
}

inline void FlushColour(const ColourState& st) {
  if (st.pending != 0)
    for (int k = 0; k < 6; ++k) *st.planes[k] = static_cast<uint8_t>(st.bits[k] >> 56);
}

}  // namespace kv::tone
