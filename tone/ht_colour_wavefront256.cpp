// The steps of the one-bit colour wavefront (ht_colour_wavefront.h) in
// 256-bit registers, for processors with AVX2 and BMI2: each sixteen-lane
// register of the layout is two here, lanes 0-7 and 8-15. The byte look-ups
// of the 512-bit form (nodes, thresholds) are gathers from the call's word
// tables, its masks are lane-wise compares, blends and movemasks, and its
// chains go a few inks at a time, so that their state stays in the sixteen
// registers.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "tone/ht_colour_wavefront.h"

#define KV_CW256_TARGET "avx2,bmi2"
#define KV_CW256 __attribute__((target(KV_CW256_TARGET)))
#define KV_CW256_INLINE __attribute__((target(KV_CW256_TARGET), always_inline)) inline

namespace kv::tone {
namespace {

using namespace colour_wave;

// What the chains here take for granted besides ShortcutsHold: no pattern
// of a pixel without a dot reaches beyond cells x - 2 and x + 2, and a lane
// keeps the carry that arrives unless its pixel is white.
constexpr bool NoDotReachesTwo() {
  const CodeTable& t = kCodes;
  for (int i = kNone; i < kLanes; ++i) {
    for (int d = 3; d <= kRR; ++d)
      if (t.right[d][i] != 0) return false;
    for (int d = 3; d <= kRL; ++d)
      if (t.left[d][i] != 0) return false;
  }
  for (int i = 0; i < kLanes; ++i)
    if (t.keep[i] != (i % kNone == 0 ? 0 : -1)) return false;
  return true;
}
static_assert(NoDotReachesTwo());

KV_CW256_INLINE __m256i Load(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }
KV_CW256_INLINE void Store(void* p, __m256i v) { _mm256_store_si256(static_cast<__m256i*>(p), v); }
KV_CW256_INLINE __m256i Set(int32_t v) { return _mm256_set1_epi32(v); }

// Each lane's bit of a sixteen-lane mask, lanes 0-7 and 8-15.
KV_CW256_INLINE __m256i LaneBits(int h) {
  return h == 0 ? _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)
                : _mm256_setr_epi32(256, 512, 1024, 2048, 4096, 8192, 16384, 32768);
}
// The lanes of half h of a sixteen-lane mask, as all ones.
KV_CW256_INLINE __m256i Expand(uint32_t mask, int h) {
  const __m256i bits = LaneBits(h);
  return _mm256_cmpeq_epi32(_mm256_and_si256(Set(static_cast<int32_t>(mask)), bits), bits);
}
KV_CW256_INLINE uint32_t Lanes16(__m256i lo, __m256i hi) {
  return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(lo))) |
         static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(hi))) << 8;
}

// 8 x 8 transpose of 32-bit values: out[j] lane i = in[i] lane j.
KV_CW256_INLINE void Transpose8(__m256i (&r)[8]) {
  __m256i t[8], u[8];
  #pragma GCC unroll 8
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  #pragma GCC unroll 8
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
    r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
  }
}

// The input pixels of steps c0 .. c0 + steps - 1 into wv.px; the lanes
// past n, and the pixels outside a lane's line, are white.
KV_CW256_INLINE void Stage(Wave& wv, const ColourSetup* setups, const WaveCall& call, int32_t c0, int32_t steps) {
  for (int32_t k = 0; k < steps; k += 16) {
    const uint32_t* inRows[kLanes];
    StageRows(wv, setups, call, c0 + k, inRows);
    #pragma GCC unroll 8
    for (int h = 0; h < 2; ++h)      // lanes 8 h .. 8 h + 7
      #pragma GCC unroll 8
      for (int q = 0; q < 2; ++q) {  // steps k + 8 q .. k + 8 q + 7
        __m256i r[8];
        #pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
          r[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inRows[8 * h + j] + 8 * q));
        Transpose8(r);
        #pragma GCC unroll 8
        for (int m = 0; m < 8; ++m) Store(wv.px[k + 8 * q + m] + 8 * h, r[m]);
      }
  }
}

