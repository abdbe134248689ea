// The photo mode's kernel, the parts its forms share: the screens' rules
// (the lanes form's vectors follow them, ht_photo_lanes_rules.h), the walk
// over a call's blocks (their pixels and ink levels), the random pool, one
// ink's work on one block and the packing of a plane line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "tone/ht_object.h"

namespace kv::tone::photo {

constexpr int kPlaneOfInk[6] = {0, 4, 1, 5, 2, 3};

inline bool SixBytePixels(int32_t pixelType) { return pixelType == 6 || pixelType == 8; }

struct Screen {
  int32_t activity;
  uint32_t history;
  int32_t carryA, carryB, L, R, F;
  uint32_t bits;
  int32_t* row;
};

inline int32_t Q38(int32_t e) { return (e >> 2) + ((e >> 2) >> 1); }

// The rules of the four kernels for one screen on one block. `pool` holds
// the call's random pool as it stands once stepped for this screen; the
// caller steps it (once per screen, once for both blank screens of a blank
// ink-5 block).
struct Rules {
  const uint16_t* T;  // block thresholds
  uint32_t pool = 0;


  // Rule Q.
  static void RuleQ(Screen& c, int32_t* row, int32_t g) {
    const int32_t q = g >> 2;
    c.carryA = q;
    c.carryB = 0;
    row[-2] = c.L;
    row[-1] = c.R + q;
    c.L = c.F + q;
    c.R = 0;
    c.F = q;
  }

  static void Blank(Screen& c, int32_t* row) {
    if (c.activity == 0) {
      row[-2] = c.L;
      row[-1] = c.R;
      c.L = c.F;
      c.F = 0;
      c.carryA = 0;
      return;
    }
    c.activity >>= 1;
    c.bits = 0;
    RuleQ(c, row, row[0] + row[1] + c.carryA + c.carryB);
  }

  // One screen on one block: v[4] the pixel values (4 x amount), cp[4] the
  // coupling terms (4 x c) of the lower screen, upper the upper screen's
  // bits of this block (lower screen only).
  // The targets x - 1, L, R, F and the carries, after row[x - 2] = L.
  static void Targets(Screen& c, int32_t* row, int32_t xm1, int32_t l, int32_t r, int32_t f, int32_t ca,
                      int32_t cb) {
    row[-2] = c.L;
    row[-1] = c.R + xm1;
    c.L = c.F + l;
    c.R = r;
    c.F = f;
    c.carryA = ca;
    c.carryB = cb;
  }
  static void RuleQ1(Screen& c, int32_t* row, int32_t g) {  // Q'
    Targets(c, row, Q38(g), g >> 3, 0, g >> 3, Q38(g), 0);
  }
  static void RuleQ2(Screen& c, int32_t* row, int32_t g) {  // Q''
    Targets(c, row, g >> 2, g >> 1, 0, g >> 3, g >> 3, 0);
  }
  static void RuleQ4(Screen& c, int32_t* row, int32_t g) {
    row[-3] += g >> 2;
    row[4] += g >> 2;
    Targets(c, row, g >> 3, g >> 3, 0, g >> 3, g >> 3, 0);
  }
  static void RuleQ4b(Screen& c, int32_t* row, int32_t g) {  // Q4'
    const int32_t s = (g >> 3) + (g >> 4);
    row[-4] += s;
    row[4] += s;
    row[-2] = c.L + s;
    row[-1] = c.R;
    c.L = c.F + (g >> 3);
    c.R = 0;
    c.F = g >> 3;
    c.carryA = s;
    c.carryB = 0;
  }
  static void RuleN1(Screen& c, int32_t* row, int32_t g) {  // N'
    Targets(c, row, g >> 2, g >> 3, g >> 3, g >> 3, g >> 2, g >> 3);
    c.history <<= 4;
  }
  static void RuleN2(Screen& c, int32_t* row, int32_t g) {  // N''
    Targets(c, row, g >> 2, g >> 2, g >> 3, g >> 3, g >> 2, 0);
    c.history <<= 4;
  }

  // One pixel against its threshold: its dot into bit i of `bits`, and
  // the error it leaves. Without a branch: the dots of a photograph's
  // mid-tones are not predictable, while the arithmetic is short.
  static int32_t Decide(int32_t total, int32_t thr, int i, uint32_t& bits) {
    const bool dot = __builtin_expect_with_probability(total > thr, true, 0.5);
    bits |= static_cast<uint32_t>(dot) << i;
    const int32_t less = total - 1020;
    return dot ? less : total;
  }

  enum class Pix { P, PTop, P1, P2, P3, P4 };

