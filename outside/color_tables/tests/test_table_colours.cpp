// The sample model's colour tables print the colours they are made for:
// under the model's inks every node of every table prints its own colour,
// the photo mode's dots cover every level, the four inks of plain paper
// print through screens of their own, and the six-ink tables print the
// colour chart in the photo and the one-bit colour mode at every resolution.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "host/kvdecode/colourstats.h"
#include "host/kvdecode/inkstats.h"
#include "host/kvdecode/kvdecode_lib.h"
#include "outside/color_tables/ctab_layout.h"
#include "outside/color_tables/tests/tables_fixture.h"

namespace {

using namespace ctabtest;
namespace kd = kvdecode;

// Planes of the six-ink byte forms and the table entry's inks they carry.
constexpr int kEntryOfPlane[6] = {ct::kCyan, ct::kMagenta, ct::kYellow, ct::kBlack, ct::kLightCyan, ct::kLightMagenta};

// The colour (0 to 255 a channel) that a table entry's ink amounts print
// with the model's inks, where every ink lets through what it does not
// absorb of the light the others leave. The one-bit colour mode prints a
// dark and light pair on its hand-over line as the kernel does
// (OneBitPairAbsorption).
void Printed(const uint8_t* inks, int outputs, double rgb[3], bool oneBit = false) {
  auto pass = [](uint8_t amount, double strength) { return 1 - strength * amount / 255.0; };
  const double light = ct::kLightInkShare;
  if (outputs == 4) {
    const double k = pass(inks[ct::kBlack4], 1);
    for (int c = 0; c < 3; ++c) rgb[c] = 255 * pass(inks[c], 1) * k;
    return;
  }
  auto pair = [&](uint8_t dark, uint8_t lightAmount) {
    if (oneBit && dark > 0 && std::abs(dark + lightAmount - ct::kOneBitPairTotal) <= 1)
      return 1 - ct::OneBitPairAbsorption(dark);
    return pass(dark, 1) * pass(lightAmount, light);
  };
  const double k = pass(inks[ct::kBlack], 1);
  rgb[0] = 255 * pair(inks[ct::kCyan], inks[ct::kLightCyan]) * k;
  rgb[1] = 255 * pair(inks[ct::kMagenta], inks[ct::kLightMagenta]) * k;
  rgb[2] = 255 * pass(inks[ct::kYellow], 1) * k;
}

// A halftone object of a completed table, through its whole chain; the
// chain starts at `list` when given.
class Screens : public ColorTables {
 protected:
  void* Halftone(const CmLut* lut, int32_t x, int32_t y, int32_t bits, int32_t colorCode, int32_t width,
                 int32_t list = 0) {
    HalftoneSettings s{};
    s.version = 1;
    s.colorCode = colorCode;
    s.pixelType = colorCode ? 4 : 0;
    s.xResolution = x;
    s.yResolution = y;
    s.outputBits = bits;
    s.maxWidth = width - 1;
    HalftoneLutPair pair{lut, nullptr};
    void* ht = nullptr;
    int32_t next = 0;
    EXPECT_EQ(htNew_(&s, &pair, 0, &next, &ht), kToneOk);
    if (list) next = list;
    std::vector<int32_t> numbers;
    EXPECT_EQ(Chain(ht, next, true, &numbers), kToneOk) << "chain from " << next;
    return ht;
  }

