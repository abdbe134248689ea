// The one-bit colour kernel on 256-bit vectors, one ink to a lane, built for
// the processor features KV_COLOUR_TARGET names (each file that includes
// this defines it and gets functions of its own). It gives the same bits and
// leaves the same error rows as the plain form in ht_kernels.cpp:
//   - per pixel and independent of the errors: the grid nodes (eight pixels
//     at a time), the table look-up and the neighbour averaging, the six
//     thresholds and the patterns a dot or no dot would spread by;
//   - the error chain: the six inks decided at once, their shares to the
//     right kept in seven registers (cells x + 1 .. x + 7, a lane each) and
//     their shares to the next line's cells on the left in seven more
//     (cells x - 7 .. x - 1), each cell stored once it is complete.
// All shares are integer, so the order of the sums does not matter.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "tone/ht_line_common.h"
#include "tone/ht_object.h"
#include "tone/ht_spread_table.h"
#include "tone/ht_transpose8.h"

#ifndef KV_COLOUR_TARGET
#error "KV_COLOUR_TARGET names the processor features of the including file"
#endif

#define KV_VECTOR __attribute__((target(KV_COLOUR_TARGET), always_inline)) inline

namespace kv::tone {
namespace {

// The colour kernel's patterns; 0 is a white pixel (its cell is cleared,
// the carry that arrives dropped).
constexpr int kZero = 0, kIdP8442 = 1, kIdD1b0 = 2, kIdD1b1 = 3, kIdD2 = 4, kIdGN = 5;
inline constexpr Pattern kZeroPattern = PB().Done(0, 0);
constexpr SpreadEntry kColourList[] = {{&kZeroPattern, false}, {&kP8442, true}, {&kSqD1b0, true},
                                       {&kSqD1b1, true},       {&kSqD2, true},  {&kGN, true}};
inline constexpr SpreadTable kColourSpread = MakeSpreadTable(kColourList);
static_assert(kColourList[kZero].pattern == &kZeroPattern && !kColourList[kZero].keepCarry);
constexpr int kReach = 7;  // cells to the right and to the left
static_assert(kColourSpread.right <= kReach && kColourSpread.left <= kReach && !kColourSpread.half &&
              !kColourSpread.xcHalf);

// The shares by pattern id, eight ids to a register (for a lane-wise look-up).
struct ColourWeights {
  alignas(32) int32_t right[kReach + 1][8] = {};  // [d]: cell x + d
  alignas(32) int32_t left[kReach + 1][8] = {};   // [d]: cell x - d
  alignas(32) int32_t own[8] = {}, carry[8] = {}, keep[8] = {};
};
constexpr ColourWeights MakeColourWeights() {
  const SpreadTable& t = kColourSpread;
  ColourWeights w;
  for (int id = 0; id < t.ids; ++id) {
    for (int d = 1; d <= kReach; ++d) {
      w.right[d][id] = t.rightWeight[id][d - 1];
      w.left[d][id] = t.hasLeft[id] ? t.leftWeight[d][t.leftId[id]] : 0;
    }
    w.own[id] = t.xWeight[id];
    w.carry[id] = t.cWeight[id];
    w.keep[id] = t.keep[id];
  }
  return w;
}
inline constexpr ColourWeights kColourWeights = MakeColourWeights();

constexpr uint8_t Reverse8(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i) r |= ((v >> i) & 1) << (7 - i);
  return static_cast<uint8_t>(r);
}
struct ReverseTable {
  uint8_t v[256];
};
constexpr ReverseTable MakeReverse() {
  ReverseTable t{};
  for (int i = 0; i < 256; ++i) t.v[i] = Reverse8(static_cast<uint32_t>(i));
  return t;
}
inline constexpr ReverseTable kReverse = MakeReverse();

// One output plane from a start slot; the bits before the slot are kept.
struct PlanePacker {
  uint8_t* out;
  uint32_t acc;
  int slot;
  void Put8(uint32_t byte) {  // eight pixels, the first in the top bit
    if (slot == 0) {
      *out++ = static_cast<uint8_t>(byte);
    } else {
      *out++ = static_cast<uint8_t>(acc | (byte >> slot));
      acc = (byte << (8 - slot)) & 0xFF;
    }
  }
  void Put1(uint32_t bit) {
    acc |= bit << (7 - slot);
    if (++slot == 8) {
      *out++ = static_cast<uint8_t>(acc);
      acc = 0;
      slot = 0;
    }
  }
  void Finish() {
    if (slot != 0) *out = static_cast<uint8_t>(acc);
  }
};

KV_VECTOR __m256i Load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
KV_VECTOR void Store(int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
KV_VECTOR __m256i ById(const int32_t* table, __m256i id) { return _mm256_permutevar8x32_epi32(Load(table), id); }

constexpr int kChunk = 64;

struct ColourColumn {
  int32_t limit[8];
  uint32_t F;
  int32_t b;
  int32_t pad[6];
};

// Whether the next n pixels are white, each input pixel read `repeat` times
// and the first `left` more times.
inline bool AllWhite(const uint8_t* in, int32_t left, int32_t repeat, int32_t n) {
  const int32_t pixels = n <= left ? 1 : 1 + (n - left + repeat - 1) / repeat;
  for (int32_t i = 0; i < pixels; ++i)
    if (in[4 * i] + in[4 * i + 1] + in[4 * i + 2] != 765) return false;
  return true;
}
// The grid nodes of eight channel values: the pair's lower node, one more
// where the rounding level F reaches the pair's split, at most the top node.
KV_VECTOR __m256i Nodes(const int32_t* pairWords, __m256i c, __m256i F, __m256i top) {
  const __m256i g = _mm256_i32gather_epi32(pairWords, c, 4);
  const __m256i p0 = _mm256_and_si256(g, _mm256_set1_epi32(0xFF)), p1 = _mm256_srli_epi32(g, 8);
  return _mm256_min_epi32(_mm256_add_epi32(_mm256_add_epi32(p0, _mm256_set1_epi32(1)), _mm256_cmpgt_epi32(p1, F)), top);
}

// Whether each of eight nodes is more than one away from the node before
// it (lane 0: from `last`).
KV_VECTOR __m256i Far(__m256i v, int last) {
  const __m256i before = _mm256_blend_epi32(
      _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6)), _mm256_set1_epi32(last), 1);
  return _mm256_cmpgt_epi32(_mm256_abs_epi32(_mm256_sub_epi32(v, before)), _mm256_set1_epi32(1));
}

