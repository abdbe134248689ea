// The sample model's colour tables print the colours they are made for:
// under the model's inks every node of every table prints its own colour.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "outside/color_tables/tests/tables_fixture.h"

namespace {

using namespace ctabtest;

// The colour (0 to 255 a channel) that a table entry's ink amounts print
// with the model's inks, where every ink lets through what it does not
// absorb of the light the others leave.
void Printed(const uint8_t* inks, int outputs, double rgb[3]) {
  auto pass = [](uint8_t amount, double strength) { return 1 - strength * amount / 255.0; };
  const double light = ct::kLightInkShare;
  if (outputs == 4) {
    const double k = pass(inks[ct::kBlack4], 1);
    for (int c = 0; c < 3; ++c) rgb[c] = 255 * pass(inks[c], 1) * k;
    return;
  }
  const double k = pass(inks[ct::kBlack], 1);
  rgb[0] = 255 * pass(inks[ct::kCyan], 1) * pass(inks[ct::kLightCyan], light) * k;
  rgb[1] = 255 * pass(inks[ct::kMagenta], 1) * pass(inks[ct::kLightMagenta], light) * k;
  rgb[2] = 255 * pass(inks[ct::kYellow], 1) * k;
}

TEST_F(ColorTables, EveryNodePrintsItsColourWithTheModelsInks) {
  struct Case {
    const char* what;
    int32_t media;
  } cases[] = {{"four inks", ct::kMediaPlain}, {"six inks", ct::kMediaPhoto}};
  for (const Case& c : cases) {
    void* cm = nullptr;
    std::vector<int32_t> numbers;
    ASSERT_EQ(Colour(c.media, 720, 720, &cm, &numbers), kToneOk) << c.what;
    const CmLut& lut = *cmLut_(cm);
    double worst = 0;
    int wi = 0, wj = 0, wk = 0;
    for (int i = 0; i < lut.gridCount0; ++i)
      for (int j = 0; j < lut.gridCount1; ++j)
        for (int k = 0; k < lut.gridCount2; ++k) {
          double rgb[3];
          Printed(Node(lut, i, j, k), lut.outputCount, rgb);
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

}  // namespace