  // Decides the four pixels against thr[] and spreads by rule r.
  template <Pix r>
  void PerPixel(Screen& c, int32_t* row, const int32_t thr[4], const int32_t v[4]) {
    uint32_t bits = 0;
    int32_t e[4];
    auto decide = [&](int i, int32_t total) { e[i] = Decide(total, thr[i], i, bits); };
    const bool p4a = (pool & 1) != 0;
    decide(0, v[0] + row[0] + c.carryA);
    const int32_t e0 = e[0];
    switch (r) {  // resolved at compile time
      case Pix::P: case Pix::PTop: decide(1, v[1] + row[1] + Q38(e0)); break;
      case Pix::P1: decide(1, v[1] + row[1] + (e0 >> 1)); break;
      case Pix::P2: decide(1, v[1] + row[1] + (e0 >> 2)); break;
      case Pix::P3: decide(1, v[1] + row[1] + Q38(e0)); break;
      case Pix::P4: decide(1, v[1] + row[1] + (p4a ? e0 >> 2 : e0 >> 1)); break;
    }
    const int32_t e1 = e[1];
    switch (r) {  // resolved at compile time
      case Pix::P: case Pix::PTop: decide(2, v[2] + c.carryB + Q38(e0) + (e1 >> 2)); break;
      case Pix::P1: decide(2, v[2] + c.carryB + (e0 >> 2) + (e1 >> 2)); break;
      case Pix::P2: decide(2, v[2] + c.carryB + (e0 >> 1) + (e1 >> 3)); break;
      case Pix::P3: decide(2, v[2] + c.carryB + Q38(e0) + Q38(e1)); break;
      case Pix::P4: decide(2, v[2] + c.carryB + (p4a ? e0 >> 1 : e0 >> 2) + (e1 >> 3)); break;
    }
    const int32_t e2 = e[2];
    const bool b0dot = bits & 4;
    const bool p1alt = b0dot && (pool & 2);
    switch (r) {  // resolved at compile time
      case Pix::P: decide(3, v[3] + (e0 >> 2) + (e1 >> 2) + (e2 >> 2)); break;
      case Pix::PTop: decide(3, v[3] + (e0 >> 2) + (e1 >> 2) + (e2 >> 2) + (e2 >> 5)); break;
      case Pix::P1: decide(3, v[3] + (e0 >> 2) + (e1 >> 3) + (p1alt ? Q38(e2) : e2 >> 1)); break;
      case Pix::P2: case Pix::P4: decide(3, v[3] + (e0 >> 2) + (e1 >> 1) + (e2 >> 2)); break;
      case Pix::P3: decide(3, v[3] + (e0 >> 2) + Q38(e1) + (e2 >> 2)); break;
    }
    const int32_t e3 = e[3];
    c.bits = bits;
    switch (r) {  // resolved at compile time
      case Pix::P: case Pix::PTop: {
        const bool top = r == Pix::PTop;
        const int32_t b = top ? (e2 >> 2) - (e2 >> 5) : e2 >> 2;
        const int32_t b2 = top ? (e2 >> 2) + (e2 >> 5) : e2 >> 2;
        Targets(c, row, b, b2 + (e3 >> 3), b + (e3 >> 2), e3 >> 2, (e1 >> 2) + (e3 >> 3), (e1 >> 2) + (e3 >> 2));
        break;
      }
      case Pix::P1:
        Targets(c, row, p1alt ? Q38(e2) : e2 >> 2, (e2 >> 3) + (e3 >> 2), (e2 >> 3) + (e3 >> 3), e3 >> 3,
                Q38(e1) + (e3 >> 2), (e1 >> 2) + (e3 >> 2));
        break;
      case Pix::P2:
        Targets(c, row, e2 >> 2, Q38(e2) + (e3 >> 3), (e2 >> 3) + (e3 >> 1), e3 >> 3, (e1 >> 2) + (e3 >> 3),
                (e1 >> 3) + (e3 >> 3));
        break;
      case Pix::P3:
        Targets(c, row, e2 >> 2, (e2 >> 2) + Q38(e3), (e2 >> 2) + Q38(e3), e3 >> 3, e1 >> 3, (e1 >> 3) + (e3 >> 3));
        break;
      case Pix::P4: {
        int32_t d = 0, d1 = e3 >> 3, d2 = e3 >> 1;
        if (bits & 8) {
          d = e3 >> 3;
          if (pool & 3) {
            d1 = e3 >> 2;
            d2 = e3 >> 2;
          } else {
            d1 = e3 >> 3;
            d2 = Q38(e3);
          }
        }
        Targets(c, row, e2 >> 2, Q38(e2) + (e3 >> 2), (e2 >> 3) + d2, e3 >> 3, (e1 >> 2) + d, (e1 >> 3) + d1);
        break;
      }
    }
    c.history = (c.history << 4) | bits;
  }

  // Thresholds of the per-pixel rules: the history test with per-pixel
  // masks, the coupling term, and 480 in place of it where `use480` says.
  void Thresholds(const Screen& c, int32_t t, int32_t inc, const uint32_t mask[4], bool lower, uint32_t upper,
                  const int32_t cp[4], bool a0480, bool a1480, int32_t thr[4]) const {
    for (int i = 0; i < 4; ++i) {
      thr[i] = t + ((c.history & mask[i]) ? inc : 0);
      if (lower && (upper & (1u << i))) thr[i] += cp[i];
    }
    if (a0480) thr[0] = t + ((c.history & mask[0]) ? inc : 0) + 480;
    if (a1480) thr[1] = t + ((c.history & mask[1]) ? inc : 0) + 480;
  }
  static void Shifted(uint32_t m, uint32_t out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = m << i;
  }

  // The single dot of the low bands: upper screen at `upperAt`, lower screen
  // by the choice order of the square kernel.
  uint32_t LowerLowDot(uint32_t upper) const {
    if (!(upper & 8) && (pool & 3)) return 8;
    if (upper & 4) return 4;
    return 2;
  }
  uint32_t LowerMidDot(uint32_t upper) const {
    if (!(upper & 1) && (pool & 3)) return 1;
    if (upper & 2) return 4;
    return 2;
  }