// Reads cells [x, x + n) of the six rows, a pixel (six lanes) per record.
KV_VECTOR void GatherCells(int32_t* const (&rows)[6], int32_t x, int n, int32_t (*out)[8]) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i r[8];
    for (int k = 0; k < 6; ++k) r[k] = Load(rows[k] + x + i);
    r[6] = r[7] = _mm256_setzero_si256();
    Transpose8(r);
    for (int j = 0; j < 8; ++j) Store(out[i + j], r[j]);
  }
  for (; i < n; ++i) {
    for (int k = 0; k < 6; ++k) out[i][k] = rows[k][x + i];
    out[i][6] = out[i][7] = 0;
  }
}

// The opposite: records [0, n) into cells [x, x + n) of the six rows.
KV_VECTOR void ScatterCells(const int32_t (*in)[8], int n, int32_t* const (&rows)[6], int32_t x) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i r[8];
    for (int j = 0; j < 8; ++j) r[j] = Load(in[i + j]);
    Transpose8(r);
    for (int k = 0; k < 6; ++k) Store(rows[k] + x + i, r[k]);
  }
  for (; i < n; ++i)
    for (int k = 0; k < 6; ++k) rows[k][x + i] = in[i][k];
}

#ifdef KV_COLOUR_BYTE_THRESHOLDS
// g++ 12's 512-bit intrinsics start from an undefined register and warn of it.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// The thresholds as bytes in four registers (levels 0 .. 63, .. 127, ..
// 191, .. 255), when every one is a byte.
KV_VECTOR bool ByteThresholds(const int32_t* T, __m512i (&t)[4]) {
  __mmask16 outside = 0;
  for (int i = 0; i < 16; ++i) {
    const __m512i v = _mm512_loadu_si512(T + 16 * i);
    outside |= _mm512_cmpgt_epu32_mask(v, _mm512_set1_epi32(255));
    const __m128i b = _mm512_cvtepi32_epi8(v);
    alignas(64) uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), b);
    std::memcpy(reinterpret_cast<uint8_t*>(t) + 16 * i, bytes, 16);
  }
  return outside == 0;
}