// Eight 32-bit words, lane i's at byte `scale` * index i of `bases[0]`, or
// of `bases[1]` where bit i of `second` is set, by eight loads (a gather
// instruction takes longer on some processors with AVX2).
template <bool kTwoBases>
KV_CW256_INLINE __m256i Gather(const void* const (&bases)[2], uint32_t second, __m256i index, int scale) {
  const __m128i lo = _mm256_castsi256_si128(index), hi = _mm256_extracti128_si256(index, 1);
  const uint64_t q[4] = {static_cast<uint64_t>(_mm_cvtsi128_si64(lo)), static_cast<uint64_t>(_mm_extract_epi64(lo, 1)),
                         static_cast<uint64_t>(_mm_cvtsi128_si64(hi)), static_cast<uint64_t>(_mm_extract_epi64(hi, 1))};
  int32_t v[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    const uint8_t* b = static_cast<const uint8_t*>(bases[kTwoBases ? (second >> i) & 1 : 0]);
    const auto at = static_cast<int32_t>(static_cast<uint32_t>(q[i / 2] >> (32 * (i % 2))));
    std::memcpy(&v[i], b + static_cast<ptrdiff_t>(at) * scale, 4);
  }
  const __m128i r0 = _mm_insert_epi32(_mm_insert_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(v[0]), v[1], 1), v[2], 2), v[3], 3);
  const __m128i r1 = _mm_insert_epi32(_mm_insert_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(v[4]), v[5], 1), v[6], 2), v[7], 3);
  return _mm256_inserti128_si256(_mm256_castsi128_si256(r0), r1, 1);
}
// The same from one table.
KV_CW256_INLINE __m256i Gather(const void* base, __m256i index, int scale) {
  const void* const bases[2] = {base, base};
  return Gather<false>(bases, 0, index, scale);
}