  void RunTall(Screen& c, int32_t* row, bool lower, bool pooled, const int32_t v[4], const int32_t cp[4],
               uint32_t upper) {
    const int32_t sum = v[0] + v[1] + v[2] + v[3];
    const int32_t t = T[sum >> 4];
    const int32_t gIn = row[0] + row[1] + c.carryA + c.carryB;
    if (sum == 0) {
      if (c.activity == 0) return Blank(c, row);
      c.activity >>= 1;
      c.bits = 0;
      return RuleQ2(c, row, gIn);
    }
    c.activity = (c.activity | 16) >> 1;
    const int32_t inc = static_cast<int32_t>(pool & 31) * 8 + 48;
    const int32_t jitter = static_cast<int32_t>(pool & 15);
    if (sum == 4080) {
      c.bits = 15;
      return RuleQ2(c, row, gIn);
    }
    const int32_t g = sum + gIn;
    if (sum <= 208) {
      if (g <= t + jitter) {
        c.bits = 0;
        return RuleQ2(c, row, g);
      }
      const int32_t e = g - 1020;
      if (sum <= 96) {
        c.bits = lower ? LowerLowDot(upper) : 8;
        const int32_t h = e >> 3;
        if (sum > 32) {
          row[-3] += h;
          row[4] += h;
        } else {
          const int32_t q = e >> 4;
          row[-5] += q;
          row[-3] += q;
          row[4] += q;
          row[6] += q;
        }
        return Targets(c, row, h, h, h, h, h, h);
      }
      c.bits = lower ? LowerMidDot(upper) : ((pool & 1) ? 2 : 8);
      return Targets(c, row, e >> 2, Q38(e), 0, e >> 3, e >> 2, 0);
    }
    uint32_t mask[4];
    int32_t thr[4];
    if (sum <= 320) {
      if (g <= t) {
        c.bits = 0;
        return RuleN2(c, row, g);
      }
      Shifted(0x111, mask);
      Thresholds(c, t, inc, mask, lower, upper, cp, false, lower && (pool & 2), thr);
      if (pooled) return RuleM2(c, row, thr, v);
      return PerPixel<Pix::P>(c, row, thr, v);
    }
    if (sum <= 512) {
      Shifted(0x111, mask);
      Thresholds(c, t, inc, mask, lower, upper, cp, false, false, thr);
      return PerPixel<Pix::P2>(c, row, thr, v);
    }
    Shifted(sum > 1632 && sum <= 2880 ? 0x1 : 0x11, mask);
    Thresholds(c, t, inc, mask, lower, upper, cp, false, false, thr);
    return lower ? PerPixel<Pix::P4>(c, row, thr, v) : PerPixel<Pix::P3>(c, row, thr, v);
  }

  // Rule M'' of the tall kernel (inks 1 and 3, both screens).
  void RuleM2(Screen& c, int32_t* row, const int32_t thr[4], const int32_t v[4]) {
    uint32_t bits = 0;
    int32_t t;
    const int32_t a0 = v[0] + row[0] + c.carryA;
    if (a0 > thr[0]) {
      t = (a0 - 1020) + row[1] + c.carryB + v[1] + v[2] + v[3];
      bits = (pool & 1) ? 4 : 1;
    } else {
      int32_t e[4];
      e[0] = a0;
      auto decide = [&](int i, int32_t total) { e[i] = Decide(total, thr[i], i, bits); };
      decide(1, v[1] + row[1] + Q38(e[0]));
      decide(2, v[2] + c.carryB + Q38(e[0]) + (e[1] >> 2));
      decide(3, v[3] + (e[0] >> 2) + (e[1] >> 2) + (e[2] >> 2));
      t = (e[1] >> 1) + e[2] - (e[2] >> 2) + e[3];
    }
    c.bits = bits;
    if (bits == 0) return Targets(c, row, t >> 3, t >> 2, t >> 3, t >> 3, t >> 2, t >> 3);
    c.history = (c.history << 4) | bits;
    const int32_t cc = t >> 2, d = t >> 3, q = t >> 4;
    const int32_t L = c.L, R = c.R, F = c.F;
    c.carryB = 0;
    if (bits & 1) {
      c.carryA = cc - q; row[-2] = L + cc - q; row[-1] = R + d; c.L = F + cc + q; c.R = cc - q; c.F = 0;
    } else if (bits & 2) {
      c.carryA = cc; row[-2] = L + q; row[-1] = R + d; c.L = F + d + q; c.R = cc + q; c.F = q;
    } else if (bits & 4) {
      c.carryA = cc - q; row[-2] = L + cc - q; row[-1] = R + d; c.L = F + cc + q; c.R = d + q; c.F = q;
    } else {
      c.carryA = cc; row[-2] = L + q; row[-1] = R + q; c.L = F + cc - q; c.R = cc + q; c.F = d;
    }
  }

