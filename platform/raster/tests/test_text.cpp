// Text: font lookup in the pinned font set, sizes and metrics, glyph
// pictures and outlines, escapement, and painting of glyph runs.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/raster/kvraster.h"
#include "platform/testing/kvgolden.h"

namespace kv::raster {
namespace {

using kv::test::WhiteCanvas;

// These tests run the font code against the installed DejaVu files, from lookup to painted text.
// Find resolves a family to a file, and the fixture opens that file for the tests that need a
// face. From there a test sets a size, turns characters into glyph indices, and reads metrics,
// pictures, outlines or advances. SetSize must come before each measurement, because it changes
// what the same face returns afterwards. The last test paints runs into one canvas for a golden
// comparison, then checks clipping and pixel formats on separate bitmaps.
std::string Find(const char* family, int weight, bool italic) {
  std::string file;
  int index = -1;
  EXPECT_TRUE(FindFont(family, weight, italic, file, index));
  EXPECT_EQ(index, 0);
  return file;
}

TEST(Fonts, LookupStaysInThePinnedSet) {
  struct Case {
    const char* family;
    int weight;
    bool italic;
    const char* file;
  } cases[] = {
      {"DejaVu Sans", FW_NORMAL, false, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
      {"DejaVu Sans", FW_BOLD, false, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
      {"DejaVu Sans", FW_NORMAL, true, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf"},
      {"DejaVu Serif", FW_BOLD, true, "/usr/share/fonts/truetype/dejavu/DejaVuSerif-BoldItalic.ttf"},
      {"DejaVu Sans Mono", 0, false, "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"},
  };
  // The mono row passes weight 0, which FindFont treats as 400, so the regular file is expected.
  for (const Case& c : cases) EXPECT_EQ(Find(c.family, c.weight, c.italic), c.file) << c.family;
  // Unknown families still land on a DejaVu file.
  EXPECT_EQ(Find("No Such Family", FW_NORMAL, false).rfind("/usr/share/fonts/truetype/dejavu/", 0), 0u);
}

// Gives each test its own newly opened face, so a size or rotation set in one test cannot leak
// into another. A failed ASSERT in SetUp keeps the test body from running.
class FaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(face.Open(Find("DejaVu Sans", FW_NORMAL, false)));
  }
  FontFace face;
};

TEST_F(FaceTest, SizesFollowTheLogicalFontRules) {
  ASSERT_TRUE(face.SetSize(-20));  // em height
  FontMetrics em = face.Metrics();
  EXPECT_DOUBLE_EQ(em.emPixels, 20);
  EXPECT_NEAR(em.height, em.ascent + em.descent, 1e-9);
  EXPECT_GT(em.internalLeading, 0);
  ASSERT_TRUE(face.SetSize(30));  // cell height
  FontMetrics cell = face.Metrics();
  // The em is computed as 30 * units / (ascent + descent), so scaling both parts back must add up
  // to 30 again, apart from rounding.
  EXPECT_NEAR(cell.height, 30, 1e-6);
  EXPECT_LT(cell.emPixels, 30);
  // The em height stays 20 while the horizontal em is stretched until the average character width
  // is 20 pixels.
  ASSERT_TRUE(face.SetSize(-20, 20));  // wider than natural
  EXPECT_NEAR(face.Metrics().averageWidth, 20, 0.01);
  EXPECT_FALSE(face.SetSize(-1e9));
  EXPECT_FALSE(face.SetSize(std::nan("")));
  EXPECT_EQ(face.FamilyName(), "DejaVu Sans");
}

TEST_F(FaceTest, GlyphsOutlinesAndAdvances) {
  ASSERT_TRUE(face.SetSize(-32));
  uint32_t a = face.GlyphIndex(U'A'), o = face.GlyphIndex(U'O');
  ASSERT_NE(a, 0u);
  // A private-use code point that the font does not map, so the lookup gives glyph 0.
  EXPECT_EQ(face.GlyphIndex(U'\U0010FFFD'), 0u);
  Glyph mono, grey;
  ASSERT_TRUE(face.RenderGlyph(a, GlyphMode::Mono, mono));
  ASSERT_TRUE(face.RenderGlyph(a, GlyphMode::Gray, grey));
  EXPECT_EQ(mono.bitmap.format(), Format::Bpp1);
  EXPECT_EQ(grey.bitmap.format(), Format::Bpp8);
  EXPECT_GT(mono.bitmap.height(), 15);
  EXPECT_NEAR(mono.top, 23, 2);  // cap height of a 32-pixel em
  EXPECT_GT(mono.advanceX, 15);
  EXPECT_EQ(mono.advanceY, 0);
  double dx, dy;
  ASSERT_TRUE(face.Advance(a, dx, dy));
  // Exact equality holds because Advance and the mono picture load the glyph with the same hinting
  // target.
  EXPECT_EQ(dx, mono.advanceX);
  Path outline;
  ASSERT_TRUE(face.GlyphOutline(o, 10, 40, outline));
  int figures = 0;
  // The outline code emits one Move per contour, so counting Moves counts contours.
  for (Path::Verb v : outline.Verbs()) figures += v == Path::Verb::Move;
  EXPECT_EQ(figures, 2);  // outer and inner contour
  Region cov;
  ASSERT_TRUE(FillPathRegion(outline, FillMode::Winding, cov));
  // The point lies half an advance right of the pen at x = 10 and 12 pixels above the baseline at
  // y = 40. It stays empty under the winding rule only if the inner contour runs opposite to the
  // outer one.
  EXPECT_FALSE(cov.Contains(10 + static_cast<int32_t>(dx / 2), 40 - 12));  // the hole
  // The index is beyond the font's glyph count, so it is refused before FreeType is asked.
  EXPECT_FALSE(face.RenderGlyph(0xFFFFFF, GlyphMode::Mono, mono));
  // A rotated baseline: 90 degrees moves the pen up.
  ASSERT_TRUE(face.SetSize(-32, 0, 900));
  ASSERT_TRUE(face.Advance(a, dx, dy));
  // The rotation matrix is rounded to fixed point, hence a tolerance instead of an exact zero.
  EXPECT_NEAR(dx, 0, 0.02);
  EXPECT_LT(dy, -15);
}

TEST_F(FaceTest, GoldenGlyphRuns) {
  Bitmap canvas = WhiteCanvas(220, 110);
  DrawContext ctx;
  // Each byte is taken as one code point, so the text passed in must be ASCII.
  auto run = [&](const char* text, std::vector<uint32_t>& out) {
    out.clear();
    for (const char* p = text; *p; ++p) out.push_back(face.GlyphIndex(static_cast<char32_t>(*p)));
  };
  std::vector<uint32_t> g;
  ASSERT_TRUE(face.SetSize(-18));
  run("Watermark 0123", g);
  ASSERT_TRUE(DrawGlyphRun(canvas.View(), face, g.data(), g.size(), 5, 22, RGB(0, 0, 0), kPatCopy, GlyphMode::Mono, ctx));
  ASSERT_TRUE(DrawGlyphRun(canvas.View(), face, g.data(), g.size(), 5, 44, RGB(0, 0, 160), kPatCopy, GlyphMode::Gray, ctx));
  std::vector<double> extra(g.size(), 3.0);
  ASSERT_TRUE(FillPath(canvas.View(), [] { Path p; p.AddRect(0, 50, 220, 60); return p; }(), FillMode::Winding,
                       Brush::SolidColor(RGB(255, 200, 0)), kPatCopy, ctx));
  // Inverting with white flips the colours beneath: the band's (255, 200, 0) becomes (0, 55, 255),
  // and white canvas becomes black. The extra array adds 3 pixels after each glyph.
  ASSERT_TRUE(DrawGlyphRun(canvas.View(), face, g.data(), g.size(), 5, 64, RGB(255, 255, 255), kPatInvert, GlyphMode::Mono,
                           ctx, extra.data()));
  ASSERT_TRUE(face.SetSize(-16, 0, 300));
  run("Draft", g);
  ASSERT_TRUE(DrawGlyphRun(canvas.View(), face, g.data(), g.size(), 120, 105, RGB(200, 0, 0), kPatCopy, GlyphMode::Mono, ctx));
  // Outline text filled with a hatch.
  ASSERT_TRUE(face.SetSize(-40));
  Path text;
  double x = 10;
  for (char ch : std::string("KV")) {
    uint32_t gi = face.GlyphIndex(static_cast<char32_t>(ch));
    // GlyphOutline appends to the path, so both letters end up in one path that is filled and
    // stroked as a whole.
    ASSERT_TRUE(face.GlyphOutline(gi, x, 105, text));
    double dx, dy;
    face.Advance(gi, dx, dy);
    x += dx;
  }
  ASSERT_TRUE(FillPath(canvas.View(), text, FillMode::Winding, Brush::Hatched(HatchStyle::BDiagonal, RGB(0, 120, 0)),
                       kPatCopy, ctx));
  ASSERT_TRUE(StrokePath(canvas.View(), text, Pen{}, Brush::SolidColor(0), kPatCopy, ctx));
  EXPECT_GOLDEN("text", canvas.View());
  // A clip of several rectangles gives the unclipped picture inside it only.
  Bitmap plain = WhiteCanvas(120, 40), clipped = WhiteCanvas(120, 40);
  ASSERT_TRUE(face.SetSize(-30));
  run("Clip", g);
  Region clip;
  // Two rectangles with a gap between x = 30 and 45 and different heights force the painter off
  // its single-rectangle route.
  RECT parts[] = {{0, 0, 30, 40}, {45, 10, 100, 22}};
  clip.SetRects(parts, 2);
  DrawContext cctx;
  cctx.clip = &clip;
  ASSERT_TRUE(DrawGlyphRun(plain.View(), face, g.data(), g.size(), 2, 32, 0, kPatCopy, GlyphMode::Mono, ctx));
  ASSERT_TRUE(DrawGlyphRun(clipped.View(), face, g.data(), g.size(), 2, 32, 0, kPatCopy, GlyphMode::Mono, cctx));
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 120; ++x)
      ASSERT_EQ(GetPixel(clipped.View(), x, y), clip.Contains(x, y) ? GetPixel(plain.View(), x, y) : 0xFFFFFFu);
  // Grey glyphs need a direct-colour target.
  Bitmap indexed;
  // An 8-bit bitmap holds palette indices, which cannot be blended, so the call must fail.
  ASSERT_TRUE(indexed.Create(Format::Bpp8, 10, 10));
  EXPECT_FALSE(DrawGlyphRun(indexed.View(), face, g.data(), g.size(), 0, 9, 0, kPatCopy, GlyphMode::Gray, ctx));
}

}  // namespace
}  // namespace kv::raster