// The amounts, thresholds and pattern codes of steps 0 .. steps - 1, half
// a step's lanes at a time. The three channels' nodes are worked out a byte
// each, as are the amounts of inks 0 to 3 (the first table word) and 2 to 5
// (the second); each ink's word is looked up by its amount and spare flag.
KV_CW256_INLINE void Prepare(Wave& wv, const ColourSetup& s0, const WaveCall& call, int32_t c0, int32_t steps) {
  const uint32_t mask = s0.mask;
  const int32_t x0 = call.startX + c0;
  const __m256i ones = _mm256_set1_epi8(1), two = _mm256_set1_epi8(2);
  const __m256i top = _mm256_set1_epi8(static_cast<char>(s0.n - 1));
  // Byte 0 of each lane over its four bytes.
  const __m256i firstByte = _mm256_setr_epi32(0x00000000, 0x04040404, 0x08080808, 0x0C0C0C0C, 0x00000000, 0x04040404,
                                              0x08080808, 0x0C0C0C0C);
  // (n0 n + n1) and n2 as 16-bit sums, then ((n0 n + n1) n + n2) 6.
  const __m256i nodeWeights = Set(static_cast<int32_t>(0x00010100u | static_cast<uint32_t>(s0.n)));
  const __m256i rowWeights = Set(6 << 16 | (6 * s0.n));
  const __m256i white3 = Set(0xFFFFFF), ff = Set(0xFF), spare = Set(0x100), codeBits = Set(0x700);
  const __m256i notNode = Set(static_cast<int32_t>(0xFF000000u)), m1 = Set(-1);
  const bool twoTables = s0.secondary != s0.primary;
  const void* const tables[2] = {s0.primary, s0.secondary};
  __m256i prevA[2][2], prevNode[2], havePrev[2];
  #pragma GCC unroll 8
  for (int h = 0; h < 2; ++h) {
    prevA[0][h] = Load(wv.prevAmount[0] + 32 * h);
    prevA[1][h] = Load(wv.prevAmount[1] + 32 * h);
    prevNode[h] = Load(wv.prevNode + 32 * h);
    havePrev[h] = Expand(wv.havePrev, h);
  }
  for (int32_t k = 0; k < steps; ++k) {
    const uint32_t* column = wv.columns[static_cast<uint32_t>(x0 + k) & mask];
    __m256i P[2], C[2], white[2];
    #pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
      P[h] = Load(wv.px[k] + 8 * h);
      C[h] = Load(column + 8 * h);
      white[h] = _mm256_cmpeq_epi32(_mm256_and_si256(P[h], white3), white3);
    }
    const uint32_t whiteLanes = Lanes16(white[0], white[1]);
    wv.white[k] = static_cast<uint16_t>(whiteLanes);
    if (whiteLanes == 0xFFFF) continue;
    #pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
      const __m256i p = P[h], c = C[h];
      // The grid nodes: the pair's lower node, one more where the rounding
      // level F reaches the pair's split, at most the top node. The three
      // look-ups give bytes {lower, 0, split, 0}; channels 0 and 1 go
      // together in one word, channel 2's halves beside them.
      const __m256i g0 = Gather(wv.pairWords, _mm256_and_si256(p, ff), 4);
      const __m256i g1 = Gather(wv.pairWords, _mm256_and_si256(_mm256_srli_epi32(p, 8), ff), 4);
      const __m256i g2 = Gather(wv.pairWords, _mm256_and_si256(_mm256_srli_epi32(p, 16), ff), 4);
      const __m256i g01 = _mm256_or_si256(g0, _mm256_slli_epi32(g1, 8));
      const __m256i lower = _mm256_blend_epi16(g01, _mm256_slli_epi32(g2, 16), 0xAA);
      const __m256i split = _mm256_blend_epi16(_mm256_srli_epi32(g01, 16), g2, 0xAA);
      const __m256i F = _mm256_shuffle_epi8(c, firstByte);
      const __m256i reached = _mm256_cmpeq_epi8(_mm256_max_epu8(F, split), F);
      const __m256i node = _mm256_min_epu8(_mm256_sub_epi8(lower, reached), top);
      // Near while each node is within one of the last non-white pixel's.
      const __m256i step = _mm256_add_epi8(_mm256_sub_epi8(node, prevNode[h]), ones);
      const __m256i within = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(step, two), step), notNode);
      const __m256i near = _mm256_and_si256(havePrev[h], _mm256_cmpeq_epi32(within, m1));
      prevNode[h] = _mm256_blendv_epi8(node, prevNode[h], white[h]);
      havePrev[h] = _mm256_or_si256(havePrev[h], _mm256_xor_si256(white[h], m1));
      const __m256i offset = _mm256_madd_epi16(_mm256_maddubs_epi16(node, nodeWeights), rowWeights);
      const __m256i offset2 = _mm256_add_epi32(offset, Set(2));
      // The table entry: the first table where the pixel's fourth byte is
      // 3, else the second.
      const __m256i first = _mm256_cmpeq_epi32(_mm256_srli_epi32(p, 24), Set(3));
      __m256i A[2];
      if (twoTables) {
        const uint32_t second = ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(first)));
        A[0] = Gather<true>(tables, second, offset, 1);
        A[1] = Gather<true>(tables, second, offset2, 1);
      } else {
        A[0] = Gather(s0.primary, offset, 1);
        A[1] = Gather(s0.primary, offset2, 1);
      }
      // A near pixel's amounts are the mean with the last non-white pixel's,
      // rounded up where the spare flag is 0.
      const __m256i b = _mm256_cmpeq_epi32(_mm256_and_si256(c, spare), spare);
      #pragma GCC unroll 8
      for (int t = 0; t < 2; ++t) {
        const __m256i odd = _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(A[t], prevA[t][h]), ones), b);
        const __m256i mean = _mm256_sub_epi8(_mm256_avg_epu8(A[t], prevA[t][h]), odd);
        A[t] = _mm256_blendv_epi8(A[t], mean, near);
        prevA[t][h] = _mm256_blendv_epi8(A[t], prevA[t][h], white[h]);
      }
      // Each ink's word by its amount and the spare flag, plus its
      // threshold offset less one; white lanes take code 0.
      const __m256i a1 = _mm256_srai_epi32(_mm256_slli_epi32(c, 8), 24), a2 = _mm256_srai_epi32(c, 24);
      const __m256i up2 = _mm256_slli_epi32(_mm256_add_epi32(a2, m1), 12);
      const __m256i down2 = _mm256_slli_epi32(_mm256_sub_epi32(m1, a2), 12);
      const __m256i offsets[6] = {up2, up2, down2, down2, _mm256_slli_epi32(_mm256_add_epi32(a1, m1), 12),
                                  _mm256_slli_epi32(_mm256_sub_epi32(m1, a1), 12)};
      const __m256i byFlag = _mm256_and_si256(c, spare);  // 256 where the spare flag is 1
      const __m256i whiteCode = _mm256_and_si256(white[h], codeBits);
