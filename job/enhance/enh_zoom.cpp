// Magnification stages: by 2 with cubic convolution, by 3 with
// edge-directed interpolation. Both pull source lines into a window and
// turn each source pixel into an f x f block of output pixels, written in
// the destination's pixel format.
#include <algorithm>
#include <cstring>

#include "job/enhance/enh_zoom.h"

namespace kv::enh {

namespace {

// The state of one magnification stage, the same record for both factors. ZoomSetRegion turns an
// output rectangle into source blocks and asks the upstream for them with their context.
// ZoomFirstLine fills the window, and RunKernel computes all f output rows of one source row at
// once. ZoomNextLine hands these rows out one by one and slides the window down a source row when
// they are used up. The calls must therefore come in that order: region, first line, next lines.
struct ZoomStage : PipelineStage {
  int32_t f;
  int32_t rows;  // window rows: 4 or 5
  // Pointers into the upstream's lines, top to bottom, not copies: the upstream must keep the last
  // 4 or 5 lines intact while they are in the window. The current source row is win[1] for factor
  // 2 and win[2] for factor 3.
  const uint8_t* win[5];
  HGLOBAL hLine[5];
  // The f finished rows of the current block row, owned through hLine. Pixel 0 is the left pixel
  // of block sx0, not of the image.
  uint8_t* line[5];
  int32_t w[4];  // weights of the session's tables (sample value 1)
  int32_t k[4];  // constants of the diagonal samples' second pass
  int32_t offR, offG, offB;
  int32_t W, H, dW, dH, dbpp;
  int32_t rowPhase, byteOff, sx0, sy0, sx1, sy1;
  int32_t ux0, ucnt;  // the upstream region's left column and pixel count
  // Starts at rowPhase and grows by one with each line handed out, so counter % f is the next row
  // within the block.
  int32_t counter;
};

// The pixel index of source column c within an upstream line. Columns outside the region repeat
// its edge pixel: with ux0 = 4 and ucnt = 6, column 2 gives 0 and column 12 gives 5.
inline int32_t Idx(const ZoomStage* z, int32_t c) { return std::clamp(c - z->ux0, 0, z->ucnt - 1); }


// Factor 2: the four samples of each source pixel of window row 1, written
// at the destination format's channel offsets.
template <int OR, int OG, int OB, int BPP>
void CubicKernelT(ZoomStage* z) {
  const int32_t O = z->w[0], I = z->w[1], wi = z->k[0], wo = z->k[1];
  const uint8_t* r0 = z->win[0];
  const uint8_t* r1 = z->win[1];
  const uint8_t* r2 = z->win[2];
  const uint8_t* r3 = z->win[3];
  const int32_t last = z->ucnt - 1, ux0 = z->ux0;
  constexpr int kOff[3] = {OR, OG, OB};
  // Sliding runs per channel of columns s - 1 .. s + 2: the row-1 samples h
  // and the column sums v (weights outer, inner, inner, outer).
  int32_t h0[3], h1[3], h2[3], v0[3], v1[3], v2[3];
  // Loads one source column for all channels. The clamp repeats the edge pixel, which the column
  // left of sx0 needs when sx0 is 0.
  auto column = [&](int32_t col, int32_t* h, int32_t* v) {
    const int32_t i = 3 * std::clamp(col - ux0, 0, last);
    for (int ch = 0; ch < 3; ++ch) {
      h[ch] = r1[i + ch];
      v[ch] = O * (r0[i + ch] + r3[i + ch]) + I * (r1[i + ch] + r2[i + ch]);
    }
  };
  column(z->sx0 - 1, h0, v0);
  column(z->sx0, h1, v1);
  column(z->sx0 + 1, h2, v2);
  uint8_t* d0 = z->line[0];
  uint8_t* d1 = z->line[1];
  // Each source pixel gives a 2 x 2 block: itself, the sample halfway to the right (b), halfway
  // down (c) and on the diagonal (e). Only column s + 2 is new in each round; the other three
  // slide along.
  for (int32_t s = z->sx0; s <= z->sx1; ++s, d0 += 2 * BPP, d1 += 2 * BPP) {
    int32_t h3[3], v3[3];
    column(s + 2, h3, v3);
    for (int ch = 0; ch < 3; ++ch) {
      const int32_t b = (O * (h0[ch] + h3[ch]) + I * (h1[ch] + h2[ch]) + 512) >> 10;
      const int32_t c = (v1[ch] + 512) >> 10;
      // One weighted pass leaves values scaled by 1024, hence the rounding 512 and the shift by
      // 10. The diagonal goes through two passes, down the columns and then across them, hence
      // 524288 and 20.
      const int32_t e = (wi * (v1[ch] + v2[ch]) + wo * (v0[ch] + v3[ch]) + 524288) >> 20;
      // The source sample is a byte already and is copied unchanged; the interpolated ones may
      // leave 0..255 and go through Byte.
      d0[kOff[ch]] = static_cast<uint8_t>(h1[ch]);
      d0[BPP + kOff[ch]] = Byte(b);
      d1[kOff[ch]] = Byte(c);
      d1[BPP + kOff[ch]] = Byte(e);
      h0[ch] = h1[ch], h1[ch] = h2[ch], h2[ch] = h3[ch];
      v0[ch] = v1[ch], v1[ch] = v2[ch], v2[ch] = v3[ch];
    }
  }
}

// Picks the kernel built for the pixel layout, so that the channel offsets are constants in the
// inner loop. In the 4-byte layouts the kernel writes three channels and leaves the fourth byte as
// the buffer has it.
void CubicKernel(ZoomStage* z) {
  if (z->dbpp == 4) {
    if (z->offR == 1) CubicKernelT<1, 2, 3, 4>(z);
    else CubicKernelT<2, 1, 0, 4>(z);
  } else {
    if (z->offR == 0) CubicKernelT<0, 1, 2, 3>(z);
    else CubicKernelT<2, 1, 0, 3>(z);
  }
}

// ---------------------------------------------------------------------------
// Factor 3: classification of the 5 x 5 neighbourhood.

struct Pattern {
  // A code matches when its bits under mask equal value. Each hex digit is one row of the inner 3
  // x 3 cells, left cell in the highest bit, 1 for light. Example: 0x764 / 0x124 tests a b c, d e
  // and g, and wants c, e, g light and a, b, d dark: a diagonal edge, block 450.
  int32_t mask, value, code;
};
constexpr Pattern kPatterns[28] = {
    {0x764, 0x124, 450},  {0x137, 0x124, 451},  {0x731, 0x421, 1350}, {0x467, 0x421, 1351},
    {0x374, 0x034, 300},  {0x176, 0x160, 301},  {0x473, 0x430, 302},  {0x671, 0x061, 303},
    {0x366, 0x122, 600},  {0x336, 0x224, 601},  {0x633, 0x422, 602},  {0x663, 0x221, 603},
    {0x374, 0x340, 304},  {0x176, 0x016, 305},  {0x473, 0x043, 306},  {0x671, 0x610, 307},
    {0x366, 0x244, 604},  {0x336, 0x112, 605},  {0x633, 0x211, 606},  {0x663, 0x442, 607},
    {0x777, 0x117, 902},  {0x777, 0x447, 903},  {0x777, 0x711, 904},  {0x777, 0x744, 905},
    {0x777, 0x735, 452},  {0x777, 0x567, 453},  {0x777, 0x537, 1352}, {0x777, 0x765, 1353},
};

// The named inner pixels of each output position (a b c / d e f / g h i),
// positions (-1,-1) (-1,0) (-1,+1) (0,-1) (0,0) (0,+1) (+1,-1) (+1,0) (+1,+1).
struct EdgeBlock {
  int32_t code;
  const char* groups[9];
};
// The entry with code 0 must stay first: the kernel takes index 0 as "no edge", and indexOf falls
// back to it. Each group needs one to five letters, as its length is a divisor and letters has
// five places.
constexpr EdgeBlock kEdgeBlocks[] = {
    {0, {"e", "e", "e", "e", "e", "e", "e", "e", "e"}},
    {300, {"bcd", "bcd", "bcd", "bcd", "efg", "efg", "efg", "efg", "efg"}},
    {301, {"cde", "cde", "cde", "cde", "cde", "fgh", "fgh", "fgh", "fgh"}},
    {302, {"aef", "aef", "aef", "dhi", "aef", "aef", "dhi", "dhi", "dhi"}},
    {303, {"abf", "abf", "abf", "dei", "dei", "abf", "dei", "dei", "dei"}},
    {304, {"bcd", "efg", "efg", "efg", "efg", "efg", "efg", "efg", "efg"}},
    {305, {"cde", "cde", "cde", "cde", "cde", "cde", "cde", "cde", "fgh"}},
    {306, {"aef", "aef", "aef", "aef", "aef", "aef", "dhi", "aef", "aef"}},
    {307, {"dei", "dei", "abf", "dei", "dei", "dei", "dei", "dei", "dei"}},
    {450, {"abd", "abd", "ceg", "abd", "ceg", "ceg", "ceg", "ceg", "ceg"}},
    {451, {"ceg", "ceg", "ceg", "ceg", "ceg", "fhi", "ceg", "fhi", "fhi"}},
    {452, {"eg", "eg", "eg", "dh", "eg", "eg", "dh", "dh", "eg"}},
    {453, {"ce", "bf", "bf", "ce", "ce", "bf", "ce", "ce", "ce"}},
    {600, {"bdg", "bdg", "ceh", "bdg", "ceh", "ceh", "bdg", "ceh", "ceh"}},
    {601, {"beg", "beg", "cfh", "beg", "beg", "cfh", "beg", "cfh", "cfh"}},
    {602, {"aeh", "bfi", "bfi", "aeh", "aeh", "bfi", "aeh", "aeh", "bfi"}},
    {603, {"adh", "bei", "bei", "adh", "bei", "bei", "adh", "adh", "bei"}},
    {604, {"bdg", "ceh", "ceh", "ceh", "ceh", "ceh", "ceh", "ceh", "ceh"}},
    {605, {"beg", "beg", "beg", "beg", "beg", "beg", "beg", "beg", "cfh"}},
    {606, {"aeh", "aeh", "bfi", "aeh", "aeh", "aeh", "aeh", "aeh", "aeh"}},
    {607, {"bei", "bei", "bei", "bei", "bei", "bei", "adh", "bei", "bei"}},
    {902, {"abde", "abde", "cfghi", "abde", "abde", "cfghi", "cfghi", "cfghi", "cfghi"}},
    {903, {"adghi", "bcef", "bcef", "adghi", "bcef", "bcef", "adghi", "adghi", "adghi"}},
    {904, {"abcfi", "abcfi", "abcfi", "degh", "degh", "abcfi", "degh", "degh", "abcfi"}},
    {905, {"abcdg", "abcdg", "abcdg", "abcdg", "efhi", "efhi", "abcdg", "efhi", "efhi"}},
    {1350, {"aei", "bcf", "bcf", "aei", "aei", "bcf", "aei", "aei", "aei"}},
    {1351, {"aei", "aei", "aei", "dgh", "aei", "aei", "dgh", "dgh", "aei"}},
    {1352, {"bd", "bd", "ae", "bd", "ae", "ae", "ae", "ae", "ae"}},
    {1353, {"ei", "ei", "ei", "ei", "ei", "fh", "ei", "fh", "fh"}},
};
constexpr int kEdgeBlockCount = sizeof(kEdgeBlocks) / sizeof(kEdgeBlocks[0]);

// Per edge block and position: the inner pixels (bit n = letter n) and
// their number.
struct EdgeTables {
  int16_t baseIndex[0x800];  // edge block of each 11-bit code, patterns 21 to 24 left out
  int16_t cornerIndex[4];    // edge blocks 902 to 905
  uint16_t members[kEdgeBlockCount][9];
  uint8_t counts[kEdgeBlockCount][9];
  uint8_t letters[kEdgeBlockCount][9][5];  // the named pixels, 0 = a .. 8 = i
  int32_t recip[kEdgeBlockCount][9];       // 65536 / count, rounded up: exact for these sums
  // The position of a code in kEdgeBlocks; an unknown code gives 0, the block without an edge.
  constexpr int indexOf(int32_t code) const {
    for (int i = 0; i < kEdgeBlockCount; ++i)
      if (kEdgeBlocks[i].code == code) return i;
    return 0;
  }
};

// Built by the compiler: the stages read them with no first-use
// initialisation (and so no lock) at run time.
constexpr EdgeTables MakeEdgeTables() {
  EdgeTables x{};
  for (int b = 0; b < kEdgeBlockCount; ++b)
    for (int p = 0; p < 9; ++p) {
      uint16_t m = 0;
      uint8_t n = 0;
      for (const char* q = kEdgeBlocks[b].groups[p]; *q; ++q, ++n) {
        m |= static_cast<uint16_t>(1u << (*q - 'a'));
        x.letters[b][p][n] = static_cast<uint8_t>(*q - 'a');
      }
      x.members[b][p] = m;
      x.counts[b][p] = n;
      // Rounding up matters: for three pixels of 255 the sum 765 times 21846, shifted by 16, gives
      // 255, while 21845 would give 254.
      x.recip[b][p] = (65536 + n - 1) / n;
    }
  // The edge block of each pattern, then of each code (the last pattern
  // that matches it).
  int16_t ofPattern[28] = {};
  for (int i = 0; i < 28; ++i) ofPattern[i] = static_cast<int16_t>(x.indexOf(kPatterns[i].code));
  const int16_t none = static_cast<int16_t>(x.indexOf(0));
  for (int32_t code = 0; code < 0x800; ++code) {
    int16_t index = none;
    for (int i = 0; i < 28; ++i) {
      // The four corner patterns depend on outer cells that the 11-bit code does not hold, so
      // ClassifyIndex decides them before it reads this table.
      if (i >= 20 && i < 24) continue;
      if ((code & kPatterns[i].mask) == kPatterns[i].value) index = ofPattern[i];
    }
    x.baseIndex[code] = index;
  }
  for (int i = 0; i < 4; ++i) x.cornerIndex[i] = static_cast<int16_t>(x.indexOf(902 + i));
  return x;
}

constexpr EdgeTables kEdgeTables = MakeEdgeTables();

const EdgeTables& Tables() { return kEdgeTables; }

}  // namespace

namespace {

// The edge block index of a pattern code.
inline int ClassifyIndex(const EdgeTables& t, int32_t code, const uint8_t (*B)[5]) {
  switch (code) {
    case 0x117: if (!B[0][3] && !B[3][0]) return t.cornerIndex[0]; break;
    case 0x447: if (!B[0][1] && !B[3][4]) return t.cornerIndex[1]; break;
    case 0x711: if (!B[1][0] && !B[4][3]) return t.cornerIndex[2]; break;
    case 0x744: if (!B[1][4] && !B[4][1]) return t.cornerIndex[3]; break;
    default: break;
  }
  return t.baseIndex[code & 0x7FF];
}

}  // namespace

// Gives the block's code where the kernel uses its index; both go through ClassifyIndex and so
// classify alike.
int32_t ClassifyEdge(int32_t code, const uint8_t (*B)[5]) {
  return kEdgeBlocks[ClassifyIndex(Tables(), code, B)].code;
}

namespace {

template <int OR, int OG, int OB, int BPP>
void EdgeKernelT(ZoomStage* z) {
  const EdgeTables& tab = Tables();
  const int32_t T0 = z->w[0], T1 = z->w[1], T2 = z->w[2], T3 = z->w[3];
  const int32_t k0 = z->k[0], k1 = z->k[1], k2 = z->k[2], k3 = z->k[3];
  // The 5 x 5 window per channel, its grey values and the two vertical
  // sums of each column; column 0 is s - 2.
  int32_t p[5][5][3], grey[5][5], vp[5][3], vm[5][3], cmin[5], cmax[5];
  // Loads a source column into one slot: its pixels, greys, grey range and two vertical sums. vp
  // is the sample a third of a pixel below the current row, vm its mirror image above, with the
  // weights in reverse order.
  auto load = [&](int slot, int32_t col) {
    const int32_t i = 3 * Idx(z, col);
    int32_t lo = 255, hi = 0;
    for (int r = 0; r < 5; ++r) {
      const uint8_t* q = z->win[r] + i;
      p[r][slot][0] = q[0], p[r][slot][1] = q[1], p[r][slot][2] = q[2];
      int32_t g = (q[0] + q[1] + q[2]) / 3;
      grey[r][slot] = g;
      lo = std::min(lo, g);
      hi = std::max(hi, g);
    }
    cmin[slot] = lo, cmax[slot] = hi;
    for (int ch = 0; ch < 3; ++ch) {
      vp[slot][ch] = T0 * p[1][slot][ch] + T1 * p[2][slot][ch] + T2 * p[3][slot][ch] + T3 * p[4][slot][ch];
      vm[slot][ch] = T3 * p[0][slot][ch] + T2 * p[1][slot][ch] + T1 * p[2][slot][ch] + T0 * p[3][slot][ch];
    }
  };
  // Moves slots 1 to 4 down to 0 to 3; twelve values are four slots of three channels. Slot 4
  // keeps old data until the next load, which must come before any use.
  auto shift = [&]() {
    for (int r = 0; r < 5; ++r) {
      std::memmove(p[r][0], p[r][1], sizeof(int32_t) * 12);
      std::memmove(&grey[r][0], &grey[r][1], sizeof(int32_t) * 4);
    }
    std::memmove(vp[0], vp[1], sizeof(int32_t) * 12);
    std::memmove(vm[0], vm[1], sizeof(int32_t) * 12);
    std::memmove(cmin, cmin + 1, sizeof(int32_t) * 4);
    std::memmove(cmax, cmax + 1, sizeof(int32_t) * 4);
  };
  // Only four columns are loaded ahead, since the loop loads the fifth for each source pixel.
  for (int c = 0; c < 4; ++c) load(c, z->sx0 - 2 + c);
  uint8_t* d[3] = {z->line[0], z->line[1], z->line[2]};
  for (int32_t s = z->sx0; s <= z->sx1; ++s) {
    load(4, s + 2);
    // Classification.
    int32_t lo = std::min({cmin[0], cmin[1], cmin[2], cmin[3], cmin[4]});
    int32_t hi = std::max({cmax[0], cmax[1], cmax[2], cmax[3], cmax[4]});
    // The threshold is the middle of the darkest and lightest grey of all 25 cells. In a flat area
    // every cell equals it, the code becomes 0x777, and no pattern matches, so the block without
    // an edge is used.
    const int32_t t = (lo + hi) >> 1;
    uint8_t B[5][5] = {};
    for (int r = 1; r < 4; ++r)
      for (int c = 1; c < 4; ++c) B[r][c] = grey[r][c] >= t;
    // Bits 3 and 7 stay 0 so that each row fills a hex digit. Light cells c, e and g give 0x100 +
    // 0x020 + 0x004 = 0x124.
    const int32_t code = (B[1][1] << 10) | (B[1][2] << 9) | (B[1][3] << 8) | (B[2][1] << 6) | (B[2][2] << 5) |
                         (B[2][3] << 4) | (B[3][1] << 2) | (B[3][2] << 1) | B[3][3];
    if (code == 0x117 || code == 0x447 || code == 0x711 || code == 0x744) {
      // The corner patterns look at the outer cells.
      for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) B[r][c] = grey[r][c] >= t;
    }
    const int blockIndex = ClassifyIndex(tab, code, B);
    // Cubic values per position (dy, dx) and channel.
    int32_t cub[9][3];
    // Index 3 * (dy + 1) + (dx + 1), the same order as the groups of EdgeBlock. Samples beside the
    // centre use the session's weights T alone; the four diagonal ones combine the vertical sums
    // with k.
    for (int ch = 0; ch < 3; ++ch) {
      const int32_t e = p[2][2][ch];
      cub[4][ch] = e;
      cub[5][ch] = (T0 * p[2][1][ch] + T1 * e + T2 * p[2][3][ch] + T3 * p[2][4][ch] + 512) >> 10;
      cub[3][ch] = (T3 * p[2][0][ch] + T2 * p[2][1][ch] + T1 * e + T0 * p[2][3][ch] + 512) >> 10;
      cub[7][ch] = (vp[2][ch] + 512) >> 10;
      cub[1][ch] = (vm[2][ch] + 512) >> 10;
      // |k| and |T| each sum to at most 1934, so these stay within 32 bits.
      cub[8][ch] = (k0 * vp[1][ch] + k1 * vp[2][ch] + k2 * vp[3][ch] + k3 * vp[4][ch] + 524288) >> 20;
      cub[6][ch] = (k3 * vp[0][ch] + k2 * vp[1][ch] + k1 * vp[2][ch] + k0 * vp[3][ch] + 524288) >> 20;
      cub[2][ch] = (k0 * vm[1][ch] + k1 * vm[2][ch] + k2 * vm[3][ch] + k3 * vm[4][ch] + 524288) >> 20;
      cub[0][ch] = (k3 * vm[0][ch] + k2 * vm[1][ch] + k1 * vm[2][ch] + k0 * vm[3][ch] + 524288) >> 20;
    }
    // Every output pixel is chosen between two candidates: the mean of the block's named pixels
    // and the cubic value.
    for (int pos = 0; pos < 9; ++pos) {
      int32_t edgeValue[3];
      if (blockIndex == 0) {
        for (int ch = 0; ch < 3; ++ch) edgeValue[ch] = p[2][2][ch];
      } else {
        const int32_t n = tab.counts[blockIndex][pos];
        const uint8_t* names = tab.letters[blockIndex][pos];
        int32_t sum[3] = {0, 0, 0};
        for (int i = 0; i < n; ++i) {
          // Letters count through the inner 3 x 3 cells, which start at row 1, column 1 of the
          // window: f is 5, so row 2, column 3.
          const int32_t* q = p[1 + names[i] / 3][1 + names[i] % 3];
          sum[0] += q[0], sum[1] += q[1], sum[2] += q[2];
        }
        // Sums of at most five bytes: the rounded-up reciprocal divides exactly.
        const int32_t rcp = tab.recip[blockIndex][pos];
        for (int ch = 0; ch < 3; ++ch) edgeValue[ch] = (sum[ch] * rcp) >> 16;
      }
      const int32_t* cv = cub[pos];
      const int32_t m = (cv[0] + cv[1] + cv[2]) / 3;
      int32_t o[3];
      // A light position takes the larger candidate, a dark one the smaller, which steepens edges.
      // With edge 200 and cubic 180 in all channels the result is 200; with 80 and 100 it is 80.
      // The mean decides for all three channels together, so they cannot go opposite ways.
      const int32_t light = -static_cast<int32_t>(m > 128);
      for (int ch = 0; ch < 3; ++ch) {
        const int32_t a = edgeValue[ch], b = cv[ch];
        o[ch] = (std::max(a, b) & light) | (std::min(a, b) & ~light);
      }
      uint8_t* q = d[pos / 3] + (pos % 3) * BPP;
      q[OR] = Byte(o[0]);
      q[OG] = Byte(o[1]);
      q[OB] = Byte(o[2]);
    }
    d[0] += 3 * BPP, d[1] += 3 * BPP, d[2] += 3 * BPP;
    shift();
  }
}

void EdgeKernel(ZoomStage* z) {
  if (z->dbpp == 4) {
    if (z->offR == 1) EdgeKernelT<1, 2, 3, 4>(z);
    else EdgeKernelT<2, 1, 0, 4>(z);
  } else {
    if (z->offR == 0) EdgeKernelT<0, 1, 2, 3>(z);
    else EdgeKernelT<2, 1, 0, 3>(z);
  }
}

void RunKernel(ZoomStage* z) {
  if (z->f == 2)
    CubicKernel(z);
  else
    EdgeKernel(z);
}

// The rectangle is inclusive, in output pixels. Example with factor 3 and columns 10 to 20: sx0 =
// 3, one pixel skipped through byteOff, sx1 = 7, and upstream columns 1 to 9, if the image is that
// wide. The upstream region is cut at the image's edges, and the kernels repeat columns there.
int ZoomSetRegion(PipelineStage* st, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  auto* z = static_cast<ZoomStage*>(st);
  const int32_t f = z->f;
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  z->rowPhase = y0 % f;
  z->byteOff = (x0 % f) * z->dbpp;
  z->sx0 = x0 / f;
  z->sy0 = y0 / f;
  z->sx1 = std::max(x1, x0) / f + 1;
  z->sy1 = std::max(y1, y0) / f;
  const int32_t back = f == 2 ? 1 : 2;
  z->rx0 = std::max(z->sx0 - back, 0);
  z->ry0 = std::max(z->sy0 - back, 0);
  z->rx1 = std::min(z->sx1 + 2, z->W - 1);
  z->ry1 = std::min(z->sy1 + 2, z->H - 1);
  z->ux0 = z->rx0;
  z->ucnt = z->rx1 - z->rx0 + 1;
  return z->up.SetRegion(z->upstream, z->rx0, z->ry0, z->rx1, z->ry1);
}

const uint8_t* Pull(ZoomStage* z, bool first) {
  uint8_t* rgb = nullptr;
  if (first)
    z->up.FirstLine(z->upstream, &rgb, nullptr);
  else
    z->up.NextLine(z->upstream, &rgb, nullptr);
  return rgb;
}

int ZoomFirstLine(PipelineStage* st, uint8_t** out, int32_t** second) {
  auto* z = static_cast<ZoomStage*>(st);
  const int32_t back = z->f == 2 ? 1 : 2;
  // Rows missing above the image are filled by repeating the first line. With factor 3 and sy0 = 1
  // one copy is made: the window holds rows 0, 0, 1, 2, 3, and the current row 1 lies in win[2].
  // Nothing is repeated at the bottom, where the upstream is still asked for lines past its
  // region's last row.
  const int32_t above = std::min(z->sy0, back);  // rows of context that exist above
  z->win[0] = Pull(z, true);
  int r = 1;
  for (int32_t copies = back - above; copies > 0; --copies, ++r) z->win[r] = z->win[0];
  for (; r < z->rows; ++r) z->win[r] = Pull(z, false);
  RunKernel(z);
  z->counter = z->rowPhase;
  // The line belongs to the stage and is overwritten when the next block row is computed, so a
  // consumer that needs it longer must copy it.
  if (out) *out = z->line[z->rowPhase] + z->byteOff;
  if (second) *second = nullptr;
  ++z->counter;
  return 0;
}

int ZoomNextLine(PipelineStage* st, uint8_t** out, int32_t** second) {
  auto* z = static_cast<ZoomStage*>(st);
  const int32_t phase = z->counter % z->f;
  // The rows of the last block are used up: the window moves down one source row. Only pointers
  // move.
  if (phase == 0) {
    for (int r = 0; r + 1 < z->rows; ++r) z->win[r] = z->win[r + 1];
    z->win[z->rows - 1] = Pull(z, false);
    RunKernel(z);
  }
  if (out) *out = z->line[phase] + z->byteOff;
  if (second) *second = nullptr;
  ++z->counter;
  return 0;
}

// Destroys the upstream chain first, then this stage. All handles are passed on, also those this
// factor does not use, and a failure does not stop the rest.
int ZoomDestroy(PipelineStage* st) {
  auto* z = static_cast<ZoomStage*>(st);
  int result = z->upstream ? z->up.Destroy(z->upstream) : 0;
  for (int i = 0; i < 5; ++i)
    if (FreeBlock(z->hLine[i]) != 0) result = -1;
  if (FreeRecord(z) != 0) result = -1;
  return result;
}

// The source rectangle needed for an output rectangle. The 3 at the far side is the extra block of
// ZoomSetRegion plus two pixels of context: columns 10 to 20 at factor 3 give 1 to 9 here too. The
// coordinates are divided as unsigned values and must not be negative.
int ZoomMapToSource(PipelineStage* st, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
  auto* z = static_cast<ZoomStage*>(st);
  const uint32_t f = static_cast<uint32_t>(z->f);
  const int32_t back = z->f == 2 ? 1 : 2;
  *x0 = std::max(static_cast<int32_t>(static_cast<uint32_t>(*x0) / f) - back, 0);
  *y0 = std::max(static_cast<int32_t>(static_cast<uint32_t>(*y0) / f) - back, 0);
  *x1 = std::min(static_cast<int32_t>(static_cast<uint32_t>(*x1) / f) + 3, z->W - 1);
  *y1 = std::min(static_cast<int32_t>(static_cast<uint32_t>(*y1) / f) + 3, z->H - 1);
  return z->upstream ? z->up.MapRectToSource(z->upstream, x0, y0, x1, y1) : 0;
}

// The output pixels that can be computed fully from a source rectangle: it shrinks by the context
// on each side, then grows by f. Columns 10 to 20 at factor 3 leave 12 to 18, that is output 36 to
// 56. At the last source column or row the result runs to the output's own edge, which need not be
// a multiple of f. With -1 the coordinates are not in output pixels.
int ZoomMapFromSource(PipelineStage* st, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
  auto* z = static_cast<ZoomStage*>(st);
  if (z->upstream) z->up.MapRectFromSource(z->upstream, x0, y0, x1, y1);
  const int32_t lead = z->f == 2 ? 1 : 2;
  const int32_t a = *x0 + lead, b = *y0 + lead, c = *x1 - 2, d = *y1 - 2;
  if (a < 0 || b < 0 || c > z->W - 1 || d > z->H - 1 || a > c || b > d) return -1;
  const int32_t f = z->f;
  *x0 = a * f;
  *y0 = b * f;
  *x1 = c == z->W - 1 ? z->dW - 1 : (c + 1) * f - 1;
  *y1 = d == z->H - 1 ? z->dH - 1 : (d + 1) * f - 1;
  return 0;
}

// *slot and *ops are set only at the very end; each failure before that destroys the record and
// leaves *slot null.
int NewZoomStage(EnhanceImage* image, PipelineStage** slot, StageOps* ops, int32_t ringSize, int32_t f) {
  *slot = nullptr;
  ZoomStage* z = NewRecord<ZoomStage>();
  if (!z) return kEnhNoMemory;
  z->image = image;
  z->ringSize = ringSize;
  z->f = f;
  z->rows = f == 2 ? 4 : 5;
  z->W = image->src.nWidth;
  z->H = image->src.nHeight;
  z->dW = image->mag.nWidth;
  z->dH = image->mag.nHeight;
  z->dbpp = image->magBpp;
  int32_t bytes = 0;
  ChannelOffsets(image->src.nFormat, &z->offR, &z->offG, &z->offB, &bytes);
  for (int i = 0; i < f; ++i) {
    Block b;
    // The kernels write whole blocks and one block beyond the region, so a line can run past dW.
    // For columns up to dW - 1 that is at most 2f - 1 pixels, 5 at factor 3.
    if (!AllocBlock(static_cast<size_t>(z->dW + 20) * z->dbpp, true, &b)) {
      ZoomDestroy(z);
      return kEnhNoMemory;
    }
    z->hLine[i] = b.h;
    z->line[i] = static_cast<uint8_t*>(b.p);
  }
  // The kernel group follows the image's sharpening setting.
  const int32_t strength = image->u.nSharpOn ? image->u.nSharpStrength : 0;
  const int group = strength == 5 ? 1 : strength == 10 ? 2 : 0;
  // Each pair is used twice, for two inner and two outer columns, and so sums to 1024: 2 * (704 -
  // 192). More negative outer values give a steeper result.
  static const int32_t k2[3][2] = {{704, -192}, {768, -256}, {896, -384}};
  static const int32_t k3[3][4] = {{-152, 834, 417, -76}, {-228, 872, 493, -114}, {-303, 910, 569, -152}};
  if (f == 2)
    std::copy(k2[group], k2[group] + 2, z->k);
  else
    std::copy(k3[group], k3[group] + 4, z->k);
  int32_t* tables[4] = {};
  int r = GetWeightTables(image->session, f, tables);
  if (r != kEnhOk) {
    ZoomDestroy(z);
    return r;
  }
  // The entry for sample value 1 is the weight itself, which the kernels multiply directly. Factor
  // 2 is symmetric and needs two weights, factor 3 needs four.
  for (int i = 0; i < (f == 2 ? 2 : 4); ++i) z->w[i] = tables[i][1];
  *slot = z;
  *ops = StageOps{ZoomSetRegion, ZoomFirstLine, ZoomNextLine, ZoomDestroy, ZoomMapToSource, ZoomMapFromSource};
  return kEnhOk;
}

}  // namespace

int NewZoomCubicStage(EnhanceImage* image, PipelineStage** slot, StageOps* ops, int32_t ringSize) {
  return NewZoomStage(image, slot, ops, ringSize, 2);
}
int NewZoomEdgeStage(EnhanceImage* image, PipelineStage** slot, StageOps* ops, int32_t ringSize) {
  return NewZoomStage(image, slot, ops, ringSize, 3);
}

}  // namespace kv::enh
