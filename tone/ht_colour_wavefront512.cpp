// The steps of the one-bit colour wavefront (ht_colour_wavefront.h) in the
// lanes of 512-bit registers, for processors with AVX-512 F, BW, DQ, VL and
// VBMI and with BMI2.
#include <immintrin.h>
// g++ 12's AVX-512 headers start some intrinsics from a register they call
// undefined and then warn that it may be used uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <algorithm>
#include <cstring>

#include "tone/ht_colour_wavefront.h"

#define KV_CWAVE_TARGET "avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi,bmi2"
#define KV_CWAVE __attribute__((target(KV_CWAVE_TARGET)))
#define KV_CWAVE_INLINE __attribute__((target(KV_CWAVE_TARGET), always_inline)) inline

namespace kv::tone {
namespace {

using namespace colour_wave;

// Byte permutes that take byte b of each 32-bit lane of one register and
// of another into bytes 0 and 1 of the lane.
struct PickTable {
  alignas(64) uint8_t v[4][64];
};
constexpr PickTable MakePick() {
  PickTable t{};
  for (int b = 0; b < 4; ++b)
    for (int m = 0; m < 16; ++m) {
      t.v[b][4 * m] = static_cast<uint8_t>(4 * m + b);
      t.v[b][4 * m + 1] = static_cast<uint8_t>(64 + 4 * m + b);
    }
  return t;
}
inline constexpr PickTable kPickTable = MakePick();
inline constexpr const uint8_t (&kPick)[4][64] = kPickTable.v;

KV_CWAVE_INLINE __m512i Load(const void* p) { return _mm512_load_si512(p); }
KV_CWAVE_INLINE void Store(void* p, __m512i v) { _mm512_store_si512(p, v); }
KV_CWAVE_INLINE __m512i Set(int32_t v) { return _mm512_set1_epi32(v); }

// Sixteen rows of sixteen 32-bit values turned about: out[k][j] = row j's
// value k.
KV_CWAVE_INLINE void Transpose16(const uint32_t* const rows[kLanes], uint32_t (*out)[kLanes]) {
  __m512i r[16], t[16];
  for (int j = 0; j < 16; ++j) r[j] = _mm512_loadu_si512(rows[j]);
  for (int i = 0; i < 8; ++i) {
    t[2 * i] = _mm512_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm512_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
  }
  // r[4i + m], 128-bit lane L: value 4L + m of rows 4i .. 4i + 3.
  for (int i = 0; i < 4; ++i) {
    r[4 * i] = _mm512_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
    r[4 * i + 1] = _mm512_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
    r[4 * i + 2] = _mm512_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
    r[4 * i + 3] = _mm512_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
  }
  for (int m = 0; m < 4; ++m) {
    const __m512i p01 = _mm512_shuffle_i32x4(r[m], r[4 + m], 0x44), p23 = _mm512_shuffle_i32x4(r[m], r[4 + m], 0xEE);
    const __m512i q01 = _mm512_shuffle_i32x4(r[8 + m], r[12 + m], 0x44);
    const __m512i q23 = _mm512_shuffle_i32x4(r[8 + m], r[12 + m], 0xEE);
    Store(out[m], _mm512_shuffle_i32x4(p01, q01, 0x88));
    Store(out[4 + m], _mm512_shuffle_i32x4(p01, q01, 0xDD));
    Store(out[8 + m], _mm512_shuffle_i32x4(p23, q23, 0x88));
    Store(out[12 + m], _mm512_shuffle_i32x4(p23, q23, 0xDD));
  }
}

// A 256-byte table in four registers, looked up by every byte.
KV_CWAVE_INLINE __m512i LookupBytes(const __m512i (&t)[4], __m512i index) {
  const __m512i low = _mm512_permutex2var_epi8(t[0], index, t[1]);
  const __m512i high = _mm512_permutex2var_epi8(t[2], index, t[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

// Byte `b` of each 32-bit lane of `v` as the lane's value.
KV_CWAVE_INLINE __m512i ByteOf(__m512i v, int b) {
  return _mm512_and_si512(_mm512_srli_epi32(v, 8 * b), _mm512_set1_epi32(0xFF));
}

KV_CWAVE_INLINE void LoadTable(const uint8_t* bytes, __m512i (&t)[4]) {
  for (int q = 0; q < 4; ++q) t[q] = _mm512_load_si512(bytes + 64 * q);
}

// The input pixels of steps c0 .. c0 + steps - 1 into wv.px; the lanes
// past n, and the pixels outside a lane's line, are white.
KV_CWAVE_INLINE void Stage(Wave& wv, const ColourSetup* setups, const WaveCall& call, int32_t c0, int32_t steps) {
  for (int32_t k = 0; k < steps; k += 16) {
    const uint32_t* inRows[kLanes];
    StageRows(wv, setups, call, c0 + k, inRows);
    Transpose16(inRows, wv.px + k);
  }
}

// The amounts, thresholds and pattern codes of steps 0 .. steps - 1. The
// three channels' nodes are worked out a byte each, as are the amounts of
// inks 0 to 3 (the first table word) and 2 to 5 (the second).
KV_CWAVE_INLINE void Prepare(Wave& wv, const ColourSetup& s0, const WaveCall& call, int32_t c0, int32_t steps) {
  const uint32_t mask = s0.mask;
  const int32_t x0 = call.startX + c0;
  __m512i p0[4], p1[4], tb[4];
  LoadTable(wv.pairs[0], p0);
  LoadTable(wv.pairs[1], p1);
  LoadTable(wv.thresholds, tb);
  const __m512i ones = _mm512_set1_epi8(1), top = _mm512_set1_epi8(static_cast<char>(s0.n - 1));
  const __m512i L0 = _mm512_set1_epi8(static_cast<char>(s0.L0)), L1 = _mm512_set1_epi8(static_cast<char>(s0.L1));
  // Byte 0 of each lane over its four bytes.
  const __m512i firstByte = _mm512_set4_epi32(0x0C0C0C0C, 0x08080808, 0x04040404, 0x00000000);
  // (n0 n + n1) and n2 as 16-bit sums, then ((n0 n + n1) n + n2) 6.
  const __m512i nodeWeights = _mm512_set1_epi32(static_cast<int32_t>(0x00010100u | static_cast<uint32_t>(s0.n)));
  const __m512i rowWeights = _mm512_set1_epi32(6 << 16 | (6 * s0.n));
  const bool twoTables = s0.secondary != s0.primary;
  __m512i prevA[2] = {Load(wv.prevAmount[0]), Load(wv.prevAmount[1])};
  __m512i prevNode = Load(wv.prevNode);
  __mmask16 havePrev = wv.havePrev;
  for (int32_t k = 0; k < steps; ++k) {
    const __m512i P = Load(wv.px[k]), C = Load(wv.columns[static_cast<uint32_t>(x0 + k) & mask]);
    const __mmask16 ink = _mm512_cmpneq_epi32_mask(_mm512_and_si512(P, Set(0xFFFFFF)), Set(0xFFFFFF));
    wv.white[k] = static_cast<uint16_t>(~ink);
    if (!ink) continue;
    // The grid nodes: the pair's lower node, one more where the rounding
    // level F reaches the pair's split, at most the top node.
    const __m512i lower = LookupBytes(p0, P), split = LookupBytes(p1, P);
    const __m512i F = _mm512_shuffle_epi8(C, firstByte);
    const __m512i node = _mm512_min_epu8(_mm512_mask_add_epi8(lower, _mm512_cmpge_epu8_mask(F, split), lower, ones), top);
    // Near while each node is within one of the last non-white pixel's.
    const __m512i step = _mm512_add_epi8(_mm512_sub_epi8(node, prevNode), ones);
    const __mmask64 farBytes = _mm512_cmpgt_epu8_mask(step, _mm512_set1_epi8(2)) & 0x7777777777777777ull;
    const __mmask16 far = _mm512_test_epi32_mask(_mm512_movm_epi8(farBytes), _mm512_movm_epi8(farBytes));
    const __mmask16 near = havePrev & ~far;
    prevNode = _mm512_mask_mov_epi32(prevNode, ink, node);
    havePrev |= ink;
    const __m512i offset = _mm512_madd_epi16(_mm512_maddubs_epi16(node, nodeWeights), rowWeights);
    const __m512i offset2 = _mm512_add_epi32(offset, Set(2));
    const __mmask16 first = _mm512_cmpeq_epi32_mask(_mm512_srli_epi32(P, 24), Set(3));
    __m512i A[2];
    if (twoTables) {
      A[0] = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ink & first, offset, s0.primary, 1);
      A[0] = _mm512_mask_i32gather_epi32(A[0], ink & ~first, offset, s0.secondary, 1);
      A[1] = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ink & first, offset2, s0.primary, 1);
      A[1] = _mm512_mask_i32gather_epi32(A[1], ink & ~first, offset2, s0.secondary, 1);
    } else {
      A[0] = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ink, offset, s0.primary, 1);
      A[1] = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ink, offset2, s0.primary, 1);
    }
    // A near pixel's amounts are the mean with the last non-white pixel's,
    // rounded up where the spare flag is 0.
    const __mmask16 b = _mm512_test_epi32_mask(C, Set(0x100));
    __m512i T[2], code[2];
    const __m512i d1 = _mm512_mask_mov_epi32(_mm512_set1_epi8(2), b, _mm512_set1_epi8(3));
    for (int h = 0; h < 2; ++h) {
      const __m512i odd = _mm512_maskz_and_epi32(b, _mm512_xor_si512(A[h], prevA[h]), ones);
      const __m512i mean = _mm512_sub_epi8(_mm512_avg_epu8(A[h], prevA[h]), odd);
      A[h] = _mm512_mask_mov_epi32(A[h], near, mean);
      prevA[h] = _mm512_mask_mov_epi32(prevA[h], ink, A[h]);
      if (call.byteThresholds) T[h] = LookupBytes(tb, A[h]);
      // The pattern code: 1 above L0, 2 or 3 above L1, else 4; 0 white.
      __m512i c = _mm512_mask_mov_epi8(_mm512_set1_epi8(4), _mm512_cmpgt_epu8_mask(A[h], L1), d1);
      c = _mm512_mask_mov_epi8(c, _mm512_cmpgt_epu8_mask(A[h], L0), ones);
      code[h] = _mm512_or_si512(_mm512_maskz_mov_epi32(ink, c), _mm512_set1_epi8(kNone));
    }
    const __m512i a1 = _mm512_srai_epi32(_mm512_slli_epi32(C, 8), 24), a2 = _mm512_srai_epi32(C, 24);
    const __m512i m1 = Set(-1);
    const __m512i up2 = _mm512_add_epi32(a2, m1), down2 = _mm512_sub_epi32(m1, a2);
    const __m512i offsets[6] = {up2, up2, down2, down2, _mm512_add_epi32(a1, m1), _mm512_sub_epi32(m1, a1)};
    for (int i = 0; i < 6; ++i) {
      // Ink i's amount is byte i of the first word (i < 4) or byte i - 2
      // of the second.
      const int h = i < 4 ? 0 : 1, at = i < 4 ? i : i - 2;
      const __m512i low = _mm512_maskz_permutex2var_epi8(0x3333333333333333ull, A[h], Load(kPick[at]), code[h]);
      const __m512i t = call.byteThresholds ? ByteOf(T[h], at) : _mm512_i32gather_epi32(ByteOf(A[h], at), s0.T, 4);
      const __m512i limit = _mm512_add_epi32(t, offsets[i]);
      Store(wv.words[k][i], _mm512_or_si512(_mm512_slli_epi32(limit, 12), low));
    }
  }
  Store(wv.prevAmount[0], prevA[0]);
  Store(wv.prevAmount[1], prevA[1]);
  Store(wv.prevNode, prevNode);
  wv.havePrev = havePrev;
}

KV_CWAVE_INLINE void AddTo(int32_t* cell, __m512i share) { Store(cell, _mm512_add_epi32(Load(cell), share)); }

// The share of cell x + d (d != 0) of ink `ring`.
template <int d>
KV_CWAVE_INLINE void SpreadCell(int32_t (*ring)[kLanes], int32_t t, __m512i index, __m512i e) {
  const int32_t* w = d > 0 ? kCodes.right[d] : kCodes.left[-d];
  int32_t* c = ring[(t + d) & kRM];
  Store(c, _mm512_add_epi32(Load(c), _mm512_mullo_epi32(e, _mm512_permutexvar_epi32(index, Load(w)))));
}

// The error chains of steps c0 .. c0 + steps - 1.
KV_CWAVE_INLINE void Chains(Wave& wv, int32_t* const* rows, const WaveCall& call, int32_t c0, int32_t steps) {
  const __m512i lastLane = Set(call.n - 1);
  TakeRowCells(wv, rows, call, c0, steps);
  // Each ink's carries, and this line's shares to cells x + 1 and x + 2,
  // which the next two pixels read (the ring holds the rest of the cells).
  __m512i carry[6], near1[6], near2[6];
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i) {
    carry[i] = Load(wv.carry[i]);
    near1[i] = Load(wv.near[0][i]);
    near2[i] = Load(wv.near[1][i]);
  }
  const __m512i c16 = Set(16), c255 = Set(255), ff = Set(0xFF), eight = Set(kNone);
  const __m512i back = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), Set(kD));
  const __m512i count = Set(call.count);
  for (int32_t k = 0; k < steps; ++k) {
    const int32_t t = c0 + k;
    // Each lane's cell it takes in at its right: a line's cells outside its
    // bounds start cleared (the line continuity; lane 0's line is as it
    // was before the call). A lane outside its line spreads nothing, and
    // the cells it leaves are cleared on the way into the next lane.
    const __m512i xIn = _mm512_sub_epi32(Set(t + kRR), back);
    const __mmask16 within = static_cast<__mmask16>(
        1u | (_mm512_cmpge_epi32_mask(xIn, _mm512_setzero_si512()) & _mm512_cmplt_epi32_mask(xIn, count)));
    // The cells the lanes leave behind move one lane up; lane 0 takes in
    // its line's next cell, the last lane's goes back to the row.
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
      const __m512i gone = Load(wv.ring[i][(t - kRL - 1) & kRM]);
      wv.rowOut[i][k] = _mm_cvtsi128_si32(_mm512_castsi512_si128(_mm512_permutexvar_epi32(lastLane, gone)));
      Store(wv.ring[i][(t + kRR) & kRM], _mm512_maskz_alignr_epi32(within, gone, Set(wv.rowIn[i][k]), 15));
    }
    const __mmask16 ink = static_cast<__mmask16>(~wv.white[k]);
    if (!ink) {
#pragma GCC unroll 6
      for (int i = 0; i < 6; ++i) {
        Store(wv.ring[i][t & kRM], _mm512_setzero_si512());
        carry[i] = _mm512_setzero_si512();
        near1[i] = near2[i];
        near2[i] = _mm512_setzero_si512();
        wv.dots[i][k] = 0;
      }
      continue;
    }
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
      int32_t(*ring)[kLanes] = wv.ring[i];
      const __m512i w = Load(wv.words[k][i]);
      const __m512i A = _mm512_and_si512(w, ff), limit = _mm512_srai_epi32(w, 12);
      const __m512i cell = _mm512_add_epi32(Load(ring[t & kRM]), near1[i]);
      const __m512i e0 = _mm512_add_epi32(A, _mm512_srai_epi32(_mm512_add_epi32(cell, c16), 5));
      const __mmask16 fired = _mm512_mask_cmpgt_epi32_mask(ink, e0, limit);
      const __m512i e = _mm512_mask_sub_epi32(e0, fired, e0, c255);
      const __m512i srl = _mm512_srli_epi32(w, 8);
      const __m512i index = _mm512_mask_xor_epi32(srl, fired, srl, eight);
      // Code 2 to 4: a pattern that spreads farther than two cells when a
      // dot falls. Without one, every lane spreads by P8442 (code 1), GN
      // (none of codes 2 to 4) or nothing (white), whose shares are e
      // times 4 or 8.
      const __mmask16 wideCode = _mm512_test_epi32_mask(srl, Set(6));
      if (!(fired & wideCode)) {
        const __m512i e4 = _mm512_maskz_slli_epi32(ink, e, 2), e8 = _mm512_maskz_slli_epi32(ink, e, 3);
        near1[i] = _mm512_add_epi32(near2[i], e8);
        near2[i] = e4;
        AddTo(ring[(t - 1) & kRM], _mm512_mask_mov_epi32(e4, wideCode, e8));
        AddTo(ring[(t - 2) & kRM], e4);
        Store(ring[t & kRM], _mm512_add_epi32(e8, _mm512_maskz_mov_epi32(ink, carry[i])));
        carry[i] = _mm512_maskz_mov_epi32(static_cast<__mmask16>(ink & ~wideCode), e4);
        wv.dots[i][k] = fired;
        continue;
      }
      near1[i] = _mm512_add_epi32(near2[i], _mm512_mullo_epi32(e, _mm512_permutexvar_epi32(index, Load(kCodes.right[1]))));
      near2[i] = _mm512_mullo_epi32(e, _mm512_permutexvar_epi32(index, Load(kCodes.right[2])));
      SpreadCell<3>(ring, t, index, e);
      SpreadCell<4>(ring, t, index, e);
      SpreadCell<5>(ring, t, index, e);
      SpreadCell<-1>(ring, t, index, e);
      SpreadCell<-2>(ring, t, index, e);
      SpreadCell<-3>(ring, t, index, e);
      SpreadCell<-4>(ring, t, index, e);
      // Cells x + 6, x + 7 and x - 5 to x - 7 take shares of D2 dots only
      // (code 4), which fall at the smallest amounts.
      if (_mm512_mask_test_epi32_mask(fired, srl, Set(4))) {
        SpreadCell<6>(ring, t, index, e);
        SpreadCell<7>(ring, t, index, e);
        SpreadCell<-5>(ring, t, index, e);
        SpreadCell<-6>(ring, t, index, e);
        SpreadCell<-7>(ring, t, index, e);
      }
      const __m512i own = _mm512_add_epi32(_mm512_mullo_epi32(e, _mm512_permutexvar_epi32(index, Load(kCodes.own))),
                                           _mm512_and_si512(carry[i], _mm512_permutexvar_epi32(index, Load(kCodes.keep))));
      Store(ring[t & kRM], own);
      carry[i] = _mm512_mullo_epi32(e, _mm512_permutexvar_epi32(index, Load(kCodes.carry)));
      wv.dots[i][k] = fired;
    }
  }
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i) {
    Store(wv.carry[i], carry[i]);
    Store(wv.near[0][i], near1[i]);
    Store(wv.near[1][i], near2[i]);
  }
  GiveRowCells(wv, rows, call, c0, steps);
}