#pragma GCC unroll 6
      for (int i = 0; i < 6; ++i) {
        // Ink i's amount is byte i of the first word (i < 4) or byte i - 2
        // of the second.
        const int t = i < 4 ? 0 : 1, at = i < 4 ? i : i - 2;
        const __m256i amount = _mm256_and_si256(_mm256_srli_epi32(A[t], 8 * at), ff);
        const __m256i word = Gather(wv.amountWords, _mm256_or_si256(amount, byFlag), 4);
        Store(wv.words[k][i] + 8 * h, _mm256_andnot_si256(whiteCode, _mm256_add_epi32(word, offsets[i])));
      }
    }
  }
  #pragma GCC unroll 8
  for (int h = 0; h < 2; ++h) {
    Store(wv.prevAmount[0] + 32 * h, prevA[0][h]);
    Store(wv.prevAmount[1] + 32 * h, prevA[1][h]);
    Store(wv.prevNode + 32 * h, prevNode[h]);
  }
  wv.havePrev = static_cast<uint16_t>(Lanes16(havePrev[0], havePrev[1]));
}

KV_CW256_INLINE void AddTo(int32_t* cell, __m256i share) { Store(cell, _mm256_add_epi32(Load(cell), share)); }

// The shares of one pattern table entry by each lane's code, for a dot
// where it fell and for none elsewhere.
KV_CW256_INLINE __m256i ByCode(const int32_t* table, __m256i code, __m256i fired) {
  return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(Load(table + kNone), code),
                            _mm256_permutevar8x32_epi32(Load(table), code), fired);
}
// The same where only a dot spreads.
KV_CW256_INLINE __m256i DotByCode(const int32_t* table, __m256i code, __m256i fired) {
  return _mm256_and_si256(_mm256_permutevar8x32_epi32(Load(table), code), fired);
}

// The share of cell x + d (d != 0, beyond two cells) of half h of a ring,
// from dots only.
template <int d>
KV_CW256_INLINE void SpreadDot(int32_t (*ring)[kLanes], int32_t t, int h, __m256i code, __m256i fired, __m256i e) {
  const int32_t* w = d > 0 ? kCodes.right[d] : kCodes.left[-d];
  AddTo(ring[(t + d) & kRM] + 8 * h, _mm256_mullo_epi32(e, DotByCode(w, code, fired)));
}

// What a chunk's steps share between the inks: the lanes whose pixel takes
// ink, and those that take in a cell at their right.
struct StepLanes {
  alignas(32) int32_t ink[kChunk][kLanes];
  alignas(32) int32_t within[kChunk][kLanes];
};

