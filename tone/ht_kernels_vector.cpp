// The two-bit and one-bit colour kernels on 256-bit vectors (run when the
// processor has them). They give the same bits and leave the same error
// rows as the plain forms in ht_kernels.cpp: a pixel's decisions are
// worked out without branches, its shares to the right are kept in a
// window of registers as the line is walked, and its shares to the next
// line's cells on its left are summed after the walk, eight cells at a
// time (see ht_spread_table.h).
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "tone/ht_object.h"
#include "tone/ht_spread_table.h"

#define KV_VECTOR __attribute__((target("avx2"), always_inline)) inline

namespace kv::tone {
namespace {

template <typename T>
const T* SlotOf(const HalftoneObject& o, int slot) {
  return static_cast<const T*>(o.buffers[slot].address);
}

constexpr int32_t Offset(uint32_t b) { return b < 8 ? 24 : b <= 128 ? 20 : b <= 247 ? -20 : -24; }

const uint16_t* MatrixRow(const HalftoneObject& o, int32_t line) {
  int32_t r = line % o.matrixHeight;
  if (r < 0) r += o.matrixHeight;
  return SlotOf<uint16_t>(o, kSlotMatrix) + static_cast<size_t>(r) * o.matrixWidth;
}

inline uint32_t KeptBits(const uint8_t* out, int startSlot) {
  return startSlot ? out[0] & (0xFFu << (8 - startSlot)) & 0xFF : 0;
}

// ---------------------------------------------------------------------------
// One error row's walk: the window of shares to the right, and the record
// of each pixel's own cell, its shares to the left and its pattern.

constexpr int kChunk = 256;  // pixels walked before their left shares are summed
constexpr int kBuffer = kChunk + 2 * kSpreadLeft + 16;

template <const SpreadTable& T>
struct RowWalk {
  static constexpr int kWords = (T.right + 7) / 8;  // 8 cells per register
  static constexpr int kKeep = T.left;             // pixels whose left shares reach the next chunk
  int32_t* row;
  alignas(32) int32_t e[kBuffer];     // each pixel's error
  alignas(32) int32_t id[kBuffer];    // and pattern
  alignas(32) int32_t base[kBuffer];  // cell x's share and carry (or the old value before the line)
  alignas(32) int32_t err[kBuffer];   // the error, 0 for a pattern without cells to the left
  alignas(32) int32_t lid[kBuffer];   // left id
};

// The shares to the right of the pixel reached: lane j of word k is cell
// x + 8k + j (a local of the walk, kept in registers).
template <const SpreadTable& T>
struct Window {
  __m256i v[RowWalk<T>::kWords];
};

template <const SpreadTable& T>
KV_VECTOR void WalkStart(RowWalk<T>& w, Window<T>& win, int32_t* row, int32_t startX) {
#pragma GCC unroll 4
  for (int k = 0; k < RowWalk<T>::kWords; ++k) win.v[k] = _mm256_setzero_si256();
  w.row = row;
  // The cells left of the line keep their value and take the shares of
  // the line's first pixels; they carry nothing.
  for (int i = 0; i < RowWalk<T>::kKeep; ++i) {
    w.base[i] = row[startX - RowWalk<T>::kKeep + i];
    w.err[i] = 0;
    w.lid[i] = 0;
    w.e[i] = 0;
    w.id[i] = 0;
  }
}

// Moves the window on by a cell, with the shares of pattern `id` for
// error e.
template <const SpreadTable& T>
KV_VECTOR void WalkStep(Window<T>& win, int id, int32_t e) {
  constexpr int kW = RowWalk<T>::kWords;
  const __m256i ev = _mm256_set1_epi32(e);
  const __m256i eh = _mm256_srai_epi32(ev, 1);
  const __m256i* weight = reinterpret_cast<const __m256i*>(T.rightWeight[id]);
  const __m256i* half = reinterpret_cast<const __m256i*>(T.rightHalf[id]);
#pragma GCC unroll 4
  for (int k = 0; k < kW; ++k) {
    const __m256i next = k + 1 < kW ? win.v[k + 1] : _mm256_setzero_si256();
    const __m256i moved = _mm256_alignr_epi8(_mm256_permute2x128_si256(win.v[k], next, 0x21), win.v[k], 4);
    __m256i add = _mm256_mullo_epi32(_mm256_load_si256(weight + k), ev);
    if constexpr (T.half) add = _mm256_add_epi32(add, _mm256_and_si256(_mm256_load_si256(half + k), eh));
    win.v[k] = _mm256_add_epi32(moved, add);
  }
}

// Entry i of a table of kSpreadIds for each lane's id (ids above 7 read the
// second half).
KV_VECTOR __m256i Lookup(const int32_t* table, __m256i id, __m256i upper) {
  const __m256i lo = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(table)), id);
  const __m256i hi = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 8)), id);
  return _mm256_blendv_epi8(lo, hi, upper);
}

