// ctabgen: writes the colour-table data of the sample model.
//
//   ctabgen <output folder>
//
// Writes the colour-table index text, the lookup tables, the calibration
// channel map, nominal values, calibration index and correction curves as
// files that the module's resource index names. Everything is computed from
// the ink model documented in README.md; nothing is random.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "outside/color_tables/ctab_layout.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The kinds of table of the model: four inks for the two-bit modes of plain
// paper, six inks for the photo mode and six for the one-bit colour mode.
enum class Kind { kFourInk, kSixInk, kSixInkOneBit, kMono };

// What a colour ink must absorb of its channel (red, green or blue from 0 to
// 1) with black `k` beside it. With the model's inks (contracts/kvctab.h)
// inks that share a pixel each let through their share of the light the
// others leave, so a channel prints as (1 - colour ink) x (1 - black): the
// colour ink takes what is left of the channel's absorption, so that the
// colour stays the same whatever share black takes. Black itself (k = 1)
// takes its limit, a third of each colour ink.
double ColourInk(double v, double k) { return k < 1 ? std::clamp(1 - v / (1 - k), 0.0, 1.0) : 1.0 / 3; }

// Splits a dark ink's absorption a into a dark and a light amount that
// absorb as much together, (1 - dark) x (1 - share x light) = 1 - a, for
// kernels that place the two inks' dots independently (the photo mode). Up
// to kLightOnly the light ink alone prints it; above, the light ink gives way
// evenly to the dark one, which prints full tones alone.
void SplitLight(double a, double* dark, double* light) {
  constexpr double kLightOnly = 0.3;
  const double share = kv::ctab::kLightInkShare;
  *light = a <= kLightOnly ? a / share : kLightOnly / share * (1 - a) / (1 - kLightOnly);
  *dark = a <= kLightOnly ? 0 : std::clamp(1 - (1 - a) / (1 - share * *light), 0.0, 1.0);
}

// The one-bit colour mode screens a dark ink and its light ink with the same
// threshold offsets, and yellow and black with opposite ones, so that a mix
// of either pair prints another colour than its amounts; its table prints
// no black (the three colour inks at full coverage absorb all light).
//
// Its table hands each channel over from its light ink to its dark ink
// along the pairs of kv::ctab::OneBitPairAbsorption (ctab_layout.h): the
// light ink alone up to l = 254, then dark ink in place of light ink, d + l
// = 254, up to the dark ink alone. Every node lies on that one line of
// pairs, and so does any mix of nodes (the object's regridding, its choice
// between neighbouring nodes, its averaging of neighbouring pixels), which
// therefore prints between its nodes.
void SplitApart(double a, double* dark, double* light) {
  using namespace kv::ctab;
  if (a <= OneBitPairAbsorption(0)) {
    *dark = 0;
    *light = std::min(a / kLightInkShare, kOneBitPairTotal / 255.0);
    return;
  }
  // The dark amount whose pair absorbs a, by halving: the absorption rises
  // with it.
  double lo = 0, hi = kOneBitPairTotal;
  for (int i = 0; i < 40; ++i) {
    const double mid = (lo + hi) / 2;
    (OneBitPairAbsorption(mid) < a ? lo : hi) = mid;
  }
  *dark = lo / 255;
  *light = (kOneBitPairTotal - lo) / 255;
}

// The amounts of a table's outputs, in the order of its entries (four inks:
// C, M, Y, K; six: C, LC, M, LM, Y, K), that print a colour. Black takes the
// grey component (the complement of the lightest channel) to the 1.5th
// power.
std::vector<double> Amounts(Kind kind, double r, double g, double b) {
  // Black ink alone: the system's grey conversion of a colour (the weights
  // of its grey output), printed as that grey.
  if (kind == Kind::kMono) return {0, 0, 0, 1 - (38 * r + 76 * g + 14 * b) / 128};
  const double k = kind == Kind::kSixInkOneBit ? 0 : std::pow(1 - std::max({r, g, b}), 1.5);
  const double c = ColourInk(r, k), m = ColourInk(g, k), y = ColourInk(b, k);
  if (kind == Kind::kFourInk) return {c, m, y, k};
  auto split = kind == Kind::kSixInk ? SplitLight : SplitApart;
  double dc, lc, dm, lm;
  split(c, &dc, &lc);
  split(m, &dm, &lm);
  return {dc, lc, dm, lm, y, k};
}

