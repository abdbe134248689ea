// The photo kernel's lanes form: the twelve screens of a block (the upper
// and the lower screen of six inks) side by side in the lanes of two
// vectors, the upper screens first (the lower screens read their bits).
// Each lane's rule follows from its sum, and every rule of the four kernels
// is written for vectors: a block's rules are worked out for all lanes at
// once, each rule where at least one lane takes it, and each lane keeps the
// results of its own. The error rows of the call are copied into one array
// with the twelve screens' cells of a position side by side, and back at
// the end; the first pass walks the blocks a part of the call at a time.
// The bytes, rows and generator state are those of the reference form.
#include <immintrin.h>

#include <algorithm>
#include <array>

#include "platform/base/kvrandom.h"
#include "tone/ht_object.h"
#include "tone/ht_photo_inks.h"
#include "tone/ht_photo_lanes_rules.h"
#include "tone/ht_transpose8.h"

namespace kv::tone::photo {
namespace {

using namespace lanes;

constexpr int32_t kMargin = kLaneMargin;  // cells before and after a call that the rules reach
constexpr int32_t kPart = kLanePart;      // blocks prepared at a time

// Activity of a screen on a block that is not white, by kernel.
constexpr int32_t kActive[4] = {32, 16, 128, 4096};

// One half's eight screens on a block at cell x, each lane by its own rule.
template <PhotoKernel variant, bool lower>
__attribute__((target(KV_LANES_TARGET), always_inline)) inline void ScreenHalf(LaneState& s,
                                                                                const LaneBlock& b, int32_t* cellsX) {
  constexpr int at = lower ? kLowerLane : 0;
  const VState c = LoadState(s, at);
  VIn in;
  for (int i = 0; i < 4; ++i) in.v[i] = Load(b.v[b.Pixel(i)] + at);
  in.row0 = Load(cellsX + at);
  in.row1 = Load(cellsX + kLanes + at);
  in.sum = Add(Add(in.v[0], in.v[1]), Add(in.v[2], in.v[3]));
  in.pool = Load(b.pool + at);
  const V t = Load(b.t + at);
  const V gIn = Add(Add(in.row0, in.row1), Add(c.carryA, c.carryB));
  in.g = Sub(Add(in.sum, gIn), t);  // the total less the threshold, for the no-dot tests
  const V blank5 = b.blank ? _mm256_setr_epi32(0, 0, 0, 0, 0, -1, 0, 0) : Zero();
  const V screened = AndNot(blank5, _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0));
  const V pooledLanes = _mm256_setr_epi32(0, -1, 0, -1, 0, 0, 0, 0);
  const Plan pl = Classify<variant, lower>(in, screened, pooledLanes);
  // White and full blocks, and ink 5's blank ones.
  const V white = And(screened, Eq(in.sum, Zero())), full = And(screened, Eq(in.sum, Set(4080)));
  const V quiet = Or(white, blank5);
  const V idle = And(quiet, Eq(c.activity, Zero()));
  {
    V cp[4];
    for (int i = 0; i < 4; ++i) cp[i] = lower ? Load(b.cp[b.Pixel(i)]) : Zero();
    const V upper = lower ? Load(s.bits) : Zero();
    Thresholds<lower>(pl, c, t, cp, upper, in.thr);
    int32_t* m2 = cellsX - 2 * kLanes + at;
    int32_t* m1 = cellsX - kLanes + at;
    int32_t* p3 = cellsX + 3 * kLanes + at;
    VOut out{c.bits, Load(m2), Load(m1), Zero(), c.L, c.R, c.F, c.carryA, c.carryB, c.history};
    V e[4];
    const V g = Add(in.g, t);
    const Spread<variant> sp{cellsX + at};
    if (Any(idle)) Merge<kM2 | kM1 | kL | kF | kCarryA>(out, idle, Idle(c));
    // Ink 5's blank blocks take the square kernel's quiet rule.
    const bool blankQuiet = variant == PhotoKernel::Square;
    const V active = AndNot(idle, Or(Or(white, full), blankQuiet ? blank5 : Zero()));
    if (Any(active)) {
      constexpr Quiet q = QuietOf(variant, lower);
      Merge<kTargets>(out, active, QuietRule<q>(c, And(full, Set(15)), gIn));
      if constexpr (q == Quiet::Q4 || q == Quiet::Q4b) {
        const V share = q == Quiet::Q4 ? Sra<2>(gIn) : Add(Sra<3>(gIn), Sra<4>(gIn));
        if (q == Quiet::Q4) sp.template To<-3>(active, share);
        else sp.template To<-4>(active, share);
        sp.template To<4>(active, share);
      }
    }
    if (Any(pl.single)) {
      constexpr uint32_t add3 = variant == PhotoKernel::Wide && lower ? uint32_t{kAdd3} : 0;  // its lower mid dot's
      Merge<kTargets | add3>(out, pl.single, SingleDots<variant, lower>(c, in, g, upper, pl.single, sp));
    }
    if (!blankQuiet) {
      const V blank = AndNot(idle, blank5);
      if (Any(blank)) Merge<kTargets>(out, blank, QuietRule<Quiet::Q>(c, Zero(), gIn));
    }
    if (Any(pl.noDot)) {
      if constexpr (variant == PhotoKernel::Tall) Merge<kAll & ~kAdd3>(out, pl.noDot, NoDotRule<NoDot::N2>(c, g));
      else if constexpr (variant == PhotoKernel::Wide && lower)
        Merge<kAll & ~kAdd3>(out, pl.noDot, NoDotRule<NoDot::N1>(c, g));
      else Merge(out, pl.noDot, NoDotRule<NoDot::N>(c, g));
    }
    if (Any(pl.pooled)) {
      if constexpr (variant == PhotoKernel::Square) Merge(out, pl.pooled, RuleM(c, in));
      else if constexpr (variant == PhotoKernel::Wide) Merge(out, pl.pooled, RuleM1(c, in));
      else if constexpr (variant == PhotoKernel::Tall) Merge<kAll & ~kAdd3>(out, pl.pooled, RuleM2(c, in));
    }
    constexpr uint32_t perPixel = kAll & ~kAdd3;
    if (Any(pl.p)) Merge<perPixel>(out, pl.p, PerPixel<Pix::P>(c, in, e));
    if (Any(pl.pTop)) Merge<perPixel>(out, pl.pTop, PerPixel<Pix::PTop>(c, in, e));
    if (Any(pl.p1)) Merge<perPixel>(out, pl.p1, PerPixel<Pix::P1>(c, in, e));
    if (Any(pl.p2)) Merge<perPixel>(out, pl.p2, PerPixel<Pix::P2>(c, in, e));
    if (Any(pl.p3)) Merge<perPixel>(out, pl.p3, PerPixel<Pix::P3>(c, in, e));
    if (Any(pl.p4)) Merge<perPixel>(out, pl.p4, PerPixel<Pix::P4>(c, in, e));
    const V busy = Sra<1>(Or(c.activity, Set(kActive[static_cast<int>(variant)])));
    Store(s.activity + at, Pick(Or(Or(pl.lanes, pl.single), full), busy, Pick(quiet, Sra<1>(c.activity), c.activity)));
    Store(m2, out.m2);
    Store(m1, out.m1);
    Store(p3, Add(Load(p3), out.add3));
    Store(s.history + at, out.history);
    Store(s.carryA + at, out.carryA);
    Store(s.carryB + at, out.carryB);
    Store(s.L + at, out.L);
    Store(s.R + at, out.R);
    Store(s.F + at, out.F);
    Store(s.bits + at, out.bits);
  }
}

// A level's amounts (LevelAmounts) and the thresholds of the screens' sums
// of a block of that level alone.
struct LaneLevel {
  int32_t upper, lower, coupling, tUpper, tLower;
};

// The lanes form's first pass over the next n blocks: their levels'
// amounts, sums and thresholds, and the pools, into the lane blocks.
__attribute__((flatten)) void FirstPart(PhotoInks& inks, const LaneLevel* levels, BlockSource& source, RandomPool& rand,
                                        const uint16_t* T, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    LaneBlock& b = inks.laneBlocks[static_cast<size_t>(i)];
    const uint8_t* level[4];
    const BlockKind f = NextBlock(source, rand, level, [&](int ink, bool, uint32_t upper, uint32_t lower) {
      b.pool[ink] = static_cast<int32_t>(upper);
      b.pool[kLowerLane + ink] = static_cast<int32_t>(lower);
    });
    b.blank = f.blank5;
    b.uniform = f.uniform;
    const int inks = f.blank5 ? 5 : 6;
    if (f.uniform) {
      // One level per ink: the amounts of A0 only.
      auto one = [&](int ink) {
        const LaneLevel& a = levels[level[0][ink]];
        b.v[0][ink] = a.upper;
        b.v[0][kLowerLane + ink] = a.lower;
        b.cp[0][ink] = a.coupling;
        b.t[ink] = a.tUpper;
        b.t[kLowerLane + ink] = a.tLower;
      };
      for (int ink = 0; ink < 5; ++ink) one(ink);
      if (inks == 6) one(5);
      continue;
    }
    for (int ink = 0; ink < inks; ++ink) {
      int32_t su = 0, sl = 0;
      for (int p = 0; p < 4; ++p) {
        const LaneLevel& a = levels[level[p][ink]];
        b.v[p][ink] = a.upper;
        b.v[p][kLowerLane + ink] = a.lower;
        b.cp[p][ink] = a.coupling;
        su += a.upper;
        sl += a.lower;
      }
      b.t[ink] = T[su >> 4];
      b.t[kLowerLane + ink] = T[sl >> 4];
    }
  }
}