// Works out entries [from, to) of the buffer from the walk's errors and
// patterns: each cell's own share and the carry into it, and what its
// left shares need.
template <const SpreadTable& T>
KV_VECTOR void WalkRecord(RowWalk<T>& w, int from, int to) {
  const __m256i seven = _mm256_set1_epi32(7);
  for (int i = from; i < to; i += 8) {
    const __m256i id = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.id + i));
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.e + i));
    const __m256i idBefore = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.id + i - 1));
    const __m256i eBefore = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.e + i - 1));
    const __m256i up = _mm256_cmpgt_epi32(id, seven);
    const __m256i upBefore = _mm256_cmpgt_epi32(idBefore, seven);
    __m256i own = _mm256_mullo_epi32(Lookup(T.xWeight, id, up), e);
    __m256i carry = _mm256_mullo_epi32(Lookup(T.cWeight, idBefore, upBefore), eBefore);
    if constexpr (T.xcHalf) {
      own = _mm256_add_epi32(own, _mm256_and_si256(Lookup(T.xHalf, id, up), _mm256_srai_epi32(e, 1)));
      carry = _mm256_add_epi32(carry, _mm256_and_si256(Lookup(T.cHalf, idBefore, upBefore), _mm256_srai_epi32(eBefore, 1)));
    }
    carry = _mm256_and_si256(carry, Lookup(T.keep, id, up));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.base + i), _mm256_add_epi32(own, carry));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.err + i), _mm256_and_si256(Lookup(T.hasLeft, id, up), e));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.lid + i), Lookup(T.leftId, id, up));
  }
}

// Cell `at`'s final value: its base and the left shares of the pixels after it.
template <const SpreadTable& T>
inline int32_t LeftSum(const RowWalk<T>& w, int at) {
  int32_t v = w.base[at];
  for (int d = 1; d <= T.left; ++d) v += T.LeftShare(d, w.lid[at + d], w.err[at + d]);
  return v;
}

// Writes cells [0, n) of the buffer into the row at `org`; eight at a time,
// the rest one by one.
template <const SpreadTable& T, bool kTail>
KV_VECTOR void WalkWrite(const RowWalk<T>& w, int32_t org, int n) {
  if (n < 0 || n > kChunk + RowWalk<T>::kKeep + 8) __builtin_unreachable();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i acc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.base + i));
    for (int d = 1; d <= T.left; ++d) {
      const __m256i id = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.lid + i + d));
      const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.err + i + d));
      const __m256i weight =
          _mm256_permutevar8x32_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(T.leftWeight[d])), id);
      acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(weight, e));
      if constexpr (T.half) {
        const __m256i half =
            _mm256_permutevar8x32_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(T.leftHalf[d])), id);
        acc = _mm256_add_epi32(acc, _mm256_and_si256(half, _mm256_srai_epi32(e, 1)));
      }
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.row + org + i), acc);
  }
  if constexpr (kTail) {
    for (; i < n; ++i) w.row[org + i] = LeftSum(w, i);
  }
}

