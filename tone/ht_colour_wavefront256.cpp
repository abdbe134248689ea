// The steps of the one-bit colour wavefront (ht_colour_wavefront.h) in
// 256-bit registers, for processors with AVX2 and BMI2: each sixteen-lane
// register of the layout is two here, lanes 0-7 and 8-15. The 512-bit
// form's byte look-ups from registers (nodes, thresholds) and its gathers
// are loads a lane at a time from the call's word tables, its masks are
// lane-wise compares, blends and movemasks, and its chains go two inks at a
// time, each keeping cells x - 2 .. x + 2 in registers.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "tone/ht_colour_wavefront.h"
#include "tone/ht_transpose8.h"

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

// The first word of plane AmountPlane(b, d), or of the white plane in
// white lanes (byFlag: 8 b).
KV_CW256_INLINE __m256i Plane(__m256i byFlag, __m256i d, __m256i white) {
  const __m256i plane = _mm256_add_epi32(byFlag, _mm256_and_si256(_mm256_srai_epi32(d, 2), Set(7)));
  return _mm256_blendv_epi8(_mm256_slli_epi32(plane, 8), Set(kWhitePlane << 8), white);
}

// What the passes of Prepare hand on over a block of steps.
constexpr int kBlock = 16;
struct PrepareBlock {
  alignas(32) uint32_t lowers[kBlock][kLanes];  // each channel's lower node, a byte each
  alignas(32) uint32_t splits[kBlock][kLanes];  // and split
  alignas(32) int32_t offsets[kBlock][kLanes];  // the table entry's offset
  alignas(32) int32_t near[kBlock][kLanes];     // whether near the last non-white pixel (-1 or 0)
  alignas(32) uint32_t entries[2][kBlock][kLanes];  // the table entry's amounts: inks 0-3, 2-5
};

// The amounts, thresholds and pattern codes of steps 0 .. steps - 1, a
// block of steps at a time, in passes: the look-ups a lane at a time,
// their indices and results through memory (moving values between vector
// and general registers one by one costs more), the rest in vectors, half
// a step's lanes at a time. The three channels' nodes are worked out a
// byte each, as are the amounts of inks 0 to 3 (the first table word) and
// 2 to 5 (the second); each ink's word is looked up by its amount in the
// plane of its spare flag and threshold offset.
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
  const __m256i white3 = Set(0xFFFFFF), ff = Set(0xFF), spare = Set(0x100);
  const __m256i notNode = Set(static_cast<int32_t>(0xFF000000u)), m1 = Set(-1);
  const bool twoTables = s0.secondary != s0.primary;
  __m256i prevA[2][2], prevNode[2], havePrev[2];
