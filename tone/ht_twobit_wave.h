// The two-bit kernels on several lines of one call at once, a wavefront in
// the lanes of vector registers: what every vector form shares. Each form's
// file defines KV_WAVE_TARGET (the processor features it is built for) and
// KV_WAVE_RAMP before including this, and after it the steps of the lanes
// (WaveSteps, or WaveRamp where the lanes take the lines' ends).
//
// Pixel x of a line reads its cells x of the three error rows once the line
// above has spread into them; the line above reaches RL cells to its left
// and RR to its right. So line j + 1 can be screened D = RL + RR + 1 pixels
// behind line j in the same rows, and sixteen lines give sixteen
// independent error chains, a lane each. Lane j's cells x - RL .. x + RR are
// kept in a ring of sixteen-lane rows, indexed so that one step moves
// every lane on by one pixel: the cell lane j leaves behind is the next
// line's cell that lane j + 1 takes in at its right, one lane up in the same
// row. Every pixel's decision and spread is the plain form's (the
// same integer terms, as lane-wise selects and a pattern table), so the
// dots and the error rows are the same to the bit.
//
// The lines' ends, where the lanes would start or stop at different times,
// are screened pixel by pixel with the plain form in an order that keeps
// every line behind the one above: line by line up to where the lanes
// start, and line by line from where they stop. The line continuity of the
// error rows is cleared between lines as the plain form does, split where
// the lanes need it. A form that defines KV_WAVE_RAMP as 1 takes the ends
// into its lanes instead (WaveRamp): lane j starts D * j steps after lane
// 0, white until it does and after it stops.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "tone/ht_twobit.h"

#ifndef KV_WAVE_TARGET
#error "KV_WAVE_TARGET names the processor features of the including file"
#endif
#ifndef KV_WAVE_RAMP
#error "KV_WAVE_RAMP says whether the including file's lanes take the lines' ends (1) or not (0)"
#endif

#define KV_WAVE __attribute__((target(KV_WAVE_TARGET)))
// The lane steps are forced inline into the kernels. The checked builds
// (sanitizers, fuzzing) leave inlining to the compiler: forced, the
// instrumented body of every pattern's spread takes clang many minutes a
// file to optimise.
#ifdef KV_CHECKED_BUILD
#define KV_WAVE_INLINE __attribute__((target(KV_WAVE_TARGET))) inline
#else
#define KV_WAVE_INLINE __attribute__((target(KV_WAVE_TARGET), always_inline)) inline
#endif

