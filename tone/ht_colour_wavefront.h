// The one-bit colour kernel on several lines of one call at once, a
// wavefront in the lanes of vector registers, one ink to a register: what
// its forms share (the layout, the tables, the state of the lanes, the
// staging of the input, the lines' ends and the bit queue of the dots).
// Each form's file holds its steps: ht_colour_wavefront512.cpp in 512-bit
// registers, ht_colour_wavefront256.cpp in pairs of 256-bit ones.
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
// A chunk of steps goes in passes: the input of the sixteen lines is
// turned about (a step's sixteen lanes to a row); the amounts, thresholds
// and patterns of every pixel are worked out lane by lane (they depend on
// the line's earlier pixels but not on the errors); the error chains; the
// dots onto the lines. Every pixel's decision and spread is the plain
// form's (the same integer terms, as lane-wise selects and a pattern
// table), so the dots and the error rows are the same to the bit.
//
// The lanes start one after the other and stop one after the other: lane
// j's line runs from step D * j, its pixels outside the line are white and
// leave its cells as they are. A line's cells beyond its ends start
// cleared, as the line continuity of the error rows clears them for the
// line that follows the call's line above it; what the rows keep there
// after the call is the last line's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tone/ht_colour_line.h"
#include "tone/ht_pattern.h"