// After a chunk of `filled` buffer entries: writes the cells whose left
// shares are all known and moves the rest to the front. Returns how far
// the buffer's origin moved.
template <const SpreadTable& T>
KV_VECTOR int WalkFlush(RowWalk<T>& w, int32_t org, int filled) {
  const int n = (filled - RowWalk<T>::kKeep) & ~7;
  WalkWrite<T, false>(w, org, n);
  const int rest = filled - n;
  std::memmove(w.base, w.base + n, sizeof(int32_t) * rest);
  std::memmove(w.e, w.e + n, sizeof(int32_t) * rest);
  std::memmove(w.id, w.id + n, sizeof(int32_t) * rest);
  std::memmove(w.err, w.err + n, sizeof(int32_t) * rest);
  std::memmove(w.lid, w.lid + n, sizeof(int32_t) * rest);
  return n;
}

// At the end of the line: writes every cell left, and adds the window to
// the cells after the line.
template <const SpreadTable& T>
KV_VECTOR void WalkFinish(RowWalk<T>& w, const Window<T>& win, int32_t org, int filled, int32_t end) {
  for (int i = filled; i < filled + T.left + 8; ++i) {
    w.err[i] = 0;
    w.lid[i] = 0;
  }
  WalkWrite<T, true>(w, org, filled);
  alignas(32) int32_t after[8 * RowWalk<T>::kWords];
  for (int k = 0; k < RowWalk<T>::kWords; ++k) _mm256_store_si256(reinterpret_cast<__m256i*>(after + 8 * k), win.v[k]);
  for (int j = 0; j < T.right; ++j) w.row[end + j] += after[j];
}

// ---------------------------------------------------------------------------
// Two-bit kernels.

constexpr int kIdDrop = 0, kIdPassOn = 1;

template <TwoBitKernel K>
struct TwoBitPatterns;

template <>
struct TwoBitPatterns<TwoBitKernel::Square> {
  static constexpr SpreadEntry kList[] = {{&kDrop, true},    {&kPassOn, true}, {&kP8442, true}, {&kSqD1b0, true},
                                          {&kSqD1b1, true},  {&kSqD2, true},   {&kSqD3b0, true}, {&kSqD3b1, true},
                                          {&kGN, true},      {&kSqSmallN, true}};
  static int Dot(int a, int b, const int32_t* L) { return a > L[0] ? 2 : a > L[1] ? 3 + b : a > L[2] ? 5 : 6 + b; }
  static int NoDot(int layer, int a, int, const int32_t* L) { return layer == 0 ? 2 : layer == 1 ? (a > L[0] ? 2 : 8) : 9; }
};
template <>
struct TwoBitPatterns<TwoBitKernel::Tall> {
  static constexpr SpreadEntry kList[] = {{&kDrop, true}, {&kPassOn, true}, {&kTD0, true}, {&kTD1, true},
                                          {&kTD2, true},  {&kTD3, true},    {&kTN1, true}};
  static int Dot(int a, int, const int32_t* L) { return a > L[0] ? 2 : a > L[1] ? 3 : a > L[2] ? 4 : 5; }
  static int NoDot(int, int a, int, const int32_t* L) { return a > L[1] ? 3 : 6; }
};
template <>
struct TwoBitPatterns<TwoBitKernel::K720x360> {
  static constexpr SpreadEntry kList[] = {{&kDrop, true}, {&kPassOn, true}, {&kWD0, true},
                                          {&kM7, true},   {&kM3, true},     {&kMN, true}};
  static int Dot(int a, int, const int32_t*) { return a >= 12 ? 2 : a >= 7 ? 3 : 4; }
  static int NoDot(int, int, int, const int32_t*) { return 5; }
};
template <>
struct TwoBitPatterns<TwoBitKernel::Wide> {
  static constexpr SpreadEntry kList[] = {{&kDrop, true}, {&kPassOn, true}, {&kWD0, true}, {&kWD1, true},
                                          {&kWD2, true},  {&kWN0, true},    {&kWN1, true}};
  static int Dot(int a, int, const int32_t* L) { return a > L[0] ? 2 : a > L[1] ? 3 : 4; }
  static int NoDot(int, int, int b, const int32_t*) { return b ? 6 : 5; }
};
template <>
struct TwoBitPatterns<TwoBitKernel::K2880x720> {
  static constexpr SpreadEntry kList[] = {{&kDrop, true}, {&kPassOn, true}, {&kWD2, true}, {&kM3, true},
                                          {&kK25, true},  {&kK1, true},     {&kKN16, true}, {&kKN2, true},
                                          {&kWN0, true},  {&kWN1, true}};
  static int Dot(int a, int, const int32_t*) { return a >= 16 ? 2 : a >= 6 ? 3 : a >= 2 ? 4 : 5; }
  static int NoDot(int, int a, int b, const int32_t*) { return a >= 16 ? 6 : a >= 2 ? 7 : b ? 9 : 8; }
};

