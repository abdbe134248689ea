/*
 * Works out the lookup arrays a halftoner needs, such as dot thresholds, weights, jitter and dot
 * amounts, from resolutions, byte tables and colour tables. The functions hold no changing state:
 * results go into arrays that the caller owns and sizes. For grey data, the weights from
 * BuildWeights can feed BuildThresholds, whose result ReplaceTwoBitThresholds then edits in place;
 * JitterPeriod gives the period that BuildJitter lays out. Both dot table builders pass their
 * bytes through CheckDotTable first. Both regrid functions get cells and fractions from
 * LevelCells, then interpolate with InterpolateCells.
 */
#include "tone/ht_tables.h"

#include "tone/cm_object.h"

#include <algorithm>
#include <cstring>

#include "platform/base/kvendian.h"
#include "tone/tone_status.h"

namespace kv::tone {

// Indexed by level. Entry 0 is 128 as in BuildThresholds, but entry 255 is 215 here, not 128, so
// code after the replacement can't count on 128 at both ends.
const uint8_t kThresholds1440[256] = {
    128, 29,  35,  36,  38,  39,  41,  42,  43,  45,  46,  48,  49,  50,  52,  53,  54,  56,  57,  59,  61,  61,
    62,  62,  63,  64,  64,  65,  65,  66,  67,  67,  68,  68,  69,  70,  70,  71,  71,  72,  73,  73,  74,  74,
    75,  76,  76,  77,  77,  78,  79,  79,  80,  80,  81,  82,  82,  83,  83,  84,  85,  85,  86,  86,  87,  88,
    88,  89,  89,  90,  91,  91,  92,  92,  93,  94,  94,  95,  95,  96,  97,  97,  98,  98,  99,  100, 100, 101,
    101, 102, 103, 103, 104, 104, 105, 106, 106, 107, 107, 108, 109, 109, 110, 110, 111, 112, 112, 113, 113, 114,
    115, 115, 116, 116, 117, 118, 118, 119, 119, 120, 121, 121, 122, 122, 123, 124, 124, 125, 125, 126, 127, 127,
    128, 128, 129, 130, 130, 131, 131, 132, 133, 133, 134, 134, 135, 136, 136, 137, 137, 138, 139, 139, 140, 140,
    141, 142, 142, 143, 143, 144, 145, 145, 146, 146, 147, 148, 148, 149, 149, 150, 151, 151, 152, 152, 153, 154,
    154, 155, 155, 156, 157, 157, 158, 158, 159, 160, 160, 161, 161, 162, 163, 163, 164, 164, 165, 166, 166, 167,
    167, 168, 169, 169, 170, 170, 171, 172, 172, 173, 173, 174, 175, 175, 176, 176, 177, 178, 178, 179, 179, 180,
    180, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 198, 199, 200, 201,
    202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215};

const uint8_t kThresholds2880[256] = {
    128, 30,  36,  39,  41,  43,  46,  48,  50,  52,  54,  55,  56,  57,  59,  61,  61,  63,  64,  66,  68,  69,
    69,  71,  72,  74,  75,  76,  78,  79,  81,  82,  83,  85,  86,  88,  89,  90,  92,  92,  93,  95,  96,  97,
    98,  99,  100, 102, 103, 105, 106, 108, 109, 110, 111, 112, 114, 114, 115, 115, 117, 117, 118, 118, 119, 119,
    121, 121, 123, 123, 124, 125, 125, 126, 126, 127, 128, 129, 130, 130, 131, 132, 132, 132, 133, 134, 135, 136,
    137, 137, 137, 138, 139, 140, 140, 141, 141, 142, 143, 144, 144, 145, 146, 146, 147, 148, 148, 149, 150, 150,
    151, 152, 152, 152, 153, 154, 154, 155, 156, 156, 156, 157, 158, 158, 159, 160, 160, 161, 161, 161, 162, 162,
    163, 163, 163, 163, 163, 164, 164, 164, 164, 164, 165, 165, 165, 165, 166, 166, 166, 166, 167, 167, 167, 168,
    168, 168, 168, 169, 169, 170, 170, 170, 171, 171, 171, 171, 172, 172, 172, 172, 173, 173, 173, 174, 174, 175,
    175, 175, 175, 176, 176, 176, 177, 177, 178, 178, 178, 178, 179, 179, 179, 180, 180, 180, 180, 181, 181, 181,
    181, 182, 182, 182, 183, 183, 183, 183, 184, 184, 184, 184, 184, 185, 185, 185, 185, 186, 186, 186, 186, 186,
    186, 187, 187, 187, 188, 188, 188, 188, 189, 189, 189, 189, 190, 190, 190, 190, 190, 190, 191, 191, 191, 191,
    191, 191, 191, 192, 192, 192, 192, 193, 193, 193, 193, 193, 193, 193};

namespace {

void Set(int32_t limits[4], int32_t a, int32_t b, int32_t c, int32_t d) {
  limits[0] = a;
  limits[1] = b;
  limits[2] = c;
  limits[3] = d;
}

// Bounds for table values computed from outside numbers, so that the
// kernels' sums stay far from overflow.
constexpr int64_t kTableLimit = 1 << 20;
// Takes 64 bits so that a caller's product is bounded before it is narrowed; casting first could
// wrap a large value into range.
int32_t Clamp(int64_t v) { return static_cast<int32_t>(std::clamp(v, -kTableLimit, kTableLimit)); }

// Cell and fraction (out of 128) of every level on each axis of a table's
// grid, for a new grid taken from it.
void LevelCells(const CmLut& lut, int cell[3][256], int frac[3][256]) {
  // The coordinates must rise from 0 to 255 with at least two nodes: levels outside them get no
  // entry, and the callers' arrays start out unset.
  const uint8_t* coords[3] = {lut.coord0, lut.coord1, lut.coord2};
  const int counts[3] = {lut.gridCount0, lut.gridCount1, lut.gridCount2};
  for (int a = 0; a < 3; ++a) {
    const uint8_t* c = coords[a];
    const int n = counts[a];
    for (int k = 0; k + 1 < n; ++k) {
      // Two equal coordinates give w = 0, but the inner loop then has no levels to visit, so
      // nothing is divided by it.
      const int w = c[k + 1] - c[k];
      for (int level = c[k]; level < c[k + 1]; ++level) {
        cell[a][level] = k;
        // Adding w / 2 rounds to the nearest 128th. Between nodes 10 and 15, level 12 gives (2 *
        // 128 + 2) / 5 = 51.
        frac[a][level] = ((level - c[k]) * 128 + w / 2) / w;
      }
    }
    // The loops stop short of the last node. Level 255 is put at the far end of the last cell,
    // with the full fraction of 128, because there is no cell n - 1 to start from.
    cell[a][255] = n - 2;
    frac[a][255] = 128;
  }
}

}  // namespace

// Picks the four limits by the ratio of the two resolutions and, for grey, by weight code. On an
// error return, limits is left as it was.
int32_t ChooseSpreadLimits(SpreadKind kind, int32_t x, int32_t y, int32_t weightCode, int32_t limits[4]) {
  // Widened so that 2 * Y and 4 * Y can't overflow for large resolutions.
  const int64_t X = x, Y = y;
  switch (kind) {
    case SpreadKind::TwoBit:
      // Set returns nothing, so the comma operator runs it and then returns the status.
      if (X == 2 * Y || X == 4 * Y) return Set(limits, 14, 3, 0, 0), kToneOk;
      if (X == Y) return Set(limits, 15, 3, 1, 0), kToneOk;
      if (2 * X == Y) return Set(limits, 111, 8, 2, 0), kToneOk;
      return kToneBadSettings;
    case SpreadKind::Colour:
      // 1440 x 720 also satisfies X == 2 * Y, so it has to be tested before the general ratio or
      // its own limits would never be chosen.
      if (X == 1440 && Y == 720) return Set(limits, 10, 4, 2, 0), kToneOk;
      if (X == Y) return Set(limits, 16, 4, 2, 0), kToneOk;
      if (X == 2 * Y || X == 4 * Y) return Set(limits, 32, 8, 4, 0), kToneOk;
      if (2 * X == Y) return Set(limits, 111, 8, 2, 0), kToneOk;
      return kToneBadSettings;
    case SpreadKind::Grey: {
      static const int32_t kGrey[3][3][4] = {
          {{17, 9, 4, 2}, {20, 10, 5, 3}, {52, 20, 8, 4}},    // 1440 x 720
          {{56, 22, 11, 4}, {59, 27, 12, 5}, {60, 32, 14, 7}},  // x = 2y
          {{32, 9, 4, 2}, {37, 20, 5, 2}, {55, 22, 8, 3}}};   // x = y
      int row;
      if (X == 1440 && Y == 720) row = 0;
      else if (X == 2 * Y) row = 1;
      else if (X == Y) row = 2;
      else return kToneBadSettings;
      // An unlisted weight code is reported as a bad resource, while an unlisted resolution has
      // already returned as bad settings.
      int col = weightCode == 250 ? 0 : weightCode == 350 ? 1 : weightCode == 500 ? 2 : -1;
      if (col < 0) return kToneBadResource;
      std::memcpy(limits, kGrey[row][col], sizeof kGrey[row][col]);
      return kToneOk;
    }
  }
  return kToneBadSettings;
}

// The two weights are percentages of 255, for level 0 and level 255. Between them the weight
// follows the square of the distance from 255, so it changes fastest near level 0. When grey is
// false both are ignored.
void BuildWeights(bool grey, int32_t zeroWeight, int32_t fullWeight, int32_t w[256]) {
  for (int k = 0; k < 256; ++k) {
    if (!grey) {
      w[k] = 255;
      continue;
    }
    const int64_t d = 255 - k;
    // With zeroWeight 100 and fullWeight 50, level 0 gives 25500 / 100 = 255, level 128 gives
    // (12750 + 3162) / 100 = 159 and level 255 gives 127. Since d is 64-bit, the product is too.
    w[k] = Clamp((static_cast<int64_t>(fullWeight) * 255 + (d * d * (zeroWeight - fullWeight) + 1) / 255) / 100);
  }
}

// Builds a base ramp, steepens its two ends, then scales it by weight and shifts it. The order
// matters, as the last loop reads the base values from t and overwrites them.
void BuildThresholds(const int32_t w[256], int32_t t[256]) {
  for (int i = 1; i <= 254; ++i) t[i] = (2 * i + 128) / 3;
  static const int32_t kLow[9] = {22, 25, 28, 31, 34, 37, 40, 43, 46};
  static const int32_t kHigh[9] = {233, 230, 227, 224, 221, 218, 215, 212, 209};
  // The nine entries at each end move 3 per level and meet the ramp without a jump: t[9] = 46 is
  // followed by 49, and t[245] = 206 by 209.
  for (int i = 0; i < 9; ++i) {
    t[1 + i] = kLow[i];
    t[254 - i] = kHigh[i];
  }
  for (int i = 1; i <= 254; ++i) {
    const int64_t n = 2540 - 20 * (i - 1);
    // Only a third of the weight's distance from 255 counts: at i = 128 a weight of 159 gives the
    // factor 223 / 255, turning 128 into 111. The added term falls from 19 at level 1 through 0 at
    // 128 to -19 at 254.
    t[i] = Clamp(static_cast<int64_t>(t[i]) * ((static_cast<int64_t>(w[i]) - 255) / 3 + 255) / 255 + n / 128);
  }
  // The loops skip both end levels, so this is what gives them a value.
  t[0] = t[255] = 128;
}

// The two listed resolutions overwrite the whole table. Other resolutions edit what is there, so t
// must already be filled.
void ReplaceTwoBitThresholds(int32_t xResolution, int32_t t[256]) {
  if (xResolution == 1440 || xResolution == 2880) {
    const uint8_t* fixed = xResolution == 1440 ? kThresholds1440 : kThresholds2880;
    for (int i = 0; i < 256; ++i) t[i] = fixed[i];
    return;
  }
  t[1] = 30;
  // Lifts only the first unbroken run of low entries and stops at the first above 38. With weights
  // of 255, BuildThresholds gives t[2] = 44, so nothing changes here.
  for (int i = 2; i <= 253 && t[i] <= 38; ++i) t[i] = 38;
}

// Stores a node index and that node's share out of 255 for the 256 levels. The share belongs to
// the lower node, the opposite sense to LevelCells' fraction. Here k is the next node not yet
// reached, so the coordinates must rise strictly.
void BuildGridPairs(const uint8_t* c, int n, uint8_t pairs[512]) {
  int k = 0;
  for (int i = 0; i < 256; ++i) {
    if (k < n && i == c[k]) {
      pairs[2 * i] = static_cast<uint8_t>(k);
      pairs[2 * i + 1] = 255;
      ++k;
    } else if (k > 0 && k < n) {
      pairs[2 * i] = static_cast<uint8_t>(k - 1);
      // Between nodes 10 and 15, level 12 gives (15 - 12) * 255 / 5 = 153 for the lower node.
      pairs[2 * i + 1] = static_cast<uint8_t>((c[k] - i) * 255 / (c[k] - c[k - 1]));
    } else {
      // Levels before the first node take node 0, and levels after the last take node n - 1. The
      // full share leaves nothing for a node beyond the grid.
      pairs[2 * i] = static_cast<uint8_t>(k > 0 ? k - 1 : 0);
      pairs[2 * i + 1] = 255;
    }
  }
}

// Searches from the top for the last place where g drops from above 3 to 3 or less. Returns 1 or
// an even number up to 128, or -1 when there is no such drop.
int32_t JitterPeriod(const uint8_t g[256]) {
  for (int i = 255; i >= 1; --i) {
    if (g[i] <= 3 && g[i - 1] > 3) {
      // The divisor is at least 4 because g[i - 1] is above 3. An odd quotient is rounded up to
      // even: with i = 200 and values 4 and 3, 112 / 7 = 16 stays 16, while 15 would also give 16.
      int32_t p = 2 * ((2 * (256 - i) / (g[i - 1] + g[i]) + 1) / 2);
      return p < 2 ? 1 : p;
    }
  }
  return -1;
}

// Writes p + 256 entries, so j must have room for them, and p must be at least 1. For p = 16,
// entry 0 holds p, 1 to 8 repeat g[0], 9 to 264 hold g and 265 to 271 repeat g[255].
void BuildJitter(const uint8_t g[256], int32_t p, uint16_t* j) {
  const int half = p / 2;
  const int last = p + 255;
  j[0] = static_cast<uint16_t>(p);
  for (int e = 1; e <= half; ++e) j[e] = g[0];
  for (int v = 0; v < 256; ++v) j[half + 1 + v] = g[v];
  for (int e = half + 257; e <= last; ++e) j[e] = g[255];
  // When the top level is 0, the last p entries are cleared as well. This overwrites the end of
  // the copied g: for p = 16, entries 256 to 264 held g[247] to g[255].
  if (g[255] == 0) {
    for (int e = 256; e < 256 + p && e <= last; ++e) j[e] = 0;
  }
}

// Checks the header and sizes, and writes levels only on success. With kUnknownLength the buffer's
// size can't be compared, so the caller must know that the bytes are there.
bool CheckDotTable(const uint8_t* b, size_t length, int32_t* levels) {
  if (length != kUnknownLength && length < 32) return false;
  const uint32_t total = kv::LoadLE32(b);
  if (b[4] != 0xFB || b[5] != 0x69 || b[6] != 0xF7 || b[7] != 0xDC) return false;
  if (kv::LoadLE32(b + 8) != 0 || kv::LoadLE16(b + 16) != 3) return false;
  const uint32_t l = kv::LoadLE16(b + 18);
  // The stated total must cover 42 bytes besides the three per level, so 256 levels need at least
  // 810. The entries themselves start at byte 32.
  if (total < 3 * l + 42) return false;
  if (length != kUnknownLength && (total > length || 32 + 3 * static_cast<size_t>(l) > length)) return false;
  *levels = static_cast<int32_t>(l);
  return true;
}

int32_t BuildDotAmounts(const uint8_t* b, size_t length, uint16_t a[1024]) {
  int32_t levels = 0;
  if (!CheckDotTable(b, length, &levels) || (levels != 256 && levels != 512)) return kToneBadResource;
  // A table of 512 levels is read at every second entry, so that 256 come out either way.
  const int stride = levels == 256 ? 3 : 6;
  for (int i = 0; i < 256; ++i) {
    const uint8_t* e = b + 32 + stride * i;
    const int s = e[0], m = e[1], l = e[2], total = s + m + l;
    if (total >= 256) return kToneBadResource;
    int mc = m, sc = 0;
    // Rescales m to a share of what l leaves, and sc below to a share of what both leave. Amounts
    // 40, 60, 55 give mc = 60 * 255 / 200 = 76 and sc = 40 * 255 / 140 = 72. The guards avoid
    // dividing by zero, and the total check keeps both results within a byte.
    if (l < 255) mc = static_cast<uint8_t>(m * 65280 / ((255 - l) * 256));
    if (255 - m - l > 0) sc = static_cast<uint8_t>(s * 65280 / ((255 - m - l) * 256));
    a[4 * i] = static_cast<uint16_t>(sc);
    a[4 * i + 1] = static_cast<uint16_t>(mc);
    a[4 * i + 2] = static_cast<uint16_t>(l);
    a[4 * i + 3] = static_cast<uint16_t>(total);
  }
  return kToneOk;
}

// Walks the grid's diagonal, where the first three indexes are equal and the fourth is 0, and
// reads the last output. Axis 0's coordinates and count serve for all three axes, so these must
// share one grid.
void BuildGreyLevels(const CmLut& lut, uint16_t levels[256]) {
  const int n = lut.gridCount0, outs = lut.outputCount;
  const uint8_t* c = lut.coord0;
  auto node = [&](int k) {
    const size_t at = ((static_cast<size_t>(k) * lut.gridCount1 + k) * lut.gridCount2 + k) * lut.gridCount3;
    return static_cast<int>(lut.table[at * outs + outs - 1]);
  };
  for (int k = 0; k + 1 < n; ++k) {
    const int b0 = node(k), b1 = node(k + 1), w = c[k + 1] - c[k];
    for (int level = c[k]; level < c[k + 1]; ++level) {
      // The cast drops the fraction: from 10 to 13 over 5 levels, the second level in is 11.2 and
      // becomes 11.
      levels[level] = static_cast<uint16_t>(b0 + static_cast<double>(level - c[k]) * (b1 - b0) / w);
    }
  }
  // The loop covers each cell up to but not including its upper node, so the last node needs its
  // own write.
  levels[c[n - 1]] = static_cast<uint16_t>(node(n - 1));
}

// Fractions are in 128ths, as LevelCells makes them, and the sums keep that scale; callers divide
// by 128 themselves.
void InterpolateCells(const CmLut& lut, const int cell[3], const int frac[3], int32_t* sums) {
  CmTetraSums(lut, lut.table, cell, frac[0], frac[1], frac[2], 128, sums);
}

namespace {

void Recombine(int32_t o[6]) {
  auto pair = [&](int dark, int light) {
    const int32_t s2 = o[light] + 2 * o[5] + 2 * o[dark];
    const int32_t s1 = o[light] + o[5] + o[dark];
    // Trading 3h of light for h of dark lowers s1 by 2h and s2 by h, and h is large enough for
    // both limits. With light 200, dark 100 and o[5] 50, s1 = 350 gives h = 48, leaving light 56,
    // dark 148 and a sum of 254.
    const int32_t h = std::max(s2 >= 512 ? s2 - 511 : 0, s1 >= 255 ? (s1 - 253) / 2 : 0);
    // With too little light for the full trade, all of it is converted at the same three to one
    // rate, and the sums may stay above their limits.
    if (o[light] < 3 * h) {
      o[dark] += o[light] / 3;
      o[light] = 0;
    } else {
      o[light] -= 3 * h;
      o[dark] += h;
    }
  };
  pair(0, 1);
  pair(2, 3);
  o[1] = std::clamp(o[1], 0, 254);
  o[3] = std::clamp(o[3], 0, 254);
  o[0] = std::min(o[0], 254);
  o[2] = std::min(o[2], 254);
}

}  // namespace

// Samples the table at n coordinates per axis and writes n * n * n nodes of six bytes to out, the
// third axis varying fastest. Six sums are used per node, so the table must supply six outputs.
void RegridOneBitColour(const CmLut& lut, const uint8_t* coords, int n, uint8_t* out) {
  int cell[3][256], frac[3][256];
  LevelCells(lut, cell, frac);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        const int c[3] = {cell[0][coords[i]], cell[1][coords[j]], cell[2][coords[k]]};
        const int f[3] = {frac[0][coords[i]], frac[1][coords[j]], frac[2][coords[k]]};
        int32_t sums[6];
        InterpolateCells(lut, c, f, sums);
        int32_t o[6];
        // Adding 64 rounds to nearest: a sum of 1344, which is 10.5, becomes 11.
        for (int ch = 0; ch < 6; ++ch) o[ch] = (sums[ch] + 64) >> 7;
        Recombine(o);
        uint8_t* node = out + ((static_cast<size_t>(i) * n + j) * n + k) * 6;
        for (int ch = 0; ch < 6; ++ch) node[ch] = static_cast<uint8_t>(o[ch]);
      }
}

}  // namespace kv::tone