  void RunWide(Screen& c, int32_t* row, bool lower, bool pooled, const int32_t v[4], const int32_t cp[4],
               uint32_t upper) {
    const int32_t sum = v[0] + v[1] + v[2] + v[3];
    const int32_t t = T[sum >> 4];
    const int32_t gIn = row[0] + row[1] + c.carryA + c.carryB;
    if (sum == 0) {
      if (c.activity == 0) return Blank(c, row);
      c.activity >>= 1;
      c.bits = 0;
      return RuleQ1(c, row, gIn);
    }
    c.activity = (c.activity | 128) >> 1;
    const int32_t inc = static_cast<int32_t>(pool & 31) * 8 + 48;
    const int32_t jitter = static_cast<int32_t>(pool & 15);
    if (sum == 4080) {
      c.bits = 15;
      return RuleQ1(c, row, gIn);
    }
    const int32_t g = sum + gIn;
    if (sum <= 208) {
      if (g <= t + jitter) {
        c.bits = 0;
        return RuleQ1(c, row, g);
      }
      const int32_t e = g - 1020;
      const int32_t q3 = e >> 3, q4 = e >> 4, q5 = e >> 5;
      if (sum <= 128) {
        c.bits = lower ? LowerLowDot(upper) : 8;
        if (!lower || sum <= 80) {
          row[-7] += q4;
          row[-5] += q3;
          row[-3] += q4;
          row[4] += q3;
          row[6] += q4;
          row[8] += q4;
          return Targets(c, row, q3, q4, q4, q4, q3, q4);
        }
        row[-5] += q4;
        row[-3] += q3;
        row[4] += q4;
        row[6] += q4;
        return Targets(c, row, q3, q3, 0, q4 + 2 * q3, q3, 0);
      }
      if (!lower) {
        c.bits = (pool & 1) ? 2 : 8;
        row[-5] += q4;
        row[-3] += q3;
        row[4] += q3;
        row[6] += q4;
        return Targets(c, row, q4 + q3, q3, 0, q4 + q3, q3, 0);
      }
      c.bits = LowerMidDot(upper);
      row[-3] += q3;
      row[3] += q3;
      row[4] += q4 + q3;
      row[-2] = q3;  // the old L is not stored
      row[-1] = c.R + q3;
      c.L = c.F + q5;
      c.R = q5;
      c.F = q4;
      c.carryA = q3;
      c.carryB = q4;
      return;
    }
    uint32_t mask[4];
    int32_t thr[4];
    if (sum <= 448) {
      if (g <= t) {
        c.bits = 0;
        return lower ? RuleN1(c, row, g) : RuleN(c, row, g);
      }
      Shifted(0x111, mask);
      Thresholds(c, t, inc, mask, lower, upper, cp, lower && (pool & 1), lower && (pool & 2), thr);
      if (lower && pooled) return RuleM1(c, row, thr, v);
      return PerPixel<Pix::P>(c, row, thr, v);
    }
    if (sum <= 768) {
      Shifted(0x111, mask);
      Thresholds(c, t, inc, mask, lower, upper, cp, false, false, thr);
      return lower ? PerPixel<Pix::P1>(c, row, thr, v) : PerPixel<Pix::P>(c, row, thr, v);
    }
    Shifted(0x11, mask);
    Thresholds(c, t, inc, mask, lower, upper, cp, false, false, thr);
    return lower ? PerPixel<Pix::PTop>(c, row, thr, v) : PerPixel<Pix::P>(c, row, thr, v);
  }

  // Rule M' of the wide kernel (lower screens of inks 1 and 3).
  void RuleM1(Screen& c, int32_t* row, const int32_t thr[4], const int32_t v[4]) {
    uint32_t bits = 0;
    int32_t e[4];
    auto decide = [&](int i, int32_t total) { e[i] = Decide(total, thr[i], i, bits); };
    decide(0, v[0] + row[0] + c.carryA);
    decide(1, v[1] + row[1] + Q38(e[0]));
    decide(2, v[2] + c.carryB + Q38(e[0]) + (e[1] >> 2));
    decide(3, v[3] + (e[0] >> 2) + (e[1] >> 2) + (e[2] >> 2));
    const int32_t t = (e[1] >> 1) + e[2] - (e[2] >> 2) + e[3];
    c.bits = bits;
    if (bits == 0) return Targets(c, row, t >> 2, t >> 3, t >> 3, t >> 3, t >> 2, t >> 3);
    c.history = (c.history << 4) | bits;
    const int32_t h = (t >> 3) + (t >> 4);
    c.carryA = t >> 3;
    c.carryB = t >> 4;
    row[-2] = c.L + h;
    row[3] += h;
    c.L = c.F + (t >> 4);
    if (pool & 2) {
      row[-1] = c.R + h;
      c.F = t >> 3;
    } else {
      row[-1] = c.R + (t >> 3);
      c.F = h;
    }
    c.R = t >> 4;
  }

  // Shares of the wide-4 kernel's single dot by sub-band.
  enum S : uint8_t { _0, Q5, Q56, Q352, Q461, Q4m6, Q4m7, Q4, Q4p7, Q4p6, Q4p5, Q3m5, Q3, Q3p6, Q3p5, Q345, Q467, Q3m6 };
  static int32_t ShareOf(S s, int32_t e) {
    const int32_t q3 = e >> 3, q4 = e >> 4, q5 = e >> 5, q6 = e >> 6, q7 = e >> 7;
    switch (s) {
      case _0: return 0;
      case Q5: return q5;
      case Q56: return q5 + q6;
      case Q352: return (q3 + q5) >> 2;
      case Q461: return (q4 + q6) >> 1;
      case Q4m6: return q4 - q6;
      case Q4m7: return q4 - q7;
      case Q4: return q4;
      case Q4p7: return q4 + q7;
      case Q4p6: return q4 + q6;
      case Q4p5: return q4 + q5;
      case Q3m5: return q3 - q5;
      case Q3: return q3;
      case Q3p6: return q3 + q6;
      case Q3p5: return q3 + q5;
      case Q345: return q3 + q4 - q5;
      case Q467: return q4 + q6 + q7;
      case Q3m6: return q3 - q6;
    }
    return 0;
  }

