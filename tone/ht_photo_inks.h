// What the photo kernel's fast forms work in during a call: the first
// pass's records of each ink, or the lanes form's rows and blocks; all of it
// in the object's working memory, sized to its width when its chain
// completes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tone/ht_photo_kernel.h"

namespace kv::tone {

// What the first pass records of one ink on one block.
struct InkStep {
  uint8_t level[4];  // A0, A1, B0, B1
  uint16_t pool[2];  // upper, lower screen; kBlank in pool[0]: both screens blank
};

namespace photo {

constexpr uint16_t kBlank = 0x8000;  // above any pool value (15 bits)

// The lanes form's twelve screens, lane by lane: the upper screens of inks
// 0 to 5 in lanes 0 to 5, their lower screens in lanes 8 to 13; lanes 6, 7,
// 14 and 15 are idle.
constexpr int kLanes = 16;
constexpr int kLowerLane = 8;

// One error-row position of the twelve screens.
struct alignas(64) LaneCells {
  int32_t lane[kLanes];
};

// What the lanes form screens a block from: the screens' amounts of the
// four pixels (A0, A1, B0, B1; only A0's where every ink's four levels are
// one), the lower screens' coupling amounts, each screen's threshold and
// pool; `blank` holds ink 5's blank blocks.
struct alignas(64) LaneBlock {
  int32_t v[4][kLanes];
  int32_t cp[4][kLowerLane];
  int32_t t[kLanes], pool[kLanes];
  int32_t blank, uniform;
  // Where pixel p's amounts are.
  int Pixel(int p) const { return uniform ? 0 : p; }
};

}  // namespace photo

// The working memory of a call, laid out in the object's (PhotoWorkOf):
// the amounts of the call's dot table, then either the by-ink form's
// records (ink k's blocks from k * stride on) or the lanes form's error
// rows and blocks (a call uses one form).
struct PhotoInks {
  photo::LevelAmounts* amounts;  // 256
  InkStep* steps;
  size_t stride;  // blocks of an ink's records: the widest call's
  photo::LaneCells* laneCells;
  size_t laneCellCount;
  photo::LaneBlock* laneBlocks;  // kLanePart
};

namespace photo {

// Cells before and after a call that the lanes form's rules reach, and the
// blocks its first pass prepares at a time.
constexpr int32_t kLaneMargin = 20;
constexpr int32_t kLanePart = 32;

}  // namespace photo

// The layout of the object's working memory (PhotoWorkBytes, ht_photo.h);
// false when it has none of that size.
bool PhotoWorkOf(const HalftoneObject& o, PhotoInks* inks);

namespace photo {

// A block of the first pass: its pixels' ink levels into `level`, then
// each ink's record(ink, uniform, upper, lower) with the pools of its upper
// and lower screen, stepped as the reference form steps them (ink 5's blank
// blocks take one step for both screens and no record).
struct BlockKind {
  bool uniform, blank5;
};

template <typename Record>
inline BlockKind NextBlock(BlockSource& source, RandomPool& rand, const uint8_t* level[4], Record&& record) {
  const bool uniform = source.Next(rand, level);
  for (int ink = 0; ink < 5; ++ink) {
    const uint32_t upper = rand.StepWithoutBranch();
    record(ink, uniform, upper, rand.StepWithoutBranch());
  }
  if (BlankInk5(uniform, level)) {
    rand.StepWithoutBranch();
    return {uniform, true};
  }
  const uint32_t upper = rand.StepWithoutBranch();
  record(5, uniform, upper, rand.StepWithoutBranch());
  return {uniform, false};
}

// Walks a call's blocks: the look-ups, the grid rounding draws and the pool
// steps of the reference form, recorded per ink and block
// (ht_photo_inks.cpp).
void FirstPass(HalftoneObject& o, const PhotoCall& k, PhotoInks& inks);

// The lanes form (ht_photo_lanes.cpp): the twelve screens of a call's
// blocks in vector lanes, with a first pass of its own (the amounts of the
// call's dot table in inks.amounts); false, with nothing done, when its
// rows do not fit the working memory. LanesForm() says whether the
// processor has its vectors.
bool LanesForm();
bool ScreenInLanes(HalftoneObject& o, PhotoKernel variant, const PhotoCall& k, PhotoInks& inks);

}  // namespace photo
}  // namespace kv::tone