template <TwoBitKernel K>
inline constexpr SpreadTable kTwoBitTable = MakeSpreadTable(TwoBitPatterns<K>::kList);

// The record of a dot-table level for the three layers (lanes large,
// medium, small, and a fourth lane that never takes part), as 16-bit
// values: amounts, thresholds (the column's offset is added per pixel),
// the patterns of a dot and of no dot, their weights of cell x + 1, and
// -1 in `live` where the layer may take a dot (0 for white).
enum : int { kLevelAmount = 0, kLevelThreshold = 4, kLevelDot = 8, kLevelNone = 12, kLevelDotNext = 16,
             kLevelNoneNext = 20, kLevelLive = 24, kLevelSize = 28 };

template <TwoBitKernel K>
void BuildTwoBitLevels(HalftoneObject& o) {
  using P = TwoBitPatterns<K>;
  constexpr const SpreadTable& T = kTwoBitTable<K>;
  constexpr bool kAllLayers = K == TwoBitKernel::K720x360;
  const uint16_t* amounts = SlotOf<uint16_t>(o, kSlotDotAmounts);
  const int32_t* Th = SlotOf<int32_t>(o, kSlotThresholds);
  const int32_t* L = o.spreadLimits;
  for (int b = 0; b < 2; ++b) {
    for (int k = 0; k < 256; ++k) {
      int16_t* e = o.levels[b][k];
      const int32_t amount[3] = {amounts[4 * k + 2], amounts[4 * k + 1], amounts[4 * k]};
      for (int r = 0; r < 3; ++r) {
        const int a = amount[r];
        const bool drop = !kAllLayers && r < 2 && a == 0;
        const int dot = P::Dot(a, b, L), none = drop ? kIdDrop : P::NoDot(r, a, b, L);
        e[kLevelAmount + r] = static_cast<int16_t>(a);
        e[kLevelThreshold + r] = static_cast<int16_t>(Th[a]);
        e[kLevelDot + r] = static_cast<int16_t>(dot);
        e[kLevelNone + r] = static_cast<int16_t>(none);
        e[kLevelDotNext + r] = static_cast<int16_t>(T.rightWeight[dot][0]);
        e[kLevelNoneNext + r] = static_cast<int16_t>(T.rightWeight[none][0]);
      }
      e[kLevelThreshold + 3] = 0x7FFF;
      e[kLevelLive] = e[kLevelLive + 1] = e[kLevelLive + 2] = -1;
    }
    // White: no layer takes a dot, each drops its cell and keeps the carry.
    int16_t* w = o.levels[b][256];
    for (int i = 0; i < kLevelSize; ++i) w[i] = 0;
    for (int r = 0; r < 4; ++r) w[kLevelThreshold + r] = 0x7FFF;
  }
  o.levelsKernel = 1 + static_cast<int32_t>(K);
}

