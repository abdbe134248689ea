// Error-spread patterns of the error-diffusion kernels. A pattern lists the
// cells that receive a share of a pixel's error: cells to the right of x on
// this line, cells up to x on the next line, and the next line's x + 1,
// which is carried to the next pixel. Weights are in thirty-seconds of the
// error; a weight of kHalf adds e >> 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace kv::tone {

constexpr int8_t kHalf = -1;

struct Tap {
  int8_t dx;
  int8_t w;
};

struct Pattern {
  Tap taps[40];
  int n;        // taps in use (x and the carry excluded)
  int8_t wx;    // share written into cell x (with the carry that arrived)
  int8_t wc;    // share carried to the next pixel
};

constexpr int32_t Share(int8_t w, int32_t e) { return w == kHalf ? (e >> 1) : w * e; }

// Spreads e from position x of `row` with pattern P, the taps in their
// order, each tap's offset and weight a constant of the code.
template <const Pattern& P, size_t... I>
inline void SpreadTaps(int32_t* row, int32_t e, std::index_sequence<I...>) {
  ((row[P.taps[I].dx] += Share(P.taps[I].w, e)), ...);
}
template <const Pattern& P>
inline void Spread(int32_t* row, int32_t e, int32_t& carry) {
  SpreadTaps<P>(row, e, std::make_index_sequence<static_cast<size_t>(P.n)>{});
  row[0] = Share(P.wx, e) + carry;
  carry = Share(P.wc, e);
}

// The same through the pattern's table at run time: the reference the
// tests hold Spread to.
inline void SpreadReference(const Pattern& p, int32_t* row, int32_t e, int32_t& carry) {
  for (int i = 0; i < p.n; ++i) row[p.taps[i].dx] += Share(p.taps[i].w, e);
  row[0] = Share(p.wx, e) + carry;
  carry = Share(p.wc, e);
}

// Builds patterns: a run of taps from `from` to `to` with one weight.
struct PatternBuilder {
  Pattern p{};
  constexpr PatternBuilder& Run(int from, int to, int8_t w) {
    for (int dx = from; dx <= to; ++dx) p.taps[p.n++] = Tap{static_cast<int8_t>(dx), w};
    return *this;
  }
  constexpr PatternBuilder& At(int dx, int8_t w) { return Run(dx, dx, w); }
  constexpr Pattern Done(int8_t wx, int8_t wc) {
    p.wx = wx;
    p.wc = wc;
    return p;
  }
};

}  // namespace kv::tone