  // The wide-4 kernel's single dot: the sub-bands' upper limits, the cells
  // it spreads to besides the targets, and the shares of each by sub-band.
  static constexpr int kLimits[8] = {16, 32, 48, 64, 80, 112, 176, 272};
  static constexpr int8_t kOffsets[16] = {-17, -15, -13, -11, -9, -7, -5, -3, 4, 6, 8, 10, 12, 14, 16, 18};
  static constexpr S kRows[16][8] = {
      {Q5, _0, _0, _0, _0, _0, _0, _0},          {Q5, Q5, _0, _0, _0, _0, _0, _0},
      {Q5, Q5, Q5, _0, _0, _0, _0, _0},          {Q352, Q56, Q56, Q461, _0, _0, _0, _0},
      {Q352, Q56, Q56, Q4m6, Q4m6, _0, _0, _0},  {Q56, Q56, Q56, Q4m6, Q4m7, Q5, _0, _0},
      {Q56, Q56, Q56, Q4m7, Q4, Q4m6, Q5, _0},   {Q56, Q56, Q56, Q4, Q4p7, Q4, Q4, Q4},
      {Q4, Q4, Q4p6, Q4p5, Q4p5, Q3p6, Q3p5, Q345}, {Q4, Q4, Q4p6, Q467, Q4p5, Q3m6, Q3, Q3},
      {Q56, Q56, Q4, Q4p6, Q4p6, Q4p6, Q4, _0},  {Q352, Q56, Q4, Q4, Q4, _0, _0, _0},
      {Q352, Q56, Q56, Q4m7, _0, _0, _0, _0},    {Q5, Q5, Q5, _0, _0, _0, _0, _0},
      {Q5, Q5, _0, _0, _0, _0, _0, _0},          {Q5, _0, _0, _0, _0, _0, _0, _0}};
  static constexpr S kXm1[8] = {Q4, Q4, Q4, Q4, Q4, Q4p6, Q4p5, Q3m5};
  static constexpr S kL[8] = {Q4, Q4, Q4, Q4, Q4p6, Q4p5, Q4p6, Q3};
  static constexpr S kR[8] = {Q4m6, Q4, Q4, Q4, Q4, Q4p6, Q4p6, Q3m5};  // sub-band 16: q4 - q6, so all of e is spread
  static constexpr S kF[8] = {Q4, Q4, Q4, Q4, Q4, Q4p6, Q4p6, Q3};
  static constexpr S kCA[8] = {Q4, Q4, Q4, Q4, Q3m6, Q3, Q3p6, Q3};
  static constexpr S kCB[8] = {Q4m6, Q4, Q4, Q4, Q4, Q4p6, Q4p6, Q3m5};

  static void Wide4Single(Screen& c, int32_t* row, int32_t e, int32_t sum) {
    int b = 0;
    while (b < 7 && sum > kLimits[b]) ++b;
    for (int i = 0; i < 16; ++i) row[kOffsets[i]] += ShareOf(kRows[i][b], e);
    Targets(c, row, ShareOf(kXm1[b], e), ShareOf(kL[b], e), ShareOf(kR[b], e), ShareOf(kF[b], e),
            ShareOf(kCA[b], e), ShareOf(kCB[b], e));
  }

  void RunWide4(Screen& c, int32_t* row, bool lower, const int32_t v[4], const int32_t cp[4], uint32_t upper) {
    const int32_t sum = v[0] + v[1] + v[2] + v[3];
    const int32_t t = T[sum >> 4];
    const int32_t gIn = row[0] + row[1] + c.carryA + c.carryB;
    auto noDot = [&](int32_t g) { lower ? RuleQ4b(c, row, g) : RuleQ4(c, row, g); };
    if (sum == 0) {
      if (c.activity == 0) return Blank(c, row);
      c.activity >>= 1;
      c.bits = 0;
      return noDot(gIn);
    }
    c.activity = (c.activity | 4096) >> 1;
    const int32_t inc = static_cast<int32_t>(pool & 31) * 8 + 96;
    const int32_t jitter = static_cast<int32_t>(pool & 15);
    if (sum <= 272) {
      const int32_t g = sum + gIn;
      if (g <= t + jitter) {
        c.bits = 0;
        return noDot(g);
      }
      if (!lower) c.bits = 2;
      else if (pool & 1) c.bits = ((pool & 2) || (upper & 2)) ? 8 : 2;
      else c.bits = ((pool & 2) || (upper & 1)) ? 4 : 1;
      return Wide4Single(c, row, g - 1020, sum);
    }
    const int32_t B = (static_cast<int32_t>(pool & 15) + 21) * 16;
    int32_t thr[4];
    if (sum <= B) {
      static const uint32_t kMask[4] = {0x1ff, 0x3ff, 0x4ff, 0xcff};
      Thresholds(c, t, inc, kMask, lower, upper, cp, false, false, thr);
      return PerPixel<Pix::P1>(c, row, thr, v);
    }
    if (sum == 4080) {
      c.bits = 15;
      return noDot(gIn);
    }
    if (lower && sum > 2048 && sum <= 2880) {
      static const uint32_t kMask[4] = {0x11, 0x22, 0x44, 0x88};
      Thresholds(c, t, inc, kMask, lower, upper, cp, false, false, thr);
      return PerPixel<Pix::PTop>(c, row, thr, v);
    }
    static const uint32_t kMask[4] = {0x1f, 0x3f, 0x4f, 0xcf};
    Thresholds(c, t, inc, kMask, lower, upper, cp, false, false, thr);
    return PerPixel<Pix::P1>(c, row, thr, v);
  }

