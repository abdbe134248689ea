// The two-bit kernels' lines-together wavefront (ht_twobit_wave.h) for
// processors with AVX2: the sixteen lanes as two 256-bit halves, the
// decisions as lane masks and blends, the patterns' weights looked up by a
// byte shuffle of sixteen-entry tables. The lanes start and stop one after
// the other, so the lines' ends are screened in the lanes too.
#define KV_WAVE_TARGET "avx2"
#define KV_WAVE_RAMP 1
#include "tone/ht_twobit_wave.h"

namespace kv::tone {
namespace {

// Sixteen 32-bit lanes; as a lane set, every bit of a lane set or clear.
struct V {
  __m256i h[2];
};

KV_WAVE_INLINE V Set(int32_t c) {
  const __m256i v = _mm256_set1_epi32(c);
  return V{{v, v}};
}
KV_WAVE_INLINE V Load(const int32_t* p) {
  return V{{_mm256_load_si256(reinterpret_cast<const __m256i*>(p)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 8))}};
}
KV_WAVE_INLINE void Store(int32_t* p, V v) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(p), v.h[0]);
  _mm256_store_si256(reinterpret_cast<__m256i*>(p + 8), v.h[1]);
}
#define KV_LANEWISE(name, op)                                                           \
  KV_WAVE_INLINE V name(V a, V b) { return V{{op(a.h[0], b.h[0]), op(a.h[1], b.h[1])}}; }
KV_LANEWISE(Add, _mm256_add_epi32)
KV_LANEWISE(Sub, _mm256_sub_epi32)
KV_LANEWISE(And, _mm256_and_si256)
KV_LANEWISE(Or, _mm256_or_si256)
KV_LANEWISE(AndNot, _mm256_andnot_si256)  // ~a & b
KV_LANEWISE(Greater, _mm256_cmpgt_epi32)
KV_LANEWISE(Equal, _mm256_cmpeq_epi32)
#undef KV_LANEWISE
KV_WAVE_INLINE V Srai(V a, int n) { return V{{_mm256_srai_epi32(a.h[0], n), _mm256_srai_epi32(a.h[1], n)}}; }
KV_WAVE_INLINE V Slli(V a, int n) { return V{{_mm256_slli_epi32(a.h[0], n), _mm256_slli_epi32(a.h[1], n)}}; }
KV_WAVE_INLINE V Srli(V a, int n) { return V{{_mm256_srli_epi32(a.h[0], n), _mm256_srli_epi32(a.h[1], n)}}; }
// m ? b : a, lane by lane.
KV_WAVE_INLINE V Select(V a, V m, V b) {
  return V{{_mm256_blendv_epi8(a.h[0], b.h[0], m.h[0]), _mm256_blendv_epi8(a.h[1], b.h[1], m.h[1])}};
}

// The lane ops of the pattern chains (ht_twobit_wave.h).
KV_WAVE_INLINE V Id(int id) { return Set(id); }
struct Ops256 {
  using Vec = V;
  using Mask = V;
  static KV_WAVE_INLINE V Id(int id) { return kv::tone::Id(id); }
  static KV_WAVE_INLINE V Gt(V a, int32_t c) { return Greater(a, Set(c)); }
  static KV_WAVE_INLINE V Select(V p, V m, V q) { return kv::tone::Select(p, m, q); }
};

// A layer passed on spreads half its cell: the error is halved before the
// spread (the same terms as the half shares), so the pattern's weights are
// whole and the kernels but 2880x720 have no half shares.
inline constexpr Pattern kPassOnHalved = PB().At(1, 1).Done(1, 0);
constexpr const Pattern& Spreads(const Pattern* p) { return p == &kPassOnPattern ? kPassOnHalved : *p; }

// The kernel's weights by pattern id as bytes, sixteen ids to a row and
// the row twice (a 256-bit register's halves) for a byte shuffle: the
// weight of each cell, and 0xFF where the share is half the error.
template <TwoBitKernel K>
struct ByteTable {
  static constexpr int D = WaveTable<K>::D;
  alignas(32) uint8_t w[D][32] = {};
  alignas(32) uint8_t h[D][32] = {};
  alignas(32) uint8_t wx[32] = {}, hx[32] = {}, wc[32] = {}, hc[32] = {};
};