namespace kv::tone {
namespace {

constexpr int kLanes = 16;
constexpr int kChunk = 256;  // steps between input gathering and output packing
constexpr int kLevelRecords = 1024;  // jitter indexes at most (period + 256)

// Two row operations of the plain form as patterns: a dropped layer (its
// cell takes the carry that arrived) and a layer passed on (half the cell to
// x + 1, half stays, the error being the cell itself).
inline constexpr Pattern kDropPattern = PB().Done(0, 0);
inline constexpr Pattern kPassOnPattern = PB().At(1, kHalf).Done(kHalf, 0);

template <TwoBitKernel K>
struct WaveList;
template <>
struct WaveList<TwoBitKernel::Square> {
  static constexpr const Pattern* list[] = {&kDropPattern, &kPassOnPattern, &kP8442, &kSqD1b0,  &kSqD1b1,
                                            &kSqD2,        &kSqD3b0,        &kSqD3b1, &kGN,     &kSqSmallN};
};
template <>
struct WaveList<TwoBitKernel::Tall> {
  static constexpr const Pattern* list[] = {&kDropPattern, &kPassOnPattern, &kTD0, &kTD1, &kTD2, &kTD3, &kTN1};
};
template <>
struct WaveList<TwoBitKernel::Wide> {
  static constexpr const Pattern* list[] = {&kDropPattern, &kPassOnPattern, &kWD0, &kWD1, &kWD2, &kWN0, &kWN1};
};
template <>
struct WaveList<TwoBitKernel::K720x360> {
  static constexpr const Pattern* list[] = {&kDropPattern, &kPassOnPattern, &kWD0, &kM7, &kM3, &kMN};
};
template <>
struct WaveList<TwoBitKernel::K2880x720> {
  static constexpr const Pattern* list[] = {&kDropPattern, &kPassOnPattern, &kWD2, &kM3, &kK25,
                                            &kK1,          &kKN16,          &kKN2, &kWN0, &kWN1};
};

template <TwoBitKernel K>
constexpr int IdOf(const Pattern& p) {
  int id = 0;
  for (const Pattern* q : WaveList<K>::list) {
    if (q == &p) return id;
    ++id;
  }
  throw "pattern not in the kernel's list";
}

template <TwoBitKernel K>
constexpr int Reach(bool right) {
  int r = 0;
  for (const Pattern* p : WaveList<K>::list)
    for (int i = 0; i < p->n; ++i) r = std::max(r, right ? p->taps[i].dx : -p->taps[i].dx);
  return r;
}

// A kernel's patterns by id, a register of sixteen ids per cell: the
// weight of each share, and -1 where the share is half the error.
template <TwoBitKernel K>
struct WaveTable {
  static constexpr int RL = Reach<K>(false), RR = Reach<K>(true);
  static constexpr int D = RL + RR + 1;  // the cells of a lane, and the lanes' distance
  static constexpr int Ring = D + 1 <= 32 ? 32 : 64;
  alignas(64) int32_t w[D][kLanes] = {};  // [RL + dx]
  alignas(64) int32_t h[D][kLanes] = {};
  bool anyW[D] = {}, anyH[D] = {};
  alignas(64) int32_t wx[kLanes] = {}, hx[kLanes] = {}, wc[kLanes] = {}, hc[kLanes] = {};
  bool xHalf = false, cHalf = false;
  // The ids whose cells reach beyond kNear and kMiddle cells of x.
  uint32_t beyondNear = 0, beyondMiddle = 0;
};
constexpr int kNear = 2, kMiddle = 7;

template <TwoBitKernel K>
constexpr WaveTable<K> MakeWaveTable() {
  WaveTable<K> t;
  static_assert(std::size(WaveList<K>::list) <= kLanes);
  static_assert(WaveTable<K>::D + 1 <= WaveTable<K>::Ring);
  int id = 0;
  for (const Pattern* p : WaveList<K>::list) {
    for (int i = 0; i < p->n; ++i) {
      const int d = WaveTable<K>::RL + p->taps[i].dx;
      if (t.w[d][id] || t.h[d][id]) throw "cell named twice";
      if (p->taps[i].w == kHalf) t.h[d][id] = -1;
      else t.w[d][id] = p->taps[i].w;
      t.anyW[d] = t.anyW[d] || t.w[d][id];
      t.anyH[d] = t.anyH[d] || t.h[d][id];
    }
    if (p->wx == kHalf) t.hx[id] = -1, t.xHalf = true;
    else t.wx[id] = p->wx;
    if (p->wc == kHalf) t.hc[id] = -1, t.cHalf = true;
    else t.wc[id] = p->wc;
    for (int i = 0; i < p->n; ++i) {
      const int reach = p->taps[i].dx < 0 ? -p->taps[i].dx : p->taps[i].dx;
      if (reach > kNear) t.beyondNear |= 1u << id;
      if (reach > kMiddle) t.beyondMiddle |= 1u << id;
    }
    ++id;
  }
  return t;
}

template <TwoBitKernel K>
inline constexpr WaveTable<K> kWave = MakeWaveTable<K>();

template <TwoBitKernel K>
struct Wave {
  static constexpr int RL = WaveTable<K>::RL, RR = WaveTable<K>::RR, D = WaveTable<K>::D;
  static constexpr int RM = WaveTable<K>::Ring - 1;
  alignas(64) int32_t ring[3][WaveTable<K>::Ring][kLanes];
  alignas(64) uint8_t in[kChunk][kLanes];
  alignas(64) uint8_t dots[kChunk][kLanes];
  alignas(64) uint32_t columns[kLanes][256];  // jitter | offset << 16 | spare << 24
  alignas(64) int32_t carry[3][kLanes];
  // By jitter index (a column's jitter + the input): the level's three
  // amounts (a byte each: small, medium, large) and their thresholds.
  alignas(64) int32_t levels[kLevelRecords][4];
  // The 256-bit form's column records by the step's column c: lane j's of
  // its column c - D * j.
  alignas(64) uint32_t stepColumns[256][kLanes];
  // The 256-bit form's ring: a strip of rows, the cells of every step at a
  // fixed distance from its first, moved back to the start when full.
  static constexpr int StripRows = D + 48;
  alignas(64) int32_t strip[3][StripRows][kLanes];
};

// A layer's pattern ids lane by lane, as the plain form's if-else chains
// over constant ids. `F` holds a form's lane ops: Vec (sixteen lanes), Mask
// (a set of lanes), Id(id) (every lane), Gt(a, c) and Select(p, m, q) (q
// where m); the chains' choices are made of those.
template <class F>
struct Choices : F {
  using Vec = typename F::Vec;
  using Mask = typename F::Mask;
  // id where m, else p.
  static KV_WAVE_INLINE Vec Pick(Vec p, Mask m, int id) { return F::Select(p, m, F::Id(id)); }
  // id1 where b, else id0.
  static KV_WAVE_INLINE Vec PickB(Mask b, int id0, int id1) { return F::Select(F::Id(id0), b, F::Id(id1)); }
  static KV_WAVE_INLINE Mask Ge(Vec a, int32_t c) { return F::Gt(a, c - 1); }
};

// The pattern a dot of amount `a` spreads by (DotSpread).
template <TwoBitKernel K, class F>
KV_WAVE_INLINE typename F::Vec DotIds(typename F::Vec a, typename F::Mask b, const int32_t* L) {
  using T = TwoBitKernel;
  using O = Choices<F>;
  if constexpr (K == T::Square) {
    auto p = O::PickB(b, IdOf<K>(kSqD3b0), IdOf<K>(kSqD3b1));
    p = O::Pick(p, O::Gt(a, L[2]), IdOf<K>(kSqD2));
    p = O::Select(p, O::Gt(a, L[1]), O::PickB(b, IdOf<K>(kSqD1b0), IdOf<K>(kSqD1b1)));
    return O::Pick(p, O::Gt(a, L[0]), IdOf<K>(kP8442));
  } else if constexpr (K == T::Tall) {
    auto p = O::Id(IdOf<K>(kTD3));
    p = O::Pick(p, O::Gt(a, L[2]), IdOf<K>(kTD2));
    p = O::Pick(p, O::Gt(a, L[1]), IdOf<K>(kTD1));
    return O::Pick(p, O::Gt(a, L[0]), IdOf<K>(kTD0));
  } else if constexpr (K == T::K720x360) {
    auto p = O::Id(IdOf<K>(kM3));
    p = O::Pick(p, O::Ge(a, 7), IdOf<K>(kM7));
    return O::Pick(p, O::Ge(a, 12), IdOf<K>(kWD0));
  } else if constexpr (K == T::Wide) {
    auto p = O::Id(IdOf<K>(kWD2));
    p = O::Pick(p, O::Gt(a, L[1]), IdOf<K>(kWD1));
    return O::Pick(p, O::Gt(a, L[0]), IdOf<K>(kWD0));
  } else {
    auto p = O::Id(IdOf<K>(kK1));
    p = O::Pick(p, O::Ge(a, 2), IdOf<K>(kK25));
    p = O::Pick(p, O::Ge(a, 6), IdOf<K>(kM3));
    return O::Pick(p, O::Ge(a, 16), IdOf<K>(kWD2));
  }
}

// The pattern of no dot in layer `layer` (NoDotSpread).
template <TwoBitKernel K, int layer, class F>
KV_WAVE_INLINE typename F::Vec NoDotIds(typename F::Vec a, typename F::Mask b, const int32_t* L) {
  using T = TwoBitKernel;
  using O = Choices<F>;
  if constexpr (K == T::Square) {
    if constexpr (layer == 0) return O::Id(IdOf<K>(kP8442));
    else if constexpr (layer == 1) return O::Pick(O::Id(IdOf<K>(kGN)), O::Gt(a, L[0]), IdOf<K>(kP8442));
    else return O::Id(IdOf<K>(kSqSmallN));
  } else if constexpr (K == T::Tall) {
    return O::Pick(O::Id(IdOf<K>(kTN1)), O::Gt(a, L[1]), IdOf<K>(kTD1));
  } else if constexpr (K == T::K720x360) {
    return O::Id(IdOf<K>(kMN));
  } else if constexpr (K == T::Wide) {
    return O::PickB(b, IdOf<K>(kWN0), IdOf<K>(kWN1));
  } else {
    auto p = O::PickB(b, IdOf<K>(kWN0), IdOf<K>(kWN1));
    p = O::Pick(p, O::Ge(a, 2), IdOf<K>(kKN2));
    return O::Pick(p, O::Ge(a, 16), IdOf<K>(kKN16));
  }
}

// Lane j's dots of `steps` steps onto its line, four to a byte where the
// bytes are whole.
inline void PackLane(const uint8_t (*dots)[kLanes], int j, int32_t steps, TwoBitState& st) {
  int32_t k = 0;
  for (; k < steps && st.slot != 0; ++k) PackTwoBitDot(st, dots[k][j]);
  uint8_t* out = st.out;
  for (; k + 4 <= steps; k += 4)
    *out++ = static_cast<uint8_t>(dots[k][j] << 6 | dots[k + 1][j] << 4 | dots[k + 2][j] << 2 | dots[k + 3][j]);
  st.out = out;
  for (; k < steps; ++k) PackTwoBitDot(st, dots[k][j]);
}

// Sixteen rows of sixteen bytes turned about: out[k][j] = row j's byte k.
KV_WAVE_INLINE void Transpose16(const uint8_t* const rows[kLanes], uint8_t (*out)[kLanes]) {
  __m128i a[16], b[16];
  for (int j = 0; j < 16; ++j) a[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j]));
  for (int j = 0; j < 8; ++j) {
    b[2 * j] = _mm_unpacklo_epi8(a[2 * j], a[2 * j + 1]);
    b[2 * j + 1] = _mm_unpackhi_epi8(a[2 * j], a[2 * j + 1]);
  }
  for (int j = 0; j < 4; ++j)
    for (int h = 0; h < 2; ++h) {
      a[4 * j + h] = _mm_unpacklo_epi16(b[4 * j + h], b[4 * j + h + 2]);
      a[4 * j + h + 2] = _mm_unpackhi_epi16(b[4 * j + h], b[4 * j + h + 2]);
    }
  for (int j = 0; j < 2; ++j)
    for (int h = 0; h < 4; ++h) {
      b[8 * j + h] = _mm_unpacklo_epi32(a[8 * j + h], a[8 * j + h + 4]);
      b[8 * j + h + 4] = _mm_unpackhi_epi32(a[8 * j + h], a[8 * j + h + 4]);
    }
  for (int h = 0; h < 8; ++h) {
    a[h] = _mm_unpacklo_epi64(b[h], b[h + 8]);
    a[h + 8] = _mm_unpackhi_epi64(b[h], b[h + 8]);
  }
  // a[m] now holds the bytes k of every row, k in the order below.
  static constexpr int kOrder[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int m = 0; m < 16; ++m) _mm_store_si128(reinterpret_cast<__m128i*>(out[kOrder[m]]), a[m]);
}