  void Run(Screen& c, int32_t* row, bool lower, bool pooled, const int32_t v[4], const int32_t cp[4],
           uint32_t upper) {
    const int32_t sum = v[0] + v[1] + v[2] + v[3];
    const int32_t t = T[sum >> 4];
    if (sum == 0) return Blank(c, row);
    c.activity = (c.activity | 32) >> 1;
    const int32_t inc = static_cast<int32_t>(pool & 31) * 8 + 48;
    const int32_t jitter = static_cast<int32_t>(pool & 15);
    const int32_t gIn = row[0] + row[1] + c.carryA + c.carryB;
    if (sum == 4080) {
      c.bits = 15;
      return RuleQ(c, row, gIn);
    }
    if (sum <= 192) {
      const int32_t g = sum + gIn;
      if (g <= t + jitter) {
        c.bits = 0;
        return RuleQ(c, row, g);
      }
      const int32_t e = g - 1020;
      if (sum <= 96) {
        if (!lower) c.bits = 8;
        else if (!(upper & 8) && (pool & 3)) c.bits = 8;
        else if (upper & 4) c.bits = 4;
        else c.bits = 2;
        return SpreadWide(c, row, e, sum);
      }
      if (!lower) c.bits = (pool & 1) ? 2 : 8;
      else if (!(upper & 1) && (pool & 3)) c.bits = 1;
      else if (upper & 2) c.bits = 4;
      else c.bits = 2;
      return RuleS(c, row, e, sum, lower);
    }
    const bool band3 = sum <= 320;
    if (band3) {
      const int32_t g = sum + gIn;
      if (g <= t) {
        c.bits = 0;
        return RuleN(c, row, g);
      }
    }
    const uint32_t mask = sum <= 576 ? 0x111 : 0x11;
    int32_t thr[4];
    for (int i = 0; i < 4; ++i) {
      thr[i] = t + ((c.history & (mask << i)) ? inc : 0);
      if (lower && (upper & (1u << i))) thr[i] += cp[i];
    }
    if (lower && band3) {
      if (pool & 1) thr[0] = t + ((c.history & mask) ? inc : 0) + 480;
      if (pool & 2) thr[1] = t + ((c.history & (mask << 1)) ? inc : 0) + 480;
    }
    const bool top = lower && sum > 576;
    uint32_t bits = 0;
    int32_t e[4];
    auto decide = [&](int i, int32_t total) { e[i] = Decide(total, thr[i], i, bits); };
    decide(0, v[0] + row[0] + c.carryA);
    decide(1, v[1] + row[1] + Q38(e[0]));
    decide(2, v[2] + c.carryB + Q38(e[0]) + (e[1] >> 2));
    decide(3, v[3] + (e[0] >> 2) + (e[1] >> 2) + (top ? (e[2] >> 2) + (e[2] >> 5) : e[2] >> 2));
    c.bits = bits;
    if (pooled && band3) return RuleM(c, row, e, bits);
    const int32_t b = top ? (e[2] >> 2) - (e[2] >> 5) : e[2] >> 2;
    const int32_t b2 = top ? (e[2] >> 2) + (e[2] >> 5) : e[2] >> 2;
    c.carryA = (e[1] >> 2) + (e[3] >> 3);
    c.carryB = (e[1] >> 2) + (e[3] >> 2);
    row[-2] = c.L;
    row[-1] = c.R + b;
    c.L = c.F + b2 + (e[3] >> 3);
    c.R = b + (e[3] >> 2);
    c.F = e[3] >> 2;
    c.history = (c.history << 4) | bits;
  }

  static void RuleM(Screen& c, int32_t* row, const int32_t e[4], uint32_t bits) {
    const int32_t t = (e[1] >> 1) + e[2] - (e[2] >> 2) + e[3];
    if (bits == 0) {
      c.carryA = t >> 2;
      c.carryB = t >> 3;
      row[-2] = c.L;
      row[-1] = c.R + (t >> 3);
      c.L = c.F + (t >> 2);
      c.R = t >> 3;
      c.F = t >> 3;
      return;
    }
    c.history = (c.history << 4) | bits;
    const int32_t q = t >> 3;
    c.carryA = q;
    c.carryB = q;
    row[-2] = c.L + q;
    row[3] += q;
    c.L = c.F + q;
    if (bits & 5) {
      row[-1] = c.R + q + (q >> 1);
      c.F = q >> 1;
    } else {
      row[-1] = c.R + q;
      c.F = q;
    }
    c.R = q;
  }

  static void RuleN(Screen& c, int32_t* row, int32_t g) {
    row[-2] = c.L + (g >> 4);
    row[3] += g >> 3;
    row[-1] = c.R + (g >> 3);
    c.L = c.F + (g >> 3);
    c.R = g >> 3;
    c.F = g >> 4;
    c.carryA = g >> 2;
    c.carryB = g >> 3;
    c.history <<= 4;
  }

  void RuleS(Screen& c, int32_t* row, int32_t e, int32_t sum, bool lower) const {
    row[-3] += e >> 4;
    row[-2] = c.L;
    row[-1] = c.R + (e >> 3);
    c.L = c.F + (e >> 4) + (e >> 2);
    c.F = e >> 3;
    c.R = 0;
    row[4] += e >> 3;
    c.carryA = e >> 2;
    c.carryB = 0;
    if (!lower && sum <= 144) {
      row[-5] += e >> 4;
      row[6] += e >> 4;
    }
    if (lower && (sum <= 144 || (pool & 3) == 0)) {
      row[6] += e >> 4;
      c.L -= e >> 4;
    }
  }

