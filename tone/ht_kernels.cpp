// The error-diffusion kernels of the two-bit and one-bit modes.
#include <cstring>

#include "tone/ht_line_common.h"
#include "tone/ht_object.h"
#include "tone/ht_pattern.h"
#include "tone/ht_twobit.h"

namespace kv::tone {
namespace {

// The line goes through TwoBitPixels in one stretch, pixels 0 to count. The state st carries the
// output pointer and slot into it and on to FlushTwoBit, which must therefore come last.
template <TwoBitKernel K>
void TwoBitKernelLine(HalftoneObject& o, const HtLine& l) {
  // Called before the empty-line return, so a line of no pixels still reaches the continuity
  // check.
  ClearByContinuity(o, 3, l.line, l.startX, l.count);
  if (l.count == 0) return;
  TwoBitSetup s;
  SetUpTwoBit(o, K, l.line, s);
  TwoBitState st;
  st.out = l.out;
  st.slot = l.startSlot;
  TwoBitPixels<K>(s, l.in, l.startX, 0, l.count, st);
  FlushTwoBit(st);
}

// Screens one grey line against a single error row. Each level k picks its threshold T[k], the
// amount w[k] a dot takes off, and the spread pattern, so the three must agree on the same range
// of k.
template <bool k1440>
void OneBitGreyKernel(HalftoneObject& o, const HtLine& l) {
  // Recorded even when the line is empty.
  o.lastLine = l.line;
  if (l.count == 0) return;
  int32_t* const row = ErrorRow(o, 0);
  const uint16_t* grey = SlotOf<uint16_t>(o, kSlotTable1);
  const int32_t* T = SlotOf<int32_t>(o, kSlotThresholds);
  const int32_t* w = SlotOf<int32_t>(o, kSlotWeights);
  const int32_t L0 = o.spreadLimits[0], L1 = o.spreadLimits[1], L2 = o.spreadLimits[2], L3 = o.spreadLimits[3];
  // Works as a modulo only while matrixWidth is a power of two; the unsigned cast below then also
  // wraps a negative x correctly.
  const uint32_t mask = static_cast<uint32_t>(o.matrixWidth - 1);
  const uint16_t* m = MatrixRow(o, l.line);
  // Each input byte serves scaleCode + 1 output pixels (at least one).
  const int32_t repeat = o.settings.scaleCode >= 0 ? o.settings.scaleCode + 1 : 1;
  const uint8_t* in = l.in;
  int32_t left = repeat;
  int32_t carry = 0;
  uint8_t* out = l.out;
  // Bytes are stored whole, so the bits of pixels before startSlot have to come in through acc.
  uint32_t acc = KeptBits(out, l.startSlot);
  int slot = l.startSlot;
  for (int32_t i = 0; i < l.count; ++i) {
    const int32_t x = l.startX + i;
    const uint32_t k = grey[*in];
    if (--left == 0) {
      ++in;
      left = repeat;
    }
    int32_t* const c = row + x;
    uint32_t dot = 0;
    // White drops the error that has reached it, in the cell and in the carry, so no stray dot
    // falls on it.
    if (k == 0) {
      c[0] = 0;
      carry = 0;
    } else {
      const uint32_t u = m[static_cast<uint32_t>(x) & mask];
      const int32_t b = u & 1;
      // Cells hold 1/32 of a level: k = 100 with 64 in the cell gives 102. The shift rounds down,
      // unlike the colour form, which adds 16 first.
      int32_t e = static_cast<int32_t>(k) + (c[0] >> 5);
      c[0] = 0;
      const int32_t kk = static_cast<int32_t>(k);
      if (e >= Offset(u & 0xFF) + T[k]) {
        dot = 1;
        e -= w[k];
        if constexpr (k1440) {
          if (kk > L0) Spread<kWD0>(c, e, carry);
          else if (kk > L1) Spread<kWD1>(c, e, carry);
          else if (kk > L2) Spread<kWD2>(c, e, carry);
          else if (kk > L3) Spread<kG14>(c, e, carry);
          else Spread<kK1>(c, e, carry);
        } else {
          // The tests rely on the limits falling from L0 to L3. A level equal to L3 still takes
          // kSqD3b0 when b is 0, but kG5b1 when b is 1.
          if (kk > L0) Spread<kP8442>(c, e, carry);
          else if (kk > L1) b ? Spread<kSqD1b1>(c, e, carry) : Spread<kSqD1b0>(c, e, carry);
          else if (kk > L2) Spread<kSqD2>(c, e, carry);
          else if (kk > (b ? L3 : L3 - 1)) b ? Spread<kSqD3b1>(c, e, carry) : Spread<kSqD3b0>(c, e, carry);
          else b ? Spread<kG5b1>(c, e, carry) : Spread<kG5b0>(c, e, carry);
        }
      } else if constexpr (k1440) {
        b ? Spread<kWN1>(c, e, carry) : Spread<kWN0>(c, e, carry);
      } else {
        kk > L0 ? Spread<kP8442>(c, e, carry) : Spread<kGN>(c, e, carry);
      }
    }
    // The first pixel is the top bit: slot 2 shifts by 5.
    acc |= dot << (7 - slot);
    if (++slot == 8) {
      *out++ = static_cast<uint8_t>(acc);
      acc = 0;
      slot = 0;
    }
  }
  // A line ending on a byte boundary has nothing pending, and a store here would touch the byte
  // after it.
  if (slot != 0) *out = static_cast<uint8_t>(acc);
}

}  // namespace

// The switch turns the run-time kernel into a template argument, so the pixel loop needs no test
// of it. A value outside the enumerators does nothing.
void TwoBitLine(HalftoneObject& o, TwoBitKernel kernel, const HtLine& l) {
  switch (kernel) {
    case TwoBitKernel::Square: return TwoBitKernelLine<TwoBitKernel::Square>(o, l);
    case TwoBitKernel::Tall: return TwoBitKernelLine<TwoBitKernel::Tall>(o, l);
    case TwoBitKernel::Wide: return TwoBitKernelLine<TwoBitKernel::Wide>(o, l);
    case TwoBitKernel::K720x360: return TwoBitKernelLine<TwoBitKernel::K720x360>(o, l);
    case TwoBitKernel::K2880x720: return TwoBitKernelLine<TwoBitKernel::K2880x720>(o, l);
  }
}

void OneBitGreyLine(HalftoneObject& o, bool k1440, const HtLine& l) {
  if (k1440) OneBitGreyKernel<true>(o, l);
  else OneBitGreyKernel<false>(o, l);
}

// The 512 form wins where both checks hold. The plain form is the fallback, and a change to its
// decisions must be matched in the vector forms.
void OneBitColourLine(HalftoneObject& o, const HtLine& l) {
  if (VectorKernels512()) return OneBitColourLineVector512(o, l);
  if (VectorKernels()) return OneBitColourLineVector(o, l);
  OneBitColourLineReference(o, l);
}

// Screens four-byte pixels into six one-bit planes. Each pixel becomes a grid node, the node gives
// six amounts, and each amount is diffused through its own error row and carry.
void OneBitColourLineReference(HalftoneObject& o, const HtLine& l) {
  ClearByContinuity(o, 6, l.line, l.startX, l.count);
  if (l.count == 0) return;
  int32_t* rows[6];
  for (int k = 0; k < 6; ++k) rows[k] = ErrorRow(o, k);
  // Only the planes are reordered: output 1 is stored in plane 4, while rows, amounts and offsets
  // stay in output order.
  static constexpr int kPlane[6] = {0, 4, 1, 5, 2, 3};
  uint8_t* planes[6];
  uint32_t acc[6];
  for (int k = 0; k < 6; ++k) {
    planes[k] = l.out + static_cast<ptrdiff_t>(kPlane[k]) * l.planeStride;
    acc[k] = KeptBits(planes[k], l.startSlot);
  }
  const uint8_t* primary = SlotOf<uint8_t>(o, kSlotTable1);
  const uint8_t* secondary = o.buffers[kSlotTable2].address ? SlotOf<uint8_t>(o, kSlotTable2) : primary;
  const uint8_t* pairs = SlotOf<uint8_t>(o, kSlotPairs);
  const int32_t* T = SlotOf<int32_t>(o, kSlotThresholds);
  const int32_t L0 = o.spreadLimits[0], L1 = o.spreadLimits[1];
  const uint32_t mask = static_cast<uint32_t>(o.matrixWidth - 1);
  const uint16_t* m = MatrixRow(o, l.line);
  const int s = BitLength((static_cast<uint32_t>(o.matrixCells) + 1) / 512);
  const int32_t repeat = o.settings.scaleCode >= 0 ? o.settings.scaleCode + 1 : 1;
  const int n = o.primaryLut.gridCount0;
  const uint8_t* in = l.in;
  int32_t left = repeat;
  int32_t carry[6] = {};
  int32_t prev[6] = {};
  int prevNode[3] = {};
  bool havePrev = false;
  int slot = l.startSlot;
  for (int32_t i = 0; i < l.count; ++i) {
    const int32_t x = l.startX + i;
    // Held before the step below, since px is read through the rest of the pixel.
    const uint8_t* px = in;
    if (--left == 0) {
      in += 4;
      left = repeat;
    }
    uint32_t dots = 0;  // bit k: output k
    // 765 is 3 * 255, so the fourth byte has no say. White leaves prev and prevNode as they were,
    // and the next inked pixel is compared with the last inked one.
    if (px[0] + px[1] + px[2] == 765) {
      for (int k = 0; k < 6; ++k) {
        rows[k][x] = 0;
        carry[k] = 0;
      }
    } else {
      const uint32_t u = m[static_cast<uint32_t>(x) & mask];
      const uint32_t u2 = m[(static_cast<uint32_t>(x) + 24) & mask];
      const uint32_t F = (u2 >> s) & 0xFE;
      const int32_t a1 = Offset(u & 0xFF), a2 = Offset(F);
      const int32_t b = u & 1;
      int node[3];
      bool near = havePrev;
      for (int ch = 0; ch < 3; ++ch) {
        const uint8_t* p = pairs + 2 * px[ch];
        // Dithers between two neighbouring nodes: with the pair {4, 128}, F = 126 gives 4 and F =
        // 128 gives 5. The clamp below keeps the lookup inside the grid.
        int idx = p[0] + (F >= p[1] ? 1 : 0);
        if (idx > n - 1) idx = n - 1;
        node[ch] = idx;
        const int d = idx - prevNode[ch];
        if (d > 1 || d < -1) near = false;
      }
      const uint8_t* table = px[3] == 3 ? primary : secondary;
      // Six bytes per node, the last channel moving fastest: n = 9 and nodes 1, 2, 3 give entry
      // 102, byte 612.
      const uint8_t* amounts = table + ((static_cast<size_t>(node[0]) * n + node[1]) * n + node[2]) * 6;
      int32_t A[6];
      for (int k = 0; k < 6; ++k) {
        A[k] = amounts[k];
        // Smooths node jumps where all three channels moved by at most one. The spare bit
        // alternates the rounding: 10 and 7 give 9 when b is 0, 8 when it is 1. The result stays
        // within 255, so it can index T.
        if (near) A[k] = (A[k] + prev[k] + (b ? 0 : 1)) >> 1;
        prev[k] = A[k];
      }
      for (int ch = 0; ch < 3; ++ch) prevNode[ch] = node[ch];
      havePrev = true;
      // Opposite signs keep outputs sharing a matrix value from firing at the same places.
      const int32_t d[6] = {a2, a2, -a2, -a2, a1, -a1};
      for (int k = 0; k < 6; ++k) {
        int32_t* const c = rows[k] + x;
        int32_t e = A[k] + ((c[0] + 16) >> 5);
        const int32_t amount = A[k];
        // Amount 100 with 48 in the cell gives e = 102; if T is 120 and the offset -20, the dot is
        // placed and -153 is spread.
        if (e >= T[amount] + d[k]) {
          dots |= 1u << k;
          e -= 255;
          if (amount > L0) Spread<kP8442>(c, e, carry[k]);
          else if (amount > L1) b ? Spread<kSqD1b1>(c, e, carry[k]) : Spread<kSqD1b0>(c, e, carry[k]);
          else Spread<kSqD2>(c, e, carry[k]);
        } else {
          amount > L0 ? Spread<kP8442>(c, e, carry[k]) : Spread<kGN>(c, e, carry[k]);
        }
      }
    }
    for (int k = 0; k < 6; ++k) acc[k] |= ((dots >> k) & 1) << (7 - slot);
    if (++slot == 8) {
      for (int k = 0; k < 6; ++k) {
        *planes[k]++ = static_cast<uint8_t>(acc[k]);
        acc[k] = 0;
      }
      slot = 0;
    }
  }
  if (slot != 0) {
    for (int k = 0; k < 6; ++k) *planes[k] = static_cast<uint8_t>(acc[k]);
  }
}

}  // namespace kv::tone
