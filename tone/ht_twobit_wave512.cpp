// The two-bit kernels' lines-together wavefront (ht_twobit_wave.h) in the
// lanes of 512-bit registers, for processors with AVX-512 (F, BW, DQ, VL):
// sixteen lanes to a register, the column records and level records by
// gathers, the decisions as mask registers.
#include <immintrin.h>
// g++ 12's AVX-512 headers start some intrinsics from a register they call
// undefined and then warn that it may be used uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Both macros are defined ahead of the include, so the header's text sees them when it is compiled
// into this file.
#define KV_WAVE_TARGET "avx512f,avx512bw,avx512dq,avx512vl"
#define KV_WAVE_RAMP 0
#include "tone/ht_twobit_wave.h"

namespace kv::tone {
namespace {

// The lane ops of the pattern chains (ht_twobit_wave.h).
KV_WAVE_INLINE __m512i Id(int id) { return _mm512_set1_epi32(id); }
// A comparison here gives one bit per lane in a __mmask16, where the AVX2 ops use a full register,
// so the pattern chains must treat Mask as a type of its own and go through Select to use it.
struct Ops512 {
  using Vec = __m512i;
  using Mask = __mmask16;
  static KV_WAVE_INLINE __m512i Id(int id) { return kv::tone::Id(id); }
  static KV_WAVE_INLINE __mmask16 Gt(__m512i a, int32_t c) { return _mm512_cmpgt_epi32_mask(a, _mm512_set1_epi32(c)); }
  // Lanes whose bit in m is set take q, the others keep p.
  static KV_WAVE_INLINE __m512i Select(__m512i p, __mmask16 m, __m512i q) { return _mm512_mask_mov_epi32(p, m, q); }
};

// The share of cell x + d - RL in every lane.
template <TwoBitKernel K, int d>
KV_WAVE_INLINE void SpreadCell(int32_t (*ring)[kLanes], int32_t t, __m512i id, __m512i e, __m512i eh) {
  constexpr const WaveTable<K>& W = kWave<K>;
  constexpr int RL = WaveTable<K>::RL, RM = WaveTable<K>::Ring - 1;
  // Cell x itself (d == RL) is left out: SpreadLanes replaces it, while the cells here are added
  // to. A cell without a weight or half share in the table costs no load or store.
  if constexpr (d != RL && (W.anyW[d] || W.anyH[d])) {
    __m512i share = _mm512_setzero_si512();
    // The id picks one of the sixteen dwords of the row in each lane, so a pattern id must stay
    // within 0 to 15.
    if constexpr (W.anyW[d]) share = _mm512_mullo_epi32(e, _mm512_permutexvar_epi32(id, _mm512_load_si512(W.w[d])));
    // The h row serves as a mask over eh: an entry with every bit set adds half the error, a zero
    // entry adds nothing.
    if constexpr (W.anyH[d])
      share = _mm512_add_epi32(share, _mm512_and_si512(eh, _mm512_permutexvar_epi32(id, _mm512_load_si512(W.h[d]))));
    // The ring index wraps by masking, which also holds below zero: at t = 1 a cell two to the
    // left gives -1 & RM, the ring's last row. This needs a ring length that is a power of two.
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
  // The reach is clamped to the cells the table has, so a generous one such as 64 stands for the
  // whole width. Were RL 5 and reach 7, lo would be 0 and not -2.
  constexpr int lo = std::max(0, RL - reach), hi = std::min(D - 1, RL + reach);
  SpreadCells<K, reach>(ring, t, id, e, eh, std::make_index_sequence<static_cast<size_t>(hi - lo + 1)>{});
}

template <TwoBitKernel K>
KV_WAVE_INLINE void SpreadLanes(int32_t (*ring)[kLanes], int32_t t, __m512i id, __m512i e, __m512i& carry,
                                __mmask16 active) {
  constexpr const WaveTable<K>& W = kWave<K>;
  constexpr int RM = WaveTable<K>::Ring - 1;
  // The shift is arithmetic and rounds down: an error of -5 has the half -3.
  const __m512i eh = _mm512_srai_epi32(e, 1);
  // Each lane turns its id into a single bit, so one test against a set of pattern ids tells
  // whether some lane needs the wider spread. One far-reaching pattern widens the spread for the
  // whole register, which changes the work done but not the sums.
  const __m512i bit = _mm512_sllv_epi32(_mm512_set1_epi32(1), id);
  if (!_mm512_test_epi32_mask(bit, _mm512_set1_epi32(static_cast<int32_t>(W.beyondNear))))
    SpreadReach<K, kNear>(ring, t, id, e, eh);
  else if (!_mm512_test_epi32_mask(bit, _mm512_set1_epi32(static_cast<int32_t>(W.beyondMiddle))))
    SpreadReach<K, kMiddle>(ring, t, id, e, eh);
  else
    SpreadReach<K, 64>(ring, t, id, e, eh);
  // The old value of cell x has already gone into e, so the cell is replaced: it gets this
  // pattern's share for x plus what the step before carried here. The carry has to be read before
  // it is overwritten below.
  __m512i own = _mm512_add_epi32(_mm512_mullo_epi32(e, _mm512_permutexvar_epi32(id, _mm512_load_si512(W.wx))), carry);
  if constexpr (W.xHalf) own = _mm512_add_epi32(own, _mm512_and_si512(eh, _mm512_permutexvar_epi32(id, _mm512_load_si512(W.hx))));
  __m512i next = _mm512_mullo_epi32(e, _mm512_permutexvar_epi32(id, _mm512_load_si512(W.wc)));
  if constexpr (W.cHalf) next = _mm512_add_epi32(next, _mm512_and_si512(eh, _mm512_permutexvar_epi32(id, _mm512_load_si512(W.hc))));
  int32_t* c0 = ring[t & RM];
  _mm512_store_si512(c0, _mm512_mask_mov_epi32(_mm512_load_si512(c0), active, own));
  // The share held back for the next step's cell stays in a register and is added when that cell
  // is replaced. Had it been added to the ring now, the next step would read it as part of its
  // input.
  carry = next;
}

template <TwoBitKernel K>
KV_WAVE_INLINE __m512i Cell(const int32_t (*ring)[kLanes], int32_t t) {
  return _mm512_load_si512(ring[t & (WaveTable<K>::Ring - 1)]);
}

KV_WAVE_INLINE __m512i Level(__m512i amount, __m512i cell) {
  // Cells hold thirty-seconds of an amount. Adding 16 before the shift rounds to the nearest,
  // halves upwards: 47 gives 1, 48 gives 2 and -48 gives -1.
  return _mm512_add_epi32(amount, _mm512_srai_epi32(_mm512_add_epi32(cell, _mm512_set1_epi32(16)), 5));
}

// Steps t0 .. t1 - 1 of the lanes (lane 0 at pixel t of its line).
template <TwoBitKernel K>
KV_WAVE void WaveSteps(Wave<K>& wv, const TwoBitSetup& s0, int32_t* const rows[3], int32_t startX, int32_t t0,
                       int32_t t1, int32_t n, const uint8_t* const* in, TwoBitState* st) {
  using TK = TwoBitKernel;
  constexpr int RL = Wave<K>::RL, RR = Wave<K>::RR, D = Wave<K>::D, RM = Wave<K>::RM;
  // The lowest n bits; with n = 16 the 32-bit shift still yields 0xFFFF.
  const __mmask16 active = static_cast<__mmask16>((1u << n) - 1);
  const int32_t* L = s0.L;
  const char* levels = reinterpret_cast<const char*>(wv.levels);
  alignas(64) int32_t laneBack[kLanes], laneColumn[kLanes];
  for (int j = 0; j < kLanes; ++j) {
    laneBack[j] = D * j;
    // The column records are gathered from one flat array, 256 to a lane, so lane 2's column 5 is
    // entry 517. This must agree with the row length of wv.columns.
    laneColumn[j] = 256 * j;
  }
  const __m512i back = _mm512_load_si512(laneBack), columnBase = _mm512_load_si512(laneColumn);
  const __m512i mask = _mm512_set1_epi32(static_cast<int32_t>(s0.mask));
  const __m512i k255 = _mm512_set1_epi32(255), kLow = _mm512_set1_epi32(0xFFFF);
  // In a two-register permute, indexes 16 to 31 name the second register. Lane 9 of the even set
  // is index 18, which is dword 2 of the second gather.
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  __m512i carry[3];
  for (int r = 0; r < 3; ++r) carry[r] = _mm512_load_si512(wv.carry[r]);
  for (int32_t c0 = t0; c0 < t1; c0 += kChunk) {
    const int32_t steps = std::min<int32_t>(kChunk, t1 - c0);
    // No line start or stop is handled in these steps: pixel t - D * j must lie inside the line
    // for every active lane j, from t0 through t1 - 1.
    StageInput(wv.in, in, n, c0, D, steps, s0.shift);
    for (int32_t k = 0; k < steps; ++k) {
      const int32_t t = c0 + k;
      // The cells the lanes leave behind move one lane up; lane 0 takes in
      // its line's next cell, the last lane's goes back to the row.
      for (int r = 0; r < 3; ++r) {
        // This must come before the screening, since the spread may add to cell x + RR, which is
        // only filled here. Lane j's new cell is the one lane j - 1 has just finished with,
        // because the lanes run D = RL + RR + 1 pixels apart.
        const int32_t* gone = wv.ring[r][(t - RL - 1) & RM];
        rows[r][startX + t - RL - 1 - D * (n - 1)] = gone[n - 1];
        // The shift by 15 dwords puts the top lane of the broadcast row value into lane 0 and lane
        // j - 1 of `gone` into lane j.
        _mm512_store_si512(wv.ring[r][(t + RR) & RM],
                           _mm512_alignr_epi32(_mm512_load_si512(gone), _mm512_set1_epi32(rows[r][startX + t + RR]), 15));
      }
      const __m512i v = _mm512_cvtepu8_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(wv.in[k])));
      const __mmask16 white = _mm512_cmpeq_epi32_mask(v, k255);
      // With no ink in any active lane, cell x keeps only the carry and the error that had arrived
      // there is dropped, just as the drop pattern does for a single white lane below.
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
      // The column is masked before the lane's base is added, so the wrap stays within that lane's
      // records.
      const __m512i col = _mm512_i32gather_epi32(_mm512_add_epi32(columnBase, _mm512_and_si512(x, mask)),
                                                 &wv.columns[0][0], 4);
      const __m512i jitter = _mm512_and_si512(col, kLow);
      // Bits 16 to 23 are a signed byte: a record of 0x00FE0005 has jitter 5 and a = -2.
      const __m512i a = _mm512_srai_epi32(_mm512_slli_epi32(col, 8), 24);
      const __mmask16 b = _mm512_test_epi32_mask(col, _mm512_set1_epi32(static_cast<int32_t>(0xFF000000u)));
      // A gather scales by 8 at most, so the index is doubled: record 100 becomes index 200, byte
      // 1600.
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
      // The layers are decided from large to small, and each dot shuts out the layers after it, so
      // d3, d2 and d1 never share a lane.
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
        __m512i id = NoDotIds<K, 0, Ops512>(Lg, b, L);
        // The order of these moves is the priority, later ones winning: an empty layer drops its
        // error, a dot overrides that, and a lane without ink drops whatever was chosen.
        if constexpr (!kAllLayers) id = _mm512_mask_mov_epi32(id, _mm512_cmpeq_epi32_mask(Lg, _mm512_setzero_si512()), drop);
        id = _mm512_mask_mov_epi32(id, d3, DotIds<K, Ops512>(Lg, b, L));
        id = _mm512_mask_mov_epi32(drop, ink, id);
        // A dot takes 255 off the level: 200 with a dot leaves -55, and 40 without one leaves 40.
        const __m512i e = _mm512_mask_sub_epi32(f, d3, f, k255s);
        SpreadLanes<K>(wv.ring[0], t, id, e, carry[0], active);
      }
      // Medium layer.
      {
        __m512i id = NoDotIds<K, 1, Ops512>(Mid, b, L);
        if constexpr (!kAllLayers) id = _mm512_mask_mov_epi32(id, _mm512_cmpeq_epi32_mask(Mid, _mm512_setzero_si512()), drop);
        id = _mm512_mask_mov_epi32(id, d2, DotIds<K, Ops512>(Mid, b, L));
        id = _mm512_mask_mov_epi32(id, d3, passOn);
        id = _mm512_mask_mov_epi32(drop, ink, id);
        __m512i e = _mm512_mask_sub_epi32(mo, d2, mo, k255s);
        // Under a larger dot the layer hands on its cell as stored, still in thirty-seconds,
        // without this pixel's amount or any rounding.
        e = _mm512_mask_mov_epi32(e, d3, cM);
        SpreadLanes<K>(wv.ring[1], t, id, e, carry[1], active);
      }
      // Small layer.
      {
        const __mmask16 passed = d3 | d2;
        __m512i id = NoDotIds<K, 2, Ops512>(S, b, L);
        id = _mm512_mask_mov_epi32(id, d1, DotIds<K, Ops512>(S, b, L));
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
    // The next chunk reuses wv.dots from its first row, so each lane's dots are packed before
    // going on.
    for (int j = 0; j < n; ++j) PackLane(wv.dots, j, steps, st[j]);
  }
  // Together with the ring this lets a later call go on from t1.
  for (int r = 0; r < 3; ++r) _mm512_store_si512(wv.carry[r], carry[r]);
}

}  // namespace

// The parameters match the 256-bit entry's. The caller must have made sure that the processor has
// all four AVX-512 subsets named above.
bool TwoBitLinesWavefront512(HalftoneObject& o, TwoBitKernel kernel, const uint8_t* const* in, uint8_t* const* out,
                             int32_t startSlot, int32_t count, int32_t startX, int32_t lineCount, int32_t firstLine) {
  return WaveCall(o, kernel, in, out, startSlot, count, startX, lineCount, firstLine);
}

size_t TwoBitWaveWorkBytes512() { return kWaveWorkBytes; }

}  // namespace kv::tone