// a where the mask m is all ones, b where it is 0.
inline int32_t Select(int32_t m, int32_t a, int32_t b) { return b ^ ((a ^ b) & m); }

// Packs two-bit values into bytes from a start slot (the bits before it
// are 0, as the plain kernel leaves them).
struct Packer2 {
  uint8_t* out;
  uint32_t acc = 0;
  int slot;
  Packer2(uint8_t* o, int s) : out(o), slot(s) {}
  void Put(const int32_t* v, int n) {
    for (int i = 0; i < n; ++i) {
      acc |= static_cast<uint32_t>(v[i]) << (6 - 2 * slot);
      if (++slot == 4) {
        *out++ = static_cast<uint8_t>(acc);
        acc = 0;
        slot = 0;
      }
    }
  }
  void Finish() {
    if (slot != 0) *out = static_cast<uint8_t>(acc);
  }
};

// Whether input pixels [from, from + n) are all white.
inline bool AllWhite(const uint8_t* in, int32_t from, int32_t n, bool pairs, int shift) {
  const uint8_t* p = pairs ? in + 2 * from : in + (from >> shift);
  const int32_t bytes = pairs ? 2 * n : ((from + n - 1) >> shift) - (from >> shift) + 1;
  uint32_t all = 0xFF;
  for (int32_t i = 0; i < bytes; ++i) all &= p[i];
  return all == 0xFF;
}

// Per column of the matrix row: the offsets added to the layers'
// thresholds, the jitter and the spare bit.
struct alignas(32) TwoBitColumn {
  int32_t offset[4];
  uint32_t jitter;
  uint32_t spare;
};

// Three rows' cells [from, from + n) side by side, four to a pixel.
KV_VECTOR void Interleave(const int32_t* a, const int32_t* b, const int32_t* c, int n, int32_t* out) {
  for (int i = 0; i < n; ++i) {
    out[4 * i] = a[i];
    out[4 * i + 1] = b[i];
    out[4 * i + 2] = c[i];
    out[4 * i + 3] = 0;
  }
}

// The opposite: four-to-a-pixel values [0, n) (n a multiple of 8 or the
// buffer has room up to one) into three arrays.
KV_VECTOR void Deinterleave(const int32_t* in, int n, int32_t* a, int32_t* b, int32_t* c) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (int i = 0; i < n; i += 8) {
    const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
    const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i + 8));
    const __m256i r2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i + 16));
    const __m256i r3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i + 24));
    const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpackhi_epi32(r0, r1);
    const __m256i t2 = _mm256_unpacklo_epi32(r2, r3), t3 = _mm256_unpackhi_epi32(r2, r3);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + i),
                        _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(t0, t2), order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + i),
                        _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(t0, t2), order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + i),
                        _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(t1, t3), order));
  }
}

KV_VECTOR __m128i Level(const int16_t* e, int field) {
  return _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(e + field)));
}