// Adds T[amount] to records [0, 8) of `limit` (lanes 6 and 7, whose
// amounts are 0, get T[0]; those of records past the chunk are not used).
KV_VECTOR void AddByteThresholds(const __m512i (&t)[4], const int32_t (*amount)[8], int32_t (*limit)[8]) {
  __m128i idx[4];
  for (int q = 0; q < 4; ++q) idx[q] = _mm512_cvtepi32_epi8(_mm512_load_si512(amount[2 * q]));
  const __m512i i = _mm512_inserti64x4(
      _mm512_castsi256_si512(_mm256_inserti128_si256(_mm256_castsi128_si256(idx[0]), idx[1], 1)),
      _mm256_inserti128_si256(_mm256_castsi128_si256(idx[2]), idx[3], 1), 1);
  const __m512i low = _mm512_permutex2var_epi8(t[0], i, t[1]), high = _mm512_permutex2var_epi8(t[2], i, t[3]);
  alignas(64) uint8_t v[64];
  _mm512_store_si512(v, _mm512_mask_blend_epi8(_mm512_movepi8_mask(i), low, high));
  for (int q = 0; q < 4; ++q) {
    const __m512i add = _mm512_cvtepu8_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(v + 16 * q)));
    _mm512_store_si512(limit[2 * q], _mm512_add_epi32(_mm512_load_si512(limit[2 * q]), add));
  }
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

__attribute__((target(KV_COLOUR_TARGET))) void ColourVector(HalftoneObject& o, const HtLine& l) {
  ClearByContinuity(o, 6, l.line, l.startX, l.count);
  if (l.count == 0) return;
  int32_t* rows[6];
  for (int k = 0; k < 6; ++k) rows[k] = ErrorRow(o, k);
  static constexpr int kPlane[6] = {0, 4, 1, 5, 2, 3};
  PlanePacker planes[6];
  for (int k = 0; k < 6; ++k) {
    uint8_t* p = l.out + static_cast<ptrdiff_t>(kPlane[k]) * l.planeStride;
    planes[k] = PlanePacker{p, KeptBits(p, l.startSlot), l.startSlot};
  }
  const uint8_t* primary = SlotOf<uint8_t>(o, kSlotTable1);
  const uint8_t* secondary = o.buffers[kSlotTable2].address ? SlotOf<uint8_t>(o, kSlotTable2) : primary;
  const uint8_t* pairs = SlotOf<uint8_t>(o, kSlotPairs);
  const int32_t* T = SlotOf<int32_t>(o, kSlotThresholds);
  const __m256i L0 = _mm256_set1_epi32(o.spreadLimits[0]), L1 = _mm256_set1_epi32(o.spreadLimits[1]);
  const uint32_t mask = static_cast<uint32_t>(o.matrixWidth - 1);
  const uint16_t* m = MatrixRow(o, l.line);
  const int s = BitLength((static_cast<uint32_t>(o.matrixCells) + 1) / 512);
  const int32_t repeat = o.settings.scaleCode >= 0 ? o.settings.scaleCode + 1 : 1;
  const int n = o.primaryLut.gridCount0;
  const ColourWeights& w = kColourWeights;
  const __m256i six = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0);
  const __m256i c16 = _mm256_set1_epi32(16), c255 = _mm256_set1_epi32(255);
  // A limit no error reaches (the thresholds, at most 255, are added to it).
  const __m256i never = _mm256_set1_epi32(0x7FFFFF00);
  // Per matrix column of this line: the threshold offsets less one by lane
  // ({a2, a2, -a2, -a2, a1, -a1} - 1, lanes 6 and 7 a limit no error
  // reaches), the rounding level of the grid nodes and the spare flag.
  alignas(32) ColourColumn columns[256];
  for (int32_t i = 0; i < std::min<int32_t>(l.count, o.matrixWidth); ++i) {
    const uint32_t c = static_cast<uint32_t>(l.startX + i) & mask;
    const uint32_t u = m[c], u2 = m[(c + 24) & mask];
    ColourColumn& col = columns[c];
    col.F = (u2 >> s) & 0xFE;
    col.b = u & 1;
    const int32_t a1 = Offset(u & 0xFF), a2 = Offset(col.F);
    const int32_t d[8] = {a2 - 1, a2 - 1, -a2 - 1, -a2 - 1, a1 - 1, -a1 - 1, 0x7FFFFF00, 0x7FFFFF00};
    std::memcpy(col.limit, d, sizeof d);
  }

  // Per pixel of a chunk: the cell values before the line's shares, the
  // amounts, the thresholds less one, and the patterns of a dot and of none.
  alignas(64) int32_t cell[kChunk][8], amount[kChunk][8] = {}, limit[kChunk][8] = {}, dotId[kChunk][8], noneId[kChunk][8];