// The input of `steps` steps from step c0 into `staged` (a step's 16 lanes
// to a row); the lanes past `n` stay white.
KV_WAVE_INLINE void StageInput(uint8_t (*staged)[kLanes], const uint8_t* const* in, int n, int32_t c0, int D,
                               int32_t steps, int shift) {
  int32_t k = 0;
  if (shift == 0) {
    static const uint8_t kWhite[16] = {255, 255, 255, 255, 255, 255, 255, 255,
                                       255, 255, 255, 255, 255, 255, 255, 255};
    const uint8_t* rows[kLanes];
    for (; k + 16 <= steps; k += 16) {
      for (int j = 0; j < kLanes; ++j) rows[j] = j < n ? in[j] + (c0 - D * j + k) : kWhite;
      Transpose16(rows, staged + k);
    }
  }
  for (int j = 0; j < n; ++j) {
    const uint8_t* line = in[j];
    const int32_t i0 = c0 - D * j;
    for (int32_t q = k; q < steps; ++q) staged[q][j] = line[(i0 + q) >> shift];
  }
}

#if KV_WAVE_RAMP
// Every step of a group in the lanes (each form's own), lane j from step
// D * j to D * j + count - 1 (pixel 0 to count - 1 of its line): the lines'
// ends included, the rows' continuity cleared as line by line, and the
// dots packed and flushed.
template <TwoBitKernel K>
KV_WAVE void WaveRamp(HalftoneObject& o, Wave<K>& wv, const TwoBitSetup& s0, const uint8_t* const* in,
                      TwoBitState* st, int32_t startX, int32_t count, int32_t n);
