// The two-bit kernels on several lines of one call at once, a wavefront in
// the lanes of 512-bit registers (run when the processor has them).
//
// Pixel x of a line reads its cells x of the three error rows once the line
// above has spread into them; the line above reaches RL cells to its left
// and RR to its right. So line j + 1 can be screened D = RL + RR + 1 pixels
// behind line j in the same rows, and sixteen lines give sixteen
// independent error chains, a lane each. Lane j's cells x - RL .. x + RR are
// kept in a ring of sixteen-lane registers, indexed so that one step moves
// every lane on by one pixel: the cell lane j leaves behind is the next
// line's cell that lane j + 1 takes in at its right, one lane up in the same
// register. Every pixel's decision and spread is the plain form's (the
// same integer terms, as lane-wise selects and a pattern table), so the
// dots and the error rows are the same to the bit.
//
// The lines' ends, where the lanes would start or stop at different times,
// are screened pixel by pixel with the plain form in an order that keeps
// every line behind the one above: line by line up to where the lanes
// start, and line by line from where they stop. The line continuity of the
// error rows is cleared between lines as the plain form does, split where
// the lanes need it.
#include <immintrin.h>
// g++ 12's AVX-512 headers start some intrinsics from a register they call
// undefined and then warn that it may be used uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "tone/ht_twobit.h"

#define KV_WAVE __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))
#define KV_WAVE_INLINE __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"), always_inline)) inline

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

// Lane-wise if-else chains over constant pattern ids.
KV_WAVE_INLINE __m512i Id(int id) { return _mm512_set1_epi32(id); }
KV_WAVE_INLINE __m512i Pick(__m512i p, __mmask16 m, int id) { return _mm512_mask_mov_epi32(p, m, Id(id)); }
KV_WAVE_INLINE __m512i PickB(__mmask16 b, int id0, int id1) { return _mm512_mask_mov_epi32(Id(id0), b, Id(id1)); }
KV_WAVE_INLINE __mmask16 Gt(__m512i a, int32_t c) { return _mm512_cmpgt_epi32_mask(a, _mm512_set1_epi32(c)); }
KV_WAVE_INLINE __mmask16 Ge(__m512i a, int32_t c) { return Gt(a, c - 1); }

// The pattern a dot of amount `a` spreads by (DotSpread).
template <TwoBitKernel K>
KV_WAVE_INLINE __m512i DotIds(__m512i a, __mmask16 b, const int32_t* L) {
  using T = TwoBitKernel;
  if constexpr (K == T::Square) {
    __m512i p = PickB(b, IdOf<K>(kSqD3b0), IdOf<K>(kSqD3b1));
    p = Pick(p, Gt(a, L[2]), IdOf<K>(kSqD2));
    p = _mm512_mask_mov_epi32(p, Gt(a, L[1]), PickB(b, IdOf<K>(kSqD1b0), IdOf<K>(kSqD1b1)));
    return Pick(p, Gt(a, L[0]), IdOf<K>(kP8442));
  } else if constexpr (K == T::Tall) {
    __m512i p = Id(IdOf<K>(kTD3));
    p = Pick(p, Gt(a, L[2]), IdOf<K>(kTD2));
    p = Pick(p, Gt(a, L[1]), IdOf<K>(kTD1));
    return Pick(p, Gt(a, L[0]), IdOf<K>(kTD0));
  } else if constexpr (K == T::K720x360) {
    __m512i p = Id(IdOf<K>(kM3));
    p = Pick(p, Ge(a, 7), IdOf<K>(kM7));
    return Pick(p, Ge(a, 12), IdOf<K>(kWD0));
  } else if constexpr (K == T::Wide) {
    __m512i p = Id(IdOf<K>(kWD2));
    p = Pick(p, Gt(a, L[1]), IdOf<K>(kWD1));
    return Pick(p, Gt(a, L[0]), IdOf<K>(kWD0));
  } else {
    __m512i p = Id(IdOf<K>(kK1));
    p = Pick(p, Ge(a, 2), IdOf<K>(kK25));
    p = Pick(p, Ge(a, 6), IdOf<K>(kM3));
    return Pick(p, Ge(a, 16), IdOf<K>(kWD2));
  }
}