// The error row of each lane; null for the idle lanes.
std::array<int32_t*, kLanes> LaneRows(HalftoneObject& o) {
  std::array<int32_t*, kLanes> rows{};
  for (int ink = 0; ink < 6; ++ink)
    for (int lower = 0; lower < 2; ++lower)
      rows[static_cast<size_t>(lower * kLowerLane + ink)] = ErrorRow(o, 2 * kPlaneOfInk[ink] + lower);
  return rows;
}

// The two-bit values of a block's two columns of each lane's ink, from
// its upper screen's bits u and lower screen's bits l (PixelBits): line
// A's left pixel above its right one, and line B's.
KV_LANES V LineA(V u, V l) {
  return Or(Or(Sll<3>(And(u, Set(1))), Sll<2>(And(l, Set(1)))), Or(And(u, Set(2)), And(_mm256_srli_epi32(l, 1), Set(1))));
}
KV_LANES V LineB(V u, V l) {
  return Or(Or(Sll<1>(And(u, Set(4))), And(l, Set(4))),
            Or(And(_mm256_srli_epi32(u, 2), Set(2)), And(_mm256_srli_epi32(l, 3), Set(1))));
}

// The twelve plane lines of a call, line A's and line B's plane of each ink.
struct LanePlanes {
  PlaneLine a[6], b[6];
  V wordA, wordB;  // the words being built from an even start slot, an ink a lane