// The error chains of inks `first` .. `first` + kInks - 1 over steps c0 ..
// c0 + steps - 1.
template <int kInks>
KV_CW256_INLINE void InkChains(Wave& wv, const StepLanes& lanes, const WaveCall& call, int32_t c0, int32_t steps,
                               int first) {
  __m256i carry[kInks][2], near1[kInks][2], near2[kInks][2];
  #pragma GCC unroll 8
  for (int m = 0; m < kInks; ++m)
    #pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
      carry[m][h] = Load(wv.carry[first + m] + 8 * h);
      near1[m][h] = Load(wv.near[0][first + m] + 8 * h);
      near2[m][h] = Load(wv.near[1][first + m] + 8 * h);
    }
  const __m256i c16 = Set(16), c255 = Set(255), ff = Set(0xFF), wideCodes = Set(0x600), d2Code = Set(0x400);
  // Each lane's cell one lane up.
  const __m256i up = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
  const int last = call.n - 1;
  for (int32_t k = 0; k < steps; ++k) {
    const int32_t t = c0 + k;
    // The cells the lanes leave behind move one lane up; lane 0 takes in
    // its line's next cell, the last lane's goes back to the row.
    #pragma GCC unroll 8
    for (int m = 0; m < kInks; ++m) {
      const int i = first + m;
      int32_t(*ring)[kLanes] = wv.ring[i];
      const int32_t* gone = ring[(t - kRL - 1) & kRM];
      wv.rowOut[i][k] = gone[last];
      const __m256i lo = _mm256_permutevar8x32_epi32(Load(gone), up);
      const __m256i hi = _mm256_permutevar8x32_epi32(Load(gone + 8), up);
      int32_t* in = ring[(t + kRR) & kRM];
      Store(in, _mm256_and_si256(_mm256_blend_epi32(lo, Set(wv.rowIn[i][k]), 1), Load(lanes.within[k])));
      Store(in + 8, _mm256_and_si256(_mm256_blend_epi32(hi, lo, 1), Load(lanes.within[k] + 8)));
    }
    const uint32_t inkLanes = ~static_cast<uint32_t>(wv.white[k]) & 0xFFFF;
    if (!inkLanes) {
      #pragma GCC unroll 8
      for (int m = 0; m < kInks; ++m) {
        const int i = first + m;
        Store(wv.ring[i][t & kRM], _mm256_setzero_si256());
        Store(wv.ring[i][t & kRM] + 8, _mm256_setzero_si256());
        #pragma GCC unroll 8
        for (int h = 0; h < 2; ++h) {
          carry[m][h] = _mm256_setzero_si256();
          near1[m][h] = near2[m][h];
          near2[m][h] = _mm256_setzero_si256();
        }
        wv.dots[i][k] = 0;
      }
      continue;
    }
    #pragma GCC unroll 8
    for (int m = 0; m < kInks; ++m) {
      const int i = first + m;
      int32_t(*ring)[kLanes] = wv.ring[i];
      __m256i w[2], e[2], fired[2], narrow[2];
      #pragma GCC unroll 8
      for (int h = 0; h < 2; ++h) {
        w[h] = Load(wv.words[k][i] + 8 * h);
        const __m256i A = _mm256_and_si256(w[h], ff), limit = _mm256_srai_epi32(w[h], 12);
        const __m256i cell = _mm256_add_epi32(Load(ring[t & kRM] + 8 * h), near1[m][h]);
        const __m256i e0 = _mm256_add_epi32(A, _mm256_srai_epi32(_mm256_add_epi32(cell, c16), 5));
        fired[h] = _mm256_cmpgt_epi32(e0, limit);
        e[h] = _mm256_sub_epi32(e0, _mm256_and_si256(fired[h], c255));
        narrow[h] = _mm256_cmpeq_epi32(_mm256_and_si256(w[h], wideCodes), _mm256_setzero_si256());
      }
      // A white lane's pixel may pass its (unused) threshold: it spreads
      // nothing, and its dot is dropped here.
      wv.dots[i][k] = static_cast<uint16_t>(Lanes16(fired[0], fired[1]) & inkLanes);
      // Code 2 to 4: a pattern that spreads farther than two cells when a
      // dot falls. Without one, every lane spreads by P8442 (code 1), GN
      // (none of codes 2 to 4) or nothing (white), whose shares are e
      // times 4 or 8.
      const __m256i wideDots = _mm256_or_si256(_mm256_andnot_si256(narrow[0], fired[0]), _mm256_andnot_si256(narrow[1], fired[1]));
      if (_mm256_testz_si256(wideDots, wideDots)) {
        #pragma GCC unroll 8
        for (int h = 0; h < 2; ++h) {
          const __m256i ink = Load(lanes.ink[k] + 8 * h);
          const __m256i e4 = _mm256_and_si256(_mm256_slli_epi32(e[h], 2), ink), e8 = _mm256_add_epi32(e4, e4);
          near1[m][h] = _mm256_add_epi32(near2[m][h], e8);
          near2[m][h] = e4;
          AddTo(ring[(t - 1) & kRM] + 8 * h, _mm256_add_epi32(e4, _mm256_andnot_si256(narrow[h], e4)));
          AddTo(ring[(t - 2) & kRM] + 8 * h, e4);
          Store(ring[t & kRM] + 8 * h, _mm256_add_epi32(e8, _mm256_and_si256(carry[m][h], ink)));
          carry[m][h] = _mm256_and_si256(narrow[h], e4);
        }
        continue;
      }
      __m256i code[2];
      #pragma GCC unroll 8
      for (int h = 0; h < 2; ++h) {
        code[h] = _mm256_srli_epi32(w[h], 8);
        const __m256i c = code[h], f = fired[h], x = e[h];
        near1[m][h] = _mm256_add_epi32(near2[m][h], _mm256_mullo_epi32(x, ByCode(kCodes.right[1], c, f)));
        near2[m][h] = _mm256_mullo_epi32(x, ByCode(kCodes.right[2], c, f));
        SpreadDot<3>(ring, t, h, c, f, x);
        SpreadDot<4>(ring, t, h, c, f, x);
        SpreadDot<5>(ring, t, h, c, f, x);
        AddTo(ring[(t - 1) & kRM] + 8 * h, _mm256_mullo_epi32(x, ByCode(kCodes.left[1], c, f)));
        AddTo(ring[(t - 2) & kRM] + 8 * h, _mm256_mullo_epi32(x, ByCode(kCodes.left[2], c, f)));
        SpreadDot<-3>(ring, t, h, c, f, x);
        SpreadDot<-4>(ring, t, h, c, f, x);
      }
      // Cells x + 6, x + 7 and x - 5 to x - 7 take shares of D2 dots only
      // (code 4), which fall at the smallest amounts.
      const __m256i d2 = _mm256_or_si256(_mm256_and_si256(_mm256_and_si256(w[0], d2Code), fired[0]),
                                         _mm256_and_si256(_mm256_and_si256(w[1], d2Code), fired[1]));
      if (!_mm256_testz_si256(d2, d2)) {
        #pragma GCC unroll 8
        for (int h = 0; h < 2; ++h) {
          SpreadDot<6>(ring, t, h, code[h], fired[h], e[h]);
          SpreadDot<7>(ring, t, h, code[h], fired[h], e[h]);
          SpreadDot<-5>(ring, t, h, code[h], fired[h], e[h]);
          SpreadDot<-6>(ring, t, h, code[h], fired[h], e[h]);
          SpreadDot<-7>(ring, t, h, code[h], fired[h], e[h]);
        }
      }
      #pragma GCC unroll 8
      for (int h = 0; h < 2; ++h) {
        const __m256i ink = Load(lanes.ink[k] + 8 * h);
        const __m256i own = _mm256_add_epi32(_mm256_mullo_epi32(e[h], ByCode(kCodes.own, code[h], fired[h])),
                                             _mm256_and_si256(carry[m][h], ink));
        Store(ring[t & kRM] + 8 * h, own);
        carry[m][h] = _mm256_mullo_epi32(e[h], ByCode(kCodes.carry, code[h], fired[h]));
      }
    }
  }
  #pragma GCC unroll 8
  for (int m = 0; m < kInks; ++m)
    #pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
      Store(wv.carry[first + m] + 8 * h, carry[m][h]);
      Store(wv.near[0][first + m] + 8 * h, near1[m][h]);
      Store(wv.near[1][first + m] + 8 * h, near2[m][h]);
    }
}