uint8_t Byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

void Put16be(Bytes& b, size_t at, int v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

void Put16le(Bytes& b, size_t at, int v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

Bytes IdList(std::initializer_list<int> ids) {
  Bytes b;
  for (int id : ids) {
    b.push_back(static_cast<uint8_t>(id));
    b.push_back(static_cast<uint8_t>(id >> 8));
  }
  return b;
}

// Dither matrices. The kernels read different fields of a matrix entry: the
// two-bit modes its low byte (bits 1 to 7 choose the threshold offset, bit 0
// is the spare flag, bit 0 at x + 24 the jitter); the one-bit colour mode of a
// 64 x 64 matrix bits 4 to 11 (grid-node choice and second offset), the low
// byte (first offset) and bit 0 (spare flag). Each field is taken from a
// blue-noise ranking, so that every threshold of it spreads evenly over rows
// and columns and no row or column of the matrix is biased.
constexpr int kMatrixSide = 64;
constexpr int kMatrixCells = kMatrixSide * kMatrixSide;

// A deterministic generator for the initial pattern of a ranking.
struct SplitMix {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// Void-and-cluster ranking of the cells of a kMatrixSide square that wraps
// at its edges: rank r is the cell that, after the cells of ranks 0 .. r - 1,
// lies in the largest void (or, below the initial pattern's size, left the
// tightest cluster), with a Gaussian filter of deviation 1.5 cells. The
// energies are integers, so the result is the same on every machine.
std::vector<int> BlueNoiseRanking(uint64_t seed) {
  constexpr int n = kMatrixSide, cells = kMatrixCells;
  std::vector<int64_t> kernel(cells);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int dx = std::min(x, n - x), dy = std::min(y, n - y);
      kernel[size_t(y) * n + size_t(x)] = std::lround(std::exp(-(dx * dx + dy * dy) / (2 * 1.5 * 1.5)) * 65536.0);
    }
  std::vector<int64_t> energy(cells, 0);
  std::vector<uint8_t> on(cells, 0);
  auto toggle = [&](int cell, int sign) {
    on[size_t(cell)] = sign > 0;
    const int cx = cell % n, cy = cell / n;
    for (int y = 0; y < n; ++y) {
      const int64_t* k = &kernel[size_t((y - cy) & (n - 1)) * n];
      int64_t* e = &energy[size_t(y) * n];
      for (int x = 0; x < n; ++x) e[x] += sign * k[(x - cx) & (n - 1)];
    }
  };
  auto tightest = [&] {
    int best = -1;
    for (int i = 0; i < cells; ++i)
      if (on[size_t(i)] && (best < 0 || energy[size_t(i)] > energy[size_t(best)])) best = i;
    return best;
  };
  auto largestVoid = [&] {
    int best = -1;
    for (int i = 0; i < cells; ++i)
      if (!on[size_t(i)] && (best < 0 || energy[size_t(i)] < energy[size_t(best)])) best = i;
    return best;
  };
  // Initial pattern: a tenth of the cells, then moved from clusters into
  // voids until it is stable.
  SplitMix random{seed};
  const int ones = cells / 10;
  for (int placed = 0; placed < ones;) {
    const int cell = static_cast<int>(random.Next() % cells);
    if (!on[size_t(cell)]) toggle(cell, 1), ++placed;
  }
  for (;;) {
    const int cluster = tightest();
    toggle(cluster, -1);
    const int hole = largestVoid();
    toggle(hole, 1);
    if (hole == cluster) break;
  }
  const std::vector<uint8_t> protoOn = on;
  const std::vector<int64_t> protoEnergy = energy;
  std::vector<int> rank(cells, 0);
  for (int r = ones - 1; r >= 0; --r) {
    const int cluster = tightest();
    toggle(cluster, -1);
    rank[size_t(cluster)] = r;
  }
  on = protoOn;
  energy = protoEnergy;
  for (int r = ones; r < cells; ++r) {
    const int hole = largestVoid();
    toggle(hole, 1);
    rank[size_t(hole)] = r;
  }
  return rank;
}

// The matrix entries of both forms (the two-bit modes read the low byte; the
// one-bit colour mode of a 64 x 64 matrix bits 4 to 11 and the low byte):
// - two-bit: bits 1 to 7 the cell's level in 128 steps of one ranking;
// - one-bit: bits 8 to 11 the cell's level in 16 steps of that ranking, the
//   low byte the cell's place among the 256 cells of its level by a second
//   ranking, so that the low byte too spreads evenly at every threshold;
// - both: bit 0 the spare flag, set on the lower half of a third ranking.
struct MatrixEntries {
  std::vector<int> twoBit, oneBit;
  MatrixEntries() : twoBit(kMatrixCells), oneBit(kMatrixCells) {
    const std::vector<int> levels = BlueNoiseRanking(1), within = BlueNoiseRanking(3), spare = BlueNoiseRanking(7);
    std::vector<std::vector<int>> classes(16);
    for (int cell = 0; cell < kMatrixCells; ++cell) classes[size_t(levels[size_t(cell)] >> 8)].push_back(cell);
    for (size_t c = 0; c < classes.size(); ++c) {
      std::vector<int>& members = classes[c];
      std::sort(members.begin(), members.end(), [&](int a, int b) { return within[size_t(a)] < within[size_t(b)]; });
      for (size_t j = 0; j < members.size(); ++j) oneBit[size_t(members[j])] = int(c << 8 | j);
    }
    for (size_t cell = 0; cell < size_t(kMatrixCells); ++cell) {
      const int flag = spare[cell] < kMatrixCells / 2 ? 1 : 0;
      twoBit[cell] = ((levels[cell] >> 4) & 0xFE) | flag;
      oneBit[cell] = (oneBit[cell] & ~1) | flag;
    }
  }
};

// A 64 x 64 matrix resource, turned by `turn` quarter turns so that the four
// resolution classes differ.
Bytes DitherMatrix(const std::vector<int>& entries, int turn) {
  constexpr int n = kMatrixSide;
  Bytes b = {n, n, 0, 0};
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      int u = x, v = y;
      for (int t = 0; t < turn; ++t) {
        const int w = u;
        u = n - 1 - v;
        v = w;
      }
      const int value = entries[size_t(v) * n + size_t(u)];
      b.push_back(static_cast<uint8_t>(value));
      b.push_back(static_cast<uint8_t>(value >> 8));
    }
  return b;
}

// Dot amounts for an ink level t of 0 to 255, each dot counted by the share
// of its pixel it covers (kDotCover: a small dot half, a medium or large dot
// all of it), so that the dots cover the level: small dots in the
// highlights, small and medium dots in the middle tones and, with
// `largeDots`, medium and large dots in the shadows, else medium dots alone.
// The sum of the three never reaches 256.
//
// The two-bit modes place the three sizes apart (large first, medium where
// no large dot fell, small where neither did). The photo mode screens an
// upper screen (medium and large dots) and a lower one (small and large)
// that keeps its dots away from the upper screen's, so a large dot of its
// table would mostly print as a medium and a small dot side by side,
// covering half a pixel more than the level asks: its table has no large
// dots, the medium dots alone print the shadows.
void DotAmounts(int t, bool largeDots, uint8_t* sml) {
  if (t < 85) {
    sml[0] = static_cast<uint8_t>(2 * t);
    sml[1] = sml[2] = 0;
  } else if (t < 170) {
    sml[0] = static_cast<uint8_t>(170 - 2 * (t - 85));
    sml[1] = static_cast<uint8_t>(2 * (t - 85));
    sml[2] = 0;
  } else if (largeDots) {
    sml[0] = 0;
    sml[1] = static_cast<uint8_t>(170 - 2 * (t - 170));
    sml[2] = static_cast<uint8_t>(3 * (t - 170));
  } else {
    sml[0] = sml[2] = 0;
    sml[1] = static_cast<uint8_t>(t);
  }
}

Bytes DotTable(int levels, bool largeDots) {
  Bytes b(32 + 3 * static_cast<size_t>(levels) + 10, 0);
  const uint32_t total = static_cast<uint32_t>(b.size());
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(total >> (8 * i));
  b[4] = 0xFB;
  b[5] = 0x69;
  b[6] = 0xF7;
  b[7] = 0xDC;
  b[16] = 3;
  Put16le(b, 18, levels);
  for (int i = 0; i < levels; ++i) DotAmounts(i * 256 / levels, largeDots, &b[32 + 3 * i]);
  return b;
}

Bytes Grid32() {
  Bytes b = {32, 0};
  for (int i = 0; i < 32; ++i) b.push_back(static_cast<uint8_t>(i * 255 / 31));
  return b;
}

// A three-axis lookup-table resource: four inks (type 1: C, M, Y, K) or six
// (type 4: C, LC, M, LM, Y, K, black at 5).
Bytes LutResource(int n, Kind kind) {
  const bool sixInks = kind == Kind::kSixInk || kind == Kind::kSixInkOneBit;
  const int outputs = sixInks ? 6 : 4;
  Bytes r(76, 0);
  r[15] = 0;
  r[24] = sixInks ? 4 : 1;
  Put16be(r, 48, 100);  // level weights: neutral
  Put16be(r, 50, 100);
  r[72] = r[73] = r[74] = static_cast<uint8_t>(n);
  r[75] = static_cast<uint8_t>(outputs);
  std::vector<uint8_t> coords(n);
  for (int i = 0; i < n; ++i) coords[i] = static_cast<uint8_t>(std::lround(i * 255.0 / (n - 1)));
  for (int axis = 0; axis < 3; ++axis) r.insert(r.end(), coords.begin(), coords.end());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        for (double v : Amounts(kind, coords[i] / 255.0, coords[j] / 255.0, coords[k] / 255.0)) r.push_back(Byte(v));
  // Black curve: greys print with black ink alone.
  for (int j = 0; j < n; ++j) r.push_back(static_cast<uint8_t>(255 - coords[j]));
  // The halftone parameter block names the 512-level dot-size table (value
  // at 16, the photo mode's) and, for the two-bit modes of the four-ink
  // table, the 256-level one (sub-kind 2, value at 18).
  Bytes param;
  {
    param.assign(20, 0);
    param[0] = 4;
    param[4] = sixInks ? 0 : 2;
    param[8] = 0xFB;
    param[9] = 0x69;
    param[10] = 0xF7;
    param[11] = 0xDC;
    Put16le(param, 16, kv::ctab::kHalftoneDots512);
    Put16le(param, 18, kv::ctab::kHalftoneDots256);
  }
  uint32_t at = static_cast<uint32_t>(r.size());
  for (int i = 0; i < 4; ++i) r[16 + i] = static_cast<uint8_t>(at >> (8 * i));
  r[20] = static_cast<uint8_t>(param.size());
  r.insert(r.end(), param.begin(), param.end());
  return r;
}

std::string IndexText(const std::vector<kv::ctab::Record>& records, bool calibration) {
  std::string t = calibration ? "Colour calibration index of the sample model\n//300\n"
                              : "Colour-table index of the sample model\n//300\n";
  t += "LUT\tHALFTONE\tCOLOR\tMEDIA\tXRES\tYRES\tINKS\tQUALITY\tRESERVED\n";
  for (const kv::ctab::Record& r : records) {
    t += std::to_string(r.lut) + "\t" + std::to_string(r.halftone) + "\t" + r.color + "\t" + r.media + "\t" +
         std::to_string(r.xres) + "\t" + std::to_string(r.yres) + "\t" + r.inks + "\t" + std::to_string(r.quality) +
         "\t0\n";
  }
  t += "//\n";
  t += kv::ctab::kList1;
  t += "\n";
  t += kv::ctab::kList2;
  t += "\n";
  t += kv::ctab::kList3;
  t += "\nCOMPOSITE\n";
  return t;
}

bool Write(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}
bool Write(const std::string& path, const Bytes& b) { return Write(path, b.data(), b.size()); }
bool Write(const std::string& path, const std::string& s) { return Write(path, s.data(), s.size() + 1); }  // with NUL

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ctabgen <output folder>\n");
    return 2;
  }
  const std::string out = argv[1];
  bool ok = Write(out + "/index.txt", IndexText(kv::ctab::Records(), false));
  ok = ok && Write(out + "/lut_plain.bin", LutResource(17, Kind::kFourInk));
  ok = ok && Write(out + "/lut_photo.bin", LutResource(33, Kind::kSixInk));
  ok = ok && Write(out + "/lut_photo_onebit.bin", LutResource(33, Kind::kSixInkOneBit));
  ok = ok && Write(out + "/lut_mono.bin", LutResource(17, Kind::kMono));
  // Calibration: the channel map of key 1 (measurement i corrects ink i),
  // the nominal values (kind 1: all 50), the calibration index and 21
  // curves that scale the ink amount from 80 % (curve 0) to 120 % (curve 20).
  Bytes map = {1, 0, 1, 2, 3, 4, 5, 0xFE, 0xFF};
  ok = ok && Write(out + "/cal_map.bin", map);
  Bytes nominal(6, 50);
  ok = ok && Write(out + "/cal_nominal.bin", nominal);
  ok = ok && Write(out + "/cal_index.txt", IndexText(kv::ctab::CalibrationRecords(), true));
  Bytes curves(21 * 256);
  for (int h = 0; h < 21; ++h)
    for (int v = 0; v < 256; ++v) curves[h * 256 + v] = static_cast<uint8_t>(std::min(255L, std::lround(v * (80 + 2 * h) / 100.0)));
  ok = ok && Write(out + "/cal_curves.bin", curves);
  using namespace kv::ctab;
  const int m = kHalftoneMatrix1, p = kHalftonePlainMatrix1;
  ok = ok && Write(out + "/ht_photo_list.bin", IdList({kHalftoneGrid, m, m + 1, m + 2, m + 3, 0xFFFF}));
  // Ink k of the four-ink tables: the matrices of the resolution classes
  // turned k quarter turns on.
  for (int k = 0; k < 4; ++k)
    ok = ok && Write(out + "/ht_plain_list" + std::to_string(k) + ".bin",
                     IdList({kHalftonePlainEntry0, p + k % 4, p + (k + 1) % 4, p + (k + 2) % 4, p + (k + 3) % 4, 0xFFFF}));
  ok = ok && Write(out + "/ht_grid.bin", Grid32());
  ok = ok && Write(out + "/ht_entry0.bin", Bytes{0, 0});
  const MatrixEntries entries;
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    ok = ok && Write(out + "/ht_matrix" + n + ".bin", DitherMatrix(entries.oneBit, i));
    ok = ok && Write(out + "/ht_plain_matrix" + n + ".bin", DitherMatrix(entries.twoBit, i));
  }
  ok = ok && Write(out + "/ht_dots512.bin", DotTable(512, false));  // the photo mode's
  ok = ok && Write(out + "/ht_dots256.bin", DotTable(256, true));   // the two-bit modes'
  if (!ok) {
    std::fprintf(stderr, "ctabgen: cannot write into %s\n", out.c_str());
    return 1;
  }
  return 0;
}