  KV_LANES void Start(const PhotoCall& k, int firstBytes) {
    alignas(32) int32_t words[2][8] = {};
    for (int ink = 0; ink < 6; ++ink) {
      const int p = kPlaneOfInk[ink];
      a[ink].Start(k.outA + static_cast<ptrdiff_t>(p) * k.planeStride, k.startSlot, firstBytes);
      b[ink].Start(k.outB + static_cast<ptrdiff_t>(p) * k.planeStrideB, k.startSlot, firstBytes);
      words[0][ink] = static_cast<int32_t>(a[ink].acc);
      words[1][ink] = static_cast<int32_t>(b[ink].acc);
    }
    wordA = Load(words[0]);
    wordB = Load(words[1]);
  }
  // Both columns of a block from an even slot.
  KV_LANES void PutBoth(int slot, V u, V l) {
    const __m128i shift = _mm_cvtsi32_si128(8 * (slot / 4) + 4 - 2 * (slot % 4));
    wordA = Or(wordA, _mm256_sll_epi32(LineA(u, l), shift));
    wordB = Or(wordB, _mm256_sll_epi32(LineB(u, l), shift));
  }
  // One column of a block, of screens' bits in lanes.
  void Put(int slot, int col, const int32_t* bits) {
    for (int ink = 0; ink < 6; ++ink) {
      const uint32_t u = static_cast<uint32_t>(bits[ink]), l = static_cast<uint32_t>(bits[kLowerLane + ink]);
      a[ink].Put(slot, PixelBits(u, l, col ? 2 : 1));
      b[ink].Put(slot, PixelBits(u, l, col ? 8 : 4));
    }
  }
  KV_LANES void Flush(size_t offset, int bytes, bool vectors) {
    if (vectors) {
      alignas(32) int32_t words[2][8];
      Store(words[0], wordA);
      Store(words[1], wordB);
      for (int ink = 0; ink < 6; ++ink) {
        a[ink].acc = static_cast<uint32_t>(words[0][ink]);
        b[ink].acc = static_cast<uint32_t>(words[1][ink]);
      }
    }
    for (int ink = 0; ink < 6; ++ink) {
      a[ink].Flush(offset, bytes);
      b[ink].Flush(offset, bytes);
    }
  }
  // 16 slots of every plane line written out.
  KV_LANES void WordDone(size_t& offset, int& slot, bool vectors) {
    Flush(offset, 4, vectors);
    for (int ink = 0; ink < 6; ++ink) a[ink].acc = b[ink].acc = 0;
    wordA = wordB = Zero();
    offset += 4;
    slot = 0;
  }
};