constexpr void SetByteWeight(int8_t w, int id, uint8_t* weight, uint8_t* half) {
  if (w < 0 && w != kHalf) throw "weight beyond a byte";
  for (int at : {id, id + 16}) {
    if (w == kHalf) half[at] = 0xFF;
    else weight[at] = static_cast<uint8_t>(w);
  }
}

template <TwoBitKernel K>
constexpr ByteTable<K> MakeByteTable() {
  ByteTable<K> t;
  int id = 0;
  for (const Pattern* q : WaveList<K>::list) {
    const Pattern& p = Spreads(q);
    for (int i = 0; i < p.n; ++i) {
      const int d = WaveTable<K>::RL + p.taps[i].dx;
      SetByteWeight(p.taps[i].w, id, t.w[d], t.h[d]);
    }
    SetByteWeight(p.wx, id, t.wx, t.hx);
    SetByteWeight(p.wc, id, t.wc, t.hc);
    ++id;
  }
  return t;
}

template <TwoBitKernel K>
inline constexpr ByteTable<K> kBytes = MakeByteTable<K>();

// A pattern id lane as shuffle indexes: the id in the low byte and zeros
// above it (a weight), or the id in every byte (a half-share mask).
struct Ids {
  __m256i w[2], h[2];
};
KV_WAVE_INLINE Ids ShuffleIds(V id) {
  const __m256i zeroAbove = _mm256_set1_epi32(static_cast<int32_t>(0x80808000u));
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4, 4,
                                          8, 8, 8, 8, 12, 12, 12, 12);
  Ids s;
  for (int h = 0; h < 2; ++h) {
    s.w[h] = _mm256_or_si256(id.h[h], zeroAbove);
    s.h[h] = _mm256_shuffle_epi8(id.h[h], spread);
  }
  return s;
}

KV_WAVE_INLINE __m256i Row16(const uint8_t* row) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(row)); }

// The share of a cell whose weights are the rows `w` and `h` (either may
// be absent) in every lane.
template <bool anyW, bool anyH>
KV_WAVE_INLINE V Share(const uint8_t* w, const uint8_t* h, const Ids& ids, V e, V eh) {
  V share{{_mm256_setzero_si256(), _mm256_setzero_si256()}};
  if constexpr (anyW) {
    const __m256i tw = Row16(w);
    for (int k = 0; k < 2; ++k) share.h[k] = _mm256_mullo_epi32(e.h[k], _mm256_shuffle_epi8(tw, ids.w[k]));
  }
  if constexpr (anyH) {
    const __m256i th = Row16(h);
    for (int k = 0; k < 2; ++k)
      share.h[k] = _mm256_add_epi32(share.h[k], _mm256_and_si256(eh.h[k], _mm256_shuffle_epi8(th, ids.h[k])));
  }
  return share;
}

// What a layer's spread touches when every lane's pattern reaches at most
// `reach` cells from x: the cells with a weight or a half share among those
// patterns, and the ids of the patterns that reach further.
template <TwoBitKernel K, int reach>
struct Tier {
  static constexpr int D = WaveTable<K>::D;
  bool anyW[D] = {}, anyH[D] = {};
  bool xHalf = false, cHalf = false;
  uint32_t beyond = 0;
  bool all = true;  // every pattern is within reach
};

template <TwoBitKernel K, int reach>
constexpr Tier<K, reach> MakeTier() {
  constexpr int RL = WaveTable<K>::RL;
  Tier<K, reach> t;
  int id = 0;
  for (const Pattern* q : WaveList<K>::list) {
    const Pattern* p = &Spreads(q);
    int r = 0;
    for (int i = 0; i < p->n; ++i) r = std::max(r, p->taps[i].dx < 0 ? -p->taps[i].dx : p->taps[i].dx);
    if (r > reach) {
      t.beyond |= 1u << id;
      t.all = false;
    } else {
      for (int i = 0; i < p->n; ++i) {
        const int d = RL + p->taps[i].dx;
        if (p->taps[i].w == kHalf) t.anyH[d] = true;
        else if (p->taps[i].w) t.anyW[d] = true;
      }
      t.xHalf = t.xHalf || p->wx == kHalf;
      t.cHalf = t.cHalf || p->wc == kHalf;
    }
    ++id;
  }
  return t;
}