// The pattern of no dot in layer `layer` (NoDotSpread).
template <TwoBitKernel K, int layer>
KV_WAVE_INLINE __m512i NoDotIds(__m512i a, __mmask16 b, const int32_t* L) {
  using T = TwoBitKernel;
  if constexpr (K == T::Square) {
    if constexpr (layer == 0) return Id(IdOf<K>(kP8442));
    else if constexpr (layer == 1) return Pick(Id(IdOf<K>(kGN)), Gt(a, L[0]), IdOf<K>(kP8442));
    else return Id(IdOf<K>(kSqSmallN));
  } else if constexpr (K == T::Tall) {
    return Pick(Id(IdOf<K>(kTN1)), Gt(a, L[1]), IdOf<K>(kTD1));
  } else if constexpr (K == T::K720x360) {
    return Id(IdOf<K>(kMN));
  } else if constexpr (K == T::Wide) {
    return PickB(b, IdOf<K>(kWN0), IdOf<K>(kWN1));
  } else {
    __m512i p = PickB(b, IdOf<K>(kWN0), IdOf<K>(kWN1));
    p = Pick(p, Ge(a, 2), IdOf<K>(kKN2));
    return Pick(p, Ge(a, 16), IdOf<K>(kKN16));
  }
}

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
};

// The share of cell x + d - RL in every lane.
template <TwoBitKernel K, int d>
KV_WAVE_INLINE void SpreadCell(int32_t (*ring)[kLanes], int32_t t, __m512i id, __m512i e, __m512i eh) {
  constexpr const WaveTable<K>& W = kWave<K>;
  constexpr int RL = WaveTable<K>::RL, RM = WaveTable<K>::Ring - 1;
  if constexpr (d != RL && (W.anyW[d] || W.anyH[d])) {
    __m512i share = _mm512_setzero_si512();
    if constexpr (W.anyW[d]) share = _mm512_mullo_epi32(e, _mm512_permutexvar_epi32(id, _mm512_load_si512(W.w[d])));
    if constexpr (W.anyH[d])
      share = _mm512_add_epi32(share, _mm512_and_si512(eh, _mm512_permutexvar_epi32(id, _mm512_load_si512(W.h[d]))));
    int32_t* c = ring[(t + d - RL) & RM];
    _mm512_store_si512(c, _mm512_add_epi32(_mm512_load_si512(c), share));
  }
}

// One layer's spread in every lane: pattern `id`, error `e`; the lanes
// outside `active` are left as they are (their ids are the dropped layer's,
// whose shares are all 0). Cells from x - reach to x + reach, as far as any
// lane's pattern goes.
template <TwoBitKernel K, int reach, size_t... I>
KV_WAVE_INLINE void SpreadCells(int32_t (*ring)[kLanes], int32_t t, __m512i id, __m512i e, __m512i eh,
                                std::index_sequence<I...>) {
  constexpr int RL = WaveTable<K>::RL;
  constexpr int lo = std::max(0, RL - reach);
  (SpreadCell<K, lo + static_cast<int>(I)>(ring, t, id, e, eh), ...);
}
template <TwoBitKernel K, int reach>
KV_WAVE_INLINE void SpreadReach(int32_t (*ring)[kLanes], int32_t t, __m512i id, __m512i e, __m512i eh) {
  constexpr int RL = WaveTable<K>::RL, D = WaveTable<K>::D;
  constexpr int lo = std::max(0, RL - reach), hi = std::min(D - 1, RL + reach);
  SpreadCells<K, reach>(ring, t, id, e, eh, std::make_index_sequence<static_cast<size_t>(hi - lo + 1)>{});
}

