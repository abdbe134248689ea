// The one-bit colour kernel on several lines of one call at once, a
// wavefront in the lanes of 512-bit registers (run when the processor has
// them), one ink to a register.
//
// Pixel x of a line reads its cells x of the six error rows once the line
// above has spread into them; a pixel's shares reach RL = 7 cells to its
// left and RR = 7 to its right. So line j + 1 is screened D = RL + RR + 1
// pixels behind line j in the same rows, and sixteen lines give sixteen
// independent error chains, a lane each. Lane j's cells x - RL .. x + RR of
// each ink are kept in a ring of sixteen-lane registers, indexed so that
// one step moves every lane on by one pixel: the cell lane j leaves behind
// is the next line's cell that lane j + 1 takes in at its right, one lane
// up in the same register.
//
// A chunk of steps goes in three passes: the input and the matrix columns
// of the sixteen lines are turned about (a step's sixteen lanes to a row);
// the amounts, thresholds and patterns of every pixel are worked out lane
// by lane (they depend on the line's earlier pixels but not on the errors);
// then the error chains. Every pixel's decision and spread is the plain
// form's (the same integer terms, as lane-wise selects and a pattern
// table), so the dots and the error rows are the same to the bit.
//
// The lines' ends, where the lanes would start or stop at different times,
// are screened pixel by pixel with the plain form (ht_colour_plain.h) in an
// order that keeps every line behind the one above: line by line up to
// where the lanes start, and line by line from where they stop. The line
// continuity of the error rows is cleared between lines as the plain form
// does, split where the lanes need it.
#include <immintrin.h>
// g++ 12's AVX-512 headers start some intrinsics from a register they call
// undefined and then warn that it may be used uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "tone/ht_colour_plain.h"

#define KV_CWAVE_TARGET "avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi,bmi2"
#define KV_CWAVE __attribute__((target(KV_CWAVE_TARGET)))
#define KV_CWAVE_INLINE __attribute__((target(KV_CWAVE_TARGET), always_inline)) inline