template <TwoBitKernel K, int reach>
inline constexpr Tier<K, reach> kTier = MakeTier<K, reach>();

// The share of cell x + d - RL in every lane.
template <TwoBitKernel K, int reach, int d>
KV_WAVE_INLINE void SpreadCell(int32_t* x, const Ids& ids, V e, V eh) {
  constexpr const Tier<K, reach>& W = kTier<K, reach>;
  constexpr const ByteTable<K>& B = kBytes<K>;
  constexpr int RL = WaveTable<K>::RL;
  if constexpr (d != RL && (W.anyW[d] || W.anyH[d])) {
    const V share = Share<W.anyW[d], W.anyH[d]>(B.w[d], B.h[d], ids, e, eh);
    int32_t* c = x + (d - RL) * kLanes;
    Store(c, Add(Load(c), share));
  }
}

// One layer's spread in every lane, every lane's pattern within `reach`:
// pattern `id`, error `e`. The lanes past the group's lines take what they
// get: their cells only move further up the lanes and never go back to
// the rows.
template <TwoBitKernel K, int reach, size_t... I>
KV_WAVE_INLINE void SpreadCells(int32_t* x, const Ids& ids, V e, V eh, std::index_sequence<I...>) {
  constexpr int RL = WaveTable<K>::RL;
  constexpr int lo = std::max(0, RL - reach);
  (SpreadCell<K, reach, lo + static_cast<int>(I)>(x, ids, e, eh), ...);
}
template <TwoBitKernel K, int reach>
KV_WAVE_INLINE void SpreadReach(int32_t* x, const Ids& ids, V e, V eh, V& carry) {
  constexpr const Tier<K, reach>& W = kTier<K, reach>;
  constexpr const ByteTable<K>& B = kBytes<K>;
  constexpr int RL = WaveTable<K>::RL, D = WaveTable<K>::D;
  constexpr int lo = std::max(0, RL - reach), hi = std::min(D - 1, RL + reach);
  SpreadCells<K, reach>(x, ids, e, eh, std::make_index_sequence<static_cast<size_t>(hi - lo + 1)>{});
  const V own = Add(Share<true, W.xHalf>(B.wx, B.hx, ids, e, eh), carry);
  carry = Share<true, W.cHalf>(B.wc, B.hc, ids, e, eh);
  Store(x, own);
}

// Whether no lane's id bit is among `beyond`.
KV_WAVE_INLINE bool Within(__m256i bits, uint32_t beyond) {
  return _mm256_testz_si256(bits, _mm256_set1_epi32(static_cast<int32_t>(beyond)));
}

// The spread as far as the widest of the lanes' patterns reaches: the
// first of the reaches below that takes in every lane's pattern.
constexpr int kReaches[] = {2, 7, 10, 13, 64};
template <TwoBitKernel K, int tier>
KV_WAVE_INLINE void SpreadTier(int32_t* x, __m256i bits, const Ids& ids, V e, V eh, V& carry) {
  constexpr int reach = kReaches[tier];
  if constexpr (kTier<K, reach>.all) {
    SpreadReach<K, reach>(x, ids, e, eh, carry);
  } else {
    if (Within(bits, kTier<K, reach>.beyond)) SpreadReach<K, reach>(x, ids, e, eh, carry);
    else SpreadTier<K, tier + 1>(x, bits, ids, e, eh, carry);
  }
}

template <TwoBitKernel K>
KV_WAVE_INLINE void SpreadLanes(int32_t* x, V id, V e, V& carry) {
  const V eh = Srai(e, 1);
  const Ids ids = ShuffleIds(id);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i bits = _mm256_or_si256(_mm256_sllv_epi32(one, id.h[0]), _mm256_sllv_epi32(one, id.h[1]));
  SpreadTier<K, 0>(x, bits, ids, e, eh, carry);
}

KV_WAVE_INLINE V Level(V amount, V cell) { return Add(amount, Srai(Add(cell, Set(16)), 5)); }