template <TwoBitKernel K>
KV_WAVE_INLINE void SpreadLanes(int32_t (*ring)[kLanes], int32_t t, __m512i id, __m512i e, __m512i& carry,
                                __mmask16 active) {
  constexpr const WaveTable<K>& W = kWave<K>;
  constexpr int RM = WaveTable<K>::Ring - 1;
  const __m512i eh = _mm512_srai_epi32(e, 1);
  const __m512i bit = _mm512_sllv_epi32(_mm512_set1_epi32(1), id);
  if (!_mm512_test_epi32_mask(bit, _mm512_set1_epi32(static_cast<int32_t>(W.beyondNear))))
    SpreadReach<K, kNear>(ring, t, id, e, eh);
  else if (!_mm512_test_epi32_mask(bit, _mm512_set1_epi32(static_cast<int32_t>(W.beyondMiddle))))
    SpreadReach<K, kMiddle>(ring, t, id, e, eh);
  else
    SpreadReach<K, 64>(ring, t, id, e, eh);
  __m512i own = _mm512_add_epi32(_mm512_mullo_epi32(e, _mm512_permutexvar_epi32(id, _mm512_load_si512(W.wx))), carry);
  if constexpr (W.xHalf) own = _mm512_add_epi32(own, _mm512_and_si512(eh, _mm512_permutexvar_epi32(id, _mm512_load_si512(W.hx))));
  __m512i next = _mm512_mullo_epi32(e, _mm512_permutexvar_epi32(id, _mm512_load_si512(W.wc)));
  if constexpr (W.cHalf) next = _mm512_add_epi32(next, _mm512_and_si512(eh, _mm512_permutexvar_epi32(id, _mm512_load_si512(W.hc))));
  int32_t* c0 = ring[t & RM];
  _mm512_store_si512(c0, _mm512_mask_mov_epi32(_mm512_load_si512(c0), active, own));
  carry = next;
}

template <TwoBitKernel K>
KV_WAVE_INLINE __m512i Cell(const int32_t (*ring)[kLanes], int32_t t) {
  return _mm512_load_si512(ring[t & (WaveTable<K>::Ring - 1)]);
}

