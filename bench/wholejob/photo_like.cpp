// The generated photograph (see photo_like.h).
#include "bench/wholejob/photo_like.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kvbench {
namespace {

// Paints a synthetic photograph from nothing but its size and a seed. PhotoLike builds four noise
// grids first, then picks sky, wall or foliage for each pixel, lets the disc overwrite that
// choice, and adds grain last, just before rounding to bytes. Hash is the one source of randomness
// and keeps no state, so a pixel's value does not depend on the order in which pixels are
// computed.
uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Value noise: a grid of random values `cell` pixels apart, bilinearly
// interpolated; 0..1.
struct Noise {
  int cell, gw, gh;
  std::vector<float> grid;
  // The two extra columns and rows cover a partial last cell and the right or lower neighbour that
  // At reads. With width 10 and cell 4, x = 9 lies in column 2 and needs column 3, so gw is 10 / 4
  // + 2 = 4.
  Noise(int width, int height, int c, uint32_t seed) : cell(c), gw(width / c + 2), gh(height / c + 2) {
    grid.resize(size_t(gw) * size_t(gh));
    for (size_t i = 0; i < grid.size(); ++i) grid[i] = float(Hash(uint32_t(i) * 2654435761U ^ seed) & 0xFFFF) / 65535.f;
  }
  // There is no bounds check: x and y must lie inside the width and height given to the
  // constructor.
  float At(int x, int y) const {
    const int gx = x / cell, gy = y / cell;
    const float fx = float(x % cell) / float(cell), fy = float(y % cell) / float(cell);
    const float* r0 = &grid[size_t(gy) * size_t(gw) + size_t(gx)];
    const float* r1 = r0 + gw;
    const float a = r0[0] + (r0[1] - r0[0]) * fx, b = r1[0] + (r1[1] - r1[0]) * fx;
    return a + (b - a) * fy;
  }
};

// Clamping comes before the rounding half is added, so the largest sum is 255.5, which truncates
// to 255 and cannot wrap.
uint8_t Clamp(float v) { return uint8_t(std::clamp(v, 0.f, 255.f) + 0.5f); }

}  // namespace

kv::print::Picture PhotoLike(int width, int height, uint32_t seed) {
  kv::print::Picture p;
  p.width = width;
  p.height = height;
  p.bits.assign(p.Stride() * size_t(height), 0);
  const int side = std::max(1, std::min(width, height));
  // Each layer has its own seed, and the minimum cell of 2 keeps tiny pictures from dividing by
  // zero. A shorter side of 2480 gives cells of 413, 62, 8 and 2.
  const Noise cloud(width, height, std::max(2, side / 6), seed * 3 + 1);
  const Noise cloudFine(width, height, std::max(2, side / 40), seed * 3 + 2);
  const Noise leaf(width, height, std::max(2, side / 300), seed * 3 + 3);
  const Noise leafFine(width, height, std::max(2, side / 1500), seed * 3 + 4);
  const float horizon = float(height) * 0.45f;
  const float cx = float(width) * 0.3f, cy = float(height) * 0.3f, rad = float(side) * 0.12f;
  const int brick = std::max(4, side / 60);
  for (int y = 0; y < height; ++y) {
    uint8_t* d = p.bits.data() + size_t(height - 1 - y) * p.Stride();  // rows bottom-up
    const float fy = float(y) / float(std::max(1, height - 1));
    for (int x = 0; x < width; ++x) {
      const float fx = float(x) / float(std::max(1, width - 1));
      float r, g, b;
      // The skyline: a hill whose edge wanders with the coarse noise.
      const float edge = horizon + (cloud.At(x, 0) - 0.5f) * float(height) * 0.2f;
      if (float(y) < edge) {
        // Sky: a smooth blue gradient with soft white clouds.
        const float c = std::clamp((cloud.At(x, y) * 0.7f + cloudFine.At(x, y) * 0.3f - 0.55f) * 3.f, 0.f, 1.f);
        r = 70 + 80 * fy;
        g = 120 + 70 * fy;
        b = 220 - 20 * fy;
        r += (245 - r) * c;
        g += (245 - g) * c;
        b += (250 - b) * c;
      } else if (fx > 0.62f && fy > 0.55f && fy < 0.9f) {
        // A brick wall: rows of bricks with mortar lines and speckle.
        const int row = y / brick, offset = (row & 1) * brick;
        // Odd rows shift by half a brick, as a brick is 2 * brick wide.
        const bool mortar = (y % brick) < brick / 8 || ((x + offset) % (2 * brick)) < brick / 8;
        const float s = leafFine.At(x, y) * 40 - 20;
        if (mortar) r = g = b = 200 + s * 0.5f;
        else {
          const float tone = float(Hash(uint32_t(row * 977 + (x + offset) / (2 * brick)) ^ seed) % 40);
          r = 150 + tone + s;
          g = 70 + tone * 0.5f + s;
          b = 50 + s;
        }
      } else {
        // Foliage: greens and browns with texture at two scales.
        const float t = leaf.At(x, y) * 0.6f + leafFine.At(x, y) * 0.4f;
        const float shade = 0.5f + 0.8f * t;
        r = (40 + 90 * (1 - fy) * t) * shade;
        g = (90 + 80 * t) * shade;
        b = (30 + 30 * t) * shade;
      }
      // A face-like disc: skin tone with a soft shading.
      const float dx = float(x) - cx, dy = float(y) - cy, d2 = (dx * dx + dy * dy) / (rad * rad);
      // d2 is already divided by the squared radius, so 1 is the rim and no square root is needed.
      if (d2 < 1.f) {
        const float s = 1.f - 0.35f * d2;
        r = 235 * s + 10;
        g = 185 * s + 8;
        b = 150 * s + 5;
      }
      // Sensor grain.
      const uint32_t h = Hash(uint32_t(y) * 0x9E3779B1U + uint32_t(x) * 0x85EBCA77U + seed);
      // The grain runs from -6 to 5.25 and is the same for all three channels, so before clamping
      // it changes brightness and not hue.
      const float grain = float(int(h & 15) - 8) * 0.75f;
      d[3 * x] = Clamp(b + grain);
      d[3 * x + 1] = Clamp(g + grain);
      d[3 * x + 2] = Clamp(r + grain);
    }
  }
  return p;
}

}  // namespace kvbench