// The ring's row `gone` moved one lane up, `in` into lane 0.
KV_WAVE_INLINE void ShiftRow(const int32_t* gone, int32_t in, int32_t* to) {
  const __m256i g0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(gone));
  const __m256i g1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(gone + 8));
  const __m256i fresh = _mm256_set1_epi32(in);
  // Each 128-bit half takes the lane just below it (lane 7 of `fresh`, or
  // of g0 for the upper register) and its own three lowest lanes.
  const __m256i n0 = _mm256_alignr_epi8(g0, _mm256_permute2x128_si256(fresh, g0, 0x21), 12);
  const __m256i n1 = _mm256_alignr_epi8(g1, _mm256_permute2x128_si256(g0, g1, 0x21), 12);
  _mm256_store_si256(reinterpret_cast<__m256i*>(to), n0);
  _mm256_store_si256(reinterpret_cast<__m256i*>(to + 8), n1);
}

// Four dwords of sixteen 16-byte records, lane j's record at `records` +
// at[j]: the records turned into four rows of sixteen lanes.
KV_WAVE_INLINE void LoadRecords(const int32_t (*records)[4], const int32_t* at, V out[4]) {
#pragma GCC unroll 2
  for (int half = 0; half < 2; ++half) {
    __m256i r[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      const int j = 8 * half + q;
      const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(records[at[j]]));
      const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(records[at[j + 4]]));
      r[q] = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    }
    // r[q] holds lanes q and q + 4 of the half; a 4 x 4 turn in each 128-bit half.
    const __m256i a01 = _mm256_unpacklo_epi32(r[0], r[1]), b01 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i a23 = _mm256_unpacklo_epi32(r[2], r[3]), b23 = _mm256_unpackhi_epi32(r[2], r[3]);
    out[0].h[half] = _mm256_unpacklo_epi64(a01, a23);
    out[1].h[half] = _mm256_unpackhi_epi64(a01, a23);
    out[2].h[half] = _mm256_unpacklo_epi64(b01, b23);
    out[3].h[half] = _mm256_unpackhi_epi64(b01, b23);
  }
}

// The input of `steps` steps from step c0 into `staged`: lane j's pixel
// t - D * j of step t, white outside its line (before it starts, after it
// stops, and in the lanes past `n`).
KV_WAVE_INLINE void StageRamp(uint8_t (*staged)[kLanes], const uint8_t* const* in, int n, int32_t c0, int D,
                              int32_t steps, int32_t count, int shift) {
  std::memset(staged, 255, sizeof staged[0] * static_cast<size_t>(steps));
  for (int j = 0; j < n; ++j) {
    const int32_t i0 = c0 - D * j;
    const int32_t from = std::max<int32_t>(0, -i0), to = std::min<int32_t>(steps, count - i0);
    for (int32_t k = from; k < to; ++k) staged[k][j] = in[j][(i0 + k) >> shift];
  }
}