namespace kv::tone {

// Steps are 4 or 5 levels up to 231 and 3 or 2 after that, so the grid is finest near 255.
const uint8_t kPhotoGrid[64] = {0,   5,   10,  15,  20,  24,  28,  32,  37,  41,  45,  49,  54,  58,  62,  66,
                                71,  75,  79,  83,  88,  92,  96,  100, 105, 109, 113, 117, 122, 126, 130, 134,
                                139, 143, 147, 151, 156, 160, 164, 168, 173, 177, 181, 185, 190, 194, 198, 202,
                                207, 211, 215, 219, 223, 227, 231, 234, 237, 240, 243, 246, 249, 251, 253, 255};

namespace {

// Paired point by point with kToneB. Both rise strictly, so no segment has zero width and the pair
// can be used in either direction.
const double kToneA[40] = {0,  3,  6,  9,  12, 15, 18, 22,  26,  30,  34,  38,  42,  47,  51,  55,  59,  64,  69,  74,
                           79, 84, 89, 94, 99, 104, 110, 116, 123, 130, 138, 147, 157, 168, 180, 193, 207, 222, 238, 255};
const double kToneB[40] = {0,      12.18,  23.18,  33.24,  42.51,  51.10,  59.10,  68.94,  77.97,  86.29,
                           93.99,  101.15, 107.83, 115.58, 121.37, 126.83, 132.00, 138.09, 143.81, 149.21,
                           154.32, 159.17, 163.78, 168.19, 172.39, 176.43, 181.05, 185.47, 190.38, 195.06,
                           200.14, 205.57, 211.28, 217.21, 223.30, 229.52, 235.83, 242.20, 248.59, 255};

// Piecewise-linear map through the points (from[i], to[i]); the segment is
// found from a first guess at point 10, 20 or 30 by a scan upward.
double Piecewise(const double* from, const double* to, double x) {
  if (x > 255) x = 255;
  // The guess is a point at or below x, so scanning upward is enough. For x = 28 in kToneA it
  // starts at 0 and stops at segment 8, from 26 to 30, giving 82.13. Stopping at 38 keeps i + 1
  // within the 40 points.
  int i = x >= from[30] ? 30 : x >= from[20] ? 20 : x >= from[10] ? 10 : 0;
  while (i < 38 && x > from[i + 1]) ++i;
  return to[i] + (x - from[i]) * (to[i + 1] - to[i]) / (from[i + 1] - from[i]);
}

}  // namespace

double ToneCurve(double x) { return Piecewise(kToneA, kToneB, x); }
double InverseToneCurve(double x) { return Piecewise(kToneB, kToneA, x); }

// Like RegridOneBitColour, but on the fixed 64-level grid and with the tone curve applied to the
// outputs. It writes 64 * 64 * 64 * outs bytes to out.
void RegridPhoto(const CmLut& lut, uint8_t* out) {
  int cell[3][256], frac[3][256];
  LevelCells(lut, cell, frac);
  const int outs = std::clamp(lut.outputCount, 0, 16);  // the chain takes 1 to 16
  int32_t sums[16];
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 64; ++j)
      for (int k = 0; k < 64; ++k) {
        const uint8_t a = kPhotoGrid[i], b = kPhotoGrid[j], c = kPhotoGrid[k];
        const int cells[3] = {cell[0][a], cell[1][b], cell[2][c]};
        const int fracs[3] = {frac[0][a], frac[1][b], frac[2][c]};
        InterpolateCells(lut, cells, fracs, sums);
        uint8_t* node = out + ((static_cast<size_t>(i) * 64 + j) * 64 + k) * outs;
        // The curve gets the unrounded value, so rounding happens only once, at the end.
        for (int ch = 0; ch < outs; ++ch) node[ch] = static_cast<uint8_t>(ToneCurve(sums[ch] / 128.0) + 0.5);
      }
}

