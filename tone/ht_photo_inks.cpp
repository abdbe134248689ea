// The by-ink form of the photo kernel. The six inks share no error state
// (each ink's two screens have rows of their own) and no output (ink k
// writes plane kPlaneOfInk[k] of both lines); what they share is the
// random pool and the thread's generator, and the pixels' ink levels. None
// of that depends on the errors, so a first pass walks the blocks, does the
// look-ups and steps the pool as the reference form does, and records per
// ink and block the four levels and the pool of each screen; then each ink
// screens its blocks from its records, two inks side by side in one loop,
// so that the processor overlaps their two independent error chains. Where
// the processor has AVX2 the object's fast form is the lanes form instead
// (ht_photo_lanes.cpp: the twelve screens in vector lanes). Both work in the
// object's working memory, laid out here.
#include <algorithm>
#include <array>
#include <tuple>

#include "platform/base/kvrandom.h"
#include "tone/ht_photo.h"
#include "tone/ht_photo_inks.h"

namespace kv::tone {

namespace {

constexpr size_t Round64(size_t n) { return (n + 63) / 64 * 64; }
constexpr size_t kAmountBytes = Round64(256 * sizeof(photo::LevelAmounts));

size_t StepStride(int32_t width) { return static_cast<size_t>(width) / 2 + 1; }
size_t LaneCellCount(int32_t width) { return static_cast<size_t>(width) + 2 * photo::kLaneMargin; }

}  // namespace

size_t PhotoWorkBytes(int32_t width) {
  if (width < 0) return 0;
  const size_t byInk = 6 * StepStride(width) * sizeof(InkStep);
  const size_t lanes = LaneCellCount(width) * sizeof(photo::LaneCells) + photo::kLanePart * sizeof(photo::LaneBlock);
  return kAmountBytes + Round64(std::max(byInk, lanes));
}

bool PhotoWorkOf(const HalftoneObject& o, PhotoInks* inks) {
  static_assert(alignof(photo::LaneCells) <= kWorkAlign && alignof(photo::LaneBlock) <= kWorkAlign &&
                sizeof(photo::LaneCells) % alignof(photo::LaneBlock) == 0);
  size_t bytes = 0;
  auto* base = static_cast<uint8_t*>(KernelWork(o, &bytes));
  const int32_t width = o.settings.maxWidth;
  if (!base || bytes < PhotoWorkBytes(width)) return false;
  uint8_t* region = base + kAmountBytes;
  inks->amounts = reinterpret_cast<photo::LevelAmounts*>(base);
  inks->steps = reinterpret_cast<InkStep*>(region);
  inks->stride = StepStride(width);
  inks->laneCells = reinterpret_cast<photo::LaneCells*>(region);
  inks->laneCellCount = LaneCellCount(width);
  inks->laneBlocks = reinterpret_cast<photo::LaneBlock*>(region + inks->laneCellCount * sizeof(photo::LaneCells));
  return true;
}

namespace photo {

// The first pass over a call's blocks (see the top of the file).
__attribute__((flatten)) void FirstPass(HalftoneObject& o, const PhotoCall& k, PhotoInks& inks) {
  RandomPool rand{kv::ThreadRandState()};
  BlockSource source(o, k);
  const int32_t blocks = k.count / 2;
  InkStep* const steps = inks.steps;
  const size_t stride = inks.stride;
  for (int32_t blk = 0; blk < blocks; ++blk) {
    InkStep* st = steps + blk;
    const uint8_t* level[4];
    auto record = [&](int ink, bool uniform, uint32_t upper, uint32_t lower) {
      // The four levels of the ink as the bytes of a record.
      const uint32_t lv = uniform ? level[0][ink] * 0x01010101u
                                  : level[0][ink] | level[1][ink] << 8 | level[2][ink] << 16 |
                                        static_cast<uint32_t>(level[3][ink]) << 24;
      InkStep& to = st[static_cast<size_t>(ink) * stride];
      for (int i = 0; i < 4; ++i) to.level[i] = static_cast<uint8_t>(lv >> (8 * i));
      to.pool[0] = static_cast<uint16_t>(upper);
      to.pool[1] = static_cast<uint16_t>(lower);
    };
    if (NextBlock(source, rand, level, record).blank5) st[5 * stride].pool[0] = kBlank;
  }
  kv::SetThreadRandState(rand.rng);
}

}  // namespace photo

namespace {

using namespace photo;

// The two-bit values of a block's four pixels by its screens' bits (upper
// << 4 | lower): line A's left and right pixel in the high nibble, line
// B's in the low one, each left pixel above its right.
constexpr auto kBlockBits = [] {
  std::array<uint8_t, 256> t{};
  for (uint32_t u = 0; u < 16; ++u)
    for (uint32_t l = 0; l < 16; ++l)
      t[u << 4 | l] = static_cast<uint8_t>(PixelBits(u, l, 1) << 6 | PixelBits(u, l, 2) << 4 | PixelBits(u, l, 4) << 2 |
                                           PixelBits(u, l, 8));
  return t;
}();

// One ink's two screens and plane lines over a call's blocks, from the
// first pass's records.
template <PhotoKernel variant, bool pooled>
struct InkLane {
  Screen up, lo;
  PlaneLine a, b;
  const InkStep* steps;