// The dots of steps c0 .. c0 + steps - 1 onto the lanes' lines (lane j's
// pixels are its steps from D * j on).
KV_CWAVE_INLINE void Pack(Wave& wv, ColourState* states, const WaveCall& call, int32_t c0, int32_t steps) {
  // Each ink's dots of steps 31 .. 0 and 63 .. 32, a step to a 16-bit lane.
  const __m512i reverse = _mm512_set_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                           22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  __m512i early[6], late[6];
  for (int i = 0; i < 6; ++i) {
    early[i] = _mm512_permutexvar_epi16(reverse, Load(wv.dots[i]));
    late[i] = _mm512_permutexvar_epi16(reverse, Load(wv.dots[i] + 32));
  }
  for (int j = 0; j < call.n; ++j) {
    int32_t a, b;
    if (!LaneSteps(call, c0, steps, j, a, b)) continue;
    // Lane j's dots of the chunk, step 0 in the top bit.
    const __m512i lane = _mm512_set1_epi16(static_cast<int16_t>(1u << j));
    uint64_t bits[6];
    for (int i = 0; i < 6; ++i)
      bits[i] = static_cast<uint64_t>(_mm512_test_epi16_mask(early[i], lane)) << 32 | _mm512_test_epi16_mask(late[i], lane);
    PutLaneDots(states[j], bits, a, b);
  }
}

// Steps t0 .. t1 - 1 of the lanes (lane j at pixel t - D * j of its line).
KV_CWAVE void WaveSteps(Wave& wv, const ColourSetup* setups, ColourState* states, const WaveCall& call, int32_t t0,
                        int32_t t1) {
  for (int32_t c0 = t0; c0 < t1; c0 += kChunk) {
    const int32_t steps = std::min<int32_t>(kChunk, t1 - c0);
    Stage(wv, setups, call, c0, steps);
    Prepare(wv, setups[0], call, c0, steps);
    Chains(wv, setups[0].rows, call, c0, steps);
    Pack(wv, states, call, c0, steps);
  }
}

}  // namespace

bool ColourWavefrontKernels512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("bmi2");
}

bool OneBitColourLinesWavefront512(HalftoneObject& o, const uint8_t* const* in, uint8_t* const* out,
                                   int32_t planeStride, int32_t startSlot, int32_t count, int32_t startX,
                                   int32_t lineCount, int32_t firstLine) {
  return ColourWavefrontKernels512() &&
         colour_wave::LinesTogether(o, in, out, planeStride, startSlot, count, startX, lineCount, firstLine, WaveSteps);
}

}  // namespace kv::tone