#else
// Steps t0 .. t1 - 1 of the lanes (lane 0 at pixel t of its line): each
// form's own.
template <TwoBitKernel K>
KV_WAVE void WaveSteps(Wave<K>& wv, const TwoBitSetup& s0, int32_t* const rows[3], int32_t startX, int32_t t0,
                       int32_t t1, int32_t n, const uint8_t* const* in, TwoBitState* st);
#endif

template <TwoBitKernel K>
constexpr int32_t kMinSteps = 64;  // a lane's pixels worth starting the lanes for

// Lines that make a wavefront of `n` lanes over `count` pixels.
template <TwoBitKernel K>
int32_t Lanes(int32_t count, int32_t lines) {
  constexpr int RR = WaveTable<K>::RR, D = WaveTable<K>::D;
  const int64_t fit = (static_cast<int64_t>(count) - RR - kMinSteps<K>) / D + 1;
  return static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(fit, lines), 0, kLanes));
}

template <TwoBitKernel K>
void WaveGroup(HalftoneObject& o, Wave<K>& wv, TwoBitSetup* setups, const uint8_t* const* in, uint8_t* const* out,
               int32_t startSlot, int32_t count, int32_t startX, int32_t n, int32_t firstLine) {
  ClearByContinuity(o, 3, firstLine, startX, count);
  TwoBitState st[kLanes];
  for (int j = 0; j < n; ++j) {
    SetUpTwoBit(o, K, firstLine + j, setups[j]);
    st[j].out = out[j];
    st[j].slot = startSlot;
    for (uint32_t c = 0; c <= setups[j].mask; ++c) {
      const TwoBitColumn& col = setups[j].columns[c];
      wv.columns[j][c] = col.jitter | static_cast<uint32_t>(static_cast<uint8_t>(col.offset)) << 16 |
                         static_cast<uint32_t>(col.spare) << 24;
    }
  }
  for (int j = n; j < kLanes; ++j) std::memcpy(wv.columns[j], wv.columns[0], sizeof wv.columns[0]);
#if KV_WAVE_RAMP
  WaveRamp<K>(o, wv, setups[0], in, st, startX, count, n);
#else
  constexpr int RL = Wave<K>::RL, RR = Wave<K>::RR, D = Wave<K>::D, RM = Wave<K>::RM;
  const int32_t t0 = D * (n - 1), t1 = count - RR;
  // Up to where the lanes start, line by line.
  for (int j = 0; j < n; ++j) {
    if (j > 0) ClearRowsBefore(o, 3, startX);
    TwoBitPixels<K>(setups[j], in[j], startX, 0, t0 - D * j, st[j]);
  }
  int32_t* const rows[3] = {ErrorRow(o, 0), ErrorRow(o, 1), ErrorRow(o, 2)};
  std::memset(wv.ring, 0, sizeof wv.ring);
  std::memset(wv.carry, 0, sizeof wv.carry);
  std::memset(wv.in, 255, sizeof wv.in);
  for (int r = 0; r < 3; ++r)
    for (int32_t k = t0 - RL - 1; k < t0 + RR; ++k)
      for (int j = 0; j < n; ++j) wv.ring[r][k & RM][j] = rows[r][startX + k - D * j];
  for (int j = 0; j < n; ++j) {
    wv.carry[0][j] = st[j].cl;
    wv.carry[1][j] = st[j].cm;
    wv.carry[2][j] = st[j].cs;
  }
  WaveSteps<K>(wv, setups[0], rows, startX, t0, t1, n, in, st);
  for (int r = 0; r < 3; ++r)
    for (int32_t k = t1 - RL - 1; k < t1 + RR; ++k)
      for (int j = 0; j < n; ++j) rows[r][startX + k - D * j] = wv.ring[r][k & RM][j];
  // From where they stop, line by line.
  for (int j = 0; j < n; ++j) {
    st[j].cl = wv.carry[0][j];
    st[j].cm = wv.carry[1][j];
    st[j].cs = wv.carry[2][j];
    if (j > 0) ClearRowsAfter(o, 3, startX + count);
    TwoBitPixels<K>(setups[j], in[j], startX, t1 - D * j, count, st[j]);
    FlushTwoBit(st[j]);
  }
#endif
  o.lastLine = firstLine + n - 1;
  o.lastEnd = startX + count;
}