KV_WAVE_INLINE __m512i Level(__m512i amount, __m512i cell) {
  return _mm512_add_epi32(amount, _mm512_srai_epi32(_mm512_add_epi32(cell, _mm512_set1_epi32(16)), 5));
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

// Steps t0 .. t1 - 1 of the lanes (lane 0 at pixel t of its line).
template <TwoBitKernel K>
KV_WAVE void WaveSteps(Wave<K>& wv, const TwoBitSetup& s0, int32_t* const rows[3], int32_t startX, int32_t t0,
                       int32_t t1, int32_t n, const uint8_t* const* in, TwoBitState* st) {
  using TK = TwoBitKernel;
  constexpr int RL = Wave<K>::RL, RR = Wave<K>::RR, D = Wave<K>::D, RM = Wave<K>::RM;
  const __mmask16 active = static_cast<__mmask16>((1u << n) - 1);
  const int32_t* L = s0.L;
  const char* levels = reinterpret_cast<const char*>(wv.levels);
  alignas(64) int32_t laneBack[kLanes], laneColumn[kLanes];
  for (int j = 0; j < kLanes; ++j) {
    laneBack[j] = D * j;
    laneColumn[j] = 256 * j;
  }
  const __m512i back = _mm512_load_si512(laneBack), columnBase = _mm512_load_si512(laneColumn);
  const __m512i mask = _mm512_set1_epi32(static_cast<int32_t>(s0.mask));
  const __m512i k255 = _mm512_set1_epi32(255), kLow = _mm512_set1_epi32(0xFFFF);
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  __m512i carry[3];
  for (int r = 0; r < 3; ++r) carry[r] = _mm512_load_si512(wv.carry[r]);
  for (int32_t c0 = t0; c0 < t1; c0 += kChunk) {
    const int32_t steps = std::min<int32_t>(kChunk, t1 - c0);
    StageInput(wv.in, in, n, c0, D, steps, s0.shift);
    for (int32_t k = 0; k < steps; ++k) {
      const int32_t t = c0 + k;
      // The cells the lanes leave behind move one lane up; lane 0 takes in
      // its line's next cell, the last lane's goes back to the row.
      for (int r = 0; r < 3; ++r) {
        const int32_t* gone = wv.ring[r][(t - RL - 1) & RM];
        rows[r][startX + t - RL - 1 - D * (n - 1)] = gone[n - 1];
        _mm512_store_si512(wv.ring[r][(t + RR) & RM],
                           _mm512_alignr_epi32(_mm512_load_si512(gone), _mm512_set1_epi32(rows[r][startX + t + RR]), 15));
      }
      const __m512i v = _mm512_cvtepu8_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(wv.in[k])));
      const __mmask16 white = _mm512_cmpeq_epi32_mask(v, k255);
      if ((white & active) == active) {
        for (int r = 0; r < 3; ++r) {
          int32_t* c = wv.ring[r][t & RM];
          _mm512_store_si512(c, _mm512_mask_mov_epi32(_mm512_load_si512(c), active, carry[r]));
          carry[r] = _mm512_setzero_si512();
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(wv.dots[k]), _mm_setzero_si128());
        continue;
      }
      const __mmask16 ink = active & static_cast<__mmask16>(~white);
      const __m512i x = _mm512_sub_epi32(_mm512_set1_epi32(startX + t), back);
      const __m512i col = _mm512_i32gather_epi32(_mm512_add_epi32(columnBase, _mm512_and_si512(x, mask)),
                                                 &wv.columns[0][0], 4);
      const __m512i jitter = _mm512_and_si512(col, kLow);
      const __m512i a = _mm512_srai_epi32(_mm512_slli_epi32(col, 8), 24);
      const __mmask16 b = _mm512_test_epi32_mask(col, _mm512_set1_epi32(static_cast<int32_t>(0xFF000000u)));
      const __m512i at = _mm512_slli_epi32(_mm512_add_epi32(jitter, v), 1);  // 16 bytes a record
      // A record's two halves by 64-bit gathers, eight lanes each, then
      // their even and odd dwords apart.
      const __m256i atLow = _mm512_castsi512_si256(at), atHigh = _mm512_extracti64x4_epi64(at, 1);
      const __m512i front0 = _mm512_i32gather_epi64(atLow, levels, 8), front1 = _mm512_i32gather_epi64(atHigh, levels, 8);
      const __m512i back0 = _mm512_i32gather_epi64(atLow, levels + 8, 8);
      const __m512i back1 = _mm512_i32gather_epi64(atHigh, levels + 8, 8);
      const __m512i amounts = _mm512_permutex2var_epi32(front0, even, front1);
      const __m512i TS = _mm512_permutex2var_epi32(front0, odd, front1);
      const __m512i TM = _mm512_permutex2var_epi32(back0, even, back1);
      const __m512i TL = _mm512_permutex2var_epi32(back0, odd, back1);
      const __m512i kByte = _mm512_set1_epi32(0xFF);
      const __m512i S = _mm512_and_si512(amounts, kByte);
      const __m512i Mid = _mm512_and_si512(_mm512_srli_epi32(amounts, 8), kByte);
      const __m512i Lg = _mm512_srli_epi32(amounts, 16);
      const __m512i cL = Cell<K>(wv.ring[0], t), cM = Cell<K>(wv.ring[1], t), cS = Cell<K>(wv.ring[2], t);
      const __m512i f = Level(Lg, cL);
      const __m512i largeAt = K == TK::K720x360 ? _mm512_add_epi32(a, TL) : TL;
      const __mmask16 d3 = ink & _mm512_cmpgt_epi32_mask(f, largeAt);
      const __m512i mo = Level(Mid, cM);
      const __m512i mediumAt = K == TK::K720x360 ? _mm512_sub_epi32(TM, a) : _mm512_add_epi32(a, TM);
      const __mmask16 d2 = ink & ~d3 & _mm512_cmpgt_epi32_mask(mo, mediumAt);
      const __m512i sv = Level(S, cS);
      const __mmask16 d1 = ink & ~d3 & ~d2 & _mm512_cmpgt_epi32_mask(sv, _mm512_add_epi32(a, TS));
      const __m512i drop = Id(IdOf<K>(kDropPattern)), passOn = Id(IdOf<K>(kPassOnPattern));
      const __m512i k255s = k255;
      constexpr bool kAllLayers = K == TK::K720x360;
      // Large layer.
      {
        __m512i id = NoDotIds<K, 0>(Lg, b, L);
        if constexpr (!kAllLayers) id = _mm512_mask_mov_epi32(id, _mm512_cmpeq_epi32_mask(Lg, _mm512_setzero_si512()), drop);
        id = _mm512_mask_mov_epi32(id, d3, DotIds<K>(Lg, b, L));
        id = _mm512_mask_mov_epi32(drop, ink, id);
        const __m512i e = _mm512_mask_sub_epi32(f, d3, f, k255s);
        SpreadLanes<K>(wv.ring[0], t, id, e, carry[0], active);
      }
      // Medium layer.
      {
        __m512i id = NoDotIds<K, 1>(Mid, b, L);
        if constexpr (!kAllLayers) id = _mm512_mask_mov_epi32(id, _mm512_cmpeq_epi32_mask(Mid, _mm512_setzero_si512()), drop);
        id = _mm512_mask_mov_epi32(id, d2, DotIds<K>(Mid, b, L));
        id = _mm512_mask_mov_epi32(id, d3, passOn);
        id = _mm512_mask_mov_epi32(drop, ink, id);
        __m512i e = _mm512_mask_sub_epi32(mo, d2, mo, k255s);
        e = _mm512_mask_mov_epi32(e, d3, cM);
        SpreadLanes<K>(wv.ring[1], t, id, e, carry[1], active);
      }
      // Small layer.
      {
        const __mmask16 passed = d3 | d2;
        __m512i id = NoDotIds<K, 2>(S, b, L);
        id = _mm512_mask_mov_epi32(id, d1, DotIds<K>(S, b, L));
        id = _mm512_mask_mov_epi32(id, passed, passOn);
        id = _mm512_mask_mov_epi32(drop, ink, id);
        __m512i e = _mm512_mask_sub_epi32(sv, d1, sv, k255s);
        e = _mm512_mask_mov_epi32(e, passed, cS);
        SpreadLanes<K>(wv.ring[2], t, id, e, carry[2], active);
      }
      __m512i dot = _mm512_maskz_mov_epi32(d1, _mm512_set1_epi32(1));
      dot = _mm512_mask_mov_epi32(dot, d2, _mm512_set1_epi32(2));
      dot = _mm512_mask_mov_epi32(dot, d3, _mm512_set1_epi32(3));
      _mm_store_si128(reinterpret_cast<__m128i*>(wv.dots[k]), _mm512_cvtepi32_epi8(dot));
    }
    for (int j = 0; j < n; ++j) PackLane(wv.dots, j, steps, st[j]);
  }
  for (int r = 0; r < 3; ++r) _mm512_store_si512(wv.carry[r], carry[r]);
}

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
  constexpr int RL = Wave<K>::RL, RR = Wave<K>::RR, D = Wave<K>::D, RM = Wave<K>::RM;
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