// The error chains of steps c0 .. c0 + steps - 1.
KV_CW256_INLINE void Chains(Wave& wv, int32_t* const* rows, const WaveCall& call, int32_t c0, int32_t steps) {
  TakeRowCells(wv, rows, call, c0, steps);
  // Each lane's cell it takes in at its right: a line's cells outside its
  // bounds start cleared (the line continuity; lane 0's line is as it was
  // before the call). A lane outside its line spreads nothing, and the
  // cells it leaves are cleared on the way into the next lane.
  StepLanes lanes;
  const __m256i count = Set(call.count), none = Set(-1);
  #pragma GCC unroll 8
  for (int h = 0; h < 2; ++h) {
    const __m256i back = _mm256_mullo_epi32(_mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), Set(8 * h)), Set(kD));
    const __m256i lane0 = h == 0 ? _mm256_setr_epi32(-1, 0, 0, 0, 0, 0, 0, 0) : _mm256_setzero_si256();
    for (int32_t k = 0; k < steps; ++k) {
      const __m256i xIn = _mm256_sub_epi32(Set(c0 + k + kRR), back);
      const __m256i within = _mm256_and_si256(_mm256_cmpgt_epi32(xIn, none), _mm256_cmpgt_epi32(count, xIn));
      Store(lanes.within[k] + 8 * h, _mm256_or_si256(within, lane0));
      Store(lanes.ink[k] + 8 * h, Expand(~static_cast<uint32_t>(wv.white[k]), h));
    }
  }
  InkChains<2>(wv, lanes, call, c0, steps, 0);
  InkChains<2>(wv, lanes, call, c0, steps, 2);
  InkChains<2>(wv, lanes, call, c0, steps, 4);
  GiveRowCells(wv, rows, call, c0, steps);
}