#pragma GCC unroll 8
  for (int h = 0; h < 2; ++h) {
    prevA[0][h] = Load(wv.prevAmount[0] + 32 * h);
    prevA[1][h] = Load(wv.prevAmount[1] + 32 * h);
    prevNode[h] = Load(wv.prevNode + 32 * h);
    havePrev[h] = Expand(wv.havePrev, h);
  }
  PrepareBlock pb;
  for (int32_t k0 = 0; k0 < steps; k0 += kBlock) {
    const int32_t k1 = std::min<int32_t>(steps, k0 + kBlock);
    // Each pixel's lower nodes and splits.
    for (int32_t k = k0; k < k1; ++k)
      for (int j = 0; j < kLanes; ++j) {
        const uint32_t p = wv.px[k][j];
        const uint64_t v =
            wv.pairWords[0][p & 0xFF] | wv.pairWords[1][(p >> 8) & 0xFF] | wv.pairWords[2][(p >> 16) & 0xFF];
        pb.lowers[k - k0][j] = static_cast<uint32_t>(v);
        pb.splits[k - k0][j] = static_cast<uint32_t>(v >> 32);
      }
    // The grid nodes, whether each pixel is near the last non-white one, and
    // the offset of its table entry.
    for (int32_t k = k0; k < k1; ++k) {
      const uint32_t* column = wv.columns[static_cast<uint32_t>(x0 + k) & mask];
      __m256i white[2];
#pragma GCC unroll 8
      for (int h = 0; h < 2; ++h)
        white[h] = _mm256_cmpeq_epi32(_mm256_and_si256(Load(wv.px[k] + 8 * h), white3), white3);
      const uint32_t whiteLanes = Lanes16(white[0], white[1]);
      wv.white[k] = static_cast<uint16_t>(whiteLanes);
      if (whiteLanes == 0xFFFF) continue;
#pragma GCC unroll 8
      for (int h = 0; h < 2; ++h) {
        // The pair's lower node, one more where the rounding level F reaches
        // the pair's split, at most the top node.
        const __m256i lower = Load(pb.lowers[k - k0] + 8 * h), split = Load(pb.splits[k - k0] + 8 * h);
        const __m256i F = _mm256_shuffle_epi8(Load(column + 8 * h), firstByte);
        const __m256i reached = _mm256_cmpeq_epi8(_mm256_max_epu8(F, split), F);
        const __m256i node = _mm256_min_epu8(_mm256_sub_epi8(lower, reached), top);
        // Near while each node is within one of the last non-white pixel's.
        const __m256i step = _mm256_add_epi8(_mm256_sub_epi8(node, prevNode[h]), ones);
        const __m256i within = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(step, two), step), notNode);
        Store(pb.near[k - k0] + 8 * h, _mm256_and_si256(havePrev[h], _mm256_cmpeq_epi32(within, m1)));
        prevNode[h] = _mm256_blendv_epi8(node, prevNode[h], white[h]);
        havePrev[h] = _mm256_or_si256(havePrev[h], _mm256_xor_si256(white[h], m1));
        Store(pb.offsets[k - k0] + 8 * h, _mm256_madd_epi16(_mm256_maddubs_epi16(node, nodeWeights), rowWeights));
      }
    }
    // The table entries: the first table where the pixel's fourth byte is 3,
    // else the second (white lanes' offsets are those of white's nodes).
    for (int32_t k = k0; k < k1; ++k) {
      if (wv.white[k] == 0xFFFF) continue;
      for (int j = 0; j < kLanes; ++j) {
        const uint8_t* table = twoTables && wv.px[k][j] >> 24 != 3 ? s0.secondary : s0.primary;
        const uint8_t* entry = table + pb.offsets[k - k0][j];
        std::memcpy(&pb.entries[0][k - k0][j], entry, 4);
        std::memcpy(&pb.entries[1][k - k0][j], entry + 2, 4);
      }
    }
    // The amounts, and the index of each ink's word.
    for (int32_t k = k0; k < k1; ++k) {
      if (wv.white[k] == 0xFFFF) continue;
      const uint32_t* column = wv.columns[static_cast<uint32_t>(x0 + k) & mask];
#pragma GCC unroll 8
      for (int h = 0; h < 2; ++h) {
        const __m256i c = Load(column + 8 * h), near = Load(pb.near[k - k0] + 8 * h);
        const __m256i white = _mm256_cmpeq_epi32(_mm256_and_si256(Load(wv.px[k] + 8 * h), white3), white3);
        // A near pixel's amounts are the mean with the last non-white
        // pixel's, rounded up where the spare flag is 0.
        const __m256i b = _mm256_cmpeq_epi32(_mm256_and_si256(c, spare), spare);
        __m256i A[2];
#pragma GCC unroll 8
        for (int t = 0; t < 2; ++t) {
          A[t] = Load(pb.entries[t][k - k0] + 8 * h);
          const __m256i odd = _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(A[t], prevA[t][h]), ones), b);
          const __m256i mean = _mm256_sub_epi8(_mm256_avg_epu8(A[t], prevA[t][h]), odd);
          A[t] = _mm256_blendv_epi8(A[t], mean, near);
          prevA[t][h] = _mm256_blendv_epi8(A[t], prevA[t][h], white);
        }
        // The planes by threshold offset, +a2 and -a2 (inks 0 to 3), +a1 and
        // -a1 (inks 4 and 5), and spare flag; white lanes' own plane.
        const __m256i a2 = _mm256_srai_epi32(c, 24), a1 = _mm256_srai_epi32(_mm256_slli_epi32(c, 8), 24);
        const __m256i byFlag = _mm256_and_si256(_mm256_srli_epi32(c, 5), Set(8));
        const __m256i zero = _mm256_setzero_si256();
        const __m256i planes[4] = {Plane(byFlag, a2, white), Plane(byFlag, _mm256_sub_epi32(zero, a2), white),
                                   Plane(byFlag, a1, white), Plane(byFlag, _mm256_sub_epi32(zero, a1), white)};
