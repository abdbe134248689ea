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
  // The halftone parameter block (no dot-size table).
  const uint8_t param[6] = {4, 0, 0, 0, 0xFE, 0xFF};
  uint32_t at = static_cast<uint32_t>(r.size());
  for (int i = 0; i < 4; ++i) r[16 + i] = static_cast<uint8_t>(at >> (8 * i));
  r[20] = sizeof param;
  r.insert(r.end(), param, param + sizeof param);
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
  if (!ok) {
    std::fprintf(stderr, "ctabgen: cannot write into %s\n", out.c_str());
    return 1;
  }
  return 0;
}