namespace kv::tone {
namespace {

constexpr int kLanes = 16;
constexpr int kRL = 7, kRR = 7;       // the patterns' reach to the left and right
constexpr int kD = kRL + kRR + 1;     // the cells of a lane, and the lanes' distance
constexpr int kRing = 16, kRM = kRing - 1;
static_assert(kD + 1 <= kRing);
constexpr int kChunk = 64;            // steps per chunk, a multiple of 16
constexpr int kMinSteps = 64;         // a lane's pixels worth starting the lanes for
constexpr int32_t kThresholdRange = 1 << 18;  // thresholds packed beside the amounts lie within this of 0

// What a pixel of one ink spreads by, as a code: 0 white (its cell is
// cleared, the carry that arrives dropped), 1 an amount above L0, 2 and 3
// above L1 (the spare flag 0 or 1), 4 at most L1. The pattern table's index
// is the code for a dot and the code + 8 for none.
inline constexpr Pattern kWhitePattern = PB().Done(0, 0);
constexpr const Pattern* kDotPattern[8] = {&kWhitePattern, &kP8442,        &kSqD1b0,       &kSqD1b1,
                                           &kSqD2,         &kWhitePattern, &kWhitePattern, &kWhitePattern};
constexpr const Pattern* kNonePattern[8] = {&kWhitePattern, &kP8442,        &kGN,           &kGN,
                                            &kGN,           &kWhitePattern, &kWhitePattern, &kWhitePattern};
constexpr int kNone = 8;

// The shares by pattern index, sixteen to a register (for a lane-wise
// look-up).
struct CodeTable {
  alignas(64) int32_t right[kRR + 1][kLanes] = {};  // [d]: cell x + d
  alignas(64) int32_t left[kRL + 1][kLanes] = {};   // [d]: cell x - d
  alignas(64) int32_t own[kLanes] = {}, carry[kLanes] = {}, keep[kLanes] = {};
};
constexpr CodeTable MakeCodeTable() {
  CodeTable t;
  for (int i = 0; i < kLanes; ++i) {
    const Pattern& p = i < kNone ? *kDotPattern[i] : *kNonePattern[i - kNone];
    for (int k = 0; k < p.n; ++k) {
      const int dx = p.taps[k].dx;
      const int8_t w = p.taps[k].w;
      if (w == kHalf) throw "the colour patterns' shares are whole multiples";
      if (dx > 0) {
        if (dx > kRR) throw "pattern reaches too far right";
        t.right[dx][i] += w;
      } else {
        if (dx == 0 || -dx > kRL) throw "pattern reaches too far left";
        t.left[-dx][i] += w;
      }
    }
    if (p.wx == kHalf || p.wc == kHalf) throw "the colour patterns' shares are whole multiples";
    t.own[i] = p.wx;
    t.carry[i] = p.wc;
    t.keep[i] = i % kNone == 0 ? 0 : -1;
  }
  return t;
}
inline constexpr CodeTable kCodes = MakeCodeTable();

// A matrix column's record: the rounding level F, the spare flag, the two
// threshold offsets.
constexpr uint32_t ColumnRecord(uint32_t F, uint32_t b, int32_t a1, int32_t a2) {
  return F | b << 8 | static_cast<uint32_t>(static_cast<uint8_t>(a1)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(a2)) << 24;
}

struct Wave {
  alignas(64) int32_t ring[6][kRing][kLanes];
  alignas(64) uint32_t px[kChunk][kLanes];   // a step's input pixels
  alignas(64) uint32_t col[kChunk][kLanes];  // a step's column records
  // A step's pixel of each ink: the amount (bits 0-7), the pattern code
  // (8-10), the no-dot flag (11) and the threshold less one (12-31).
  alignas(64) int32_t words[kChunk][6][kLanes];
  alignas(64) uint16_t white[kChunk];   // lanes whose pixel is white
  alignas(64) uint16_t dots[6][kChunk];  // lanes with a dot, by ink
  alignas(64) uint32_t staging[kLanes][16];
  alignas(64) uint32_t columns[kLanes][256 + 16];  // by matrix column, and 16 on from the last
  alignas(64) uint8_t pairs[2][256];               // a channel's lower node and split
  alignas(64) uint8_t thresholds[256];
  // What the lanes carry from one chunk to the next.
  alignas(64) int32_t carry[6][kLanes];
  alignas(64) int32_t prevAmount[6][kLanes];
  alignas(64) int32_t prevNode[3][kLanes];
  uint16_t havePrev;
};

struct Work {
  Wave wave;
  ColourSetup setups[kLanes];
  ColourState states[kLanes];
};

// The call's constants.
struct WaveCall {
  const uint8_t* const* in;
  int32_t startX, count, n;
  bool byteThresholds;
};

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

// A 256-byte table in four registers, looked up by the low byte of each
// 32-bit lane (the other bytes 0).
KV_CWAVE_INLINE __m512i Lookup(const __m512i (&t)[4], __m512i index) {
  const __m512i low = _mm512_permutex2var_epi8(t[0], index, t[1]);
  const __m512i high = _mm512_permutex2var_epi8(t[2], index, t[3]);
  return _mm512_and_si512(_mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high), Set(0xFF));
}

KV_CWAVE_INLINE void LoadTable(const uint8_t* bytes, __m512i (&t)[4]) {
  for (int q = 0; q < 4; ++q) t[q] = _mm512_load_si512(bytes + 64 * q);
}

// The input pixels and column records of steps c0 .. c0 + steps - 1 into
// wv.px and wv.col; the lanes past n, and the pixels past a lane's last,
// are white.
KV_CWAVE_INLINE void Stage(Wave& wv, const ColourSetup* setups, const WaveCall& call, int32_t c0, int32_t steps,
                           int32_t t1) {
  alignas(64) static const uint32_t kWhite[16] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u,
                                                  ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
  const int32_t repeat = setups[0].repeat;
  const uint32_t mask = setups[0].mask;
  for (int32_t k = 0; k < steps; k += 16) {
    const uint32_t* inRows[kLanes];
    const uint32_t* colRows[kLanes];
    for (int j = 0; j < kLanes; ++j) {
      if (j >= call.n) {
        inRows[j] = kWhite;
        colRows[j] = wv.columns[0];
        continue;
      }
      const int32_t p = c0 + k - kD * j;  // the lane's pixel at step c0 + k
      const uint8_t* line = call.in[j];
      if (repeat == 1 && k + 16 <= steps) {
        inRows[j] = reinterpret_cast<const uint32_t*>(line + 4 * static_cast<ptrdiff_t>(p));
      } else {
        const int32_t last = t1 - kD * j;  // the lane's first pixel after the lanes
        for (int q = 0; q < 16; ++q) {
          uint32_t v = ~0u;
          if (p + q < last) std::memcpy(&v, line + 4 * static_cast<ptrdiff_t>((p + q) / repeat), 4);
          wv.staging[j][q] = v;
        }
        inRows[j] = wv.staging[j];
      }
      colRows[j] = wv.columns[j] + ((static_cast<uint32_t>(call.startX + p)) & mask);
    }
    Transpose16(inRows, wv.px + k);
    Transpose16(colRows, wv.col + k);
  }
}

// The amounts, thresholds and pattern codes of steps 0 .. steps - 1.
KV_CWAVE_INLINE void Prepare(Wave& wv, const ColourSetup& s0, const WaveCall& call, int32_t steps) {
  __m512i p0[4], p1[4], tb[4];
  LoadTable(wv.pairs[0], p0);
  LoadTable(wv.pairs[1], p1);
  LoadTable(wv.thresholds, tb);
  const __m512i one = Set(1), ff = Set(0xFF), top = Set(s0.n - 1), nV = Set(s0.n);
  const __m512i L0 = Set(s0.L0), L1 = Set(s0.L1);
  const bool twoTables = s0.secondary != s0.primary;
  __m512i prevA[6], prevNode[3];
  for (int i = 0; i < 6; ++i) prevA[i] = Load(wv.prevAmount[i]);
  for (int ch = 0; ch < 3; ++ch) prevNode[ch] = Load(wv.prevNode[ch]);
  __mmask16 havePrev = wv.havePrev;
  for (int32_t k = 0; k < steps; ++k) {
    const __m512i P = Load(wv.px[k]), C = Load(wv.col[k]);
    const __mmask16 ink = _mm512_cmpneq_epi32_mask(_mm512_and_si512(P, Set(0xFFFFFF)), Set(0xFFFFFF));
    wv.white[k] = static_cast<uint16_t>(~ink);
    if (!ink) {
      for (int i = 0; i < 6; ++i) Store(wv.words[k][i], _mm512_setzero_si512());
      continue;
    }
    const __m512i F = _mm512_and_si512(C, ff);
    __m512i node[3];
    __mmask16 far = 0;
    for (int ch = 0; ch < 3; ++ch) {
      const __m512i v = _mm512_and_si512(_mm512_srli_epi32(P, 8 * ch), ff);
      const __m512i lower = Lookup(p0, v), split = Lookup(p1, v);
      node[ch] = _mm512_min_epi32(_mm512_mask_add_epi32(lower, _mm512_cmpge_epi32_mask(F, split), lower, one), top);
      far |= _mm512_cmpgt_epi32_mask(_mm512_abs_epi32(_mm512_sub_epi32(node[ch], prevNode[ch])), one);
      prevNode[ch] = _mm512_mask_mov_epi32(prevNode[ch], ink, node[ch]);
    }
    const __mmask16 near = havePrev & ~far;
    havePrev |= ink;
    const __m512i offset = _mm512_mullo_epi32(
        _mm512_add_epi32(_mm512_mullo_epi32(_mm512_add_epi32(_mm512_mullo_epi32(node[0], nV), node[1]), nV), node[2]),
        Set(6));
    const __m512i offset2 = _mm512_add_epi32(offset, Set(2));
    const __mmask16 first = _mm512_cmpeq_epi32_mask(_mm512_srli_epi32(P, 24), Set(3));
    __m512i g1, g2;
    if (twoTables) {
      g1 = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ink & first, offset, s0.primary, 1);
      g1 = _mm512_mask_i32gather_epi32(g1, ink & ~first, offset, s0.secondary, 1);
      g2 = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ink & first, offset2, s0.primary, 1);
      g2 = _mm512_mask_i32gather_epi32(g2, ink & ~first, offset2, s0.secondary, 1);
    } else {
      g1 = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ink, offset, s0.primary, 1);
      g2 = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ink, offset2, s0.primary, 1);
    }
    const __mmask16 b = _mm512_test_epi32_mask(C, Set(0x100));
    const __m512i round = _mm512_maskz_mov_epi32(static_cast<__mmask16>(~b), one);
    const __m512i a1 = _mm512_srai_epi32(_mm512_slli_epi32(C, 8), 24), a2 = _mm512_srai_epi32(C, 24);
    const __m512i m1 = Set(-1);
    const __m512i offsets[6] = {_mm512_add_epi32(a2, m1), _mm512_add_epi32(a2, m1), _mm512_sub_epi32(m1, a2),
                                _mm512_sub_epi32(m1, a2), _mm512_add_epi32(a1, m1), _mm512_sub_epi32(m1, a1)};
    const __m512i d1 = _mm512_mask_mov_epi32(Set(2), b, Set(3));
    const __m512i raw[6] = {_mm512_and_si512(g1, ff),
                            _mm512_and_si512(_mm512_srli_epi32(g1, 8), ff),
                            _mm512_and_si512(_mm512_srli_epi32(g1, 16), ff),
                            _mm512_srli_epi32(g1, 24),
                            _mm512_and_si512(_mm512_srli_epi32(g2, 16), ff),
                            _mm512_srli_epi32(g2, 24)};
    for (int i = 0; i < 6; ++i) {
      const __m512i mean = _mm512_srai_epi32(_mm512_add_epi32(_mm512_add_epi32(raw[i], prevA[i]), round), 1);
      const __m512i A = _mm512_mask_mov_epi32(raw[i], near, mean);
      prevA[i] = _mm512_mask_mov_epi32(prevA[i], ink, A);
      const __m512i t = call.byteThresholds ? Lookup(tb, A) : _mm512_i32gather_epi32(A, s0.T, 4);
      const __m512i limit = _mm512_add_epi32(t, offsets[i]);
      __m512i code = _mm512_mask_mov_epi32(Set(4), _mm512_cmpgt_epi32_mask(A, L1), d1);
      code = _mm512_mask_mov_epi32(code, _mm512_cmpgt_epi32_mask(A, L0), one);
      code = _mm512_maskz_mov_epi32(ink, code);
      const __m512i word = _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(limit, 12), _mm512_slli_epi32(code, 8)),
                                           _mm512_or_si512(A, Set(kNone << 8)));
      Store(wv.words[k][i], word);
    }
  }
  for (int i = 0; i < 6; ++i) Store(wv.prevAmount[i], prevA[i]);
  for (int ch = 0; ch < 3; ++ch) Store(wv.prevNode[ch], prevNode[ch]);
  wv.havePrev = havePrev;
}

