// kvtexgen: makes the four grey texture maps of kvdata from a fixed seed.
//
//   kvtexgen <output folder>     writes texture1.bmp ... texture4.bmp
//
// Each map is an 8-bit grey bitmap file whose pixel bytes are grey levels.
// A map starts as a tileable random field with the structure of its kind
// (a grid, a small grain, a smooth mottle, a fine grain); the field's ranks
// are then given grey levels drawn from a bounded distribution with the
// map's exact range, mean and spread, so the structure stays and the
// statistics are met. The program checks every statistic it promises and
// fails when one is missed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

namespace {

struct MapTarget {
  int id;
  int size;
  int lo, hi;
  double mean, sd;
};

const MapTarget kMaps[] = {
    {1, 128, 130, 252, 186.2, 24.3},
    {2, 128, 130, 255, 188.1, 25.8},
    {3, 128, 130, 251, 186.5, 21.9},
    {4, 256, 126, 255, 198.5, 15.8},
};

// A small deterministic generator (the same numbers on every platform).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Uniform() { return (static_cast<double>(Next() >> 11) + 0.5) / 9007199254740992.0; }
  double Gauss() {
    double u = Uniform(), v = Uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }

 private:
  uint64_t state_;
};

using Field = std::vector<double>;

Field Noise(int n, Random& rng) {
  Field f(static_cast<size_t>(n) * n);
  for (double& v : f) v = rng.Gauss();
  return f;
}

// Gaussian blur that wraps around the edges, so that the map tiles.
Field Blur(const Field& in, int n, double sigma) {
  int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> k(2 * radius + 1);
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += k[i + radius] = std::exp(-0.5 * i * i / (sigma * sigma));
  for (double& v : k) v /= sum;
  Field tmp(in.size()), out(in.size());
  auto at = [n](int x, int y) { return static_cast<size_t>(((y % n + n) % n) * n + ((x % n + n) % n)); };
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      double s = 0;
      for (int i = -radius; i <= radius; ++i) s += k[i + radius] * in[at(x + i, y)];
      tmp[at(x, y)] = s;
    }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      double s = 0;
      for (int i = -radius; i <= radius; ++i) s += k[i + radius] * tmp[at(x, y + i)];
      out[at(x, y)] = s;
    }
  return out;
}

void Normalise(Field& f) {
  double mean = std::accumulate(f.begin(), f.end(), 0.0) / f.size();
  double var = 0;
  for (double v : f) var += (v - mean) * (v - mean);
  double sd = std::sqrt(var / f.size());
  for (double& v : f) v = (v - mean) / sd;
}

// Removes large-scale shading so that every block of a 4 x 4 division has
// the same mean: the block means are spread smoothly over the map (bilinear
// between block centres, wrapping around) and taken off, until they vanish.
// Smooth corrections leave no seams at the block edges.
void RemoveShading(Field& f, int n) {
  const int b = n / 4;
  for (int round = 0; round < 60; ++round) {
    double means[4][4] = {};
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) means[y / b][x / b] += f[static_cast<size_t>(y) * n + x] / (b * b);
    for (int y = 0; y < n; ++y) {
      double v = (y + 0.5) / b - 0.5;
      int j0 = static_cast<int>(std::floor(v));
      double ty = v - j0;
      int ja = (j0 + 4) % 4, jb = (j0 + 5) % 4;
      for (int x = 0; x < n; ++x) {
        double u = (x + 0.5) / b - 0.5;
        int i0 = static_cast<int>(std::floor(u));
        double tx = u - i0;
        int ia = (i0 + 4) % 4, ib = (i0 + 5) % 4;
        double c = (1 - ty) * ((1 - tx) * means[ja][ia] + tx * means[ja][ib]) +
                   ty * ((1 - tx) * means[jb][ia] + tx * means[jb][ib]);
        f[static_cast<size_t>(y) * n + x] -= c;
      }
    }
  }
}

// The structure of each map as a random field.
Field Structure(int id, int n, Random& rng) {
  Field f;
  switch (id) {
    case 1: {  // fine regular grid of period 4 in both directions, with noise
      f = Noise(n, rng);
      Normalise(f);
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          double grid = (x % 4 == 0 ? 1.0 : 0.0) + (y % 4 == 0 ? 1.0 : 0.0);
          f[static_cast<size_t>(y) * n + x] = 0.6 * f[static_cast<size_t>(y) * n + x] - 1.6 * grid;
        }
      break;
    }
    case 2: {  // grain of about 4 pixels, weakly periodic every 4 pixels
      f = Blur(Noise(n, rng), n, 1.2);
      Normalise(f);
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          double wave = std::cos(1.5707963267948966 * x) + std::cos(1.5707963267948966 * y);
          f[static_cast<size_t>(y) * n + x] += 0.6 * wave;
        }
      break;
    }
    case 3:  // smooth mottled grain, neighbours strongly alike
      f = Blur(Noise(n, rng), n, 2.2);
      break;
    default:  // fine grain whose likeness fades within about 4 pixels
      f = Blur(Noise(n, rng), n, 1.0);
      break;
  }
  Normalise(f);
  RemoveShading(f, n);
  return f;
}