// Step t's screening of every lane (its cells x at row q + RL + 1 of the
// strip, its input and dots at k of the chunk).
template <TwoBitKernel K>
KV_WAVE_INLINE void Screen(Wave<K>& wv, const TwoBitSetup& s0, int32_t startX, int32_t t, int32_t q, int32_t k,
                           V carry[3]) {
  using TK = TwoBitKernel;
  constexpr int RL = Wave<K>::RL;
  const int32_t* L = s0.L;
  const uint32_t mask = s0.mask;
  const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(wv.in[k]));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(-1))) == 0xFFFF) {
    for (int r = 0; r < 3; ++r) {
      Store(wv.strip[r][q + RL + 1], carry[r]);
      carry[r] = Set(0);
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(wv.dots[k]), _mm_setzero_si128());
    return;
  }
  const V v{{_mm256_cvtepu8_epi32(bytes), _mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8))}};
  // A lane outside its line (and past the group's lines) is white: it
  // drops what arrives and clears its cell x. So a lane clears the cells
  // left of its line's start on its way there, as the rows before a line's
  // start are cleared for the next line.
  const V ink = AndNot(Equal(v, Set(255)), Set(-1));
  const V col = Load(reinterpret_cast<const int32_t*>(wv.stepColumns[static_cast<uint32_t>(startX + t) & mask]));
  const V jitter = And(col, Set(0xFFFF));
  const V a = Srai(Slli(col, 8), 24);
  const V b = Srai(Slli(col, 7), 31);  // the spare flag, bit 24
  const V at = Add(jitter, v);
  V record[4];
  {
    alignas(32) int32_t atLanes[kLanes];
    Store(atLanes, at);
    LoadRecords(wv.levels, atLanes, record);
  }
  const V amounts = record[0], TS = record[1], TM = record[2], TL = record[3];
  const V kByte = Set(0xFF);
  const V S = And(amounts, kByte);
  const V Mid = And(Srli(amounts, 8), kByte);
  const V Lg = Srli(amounts, 16);
  int32_t* const xL = wv.strip[0][q + RL + 1];
  int32_t* const xM = wv.strip[1][q + RL + 1];
  int32_t* const xS = wv.strip[2][q + RL + 1];
  const V cL = Load(xL), cM = Load(xM), cS = Load(xS);
  const V f = Level(Lg, cL);
  const V largeAt = K == TK::K720x360 ? Add(a, TL) : TL;
  const V d3 = And(ink, Greater(f, largeAt));
  const V mo = Level(Mid, cM);
  const V mediumAt = K == TK::K720x360 ? Sub(TM, a) : Add(a, TM);
  const V d2 = AndNot(d3, And(ink, Greater(mo, mediumAt)));
  const V sv = Level(S, cS);
  const V d1 = AndNot(Or(d3, d2), And(ink, Greater(sv, Add(a, TS))));
  const V drop = Id(IdOf<K>(kDropPattern)), passOn = Id(IdOf<K>(kPassOnPattern));
  const V k255 = Set(255), zero = Set(0);
  constexpr bool kAllLayers = K == TK::K720x360;
  // A lane dots in one layer at most: the pattern of its dot, from that
  // layer's amount.
  const V dotIds = DotIds<K, Ops256>(Select(Select(S, d2, Mid), d3, Lg), b, L);
  // Large layer.
  {
    V id = NoDotIds<K, 0, Ops256>(Lg, b, L);
    if constexpr (!kAllLayers) id = Select(id, Equal(Lg, zero), drop);
    id = Select(id, d3, dotIds);
    id = Select(drop, ink, id);
    const V e = Sub(f, And(d3, k255));
    SpreadLanes<K>(xL, id, e, carry[0]);
  }
  // Medium layer.
  {
    V id = NoDotIds<K, 1, Ops256>(Mid, b, L);
    if constexpr (!kAllLayers) id = Select(id, Equal(Mid, zero), drop);
    id = Select(id, d2, dotIds);
    id = Select(id, d3, passOn);
    id = Select(drop, ink, id);
    V e = Sub(mo, And(d2, k255));
    e = Select(e, d3, Srai(cM, 1));
    SpreadLanes<K>(xM, id, e, carry[1]);
  }
  // Small layer.
  {
    const V passed = Or(d3, d2);
    V id = NoDotIds<K, 2, Ops256>(S, b, L);
    id = Select(id, d1, dotIds);
    id = Select(id, passed, passOn);
    id = Select(drop, ink, id);
    V e = Sub(sv, And(d1, k255));
    e = Select(e, passed, Srai(cS, 1));
    SpreadLanes<K>(xS, id, e, carry[2]);
  }
  // The dots (3, 2, 1 or 0 by lane) as sixteen bytes in lane order.
  const V dot = Or(And(d3, Set(3)), Or(And(d2, Set(2)), And(d1, Set(1))));
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(dot.h[0], dot.h[1]), 0xD8);
  _mm_store_si128(reinterpret_cast<__m128i*>(wv.dots[k]),
                  _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
}

