// What the photo kernel's fast forms keep between calls: the first pass's
// records of each ink, the ink threads, and the buffers of the lanes form.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tone/ht_ink_threads.h"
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

struct PhotoInks {
  explicit PhotoInks(int threads) : threads(threads) {}
  InkThreads threads;
  std::vector<InkStep> steps;  // ink k's blocks from k * stride on
  size_t stride = 0;
  std::atomic<int32_t> ready{0};  // blocks the first pass has recorded
  photo::LevelAmounts amounts[256];  // of the call's dot table
  std::vector<photo::LaneCells> laneCells;    // the lanes form's error rows
  std::vector<photo::LaneBlock> laneBlocks;  // and its blocks, a part of a call at a time
};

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
// blocks in vector lanes, on the calling thread, with a first pass of its
// own (the amounts of the call's dot table in inks.amounts); false, with
// nothing done, when its buffers cannot be had. LanesForm() says whether
// the processor has its vectors.
bool LanesForm();
bool ScreenInLanes(HalftoneObject& o, PhotoKernel variant, const PhotoCall& k, PhotoInks& inks);

}  // namespace photo
}  // namespace kv::tone
