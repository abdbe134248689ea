// The vector forms of the per-pixel passes give the plain forms' results to
// the bit: line by line over random lines of every short length, and through
// the whole engine for every stage and option over random pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "job/enhance/enh_internal.h"
#include "job/enhance/enh_noise.h"
#include "job/enhance/enh_simd.h"
#include "job/enhance/enh_special.h"
#include "job/enhance/enh_stages.h"
#include "job/enhance/tests/enh_fixture.h"

namespace {

using namespace enhtest;

#define SKIP_WITHOUT_VECTORS()                             \
  do {                                                     \
    if (!kv::enh::VectorsEnabled()) {                      \
      GTEST_SKIP() << "the processor has no vector forms"; \
    }                                                      \
  } while (0)

// The line lengths worth trying: every short one, around the vector widths,
// and a few long odd ones.
std::vector<int32_t> Lengths() {
  std::vector<int32_t> n;
  for (int32_t i = 1; i <= 70; ++i) n.push_back(i);
  for (int32_t i : {95, 96, 97, 127, 128, 129, 255, 256, 257, 1001}) n.push_back(i);
  return n;
}

// Random RGB bytes of a kind: 0 uniform noise, 1 a smooth area with faint
// noise and a few specks, 2 large flat patches with hard edges, 3 greys.
std::vector<uint8_t> RandomRgb(std::mt19937& rng, int32_t n, int kind) {
  std::vector<uint8_t> px(3 * static_cast<size_t>(n));
  const int base[3] = {static_cast<int>(rng() % 256), static_cast<int>(rng() % 256), static_cast<int>(rng() % 256)};
  for (int32_t x = 0; x < n; ++x)
    for (int k = 0; k < 3; ++k) {
      int v;
      switch (kind) {
        case 0:
          v = static_cast<int>(rng() % 256);
          break;
        case 1:
          v = base[k] + static_cast<int>(rng() % 9) - 4 + (rng() % 23 == 0 ? 90 : 0);
          break;
        case 2:
          v = ((x / 5) % 2) ? base[k] : 255 - base[k];
          break;
        default:
          v = k == 0 ? static_cast<int>(rng() % 256) : px[3 * x];
          break;
      }
      px[3 * x + k] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  return px;
}

// Nine lines of a window in both forms: YC triples and planes.
struct Window {
  std::vector<std::vector<int32_t>> yc;
  std::vector<std::vector<int16_t>> planes;
  const int32_t* rows[9];
  kv::enh::YcPlanes planar[9];
  Window(std::mt19937& rng, int32_t n, int kind) : yc(9), planes(9) {
    const EnhanceSession* session = Session();
    for (int r = 0; r < 9; ++r) {
      // Some windows repeat a line, as at the top and bottom of the image.
      const int src = (kind == 1 && r < 3) ? 0 : r;
      if (src != r) {
        yc[r] = yc[src];
        planes[r] = planes[src];
      } else {
        std::vector<uint8_t> px = RandomRgb(rng, n, r % 2 ? kind : (kind + r) % 4);
        yc[r].resize(3 * static_cast<size_t>(n));
        kv::enh::RgbToYc(session, px.data(), yc[r].data(), n);
        planes[r].assign(3 * (static_cast<size_t>(n) + 16), 0x5A5A);
        kv::enh::RgbToPlanes(px.data(), n, Planes(r, n));
      }
      rows[r] = yc[r].data();
    }
    for (int r = 0; r < 9; ++r) planar[r] = Planes(r, n);
  }
  kv::enh::YcPlanes Planes(int r, int32_t n) {
    int16_t* p = planes[r].data();
    const size_t stride = static_cast<size_t>(n) + 16;
    return kv::enh::YcPlanes{p, p + stride, p + 2 * stride};
  }
  static const EnhanceSession* Session() {
    static EnhanceSession* s = [] {
      EnhanceSession* out = nullptr;
      _QfxInfo q = Qfx(1, 0, -1, 0, 1);
      EnhanceCreateSession(1, 1, &q, &out, Module());
      return out;
    }();
    return s;
  }
};

TEST(EnhanceVectors, PlanesHoldTheYcTriples) {
  SKIP_WITHOUT_VECTORS();
  std::mt19937 rng(11);
  for (int32_t n : Lengths())
    for (int kind = 0; kind < 4; ++kind) {
      Window w(rng, n, kind);
      for (int r = 0; r < 9; ++r)
        for (int32_t x = 0; x < n; ++x) {
          ASSERT_EQ(w.planar[r].y[x], w.rows[r][3 * x]) << n << " " << x;
          ASSERT_EQ(w.planar[r].c1[x], w.rows[r][3 * x + 1]) << n << " " << x;
          ASSERT_EQ(w.planar[r].c2[x], w.rows[r][3 * x + 2]) << n << " " << x;
        }
    }
}

TEST(EnhanceVectors, RedAndBlueExchangeInPlaceAndApart) {
  SKIP_WITHOUT_VECTORS();
  std::mt19937 rng(15);
  for (int32_t n : Lengths()) {
    const std::vector<uint8_t> in = RandomRgb(rng, n, 0);
    std::vector<uint8_t> want(in.size());
    for (int32_t i = 0; i < n; ++i)
      want[3 * i] = in[3 * i + 2], want[3 * i + 1] = in[3 * i + 1], want[3 * i + 2] = in[3 * i];
    std::vector<uint8_t> apart(in.size(), 7), same = in;
    kv::enh::SwapRedBlue(in.data(), apart.data(), n);
    kv::enh::SwapRedBlue(same.data(), same.data(), n);
    ASSERT_EQ(apart, want) << n;
    ASSERT_EQ(same, want) << n;
  }
}

template <int Kind>
void CompareNoise(const Window& w, int32_t n, bool wantYc) {
  std::vector<int32_t> refYc(3 * static_cast<size_t>(n)), col1(3 * static_cast<size_t>(n) + 16),
      col2(3 * static_cast<size_t>(n) + 16);
  std::vector<uint8_t> refRgb(3 * static_cast<size_t>(n));
  kv::enh::NoiseLine<Kind>(w.rows, n, refRgb.data(), refYc.data(), col1.data(), col2.data());
  std::vector<int32_t> yc(3 * static_cast<size_t>(n), -7);
  std::vector<uint8_t> rgb(3 * static_cast<size_t>(n), 7);
  std::vector<int16_t> work(6 * (static_cast<size_t>(n) + 16), 0x5A5A);
  kv::enh::NoiseLinePlanar<Kind>(w.planar, n, rgb.data(), wantYc ? yc.data() : nullptr, work.data());
  ASSERT_EQ(rgb, refRgb) << "kind " << Kind << " n " << n;
  if (wantYc) {
    ASSERT_EQ(yc, refYc) << "kind " << Kind << " n " << n;
  }
}

TEST(EnhanceVectors, NoiseLinesMatchThePlainForm) {
  SKIP_WITHOUT_VECTORS();
  std::mt19937 rng(12);
  for (int32_t n : Lengths())
    for (int kind = 0; kind < 4; ++kind)
      for (int trial = 0; trial < (n < 40 ? 2 : 4); ++trial) {
        SCOPED_TRACE(testing::Message() << "n " << n << " picture kind " << kind);
        Window w(rng, n, kind);
        const bool wantYc = trial % 2 == 0;
        CompareNoise<0>(w, n, wantYc);
        CompareNoise<1>(w, n, wantYc);
        CompareNoise<2>(w, n, wantYc);
      }
}

TEST(EnhanceVectors, ColourLinesMatchThePlainForm) {
  SKIP_WITHOUT_VECTORS();
  std::mt19937 rng(13);
  Staged run;
  Picture src = Encode(SyntheticPhoto(8, 8, 3), 1);
  ASSERT_EQ(run.Build(Qfx(1, 0, -1, 0, 0, 7), src), 0);
  E_PARAM& e = run.image->e;
  for (int trial = 0; trial < 6; ++trial) {
    // Random tables and gains: the blends, the skin ramp and the saturation
    // gain over their whole ranges.
    for (auto& set : e.pLut)
      for (uint8_t* t : set)
        for (int i = 0; i < 256; ++i) t[i] = trial == 0 ? static_cast<uint8_t>(i) : static_cast<uint8_t>(rng());
    e.nSatGain = trial == 0 ? 0 : static_cast<int32_t>(rng() % 400) - 100;
    for (int32_t flags = 0; flags < 8; ++flags)
      for (bool sat : {false, true}) {
        run.image->u.nColorFlags = flags;
        run.image->u.nSwitches = sat ? 7 : 3;
        for (int32_t n : Lengths()) {
          SCOPED_TRACE(testing::Message() << "flags " << flags << (sat ? " saturation" : "") << " n " << n);
          const std::vector<uint8_t> in = RandomRgb(rng, n, (n + trial) % 4);
          std::vector<uint8_t> refRgb(3 * static_cast<size_t>(n)), rgb(3 * static_cast<size_t>(n), 7);
          std::vector<int32_t> refYc(3 * static_cast<size_t>(n)), yc(3 * static_cast<size_t>(n), -7);
          ASSERT_TRUE(kv::enh::ColourLineForTests(run.image, false, in.data(), refRgb.data(), refYc.data(), n));
          ASSERT_TRUE(kv::enh::ColourLineForTests(run.image, true, in.data(), rgb.data(), yc.data(), n));
          ASSERT_EQ(rgb, refRgb);
          ASSERT_EQ(yc, refYc);
          std::vector<uint8_t> rgbOnly(3 * static_cast<size_t>(n), 9);
          ASSERT_TRUE(kv::enh::ColourLineForTests(run.image, true, in.data(), rgbOnly.data(), nullptr, n));
          ASSERT_EQ(rgbOnly, refRgb);
        }
      }
  }
}

TEST(EnhanceVectors, SharpenLinesMatchThePlainForm) {
  SKIP_WITHOUT_VECTORS();
  std::mt19937 rng(14);
  for (int32_t n : Lengths())
    for (int trial = 0; trial < 6; ++trial) {
      // Gains and thresholds over the analysis's range (128..512, 0..20)
      // and beyond it.
      const int32_t gains[] = {128, 512, 300, 0, -700, 30000};
      const int32_t thresholds[] = {0, 20, 7, 255, -1, 3};
      const int32_t gain = gains[trial], threshold = thresholds[trial];
      SCOPED_TRACE(testing::Message() << "n " << n << " gain " << gain << " threshold " << threshold);
      Window w(rng, n, trial % 4);
      std::vector<uint8_t> ref(3 * static_cast<size_t>(n)), got(3 * static_cast<size_t>(n), 7);
      std::vector<int32_t> colSum(static_cast<size_t>(n) + 8);
      std::vector<int16_t> colSum16(static_cast<size_t>(n) + 16, 0x5A5A);
      kv::enh::SharpenLine(w.rows + 2, ref.data(), n, gain, threshold, colSum.data());
      kv::enh::SharpenLinePlanar(w.planar + 2, got.data(), n, gain, threshold, colSum16.data());
      ASSERT_EQ(got, ref);
    }
}

// ---------------------------------------------------------------------------
// The whole engine, vector forms against plain forms.

// Width x height of the pictures: single pixels, single rows and columns,
// odd widths around the vector widths, and the routines of the noise
// reduction by size.
const std::vector<std::array<int32_t, 2>> kSizes = {{1, 1},  {1, 6},   {6, 1},   {2, 3},   {7, 5},   {17, 13},
                                                  {23, 9}, {31, 12}, {40, 25}, {67, 19}, {520, 6}, {1003, 4}};

// The output of one picture through one setting, with the analysis of the
// picture itself (true) or the staged results under which every stage is
// built (false): in full-width strips and in small tiles, one above the
// other.
Rgb Render(const Setting& s, const Rgb& photo, bool analysed, bool vectors) {
  kv::enh::SetVectorsForTests(vectors);
  const Picture src = Encode(photo, 2, true);
  Staged run;
  Rgb out;
  if (Prepare(s, src, analysed, &run) != 0) return out;
  // The whole picture in strips of three rows (lines as wide as the
  // picture), then in random small tiles over it again.
  out = RenderStrips(run.image, run.dest.nWidth, run.dest.nHeight, 2, 3);
  const Rgb tiles = RenderRandom(run.image, run.dest.nWidth, run.dest.nHeight, 2, photo.width + 3u * photo.height);
  out.px.insert(out.px.end(), tiles.px.begin(), tiles.px.end());
  out.height *= 2;
  kv::enh::SetVectorsForTests(true);
  return out;
}

TEST(EnhanceVectors, EveryStageAndOptionMatchesThePlainForms) {
  SKIP_WITHOUT_VECTORS();
  ForEverySetting(kSizes, 1, [](const Setting& s, const Rgb& photo, bool analysed) {
    const Rgb plain = Render(s, photo, analysed, false);
    const Rgb fast = Render(s, photo, analysed, true);
    ASSERT_FALSE(plain.px.empty());
    ASSERT_EQ(fast.width, plain.width);
    ASSERT_EQ(fast.height, plain.height);
    for (int32_t y = 0; y < plain.height; ++y)
      for (int32_t x = 0; x < plain.width; ++x)
        ASSERT_EQ(std::memcmp(fast.At(x, y), plain.At(x, y), 3), 0) << "pixel " << x << ", " << y;
  });
}

}  // namespace