#ifdef KV_COLOUR_BYTE_THRESHOLDS
  // Thresholds that are all bytes are looked up 64 at a time.
  __m512i tBytes[4];
  const bool byteThresholds = ByteThresholds(T, tBytes);
#endif
  // The cells completed in a chunk.
  alignas(32) int32_t sums[kChunk][8];
  // lw[d] (d >= 1): cell x - d, with the shares of the pixels up to x - 1;
  // first the cells left of the line as they are.
  __m256i lw[kReach + 1];
  {
    alignas(32) int32_t before[kReach][8];
    GatherCells(rows, l.startX - kReach, kReach, before);
    for (int d = 1; d <= kReach; ++d) lw[d] = Load(before[kReach - d]);
    lw[0] = _mm256_setzero_si256();
  }
  __m256i carried = _mm256_setzero_si256();  // the last pixel's share to the next line's x + 1
  uint8_t dots[kChunk];
  // Per pixel of a chunk: the offset of its table entry (-1 when white),
  // whether it takes the second table and whether it is near the last
  // non-white pixel (-1 or 0).
  alignas(32) int32_t offsets[kChunk], useSecond[kChunk], nearMask[kChunk];
  // Eight pixels at a time take the nodes in vectors where each input pixel
  // serves one output pixel.
  const bool vectorNodes = repeat == 1 && l.count >= 64;
  alignas(32) int32_t pairWords[256], Fcol[256];
  if (vectorNodes) {
    for (int v = 0; v < 256; ++v) pairWords[v] = pairs[2 * v] | pairs[2 * v + 1] << 8;
    for (int32_t i = 0; i < std::min<int32_t>(l.count, o.matrixWidth); ++i) {
      const uint32_t c = static_cast<uint32_t>(l.startX + i) & mask;
      Fcol[c] = static_cast<int32_t>(columns[c].F);
    }
  }
  const __m256i cFF = _mm256_set1_epi32(0xFF), c765 = _mm256_set1_epi32(765);
  const __m256i c3 = _mm256_set1_epi32(3), c6 = _mm256_set1_epi32(6), nV = _mm256_set1_epi32(n);
  const __m256i nTop = _mm256_set1_epi32(n - 1), maskV = _mm256_set1_epi32(static_cast<int32_t>(mask));
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i win[kReach];  // win[d]: shares of cell x + d
  for (__m256i& v : win) v = _mm256_setzero_si256();
  __m256i prev = _mm256_setzero_si256();
  int prev0 = 0, prev1 = 0, prev2 = 0;  // the last non-white pixel's nodes
  bool havePrev = false;
  const uint8_t* in = l.in;
  int32_t left = repeat;
  for (int32_t done = 0; done < l.count;) {
    const int32_t cn = std::min<int32_t>(kChunk, l.count - done);
    const int32_t x0 = l.startX + done;
    if (cn >= kReach && AllWhite(in, left, repeat, cn)) {
      // A white run: every cell cleared, nothing spread, the window empties.
      const int32_t advance = (cn - left + repeat) / repeat;  // pixels stepped past
      left = left - cn + advance * repeat;
      in += 4 * advance;
      // The cells left of the run are complete; the run's own are 0.
      for (int d = kReach; d >= 1; --d) Store(sums[kReach - d], lw[d]);
      std::memset(sums + kReach, 0, sizeof(sums[0]) * (cn - kReach));
      std::memset(dots, 0, cn);
      for (__m256i& v : win) v = _mm256_setzero_si256();
      for (__m256i& v : lw) v = _mm256_setzero_si256();
      carried = _mm256_setzero_si256();
    } else {
    GatherCells(rows, x0, cn, cell);
    // The grid nodes and table entries, independent of one another but for
    // the comparison with the last non-white pixel's nodes.
    auto nodesOf = [&](int32_t j, const uint8_t* px) {
      if (px[0] + px[1] + px[2] == 765) {
        offsets[j] = -1;
        return;
      }
      const uint32_t F = columns[static_cast<uint32_t>(x0 + j) & mask].F;
      auto nodeOf = [&](int ch) {
        const uint8_t* p = pairs + 2 * px[ch];
        return std::min(p[0] + (F >= p[1] ? 1 : 0), n - 1);
      };
      const int n0 = nodeOf(0), n1 = nodeOf(1), n2 = nodeOf(2);
      // Near while each node is within one of the last non-white pixel's.
      const uint32_t far = (static_cast<uint32_t>(n0 - prev0 + 1) > 2u) | (static_cast<uint32_t>(n1 - prev1 + 1) > 2u) |
                           (static_cast<uint32_t>(n2 - prev2 + 1) > 2u);
      nearMask[j] = havePrev && !far ? -1 : 0;
      prev0 = n0;
      prev1 = n1;
      prev2 = n2;
      havePrev = true;
      offsets[j] = ((n0 * n + n1) * n + n2) * 6;
      useSecond[j] = px[3] != 3;
    };
    int32_t j = 0;
    if (vectorNodes) {
      // Eight pixels at a time where none is white.
      for (; j + 8 <= cn; j += 8) {
        const __m256i P = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * j));
        const __m256i c0 = _mm256_and_si256(P, cFF), c1 = _mm256_and_si256(_mm256_srli_epi32(P, 8), cFF);
        const __m256i c2 = _mm256_and_si256(_mm256_srli_epi32(P, 16), cFF);
        const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(c0, c1), c2);
        if (!_mm256_testz_si256(_mm256_cmpeq_epi32(sum, c765), _mm256_cmpeq_epi32(sum, c765))) {
          for (int32_t i = j; i < j + 8; ++i) nodesOf(i, in + 4 * i);
          continue;
        }
        const __m256i F = _mm256_i32gather_epi32(Fcol, _mm256_and_si256(_mm256_add_epi32(lane, _mm256_set1_epi32(x0 + j)), maskV), 4);
        const __m256i n0 = Nodes(pairWords, c0, F, nTop), n1 = Nodes(pairWords, c1, F, nTop);
        const __m256i n2 = Nodes(pairWords, c2, F, nTop);
        const __m256i far = _mm256_or_si256(_mm256_or_si256(Far(n0, prev0), Far(n1, prev1)), Far(n2, prev2));
        __m256i near = _mm256_andnot_si256(far, _mm256_set1_epi32(-1));
        if (!havePrev) near = _mm256_blend_epi32(near, _mm256_setzero_si256(), 1);
        Store(nearMask + j, near);
        Store(offsets + j,
              _mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(n0, nV), n1), nV), n2), c6));
        Store(useSecond + j, _mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_srli_epi32(P, 24), c3), _mm256_set1_epi32(-1)));
        prev0 = _mm256_extract_epi32(n0, 7);
        prev1 = _mm256_extract_epi32(n1, 7);
        prev2 = _mm256_extract_epi32(n2, 7);
        havePrev = true;
      }
      in += 4 * j;
    }
    for (; j < cn; ++j) {
      const uint8_t* px = in;
      if (--left == 0) {
        in += 4;
        left = repeat;
      }
      nodesOf(j, px);
    }
    // The amounts (a near pixel's are the mean with the last non-white
    // pixel's), the thresholds and the patterns of a dot and of none.
    for (int32_t j = 0; j < cn; ++j) {
      if (offsets[j] < 0) {
        Store(amount[j], _mm256_setzero_si256());
        Store(limit[j], never);  // T[0], at most 255, may be added below
        Store(dotId[j], _mm256_setzero_si256());
        Store(noneId[j], _mm256_setzero_si256());
        continue;
      }
      const uint8_t* entry = (useSecond[j] ? secondary : primary) + offsets[j];
      uint32_t low;
      uint16_t high;
      std::memcpy(&low, entry, 4);
      std::memcpy(&high, entry + 4, 2);
      __m256i A = _mm256_cvtepu8_epi32(_mm_insert_epi16(_mm_cvtsi32_si128(static_cast<int>(low)), high, 2));
      const ColourColumn& col = columns[static_cast<uint32_t>(x0 + j) & mask];
      const __m256i mean = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(A, prev), _mm256_set1_epi32(1 - col.b)), 1);
      A = _mm256_blendv_epi8(A, mean, _mm256_set1_epi32(nearMask[j]));
      prev = A;
      Store(amount[j], A);
      // e >= T[A] + d, as e > T[A] + d - 1; lanes 6 and 7 never.