template <TwoBitKernel K>
KV_WAVE void WaveRamp(HalftoneObject& o, Wave<K>& wv, const TwoBitSetup& s0, const uint8_t* const* in,
                      TwoBitState* st, int32_t startX, int32_t count, int32_t n) {
  constexpr int RL = Wave<K>::RL, RR = Wave<K>::RR, D = Wave<K>::D;
  const uint32_t mask = s0.mask;
  const int32_t end = startX + count, last = D * (n - 1), steps1 = count + last;
  int32_t* const rows[3] = {ErrorRow(o, 0), ErrorRow(o, 1), ErrorRow(o, 2)};
  // Column records by the step's column: lane j's of column c - D * j.
  for (uint32_t c = 0; c <= mask; ++c)
    for (int j = 0; j < kLanes; ++j) wv.stepColumns[c][j] = wv.columns[j][(c - static_cast<uint32_t>(D * j)) & mask];
  // The ring's rows in the strip: the row that step t leaves behind at
  // t - base, its cell x at t - base + RL + 1. Lane 0 starts on its line's
  // cells; the later lanes get theirs from the lane above.
  constexpr int32_t Rows = Wave<K>::StripRows;
  int32_t base = 0;
  std::memset(wv.strip, 0, sizeof wv.strip);
  std::memset(wv.in, 255, sizeof wv.in);  // the lanes past `n` stay white
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < D; ++i) wv.strip[r][i][0] = rows[r][startX - RL - 1 + i];
  // What the rows keep left of the lines is the last line's (the cells
  // its lane leaves there go back below).
  ClearRowsBefore(o, 3, startX);
  // At step t lane j takes in cell t - D * (j - 1) - RL - 1 of the lines,
  // the one lane j - 1 leaves (lane 0 takes the rows').
  alignas(32) int32_t laneFrom[kLanes];
  for (int j = 0; j < kLanes; ++j) laneFrom[j] = j == 0 ? INT32_MIN / 2 : -D * (j - 1);
  V carry[3] = {Set(0), Set(0), Set(0)};
  for (int32_t c0 = 0; c0 < steps1; c0 += kChunk) {
    const int32_t steps = std::min<int32_t>(kChunk, steps1 - c0);
    if (c0 >= last && c0 + steps <= count) StageInput(wv.in, in, n, c0, D, steps, s0.shift);
    else StageRamp(wv.in, in, n, c0, D, steps, count, s0.shift);
    for (int32_t k = 0; k < steps; ++k) {
      const int32_t t = c0 + k;
      if (t - base + D >= Rows) {  // the strip is full: its last D rows to its start
        for (int r = 0; r < 3; ++r) std::memmove(wv.strip[r][0], wv.strip[r][t - base], sizeof wv.strip[r][0] * D);
        base = t;
      }
      const int32_t q = t - base;
      // The cells the lanes leave behind move one lane up; lane 0 takes in
      // its line's next cell (none once it has stopped), the last lane's go
      // back to the row from its line's first cells on. A cell at the lines'
      // end or beyond goes into the next lane cleared, as the rows after a
      // line's end are cleared for the next.
      if (t > last && t < count) {  // every lane within its line: none of the ends' cases
        for (int r = 0; r < 3; ++r) {
          const int32_t* gone = wv.strip[r][q];
          rows[r][startX + t - RL - 1 - last] = gone[n - 1];
          ShiftRow(gone, rows[r][startX + t + RR], wv.strip[r][q + D]);
        }
        Screen<K>(wv, s0, startX, t, q, k, carry);
        continue;
      }
      const bool back = t > last, clear = t - RL - 1 >= count;
      V cleared{};
      if (clear) cleared = Greater(Add(Set(t - RL - count), Load(laneFrom)), Set(0));
      for (int r = 0; r < 3; ++r) {
        const int32_t* gone = wv.strip[r][q];
        if (back) rows[r][startX + t - RL - 1 - last] = gone[n - 1];
        int32_t* fresh = wv.strip[r][q + D];
        ShiftRow(gone, t < count ? rows[r][startX + t + RR] : 0, fresh);
        if (clear) Store(fresh, AndNot(cleared, Load(fresh)));
      }
      Screen<K>(wv, s0, startX, t, q, k, carry);
    }
    // Each lane's dots of the steps it screened.
    for (int j = 0; j < n; ++j) {
      const int32_t first = std::max(c0, D * j), stop = std::min(c0 + steps, D * j + count);
      if (first < stop) PackLane(wv.dots + (first - c0), j, stop - first, st[j]);
    }
  }
  for (int j = 0; j < n; ++j) FlushTwoBit(st[j]);
  // What the rows keep right of the lines is the last line's: its lane's
  // cells go back.
  ClearRowsAfter(o, 3, end);
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < D; ++i) rows[r][end - RL - 1 + i] = wv.strip[r][steps1 - base + i][n - 1];
}

}  // namespace

bool TwoBitLinesWavefront256(HalftoneObject& o, TwoBitKernel kernel, const uint8_t* const* in, uint8_t* const* out,
                             int32_t startSlot, int32_t count, int32_t startX, int32_t lineCount, int32_t firstLine) {
  return WaveCall(o, kernel, in, out, startSlot, count, startX, lineCount, firstLine);
}

size_t TwoBitWaveWorkBytes256() { return kWaveWorkBytes; }

}  // namespace kv::tone