// The share of cell x + d (d != 0) of ink `ring`.
template <int d>
KV_CWAVE_INLINE void SpreadCell(int32_t (*ring)[kLanes], int32_t t, __m512i index, __m512i e) {
  const int32_t* w = d > 0 ? kCodes.right[d] : kCodes.left[-d];
  int32_t* c = ring[(t + d) & kRM];
  Store(c, _mm512_add_epi32(Load(c), _mm512_mullo_epi32(e, _mm512_permutexvar_epi32(index, Load(w)))));
}

// The error chains of steps c0 .. c0 + steps - 1.
KV_CWAVE_INLINE void Chains(Wave& wv, int32_t* const* rows, const WaveCall& call, int32_t c0, int32_t steps) {
  const int32_t lastLane = call.n - 1;
  __m512i carry[6];
  for (int i = 0; i < 6; ++i) carry[i] = Load(wv.carry[i]);
  const __m512i c16 = Set(16), c255 = Set(255), ff = Set(0xFF), eight = Set(kNone);
  for (int32_t k = 0; k < steps; ++k) {
    const int32_t t = c0 + k;
    // The cells the lanes leave behind move one lane up; lane 0 takes in
    // its line's next cell, the last lane's goes back to the row.
    for (int i = 0; i < 6; ++i) {
      const int32_t* gone = wv.ring[i][(t - kRL - 1) & kRM];
      rows[i][call.startX + t - kRL - 1 - kD * lastLane] = gone[lastLane];
      Store(wv.ring[i][(t + kRR) & kRM], _mm512_alignr_epi32(Load(gone), Set(rows[i][call.startX + t + kRR]), 15));
    }
    const __mmask16 ink = static_cast<__mmask16>(~wv.white[k]);
    if (!ink) {
      for (int i = 0; i < 6; ++i) {
        Store(wv.ring[i][t & kRM], _mm512_setzero_si512());
        carry[i] = _mm512_setzero_si512();
        wv.dots[i][k] = 0;
      }
      continue;
    }
    for (int i = 0; i < 6; ++i) {
      int32_t(*ring)[kLanes] = wv.ring[i];
      const __m512i w = Load(wv.words[k][i]);
      const __m512i A = _mm512_and_si512(w, ff), limit = _mm512_srai_epi32(w, 12);
      const __m512i e0 = _mm512_add_epi32(A, _mm512_srai_epi32(_mm512_add_epi32(Load(ring[t & kRM]), c16), 5));
      const __mmask16 fired = _mm512_mask_cmpgt_epi32_mask(ink, e0, limit);
      const __m512i e = _mm512_mask_sub_epi32(e0, fired, e0, c255);
      const __m512i srl = _mm512_srli_epi32(w, 8);
      const __m512i index = _mm512_mask_xor_epi32(srl, fired, srl, eight);
      SpreadCell<1>(ring, t, index, e);
      SpreadCell<2>(ring, t, index, e);
      SpreadCell<3>(ring, t, index, e);
      SpreadCell<4>(ring, t, index, e);
      SpreadCell<5>(ring, t, index, e);
      SpreadCell<6>(ring, t, index, e);
      SpreadCell<7>(ring, t, index, e);
      SpreadCell<-1>(ring, t, index, e);
      SpreadCell<-2>(ring, t, index, e);
      SpreadCell<-3>(ring, t, index, e);
      SpreadCell<-4>(ring, t, index, e);
      SpreadCell<-5>(ring, t, index, e);
      SpreadCell<-6>(ring, t, index, e);
      SpreadCell<-7>(ring, t, index, e);
      const __m512i own = _mm512_add_epi32(_mm512_mullo_epi32(e, _mm512_permutexvar_epi32(index, Load(kCodes.own))),
                                           _mm512_and_si512(carry[i], _mm512_permutexvar_epi32(index, Load(kCodes.keep))));
      Store(ring[t & kRM], own);
      carry[i] = _mm512_mullo_epi32(e, _mm512_permutexvar_epi32(index, Load(kCodes.carry)));
      wv.dots[i][k] = fired;
    }
  }
  for (int i = 0; i < 6; ++i) Store(wv.carry[i], carry[i]);
}

