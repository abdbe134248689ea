// The photo kernel's rules in vector lanes, for the lanes form
// (ht_photo_lanes.cpp): each rule of the four kernels (Rules, in
// ht_photo_kernel.h) worked out for eight screens at once, one screen a
// lane, and which lanes take which rule. Built for processors with AVX2.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstdint>
#include <utility>

#include "tone/ht_photo_inks.h"
#include "tone/ht_photo_kernel.h"

namespace kv::tone::photo::lanes {

#define KV_LANES_TARGET "avx2,bmi2"
#define KV_LANES __attribute__((target(KV_LANES_TARGET), always_inline)) inline

using V = __m256i;


KV_LANES V Set(int32_t v) { return _mm256_set1_epi32(v); }
KV_LANES V Zero() { return _mm256_setzero_si256(); }
KV_LANES V Add(V a, V b) { return _mm256_add_epi32(a, b); }
KV_LANES V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
KV_LANES V And(V a, V b) { return _mm256_and_si256(a, b); }
KV_LANES V Or(V a, V b) { return _mm256_or_si256(a, b); }
KV_LANES V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }  // b without a
KV_LANES V Gt(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
KV_LANES V Eq(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
KV_LANES V Pick(V m, V a, V b) { return _mm256_blendv_epi8(b, a, m); }  // a where m, else b
KV_LANES V Load(const int32_t* p) { return _mm256_load_si256(reinterpret_cast<const V*>(p)); }
KV_LANES void Store(int32_t* p, V v) { _mm256_store_si256(reinterpret_cast<V*>(p), v); }
KV_LANES bool Any(V m) { return !_mm256_testz_si256(m, m); }
template <int k>
KV_LANES V Sra(V a) {
  return _mm256_srai_epi32(a, k);
}
template <int k>
KV_LANES V Sll(V a) {
  return _mm256_slli_epi32(a, k);
}
KV_LANES V Q38(V e) { return Add(Sra<2>(e), Sra<3>(e)); }
// Where x & bits is not 0 (a test for a single bit takes one step less).
KV_LANES V Has(V x, int32_t bits) {
  if (__builtin_constant_p(bits) && (bits & (bits - 1)) == 0) return Eq(And(x, Set(bits)), Set(bits));
  return AndNot(Eq(And(x, Set(bits)), Zero()), Set(-1));
}
KV_LANES V AtMost(V x, int32_t limit) { return AndNot(Gt(x, Set(limit)), Set(-1)); }

// The screens' state, lane by lane.
struct alignas(64) LaneState {
  int32_t activity[kLanes], history[kLanes], carryA[kLanes], carryB[kLanes];
  int32_t L[kLanes], R[kLanes], F[kLanes], bits[kLanes];
};

// Eight screens' state in vectors.
struct VState {
  V activity, history, carryA, carryB, L, R, F, bits;
};

KV_LANES VState LoadState(const LaneState& s, int at) {
  return {Load(s.activity + at), Load(s.history + at), Load(s.carryA + at), Load(s.carryB + at),
          Load(s.L + at),        Load(s.R + at),       Load(s.F + at),      Load(s.bits + at)};
}

// What a rule leaves: the bits, the cells x - 2 and x - 1, what it adds to
// cell x + 3, and the new state.
struct VOut {
  V bits, m2, m1, add3, L, R, F, carryA, carryB, history;
};

// The fields of a VOut a rule sets; out starts from the state before the
// block, with nothing added to x + 3, so a rule that keeps a field as it
// was, or adds nothing there, need not blend it.
enum Fields : uint32_t {
  kBits = 1, kM2 = 2, kM1 = 4, kAdd3 = 8, kL = 16, kR = 32, kF = 64, kCarryA = 128, kCarryB = 256, kHistory = 512,
  kAll = 1023,
  kTargets = kAll & ~kAdd3 & ~kHistory,  // Rules::Targets and the quiet rules
};

// Lanes m of out take r's fields.
template <uint32_t fields = kAll>
KV_LANES void Merge(VOut& out, V m, const VOut& r) {
  if constexpr ((fields & kBits) != 0) out.bits = Pick(m, r.bits, out.bits);
  if constexpr ((fields & kM2) != 0) out.m2 = Pick(m, r.m2, out.m2);
  if constexpr ((fields & kM1) != 0) out.m1 = Pick(m, r.m1, out.m1);
  if constexpr ((fields & kAdd3) != 0) out.add3 = Pick(m, r.add3, out.add3);
  if constexpr ((fields & kL) != 0) out.L = Pick(m, r.L, out.L);
  if constexpr ((fields & kR) != 0) out.R = Pick(m, r.R, out.R);
  if constexpr ((fields & kF) != 0) out.F = Pick(m, r.F, out.F);
  if constexpr ((fields & kCarryA) != 0) out.carryA = Pick(m, r.carryA, out.carryA);
  if constexpr ((fields & kCarryB) != 0) out.carryB = Pick(m, r.carryB, out.carryB);
  if constexpr ((fields & kHistory) != 0) out.history = Pick(m, r.history, out.history);
}

// Rules::Targets: the targets x - 1, L, R, F and the carries, after
// row[x - 2] = L.
KV_LANES VOut Targets(const VState& c, V bits, V history, V xm1, V l, V r, V f, V ca, V cb) {
  return {bits, c.L, Add(c.R, xm1), Zero(), Add(c.F, l), r, f, ca, cb, history};
}

// A screen's inputs on the block.
struct VIn {
  V v[4];
  V row0, row1;
  V sum, g, pool;
  V thr[4];
};

KV_LANES V Decide(V total, V thr, int32_t bit, V& bits) {
  const V dot = Gt(total, thr);
  bits = Or(bits, And(dot, Set(bit)));
  return Sub(total, And(dot, Set(1020)));
}

using Pix = Rules::Pix;

// Rules::PerPixel: the four decisions against the thresholds and the spread
// of rule r. `e` receives the four errors.
template <Pix r>
KV_LANES VOut PerPixel(const VState& c, const VIn& in, V e[4]) {
  V bits = Zero();
  const V p4a = Has(in.pool, 1);
  const V e0 = e[0] = Decide(Add(Add(in.v[0], in.row0), c.carryA), in.thr[0], 1, bits);
  V t1 = Add(in.v[1], in.row1);
  switch (r) {
    case Pix::P: case Pix::PTop: case Pix::P3: t1 = Add(t1, Q38(e0)); break;
    case Pix::P1: t1 = Add(t1, Sra<1>(e0)); break;
    case Pix::P2: t1 = Add(t1, Sra<2>(e0)); break;
    case Pix::P4: t1 = Add(t1, Pick(p4a, Sra<2>(e0), Sra<1>(e0))); break;
  }
  const V e1 = e[1] = Decide(t1, in.thr[1], 2, bits);
  V t2 = Add(in.v[2], c.carryB);
  switch (r) {
    case Pix::P: case Pix::PTop: t2 = Add(t2, Add(Q38(e0), Sra<2>(e1))); break;
    case Pix::P1: t2 = Add(t2, Add(Sra<2>(e0), Sra<2>(e1))); break;
    case Pix::P2: t2 = Add(t2, Add(Sra<1>(e0), Sra<3>(e1))); break;
    case Pix::P3: t2 = Add(t2, Add(Q38(e0), Q38(e1))); break;
    case Pix::P4: t2 = Add(t2, Add(Pick(p4a, Sra<1>(e0), Sra<2>(e0)), Sra<3>(e1))); break;
  }
  const V e2 = e[2] = Decide(t2, in.thr[2], 4, bits);
  const V p1alt = And(Has(bits, 4), Has(in.pool, 2));
  V t3 = Add(in.v[3], Sra<2>(e0));
  switch (r) {
    case Pix::P: t3 = Add(t3, Add(Sra<2>(e1), Sra<2>(e2))); break;
    case Pix::PTop: t3 = Add(t3, Add(Sra<2>(e1), Add(Sra<2>(e2), Sra<5>(e2)))); break;
    case Pix::P1: t3 = Add(t3, Add(Sra<3>(e1), Pick(p1alt, Q38(e2), Sra<1>(e2)))); break;
    case Pix::P2: case Pix::P4: t3 = Add(t3, Add(Sra<1>(e1), Sra<2>(e2))); break;
    case Pix::P3: t3 = Add(t3, Add(Q38(e1), Sra<2>(e2))); break;
  }
  const V e3 = e[3] = Decide(t3, in.thr[3], 8, bits);
  const V history = Or(Sll<4>(c.history), bits);
  switch (r) {
    case Pix::P: case Pix::PTop: {
      const bool top = r == Pix::PTop;
      const V b = top ? Sub(Sra<2>(e2), Sra<5>(e2)) : Sra<2>(e2);
      const V b2 = top ? Add(Sra<2>(e2), Sra<5>(e2)) : Sra<2>(e2);
      return Targets(c, bits, history, b, Add(b2, Sra<3>(e3)), Add(b, Sra<2>(e3)), Sra<2>(e3),
                     Add(Sra<2>(e1), Sra<3>(e3)), Add(Sra<2>(e1), Sra<2>(e3)));
    }
    case Pix::P1:
      return Targets(c, bits, history, Pick(p1alt, Q38(e2), Sra<2>(e2)), Add(Sra<3>(e2), Sra<2>(e3)),
                     Add(Sra<3>(e2), Sra<3>(e3)), Sra<3>(e3), Add(Q38(e1), Sra<2>(e3)), Add(Sra<2>(e1), Sra<2>(e3)));
    case Pix::P2:
      return Targets(c, bits, history, Sra<2>(e2), Add(Q38(e2), Sra<3>(e3)), Add(Sra<3>(e2), Sra<1>(e3)), Sra<3>(e3),
                     Add(Sra<2>(e1), Sra<3>(e3)), Add(Sra<3>(e1), Sra<3>(e3)));
    case Pix::P3:
      return Targets(c, bits, history, Sra<2>(e2), Add(Sra<2>(e2), Q38(e3)), Add(Sra<2>(e2), Q38(e3)), Sra<3>(e3),
                     Sra<3>(e1), Add(Sra<3>(e1), Sra<3>(e3)));
    case Pix::P4: {
      const V dot3 = Has(bits, 8), pool3 = Has(in.pool, 3);
      const V d = And(dot3, Sra<3>(e3));
      const V d1 = Pick(And(dot3, pool3), Sra<2>(e3), Sra<3>(e3));
      const V d2 = Pick(dot3, Pick(pool3, Sra<2>(e3), Q38(e3)), Sra<1>(e3));
      return Targets(c, bits, history, Sra<2>(e2), Add(Q38(e2), Sra<2>(e3)), Add(Sra<3>(e2), d2), Sra<3>(e3),
                     Add(Sra<2>(e1), d), Add(Sra<3>(e1), d1));
    }
  }
  __builtin_unreachable();
}

// The no-dot rules of the bands above the single dots: Rules::RuleN,
// RuleN1 and RuleN2 on the total g.
enum class NoDot { N, N1, N2 };
template <NoDot n>
KV_LANES VOut NoDotRule(const VState& c, V g) {
  const V history = Sll<4>(c.history);
  const V g2 = Sra<2>(g), g3 = Sra<3>(g), g4 = Sra<4>(g);
  if constexpr (n == NoDot::N) return {Zero(), Add(c.L, g4), Add(c.R, g3), g3, Add(c.F, g3), g3, g4, g2, g3, history};
  else if constexpr (n == NoDot::N1) return Targets(c, Zero(), history, g2, g3, g3, g3, g2, g3);
  else return Targets(c, Zero(), history, g2, g2, g3, g3, g2, Zero());
}

// The rules without dots that spread the block's total g: Rules::RuleQ,
// RuleQ1, RuleQ2, and RuleQ4 and RuleQ4b but for their cells before x - 2
// and after x + 3 (which the caller adds).
enum class Quiet { Q, Q1, Q2, Q4, Q4b };
template <Quiet q>
KV_LANES VOut QuietRule(const VState& c, V bits, V g) {
  const V g1 = Sra<1>(g), g2 = Sra<2>(g), g3 = Sra<3>(g);
  if constexpr (q == Quiet::Q) return {bits, c.L, Add(c.R, g2), Zero(), Add(c.F, g2), Zero(), g2, g2, Zero(), c.history};
  else if constexpr (q == Quiet::Q1) return Targets(c, bits, c.history, Q38(g), g3, Zero(), g3, Q38(g), Zero());
  else if constexpr (q == Quiet::Q2) return Targets(c, bits, c.history, g2, g1, Zero(), g3, g3, Zero());
  else if constexpr (q == Quiet::Q4) return Targets(c, bits, c.history, g3, g3, Zero(), g3, g3, Zero());
  else {
    const V s = Add(g3, Sra<4>(g));
    return {bits, Add(c.L, s), c.R, Zero(), Add(c.F, g3), Zero(), g3, s, Zero(), c.history};
  }
}

// Rules::Blank of a screen whose activity has run out.
KV_LANES VOut Idle(const VState& c) { return {c.bits, c.L, c.R, Zero(), c.F, c.R, Zero(), Zero(), c.carryB, c.history}; }

// The quiet rule of each kernel: of a white block once the screen is
// active, and of a full one.
constexpr Quiet QuietOf(PhotoKernel variant, bool lower) {
  return variant == PhotoKernel::Square ? Quiet::Q
         : variant == PhotoKernel::Tall ? Quiet::Q2
         : variant == PhotoKernel::Wide ? Quiet::Q1
         : lower                        ? Quiet::Q4b
                                        : Quiet::Q4;
}

// The pooled rules' total of a block's errors.
KV_LANES V PooledTotal(const V e[4]) { return Add(Add(Sra<1>(e[1]), Sub(e[2], Sra<2>(e[2]))), e[3]); }

// Rules::RuleM of the square kernel, after the decisions of rule P.
KV_LANES VOut RuleM(const VState& c, const VIn& in) {
  V e[4];
  const VOut p = PerPixel<Pix::P>(c, in, e);
  const V t = PooledTotal(e);
  const V none = Eq(p.bits, Zero());
  const V q = Sra<3>(t), q1 = Sra<1>(q);
  const V b5 = Has(p.bits, 5);
  VOut dot{p.bits, Add(c.L, q), Add(c.R, Add(q, And(b5, q1))), q, Add(c.F, q), q, Pick(b5, q1, q), q, q, p.history};
  const VOut zero{p.bits, c.L, Add(c.R, q), Zero(), Add(c.F, Sra<2>(t)), q, q, Sra<2>(t), q, c.history};
  Merge(dot, none, zero);
  return dot;
}

// Rules::RuleM1 of the wide kernel, after the decisions of rule P.
KV_LANES VOut RuleM1(const VState& c, const VIn& in) {
  V e[4];
  const VOut p = PerPixel<Pix::P>(c, in, e);
  const V t = PooledTotal(e);
  const V none = Eq(p.bits, Zero());
  const V t2 = Sra<2>(t), t3 = Sra<3>(t), t4 = Sra<4>(t), h = Add(t3, t4);
  const V p2 = Has(in.pool, 2);
  VOut dot{p.bits, Add(c.L, h), Add(c.R, Pick(p2, h, t3)), h, Add(c.F, t4), t4, Pick(p2, t3, h), t3, t4, p.history};
  Merge(dot, none, Targets(c, p.bits, c.history, t2, t3, t3, t3, t2, t3));
  return dot;
}

// Rules::RuleM2 of the tall kernel: a first dot at pixel 0 takes the
// block's whole total.
KV_LANES VOut RuleM2(const VState& c, const VIn& in) {
  const V a0 = Add(Add(in.v[0], in.row0), c.carryA);
  const V first = Gt(a0, in.thr[0]);
  V bits = Zero();
  const V e1 = Decide(Add(Add(in.v[1], in.row1), Q38(a0)), in.thr[1], 2, bits);
  const V e2 = Decide(Add(Add(in.v[2], c.carryB), Add(Q38(a0), Sra<2>(e1))), in.thr[2], 4, bits);
  const V e3 = Decide(Add(Add(in.v[3], Sra<2>(a0)), Add(Sra<2>(e1), Sra<2>(e2))), in.thr[3], 8, bits);
  const V firstTotal = Add(Add(Sub(a0, Set(1020)), in.row1), Add(Add(c.carryB, in.v[1]), Add(in.v[2], in.v[3])));
  const V e[4] = {a0, e1, e2, e3};
  const V t = Pick(first, firstTotal, PooledTotal(e));
  bits = Pick(first, Pick(Has(in.pool, 1), Set(4), Set(1)), bits);
  const V cc = Sra<2>(t), d = Sra<3>(t), q = Sra<4>(t);
  const V history = Or(Sll<4>(c.history), bits);
  const V ccq = Sub(cc, q);
  // By the first of its dots, pixel 3's rule first.
  VOut out{bits, Add(c.L, q), Add(c.R, q), Zero(), Add(c.F, Sub(cc, q)), Add(cc, q), d, cc, Zero(), history};
  Merge<kAll & ~kAdd3>(out, Has(bits, 4), VOut{bits, Add(c.L, ccq), Add(c.R, d), Zero(), Add(c.F, Add(cc, q)), Add(d, q), q, ccq,
                                Zero(), history});
  Merge<kAll & ~kAdd3>(out, Has(bits, 2), VOut{bits, Add(c.L, q), Add(c.R, d), Zero(), Add(c.F, Add(d, q)), Add(cc, q), q, cc, Zero(),
                                history});
  Merge<kAll & ~kAdd3>(out, Has(bits, 1), VOut{bits, Add(c.L, ccq), Add(c.R, d), Zero(), Add(c.F, Add(cc, q)), ccq, Zero(), ccq,
                                Zero(), history});
  Merge<kAll & ~kAdd3>(out, Eq(bits, Zero()), Targets(c, bits, c.history, d, cc, d, d, cc, d));
  return out;
}

// The cells besides x - 2, x - 1 and x + 3 that a kernel's single dots and
// quiet rules add to: the wide-4 kernel's are those of Rules::kOffsets and
// x - 4.
constexpr int kSpreadCells = 17;
constexpr int8_t kSpreadAt[4][kSpreadCells] = {
    {-9, -7, -5, -3, 4, 6, 8, 10},
    {-5, -3, 4, 6},
    {-7, -5, -3, 4, 6, 8},
    {-17, -15, -13, -11, -9, -7, -5, -3, 4, 6, 8, 10, 12, 14, 16, 18, -4},
};
constexpr int kSpreadCount[4] = {8, 4, 6, 17};

// Adds a half's rules' shares to those cells.
template <PhotoKernel variant>
struct Spread {
  int32_t* cells;  // the half's lanes at cell x
  static constexpr bool Has(int at) {
    for (int i = 0; i < kSpreadCount[static_cast<int>(variant)]; ++i)
      if (kSpreadAt[static_cast<int>(variant)][i] == at) return true;
    return false;
  }
  template <int at>
  KV_LANES void To(V m, V value) const {
    static_assert(Has(at));
    int32_t* cell = cells + at * kLanes;
    Store(cell, Add(Load(cell), And(m, value)));
  }
};

// Which lanes take which rule, by kernel.
struct Plan {
  V lanes;        // lanes this form screens by the rules above the single dots
  V single;       // lanes in the bands of single dots
  V mask[4];      // history masks of the four pixels
  V over0, over1;  // 480 in place of the coupling term at pixel 0, 1
  V inc;
  V noDot, pooled, p, pTop, p1, p2, p3, p4;
};

// The lower screens' single dots, by the upper screen's bits:
// Rules::LowerLowDot and LowerMidDot.
KV_LANES V LowerLowDot(V upper, V pool) {
  return Pick(AndNot(Has(upper, 8), Has(pool, 3)), Set(8), Pick(Has(upper, 4), Set(4), Set(2)));
}
KV_LANES V LowerMidDot(V upper, V pool) {
  return Pick(AndNot(Has(upper, 1), Has(pool, 3)), Set(1), Pick(Has(upper, 2), Set(4), Set(2)));
}

// The wide-4 kernel's single dot: the kinds of share of its 16 cells and
// of its targets x - 1, L, R, F and the carries, by sub-band.
constexpr auto kWide4Kinds = [] {
  std::array<std::array<Rules::S, 8>, 22> k{};
  for (int b = 0; b < 8; ++b) {
    for (int i = 0; i < 16; ++i) k[static_cast<size_t>(i)][static_cast<size_t>(b)] = Rules::kRows[i][b];
    const Rules::S* targets[6] = {Rules::kXm1, Rules::kL, Rules::kR, Rules::kF, Rules::kCA, Rules::kCB};
    for (int t = 0; t < 6; ++t) k[static_cast<size_t>(16 + t)][static_cast<size_t>(b)] = targets[t][b];
  }
  return k;
}();

// Share `row` of kWide4Kinds of each lane's sub-band: upTo[j] holds the
// lanes of sub-bands 0 to j; the kinds are blended from sub-band 7 down,
// where they change.
template <int row, int j = 6>
KV_LANES V ByBand(const V share[18], const V upTo[7], V v = Zero()) {
  constexpr auto& kinds = kWide4Kinds[row];
  if constexpr (j == 6) v = share[kinds[7]];
  if constexpr (kinds[j] != kinds[j + 1]) v = Pick(upTo[j], share[kinds[j]], v);
  if constexpr (j == 0) return v;
  else return ByBand<row, j - 1>(share, upTo, v);
}

// The wide-4 kernel's single dots in lanes m into its 16 cells.
template <int... i>
KV_LANES void AddCells(const Spread<PhotoKernel::Wide4>& sp, V m, const V share[18], const V upTo[7],
                       std::integer_sequence<int, i...>) {
  (sp.template To<Rules::kOffsets[i]>(m, ByBand<i>(share, upTo)), ...);
}

// The single dots of the light bands, in lanes m: the dot where the total
// g passes the threshold and jitter (the total less the threshold is
// in.g), else the kernel's quiet rule on g. By kernel: Run's single dots
// (SpreadWide, RuleS), RunTall's, RunWide's and RunWide4's (Wide4Single).
template <PhotoKernel variant, bool lower>
KV_LANES VOut SingleDots(const VState& c, const VIn& in, V g, V upper, V m, const Spread<variant>& sp) {
  const V dot = Gt(in.g, And(in.pool, Set(15)));
  const V e = Sub(g, Set(1020));
  const V md = And(m, dot);
  const V sum = in.sum;
  VOut out;
  if constexpr (variant == PhotoKernel::Square || variant == PhotoKernel::Tall || variant == PhotoKernel::Wide) {
    const V low = AtMost(sum, variant == PhotoKernel::Wide ? 128 : 96);
    const V midDot = lower ? LowerMidDot(upper, in.pool) : Pick(Has(in.pool, 1), Set(2), Set(8));
    const V bits = Pick(low, lower ? LowerLowDot(upper, in.pool) : Set(8), midDot);
    const V ml = And(md, low), mm = AndNot(low, md);
    if constexpr (variant == PhotoKernel::Square) {
      const V q = Sra<4>(e), h = Sra<3>(e), e2 = Sra<2>(e);
      const V s32 = AtMost(sum, 32), s16 = AtMost(sum, 16), s144 = AtMost(sum, 144);
      sp.template To<-5>(ml, q);
      sp.template To<-3>(ml, h);
      sp.template To<4>(ml, q);
      sp.template To<6>(ml, q);
      sp.template To<-7>(And(ml, s32), q);
      sp.template To<8>(And(ml, s32), q);
      sp.template To<-9>(And(ml, s16), Sra<1>(q));
      sp.template To<10>(And(ml, s16), Sra<1>(q));
      out = {bits, c.L, Add(c.R, h), Zero(), Add(c.F, h), Pick(s16, Zero(), Pick(s32, q, h)), h, h, AndNot(s32, q),
             c.history};
      // RuleS.
      sp.template To<-3>(mm, q);
      sp.template To<4>(mm, h);
      V lS = Add(c.F, Add(q, e2));
      if (lower) {
        const V six = Or(s144, Eq(And(in.pool, Set(3)), Zero()));
        sp.template To<6>(And(mm, six), q);
        lS = Sub(lS, And(six, q));
      } else {
        sp.template To<-5>(And(mm, s144), q);
        sp.template To<6>(And(mm, s144), q);
      }
      Merge<kAll & ~kHistory>(out, AndNot(low, Set(-1)), VOut{bits, c.L, Add(c.R, h), Zero(), lS, Zero(), h, e2, Zero(), c.history});
      Merge<kAll & ~kHistory>(out, AndNot(dot, Set(-1)), QuietRule<Quiet::Q>(c, Zero(), g));
    } else if constexpr (variant == PhotoKernel::Tall) {
      const V h = Sra<3>(e), q = Sra<4>(e), s32 = AtMost(sum, 32);
      const V wide = And(ml, s32), near = AndNot(s32, ml);
      sp.template To<-3>(near, h);
      sp.template To<4>(near, h);
      sp.template To<-5>(wide, q);
      sp.template To<-3>(wide, q);
      sp.template To<4>(wide, q);
      sp.template To<6>(wide, q);
      out = Targets(c, bits, c.history, h, h, h, h, h, h);
      Merge<kAll & ~kHistory>(out, AndNot(low, Set(-1)),
            Targets(c, bits, c.history, Sra<2>(e), Q38(e), Zero(), Sra<3>(e), Sra<2>(e), Zero()));
      Merge<kAll & ~kHistory>(out, AndNot(dot, Set(-1)), QuietRule<Quiet::Q2>(c, Zero(), g));
    } else {
      const V q3 = Sra<3>(e), q4 = Sra<4>(e), q5 = Sra<5>(e);
      const V far = lower ? AtMost(sum, 80) : Set(-1);
      const V mf = And(ml, far), mn = AndNot(far, ml);
      sp.template To<-7>(mf, q4);
      sp.template To<-5>(mf, q3);
      sp.template To<-3>(mf, q4);
      sp.template To<4>(mf, q3);
      sp.template To<6>(mf, q4);
      sp.template To<8>(mf, q4);
      out = Targets(c, bits, c.history, q3, q4, q4, q4, q3, q4);
      if (lower) {
        sp.template To<-5>(mn, q4);
        sp.template To<-3>(mn, q3);
        sp.template To<4>(mn, q4);
        sp.template To<6>(mn, q4);
        Merge<kAll & ~kHistory>(out, AndNot(far, Set(-1)), Targets(c, bits, c.history, q3, q3, Zero(), Add(q4, Add(q3, q3)), q3, Zero()));
        sp.template To<-3>(mm, q3);
        sp.template To<4>(mm, Add(q4, q3));
        Merge<kAll & ~kHistory>(out, AndNot(low, Set(-1)), VOut{bits, q3, Add(c.R, q3), q3, Add(c.F, q5), q5, q4, q3, q4, c.history});
      } else {
        sp.template To<-5>(mm, q4);
        sp.template To<-3>(mm, q3);
        sp.template To<4>(mm, q3);
        sp.template To<6>(mm, q4);
        Merge<kAll & ~kHistory>(out, AndNot(low, Set(-1)),
              Targets(c, bits, c.history, Add(q4, q3), q3, Zero(), Add(q4, q3), q3, Zero()));
      }
      Merge<kAll & ~kHistory>(out, AndNot(dot, Set(-1)), QuietRule<Quiet::Q1>(c, Zero(), g));
    }
  } else {
    const V bits = lower ? Pick(Has(in.pool, 1), Pick(Or(Has(in.pool, 2), Has(upper, 2)), Set(8), Set(2)),
                                Pick(Or(Has(in.pool, 2), Has(upper, 1)), Set(4), Set(1)))
                         : Set(2);
    // Rules::ShareOf of every kind.
    const V q3 = Sra<3>(e), q4 = Sra<4>(e), q5 = Sra<5>(e), q6 = Sra<6>(e), q7 = Sra<7>(e);
    using R = Rules;
    V share[18];
    share[R::_0] = Zero();
    share[R::Q5] = q5;
    share[R::Q56] = Add(q5, q6);
    share[R::Q352] = Sra<2>(Add(q3, q5));
    share[R::Q461] = Sra<1>(Add(q4, q6));
    share[R::Q4m6] = Sub(q4, q6);
    share[R::Q4m7] = Sub(q4, q7);
    share[R::Q4] = q4;
    share[R::Q4p7] = Add(q4, q7);
    share[R::Q4p6] = Add(q4, q6);
    share[R::Q4p5] = Add(q4, q5);
    share[R::Q3m5] = Sub(q3, q5);
    share[R::Q3] = q3;
    share[R::Q3p6] = Add(q3, q6);
    share[R::Q3p5] = Add(q3, q5);
    share[R::Q345] = Sub(Add(q3, q4), q5);
    share[R::Q467] = Add(Add(q4, q6), q7);
    share[R::Q3m6] = Sub(q3, q6);
    V upTo[7];  // sub-bands 0 to j
    for (int j = 0; j < 7; ++j) upTo[j] = AtMost(sum, R::kLimits[j]);
    AddCells(sp, md, share, upTo, std::make_integer_sequence<int, 16>());
    out = Targets(c, bits, c.history, ByBand<16>(share, upTo), ByBand<17>(share, upTo), ByBand<18>(share, upTo),
                  ByBand<19>(share, upTo), ByBand<20>(share, upTo), ByBand<21>(share, upTo));
    // The quiet rule on g.
    const V quiet = AndNot(dot, m);
    if (lower) {
      const V sq = Add(Sra<3>(g), Sra<4>(g));
      sp.template To<-4>(quiet, sq);
      sp.template To<4>(quiet, sq);
      Merge<kAll & ~kHistory>(out, AndNot(dot, Set(-1)), QuietRule<Quiet::Q4b>(c, Zero(), g));
    } else {
      sp.template To<-3>(quiet, Sra<2>(g));
      sp.template To<4>(quiet, Sra<2>(g));
      Merge<kAll & ~kHistory>(out, AndNot(dot, Set(-1)), QuietRule<Quiet::Q4>(c, Zero(), g));
    }
  }
  return out;
}

// History masks of one pattern shifted by the pixel.
KV_LANES void Shifted(Plan& p, V m) {
  p.mask[0] = m;
  p.mask[1] = Sll<1>(m);
  p.mask[2] = Sll<2>(m);
  p.mask[3] = Sll<3>(m);
}

template <PhotoKernel variant, bool lower>
KV_LANES Plan Classify(const VIn& in, V screened, V pooledLanes) {
  const V s = in.sum;
  Plan pl{};
  const V none = Zero();
  pl.over0 = pl.over1 = none;
  pl.noDot = pl.pooled = pl.p = pl.pTop = pl.p1 = pl.p2 = pl.p3 = pl.p4 = none;
  const V notFull = AndNot(Eq(s, Set(4080)), screened);
  pl.inc = Add(Sll<3>(And(in.pool, Set(31))), Set(variant == PhotoKernel::Wide4 ? 96 : 48));
  if constexpr (variant == PhotoKernel::Square) {
    pl.lanes = And(notFull, Gt(s, Set(192)));
    pl.single = AndNot(Eq(s, Zero()), AndNot(pl.lanes, notFull));
    const V band3 = AtMost(s, 320);
    pl.noDot = And(pl.lanes, And(band3, AtMost(in.g, 0)));  // g is the total less t
    const V top = Gt(s, Set(576));
    Shifted(pl, Pick(top, Set(0x11), Set(0x111)));
    if (lower) {
      pl.over0 = And(band3, Has(in.pool, 1));
      pl.over1 = And(band3, Has(in.pool, 2));
      pl.pooled = AndNot(pl.noDot, And(pl.lanes, And(band3, pooledLanes)));
      pl.pTop = And(pl.lanes, top);
    }
    pl.p = AndNot(Or(pl.noDot, Or(pl.pooled, pl.pTop)), pl.lanes);
  } else if constexpr (variant == PhotoKernel::Tall) {
    pl.lanes = And(notFull, Gt(s, Set(208)));
    pl.single = AndNot(Eq(s, Zero()), AndNot(pl.lanes, notFull));
    const V b320 = AtMost(s, 320), b512 = AndNot(b320, AtMost(s, 512)), rest = Gt(s, Set(512));
    pl.noDot = And(pl.lanes, And(b320, AtMost(in.g, 0)));
    const V dots320 = AndNot(pl.noDot, And(pl.lanes, b320));
    pl.pooled = And(dots320, pooledLanes);
    pl.p = AndNot(pooledLanes, dots320);
    pl.p2 = And(pl.lanes, b512);
    if (lower) pl.p4 = And(pl.lanes, rest);
    else pl.p3 = And(pl.lanes, rest);
    const V one = AndNot(AtMost(s, 1632), AtMost(s, 2880));
    Shifted(pl, Pick(rest, Pick(one, Set(0x1), Set(0x11)), Set(0x111)));
    if (lower) pl.over1 = And(b320, Has(in.pool, 2));
  } else if constexpr (variant == PhotoKernel::Wide) {
    pl.lanes = And(notFull, Gt(s, Set(208)));
    pl.single = AndNot(Eq(s, Zero()), AndNot(pl.lanes, notFull));
    const V b448 = AtMost(s, 448), b768 = AtMost(s, 768);
    pl.noDot = And(pl.lanes, And(b448, AtMost(in.g, 0)));
    const V dots448 = AndNot(pl.noDot, And(pl.lanes, b448));
    Shifted(pl, Pick(b768, Set(0x111), Set(0x11)));
    if (lower) {
      pl.over0 = And(b448, Has(in.pool, 1));
      pl.over1 = And(b448, Has(in.pool, 2));
      pl.pooled = And(dots448, pooledLanes);
      pl.p = AndNot(pooledLanes, dots448);
      pl.p1 = And(pl.lanes, AndNot(b448, b768));
      pl.pTop = AndNot(b768, pl.lanes);
    } else {
      pl.p = AndNot(pl.noDot, pl.lanes);
    }
  } else {
    pl.lanes = And(screened, Gt(s, Set(272)));  // 4080 lies above the second band
    pl.single = AndNot(Eq(s, Zero()), AndNot(pl.lanes, screened));
    const V bound = Sll<4>(Add(And(in.pool, Set(15)), Set(21)));
    const V low = AndNot(Gt(s, bound), pl.lanes);
    const V top = lower ? AndNot(low, And(pl.lanes, And(Gt(s, Set(2048)), AtMost(s, 2880)))) : none;
    pl.lanes = AndNot(And(Eq(s, Set(4080)), AndNot(low, Set(-1))), pl.lanes);
    pl.pTop = top;
    pl.p1 = AndNot(top, pl.lanes);
    static constexpr int32_t kLow[4] = {0x1ff, 0x3ff, 0x4ff, 0xcff}, kTop[4] = {0x11, 0x22, 0x44, 0x88},
                             kRest[4] = {0x1f, 0x3f, 0x4f, 0xcf};
    for (int i = 0; i < 4; ++i) pl.mask[i] = Pick(low, Set(kLow[i]), Pick(top, Set(kTop[i]), Set(kRest[i])));
  }
  return pl;
}

// Rules::Thresholds for every lane.
template <bool lower>
KV_LANES void Thresholds(const Plan& pl, const VState& c, V t, const V cp[4], V upper, V thr[4]) {
  for (int i = 0; i < 4; ++i) {
    const V inc = AndNot(Eq(And(c.history, pl.mask[i]), Zero()), pl.inc);
    V extra = lower ? And(Has(upper, 1 << i), cp[i]) : Zero();
    if (i == 0) extra = Pick(pl.over0, Set(480), extra);
    if (i == 1) extra = Pick(pl.over1, Set(480), extra);
    thr[i] = Add(Add(t, inc), extra);
  }
}

}  // namespace kv::tone::photo::lanes
