// The two-bit error-diffusion kernels' plain form, pixel by pixel: the
// set-up of a line, the screening of a run of its pixels and the packing of
// their dots. The line kernels in ht_kernels.cpp walk a whole line with it;
// the wavefront form in ht_twobit_wavefront.cpp walks the ends of the lines
// it screens together with it, so both give the same terms to the bit.
#pragma once

#include <cstdint>

#include "tone/ht_line_common.h"
#include "tone/ht_object.h"
#include "tone/ht_pattern.h"

namespace kv::tone {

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

// What a line's pixels read besides their input and the error rows.
struct TwoBitSetup {
  int32_t* rowL;
  int32_t* rowM;
  int32_t* rowS;
  const uint16_t* J;  // jitter and grey levels
  const uint16_t* amounts;
  const int32_t* T;
  const int32_t* L;
  uint32_t mask;  // matrix width - 1
  bool pairs;     // two input bytes a pixel (the tall kernel at scale code -1)
  int shift;      // one input byte for two pixels
  TwoBitColumn columns[256];
};

inline void SetUpTwoBit(HalftoneObject& o, TwoBitKernel kernel, int32_t line, TwoBitSetup& s) {
  s.rowL = ErrorRow(o, 0);
  s.rowM = ErrorRow(o, 1);
  s.rowS = ErrorRow(o, 2);
  s.J = SlotOf<uint16_t>(o, kSlotTable1);
  const uint32_t period = s.J[0];
  s.amounts = SlotOf<uint16_t>(o, kSlotDotAmounts);
  s.T = SlotOf<int32_t>(o, kSlotThresholds);
  s.L = o.spreadLimits;
  s.mask = static_cast<uint32_t>(o.matrixWidth - 1);
  const uint16_t* m = MatrixRow(o, line);
  for (uint32_t c = 0; c <= s.mask; ++c) {
    const uint32_t m1 = m[c], m2 = m[(c + 24) & s.mask];
    s.columns[c] = TwoBitColumn{static_cast<uint16_t>(m2 % period + 1), static_cast<int8_t>(Offset(m1 & 0xFE)),
                                static_cast<uint8_t>(m1 & 1)};
  }
  s.pairs = kernel == TwoBitKernel::Tall && o.settings.scaleCode == -1;
  s.shift = o.settings.scaleCode == 1 ? 1 : 0;
}

// A line's carries into the next line's x + 1 and its output bits so far.
struct TwoBitState {
  int32_t cl = 0, cm = 0, cs = 0;
  uint8_t* out = nullptr;
  uint32_t acc = 0;
  int slot = 0;
};

inline void PackTwoBitDot(TwoBitState& st, uint32_t dot) {
  st.acc |= dot << (6 - 2 * st.slot);
  if (++st.slot == 4) {
    *st.out++ = static_cast<uint8_t>(st.acc);
    st.acc = 0;
    st.slot = 0;
  }
}

inline void FlushTwoBit(const TwoBitState& st) {
  if (st.slot != 0) *st.out = static_cast<uint8_t>(st.acc);
}

// Screens pixels `from` to `to` - 1 of the line whose pixel 0 is at `startX`.
template <TwoBitKernel K>
inline __attribute__((always_inline)) void TwoBitPixels(const TwoBitSetup& s, const uint8_t* in, int32_t startX,
                                                        int32_t from, int32_t to, TwoBitState& st) {
  int32_t* const rowL = s.rowL;
  int32_t* const rowM = s.rowM;
  int32_t* const rowS = s.rowS;
  const uint16_t* J = s.J;
  const uint16_t* amounts = s.amounts;
  const int32_t* T = s.T;
  const int32_t* L = s.L;
  const uint32_t mask = s.mask;
  const TwoBitColumn* columns = s.columns;
  constexpr bool kAllLayers = K == TwoBitKernel::K720x360;
  const bool pairs = K == TwoBitKernel::Tall && s.pairs;
  const int shift = s.shift;
  int32_t cl = st.cl, cm = st.cm, cs = st.cs;
  uint8_t* out = st.out;
  uint32_t acc = st.acc;
  int slot = st.slot;
  for (int32_t i = from; i < to; ++i) {
    const int32_t x = startX + i;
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
  st.cl = cl;
  st.cm = cm;
  st.cs = cs;
  st.out = out;
  st.acc = acc;
  st.slot = slot;
}

}  // namespace kv::tone
