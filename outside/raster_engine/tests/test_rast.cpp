// The raster engine stand-in painting whole pages band by band: what a page
// module's clips and brushes leave on the page.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "outside/raster_engine/rast.h"
#include "platform/raster/kvraster.h"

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

// Figures whose points lie at the ends of 32 bits are worked out without
// overflow (the sanitizer build checks it) and leave the page they miss
// as it was; a figure on the page still draws.
TEST_F(RasterPage, FiguresAtTheEndsOfThirtyTwoBitsDrawWithoutOverflow) {
  constexpr LONG lo = INT32_MIN, hi = INT32_MAX;
  const POINT far[5] = {{lo, lo}, {hi, hi}, {lo, 0}, {hi, 0}, {0, hi}};
  const POINT offPage[5] = {{lo, lo}, {lo + 10, lo + 10}, {lo, lo}, {lo + 10, lo}, {lo, lo + 10}};
  Colour(kRed, 0);
  NextBand(3);
  using Figure = DWORD (*)(const POINT*, RastPage);
  for (Figure f : {&RastArc, &RastChord, &RastPie, &RastEllipse}) {
    ASSERT_EQ(f(offPage, page_), 0u);
    ASSERT_EQ(RastFill(1, page_), 0u);
    ASSERT_EQ(f(far, page_), 0u);
    ASSERT_EQ(RastDiscardPath(page_), 0u);
  }
  ASSERT_EQ(RastRoundRect(lo, lo, hi, hi, hi / 2, hi / 2, page_), 0u);
  ASSERT_EQ(RastDiscardPath(page_), 0u);
  for (POINT q : {POINT{lo, lo}, POINT{hi, hi}, POINT{lo, hi}}) ASSERT_EQ(RastSetPixel(q.x, q.y, page_), 0u);
  const POINT box[2] = {{8, 8}, {24, 24}};
  ASSERT_EQ(RastEllipse(box, page_), 0u);
  ASSERT_EQ(RastFill(1, page_), 0u);
  Finish();
  EXPECT_EQ(canvas_.At(16, 16), kRed);
  EXPECT_EQ(canvas_.At(40, 100), kWhite);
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

// At a scale below 1 (a preview of the page) a pen's width, its dashes and
// a brush pattern shrink with the page, as the coordinates do: a quarter of
// the page's size draws them a quarter as large.
TEST_F(RasterPage, PensDashesAndPatternsShrinkWithTheScale) {
  const float quarter = 0.25f;
  DWORD bits;
  std::memcpy(&bits, &quarter, sizeof bits);
  ASSERT_EQ(RastSetScale(bits, page_), 0u);
  NextBand(3);
  Colour(kRed, 0);
  // A pen 16 page pixels wide with flat ends, dashed 32 on and 32 off,
  // along page row 200.
  ASSERT_EQ(RastSetWidth(16, page_), 0u);
  const DWORD dashes[2] = {32, 32};
  ASSERT_EQ(RastSetStyle(dashes, 2, 0, page_), 0u);
  ASSERT_EQ(RastSetCap(0, page_), 0u);
  ASSERT_EQ(RastMoveTo(0, 200, page_), 0u);
  const POINT end{256, 200};
  ASSERT_EQ(RastLineTo(&end, 1, page_), 0u);
  ASSERT_EQ(RastStroke(page_), 0u);
  // Stripes of a pattern 8 page rows high, its top 4 rows set, over page
  // rows 400 to 720.
  BYTE stripes[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  RastImage pattern{stripes, 8, 8, 1, 1, nullptr, 0};
  ASSERT_EQ(RastSetPattern(&pattern, 1, page_), 0u);
  Colour(kGreen, 0);
  Colour(kWhite, 1);
  FillRect(0, 400, 256, 320);
  Finish();
  int penRows = 0, dashColumns = 0;
  for (LONG y = 30; y < 70; ++y) penRows += canvas_.At(20, y) == kRed;
  for (LONG x = 0; x < kWidth; ++x) dashColumns += canvas_.At(x, 50) == kRed;
  EXPECT_EQ(penRows, 4);
  EXPECT_NEAR(dashColumns, kWidth / 2, 2);
  EXPECT_EQ(canvas_.At(5, 50), kRed);    // the first dash: engine columns 0 to 7
  EXPECT_EQ(canvas_.At(12, 50), kWhite); // its gap
  for (LONG y = 100; y < 180; ++y) EXPECT_EQ(canvas_.At(10, y), y % 2 ? kWhite : kGreen) << y;
}

// A clip set in one band stays the clip of the bands after it until the
// next clip, though its coverage is worked out for each band as it is painted.
TEST_F(RasterPage, AClipHoldsInTheBandsAfterTheOneThatSetIt) {
  Colour(kRed, 0);
  NextBand(1);
  Clip(8, 30, 20, 140);  // reaches into the second and third bands
  FillRect(0, 0, kWidth, kHeight);
  NextBand(1);
  FillRect(0, 0, kWidth, kHeight);
  NextBand(1);
  FillRect(0, 0, kWidth, kHeight);
  Finish();
  for (LONG y = 0; y < kHeight; ++y)
    for (LONG x = 0; x < kWidth; ++x) {
      const bool in = x >= 8 && x < 28 && y >= 30 && y < 170;
      ASSERT_EQ(canvas_.At(x, y), in ? kRed : kWhite) << x << "," << y;
    }
}

// The coverage of a path within a band of rows is that of the whole page cut
// to those rows, wherever the band starts.
TEST(RasterClip, BandCoverageIsTheWholeCoverageCutToTheBand) {
  namespace r = kv::raster;
  std::mt19937 random(37);
  std::uniform_real_distribution<double> coord(-20.0, 220.0);
  uint64_t covered = 0;
  for (int shape = 0; shape < 40; ++shape) {
    SCOPED_TRACE(shape);
    r::Path path;
    if (shape % 4 == 0) {
      path.AddEllipse(coord(random), coord(random), coord(random), coord(random));
    } else {
      r::PointD pts[6];
      for (auto& pt : pts) pt = {coord(random), coord(random)};
      path.AddPolygon(pts, shape % 2 ? 6 : 3);
    }
    const auto mode = shape % 3 ? r::FillMode::Alternate : r::FillMode::Winding;
    const RECT page{0, 0, 200, 200};
    r::Region whole;
    ASSERT_TRUE(r::FillPathRegion(path, mode, whole, &page));
    for (LONG top : {0L, 1L, 63L, 64L, 100L, 128L, 150L, 190L}) {
      const RECT band{0, top, 200, std::min<LONG>(top + 64, 200)};
      r::Region cut = whole, part;
      cut.Intersect(band);
      ASSERT_TRUE(r::FillPathRegion(path, mode, part, &band));
      r::Region diff;
      ASSERT_TRUE(diff.Combine(part, cut, r::RegionOp::Xor));
      EXPECT_TRUE(diff.IsEmpty()) << "band from row " << top << ": " << diff.Area() << " pixels differ";
      covered += part.Area();
    }
  }
  EXPECT_GT(covered, 40u * 1000);  // the shapes do cover the page
}

// 24-bit images are taken row by row; every pixel must be the one the
// per-pixel form takes, whatever the scale, the offset and the rows held.
TEST(RasterImages, RowWiseImagesMatchThePerPixelForm) {
  struct Case {
    const char* what;
    LONG width, height, stride;  // source (stride in bytes, at least width x 4)
    LONG firstRow, windowRows;   // rows held
    LONG x, y, w, h;             // destination rectangle on the page
  };
  const Case cases[] = {
      {"one to one", 64, 192, 256, 0, 0, 0, 0, 64, 192},
      {"odd width, one to one, offset", 37, 50, 148, 0, 0, 5, 70, 37, 50},
      {"wider rows than the pixels", 13, 9, 60, 0, 0, 3, 3, 13, 9},
      {"rows that end at the last pixel's third byte", 16, 4, 63, 0, 0, 0, 0, 16, 4},
      {"partly off the page at the left and the top", 40, 40, 160, 0, 0, -11, -7, 40, 40},
      {"partly off at the right", 30, 20, 120, 0, 0, 50, 100, 30, 20},
      {"scaled up", 7, 5, 28, 0, 0, 2, 2, 60, 150},
      {"scaled down", 200, 100, 800, 0, 0, 0, 0, 64, 80},
      {"a window of rows", 20, 100, 80, 30, 25, 10, 10, 20, 100},
      {"one pixel", 1, 1, 4, 0, 0, 9, 9, 1, 1},
      {"one pixel wide, stretched", 1, 3, 4, 0, 0, 0, 0, 64, 192},
  };
  std::mt19937 random(7);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const LONG held = k.windowRows > 0 ? k.windowRows : k.height;
    std::vector<uint8_t> bits(size_t(k.stride) * size_t(held));
    for (auto& b : bits) b = uint8_t(random());
    RastImage img{bits.data(), k.width, k.height, k.stride, 24, nullptr, 0, k.firstRow, k.windowRows};
    Canvas pages[2];
    for (int form = 0; form < 2; ++form) {
      kvrast::UsePerPixelImages(form == 1);
      RastPage page = RastCreatePage(kWidth, kHeight, kUnitRows, 360, 0);
      ASSERT_NE(page, nullptr);
      ASSERT_EQ(RastStartPage(0, page), 0u);
      auto* context = reinterpret_cast<JobContext*>(&pages[form]);
      for (int band = 0; band < 3; ++band) {
        ASSERT_EQ(RastNextBand(1, Sink, context, page), 0u);
        ASSERT_EQ(RastImageOut(&img, k.x, k.y, k.w, k.h, page), 0u);
      }
      ASSERT_EQ(RastEndPage(Sink, context, page), 0u);
      RastDeletePage(page);
    }
    kvrast::UsePerPixelImages(false);
    EXPECT_EQ(pages[0].pixels, pages[1].pixels);
  }
}

}  // namespace