namespace kv::tone {

// Sum of a pattern's weights in thirty-seconds (a half share counts as 0).
constexpr int PatternSum(const Pattern& p) {
  int s = (p.wx > 0 ? p.wx : 0) + (p.wc > 0 ? p.wc : 0);
  for (int i = 0; i < p.n; ++i) s += p.taps[i].w > 0 ? p.taps[i].w : 0;
  return s;
}

using PB = PatternBuilder;

// Patterns shared by several kernels, named by where they first appear.
inline constexpr Pattern kP8442 = PB().At(1, 8).At(2, 4).At(-2, 4).At(-1, 4).Done(8, 4);
inline constexpr Pattern kSqD1b0 = PB().Run(1, 2, 4).Run(3, 5, 2).Run(-4, -2, 2).At(-1, 4).Done(4, 4);
inline constexpr Pattern kSqD1b1 = PB().Run(1, 2, 4).Run(3, 4, 2).Run(-4, -2, 2).At(-1, 4).Done(6, 4);
inline constexpr Pattern kSqD2 = PB().Run(1, 3, 3).Run(4, 7, 1).Run(-7, -6, 1).Run(-5, -2, 2).At(-1, 3).Done(3, 3);
inline constexpr Pattern kSqD3b0 = PB().Run(1, 4, 2).Run(5, 9, 1).At(10, 1).Run(-10, -5, 1).Run(-4, -1, 2).Done(2, 2);
inline constexpr Pattern kSqD3b1 = PB().Run(1, 4, 2).Run(5, 9, 1).At(11, 1).Run(-10, -5, 1).Run(-4, -1, 2).Done(2, 2);
inline constexpr Pattern kGN = PB().At(1, 8).At(2, 4).At(-2, 4).At(-1, 8).Done(8, 0);
inline constexpr Pattern kSqSmallN = PB().At(1, 8).At(2, 4).At(-2, 4).At(-1, 4).Done(12, 0);

inline constexpr Pattern kTD0 = PB().Run(1, 2, 4).At(-1, 8).Done(8, 8);
inline constexpr Pattern kTD1 = PB().At(1, 4).At(2, 2).At(-2, 2).At(-1, 4).Done(16, 4);
inline constexpr Pattern kTD2 = PB().Run(1, 4, 2).Run(-4, -2, 2).At(-1, 4).Done(8, 6);
inline constexpr Pattern kTD3 = PB().Run(1, 4, 2).Run(5, 11, 1).Run(-9, -5, 1).Run(-4, -1, 2).Done(2, 2);
inline constexpr Pattern kTN1 = PB().At(1, 8).At(-1, 8).Done(16, 0);

inline constexpr Pattern kWD0 = PB().Run(1, 2, 4).Run(3, 4, 2).Run(-4, -3, 2).Run(-2, -1, 4).Done(4, 4);
inline constexpr Pattern kM7 = PB().Run(1, 2, 4).Run(3, 6, 2).Run(-6, -2, 2).At(-1, 4).Done(4, 0);
inline constexpr Pattern kM3 = PB().Run(1, 4, 2).Run(5, 9, 1).Run(-11, -5, 1).Run(-4, -1, 2).Done(2, 2);
inline constexpr Pattern kMN = PB().At(1, 16).Run(2, 3, 2).Run(-3, -1, 2).Done(4, 2);

inline constexpr Pattern kWD1 =
    PB().Run(1, 3, 3).Run(4, 5, 2).Run(6, 7, 1).Run(-7, -6, 1).Run(-5, -4, 2).Run(-3, -1, 3).Done(2, 0);
inline constexpr Pattern kWD2 = PB().Run(1, 5, 2).Run(6, 10, 1).Run(-10, -6, 1).Run(-5, -1, 2).Done(2, 0);
inline constexpr Pattern kWN0 = PB().At(1, 8).At(2, 4).Run(-3, -1, 4).Done(8, 0);
inline constexpr Pattern kWN1 = PB().Run(1, 3, 4).At(-2, 4).At(-1, 8).Done(8, 0);

inline constexpr Pattern kK25 = PB().At(1, 2).Run(2, 13, 1).Run(-13, -2, 1).At(-1, 2).Done(2, 2);
inline constexpr Pattern kK1 = PB().Run(1, 9, 1).Run(10, 20, kHalf).Run(-20, -10, kHalf).Run(-9, -1, 1).Done(kHalf, kHalf);
inline constexpr Pattern kKN16 = PB().Run(1, 2, 8).At(3, 4).At(4, 2).Run(-4, -1, 2).Done(2, 0);
inline constexpr Pattern kKN2 = PB().At(1, 16).Run(2, 3, 2).Run(-4, -1, 2).Done(4, 0);

inline constexpr Pattern kG5b0 = PB().Run(1, 14, 1).At(-15, 1).Run(-13, -1, 1).Done(1, 1);
inline constexpr Pattern kG5b1 = PB().Run(1, 14, 1).At(-14, 1).Run(-13, -1, 1).Done(1, 1);
inline constexpr Pattern kG14 = PB().At(1, 2).Run(2, 14, 1).Run(-14, -2, 1).At(-1, 2).Done(1, 1);

static_assert(PatternSum(kP8442) == 32 && PatternSum(kSqD1b0) == 32 && PatternSum(kSqD1b1) == 32);
static_assert(PatternSum(kSqD2) == 32 && PatternSum(kSqD3b0) == 32 && PatternSum(kSqD3b1) == 32);
static_assert(PatternSum(kGN) == 32 && PatternSum(kSqSmallN) == 32);
static_assert(PatternSum(kTD0) == 32 && PatternSum(kTD1) == 32 && PatternSum(kTD2) == 32 &&
              PatternSum(kTD3) == 32 && PatternSum(kTN1) == 32);
static_assert(PatternSum(kWD0) == 32 && PatternSum(kM7) == 34 && PatternSum(kM3) == 32 && PatternSum(kMN) == 32);
static_assert(PatternSum(kWD1) == 32 && PatternSum(kWD2) == 32 && PatternSum(kWN0) == 32 && PatternSum(kWN1) == 32);
static_assert(PatternSum(kK25) == 32 && PatternSum(kK1) == 18 && PatternSum(kKN16) == 32 && PatternSum(kKN2) == 32);
static_assert(PatternSum(kG5b0) == 30 && PatternSum(kG5b1) == 30 && PatternSum(kG14) == 32);

}  // namespace kv::tone
