// Adjustments of a loaded three-axis table.
#include "tone/cm_adjust.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <windows.h>

#include "common/photo/photo_filters.h"
#include "tone/cm_object.h"
#include "tone/tone_memory.h"
#include "tone/tone_status.h"

namespace kv::tone {
namespace {

using kv::photo::MakeGammaTable;

int32_t Clamp255(int64_t v) { return static_cast<int32_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The first entry with the tag wins. The walk stops after 4096 entries whatever the count says.
const void* FindTag(const CmTagList* list, int32_t tag) {
  if (!list || list->count <= 0) return nullptr;
  for (int32_t i = 0; i < list->count && i < 4096; ++i) {
    if (list->tags[i].tag == tag) return list->tags[i].address;
  }
  return nullptr;
}

// Gamma in hundredths. A missing tag and a stored zero both mean 150, which leaves the curves of
// CmAdjustNew unchanged; the range is checked there.
int32_t GammaOf(const CmColorSettings& s) {
  const int32_t* g = static_cast<const int32_t*>(FindTag(s.tagList, kTagGamma));
  return (!g || *g == 0) ? 150 : *g;
}

// Expects the identity in c and b within -50..50. A straight part of slope u percent joins a cubic
// at the knee, with A chosen so that value and slope agree there.
void Brightness(int32_t* c, int32_t b) {
  if (b > 0) {
    const int64_t u = 10000 / (100 - b);
    // For b = 50, u is 200, the knee 64 and A 118: level 64 doubles to 128 on the line, and the
    // cubic carries on from there up to 255 instead of clipping.
    const int64_t knee = ((300 - u) * 256) / (2 * u);
    const int64_t d = 3 * (knee - 256) * (knee - 256);
    const int64_t A = d ? u * 65536 / d : 0;
    for (int j = 0; j < 256; ++j) {
      int64_t v = c[j];
      c[j] = Clamp255(j < knee ? v * u / 100 : 256 + A * (v - 256) * (v - 256) * (v - 256) / 6553600);
    }
  } else if (b < 0) {
    const int64_t u = 10000 / (b + 100);
    // The mirror case, with the cubic in the darks and the line above. For b = -50 the knee is
    // 192, which falls to 128.
    const int64_t knee = (3 * (u - 100) * 256) / (2 * u);
    const int64_t d = 3 * knee * knee;
    const int64_t A = d ? u * 65536 / d : 0;
    for (int j = 0; j < 256; ++j) {
      int64_t v = c[j];
      c[j] = Clamp255(j < knee ? A * v * v * v / 6553600 : ((v - 256) * u + 25600) / 100);
    }
  }
}

// Works on the values Brightness left in c, while the knees are compared with the index. Level 128
// is the pivot.
void Contrast(int32_t* c, int32_t k) {
  if (k < 0) {
    // At k = -50, 0 rises to 64 and 255 falls to 191.
    for (int j = 0; j < 256; ++j) c[j] = Clamp255(((static_cast<int64_t>(k) + 100) * (c[j] - 128) + 12800) / 100);
  } else if (k > 0) {
    const int64_t u = 10000 / (100 - k);
    // An S-curve: a steep line around 128 between two cubics that flatten towards the ends. For k
    // = 50 the line has slope 2 and runs from 96 (to 64) up to 160 (to 192).
    const int64_t knee1 = (3 * (u - 100) * 128) / (2 * u);
    const int64_t d1 = 3 * knee1 * knee1;
    const int64_t A1 = d1 ? u * 65536 / d1 : 0;
    const int64_t knee2 = ((u + 300) * 128) / (2 * u);
    const int64_t d2 = 3 * (knee2 - 256) * (knee2 - 256);
    const int64_t A2 = d2 ? u * 65536 / d2 : 0;
    for (int j = 0; j < 256; ++j) {
      int64_t v = c[j];
      int64_t r;
      if (j < knee1) {
        r = v * v * v * A1 / 6553600;
      } else if (j < knee2) {
        r = (u * (v - 128) + 12800) / 100;
      } else {
        r = 256 + (v - 256) * (v - 256) * (v - 256) * A2 / 6553600;
      }
      c[j] = Clamp255(r);
    }
  }
}

// New table: every node's outputs are the old table interpolated at the
// node's moved colour. `move` maps (i, j, k) to a colour; `keep` may give a
// node its outputs directly (returns true).
template <typename Move, typename Keep>
int32_t Resample(CmObject& o, Move&& move, Keep&& keep) {
  CmLut& lut = *o.lut;
  const int n0 = lut.gridCount0, n1 = lut.gridCount1, n2 = lut.gridCount2, outs = lut.outputCount;
  const size_t bytes = static_cast<size_t>(n0) * n1 * n2 * outs;
  // The new nodes go into a separate block because each interpolation still needs the old table
  // whole. If this fails, the old table stays in use.
  uint8_t* fresh = static_cast<uint8_t*>(ToneAlloc(bytes, false));
  if (!fresh) return kToneNoMemory;
  uint8_t* node = fresh;
  for (int i = 0; i < n0; ++i) {
    for (int j = 0; j < n1; ++j) {
      for (int k = 0; k < n2; ++k, node += outs) {
        if (keep(i, j, k, node)) continue;
        uint8_t c[3] = {lut.coord0[i], lut.coord1[j], lut.coord2[k]};
        move(i, j, k, c);
        CmInterpolate(lut, lut.table, c[0], c[1], c[2], node);
      }
    }
  }
  // The new table is installed even if freeing the old one fails, so after kToneFreeFailed the
  // object already holds the resampled data.
  bool freed = ToneFree(lut.table);
  lut.table = fresh;
  lut.tableBlock = GlobalHandle(fresh);
  return freed ? kToneOk : kToneFreeFailed;
}

}  // namespace

// The ends stay fixed and inputs outside 0..255 are clamped to them. A g of 100 becomes 2048 for
// MakeGammaTable, 150 becomes 3072. The whole table is built for a single level.
int32_t GammaLevel(int32_t x, int32_t g) {
  if (x <= 0 || x >= 255) return x <= 0 ? 0 : 255;
  uint8_t table[256];
  MakeGammaTable(static_cast<int32_t>(static_cast<int64_t>(g) * 2048 / 100), table);
  return table[x];
}

// On failure *out is null; on success the caller releases the object with CmAdjustDelete. All
// checks come before the allocation, so the early returns have nothing to free.
int32_t CmAdjustNew(const CmColorSettings& s, int32_t sharpening, int32_t layout, CmAdjust** out) {
  *out = nullptr;
  if (s.settingsKind != 0) return kToneBadSettings;
  // This range also keeps the divisors in Brightness and Contrast between 50 and 99.
  for (int32_t v : {s.brightness, s.contrast, s.saturation, s.balance0, s.balance1, s.balance2}) {
    if (v < -50 || v > 50) return kToneBadSettings;
  }
  const int32_t gamma = GammaOf(s);
  if (gamma < 100 || gamma > 300) return kToneNullPointer;  // 514: gamma out of range
  int32_t stride, offsets[3];
  // Gives the byte position of each channel within a pixel. In the four-byte layouts the remaining
  // byte, first in 3 and last in 7, is not touched by CmAdjustApply.
  switch (layout) {
    case 1: stride = 3; offsets[0] = 0; offsets[1] = 1; offsets[2] = 2; break;
    case 2: stride = 3; offsets[0] = 2; offsets[1] = 1; offsets[2] = 0; break;
    case 3: stride = 4; offsets[0] = 1; offsets[1] = 2; offsets[2] = 3; break;
    case 7: stride = 4; offsets[0] = 0; offsets[1] = 1; offsets[2] = 2; break;
    default: return kToneBadFlag;
  }
  void* p = ToneAlloc(sizeof(CmAdjust), true);
  if (!p) return kToneNoMemory;
  CmAdjust* a = new (p) CmAdjust();
  a->self = a;
  a->settingsKind = s.settingsKind;
  a->saturation = s.saturation;
  a->sharpening = sharpening;
  a->stride = stride;
  a->layout = layout;
  for (int i = 0; i < 3; ++i) a->offset[i] = offsets[i];

  int32_t base[256];
  for (int j = 0; j < 256; ++j) base[j] = j;
  Brightness(base, s.brightness);
  Contrast(base, s.contrast);
  const int32_t balance[3] = {s.balance0, s.balance1, s.balance2};
  // The gamma asked for relative to the tables' own, 1.5 (no change at 150).
  uint8_t curve[256], neutral[256];
  MakeGammaTable(gamma * 2048 / 100, curve);
  MakeGammaTable(150 * 2048 / 100, neutral);
  for (int j = 0; j < 256; ++j) {
    // At gamma 150 both tables are equal and cancel out. The sum is clamped once, after the
    // balance is added.
    const int64_t v = base[j] + curve[j] - neutral[j];
    for (int ch = 0; ch < 3; ++ch) a->curve[ch][j] = Clamp255(v + balance[ch]);
  }
  for (int ch = 0; ch < 3; ++ch) {
    int32_t* c = a->curve[ch];
    // Smooths in place, so c[k - 1] is already the smoothed value. A straight ramp stays as it is,
    // and entries 0, 254 and 255 are not changed.
    for (int k = 1; k <= 253; ++k) c[k] = (c[k - 1] + c[k] + c[k + 1]) / 3;
  }
  const uint8_t* custom = static_cast<const uint8_t*>(FindTag(s.tagList, kTagCustomCurves));
  if (custom) {
    for (int ch = 0; ch < 3; ++ch) {
      // Custom curves, three runs of 256 bytes, replace everything computed above, balance
      // included. Saturation still acts, since CmAdjustApply handles it before the curves.
      for (int v = 0; v < 256; ++v) a->curve[ch][v] = custom[ch * 256 + v];
    }
  }
  *out = a;
  return kToneOk;
}

void CmAdjustApply(const CmAdjust& a, uint32_t count, uint8_t* pixels) {
  const int64_t s = a.saturation;
  for (uint32_t n = 0; n < count; ++n, pixels += a.stride) {
    int64_t c0 = pixels[a.offset[0]], c1 = pixels[a.offset[1]], c2 = pixels[a.offset[2]];
    // Saturation holds the lowest channel and scales the distance of the others to it: at s = 50,
    // (100, 120, 140) becomes (100, 130, 160). Greys have no distance to scale.
    if (s != 0 && !(c0 == c1 && c1 == c2)) {
      if (c0 <= c1 && c0 <= c2) {
        c1 = c0 + (c1 - c0) * (s + 100) / 100;
        c2 = c0 + (c2 - c0) * (s + 100) / 100;
      } else if (c1 < c0 && c1 <= c2) {
        c0 = c1 + (c0 - c1) * (s + 100) / 100;
        c2 = c1 + (c2 - c1) * (s + 100) / 100;
      } else {
        // When the third channel alone is lowest, just 80 percent of the setting counts: s = 50
        // scales by 140 percent, not 150.
        const int64_t v = s * 80 / 100 + 100;
        c0 = c2 + (c0 - c2) * v / 100;
        c1 = c2 + (c1 - c2) * v / 100;
      }
    }
    // Stretched values can pass 255, so they are clamped before they index the curve.
    pixels[a.offset[0]] = static_cast<uint8_t>(a.curve[0][Clamp255(c0)]);
    pixels[a.offset[1]] = static_cast<uint8_t>(a.curve[1][Clamp255(c1)]);
    pixels[a.offset[2]] = static_cast<uint8_t>(a.curve[2][Clamp255(c2)]);
  }
}

void CmAdjustDelete(CmAdjust* a) { ToneFree(a); }

int32_t CmHuePass(CmObject& o) {
  const CmLut& lut = *o.lut;
  const bool overrideDiagonal = lut.keepTableGrey == 1 && (o.variant == 50 || o.variant == 51) && o.overrideRead;
  const int outs = lut.outputCount;
  auto keep = [&](int i, int j, int k, uint8_t* node) {
    // Nodes with three equal indices take their outputs straight from the override, one row per
    // index, and skip the colour moves.
    if (!overrideDiagonal || i != j || j != k) return false;
    std::memcpy(node, o.diagOverride + static_cast<size_t>(i) * outs, outs);
    return true;
  };
  auto move = [&](int, int, int, uint8_t* c) {
    if (o.color.colorMode != 0) return;
    // The steps below work on complements, so 0 is the lightest value and 255 the darkest.
    int32_t X = 255 - c[0], Y = 255 - c[1], Z = 255 - c[2];
    if (o.hasToneTable && o.variant == 51) {
      const int32_t g = std::min({X, Y, Z});
      for (int32_t* v : {&X, &Y, &Z}) {
        // Blends each value with its tone table entry by the share g / *v. With g = 50, a value of
        // 200 whose entry is 160 becomes 190, while the smallest value takes its entry outright.
        // Zero is skipped because it is the divisor.
        if (*v) *v = (*v * (*v - g) + g * o.toneTable[*v] + *v / 2) / *v;
      }
    }
    // Dominance pull.
    if (X > Y && X > Z) {
      // A single largest value moves towards the second by the pull percentage: 200 over 100 with
      // a pull of 40 becomes 160. Ties are left alone.
      X = std::max(0, X - o.pull[0] * (X - std::max(Y, Z)) / 100);
    } else if (Y > X && Y > Z) {
      Y = std::max(0, Y - o.pull[1] * (Y - std::max(X, Z)) / 100);
    } else if (Z > X && Z > Y) {
      Z = std::max(0, Z - o.pull[2] * (Z - std::max(X, Y)) / 100);
    }
    // Pair reduction.
    if (X < Y && X < Z) {
      // Both larger values drop by the same amount, which keeps their difference. For (20, 100,
      // 160) and a reduction of 50, d is 40 and the result is (20, 60, 120).
      int32_t d = (std::min(Y, Z) - X) * o.reduction[0] / 100;
      Y -= d;
      Z -= d;
    } else if (Y < X && Y < Z) {
      int32_t d = (std::min(X, Z) - Y) * o.reduction[1] / 100;
      X -= d;
      Z -= d;
    } else if (Z < X && Z < Y) {
      int32_t d = (std::min(X, Y) - Z) * o.reduction[2] / 100;
      X -= d;
      Y -= d;
    }
    X = std::max(0, X);
    Y = std::max(0, Y);
    Z = std::max(0, Z);
    // Hue shift.
    auto shiftOf = [](int32_t span, int32_t r) { return (span * r + (r >= 0 ? 50 : -50)) / 100; };
    if (X < Y && X < Z) {
      int32_t d = shiftOf(std::min(Y, Z) - X, o.shift[0]);
      // d has the sign of the shift, so either branch lowers one of the two larger values. From
      // (0, 100, 100), a shift of 20 gives (0, 80, 100) and -20 gives (0, 100, 80).
      if (o.shift[0] < 0) Z += d; else Y -= d;
    } else if (Y < X && Y < Z) {
      int32_t d = shiftOf(std::min(X, Z) - Y, o.shift[1]);
      if (o.shift[1] < 0) X += d; else Z -= d;
    } else if (Z < X && Z < Y) {
      int32_t d = shiftOf(std::min(X, Y) - Z, o.shift[2]);
      if (o.shift[2] < 0) Y += d; else X -= d;
    }
    c[0] = static_cast<uint8_t>(255 - Clamp255(X));
    c[1] = static_cast<uint8_t>(255 - Clamp255(Y));
    c[2] = static_cast<uint8_t>(255 - Clamp255(Z));
  };
  return Resample(o, move, keep);
}

int32_t CmColourAdjustPass(CmObject& o) {
  CmColorSettings s = o.color;
  // Changes the local copy, so repeated passes do not add up. The cap of 50 is the most
  // CmAdjustNew accepts.
  if (o.color.inkIndex == 2 && o.color.colorMode == 0) s.saturation = std::min(50, s.saturation + o.shift[3]);
  CmAdjust* adjust = nullptr;
  int32_t st = CmAdjustNew(s, 0, 3, &adjust);
  if (st != kToneOk) return st;
  const CmLut& lut = *o.lut;
  const int last0 = lut.gridCount0 - 1, last1 = lut.gridCount1 - 1, last2 = lut.gridCount2 - 1;
  auto keep = [](int, int, int, uint8_t*) { return false; };
  auto move = [&](int i, int j, int k, uint8_t* c) {
    // The first and last corners of the grid keep their colours, so the adjustment does not move
    // the two ends of the table.
    if ((i == 0 && j == 0 && k == 0) || (i == last0 && j == last1 && k == last2)) return;
    uint8_t pixel[4] = {0, c[0], c[1], c[2]};
    CmAdjustApply(*adjust, 1, pixel);
    c[0] = pixel[1];
    c[1] = pixel[2];
    c[2] = pixel[3];
  };
  st = Resample(o, move, keep);
  CmAdjustDelete(adjust);
  return st;
}

// Maps the output bytes in place by a weight that runs with the square of 255 - c from
// levelZeroWeight at 0 to levelFullWeight at 255. Weights of 100 change nothing.
int32_t CmLevelWeightPass(CmObject& o) {
  CmLut& lut = *o.lut;
  const size_t bytes = static_cast<size_t>(lut.gridCount0) * lut.gridCount1 * lut.gridCount2 * lut.outputCount;
  uint8_t map[256];
  for (int c = 0; c < 256; ++c) {
    const int64_t d = static_cast<int64_t>(lut.levelFullWeight) * 255 +
                      ((static_cast<int64_t>(lut.levelZeroWeight) - lut.levelFullWeight) * (255 - c) * (255 - c) + 1) / 255;
    // The map is complete before the first table byte changes, so this return leaves the table as
    // it was.
    if (d / 100 <= 0) return kToneBadResource;
    // Divides by the weight with rounding, so larger weights lower the level: with 200 at zero and
    // 100 at full, level 128 has d = 31825 and becomes 32799 / 318 = 103.
    map[c] = static_cast<uint8_t>(Clamp255((d / 200 + 255 * static_cast<int64_t>(c)) / (d / 100)));
  }
  for (size_t n = 0; n < bytes; ++n) lut.table[n] = map[lut.table[n]];
  return kToneOk;
}

}  // namespace kv::tone
