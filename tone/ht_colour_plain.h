// The one-bit colour kernel pixel by pixel, in pieces: the set-up of a line,
// the screening of a run of its pixels and the packing of their dots. The
// wavefront form (ht_colour_wavefront.cpp) screens the ends of the lines it
// takes together with it; every term is the one of the plain line kernel
// OneBitColourLineReference in ht_kernels.cpp.
#pragma once

#include <cstdint>

#include "tone/ht_line_common.h"
#include "tone/ht_object.h"
#include "tone/ht_pattern.h"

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

// A line's state between runs of its pixels: the input, the carries into
// the next line's x + 1, the last non-white pixel's amounts and nodes, and
// the output bits so far.
struct ColourState {
  const uint8_t* line = nullptr;  // the line's first input pixel
  const uint8_t* in = nullptr;    // the input pixel of the next output pixel
  int32_t left = 1;               // the output pixels it still serves
  int32_t carry[6] = {};
  int32_t prev[6] = {};
  int prevNode[3] = {};
  bool havePrev = false;
  uint8_t* planes[6] = {};
  uint32_t acc[6] = {};
  int slot = 0;
};

inline void StartColour(ColourState& st, const ColourSetup& c, const uint8_t* in, uint8_t* out, int32_t planeStride,
                        int32_t startSlot) {
  st = ColourState{};
  st.line = st.in = in;
  st.left = c.repeat;
  for (int k = 0; k < 6; ++k) {
    st.planes[k] = out + static_cast<ptrdiff_t>(kColourPlane[k]) * planeStride;
    st.acc[k] = KeptBits(st.planes[k], startSlot);
  }
  st.slot = startSlot;
}

// The input of output pixel `at` (pixel i reads input pixel i / repeat).
inline void SeekColour(ColourState& st, const ColourSetup& c, int32_t at) {
  st.in = st.line + 4 * static_cast<ptrdiff_t>(at / c.repeat);
  st.left = c.repeat - at % c.repeat;
}

inline void FlushColour(const ColourState& st) {
  if (st.slot != 0)
    for (int k = 0; k < 6; ++k) *st.planes[k] = static_cast<uint8_t>(st.acc[k]);
}

// Screens pixels `from` to `to` - 1 of the line whose pixel 0 is at `startX`
// (the input already at pixel `from`).
inline void ColourPixels(const ColourSetup& c, int32_t startX, int32_t from, int32_t to, ColourState& st) {
  int32_t* const* rows = c.rows;
  const int32_t* T = c.T;
  const int32_t L0 = c.L0, L1 = c.L1;
  const int n = c.n;
  for (int32_t i = from; i < to; ++i) {
    const int32_t x = startX + i;
    const uint8_t* px = st.in;
    if (--st.left == 0) {
      st.in += 4;
      st.left = c.repeat;
    }
    uint32_t dots = 0;  // bit k: output k
    if (px[0] + px[1] + px[2] == 765) {
      for (int k = 0; k < 6; ++k) {
        rows[k][x] = 0;
        st.carry[k] = 0;
      }
    } else {
      const uint32_t u = c.m[static_cast<uint32_t>(x) & c.mask];
      const uint32_t u2 = c.m[(static_cast<uint32_t>(x) + 24) & c.mask];
      const uint32_t F = (u2 >> c.s) & 0xFE;
      const int32_t a1 = Offset(u & 0xFF), a2 = Offset(F);
      const int32_t b = u & 1;
      int node[3];
      bool near = st.havePrev;
      for (int ch = 0; ch < 3; ++ch) {
        const uint8_t* p = c.pairs + 2 * px[ch];
        int idx = p[0] + (F >= p[1] ? 1 : 0);
        if (idx > n - 1) idx = n - 1;
        node[ch] = idx;
        const int d = idx - st.prevNode[ch];
        if (d > 1 || d < -1) near = false;
      }
      const uint8_t* table = px[3] == 3 ? c.primary : c.secondary;
      const uint8_t* amounts = table + ((static_cast<size_t>(node[0]) * n + node[1]) * n + node[2]) * 6;
      int32_t A[6];
      for (int k = 0; k < 6; ++k) {
        A[k] = amounts[k];
        if (near) A[k] = (A[k] + st.prev[k] + (b ? 0 : 1)) >> 1;
        st.prev[k] = A[k];
      }
      for (int ch = 0; ch < 3; ++ch) st.prevNode[ch] = node[ch];
      st.havePrev = true;
      const int32_t d[6] = {a2, a2, -a2, -a2, a1, -a1};
      for (int k = 0; k < 6; ++k) {
        int32_t* const cell = rows[k] + x;
        int32_t e = A[k] + ((cell[0] + 16) >> 5);
        const int32_t amount = A[k];
        int32_t& carry = st.carry[k];
        if (e >= T[amount] + d[k]) {
          dots |= 1u << k;
          e -= 255;
          if (amount > L0) Spread<kP8442>(cell, e, carry);
          else if (amount > L1) b ? Spread<kSqD1b1>(cell, e, carry) : Spread<kSqD1b0>(cell, e, carry);
          else Spread<kSqD2>(cell, e, carry);
        } else {
          amount > L0 ? Spread<kP8442>(cell, e, carry) : Spread<kGN>(cell, e, carry);
        }
      }
    }
    for (int k = 0; k < 6; ++k) st.acc[k] |= ((dots >> k) & 1) << (7 - st.slot);
    if (++st.slot == 8) {
      for (int k = 0; k < 6; ++k) {
        *st.planes[k]++ = static_cast<uint8_t>(st.acc[k]);
        st.acc[k] = 0;
      }
      st.slot = 0;
    }
  }
}

}  // namespace kv::tone