// The dots of steps c0 .. c0 + steps - 1 onto the lanes' lines.
KV_CW256_INLINE void Pack(Wave& wv, ColourState* states, const WaveCall& call, int32_t c0, int32_t steps) {
  // Each ink's dots of steps 31 .. 0 and 63 .. 32, a step to a 16-bit lane,
  // in the order a saturating pack of two registers then takes them: a
  // lane's bit moved to the top of its step, the pack of a pair and a
  // movemask give its 32 dots.
  const __m256i reverse = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10, 11,
                                           8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  __m256i early[6][2], late[6][2];
  for (int i = 0; i < 6; ++i) {
    #pragma GCC unroll 8
    for (int q = 0; q < 2; ++q) {
      const __m256i x = _mm256_shuffle_epi8(Load(wv.dots[i] + 32 * q + 16), reverse);
      const __m256i y = _mm256_shuffle_epi8(Load(wv.dots[i] + 32 * q), reverse);
      __m256i(&to)[2] = q == 0 ? early[i] : late[i];
      to[0] = _mm256_permute2x128_si256(x, y, 0x31);
      to[1] = _mm256_permute2x128_si256(x, y, 0x20);
    }
  }
  for (int j = 0; j < call.n; ++j) {
    int32_t a, b;
    if (!LaneSteps(call, c0, steps, j, a, b)) continue;
    // Lane j's dots of the chunk, step 0 in the top bit.
    const __m128i shift = _mm_cvtsi32_si128(15 - j);
    uint64_t bits[6];
    for (int i = 0; i < 6; ++i) {
      const uint32_t e = static_cast<uint32_t>(_mm256_movemask_epi8(
          _mm256_packs_epi16(_mm256_sll_epi16(early[i][0], shift), _mm256_sll_epi16(early[i][1], shift))));
      const uint32_t l = static_cast<uint32_t>(_mm256_movemask_epi8(
          _mm256_packs_epi16(_mm256_sll_epi16(late[i][0], shift), _mm256_sll_epi16(late[i][1], shift))));
      bits[i] = static_cast<uint64_t>(e) << 32 | l;
    }
    PutLaneDots(states[j], bits, a, b);
  }
}

// Steps t0 .. t1 - 1 of the lanes (lane j at pixel t - D * j of its line).
KV_CW256 void WaveSteps(Wave& wv, const ColourSetup* setups, ColourState* states, const WaveCall& call, int32_t t0,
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

bool ColourWavefrontKernels256() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
  }();
  return have;
}

bool OneBitColourLinesWavefront256(HalftoneObject& o, const uint8_t* const* in, uint8_t* const* out,
                                   int32_t planeStride, int32_t startSlot, int32_t count, int32_t startX,
                                   int32_t lineCount, int32_t firstLine) {
  return ColourWavefrontKernels256() &&
         colour_wave::LinesTogether(o, in, out, planeStride, startSlot, count, startX, lineCount, firstLine, WaveSteps);
}

}  // namespace kv::tone