  static void SpreadWide(Screen& c, int32_t* row, int32_t e, int32_t sum) {
    const int32_t q = e >> 4, h = e >> 3;
    row[-5] += q;
    row[-3] += h;
    row[-2] = c.L;
    row[-1] = c.R + h;
    c.L = c.F + h;
    c.R = h;
    c.F = h;
    row[4] += q;
    row[6] += q;
    c.carryA = h;
    c.carryB = q;
    if (sum <= 32) {
      row[-7] += q;
      row[8] += q;
      c.carryB = 0;
      c.R = q;
    }
    if (sum <= 16) {
      row[-9] += q >> 1;
      row[10] += q >> 1;
      c.R = 0;
    }
  }
};

struct PhotoCall {
  const uint8_t* a;
  const uint8_t* b;
  uint8_t* outA;
  uint8_t* outB;
  int32_t planeStride;   // line A
  int32_t planeStrideB;  // line B
  int32_t startSlot;
  int32_t count;
  int32_t startX;
  int32_t firstLine;
  int32_t limit;  // positions the call may reach
};

inline uint32_t Weight(const uint8_t* p) { return 4u * p[0] + 8u * p[1] + p[2]; }

enum class PhotoKernel { Square, Tall, Wide, Wide4 };

// Calls f with the kernel as a compile-time constant
// (std::integral_constant<PhotoKernel, ...>), so each form's template is
// instantiated once per kernel from one switch.
template <class F>
inline void WithKernel(PhotoKernel variant, F&& f) {
  switch (variant) {
    case PhotoKernel::Square: f(std::integral_constant<PhotoKernel, PhotoKernel::Square>{}); break;
    case PhotoKernel::Tall: f(std::integral_constant<PhotoKernel, PhotoKernel::Tall>{}); break;
    case PhotoKernel::Wide: f(std::integral_constant<PhotoKernel, PhotoKernel::Wide>{}); break;
    case PhotoKernel::Wide4: f(std::integral_constant<PhotoKernel, PhotoKernel::Wide4>{}); break;
  }
}

// A screen's activity at the start of a call, by kernel.
constexpr int32_t kStartActivity[4] = {16, 8, 64, 2048};

inline Screen StartScreen(HalftoneObject& o, PhotoKernel variant, int ink, bool lower) {
  return Screen{kStartActivity[static_cast<int>(variant)], 0, 0, 0, 0, 0, 0, 0,
                ErrorRow(o, 2 * kPlaneOfInk[ink] + (lower ? 1 : 0))};
}

// The calling thread's generator, kept here during a call, and the pool of
// random bits the screens read: stepped once per screen, it takes a fresh
// draw when it runs empty.
struct RandomPool {
  uint32_t rng;
  uint32_t pool = 0;
  // The generator's next state, and the fifteen bits a state draws.
  static uint32_t Next(uint32_t r) { return r * 214013u + 2531011u; }
  static uint32_t Bits(uint32_t r) { return (r >> 16) & 0x7FFF; }
  uint32_t Draw() {
    rng = Next(rng);
    return Bits(rng);
  }
  uint32_t Step() {
    pool >>= 4;
    if (pool == 0) pool = Draw();
    return pool;
  }
  // Step without a branch: whether the pool runs empty follows the draws,
  // which a branch cannot predict.
  uint32_t StepWithoutBranch() {
    pool >>= 4;
    const uint32_t next = Next(rng);
    const bool empty = pool == 0;
    rng = empty ? next : rng;
    pool = empty ? Bits(next) : pool;
    return pool;
  }
};

// The blocks of a call, left to right: each block's four pixels (A0, A1,
// B0, B1) and their ink levels, six bytes each: the pixels themselves when
// they hold six inks, else the colour-table entry of each pixel, or of the
// block's mean for all four when the block is uniform.
class BlockSource {
 public:
  BlockSource(HalftoneObject& o, const PhotoCall& k)
      : nodes_(static_cast<const uint8_t*>(o.buffers[kSlotPairs].address)),
        primary_(static_cast<const uint8_t*>(o.buffers[kSlotTable1].address)),
        secondary_(o.buffers[kSlotTable2].address ? static_cast<const uint8_t*>(o.buffers[kSlotTable2].address)
                                                   : primary_),
        la_(k.a),
        lb_(o.settings.sameInputLine ? k.a : k.b),
        scale_(o.settings.scaleCode),
        six_(SixBytePixels(o.settings.pixelType)),
        unit_(six_ ? 6 : 4) {}

  // The next block's levels; true when the block is uniform. Four-byte
  // pixels draw the grid rounding from `rand`.
  bool Next(RandomPool& rand, const uint8_t* level[4]) {
    const uint8_t* px[4];
    uint32_t advance;
    if (scale_ == -1 && !six_) {
      px[0] = Weight(la_ + 4) < Weight(la_) ? la_ + 4 : la_;
      px[1] = Weight(la_ + 12) < Weight(la_ + 8) ? la_ + 12 : la_ + 8;
      px[2] = Weight(lb_ + 4) < Weight(lb_) ? lb_ + 4 : lb_;
      px[3] = Weight(lb_ + 12) < Weight(lb_ + 8) ? lb_ + 12 : lb_ + 8;
      advance = 16;
    } else if (scale_ == 1 || scale_ == 3) {
      px[0] = px[1] = la_;
      px[2] = px[3] = lb_;
      if (scale_ == 1) {
        advance = unit_;
      } else {
        step3_ ^= 4;
        advance = step3_ ? unit_ : 0;
      }
    } else {
      px[0] = la_;
      px[1] = la_ + unit_;
      px[2] = lb_;
      px[3] = lb_ + unit_;
      advance = 2 * unit_;
    }
    la_ += advance;
    lb_ += advance;
    if (six_) {
      for (int i = 0; i < 4; ++i) level[i] = px[i];
      return false;
    }
    const uint32_t r = rand.Draw() & 0xFE;
    auto node = [&](uint8_t v) { return nodes_[2 * v] + (nodes_[2 * v + 1] <= r ? 1 : 0); };
    auto lookup = [&](const uint8_t* tagPixel, int i0, int i1, int i2) {
      const uint8_t* table = tagPixel[3] == 3 ? primary_ : secondary_;
      return table + ((static_cast<size_t>(i0) * 64 + i1) * 64 + i2) * 6;
    };
    bool uniform = true;
    for (int c = 0; c < 3 && uniform; ++c) {
      const int a0 = px[0][c], a1 = px[1][c], b0 = px[2][c], b1 = px[3][c];
      if (std::abs(a0 - b1) > 23 || std::abs(a1 - a0) > 23 || std::abs(a1 - b0) > 23) uniform = false;
    }
    if (uniform) {
      int m[3];
      for (int c = 0; c < 3; ++c) m[c] = (px[0][c] + px[1][c] + px[2][c] + px[3][c]) / 4;
      level[0] = level[1] = level[2] = level[3] = lookup(px[0], node(m[0]), node(m[1]), node(m[2]));
    } else {
      for (int i = 0; i < 4; ++i) level[i] = lookup(px[i], node(px[i][0]), node(px[i][1]), node(px[i][2]));
    }
    return uniform;
  }