// Returns false and leaves curve untouched when the resolutions match none of the four ratios.
bool BuildLevelCurve(int32_t x, int32_t y, uint16_t curve[256]) {
  // The breakpoints (x, y) by resolution, ending at x = 255.
  struct Points {
    int n;
    int x[25], y[25];
  };
  // Breakpoints one level apart make a jump: in the first curve, level 12 gives 297 and level 13
  // gives 177. Curves shorter than 25 points are filled up with zeros, so n has to match the
  // listed points.
  static constexpr Points kCurves[4] = {
      {17,
       {0, 12, 13, 20, 21, 36, 37, 45, 55, 70, 102, 125, 145, 160, 180, 200, 255},
       {105, 297, 177, 220, 223, 265, 274, 298, 285, 300, 344, 389, 420, 463, 550, 550, 650}},
      {15,
       {0, 8, 9, 16, 17, 28, 29, 48, 49, 102, 120, 150, 180, 200, 255},
       {70, 170, 215, 290, 208, 243, 242, 278, 294, 340, 380, 430, 548, 553, 640}},
      {25,
       {0, 5, 8, 9, 16, 17, 24, 28, 29, 38, 48, 49, 55, 70, 85, 100, 120, 135, 150, 165, 180, 200, 220, 230, 255},
       {48, 127, 171, 204, 302, 208, 236, 241, 243, 271, 277, 294, 287, 294, 327, 341, 382, 402, 430, 482, 546, 549,
        586, 605, 645}},
      {23,
       {0, 5, 6, 10, 11, 16, 17, 24, 25, 29, 35, 45, 50, 55, 70, 85, 102, 125, 145, 160, 180, 200, 255},
       {120, 195, 255, 292, 169, 201, 213, 237, 241, 250, 269, 295, 293, 286, 297, 324, 342, 390, 415, 463, 547, 550,
        650}}};
  const int64_t X = x, Y = y;
  int t;
  if (X == Y) t = 0;
  else if (X == 2 * Y) t = 1;
  else if (X == 4 * Y) t = 2;
  else if (2 * X == Y) t = 3;
  else return false;
  const Points& p = kCurves[t];
  const int* bx = p.x;
  const int* by = p.y;
  int s = 0;
  for (int i = 0; i < 256; ++i) {
    while (s + 2 < p.n && i > bx[s + 1]) ++s;
    // In the first curve, level 16 lies between 13 and 20: 177 + 43 * 3 / 7 + 0.5 = 195.93, stored
    // as 195.
    const double v = by[s] + static_cast<double>(by[s + 1] - by[s]) * (i - bx[s]) / (bx[s + 1] - bx[s]) + 0.5;
    curve[i] = static_cast<uint16_t>(v);
  }
  return true;
}