  void Start(HalftoneObject& o, const PhotoCall& k, const PhotoInks& inks, int ink, int firstBytes) {
    up = StartScreen(o, variant, ink, false);
    lo = StartScreen(o, variant, ink, true);
    const int p = kPlaneOfInk[ink];
    a.Start(k.outA + static_cast<ptrdiff_t>(p) * k.planeStride, k.startSlot, firstBytes);
    b.Start(k.outB + static_cast<ptrdiff_t>(p) * k.planeStrideB, k.startSlot, firstBytes);
    steps = inks.steps + static_cast<size_t>(ink) * inks.stride;
  }
  __attribute__((always_inline)) void Block(Rules& R, const LevelAmounts* amounts, int32_t blk, int32_t x) {
    const InkStep& st = steps[blk];
    if (st.pool[0] & kBlank) BlankInk(up, lo, x);
    else ScreenInk<variant>(R, up, lo, pooled, st.level, amounts, x, st.pool[0], st.pool[1]);
  }
  __attribute__((always_inline)) void Put(int slot, int col) {
    a.Put(slot, PixelBits(up.bits, lo.bits, col ? 2 : 1));
    b.Put(slot, PixelBits(up.bits, lo.bits, col ? 8 : 4));
  }
  // Both columns of the block at once, from an even slot: `shift` places
  // the left column's two bits and the right's below them.
  __attribute__((always_inline)) void PutBoth(int shift) {
    const uint8_t both = kBlockBits[(up.bits & 15) << 4 | (lo.bits & 15)];
    a.acc |= static_cast<uint32_t>(both >> 4) << shift;
    b.acc |= static_cast<uint32_t>(both & 15) << shift;
  }
  void Flush(size_t offset, int bytes) {
    a.Flush(offset, bytes);
    b.Flush(offset, bytes);
  }
  void Finish(int32_t end) {
    for (Screen* c : {&up, &lo}) {
      c->row[end - 2] = c->L;
      c->row[end - 1] = c->R;
    }
  }
};

// Inks `ink` (one per lane) over a call's blocks, side by side in one loop:
// each lane's error chain is its own, so the processor overlaps them.
template <PhotoKernel variant, bool... pooled>
__attribute__((flatten)) void ScreenInksT(HalftoneObject& o, const PhotoCall& k, PhotoInks& inks, const int* ink) {
  Rules R{static_cast<const uint16_t*>(o.buffers[kSlotThresholds].address)};
  const int32_t endSlot = k.startSlot + k.count;
  const int firstBytes = PlaneLine::FirstBytes(endSlot);
  std::tuple<InkLane<variant, pooled>...> lanes;
  {
    int i = 0;
    std::apply([&](auto&... lane) { (lane.Start(o, k, inks, ink[i++], firstBytes), ...); }, lanes);
  }
  auto each = [&](auto&& f) { std::apply([&](auto&... lane) { (f(lane), ...); }, lanes); };
  const LevelAmounts* amounts = inks.amounts;
  int slot = k.startSlot;
  size_t offset = 0;
  const int32_t blocks = k.count / 2;
  auto wordDone = [&] {  // 16 slots of every plane line written out
    each([&](auto& lane) {
      lane.Flush(offset, 4);
      lane.a.acc = lane.b.acc = 0;
    });
    offset += 4;
    slot = 0;
  };
  const bool evenSlots = k.startSlot % 2 == 0;
  for (int32_t blk = 0; blk < blocks; ++blk) {
    const int32_t x = k.startX + 2 * blk;
    each([&](auto& lane) { lane.Block(R, amounts, blk, x); });
    if (evenSlots) {
      // The block's two slots lie side by side in one byte.
      const int shift = 8 * (slot / 4) + 4 - 2 * (slot % 4);
      each([&](auto& lane) { lane.PutBoth(shift); });
      slot += 2;
      if (slot == 16) wordDone();
      continue;
    }
    for (int col = 0; col < 2; ++col) {
      each([&](auto& lane) { lane.Put(slot, col); });
      if (++slot == 16) wordDone();
    }
  }
  const int32_t end = k.startX + 2 * blocks;
  each([&](auto& lane) { lane.Finish(end); });
  if (endSlot % 16 != 0) each([&](auto& lane) { lane.Flush(offset, (endSlot % 16 + 3) / 4); });
}

// The inks in pairs (0, 1), (2, 3), (4, 5): two chains side by side run
// faster than one.
template <PhotoKernel variant>
void ScreenInkPair(HalftoneObject& o, const PhotoCall& k, PhotoInks& inks, int pair) {
  static_assert(!PooledInk(0) && PooledInk(1) && !PooledInk(2) && PooledInk(3) && !PooledInk(4) && !PooledInk(5));
  const int ink[2] = {2 * pair, 2 * pair + 1};
  if (pair < 2) ScreenInksT<variant, false, true>(o, k, inks, ink);
  else ScreenInksT<variant, false, false>(o, k, inks, ink);
}

// True when the twelve plane lines the call writes, and the pixels it
// reads, lie apart: only then are the inks' writes independent of their
// order.
bool ApartInMemory(const PhotoCall& k, int32_t pixelType, int32_t scaleCode, bool sameInputLine) {
  struct Range {
    uintptr_t from, to;
  };
  Range r[14];
  size_t n = 0;
  const size_t bytes = static_cast<size_t>(2 * (k.startSlot + k.count) + 7) / 8;
  for (int line = 0; line < 2; ++line)
    for (int p = 0; p < 6; ++p) {
      const uint8_t* at = (line ? k.outB : k.outA) + static_cast<ptrdiff_t>(p) * (line ? k.planeStrideB : k.planeStride);
      r[n++] = {reinterpret_cast<uintptr_t>(at), reinterpret_cast<uintptr_t>(at) + bytes};
    }
  const size_t outputs = n;
  // The bytes of each line the blocks read: two pixels of six or four
  // bytes a block, or of the pairs of a pixel of scale code -1.
  const size_t unit = SixBytePixels(pixelType) ? 6 : scaleCode == -1 ? 8 : 4;
  const size_t read = unit * static_cast<size_t>(k.count);
  r[n++] = {reinterpret_cast<uintptr_t>(k.a), reinterpret_cast<uintptr_t>(k.a) + read};
  if (!sameInputLine) r[n++] = {reinterpret_cast<uintptr_t>(k.b), reinterpret_cast<uintptr_t>(k.b) + read};
  for (size_t i = 0; i < outputs; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (r[i].from < r[j].to && r[j].from < r[i].to) return false;
  return true;
}

template <PhotoKernel variant>
void ByInkT(HalftoneObject& o, const PhotoCall& k, PhotoInks& inks) {
  AmountsOfLevels(o, inks.amounts);
  FirstPass(o, k, inks);
  for (int pair = 0; pair < 3; ++pair) ScreenInkPair<variant>(o, k, inks, pair);
}

}  // namespace

bool RunFastForm(HalftoneObject& o, PhotoForm form, PhotoKernel variant, const PhotoCall& k) {
  const HalftoneSettings& st = o.settings;
  if (form == PhotoForm::kReference) return false;
  if (!ApartInMemory(k, st.pixelType, st.scaleCode, st.sameInputLine != 0)) return false;
  PhotoInks inks;
  if (!PhotoWorkOf(o, &inks)) return false;
  if (form != PhotoForm::kByInk && LanesForm()) {
    AmountsOfLevels(o, inks.amounts);
    return ScreenInLanes(o, variant, k, inks);
  }
  if (inks.stride < static_cast<size_t>(k.count / 2)) return false;
  WithKernel(variant, [&](auto kernel) { ByInkT<decltype(kernel)::value>(o, k, inks); });
  return true;
}

}  // namespace kv::tone