// Eight pixels of output `k` of a line, the first in the top bit, at the
// line's slot (which they leave as it is).
inline void Put8(ColourState& st, int k, uint32_t byte) {
  if (st.slot == 0) {
    *st.planes[k]++ = static_cast<uint8_t>(byte);
  } else {
    *st.planes[k]++ = static_cast<uint8_t>(st.acc[k] | (byte >> st.slot));
    st.acc[k] = (byte << (8 - st.slot)) & 0xFF;
  }
}

// The dots of steps 0 .. steps - 1 onto the lanes' lines.
KV_CWAVE_INLINE void Pack(const Wave& wv, ColourState* states, int n, int32_t steps) {
  const __m128i reverse = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  int32_t k = 0;
  for (; k + 8 <= steps; k += 8) {
    for (int i = 0; i < 6; ++i) {
      // Word q is the lanes' dots of step k + 7 - q.
      const __m128i v =
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wv.dots[i] + k)), reverse);
      for (int j = 0; j < 8 && j < n; ++j) {
        // Bit 7 of each byte: lane j in the low bytes, lane j + 8 in the high.
        const uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(v, 7 - j)));
        Put8(states[j], i, _pext_u32(bits, 0x5555));
        if (j + 8 < n) Put8(states[j + 8], i, _pext_u32(bits, 0xAAAA));
      }
    }
  }
  for (; k < steps; ++k) {
    for (int j = 0; j < n; ++j) {
      ColourState& st = states[j];
      for (int i = 0; i < 6; ++i) st.acc[i] |= ((wv.dots[i][k] >> j) & 1u) << (7 - st.slot);
      if (++st.slot == 8) {
        for (int i = 0; i < 6; ++i) {
          *st.planes[i]++ = static_cast<uint8_t>(st.acc[i]);
          st.acc[i] = 0;
        }
        st.slot = 0;
      }
    }
  }
}