template <TwoBitKernel K>
void WaveLines(HalftoneObject& o, const uint8_t* const* in, uint8_t* const* out, int32_t startSlot, int32_t count,
               int32_t startX, int32_t lineCount, int32_t firstLine) {
  // About 80 KB of rings, staging and set-ups: off the stack, once a call.
  struct Work {
    Wave<K> wave;
    TwoBitSetup setups[kLanes];
  };
  Work* work = nullptr;
  bool records = false;  // the level records are built (or cannot be)
  bool byLine = false;
  for (int32_t i = 0; i < lineCount;) {
    const int32_t n = Lanes<K>(count, lineCount - i);
    const int32_t line = firstLine + i;
    if (n >= 2 && !work) work = new (std::nothrow) Work;
    if (n >= 2 && work && !records) {
      records = true;
      byLine = !LevelRecords(o, work->wave.levels);
    }
    if (n < 2 || !work || byLine) {  // too short for the lanes, or no memory for them: line by line
      TwoBitLine(o, K, HtLine{in[i], out[i], 0, startSlot, count, startX, line});
      ++i;
      continue;
    }
    WaveGroup<K>(o, work->wave, work->setups, in + i, out + i, startSlot, count, startX, n, line);
    i += n;
  }
  delete work;
}

}  // namespace

bool WavefrontKernels() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
  }();
  return have;
}

bool TwoBitLinesWavefront(HalftoneObject& o, TwoBitKernel kernel, const uint8_t* const* in, uint8_t* const* out,
                          int32_t startSlot, int32_t count, int32_t startX, int32_t lineCount, int32_t firstLine) {
  if (!WavefrontKernels() || lineCount < 2 || o.expansion > 1) return false;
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

}  // namespace kv::tone