#ifdef KV_COLOUR_BYTE_THRESHOLDS
      if (byteThresholds) Store(limit[j], Load(col.limit));  // T[A] added below
      else
#endif
        Store(limit[j], _mm256_add_epi32(Load(col.limit), _mm256_and_si256(six, _mm256_i32gather_epi32(T, A, 4))));
      const __m256i over0 = _mm256_cmpgt_epi32(A, L0), over1 = _mm256_cmpgt_epi32(A, L1);
      const __m256i d1 = _mm256_set1_epi32(col.b ? kIdD1b1 : kIdD1b0);
      Store(dotId[j], _mm256_and_si256(six, _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_set1_epi32(kIdD2), d1, over1),
                                                               _mm256_set1_epi32(kIdP8442), over0)));
      Store(noneId[j], _mm256_and_si256(six, _mm256_blendv_epi8(_mm256_set1_epi32(kIdGN), _mm256_set1_epi32(kIdP8442), over0)));
    }
#ifdef KV_COLOUR_BYTE_THRESHOLDS
    if (byteThresholds)
      for (int32_t j = 0; j < cn; j += 8) AddByteThresholds(tBytes, amount + j, limit + j);
#endif
    // The error chain.
    for (int32_t j = 0; j < cn; ++j) {
      const __m256i c = _mm256_add_epi32(Load(cell[j]), win[0]);
      const __m256i A = Load(amount[j]);
      const __m256i e0 = _mm256_add_epi32(A, _mm256_srai_epi32(_mm256_add_epi32(c, c16), 5));
      const __m256i fired = _mm256_cmpgt_epi32(e0, Load(limit[j]));
      const __m256i e = _mm256_sub_epi32(e0, _mm256_and_si256(fired, c255));
      // White pixels: pattern 0 whatever e is.
      const __m256i idDot = Load(dotId[j]), idNone = Load(noneId[j]);
      const __m256i id = _mm256_blendv_epi8(idNone, idDot, fired);
      // Cell x + 1's share, on the short path the next pixel waits for:
      // both patterns' shares are worked out before the decision.
      const __m256i next = _mm256_blendv_epi8(_mm256_mullo_epi32(ById(w.right[1], idNone), e0),
                                              _mm256_mullo_epi32(ById(w.right[1], idDot), _mm256_sub_epi32(e0, c255)),
                                              fired);
      // The cells on the left: cell x - kReach is complete with this
      // pixel's share; cell x starts with its own share and the carry from
      // the pixel before (unless the pattern drops it).
#pragma GCC unroll 8
      for (int d = 1; d <= kReach; ++d) lw[d] = _mm256_add_epi32(lw[d], _mm256_mullo_epi32(ById(w.left[d], id), e));
      Store(sums[j], lw[kReach]);
#pragma GCC unroll 8
      for (int d = kReach; d > 1; --d) lw[d] = lw[d - 1];
      lw[1] = _mm256_add_epi32(_mm256_mullo_epi32(ById(w.own, id), e), _mm256_and_si256(ById(w.keep, id), carried));
      carried = _mm256_mullo_epi32(ById(w.carry, id), e);
      dots[j] = static_cast<uint8_t>(_mm256_movemask_ps(_mm256_castsi256_ps(fired)) & 0x3F);
      win[0] = _mm256_add_epi32(win[1], next);
#pragma GCC unroll 8
      for (int d = 1; d + 1 < kReach; ++d)
        win[d] = _mm256_add_epi32(win[d + 1], _mm256_mullo_epi32(ById(w.right[d + 1], id), e));
      win[kReach - 1] = _mm256_mullo_epi32(ById(w.right[kReach], id), e);
    }
    }
    // Output bits, eight pixels at a time.
    int32_t j = 0;
    for (; j + 8 <= cn; j += 8) {
      uint64_t m8;
      std::memcpy(&m8, dots + j, 8);
      for (int k = 0; k < 6; ++k) planes[k].Put8(kReverse.v[_pext_u64(m8, 0x0101010101010101ull << k)]);
    }
    for (; j < cn; ++j)
      for (int k = 0; k < 6; ++k) planes[k].Put1((dots[j] >> k) & 1u);
    // The cells completed in the chunk: x0 - kReach .. x0 + cn - kReach - 1.
    ScatterCells(sums, cn, rows, x0 - kReach);
    done += cn;
  }
  // The last kReach cells (no pixel follows them), then the shares to the
  // right of the line.
  const int32_t end = l.startX + l.count;
  for (int d = kReach; d >= 1; --d) Store(sums[kReach - d], lw[d]);
  ScatterCells(sums, kReach, rows, end - kReach);
  alignas(32) int32_t after[kReach][8];
  for (int d = 0; d < kReach; ++d) Store(after[d], win[d]);
  for (int d = 0; d < kReach; ++d)
    for (int k = 0; k < 6; ++k) rows[k][end + d] += after[d][k];
  for (PlanePacker& p : planes) p.Finish();
}

}  // namespace
}  // namespace kv::tone

#undef KV_VECTOR