#pragma GCC unroll 6
        for (int i = 0; i < 6; ++i) {
          // Ink i's amount is byte i of the first word (i < 4) or byte i - 2
          // of the second.
          const int t = i < 4 ? 0 : 1, at = i < 4 ? i : i - 2;
          const __m256i amount = _mm256_and_si256(_mm256_srli_epi32(A[t], 8 * at), ff);
          Store(wv.words[k][i] + 8 * h, _mm256_or_si256(amount, planes[i < 4 ? i / 2 : i - 2]));
        }
      }
    }
    // Each ink's word from its index, two at a time (the loads and stores
    // limit this pass).
    const uint32_t* words = reinterpret_cast<const uint32_t*>(wv.amountWords[0]);
    for (int32_t k = k0; k < k1; ++k) {
      if (wv.white[k] == 0xFFFF) continue;
      uint8_t* w = reinterpret_cast<uint8_t*>(wv.words[k][0]);
      for (int n = 0; n < 6 * kLanes * 4; n += 8) {
        uint64_t two;
        std::memcpy(&two, w + n, 8);
        two = words[static_cast<uint32_t>(two)] | static_cast<uint64_t>(words[two >> 32]) << 32;
        std::memcpy(w + n, &two, 8);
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
// ink.
struct StepLanes {
  alignas(32) int32_t ink[kChunk][kLanes];
};

// The error chains of inks `first` .. `first` + kInks - 1 over steps c0 ..
// c0 + steps - 1.
template <int kInks>
KV_CW256_INLINE void InkChains(Wave& wv, const StepLanes& lanes, const WaveCall& call, int32_t c0, int32_t steps,
                               int first) {
  // Each ink's carry, its shares to cells x + 1 and x + 2 (which the next
  // pixels read) and cells x - 1 and x - 2 so far (which take shares of the
  // next two pixels); the ring holds the rest.
  __m256i carry[kInks][2], near1[kInks][2], near2[kInks][2], left1[kInks][2], left2[kInks][2];
#pragma GCC unroll 8
  for (int m = 0; m < kInks; ++m)
#pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
      carry[m][h] = Load(wv.carry[first + m] + 8 * h);
      near1[m][h] = Load(wv.near[0][first + m] + 8 * h);
      near2[m][h] = Load(wv.near[1][first + m] + 8 * h);
      left1[m][h] = Load(wv.ring[first + m][(c0 - 1) & kRM] + 8 * h);
      left2[m][h] = Load(wv.ring[first + m][(c0 - 2) & kRM] + 8 * h);
    }
  const __m256i c16 = Set(16), c255 = Set(255), wideCodes = Set(0x600), d2Code = Set(0x400);
  // Each lane's cell one lane up.
  const __m256i up = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
  const int last = call.n - 1;
  for (int32_t k = 0; k < steps; ++k) {
    const int32_t t = c0 + k;
    // The cells the lanes leave behind move one lane up; lane 0 takes in
    // its line's next cell, the last lane's goes back to the row. A line's
    // cells outside its bounds start cleared (the line continuity), but
    // need no clearing on the way into a lane: its pixels there are white,
    // and a white pixel clears its cell before the line's own shares reach
    // it from the right (so the shares a line spreads beyond its end are
    // cleared for the next one; the last lane's stay, read at the end).
#pragma GCC unroll 8
    for (int m = 0; m < kInks; ++m) {
      const int i = first + m;
      int32_t(*ring)[kLanes] = wv.ring[i];
      const int32_t* gone = ring[(t - kRL - 1) & kRM];
      wv.rowOut[i][k] = gone[last];
      const __m256i lo = _mm256_permutevar8x32_epi32(Load(gone), up);
      const __m256i hi = _mm256_permutevar8x32_epi32(Load(gone + 8), up);
      int32_t* in = ring[(t + kRR) & kRM];
      Store(in, _mm256_blend_epi32(lo, Set(wv.rowIn[i][k]), 1));
      Store(in + 8, _mm256_blend_epi32(hi, lo, 1));
    }
    const uint32_t inkLanes = ~static_cast<uint32_t>(wv.white[k]) & 0xFFFF;
    if (!inkLanes) {
#pragma GCC unroll 8
      for (int m = 0; m < kInks; ++m) {
        const int i = first + m;
#pragma GCC unroll 8
        for (int h = 0; h < 2; ++h) {
          Store(wv.ring[i][(t - 2) & kRM] + 8 * h, left2[m][h]);
          left2[m][h] = left1[m][h];
          left1[m][h] = _mm256_setzero_si256();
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
        const __m256i A = _mm256_and_si256(w[h], c255), limit = _mm256_srai_epi32(w[h], 12);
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
          Store(ring[(t - 2) & kRM] + 8 * h, _mm256_add_epi32(left2[m][h], e4));
          left2[m][h] = _mm256_add_epi32(left1[m][h], _mm256_add_epi32(e4, _mm256_andnot_si256(narrow[h], e4)));
          left1[m][h] = _mm256_add_epi32(e8, _mm256_and_si256(carry[m][h], ink));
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
        Store(ring[(t - 2) & kRM] + 8 * h,
              _mm256_add_epi32(left2[m][h], _mm256_mullo_epi32(x, ByCode(kCodes.left[2], c, f))));
        left2[m][h] = _mm256_add_epi32(left1[m][h], _mm256_mullo_epi32(x, ByCode(kCodes.left[1], c, f)));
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
        left1[m][h] = _mm256_add_epi32(_mm256_mullo_epi32(e[h], ByCode(kCodes.own, code[h], fired[h])),
                                       _mm256_and_si256(carry[m][h], ink));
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
      Store(wv.ring[first + m][(c0 + steps - 1) & kRM] + 8 * h, left1[m][h]);
      Store(wv.ring[first + m][(c0 + steps - 2) & kRM] + 8 * h, left2[m][h]);
    }
}

// The error chains of steps c0 .. c0 + steps - 1.
KV_CW256_INLINE void Chains(Wave& wv, int32_t* const* rows, const WaveCall& call, int32_t c0, int32_t steps) {
  TakeRowCells(wv, rows, call, c0, steps);
  StepLanes lanes;
  for (int32_t k = 0; k < steps; ++k)
#pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) Store(lanes.ink[k] + 8 * h, Expand(~static_cast<uint32_t>(wv.white[k]), h));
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
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
}

bool OneBitColourLinesWavefront256(HalftoneObject& o, const uint8_t* const* in, uint8_t* const* out,
                                   int32_t planeStride, int32_t startSlot, int32_t count, int32_t startX,
                                   int32_t lineCount, int32_t firstLine) {
  return ColourWavefrontKernels256() &&
         colour_wave::LinesTogether(o, in, out, planeStride, startSlot, count, startX, lineCount, firstLine, WaveSteps);
}

}  // namespace kv::tone
