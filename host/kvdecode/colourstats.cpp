// Colours of printed sheets (see colourstats.h).
#include "host/kvdecode/colourstats.h"

#include <cmath>

namespace kvdecode {
namespace {

// Measures how far apart two colours look, and holds a fixed set of colours to measure. ToLab
// undoes the sRGB curve of each component, mixes the linear values into X, Y and Z relative to
// white, and bends those with LabF; DeltaE then takes the distance between two such results.
double Linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
// The two branches meet at t = 216/24389: the cube root gives 6/29, and the line gives (8 + 16) /
// 116, the same value.
double LabF(double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; }

constexpr ChartPatch kChart[] = {
    {"grey 240", 240, 240, 240},   {"grey 200", 200, 200, 200},  {"grey 160", 160, 160, 160},
    {"grey 120", 120, 120, 120},   {"grey 80", 80, 80, 80},      {"grey 50", 50, 50, 50},
    {"grey 30", 30, 30, 30},       {"grey 15", 15, 15, 15},      {"red", 255, 0, 0},
    {"green", 0, 255, 0},          {"blue", 0, 0, 255},          {"cyan", 0, 255, 255},
    {"magenta", 255, 0, 255},      {"yellow", 255, 255, 0},      {"light skin", 233, 196, 170},
    {"skin", 198, 140, 110},       {"dark skin", 141, 95, 72},   {"sky", 96, 144, 238},
    {"pale sky", 135, 185, 235},   {"deep sky", 60, 100, 170},   {"dark blue", 30, 40, 70},
    {"dark red", 60, 30, 30},      {"dark green", 25, 50, 30},   {"dark violet", 50, 40, 60},
    {"near black", 20, 20, 30},    {"dark brown", 70, 60, 40},
};

}  // namespace

Lab ToLab(double red, double green, double blue) {
  const double r = Linear(red / 255), g = Linear(green / 255), b = Linear(blue / 255);
  // The divisors here and for z scale white to about 1, as y has it already, which leaves a and b
  // near 0 for greys.
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  return {116 * LabF(y) - 16, 500 * (LabF(x) - LabF(y)), 200 * (LabF(y) - LabF(z))};
}

double DeltaE(const Lab& x, const Lab& y) { return std::hypot(x.L - y.L, x.a - y.a, x.b - y.b); }

std::span<const ChartPatch> ColourChart() { return kChart; }

}  // namespace kvdecode