namespace kv::tone::colour_wave {

constexpr int kLanes = 16;
constexpr int kRL = 7, kRR = 7;       // the patterns' reach to the left and right
constexpr int kD = kRL + kRR + 1;     // the cells of a lane, and the lanes' distance
constexpr int kRing = 16, kRM = kRing - 1;
static_assert(kD + 1 <= kRing);
constexpr int kChunk = 64;            // steps per chunk (a lane's dots of a chunk make one 64-bit word)
constexpr int32_t kMinCount = 64;     // a line's pixels worth starting the lanes for
static_assert(kChunk == 64);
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

// The pattern code of an amount `a` at a column whose spare flag is `b`.
constexpr uint32_t CodeOf(int32_t a, uint32_t b, int32_t L0, int32_t L1) {
  return a > L0 ? 1 : a > L1 ? 2 + b : 4;
}

// An ink's word by its amount a is found in a plane of words by the spare
// flag b and the threshold offset d of its column (d is a1 or a2, and the
// ink's threshold is T[a] + d or T[a] - d): plane 8 b + ((d >> 2) & 7) for
// the first, the same of -d for the second. Plane kWhitePlane holds the
// words of white pixels (code 0).
constexpr int AmountPlane(uint32_t b, int32_t d) { return static_cast<int>(8 * b) + ((d >> 2) & 7); }
constexpr int kWhitePlane = 16, kAmountPlanes = 17;
constexpr bool PlanesApart() {
  const int32_t d[4] = {24, 20, -20, -24};  // the threshold offsets a matrix value has
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (i != j && AmountPlane(0, d[i]) == AmountPlane(0, d[j])) return false;
  for (int32_t v = 0; v < 256; ++v)
    if (Offset(v) != 24 && Offset(v) != 20 && Offset(v) != -20 && Offset(v) != -24) return false;
  return AmountPlane(1, -24) < kWhitePlane;
}
static_assert(PlanesApart());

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

// What the chains' shortcuts take for granted: without a dot of codes 2 to
// 4, a lane spreads e times 8 to x + 1, 4 to x + 2 and x - 2, 4 (P8442,
// code 1) or 8 (GN) to x - 1, 8 to its own cell, carries 4 (P8442) or
// nothing (GN), and white lanes nothing; only D2 dots (code 4) reach x + 6,
// x + 7 and x - 5 to x - 7.
constexpr bool ShortcutsHold() {
  const CodeTable& t = kCodes;
  for (int i = 0; i < kLanes; ++i) {
    const int code = i % kNone;
    const bool dot = i < kNone;
    for (int d = 1; d <= kRR; ++d)
      if (d >= 6 && t.right[d][i] != 0 && !(dot && code == 4)) return false;
    for (int d = 5; d <= kRL; ++d)
      if (t.left[d][i] != 0 && !(dot && code == 4)) return false;
    if (code > 4 || (dot && code >= 2)) continue;
    const bool white = code == 0, gn = !dot && code >= 2;
    const int32_t e8 = white ? 0 : 8, e4 = white ? 0 : 4;
    if (t.right[1][i] != e8 || t.right[2][i] != e4 || t.left[2][i] != e4 || t.left[1][i] != (gn ? e8 : e4) ||
        t.own[i] != e8 || t.carry[i] != (gn ? 0 : e4) || t.keep[i] != (white ? 0 : -1))
      return false;
    for (int d = 3; d <= kRR; ++d)
      if (t.right[d][i] != 0) return false;
    for (int d = 3; d <= kRL; ++d)
      if (t.left[d][i] != 0) return false;
  }
  return true;
}
static_assert(ShortcutsHold());

// A matrix column's record: the rounding level F, the spare flag, the two
// threshold offsets.
constexpr uint32_t ColumnRecord(uint32_t F, uint32_t b, int32_t a1, int32_t a2) {
  return F | b << 8 | static_cast<uint32_t>(static_cast<uint8_t>(a1)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(a2)) << 24;
}

struct Wave {
  alignas(64) int32_t ring[6][kRing][kLanes];
  alignas(64) uint32_t px[kChunk][kLanes];   // a step's input pixels
  // A step's pixel of each ink: the amount (bits 0-7), the pattern code
  // (8-10), the no-dot flag (11) and the threshold less one (12-31).
  alignas(64) int32_t words[kChunk][6][kLanes];
  alignas(64) uint16_t white[kChunk];   // lanes whose pixel is white
  alignas(64) uint16_t dots[6][kChunk];  // lanes with a dot, by ink
  alignas(64) int32_t rowIn[6][kChunk];   // the row cells lane 0 takes in, by step
  alignas(64) int32_t rowOut[6][kChunk];  // the cells the last lane gives back
  alignas(64) uint32_t staging[kLanes][16];
  // By lane 0's matrix column c: each lane's record of its own column,
  // c - D * j (its line's matrix row).
  alignas(64) uint32_t columns[256][kLanes];
  // The call's tables in bytes: a channel's lower node and split, the
  // thresholds (when they are bytes).
  alignas(64) uint8_t pairs[2][256];
  alignas(64) uint8_t thresholds[256];
  // What the lanes carry from one chunk to the next.
  alignas(64) int32_t carry[6][kLanes];
  alignas(64) int32_t near[2][6][kLanes];  // this line's shares to cells x + 1 and x + 2 not yet in the ring
  alignas(64) uint8_t prevAmount[2][4 * kLanes];  // the last non-white pixel's: inks 0-3, 2-5
  alignas(64) uint8_t prevNode[4 * kLanes];       // and its three nodes
  uint16_t havePrev;
  // The call's tables in words, for forms that look them up a lane at a time: by
  // channel ch and value v, the lower node in byte ch and the split in byte
  // 4 + ch (the three channels' words or-ed give a pixel's nodes and
  // splits); by plane and amount a, an ink's word of that amount (see
  // AmountPlane).
  alignas(64) uint64_t pairWords[3][256];
  alignas(64) int32_t amountWords[kAmountPlanes][256];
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

// The rows of input pixels of steps c .. c + 15, one a lane: where a lane's
// sixteen pixels lie in its line and each is read once, the line itself;
// otherwise the lane's row of wv.staging, white outside the line. Lanes
// past n are white.
inline void StageRows(Wave& wv, const ColourSetup* setups, const WaveCall& call, int32_t c,
                      const uint32_t* (&inRows)[kLanes]) {
  alignas(64) static const uint32_t kWhite[16] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u,
                                                  ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
  const int32_t repeat = setups[0].repeat;
  for (int j = 0; j < kLanes; ++j) {
    if (j >= call.n) {
      inRows[j] = kWhite;
      continue;
    }
    const int32_t p = c - kD * j;  // the lane's pixel at step c
    const uint8_t* line = call.in[j];
    if (repeat == 1 && p >= 0 && p + 16 <= call.count) {
      inRows[j] = reinterpret_cast<const uint32_t*>(line + 4 * static_cast<ptrdiff_t>(p));
    } else {
      for (int q = 0; q < 16; ++q) {
        uint32_t v = ~0u;
        if (p + q >= 0 && p + q < call.count) std::memcpy(&v, line + 4 * static_cast<ptrdiff_t>((p + q) / repeat), 4);
        wv.staging[j][q] = v;
      }
      inRows[j] = wv.staging[j];
    }
  }
}

// The row cells lane 0 takes in at steps c0 .. c0 + steps - 1, into
// wv.rowIn (a cell is always taken in before the last lane gives it back,
// so they can be read first and the last lane's written after).
inline void TakeRowCells(Wave& wv, int32_t* const* rows, const WaveCall& call, int32_t c0, int32_t steps) {
  const int32_t inFrom = c0 + kRR, inTo = std::min<int32_t>(c0 + steps, call.count) + kRR;
  for (int i = 0; i < 6; ++i) {
    if (inTo > inFrom) std::memcpy(wv.rowIn[i], rows[i] + call.startX + inFrom, static_cast<size_t>(inTo - inFrom) * 4);
    for (int32_t x = std::max(inFrom, inTo); x < c0 + steps + kRR; ++x) wv.rowIn[i][x - inFrom] = 0;
  }
}

// The cells the last lane left behind at those steps (wv.rowOut) back into
// the rows, from the first of its line's cells cleared beyond its start.
inline void GiveRowCells(const Wave& wv, int32_t* const* rows, const WaveCall& call, int32_t c0, int32_t steps) {
  const int32_t outFrom = c0 - kRL - 1 - kD * (call.n - 1);
  const int32_t skip = std::max<int32_t>(0, -kRL - 1 - outFrom);
  for (int i = 0; i < 6; ++i)
    if (steps > skip)
      std::memcpy(rows[i] + call.startX + outFrom + skip, wv.rowOut[i] + skip, static_cast<size_t>(steps - skip) * 4);
}

// `length` (1 to 32) bits of each output from bit `from` of `bits` (the
// first in the top bit) onto a line.
inline void Append(ColourState& st, const uint64_t (&bits)[6], int from, int length) {
  const int pending = st.pending + length;
  for (int i = 0; i < 6; ++i) {
    uint64_t q = st.bits[i] | ((bits[i] << from) >> (64 - length)) << (64 - pending);
    uint8_t* out = st.planes[i];
    for (int n = pending; n >= 8; n -= 8) {
      *out++ = static_cast<uint8_t>(q >> 56);
      q <<= 8;
    }
    st.bits[i] = q;
    st.planes[i] = out;
  }
  st.pending = pending % 8;
}

// 64 bits of each output (the first in the top bit) onto a line: eight
// whole bytes, and the bits pending before them go on pending.
inline void Append64(ColourState& st, const uint64_t (&bits)[6]) {
  const int pending = st.pending;
  for (int i = 0; i < 6; ++i) {
    const uint64_t q = pending ? st.bits[i] | bits[i] >> pending : bits[i];
    const uint64_t bytes = __builtin_bswap64(q);
    std::memcpy(st.planes[i], &bytes, 8);
    st.planes[i] += 8;
    st.bits[i] = pending ? bits[i] << (64 - pending) : 0;
  }
}

// The steps [a, b) of the chunk from step c0 that are pixels of lane j's
// line (lane j's pixels are its steps from D * j on); false when none is.
inline bool LaneSteps(const WaveCall& call, int32_t c0, int32_t steps, int j, int32_t& a, int32_t& b) {
  a = std::max<int32_t>(0, kD * j - c0);
  b = std::min<int32_t>(steps, kD * j + call.count - c0);
  return a < b;
}

// Lane j's dots of those steps (`bits`, the chunk's step 0 in the top bit)
// onto its line.
inline void PutLaneDots(ColourState& st, const uint64_t (&bits)[6], int32_t a, int32_t b) {
  if (a == 0 && b == kChunk) {
    Append64(st, bits);
    return;
  }
  for (int32_t k = a; k < b; k += 32) Append(st, bits, k, std::min<int32_t>(32, b - k));
}

// A form's steps t0 .. t1 - 1 of the lanes (lane j at pixel t - D * j of
// its line), chunk by chunk.
using WaveStepsFn = void (*)(Wave& wv, const ColourSetup* setups, ColourState* states, const WaveCall& call, int32_t t0,
                             int32_t t1);

// The lines of a call through a form's steps, in groups of up to sixteen
// (ht_colour_wavefront.cpp); false when the call's tables or thresholds are
// out of the lanes' ranges (then nothing was screened).
bool LinesTogether(HalftoneObject& o, const uint8_t* const* in, uint8_t* const* out, int32_t planeStride,
                   int32_t startSlot, int32_t count, int32_t startX, int32_t lineCount, int32_t firstLine,
                   WaveStepsFn steps);

}  // namespace kv::tone::colour_wave
