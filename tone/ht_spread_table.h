// The error-spread patterns of one kernel compiled into tables for the
// vector kernels. A pixel's spread is split in three parts:
//   - the cells to its right on this line, which the next pixels read at
//     once: kept in a window of registers as the line is walked;
//   - its own cell x and the carry into x + 1 of the next line: worked out
//     as the pixel is decided;
//   - the cells up to x - 1 of the next line, which nothing reads before
//     the line is done: summed for each cell once the pixels after it are
//     decided.
// All shares are integer and every cell's sum has the same terms as the
// pattern's own order, so the result is the same to the bit.
#pragma once

#include <cstdint>

#include "tone/ht_pattern.h"

namespace kv::tone {

constexpr int kSpreadIds = 16;    // patterns of one kernel at most
constexpr int kLeftIds = 8;       // patterns with cells to the left at most
constexpr int kSpreadRight = 24;  // cells to the right at most
constexpr int kSpreadLeft = 24;   // cells to the left at most

struct SpreadEntry {
  const Pattern* pattern;
  bool keepCarry;  // false: the carry that arrives is dropped
};

struct SpreadTable {
  int ids = 0;
  int right = 0;  // farthest cell to the right
  int left = 0;   // farthest cell to the left
  bool half = false;    // some share to the right or left is e >> 1
  bool xcHalf = false;  // some pattern's own share or carry is e >> 1
  // Right: lane j is the share of cell x + 1 + j (weight, or -1 in the
  // half mask).
  alignas(32) int32_t rightWeight[kSpreadIds][kSpreadRight] = {};
  alignas(32) int32_t rightHalf[kSpreadIds][kSpreadRight] = {};
  // Left: [d][left id] is the share of cell x - d.
  alignas(32) int32_t leftWeight[kSpreadLeft + 1][kLeftIds] = {};
  alignas(32) int32_t leftHalf[kSpreadLeft + 1][kLeftIds] = {};
  int32_t leftId[kSpreadIds] = {};   // pattern to left id
  int32_t hasLeft[kSpreadIds] = {};  // -1 when the pattern has cells to the left
  int32_t xWeight[kSpreadIds] = {}, xHalf[kSpreadIds] = {};
  int32_t cWeight[kSpreadIds] = {}, cHalf[kSpreadIds] = {};
  int32_t keep[kSpreadIds] = {};  // -1 when the carry is kept

  // Cell x's share and the carry (scalar; the same as Share()).
  constexpr int32_t XShare(int id, int32_t e) const {
    return xcHalf ? xWeight[id] * e + (xHalf[id] & (e >> 1)) : xWeight[id] * e;
  }
  constexpr int32_t CShare(int id, int32_t e) const {
    return xcHalf ? cWeight[id] * e + (cHalf[id] & (e >> 1)) : cWeight[id] * e;
  }
  constexpr int32_t LeftShare(int d, int lid, int32_t e) const {
    return leftWeight[d][lid] * e + (leftHalf[d][lid] & (e >> 1));
  }
};

// Compiles the patterns (in id order). A pattern names each cell once.
template <int N>
constexpr SpreadTable MakeSpreadTable(const SpreadEntry (&entries)[N]) {
  static_assert(N <= kSpreadIds);
  SpreadTable t;
  t.ids = N;
  int leftIds = 0;
  for (int id = 0; id < N; ++id) {
    const Pattern& p = *entries[id].pattern;
    t.keep[id] = entries[id].keepCarry ? -1 : 0;
    t.xWeight[id] = p.wx == kHalf ? 0 : p.wx;
    t.xHalf[id] = p.wx == kHalf ? -1 : 0;
    t.cWeight[id] = p.wc == kHalf ? 0 : p.wc;
    t.cHalf[id] = p.wc == kHalf ? -1 : 0;
    if (p.wx == kHalf || p.wc == kHalf) t.xcHalf = true;
    bool anyLeft = false;
    for (int i = 0; i < p.n; ++i) anyLeft = anyLeft || p.taps[i].dx < 0;
    if (anyLeft) {
      t.hasLeft[id] = -1;
      t.leftId[id] = leftIds++;
    }
    for (int i = 0; i < p.n; ++i) {
      const int dx = p.taps[i].dx;
      const bool h = p.taps[i].w == kHalf;
      const int32_t w = h ? 0 : p.taps[i].w;
      if (dx > 0) {
        if (dx > kSpreadRight) throw "pattern reaches too far right";
        if (t.rightWeight[id][dx - 1] || t.rightHalf[id][dx - 1]) throw "cell named twice";
        t.rightWeight[id][dx - 1] = w;
        t.rightHalf[id][dx - 1] = h ? -1 : 0;
        if (dx > t.right) t.right = dx;
      } else if (dx < 0) {
        if (-dx > kSpreadLeft) throw "pattern reaches too far left";
        const int lid = t.leftId[id];
        if (t.leftWeight[-dx][lid] || t.leftHalf[-dx][lid]) throw "cell named twice";
        t.leftWeight[-dx][lid] = w;
        t.leftHalf[-dx][lid] = h ? -1 : 0;
        if (-dx > t.left) t.left = -dx;
      } else {
        throw "cell x is the pattern's own share";
      }
      if (h) t.half = true;
    }
  }
  for (int id = 0; id < N; ++id)
    if (t.rightHalf[id][0]) throw "the kernels take cell x + 1's share as a whole multiple";
  if (leftIds > kLeftIds) throw "too many patterns with cells to the left";
  return t;
}

}  // namespace kv::tone