// The error rows' cells from..to into the lane array (toLanes) or back.
template <bool toLanes>
__attribute__((target(KV_LANES_TARGET))) void CopyCells(const std::array<int32_t*, kLanes>& rows, LaneCells* cells,
                                                          int32_t from, int32_t to) {
  int32_t x = from;
  for (; x + 8 <= to; x += 8) {
    LaneCells* at = cells + (x - from);
    for (int h = 0; h < kLanes; h += 8) {
      V r[8];
      for (int j = 0; j < 8; ++j) {
        int32_t* row = rows[static_cast<size_t>(h + j)];
        if (toLanes) r[j] = row ? _mm256_loadu_si256(reinterpret_cast<const V*>(row + x)) : Zero();
        else r[j] = Load(at[j].lane + h);
      }
      Transpose8(r);
      for (int j = 0; j < 8; ++j) {
        int32_t* row = rows[static_cast<size_t>(h + j)];
        if (toLanes) Store(at[j].lane + h, r[j]);
        else if (row) _mm256_storeu_si256(reinterpret_cast<V*>(row + x), r[j]);
      }
    }
  }
  for (; x < to; ++x)
    for (size_t lane = 0; lane < kLanes; ++lane) {
      int32_t* row = rows[lane];
      int32_t& cell = cells[x - from].lane[lane];
      if (toLanes) cell = row ? row[x] : 0;
      else if (row) row[x] = cell;
    }
}

template <PhotoKernel variant>
__attribute__((target(KV_LANES_TARGET))) void LanesT(HalftoneObject& o, const PhotoCall& k, PhotoInks& inks) {
  const uint16_t* T = static_cast<const uint16_t*>(o.buffers[kSlotThresholds].address);
  const int32_t blocks = k.count / 2;
  const int32_t from = k.startX - kMargin, to = k.startX + 2 * blocks + kMargin;
  auto cell = [&](int32_t x) -> int32_t* { return inks.laneCells[static_cast<size_t>(x - from)].lane; };
  const std::array<int32_t*, kLanes> rows = LaneRows(o);
  CopyCells<true>(rows, inks.laneCells, from, to);
  LaneState s{};
  for (int lane = 0; lane < kLanes; ++lane)
    s.activity[lane] = rows[static_cast<size_t>(lane)] ? kStartActivity[static_cast<int>(variant)] : 0;

  const int32_t endSlot = k.startSlot + k.count;
  const int firstBytes = PlaneLine::FirstBytes(endSlot);
  LanePlanes planes;
  planes.Start(k, firstBytes);
  int slot = k.startSlot;
  size_t offset = 0;
  // From an even start slot a block's two columns lie side by side in one
  // byte: the plane lines' words are then built in vectors, an ink a lane.
  const bool evenSlots = k.startSlot % 2 == 0;
  LaneLevel levels[256];
  for (int v = 0; v < 256; ++v) {
    const LevelAmounts& a = inks.amounts[v];
    // T of the sum of four (the index kept in the table, as the amounts of a
    // dot table are).
    levels[v] = {a.upper, a.lower, a.coupling, T[std::clamp(a.upper >> 2, 0, 255)], T[std::clamp(a.lower >> 2, 0, 255)]};
  }
  RandomPool rand{kv::ThreadRandState()};
  BlockSource source(o, k);
  for (int32_t part = 0; part < blocks; part += kPart) {
    const int32_t n = std::min(kPart, blocks - part);
    FirstPart(inks, levels, source, rand, T, n);
    for (int32_t i = 0; i < n; ++i) {
      const LaneBlock& lb = inks.laneBlocks[static_cast<size_t>(i)];
      int32_t* cellsX = cell(k.startX + 2 * (part + i));
      ScreenHalf<variant, false>(s, lb, cellsX);
      ScreenHalf<variant, true>(s, lb, cellsX);
      if (evenSlots) {
        planes.PutBoth(slot, Load(s.bits), Load(s.bits + kLowerLane));
        slot += 2;
        if (slot == 16) planes.WordDone(offset, slot, true);
        continue;
      }
      for (int col = 0; col < 2; ++col) {
        planes.Put(slot, col, s.bits);
        if (++slot == 16) planes.WordDone(offset, slot, false);
      }
    }
  }
  const int32_t end = k.startX + 2 * blocks;
  for (int lane = 0; lane < kLanes; ++lane) {
    cell(end - 2)[lane] = s.L[lane];
    cell(end - 1)[lane] = s.R[lane];
  }
  kv::SetThreadRandState(rand.rng);
  CopyCells<false>(rows, inks.laneCells, from, to);
  if (endSlot % 16 != 0) planes.Flush(offset, (endSlot % 16 + 3) / 4, evenSlots);
}

}  // namespace

bool LanesForm() { return VectorKernels(); }

bool ScreenInLanes(HalftoneObject& o, PhotoKernel variant, const PhotoCall& k, PhotoInks& inks) {
  if (static_cast<size_t>(k.count / 2 * 2 + 2 * kMargin) > inks.laneCellCount) return false;
  WithKernel(variant, [&](auto kernel) { LanesT<decltype(kernel)::value>(o, k, inks); });
  return true;
}

}  // namespace kv::tone::photo