template <TwoBitKernel K>
__attribute__((target("avx2"))) void TwoBitVector(HalftoneObject& o, const HtLine& l) {
  ClearByContinuity(o, 3, l.line, l.startX, l.count);
  if (l.count == 0) return;
  if (o.levelsKernel != 1 + static_cast<int32_t>(K)) BuildTwoBitLevels<K>(o);
  constexpr const SpreadTable& T = kTwoBitTable<K>;
  using Walk = RowWalk<kTwoBitTable<K>>;
  const uint16_t* J = SlotOf<uint16_t>(o, kSlotTable1);
  const uint32_t period = J[0];
  const uint32_t mask = static_cast<uint32_t>(o.matrixWidth - 1);
  const uint16_t* m = MatrixRow(o, l.line);
  constexpr bool k360 = K == TwoBitKernel::K720x360;
  TwoBitColumn columns[256];
  for (uint32_t c = 0; c <= mask; ++c) {
    const uint32_t m1 = m[c], m2 = m[(c + 24) & mask];
    const int32_t a = Offset(m1 & 0xFE);
    columns[c] = TwoBitColumn{{k360 ? a : 0, k360 ? -a : a, a, 0}, m2 % period + 1, m1 & 1};
  }
  const bool pairs = K == TwoBitKernel::Tall && o.settings.scaleCode == -1;
  const int shift = o.settings.scaleCode == 1 ? 1 : 0;
  Walk wl, wm, ws;
  Window<kTwoBitTable<K>> vl, vm, vs;
  WalkStart(wl, vl, ErrorRow(o, 0), l.startX);
  WalkStart(wm, vm, ErrorRow(o, 1), l.startX);
  WalkStart(ws, vs, ErrorRow(o, 2), l.startX);
  constexpr int kKeep = Walk::kKeep;
  static_assert(T.ids <= kSpreadIds);
  int32_t org = l.startX - kKeep;
  int filled = kKeep;
  int32_t* const rowL = wl.row;
  int32_t* const rowM = wm.row;
  int32_t* const rowS = ws.row;
  alignas(32) int32_t cells[4 * (kChunk + 8)];  // the rows' cells x + 1, four to a pixel
  alignas(32) int32_t errs[4 * (kChunk + 8)], pats[4 * (kChunk + 8)];
  int32_t dots[kChunk];
  static constexpr int32_t kDotOf[8] = {0, 3, 2, 0, 1, 0, 0, 0};  // by the lanes that took a dot
  Packer2 pack(l.out, l.startSlot);
  const __m128i c16 = _mm_set1_epi32(16), c255 = _mm_set1_epi32(255);
  const __m128i passOn = _mm_set1_epi32(kIdPassOn);
  // The value of the cell each layer's walk has reached.
  __m128i c = _mm_setr_epi32(rowL[l.startX], rowM[l.startX], rowS[l.startX], 0);
  for (int32_t done = 0; done < l.count;) {
    const int32_t n = std::min<int32_t>(kChunk, l.count - done);
    const int32_t x0 = l.startX + done;
    if (n > T.right && AllWhite(l.in, done, n, pairs, shift)) {
      // A white run: every cell is dropped (the first takes the carry) and
      // nothing is spread; the window empties.
      for (int32_t j = 0; j < n; ++j) dots[j] = 0;
      for (Walk* w : {&wl, &wm, &ws}) {
        std::memset(w->e + filled, 0, sizeof(int32_t) * n);
        std::memset(w->id + filled, 0, sizeof(int32_t) * n);
      }
      for (Window<kTwoBitTable<K>>* v : {&vl, &vm, &vs})
        for (__m256i& word : v->v) word = _mm256_setzero_si256();
      const int32_t after = x0 + n;
      c = _mm_setr_epi32(rowL[after], rowM[after], rowS[after], 0);
    } else {
    Interleave(rowL + x0 + 1, rowM + x0 + 1, rowS + x0 + 1, n, cells);
    for (int32_t j = 0; j < n; ++j) {
      const int32_t i = done + j;
      const int32_t x = x0 + j;
      uint32_t v;
      int32_t complement = 0;
      if (pairs) {
        const uint32_t p = l.in[2 * i], q = l.in[2 * i + 1];
        v = p < q ? p : q;
        complement = -static_cast<int32_t>((p ^ q) == 255);
      } else {
        v = l.in[i >> shift];
      }
      const TwoBitColumn& col = columns[static_cast<uint32_t>(x) & mask];
      const uint32_t k = J[col.jitter + v];
      const int16_t* e = o.levels[col.spare][v == 255 ? 256 : k];
      // Cell x + 1 without this pixel's share, which is added below on the
      // short path the next pixel waits for.
      const __m128i wL = _mm256_castsi256_si128(vl.v[0]), wM = _mm256_castsi256_si128(vm.v[0]);
      const __m128i wS = _mm256_castsi256_si128(vs.v[0]);
      const __m128i lm = _mm_unpacklo_epi32(wL, wM);  // L0 M0 L1 M1
      const __m128i ahead = _mm_blend_epi32(_mm_unpackhi_epi64(lm, lm), _mm_shuffle_epi32(wS, 0x55), 4);
      const __m128i next = _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(cells + 4 * j)), ahead);
      const __m128i f = _mm_add_epi32(Level(e, kLevelAmount), _mm_srai_epi32(_mm_add_epi32(c, c16), 5));
      const __m128i th = _mm_add_epi32(Level(e, kLevelThreshold),
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(col.offset)));
      const __m128i g = _mm_and_si128(_mm_cmpgt_epi32(f, th), Level(e, kLevelLive));
      const __m128i above = _mm_or_si128(_mm_slli_si128(g, 4), _mm_slli_si128(g, 8));
      const __m128i fired = _mm_andnot_si128(above, g);
      const __m128i half = _mm_srai_epi32(c, 1);
      const __m128i fDot = _mm_sub_epi32(f, c255);
      const __m128i err = _mm_blendv_epi8(_mm_blendv_epi8(f, fDot, fired), half, above);
      const __m128i pat = _mm_blendv_epi8(_mm_blendv_epi8(Level(e, kLevelNone), Level(e, kLevelDot), fired), passOn, above);
      const __m128i share = _mm_blendv_epi8(_mm_blendv_epi8(_mm_mullo_epi32(Level(e, kLevelNoneNext), f),
                                                           _mm_mullo_epi32(Level(e, kLevelDotNext), fDot), fired),
                                            half, above);
      c = _mm_add_epi32(next, share);
      _mm_store_si128(reinterpret_cast<__m128i*>(errs + 4 * j), err);
      _mm_store_si128(reinterpret_cast<__m128i*>(pats + 4 * j), pat);
      const int32_t dot = kDotOf[_mm_movemask_ps(_mm_castsi128_ps(fired)) & 7];
      dots[j] = Select(complement & -static_cast<int32_t>(k == 0), 1, dot);
      WalkStep(vl, _mm_cvtsi128_si32(pat), _mm_cvtsi128_si32(err));
      WalkStep(vm, _mm_extract_epi32(pat, 1), _mm_extract_epi32(err, 1));
      WalkStep(vs, _mm_extract_epi32(pat, 2), _mm_extract_epi32(err, 2));
    }
    Deinterleave(errs, n, wl.e + filled, wm.e + filled, ws.e + filled);
    Deinterleave(pats, n, wl.id + filled, wm.id + filled, ws.id + filled);
    }
    pack.Put(dots, n);
    WalkRecord(wl, filled, filled + n);
    WalkRecord(wm, filled, filled + n);
    WalkRecord(ws, filled, filled + n);
    filled += n;
    done += n;
    if (done < l.count) {
      const int moved = WalkFlush(wl, org, filled);
      WalkFlush(wm, org, filled);
      WalkFlush(ws, org, filled);
      org += moved;
      filled -= moved;
    }
  }
  pack.Finish();
  const int32_t end = l.startX + l.count;
  WalkFinish(wl, vl, org, filled, end);
  WalkFinish(wm, vm, org, filled, end);
  WalkFinish(ws, vs, org, filled, end);
}

}  // namespace

bool VectorKernels() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

void TwoBitLineVector(HalftoneObject& o, TwoBitKernel kernel, const HtLine& l) {
  switch (kernel) {
    case TwoBitKernel::Square: return TwoBitVector<TwoBitKernel::Square>(o, l);
    case TwoBitKernel::Tall: return TwoBitVector<TwoBitKernel::Tall>(o, l);
    case TwoBitKernel::Wide: return TwoBitVector<TwoBitKernel::Wide>(o, l);
    case TwoBitKernel::K720x360: return TwoBitVector<TwoBitKernel::K720x360>(o, l);
    case TwoBitKernel::K2880x720: return TwoBitVector<TwoBitKernel::K2880x720>(o, l);
  }
}

}  // namespace kv::tone
