// The raster engine stand-in painting whole pages band by band: what a page
// module's clips and brushes leave on the page.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "outside/raster_engine/rast.h"

namespace {

constexpr LONG kWidth = 64, kHeight = 192, kUnitRows = 64;

// Collects the units the engine paints into one page of {b, g, r, x} pixels.
struct Canvas {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t(kWidth) * kHeight, 0);
  uint32_t At(LONG x, LONG y) const { return pixels[size_t(y) * kWidth + size_t(x)] & 0xFFFFFF; }
};

BOOL Sink(DWORD rows, DWORD unit, BYTE* bits, DWORD, JobContext* context, const RECT*) {
  auto* canvas = reinterpret_cast<Canvas*>(context);
  const size_t stride = (size_t(kWidth) * 4 + 7) & ~size_t(7);
  for (DWORD y = 0; y < rows; ++y) {
    const size_t row = size_t(unit) * kUnitRows + y;
    if (row >= size_t(kHeight)) return FALSE;
    std::memcpy(&canvas->pixels[row * kWidth], bits + y * stride, size_t(kWidth) * 4);
  }
  return TRUE;
}

constexpr uint32_t kWhite = 0xFFFFFF, kRed = 0xFF0000, kGreen = 0x00FF00;

class RasterPage : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = RastCreatePage(kWidth, kHeight, kUnitRows, 360, 0);
    ASSERT_NE(page_, nullptr);
    ASSERT_EQ(RastStartPage(0, page_), 0u);
  }
  void TearDown() override { RastDeletePage(page_); }
  JobContext* Context() { return reinterpret_cast<JobContext*>(&canvas_); }
  // Opens the next band of `units` units (painting the band before it).
  void NextBand(DWORD units) { ASSERT_EQ(RastNextBand(units, Sink, Context(), page_), 0u); }
  void Finish() { ASSERT_EQ(RastEndPage(Sink, Context(), page_), 0u); }
  void Colour(uint32_t rgb, DWORD which) {
    const BYTE c[3] = {BYTE(rgb >> 16), BYTE(rgb >> 8), BYTE(rgb)};
    ASSERT_EQ(RastSetColor(c, which, page_), 0u);
  }
  void Clip(LONG l, LONG t, LONG w, LONG h) {
    ASSERT_EQ(RastRect(l, t, w, h, page_), 0u);
    ASSERT_EQ(RastClipPath(0, page_), 0u);
  }
  void FillRect(LONG l, LONG t, LONG w, LONG h) {
    ASSERT_EQ(RastRect(l, t, w, h, page_), 0u);
    ASSERT_EQ(RastFill(1, page_), 0u);
  }
  RastPage page_ = nullptr;
  Canvas canvas_;
};

// A page module replays the whole page in every band; a clip it sets later
// in one band must not narrow what it draws in the next one.
TEST_F(RasterPage, EveryClipIsTheWholeClip) {
  Colour(kRed, 0);
  for (int band = 0; band < 3; ++band) {
    NextBand(1);
    Clip(0, 0, kWidth, kHeight);  // the full page, as a band starts
    FillRect(0, 0, 16, kHeight);  // a bar down the whole page
    Clip(40, 10, 10, 10);         // a small clipped drawing near the top
    FillRect(0, 0, kWidth, kHeight);
  }
  Finish();
  for (LONG y : {0L, 63L, 64L, 100L, 191L}) EXPECT_EQ(canvas_.At(4, y), kRed) << "bar, row " << y;
  EXPECT_EQ(canvas_.At(45, 15), kRed);
  EXPECT_EQ(canvas_.At(30, 15), kWhite);
  EXPECT_EQ(canvas_.At(45, 100), kWhite);
}

TEST_F(RasterPage, RestoringASavedStateBringsItsClipBack) {
  Colour(kRed, 0);
  NextBand(3);
  Clip(0, 0, 20, kHeight);
  ASSERT_EQ(RastSave(page_), 0u);
  Clip(30, 0, 10, kHeight);
  ASSERT_EQ(RastRestore(page_), 0u);
  FillRect(0, 0, kWidth, kHeight);
  Finish();
  EXPECT_EQ(canvas_.At(10, 100), kRed);
  EXPECT_EQ(canvas_.At(35, 100), kWhite);
}

// A 1-bit pattern of alternate columns in green, over a red page.
TEST_F(RasterPage, OneBitPatternsLeaveTheDestinationUnlessBothRopsAgree) {
  struct Case {
    const char* what;
    DWORD mode;    // 1: the background ROP equals the foreground one
    uint32_t rop;  // foreground ROP3
    uint32_t onZeroBit;
    uint32_t onOneBit;
  };
  const Case cases[] = {
      {"opaque copy paints both colours", 1, 0xF0, kWhite, kGreen},
      {"transparent copy leaves the red under the 0 bits", 0, 0xF0, kRed, kGreen},
      {"transparent XOR changes only the 1 bits", 0, 0x5A, kRed, kRed ^ kGreen},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    canvas_ = Canvas{};
    ASSERT_EQ(RastStartPage(0, page_), 0u);
    NextBand(3);
    Colour(kRed, 0);
    ASSERT_EQ(RastSetPattern(nullptr, 1, page_), 0u);
    ASSERT_EQ(RastSetRop(0xF0, page_), 0u);
    FillRect(0, 0, kWidth, kHeight);
    BYTE bits[8];
    std::memset(bits, 0xAA, sizeof bits);  // 1 0 1 0 ... from the left
    RastImage pattern{bits, 8, 8, 1, 1, nullptr, 0};
    ASSERT_EQ(RastSetPattern(&pattern, k.mode, page_), 0u);
    Colour(kGreen, 0);
    Colour(kWhite, 1);
    ASSERT_EQ(RastSetRop(k.rop, page_), 0u);
    FillRect(0, 0, kWidth, kHeight);
    Finish();
    EXPECT_EQ(canvas_.At(0, 70), k.onOneBit);
    EXPECT_EQ(canvas_.At(1, 70), k.onZeroBit);
  }
}

}  // namespace
