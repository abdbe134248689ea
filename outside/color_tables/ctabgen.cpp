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

struct Inks {
  double c, m, y, k, lc, lm;
};

// The ink model: complements, black generation, under-colour removal and,
// for six inks, a light ink for the low densities of cyan and magenta.
Inks Model(double r, double g, double b) {
  double c = 1 - r, m = 1 - g, y = 1 - b;
  double grey = std::min({c, m, y});
  double k = std::pow(grey, 1.5);
  double ucr = 0.8 * k;
  Inks out{};
  out.c = std::clamp(c - ucr, 0.0, 1.0);
  out.m = std::clamp(m - ucr, 0.0, 1.0);
  out.y = std::clamp(y - ucr, 0.0, 1.0);
  out.k = k;
  return out;
}

void SplitLight(double dark, double* darkOut, double* lightOut) {
  double d = std::max(0.0, (dark - 0.3) / 0.7);
  double l = std::min(dark, 0.4) / 0.4 * (1 - d);
  *darkOut = d;
  *lightOut = l;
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

// A 64 x 64 ordered (recursive Bayer) dither matrix holding 0 .. 4095,
// turned by `turn` quarter turns so that the four resolution classes differ.
Bytes DitherMatrix(int turn) {
  constexpr int n = 64;
  Bytes b = {n, n, 0, 0};
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      int u = x, v = y;
      for (int t = 0; t < turn; ++t) {
        int w = u;
        u = n - 1 - v;
        v = w;
      }
      int value = 0;
      for (int bit = 5; bit >= 0; --bit) {
        int xb = (u >> bit) & 1, yb = (v >> bit) & 1;
        value = value * 4 + ((xb ^ yb) | (yb << 1));
      }
      b.push_back(static_cast<uint8_t>(value));
      b.push_back(static_cast<uint8_t>(value >> 8));
    }
  return b;
}

// Dot amounts for an ink level t of 0 to 255: small dots in the highlights,
// small and medium dots in the middle tones, medium and large dots in the
// shadows; the sum of the three never reaches 256.
void DotAmounts(int t, uint8_t* sml) {
  if (t < 85) {
    sml[0] = static_cast<uint8_t>(2 * t);
    sml[1] = sml[2] = 0;
  } else if (t < 170) {
    sml[0] = static_cast<uint8_t>(170 - 2 * (t - 85));
    sml[1] = static_cast<uint8_t>(2 * (t - 85));
    sml[2] = 0;
  } else {
    sml[0] = 0;
    sml[1] = static_cast<uint8_t>(170 - 2 * (t - 170));
    sml[2] = static_cast<uint8_t>(3 * (t - 170));
  }
}

Bytes DotTable(int levels) {
  Bytes b(32 + 3 * static_cast<size_t>(levels) + 10, 0);
  const uint32_t total = static_cast<uint32_t>(b.size());
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(total >> (8 * i));
  b[4] = 0xFB;
  b[5] = 0x69;
  b[6] = 0xF7;
  b[7] = 0xDC;
  b[16] = 3;
  Put16le(b, 18, levels);
  for (int i = 0; i < levels; ++i) DotAmounts(i * 256 / levels, &b[32 + 3 * i]);
  return b;
}

Bytes Grid32() {
  Bytes b = {32, 0};
  for (int i = 0; i < 32; ++i) b.push_back(static_cast<uint8_t>(i * 255 / 31));
  return b;
}

// A three-axis lookup-table resource: four inks (type 1: C, M, Y, K) or six
// (type 4: C, M, Y, LC, LM, K, black at 5).
Bytes LutResource(int n, bool sixInks) {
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
      for (int k = 0; k < n; ++k) {
        Inks ink = Model(coords[i] / 255.0, coords[j] / 255.0, coords[k] / 255.0);
        if (sixInks) {
          double dc, lc, dm, lm;
          SplitLight(ink.c, &dc, &lc);
          SplitLight(ink.m, &dm, &lm);
          for (double v : {dc, dm, ink.y, lc, lm, ink.k}) r.push_back(Byte(v));
        } else {
          for (double v : {ink.c, ink.m, ink.y, ink.k}) r.push_back(Byte(v));
        }
      }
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
  ok = ok && Write(out + "/lut_plain.bin", LutResource(17, false));
  ok = ok && Write(out + "/lut_photo.bin", LutResource(33, true));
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
  const int m = kHalftoneMatrix1;
  ok = ok && Write(out + "/ht_photo_list.bin", IdList({kHalftoneGrid, m, m + 1, m + 2, m + 3, 0xFFFF}));
  ok = ok && Write(out + "/ht_plain_list.bin", IdList({kHalftonePlainEntry0, m, m + 1, m + 2, m + 3, 0xFFFF}));
  ok = ok && Write(out + "/ht_grid.bin", Grid32());
  ok = ok && Write(out + "/ht_entry0.bin", Bytes{0, 0});
  for (int i = 0; i < 4; ++i) ok = ok && Write(out + "/ht_matrix" + std::to_string(i + 1) + ".bin", DitherMatrix(i));
  ok = ok && Write(out + "/ht_dots512.bin", DotTable(512));
  ok = ok && Write(out + "/ht_dots256.bin", DotTable(256));
  if (!ok) {
    std::fprintf(stderr, "ctabgen: cannot write into %s\n", out.c_str());
    return 1;
  }
  return 0;
}