// Steps t0 .. t1 - 1 of the lanes (lane 0 at pixel t of its line).
KV_CWAVE void WaveSteps(Wave& wv, const ColourSetup* setups, ColourState* states, const WaveCall& call, int32_t t0,
                        int32_t t1) {
  for (int32_t c0 = t0; c0 < t1; c0 += kChunk) {
    const int32_t steps = std::min<int32_t>(kChunk, t1 - c0);
    Stage(wv, setups, call, c0, steps, t1);
    Prepare(wv, setups[0], call, steps);
    Chains(wv, setups[0].rows, call, c0, steps);
    Pack(wv, states, call.n, steps);
  }
}

// The halves of the line continuity's clearing for a line that follows the
// call's line above it: the cells before the start (when the lanes start)
// and after the end (when they stop), each with its spare cells.
void ClearBefore(HalftoneObject& o, int32_t startX) {
  for (int r = 0; r < 6; ++r) {
    int32_t* row = ErrorRow(o, r);
    std::memset(row, 0, static_cast<size_t>(std::min(startX, o.settings.maxWidth)) * 4);
    std::memset(row - kErrorSpare, 0, kErrorSpare * 4);
  }
}
void ClearAfter(HalftoneObject& o, int32_t end) {
  const int32_t w = o.settings.maxWidth;
  for (int r = 0; r < 6; ++r) {
    int32_t* row = ErrorRow(o, r);
    if (end < w) std::memset(row + end, 0, static_cast<size_t>(w - end) * 4);
    std::memset(row + w, 0, kErrorSpare * 4);
  }
}