// The grey levels for n*n ranks: quantiles of a beta distribution scaled to
// [lo, hi] with the wanted mean and spread, rounded, then nudged until the
// rounded levels have the exact mean and spread; the darkest and lightest
// ranks get lo and hi.
std::vector<int> Levels(const MapTarget& s, size_t count) {
  const double width = s.hi - s.lo;
  const double p = (s.mean - s.lo) / width, v = (s.sd * s.sd) / (width * width);
  const double total = p * (1 - p) / v - 1, a = p * total, b = (1 - p) * total;
  // Cumulative distribution on a fine grid.
  const int steps = 200000;
  std::vector<double> cdf(steps + 1, 0.0);
  for (int i = 1; i <= steps; ++i) {
    double x = (i - 0.5) / steps;
    cdf[i] = cdf[i - 1] + std::exp((a - 1) * std::log(x) + (b - 1) * std::log(1 - x));
  }
  for (double& c : cdf) c /= cdf[steps];
  std::vector<double> q(count);
  int at = 0;
  for (size_t k = 0; k < count; ++k) {
    double u = (k + 0.5) / count;
    while (at < steps && cdf[at + 1] < u) ++at;
    double frac = (u - cdf[at]) / std::max(1e-300, cdf[at + 1] - cdf[at]);
    q[k] = s.lo + width * (at + frac) / steps;
  }
  std::vector<int> levels(count);
  double shift = 0, scale = 1;
  for (int iteration = 0; iteration < 200; ++iteration) {
    for (size_t k = 0; k < count; ++k) {
      double x = s.mean + shift + scale * (q[k] - s.mean);
      levels[k] = std::clamp(static_cast<int>(std::lround(x)), s.lo, s.hi);
    }
    levels.front() = s.lo;
    levels.back() = s.hi;
    double mean = 0, var = 0;
    for (int l : levels) mean += l;
    mean /= count;
    for (int l : levels) var += (l - mean) * (l - mean);
    double sd = std::sqrt(var / count);
    if (std::fabs(mean - s.mean) < 0.01 && std::fabs(sd - s.sd) < 0.01) break;
    shift += s.mean - mean;
    scale *= s.sd / sd;
  }
  return levels;
}

std::vector<uint8_t> Pixels(const MapTarget& s) {
  Random rng(0x4B56444154410000ull + static_cast<uint64_t>(s.id));
  const int n = s.size;
  Field f = Structure(s.id, n, rng);
  std::vector<size_t> order(f.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return f[x] < f[y]; });
  std::vector<int> levels = Levels(s, f.size());
  std::vector<uint8_t> pixels(f.size());
  for (size_t k = 0; k < order.size(); ++k) pixels[order[k]] = static_cast<uint8_t>(levels[k]);
  return pixels;
}

bool Check(const MapTarget& s, const std::vector<uint8_t>& px) {
  const size_t count = px.size();
  int lo = 255, hi = 0;
  double mean = 0;
  for (uint8_t v : px) {
    lo = std::min<int>(lo, v);
    hi = std::max<int>(hi, v);
    mean += v;
  }
  mean /= count;
  double var = 0;
  for (uint8_t v : px) var += (v - mean) * (v - mean);
  double sd = std::sqrt(var / count);
  bool ok = lo == s.lo && hi == s.hi && std::fabs(mean - s.mean) < 0.05 && std::fabs(sd - s.sd) < 0.05;
  const int b = s.size / 4;
  double worst = 0;
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) {
      double m = 0;
      for (int y = by * b; y < (by + 1) * b; ++y)
        for (int x = bx * b; x < (bx + 1) * b; ++x) m += px[static_cast<size_t>(y) * s.size + x];
      worst = std::max(worst, std::fabs(m / (b * b) - mean));
    }
  ok = ok && worst <= 3.0;
  if (!ok) {
    std::fprintf(stderr, "kvtexgen: texture %d misses its limits: grey %d-%d, mean %.2f, sd %.2f, worst block %.2f\n",
                 s.id, lo, hi, mean, sd, worst);
  }
  return ok;
}

void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

std::string Bitmap(const MapTarget& s, const std::vector<uint8_t>& px) {
  const uint32_t offBits = 14 + 40 + 1024;
  const uint32_t fileSize = offBits + static_cast<uint32_t>(px.size()) + 2;
  std::string out = "BM";
  Put32(out, fileSize);
  Put32(out, 0);
  Put32(out, offBits);
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(s.size));
  Put32(out, static_cast<uint32_t>(s.size));  // positive: rows bottom-up
  Put16(out, 1);
  Put16(out, 8);
  Put32(out, 0);  // BI_RGB
  Put32(out, 0);  // image size
  Put32(out, 2834);
  Put32(out, 2834);
  Put32(out, 0);
  Put32(out, 0);
  for (int k = 0; k < 256; ++k) {
    for (int c = 0; c < 3; ++c) out.push_back(static_cast<char>(k));
    out.push_back(0);
  }
  out.append(reinterpret_cast<const char*>(px.data()), px.size());
  out.append(2, '\0');
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kvtexgen <output folder>\n");
    return 2;
  }
  bool ok = true;
  for (const MapTarget& s : kMaps) {
    std::vector<uint8_t> px = Pixels(s);
    ok = Check(s, px) && ok;
    std::string path = std::string(argv[1]) + "/texture" + std::to_string(s.id) + ".bmp";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << Bitmap(s, px);
    if (!out.flush()) {
      std::fprintf(stderr, "kvtexgen: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return ok ? 0 : 1;
}