// The level records of every jitter index; false when the object's tables
// do not fit them (then the call goes line by line).
bool LevelRecords(const HalftoneObject& o, int32_t (*records)[4]) {
  const uint16_t* J = SlotOf<uint16_t>(o, kSlotTable1);
  const uint16_t* amounts = SlotOf<uint16_t>(o, kSlotDotAmounts);
  const int32_t* T = SlotOf<int32_t>(o, kSlotThresholds);
  const int32_t last = J[0] + 255;
  if (last >= kLevelRecords) return false;
  for (int32_t e = 1; e <= last; ++e) {
    if (J[e] > 255) return false;
    const uint16_t* a = amounts + 4 * J[e];
    if (a[0] > 255 || a[1] > 255 || a[2] > 255) return false;
    records[e][0] = a[0] | a[1] << 8 | a[2] << 16;
    records[e][1] = T[a[0]];
    records[e][2] = T[a[1]];
    records[e][3] = T[a[2]];
  }
  return true;
}

// What a call's groups of lines work in: the lanes' rings, staging and
// level records, and each lane's set-up (about 80 KB; in the object's
// working memory, KernelWork).
template <TwoBitKernel K>
struct WaveWork {
  Wave<K> wave;
  TwoBitSetup setups[kLanes];
};
inline constexpr size_t kWaveWorkBytes =
    std::max({sizeof(WaveWork<TwoBitKernel::Square>), sizeof(WaveWork<TwoBitKernel::Tall>),
              sizeof(WaveWork<TwoBitKernel::Wide>), sizeof(WaveWork<TwoBitKernel::K720x360>),
              sizeof(WaveWork<TwoBitKernel::K2880x720>)});