// Fills four values for each of 512 levels in both arrays, which differ only in the third: second
// keeps the amount l, while first gets a falling threshold. An error can leave them partly filled.
int32_t BuildPhotoDotTables(const uint8_t* b, size_t length, int32_t pixelType, int16_t first[2048],
                            int16_t second[2048]) {
  int32_t levels = 0;
  if (!CheckDotTable(b, length, &levels) || levels != 512) return kToneBadResource;
  const bool direct = pixelType == 6 || pixelType == 8;
  int g = 512;
  for (int f = 0; f < 512; ++f) {
    int amount[3];
    if (direct) {
      for (int i = 0; i < 3; ++i) amount[i] = b[32 + 3 * f + i];
    } else {
      // Levels count in half steps, hence the halving and doubling around the curve. For f = 164,
      // the inverse of 82 is 27.9375, so p = 55.875 mixes entries 55 and 56 at 1/8 and 7/8.
      const double p = 2 * InverseToneCurve(f == 511 ? 255.0 : f / 2.0);
      int v = static_cast<int>(p);
      if (v > 511) v = 511;
      const double d = p - v;
      for (int i = 0; i < 3; ++i) {
        const int lo = b[32 + 3 * v + i];
        amount[i] = d == 0 || v == 511 ? lo : static_cast<int>(lo * (1 - d) + b[32 + 3 * (v + 1) + i] * d + 0.5);
      }
    }
    const int s = amount[0], m = amount[1], l = amount[2];
    if (s + m + l >= 256) return kToneBadResource;
    const int16_t e[4] = {static_cast<int16_t>(s + l), static_cast<int16_t>(m + l), static_cast<int16_t>(l),
                          static_cast<int16_t>(s + m + l)};
    for (int i = 0; i < 4; ++i) first[4 * f + i] = second[4 * f + i] = e[i];
    // Records the first level where l is not zero; 512 means there was none.
    if (g == 512 && l >= 1) g = f;
  }
  // 511 - g is the divisor below, so 511 is refused. With g = 512 the division isn't reached, as
  // all levels take 255.
  if (g == 511) return kToneBadResource;
  const int h = g / 2;
  const int t = h <= 100 ? h - 10 : 90 + (3 * (h - 100) - 1) / 5;
  for (int f = 0; f < 512; ++f) {
    // The threshold runs from t at level g down to 0 at level 511. For g = 300, h = 150 and t = 90
    // + 149 / 5 = 119, and level 405 gives 119 - 59 = 60.
    const int v = f < g ? 255 : t - (t * (f - g)) / (511 - g);
    first[4 * f + 2] = static_cast<int16_t>(v);  // below 0 when the first large dot comes very early
  }
  return kToneOk;
}

}  // namespace kv::tone