// Lines that make a wavefront over `count` pixels.
int32_t Lanes(int32_t count, int32_t lines) {
  const int64_t fit = (static_cast<int64_t>(count) - kRR - kMinSteps) / kD + 1;
  return static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(fit, lines), 0, kLanes));
}

void WaveGroup(HalftoneObject& o, Work& work, const uint8_t* const* in, uint8_t* const* out, int32_t planeStride,
               int32_t startSlot, int32_t count, int32_t startX, int32_t n, int32_t firstLine, bool byteThresholds) {
  Wave& wv = work.wave;
  ColourSetup* setups = work.setups;
  ColourState* st = work.states;
  ClearByContinuity(o, 6, firstLine, startX, count);
  for (int j = 0; j < n; ++j) {
    ColourSetup& s = setups[j];
    SetUpColour(o, firstLine + j, s);
    StartColour(st[j], s, in[j], out[j], planeStride, startSlot);
    uint32_t records[256];
    for (uint32_t c = 0; c <= s.mask; ++c) {
      const uint32_t u = s.m[c], u2 = s.m[(c + 24) & s.mask];
      const uint32_t F = (u2 >> s.s) & 0xFE;
      records[c] = ColumnRecord(F, u & 1, Offset(u & 0xFF), Offset(F));
    }
    for (uint32_t c = 0; c < 256 + 16; ++c) wv.columns[j][c] = records[c & s.mask];
  }
  const int32_t t0 = kD * (n - 1), t1 = count - kRR;
  // Up to where the lanes start, line by line.
  for (int j = 0; j < n; ++j) {
    if (j > 0) ClearBefore(o, startX);
    ColourPixels(setups[j], startX, 0, t0 - kD * j, st[j]);
  }
  int32_t* const* rows = setups[0].rows;
  std::memset(wv.ring, 0, sizeof wv.ring);
  std::memset(wv.carry, 0, sizeof wv.carry);
  std::memset(wv.prevAmount, 0, sizeof wv.prevAmount);
  std::memset(wv.prevNode, 0, sizeof wv.prevNode);
  wv.havePrev = 0;
  for (int j = 0; j < n; ++j) {
    for (int r = 0; r < 6; ++r) {
      for (int32_t k = t0 - kRL - 1; k < t0 + kRR; ++k) wv.ring[r][k & kRM][j] = rows[r][startX + k - kD * j];
      wv.carry[r][j] = st[j].carry[r];
      wv.prevAmount[r][j] = st[j].prev[r];
    }
    for (int ch = 0; ch < 3; ++ch) wv.prevNode[ch][j] = st[j].prevNode[ch];
    if (st[j].havePrev) wv.havePrev = static_cast<uint16_t>(wv.havePrev | 1u << j);
  }
  const WaveCall call{in, startX, count, n, byteThresholds};
  WaveSteps(wv, setups, st, call, t0, t1);
  for (int j = 0; j < n; ++j)
    for (int r = 0; r < 6; ++r)
      for (int32_t k = t1 - kRL - 1; k < t1 + kRR; ++k) rows[r][startX + k - kD * j] = wv.ring[r][k & kRM][j];
  // From where they stop, line by line.
  for (int j = 0; j < n; ++j) {
    for (int r = 0; r < 6; ++r) {
      st[j].carry[r] = wv.carry[r][j];
      st[j].prev[r] = wv.prevAmount[r][j];
    }
    for (int ch = 0; ch < 3; ++ch) st[j].prevNode[ch] = wv.prevNode[ch][j];
    st[j].havePrev = (wv.havePrev >> j) & 1;
    SeekColour(st[j], setups[j], t1 - kD * j);
    if (j > 0) ClearAfter(o, startX + count);
    ColourPixels(setups[j], startX, t1 - kD * j, count, st[j]);
    FlushColour(st[j]);
  }
  o.lastLine = firstLine + n - 1;
  o.lastEnd = startX + count;
}

}  // namespace