template <TwoBitKernel K>
void WaveLines(HalftoneObject& o, const uint8_t* const* in, uint8_t* const* out, int32_t startSlot, int32_t count,
               int32_t startX, int32_t lineCount, int32_t firstLine) {
  using Work = WaveWork<K>;
  static_assert(alignof(Work) <= kWorkAlign);
  size_t bytes = 0;
  void* memory = KernelWork(o, &bytes);
  if (bytes < sizeof(Work)) memory = nullptr;
  Work* work = nullptr;
  bool records = false;  // the level records are built (or cannot be)
  bool byLine = false;
  for (int32_t i = 0; i < lineCount;) {
    const int32_t n = Lanes<K>(count, lineCount - i);
    const int32_t line = firstLine + i;
    if (n >= 2 && !work && memory) work = ::new (memory) Work;
    if (n >= 2 && work && !records) {
      records = true;
      byLine = !LevelRecords(o, work->wave.levels);
    }
    if (n < 2 || !work || byLine) {  // too short for the lanes, or no room for them: line by line
      TwoBitLine(o, K, HtLine{in[i], out[i], 0, startSlot, count, startX, line});
      ++i;
      continue;
    }
    WaveGroup<K>(o, work->wave, work->setups, in + i, out + i, startSlot, count, startX, n, line);
    i += n;
  }
  static_assert(std::is_trivially_destructible_v<Work>);
}

// The lines of a call through the including file's form; false when it
// cannot take them (then nothing was screened).
inline bool WaveCall(HalftoneObject& o, TwoBitKernel kernel, const uint8_t* const* in, uint8_t* const* out,
                     int32_t startSlot, int32_t count, int32_t startX, int32_t lineCount, int32_t firstLine) {
  if (lineCount < 2 || o.expansion > 1) return false;
  if (kernel == TwoBitKernel::Tall && o.settings.scaleCode == -1) return false;  // two input bytes a pixel
  if (static_cast<int64_t>(firstLine) + lineCount - 1 > INT32_MAX) return false;
  switch (kernel) {
    case TwoBitKernel::Square: WaveLines<TwoBitKernel::Square>(o, in, out, startSlot, count, startX, lineCount, firstLine); break;
    case TwoBitKernel::Tall: WaveLines<TwoBitKernel::Tall>(o, in, out, startSlot, count, startX, lineCount, firstLine); break;
    case TwoBitKernel::Wide: WaveLines<TwoBitKernel::Wide>(o, in, out, startSlot, count, startX, lineCount, firstLine); break;
    case TwoBitKernel::K720x360:
      WaveLines<TwoBitKernel::K720x360>(o, in, out, startSlot, count, startX, lineCount, firstLine);
      break;
    case TwoBitKernel::K2880x720:
      WaveLines<TwoBitKernel::K2880x720>(o, in, out, startSlot, count, startX, lineCount, firstLine);
      break;
  }
  return true;
}

}  // namespace
}  // namespace kv::tone
