// The colour kvdecode draws a pixel in from its dots, by the sample
// printer's inks: each dot covers its share of the pixel and each ink lets
// through what it does not absorb of the light that reaches it.
#include <gtest/gtest.h>

#include "host/kvdecode/kvdecode_lib.h"

namespace kvdecode {
namespace {

TEST(InkToRgb, InksOnAPixelLetThroughWhatTheOthersLeave) {
  struct Case {
    const char* what;
    uint16_t form;
    uint8_t dots[6];  // cyan, magenta, yellow, black, light cyan, light magenta
    uint8_t rgb[3];
  } cases[] = {
      {"no dots", kFormFourInk, {0, 0, 0, 0}, {255, 255, 255}},
      {"a small cyan dot covers half", kFormFourInk, {1, 0, 0, 0}, {127, 255, 255}},
      {"medium and large dots cover all", kFormFourInk, {2, 3, 0, 0}, {0, 0, 255}},
      {"black absorbs every band", kFormFourInk, {0, 0, 1, 1}, {127, 127, 63}},
      {"a light ink absorbs 40 %", kFormPhoto, {0, 0, 0, 0, 2, 1}, {153, 204, 255}},
      {"dark and light cyan on one pixel", kFormPhoto, {1, 0, 0, 0, 3, 0}, {76, 255, 255}},
      {"dark and light magenta under black", kFormPhoto, {0, 1, 0, 1, 0, 3}, {127, 37, 127}},
      {"a one-bit dot covers the pixel", kFormOneBit, {1, 0, 0, 0, 1, 1}, {0, 153, 255}},
      {"one-bit light inks", kFormOneBit, {0, 0, 1, 0, 1, 1}, {153, 153, 0}},
  };
  for (const Case& c : cases) {
    uint8_t rgb[3];
    InkToRgb(c.form, c.dots, rgb);
    EXPECT_EQ(rgb[0], c.rgb[0]) << c.what;
    EXPECT_EQ(rgb[1], c.rgb[1]) << c.what;
    EXPECT_EQ(rgb[2], c.rgb[2]) << c.what;
  }
}

}  // namespace
}  // namespace kvdecode