bool ColourWavefrontKernels() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("bmi2");
  }();
  return have;
}

bool OneBitColourLinesWavefront(HalftoneObject& o, const uint8_t* const* in, uint8_t* const* out, int32_t planeStride,
                                int32_t startSlot, int32_t count, int32_t startX, int32_t lineCount,
                                int32_t firstLine) {
  if (!ColourWavefrontKernels() || lineCount < 2) return false;
  if (static_cast<int64_t>(firstLine) + lineCount - 1 > INT32_MAX) return false;
  // The thresholds go beside the amounts in 20 bits; bytes are looked up
  // from registers.
  const int32_t* T = SlotOf<int32_t>(o, kSlotThresholds);
  bool bytes = true;
  for (int a = 0; a < 256; ++a) {
    if (T[a] < -kThresholdRange || T[a] > kThresholdRange) return false;
    bytes = bytes && T[a] >= 0 && T[a] <= 255;
  }
  Work* work = nullptr;
  for (int32_t i = 0; i < lineCount;) {
    const int32_t n = Lanes(count, lineCount - i);
    const int32_t line = firstLine + i;
    if (n >= 2 && !work) {
      work = new (std::nothrow) Work;
      if (work) {
        const uint8_t* pairs = SlotOf<uint8_t>(o, kSlotPairs);
        for (int v = 0; v < 256; ++v) {
          work->wave.pairs[0][v] = pairs[2 * v];
          work->wave.pairs[1][v] = pairs[2 * v + 1];
          work->wave.thresholds[v] = static_cast<uint8_t>(T[v]);
        }
      }
    }
    if (n < 2 || !work) {  // too short for the lanes, or no memory for them: line by line
      OneBitColourLine(o, HtLine{in[i], out[i], planeStride, startSlot, count, startX, line});
      ++i;
      continue;
    }
    WaveGroup(o, *work, in + i, out + i, planeStride, startSlot, count, startX, n, line, bytes);
    i += n;
  }
  delete work;
  return true;
}

}  // namespace kv::tone