 private:
  const uint8_t* nodes_;  // node table
  const uint8_t* primary_;
  const uint8_t* secondary_;
  const uint8_t* la_;
  const uint8_t* lb_;
  int32_t scale_;
  bool six_;
  uint32_t unit_;
  uint32_t step3_ = 4;
};

// Ink 5 of a uniform block at level 0 leaves both its screens blank, for
// one step of the pool.
inline bool BlankInk5(bool uniform, const uint8_t* const level[4]) { return uniform && level[0][5] == 0; }

inline void BlankInk(Screen& up, Screen& lo, int32_t x) {
  Rules::Blank(up, up.row + x);
  Rules::Blank(lo, lo.row + x);
}

// The screens' amounts of an ink level, four times the dot table's lower,
// upper and coupling amounts of its entry 2 x level.
struct LevelAmounts {
  int32_t lower, upper, coupling, unused;
};
inline void AmountsOfLevels(const HalftoneObject& o, LevelAmounts out[256]) {
  const int16_t* dots = static_cast<const int16_t*>(o.buffers[kSlotDotAmounts].address);
  for (int v = 0; v < 256; ++v) {
    const int16_t* e = dots + 4 * (2 * v);
    out[v] = LevelAmounts{4 * e[0], 4 * e[1], 4 * e[2], 0};
  }
}

// One ink's two screens on the block at position x: the ink levels of its
// four pixels, the amounts of each level, the pool as stepped for the upper
// and for the lower screen.
template <PhotoKernel variant>
inline void ScreenInk(Rules& R, Screen& up, Screen& lo, bool pooled, const uint8_t lv[4], const LevelAmounts* amounts,
                      int32_t x, uint32_t poolUp, uint32_t poolLo) {
  int32_t vu[4], vl[4], cp[4];
  for (int i = 0; i < 4; ++i) {
    const LevelAmounts& a = amounts[lv[i]];
    vl[i] = a.lower;
    vu[i] = a.upper;
    cp[i] = a.coupling;
  }
  R.pool = poolUp;
  if constexpr (variant == PhotoKernel::Square) R.Run(up, up.row + x, false, false, vu, cp, 0);
  else if constexpr (variant == PhotoKernel::Tall) R.RunTall(up, up.row + x, false, pooled, vu, cp, 0);
  else if constexpr (variant == PhotoKernel::Wide) R.RunWide(up, up.row + x, false, pooled, vu, cp, 0);
  else R.RunWide4(up, up.row + x, false, vu, cp, 0);
  R.pool = poolLo;
  if constexpr (variant == PhotoKernel::Square) R.Run(lo, lo.row + x, true, pooled, vl, cp, up.bits);
  else if constexpr (variant == PhotoKernel::Tall) R.RunTall(lo, lo.row + x, true, pooled, vl, cp, up.bits);
  else if constexpr (variant == PhotoKernel::Wide) R.RunWide(lo, lo.row + x, true, pooled, vl, cp, up.bits);
  else R.RunWide4(lo, lo.row + x, true, vl, cp, up.bits);
}

// Inks 1 and 3 have pooled rules of their own.
constexpr bool PooledInk(int ink) { return ink == 1 || ink == 3; }

// The two bits of a pixel: the upper screen's dot gives bit 1, the lower's
// bit 0.
constexpr uint32_t PixelBits(uint32_t upper, uint32_t lower, uint32_t bit) {
  return ((upper & bit) ? 2 : 0) | ((lower & bit) ? 1 : 0);
}

// One plane of one output line, 16 slots of two bits at a time: a word of
// the bits from the last whole word on, written out when it is full and at
// the end of a call. Slots before the start slot keep their bits.
struct PlaneLine {
  uint8_t* p;
  uint32_t acc;

  // The bytes the call may write from the first word: up to the end slot.
  static int FirstBytes(int32_t endSlot) { return std::min(4, (2 * endSlot + 7) / 8); }
  void Start(uint8_t* plane, int32_t startSlot, int firstBytes) {
    p = plane;
    uint32_t v = 0;
    for (int i = 0; i < firstBytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    uint32_t keep = 0;
    for (int px = 0; px < startSlot; ++px) keep |= 3u << (8 * (px / 4) + 6 - 2 * (px % 4));
    acc = v & keep;
  }
  void Put(int slot, uint32_t value) { acc |= value << (8 * (slot / 4) + 6 - 2 * (slot % 4)); }
  void Flush(size_t offset, int bytes) {
    for (int i = 0; i < bytes; ++i) p[offset + i] = static_cast<uint8_t>(acc >> (8 * i));
  }
};

}  // namespace kv::tone::photo

namespace kv::tone {

// A fast form of the kernel (the lanes form or the by-ink form, by `form`
// and the processor) over the even part of a call, checked and its rows
// cleared (ht_photo_inks.cpp); false, with nothing done, where it cannot
// run (the reference form asked for, the call's planes or pixels overlap,
// or the object lacks the working memory): the reference form then screens
// the call.
bool RunFastForm(HalftoneObject& o, PhotoForm form, photo::PhotoKernel variant, const photo::PhotoCall& k);

}  // namespace kv::tone