  // Screens `rows` rows of the same colour pixels (red, green, blue each,
  // with the primary table's tag) in the photo (`bits` 2) or the one-bit
  // colour mode and hands every row's dots, planes in the byte form's order,
  // to `row` (from row 16 on, where the screens have settled).
  template <typename Row>
  void Screen(void* ht, int bits, const std::vector<uint8_t>& rgb, int rows, Row&& row) {
    const int width = int(rgb.size() / 3);
    const size_t rowBytes = (size_t(width) * size_t(bits) + 7) / 8;
    std::vector<uint8_t> in(size_t(width) * 4);
    for (size_t i = 0; i < size_t(width); ++i) std::copy_n(&rgb[3 * i], 3, &in[4 * i]), in[4 * i + 3] = 3;
    const int lines = bits == 2 ? 2 : 8;  // a line pair of the photo mode, a run of the one-bit mode
    std::vector<uint8_t> out(size_t(lines) * 6 * rowBytes);
    std::vector<std::vector<uint8_t>> dots(6, std::vector<uint8_t>(size_t(width)));
    for (int line = 0; line < rows; line += lines) {
      std::fill(out.begin(), out.end(), 0);
      const void* ins[8];
      void* outs[8];
      for (int l = 0; l < lines; ++l) ins[l] = in.data(), outs[l] = &out[size_t(l) * 6 * rowBytes];
      ASSERT_EQ(halftone_(ht, ins, outs, int32_t(rowBytes), 0, width, 0, lines, line, 0, 0), kToneOk);
      if (line < 16) continue;
      for (int l = 0; l < lines; ++l) {
        for (int p = 0; p < 6; ++p) {
          const uint8_t* plane = &out[(size_t(l) * 6 + size_t(p)) * rowBytes];
          for (int x = 0; x < width; ++x)
            dots[size_t(p)][size_t(x)] = bits == 2 ? plane[x / 4] >> (6 - 2 * (x % 4)) & 3 : plane[x / 8] >> (7 - x % 8) & 1;
        }
        row(dots);
      }
    }
  }
};

TEST_F(Screens, EveryNodePrintsItsColourWithTheModelsInks) {
  struct Case {
    const char* what;
    int32_t media, quality;
  } cases[] = {{"four inks", ct::kMediaPlain, 0},
               {"six inks, photo mode", ct::kMediaPhoto, ct::kQualityPhoto},
               {"six inks, one-bit colour mode", ct::kMediaGlossy, ct::kQualityOneBit}};
  for (const Case& c : cases) {
    void* cm = nullptr;
    std::vector<int32_t> numbers;
    ASSERT_EQ(Colour(c.media, 720, 720, &cm, &numbers, nullptr, c.quality), kToneOk) << c.what;
    const CmLut& lut = *cmLut_(cm);
    double worst = 0;
    int wi = 0, wj = 0, wk = 0;
    for (int i = 0; i < lut.gridCount0; ++i)
      for (int j = 0; j < lut.gridCount1; ++j)
        for (int k = 0; k < lut.gridCount2; ++k) {
          double rgb[3];
          Printed(Node(lut, i, j, k), lut.outputCount, rgb, c.quality == ct::kQualityOneBit);
          const double want[3] = {double(lut.coord0[i]), double(lut.coord1[j]), double(lut.coord2[k])};
          for (int ch = 0; ch < 3; ++ch)
            if (std::fabs(rgb[ch] - want[ch]) > worst) worst = std::fabs(rgb[ch] - want[ch]), wi = i, wj = j, wk = k;
        }
    // Every amount is rounded to a 255th: a channel moves by up to about one.
    EXPECT_LT(worst, 1.5) << c.what << ": node " << int(lut.coord0[wi]) << ", " << int(lut.coord1[wj]) << ", "
                          << int(lut.coord2[wk]);
    cmDelete_(cm);
  }
}

// Each ink level of the photo mode, alone on the paper, covers the level
// (the model's dot sizes: small dots half a pixel, medium and large dots a
// pixel), with every kernel.
TEST_F(Screens, ThePhotoModesDotsCoverEveryLevel) {
  const ct::Resolution kernels[] = {{1440, 720}, {720, 720}, {720, 1440}};
  constexpr int kWidth = 256, kRows = 80;
  for (const ct::Resolution& r : kernels) {
    void* cm = nullptr;
    std::vector<int32_t> numbers;
    ASSERT_EQ(Colour(ct::kMediaPhoto, r.x, r.y, &cm, &numbers), kToneOk);
    // The table's record over a grid of two points an axis, every node the
    // same levels.
    CmLut lut = *cmLut_(cm);
    lut.gridCount0 = lut.gridCount1 = lut.gridCount2 = 2;
    for (uint8_t* coords : {lut.coord0, lut.coord1, lut.coord2}) coords[0] = 0, coords[1] = 255;
    std::vector<uint8_t> table(8 * 6);
    lut.table = table.data();
    // Every ink with the first kernel; cyan and black (whose blank blocks
    // take a short cut) with the others.
    for (int plane = 0; plane < 6; ++plane)
      for (int level = 15; level <= 255 && (r.x == 1440 || plane == 0 || plane == 3); level += 30) {
        for (size_t i = 0; i < table.size(); ++i) table[i] = i % 6 == size_t(kEntryOfPlane[plane]) ? uint8_t(level) : 0;
        void* ht = Halftone(&lut, r.x, r.y, 2, 3, kWidth);
        double covered = 0, pixels = 0;
        Screen(ht, 2, std::vector<uint8_t>(3 * kWidth, 128), kRows, [&](const std::vector<std::vector<uint8_t>>& dots) {
          for (uint8_t d : dots[size_t(plane)]) covered += kd::DotCoverage(kd::kFormPhoto, d);
          pixels += kWidth;
        });
        EXPECT_NEAR(covered / pixels, level / 255.0, 0.01)
            << r.x << " x " << r.y << " dpi, plane " << plane << ", level " << level;
        htDelete_(ht);
      }
    cmDelete_(cm);
  }
}

// The one-bit colour mode screens a dark ink and its light ink through the
// same thresholds, and its object trades light ink for dark where the two
// cover more than a pixel. Grey patches of every level, screened through
// the whole table (its regridding onto the mode's grid, the object's
// choice between neighbouring nodes and its trade), print their level in
// every channel: the table's hand-over from light to dark ink is what the
// kernel prints, with no band where nodes of the two inks mix.
TEST_F(Screens, TheOneBitModesGreysPrintTheirLevels) {
  constexpr int kWidth = 256, kRows = 96;
  for (const ct::Resolution& r : {ct::Resolution{720, 720}, ct::Resolution{1440, 720}}) {
    void* cm = nullptr;
    std::vector<int32_t> numbers;
    ASSERT_EQ(Colour(ct::kMediaPhoto, r.x, r.y, &cm, &numbers, nullptr, ct::kQualityOneBit), kToneOk);
    double worst = 0;
    int worstLevel = 0;
    for (int level = 0; level <= 255; level += 3) {
      void* ht = Halftone(cmLut_(cm), r.x, r.y, 1, 3, kWidth);
      double rgb[3] = {0, 0, 0}, pixels = 0;
      Screen(ht, 1, std::vector<uint8_t>(3 * kWidth, uint8_t(level)), kRows,
             [&](const std::vector<std::vector<uint8_t>>& dots) {
               for (int x = 0; x < kWidth; ++x) {
                 uint8_t px[6], out[3];
                 for (int p = 0; p < 6; ++p) px[p] = dots[size_t(p)][size_t(x)];
                 kd::InkToRgb(kd::kFormOneBit, px, out);
                 for (int c = 0; c < 3; ++c) rgb[c] += out[c];
               }
               pixels += kWidth;
             });
      for (int c = 0; c < 3; ++c) {
        const double off = std::fabs(rgb[c] / pixels - level);
        EXPECT_LE(off, 4) << r.x << " x " << r.y << " dpi, grey " << level << ", channel " << c << " prints "
                          << rgb[c] / pixels;
        if (off > worst) worst = off, worstLevel = level;
      }
      htDelete_(ht);
    }
    std::printf("one-bit colour mode at %d x %d dpi: greys off by %.1f levels at most (grey %d)\n", r.x, r.y, worst,
                worstLevel);
    cmDelete_(cm);
  }
}

// Each ink of plain paper takes its own identifier list, whose matrices are
// turned a quarter turn on from the ink before: inks that print through one
// screen put their dots on each other's and print lighter than their
// amounts; through screens of their own they print as the model says.
TEST_F(Screens, FourInksPrintThroughScreensOfTheirOwn) {
  const int32_t m = ct::kHalftonePlainMatrix1;
  for (int k = 0; k < 4; ++k) {
    const std::vector<uint8_t> list = Resource(ct::kHalftonePlainList + k);
    std::vector<int32_t> ids;
    for (size_t i = 0; i + 1 < list.size(); i += 2) ids.push_back(list[i] | list[i + 1] << 8);
    EXPECT_EQ(ids, (std::vector<int32_t>{ct::kHalftonePlainEntry0, m + k % 4, m + (k + 1) % 4, m + (k + 2) % 4,
                                         m + (k + 3) % 4, 0xFFFF}))
        << "ink " << k;
  }
  // A dark blue's amounts, each ink screened as a grey line by an object of
  // its own (as the band output screens plain paper).
  const int amounts[4] = {177, 150, 72, 157};
  constexpr int kWidth = 256, kRows = 96;
  for (const ct::Resolution& r : ct::kResolutions) {
    void* cm = nullptr;
    std::vector<int32_t> numbers;
    ASSERT_EQ(Colour(ct::kMediaPlain, r.x, r.y, &cm, &numbers), kToneOk);
    CmLut lut = *cmLut_(cm);
    for (int v = 0; v < 256; ++v) lut.greyTable[v] = uint8_t(255 - v);
    void* ht[4];
    for (int k = 0; k < 4; ++k) ht[k] = Halftone(&lut, r.x, r.y, 2, 0, kWidth, lut.halftoneResource + k);
    const size_t rowBytes = kWidth / 4;
    std::vector<uint8_t> in[4], out[4];
    double coverage[4] = {}, rgb[3] = {}, pixels = 0;
    for (int k = 0; k < 4; ++k) in[k].assign(kWidth, uint8_t(255 - amounts[k])), out[k].resize(16 * rowBytes);
    for (int line = 0; line < kRows; line += 16) {
      for (int k = 0; k < 4; ++k) {
        const void* ins[16];
        void* outs[16];
        for (int l = 0; l < 16; ++l) ins[l] = in[k].data(), outs[l] = &out[k][size_t(l) * rowBytes];
        ASSERT_EQ(halftone_(ht[k], ins, outs, 0, 0, kWidth, 0, 16, line, 0, 0), kToneOk);
      }
      if (line < 16) continue;
      for (size_t l = 0; l < 16; ++l)
        for (int x = 0; x < kWidth; ++x) {
          double cover[4];
          for (int k = 0; k < 4; ++k) {
            cover[k] = kd::DotCoverage(kd::kFormFourInk, out[k][l * rowBytes + size_t(x) / 4] >> (6 - 2 * (x % 4)) & 3);
            coverage[k] += cover[k];
          }
          for (int c = 0; c < 3; ++c) rgb[c] += (1 - cover[c]) * (1 - cover[3]);
          pixels += 1;
        }
    }
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(rgb[c] / pixels * 255, (1 - coverage[c] / pixels) * (1 - coverage[3] / pixels) * 255, 1.0)
          << r.x << " x " << r.y << " dpi, channel " << c;
    for (void* h : ht) htDelete_(h);
    cmDelete_(cm);
  }
}

// The colour chart screened in the photo mode and in the one-bit colour mode
// at every resolution of the model, the patches side by side on the lines,
// each pixel's dots drawn as kvdecode draws them: each patch prints near its
// colour.
TEST_F(Screens, TheSixInkTablesPrintTheChart) {
  struct Mode {
    const char* what;
    int32_t bits, quality;
  } modes[] = {{"photo mode", 2, ct::kQualityPhoto}, {"one-bit colour mode", 1, ct::kQualityOneBit}};
  const std::span<const kd::ChartPatch> chart = kd::ColourChart();
  constexpr int kSide = 96, kInset = 16, kRows = 64;  // a patch's pixels across, those measured from its edges
  std::vector<uint8_t> line;
  for (const kd::ChartPatch& p : chart)
    for (int x = 0; x < kSide; ++x) line.insert(line.end(), {p.red, p.green, p.blue});
  for (const Mode& mode : modes)
    for (const ct::Resolution& r : ct::kResolutions) {
      SCOPED_TRACE(std::string(mode.what) + " at " + std::to_string(r.x) + " x " + std::to_string(r.y) + " dpi");
      void* cm = nullptr;
      std::vector<int32_t> numbers;
      ASSERT_EQ(Colour(ct::kMediaPhoto, r.x, r.y, &cm, &numbers, nullptr, mode.quality), kToneOk);
      void* ht = Halftone(cmLut_(cm), r.x, r.y, mode.bits, 3, int(line.size() / 3));
      std::vector<double> sums(3 * chart.size(), 0);
      double rows = 0;
      const uint16_t form = mode.bits == 2 ? kd::kFormPhoto : kd::kFormOneBit;
      Screen(ht, mode.bits, line, kRows, [&](const std::vector<std::vector<uint8_t>>& dots) {
        for (size_t i = 0; i < chart.size(); ++i)
          for (size_t x = i * kSide + kInset; x < (i + 1) * kSide - kInset; ++x) {
            uint8_t px[6], out[3];
            for (size_t p = 0; p < 6; ++p) px[p] = dots[p][x];
            kd::InkToRgb(form, px, out);
            for (size_t c = 0; c < 3; ++c) sums[3 * i + c] += out[c];
          }
        rows += 1;
      });
      htDelete_(ht);
      cmDelete_(cm);
      double total = 0;
      for (size_t i = 0; i < chart.size(); ++i) {
        const double n = rows * (kSide - 2 * kInset);
        const double got[3] = {sums[3 * i] / n, sums[3 * i + 1] / n, sums[3 * i + 2] / n};
        const double e = kd::DeltaE(kd::ToLab(got[0], got[1], got[2]), kd::ToLab(chart[i].red, chart[i].green, chart[i].blue));
        EXPECT_LE(e, 10) << chart[i].name << " prints as " << got[0] << ", " << got[1] << ", " << got[2];
        total += e;
      }
      EXPECT_LE(total / double(chart.size()), 4);
    }
}

}  // namespace
