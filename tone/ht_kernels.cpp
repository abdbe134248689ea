// The error-diffusion kernels of the two-bit and one-bit modes.
#include <cstring>

#include "tone/ht_line_common.h"
#include "tone/ht_object.h"
#include "tone/ht_pattern.h"

namespace kv::tone {
namespace {

// A row whose layer was skipped because a larger dot fell.
inline void PassOn(int32_t* c, int32_t& carry) {
  const int32_t v = c[0] >> 1;
  c[1] += v;
  c[0] = v + carry;
  carry = 0;
}

inline void Drop(int32_t* c, int32_t& carry) {
  c[0] = carry;
  carry = 0;
}

template <TwoBitKernel K>
inline void DotSpread(int32_t* c, int32_t a, int32_t b, const int32_t* L, int32_t e, int32_t& carry) {
  if constexpr (K == TwoBitKernel::Square) {
    if (a > L[0]) Spread<kP8442>(c, e, carry);
    else if (a > L[1]) b ? Spread<kSqD1b1>(c, e, carry) : Spread<kSqD1b0>(c, e, carry);
    else if (a > L[2]) Spread<kSqD2>(c, e, carry);
    else b ? Spread<kSqD3b1>(c, e, carry) : Spread<kSqD3b0>(c, e, carry);
  } else if constexpr (K == TwoBitKernel::Tall) {
    if (a > L[0]) Spread<kTD0>(c, e, carry);
    else if (a > L[1]) Spread<kTD1>(c, e, carry);
    else if (a > L[2]) Spread<kTD2>(c, e, carry);
    else Spread<kTD3>(c, e, carry);
  } else if constexpr (K == TwoBitKernel::K720x360) {
    if (a >= 12) Spread<kWD0>(c, e, carry);
    else if (a >= 7) Spread<kM7>(c, e, carry);
    else Spread<kM3>(c, e, carry);
  } else if constexpr (K == TwoBitKernel::Wide) {
    if (a > L[0]) Spread<kWD0>(c, e, carry);
    else if (a > L[1]) Spread<kWD1>(c, e, carry);
    else Spread<kWD2>(c, e, carry);
  } else {
    if (a >= 16) Spread<kWD2>(c, e, carry);
    else if (a >= 6) Spread<kM3>(c, e, carry);
    else if (a >= 2) Spread<kK25>(c, e, carry);
    else Spread<kK1>(c, e, carry);
  }
}

// No-dot spread of row `layer` (0 large, 1 medium, 2 small).
template <TwoBitKernel K, int layer>
inline void NoDotSpread(int32_t* c, int32_t a, int32_t b, const int32_t* L, int32_t e, int32_t& carry) {
  if constexpr (K == TwoBitKernel::Square) {
    if constexpr (layer == 0) Spread<kP8442>(c, e, carry);
    else if constexpr (layer == 1) a > L[0] ? Spread<kP8442>(c, e, carry) : Spread<kGN>(c, e, carry);
    else Spread<kSqSmallN>(c, e, carry);
  } else if constexpr (K == TwoBitKernel::Tall) {
    a > L[1] ? Spread<kTD1>(c, e, carry) : Spread<kTN1>(c, e, carry);
  } else if constexpr (K == TwoBitKernel::K720x360) {
    Spread<kMN>(c, e, carry);
  } else if constexpr (K == TwoBitKernel::Wide) {
    b ? Spread<kWN1>(c, e, carry) : Spread<kWN0>(c, e, carry);
  } else {
    if (a >= 16) Spread<kKN16>(c, e, carry);
    else if (a >= 2) Spread<kKN2>(c, e, carry);
    else b ? Spread<kWN1>(c, e, carry) : Spread<kWN0>(c, e, carry);
  }
}

// Per column of the matrix row: the jitter offset (m2 mod P) + 1, the
// threshold offset and the spare flag.
struct TwoBitColumn {
  uint16_t jitter;
  int8_t offset;
  uint8_t spare;
};

template <TwoBitKernel K>
void TwoBitKernelLine(HalftoneObject& o, const HtLine& l) {
  ClearByContinuity(o, 3, l.line, l.startX, l.count);
  if (l.count == 0) return;
  int32_t* const rowL = ErrorRow(o, 0);
  int32_t* const rowM = ErrorRow(o, 1);
  int32_t* const rowS = ErrorRow(o, 2);
  const uint16_t* J = SlotOf<uint16_t>(o, kSlotTable1);
  const uint32_t period = J[0];
  const uint16_t* amounts = SlotOf<uint16_t>(o, kSlotDotAmounts);
  const int32_t* T = SlotOf<int32_t>(o, kSlotThresholds);
  const int32_t* L = o.spreadLimits;
  const uint32_t mask = static_cast<uint32_t>(o.matrixWidth - 1);
  const uint16_t* m = MatrixRow(o, l.line);
  TwoBitColumn columns[256];
  for (uint32_t c = 0; c <= mask; ++c) {
    const uint32_t m1 = m[c], m2 = m[(c + 24) & mask];
    columns[c] = TwoBitColumn{static_cast<uint16_t>(m2 % period + 1), static_cast<int8_t>(Offset(m1 & 0xFE)),
                              static_cast<uint8_t>(m1 & 1)};
  }
  constexpr bool kAllLayers = K == TwoBitKernel::K720x360;
  const bool pairs = K == TwoBitKernel::Tall && o.settings.scaleCode == -1;
  const int shift = o.settings.scaleCode == 1 ? 1 : 0;
  int32_t cl = 0, cm = 0, cs = 0;
  uint8_t* out = l.out;
  uint32_t acc = 0;
  int slot = l.startSlot;
  const uint8_t* in = l.in;
  for (int32_t i = 0; i < l.count; ++i) {
    const int32_t x = l.startX + i;
    uint32_t v;
    bool complement = false;
    if (pairs) {
      const uint32_t p = in[2 * i], q = in[2 * i + 1];
      v = p < q ? p : q;
      complement = (p ^ q) == 255;
    } else {
      v = in[i >> shift];
    }
    uint32_t dot = 0;
    if (v == 255) {
      rowL[x] = cl;
      rowM[x] = cm;
      rowS[x] = cs;
      cl = cm = cs = 0;
    } else {
      const TwoBitColumn& col = columns[static_cast<uint32_t>(x) & mask];
      const uint32_t k = J[col.jitter + v];
      const uint16_t* amt = amounts + 4 * k;
      const int32_t S = amt[0], Mid = amt[1], Lg = amt[2];
      const int32_t a = col.offset, b = col.spare;
      int32_t* const pl = rowL + x;
      int32_t* const pm = rowM + x;
      int32_t* const ps = rowS + x;
      const int32_t f = Lg + ((pl[0] + 16) >> 5);
      const int32_t largeAt = K == TwoBitKernel::K720x360 ? a + T[Lg] : T[Lg];
      if (f > largeAt) {
        dot = 3;
        DotSpread<K>(pl, Lg, b, L, f - 255, cl);
        PassOn(pm, cm);
        PassOn(ps, cs);
      } else {
        if (!kAllLayers && Lg == 0) Drop(pl, cl);
        else NoDotSpread<K, 0>(pl, Lg, b, L, f, cl);
        const int32_t mo = Mid + ((pm[0] + 16) >> 5);
        const int32_t mediumAt = K == TwoBitKernel::K720x360 ? T[Mid] - a : a + T[Mid];
        if (mo > mediumAt) {
          dot = 2;
          DotSpread<K>(pm, Mid, b, L, mo - 255, cm);
          PassOn(ps, cs);
        } else {
          if (!kAllLayers && Mid == 0) Drop(pm, cm);
          else NoDotSpread<K, 1>(pm, Mid, b, L, mo, cm);
          const int32_t s = S + ((ps[0] + 16) >> 5);
          if (s > a + T[S]) {
            dot = 1;
            DotSpread<K>(ps, S, b, L, s - 255, cs);
          } else {
            NoDotSpread<K, 2>(ps, S, b, L, s, cs);
          }
        }
      }
      if (complement && k == 0) dot = 1;
    }
    acc |= dot << (6 - 2 * slot);
    if (++slot == 4) {
      *out++ = static_cast<uint8_t>(acc);
      acc = 0;
      slot = 0;
    }
  }
  if (slot != 0) *out = static_cast<uint8_t>(acc);
}

template <bool k1440>
void OneBitGreyKernel(HalftoneObject& o, const HtLine& l) {
  o.lastLine = l.line;
  if (l.count == 0) return;
  int32_t* const row = ErrorRow(o, 0);
  const uint16_t* grey = SlotOf<uint16_t>(o, kSlotTable1);
  const int32_t* T = SlotOf<int32_t>(o, kSlotThresholds);
  const int32_t* w = SlotOf<int32_t>(o, kSlotWeights);
  const int32_t L0 = o.spreadLimits[0], L1 = o.spreadLimits[1], L2 = o.spreadLimits[2], L3 = o.spreadLimits[3];
  const uint32_t mask = static_cast<uint32_t>(o.matrixWidth - 1);
  const uint16_t* m = MatrixRow(o, l.line);
  // Each input byte serves scaleCode + 1 output pixels (at least one).
  const int32_t repeat = o.settings.scaleCode >= 0 ? o.settings.scaleCode + 1 : 1;
  const uint8_t* in = l.in;
  int32_t left = repeat;
  int32_t carry = 0;
  uint8_t* out = l.out;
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
    if (k == 0) {
      c[0] = 0;
      carry = 0;
    } else {
      const uint32_t u = m[static_cast<uint32_t>(x) & mask];
      const int32_t b = u & 1;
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
    acc |= dot << (7 - slot);
    if (++slot == 8) {
      *out++ = static_cast<uint8_t>(acc);
      acc = 0;
      slot = 0;
    }
  }
  if (slot != 0) *out = static_cast<uint8_t>(acc);
}

}  // namespace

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

void OneBitColourLine(HalftoneObject& o, const HtLine& l) {
  if (VectorKernels512()) return OneBitColourLineVector512(o, l);
  if (VectorKernels()) return OneBitColourLineVector(o, l);
  OneBitColourLineReference(o, l);
}

void OneBitColourLineReference(HalftoneObject& o, const HtLine& l) {
  ClearByContinuity(o, 6, l.line, l.startX, l.count);
  if (l.count == 0) return;
  int32_t* rows[6];
  for (int k = 0; k < 6; ++k) rows[k] = ErrorRow(o, k);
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
    const uint8_t* px = in;
    if (--left == 0) {
      in += 4;
      left = repeat;
    }
    uint32_t dots = 0;  // bit k: output k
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
        int idx = p[0] + (F >= p[1] ? 1 : 0);
        if (idx > n - 1) idx = n - 1;
        node[ch] = idx;
        const int d = idx - prevNode[ch];
        if (d > 1 || d < -1) near = false;
      }
      const uint8_t* table = px[3] == 3 ? primary : secondary;
      const uint8_t* amounts = table + ((static_cast<size_t>(node[0]) * n + node[1]) * n + node[2]) * 6;
      int32_t A[6];
      for (int k = 0; k < 6; ++k) {
        A[k] = amounts[k];
        if (near) A[k] = (A[k] + prev[k] + (b ? 0 : 1)) >> 1;
        prev[k] = A[k];
      }
      for (int ch = 0; ch < 3; ++ch) prevNode[ch] = node[ch];
      havePrev = true;
      const int32_t d[6] = {a2, a2, -a2, -a2, a1, -a1};
      for (int k = 0; k < 6; ++k) {
        int32_t* const c = rows[k] + x;
        int32_t e = A[k] + ((c[0] + 16) >> 5);
        const int32_t amount = A[k];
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
