// Raster operations: every ternary code against its boolean definition in
// every format, mix modes, masks, brushes, clipping, colour conversion of
// 1-bit ends and stretching.
#include <gtest/gtest.h>

#include <random>

#include "platform/raster/kvraster.h"
#include "platform/testing/kvgolden.h"

namespace kv::raster {
namespace {

using kv::test::WhiteCanvas;

// Fills whole rows, padding included, from a generator with a fixed seed, so each run sees the
// same pixels. The lowest seed bit also goes to Create: seeds 11 and 13 pass 1, seed 12 passes 0.
// The check is an EXPECT because ASSERT macros cannot be used in a function that returns a value.
Bitmap RandomBitmap(Format f, int32_t w, int32_t h, uint32_t seed) {
  Bitmap b;
  EXPECT_TRUE(b.Create(f, w, h, seed & 1));
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.View().Row(y);
    for (uint64_t i = 0; i < StrideFor(f, w); ++i) row[i] = static_cast<uint8_t>(rng());
  }
  return b;
}

uint32_t ValueMask(Format f) {
  int bpp = BitsPerPixel(f);
  // Shifting a 32-bit one by 32 is undefined in C++, so 32 bits per pixel needs its own branch.
  // For 4 bits the other branch gives (1 << 4) - 1 = 0xF.
  return bpp == 32 ? 0xFFFFFFFFu : ((1u << bpp) - 1);
}

// Computes the expected pixel value one byte at a time. That is sound for any layout, since a
// boolean code carries nothing from one bit to the next. The mask then drops bits above the pixel:
// inverting a 1-bit zero gives 0xFFFFFFFF, which becomes 1.
uint32_t RefRop(uint8_t rop, uint32_t p, uint32_t s, uint32_t d, Format f) {
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    uint8_t pb = static_cast<uint8_t>(p >> (8 * k)), sb = static_cast<uint8_t>(s >> (8 * k)), db = static_cast<uint8_t>(d >> (8 * k));
    out |= static_cast<uint32_t>(EvalRop3(rop, pb, sb, db)) << (8 * k);
  }
  return out & ValueMask(f);
}

struct FormatCase {
  Format format;
  const char* name;
};
const FormatCase kFormats[] = {{Format::Bpp1, "1"},        {Format::Bpp4, "4"},      {Format::Bpp8, "8"},
                               {Format::Rgb555, "555"},    {Format::Rgb565, "565"},  {Format::Bgr24, "24"},
                               {Format::Bgrx32, "32"}};

// Every code, every format, unaligned rectangle, source at another bit phase,
// a pattern brush with an origin: each pixel must be the code's boolean
// function of (P, S, D), and pixels outside the rectangle must not change.
TEST(Rop3, AllCodesMatchTheirDefinitionInEveryFormat) {
  for (const FormatCase& fc : kFormats) {
    // The width is odd, so in the narrow formats a row does not end on a byte boundary, and there
    // are pixels left and right of the rectangle to catch stray writes.
    const int32_t W = 157, H = 7;
    Bitmap src = RandomBitmap(fc.format, W, H, 11);
    Bitmap pat = RandomBitmap(fc.format, 8, 8, 12);
    Bitmap before = RandomBitmap(fc.format, W, H, 13);
    Brush brush = Brush::Patterned(&pat.View());
    brush.origin = POINT{3, 1};
    const RECT rect{3, 1, 150, 6};
    // The rectangle is 147 by 5, so the source is read from columns 5 to 151 and rows 0 to 4. That
    // stays inside 157 by 7, and a missing source pixel never enters the expectation.
    const POINT srcOrg{5, 0};
    for (int rop = 0; rop < 256; ++rop) {
      // Each code starts from a fresh copy of the destination. Otherwise the result of one code
      // would become the D input of the next, and d below would be wrong.
      Bitmap dst = before;
      ASSERT_TRUE(BitBlt(dst.View(), rect, &src.View(), srcOrg, &brush, static_cast<uint8_t>(rop), DrawContext{}));
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          uint32_t d = GetPixel(before.View(), x, y);
          uint32_t want = d;
          if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom) {
            uint32_t s = GetPixel(src.View(), x - rect.left + srcOrg.x, y - rect.top + srcOrg.y);
            // The 3 and 1 repeat brush.origin and must change with it. At x = 12 the pattern
            // column is (12 - 3) % 8 = 1.
            uint32_t p = GetPixel(pat.View(), ((x - 3) % 8 + 8) % 8, ((y - 1) % 8 + 8) % 8);
            want = RefRop(static_cast<uint8_t>(rop), p, s, d, fc.format);
          }
          // An ASSERT stops at the first wrong pixel. The loops compare almost two million pixels,
          // so a single broken code could otherwise flood the log.
          ASSERT_EQ(GetPixel(dst.View(), x, y), want) << "format " << fc.name << " rop 0x" << std::hex << rop
                                                      << std::dec << " at " << x << "," << y;
        }
    }
  }
}

TEST(Rop3, UsageFlags) {
  EXPECT_TRUE(RopUsesSource(kSrcCopy));
  EXPECT_FALSE(RopUsesPattern(kSrcCopy));
  EXPECT_FALSE(RopUsesDest(kSrcCopy));
  EXPECT_FALSE(RopUsesSource(kPatCopy));
  EXPECT_TRUE(RopUsesDest(kDstInvert));
  // Blackness gives 0 whatever its inputs are, so it must report that it needs none of them.
  // Callers may then pass null for the source and the brush.
  EXPECT_FALSE(RopUsesSource(kBlackness) || RopUsesPattern(kBlackness) || RopUsesDest(kBlackness));
  EXPECT_TRUE(RopUsesSource(kPSDPxax) && RopUsesPattern(kPSDPxax) && RopUsesDest(kPSDPxax));
  // The 8-bit code sits in bits 16 to 23 of the long form: 0x00CC0020 gives 0xCC and 0x00B8074A
  // gives 0xB8. The low word plays no part in the result.
  EXPECT_EQ(Rop3FromDword(0x00CC0020), kSrcCopy);
  EXPECT_EQ(Rop3FromDword(0x00B8074A), kPSDPxax);
}

TEST(Rop3, MissingSourceOrBrushIsAnError) {
  Bitmap dst = WhiteCanvas(8, 8);
  // Whether a null argument is an error depends on the code. A source copy needs the source and a
  // pattern copy needs the brush, so both fail, while inverting the destination needs neither and
  // succeeds. An empty destination view fails even then.
  EXPECT_FALSE(BitBlt(dst.View(), RECT{0, 0, 8, 8}, nullptr, POINT{0, 0}, nullptr, kSrcCopy, DrawContext{}));
  EXPECT_FALSE(BitBlt(dst.View(), RECT{0, 0, 8, 8}, nullptr, POINT{0, 0}, nullptr, kPatCopy, DrawContext{}));
  EXPECT_TRUE(BitBlt(dst.View(), RECT{0, 0, 8, 8}, nullptr, POINT{0, 0}, nullptr, kDstInvert, DrawContext{}));
  EXPECT_FALSE(BitBlt(BitmapView{}, RECT{0, 0, 8, 8}, nullptr, POINT{0, 0}, nullptr, kDstInvert, DrawContext{}));
}

TEST(Rop2, AllMixModesMatchTheirDefinition) {
  // R2_BLACK .. R2_WHITE as functions of pen P and destination D.
  auto def = [](int r2, uint8_t P, uint8_t D) -> uint8_t {
    // The operands are promoted to int before ~ is applied, so the upper bits become ones. The
    // casts cut the result back to a byte: ~(0xF0 | 0xAA) ends in 0x05.
    switch (r2) {
      case 1: return 0;
      case 2: return static_cast<uint8_t>(~(P | D));
      case 3: return static_cast<uint8_t>(~P & D);
      case 4: return static_cast<uint8_t>(~P);
      case 5: return static_cast<uint8_t>(P & ~D);
      case 6: return static_cast<uint8_t>(~D);
      case 7: return static_cast<uint8_t>(P ^ D);
      case 8: return static_cast<uint8_t>(~(P & D));
      case 9: return static_cast<uint8_t>(P & D);
      case 10: return static_cast<uint8_t>(~(P ^ D));
      case 11: return D;
      case 12: return static_cast<uint8_t>(~P | D);
      case 13: return P;
      case 14: return static_cast<uint8_t>(P | ~D);
      case 15: return static_cast<uint8_t>(P | D);
      default: return 0xFF;
    }
  };
  for (int r2 = 1; r2 <= 16; ++r2) {
    uint8_t rop3 = 0;
    ASSERT_TRUE(Rop3FromRop2(r2, rop3));
    EXPECT_FALSE(RopUsesSource(rop3));
    // A mix mode has no source, so its ternary code must give the same answer for S = 0x00 and S =
    // 0xFF. The bytes 0xF0 and 0xAA together contain all four pairs of P and D bits, so one
    // evaluation covers the full truth table; mode 7 gives 0x5A.
    for (int s : {0x00, 0xFF})
      EXPECT_EQ(EvalRop3(rop3, 0xF0, static_cast<uint8_t>(s), 0xAA), def(r2, 0xF0, 0xAA)) << r2;
  }
  uint8_t r;
  // Valid modes run from 1 to 16, so the values just outside each end must be refused.
  EXPECT_FALSE(Rop3FromRop2(0, r));
  EXPECT_FALSE(Rop3FromRop2(17, r));
}

TEST(MaskBlt, ChoosesForeOrBackCodeByMaskBit) {
  for (Format f : {Format::Bpp1, Format::Bpp8, Format::Bgr24, Format::Bgrx32}) {
    const int32_t W = 40, H = 6;
    Bitmap src = RandomBitmap(f, W, H, 21), before = RandomBitmap(f, W, H, 22);
    Bitmap mask = RandomBitmap(Format::Bpp1, 20, 4, 23);  // smaller than the rectangle: outside counts as 0
    Brush brush = Brush::SolidColor(0x123456);
    const RECT rect{2, 1, 37, 6};
    // The 35 by 5 rectangle starts at mask position (3, 1), while the mask is 20 by 4. Mask bits
    // thus exist for columns 2 to 18 and rows 1 to 3 of the destination, and everything else in
    // the rectangle takes the back code.
    const POINT srcOrg{1, 0}, maskOrg{3, 1};
    const uint8_t fore = kSrcInvert, back = 0xB8;
    Bitmap dst = before;
    ASSERT_TRUE(MaskBlt(dst.View(), rect, &src.View(), srcOrg, mask.View(), maskOrg, &brush, fore, back, DrawContext{}));
    // The reference works on pixel values, so the brush colour is first converted to the
    // destination's format. In the 1-bit case, for example, it must shrink to a single bit.
    uint32_t p = PixelFromColor(dst.View(), 0x123456);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        uint32_t d = GetPixel(before.View(), x, y), want = d;
        if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom) {
          int32_t mx = x - rect.left + maskOrg.x, my = y - rect.top + maskOrg.y;
          // The bounds tests come first so that GetPixel is not called outside the mask. No test
          // for negative values is needed, because within the rectangle mx starts at 3 and my at
          // 1.
          bool m = mx < 20 && my < 4 && GetPixel(mask.View(), mx, my);
          uint32_t s = GetPixel(src.View(), x - rect.left + srcOrg.x, y - rect.top + srcOrg.y);
          want = RefRop(m ? fore : back, p, s, d, f);
        }
        ASSERT_EQ(GetPixel(dst.View(), x, y), want) << BitsPerPixel(f) << " bpp at " << x << "," << y;
      }
  }
}

TEST(BitBlt, ClipRegionLimitsThePaintedPixels) {
  Bitmap dst = WhiteCanvas(20, 20);
  Region clip;
  // The second part reaches to x = 30 on a canvas 20 wide. The clip may extend past the bitmap,
  // and painting must still stop at the bitmap's edge.
  RECT parts[] = {{2, 2, 6, 6}, {10, 10, 30, 12}};
  clip.SetRects(parts, 2);
  DrawContext ctx;
  ctx.clip = &clip;
  Brush black = Brush::SolidColor(0);
  ASSERT_TRUE(PatBlt(dst.View(), RECT{0, 0, 20, 20}, black, kPatCopy, ctx));
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x)
      EXPECT_EQ(GetPixel(dst.View(), x, y), clip.Contains(x, y) ? 0u : 0xFFFFFFu) << x << "," << y;
}

TEST(BitBlt, SourceOutsideItsBitmapLeavesDestinationAlone) {
  Bitmap src = RandomBitmap(Format::Bgr24, 10, 10, 5);
  Bitmap dst = WhiteCanvas(10, 10);
  // Destination (x, y) reads source (x + 6, y - 3). That exists for columns 0 to 3 and rows 3 to
  // 9, so 28 pixels are copied and the rest stay white, while the call still succeeds.
  ASSERT_TRUE(BitBlt(dst.View(), RECT{0, 0, 10, 10}, &src.View(), POINT{6, -3}, nullptr, kSrcCopy, DrawContext{}));
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      bool inside = x + 6 < 10 && y - 3 >= 0;
      EXPECT_EQ(GetPixel(dst.View(), x, y), inside ? GetPixel(src.View(), x + 6, y - 3) : 0xFFFFFFu);
    }
}

TEST(BitBlt, OverlappingSelfCopyScrolls) {
  for (Format f : {Format::Bpp1, Format::Bgr24}) {
    // The offsets point from the target to the source in different directions. With a source below
    // or to the right, a forward copy reads pixels before overwriting them; with one above or to
    // the left, it would read pixels it had already changed, so the order must be reversed.
    for (POINT delta : {POINT{3, 2}, POINT{-3, -2}, POINT{5, 0}, POINT{0, -1}}) {
      Bitmap bmp = RandomBitmap(f, 33, 17, 8);
      Bitmap copy = bmp;
      RECT r{4, 4, 28, 14};
      ASSERT_TRUE(BitBlt(bmp.View(), r, &bmp.View(), POINT{r.left + delta.x, r.top + delta.y}, nullptr, kSrcCopy,
                         DrawContext{}));
      Bitmap want = copy;
      // The expected picture reads from an untouched copy, where overlap cannot occur. The self
      // copy must match it, as if the whole source had been read before the first write.
      ASSERT_TRUE(BitBlt(want.View(), r, &copy.View(), POINT{r.left + delta.x, r.top + delta.y}, nullptr, kSrcCopy,
                         DrawContext{}));
      for (int32_t y = 0; y < 17; ++y)
        for (int32_t x = 0; x < 33; ++x) ASSERT_EQ(GetPixel(bmp.View(), x, y), GetPixel(want.View(), x, y));
    }
  }
}

TEST(BitBlt, MonochromeEndsTakeTextAndBackgroundColours) {
  Bitmap mono;
  ASSERT_TRUE(mono.Create(Format::Bpp1, 8, 1));
  mono.View().Row(0)[0] = 0xF0;  // four 1 bits then four 0 bits
  Bitmap colour = WhiteCanvas(8, 1);
  DrawContext ctx;
  ctx.mono.textColor = RGB(255, 0, 0);
  ctx.mono.bkColor = RGB(0, 0, 255);
  ASSERT_TRUE(BitBlt(colour.View(), RECT{0, 0, 8, 1}, &mono.View(), POINT{0, 0}, nullptr, kSrcCopy, ctx));
  // The highest bit of a byte is the leftmost pixel. The four 1 bits therefore come out first, in
  // the background colour, and the 0 bits follow in the text colour.
  for (int x = 0; x < 8; ++x)
    EXPECT_EQ(ColorFromPixel(colour.View(), GetPixel(colour.View(), x, 0)), x < 4 ? RGB(0, 0, 255) : RGB(255, 0, 0));

  // Colour to mono: the background colour becomes 1, everything else 0.
  Bitmap back;
  ASSERT_TRUE(back.Create(Format::Bpp1, 8, 1));
  // This reads the colours painted just above with the same context, so the round trip must
  // restore 0xF0. With a different bkColor no blue pixel would match, and the byte would change.
  ASSERT_TRUE(BitBlt(back.View(), RECT{0, 0, 8, 1}, &colour.View(), POINT{0, 0}, nullptr, kSrcCopy, ctx));
  EXPECT_EQ(back.View().Row(0)[0], 0xF0);
  // With the colour table instead.
  ctx.mono.monoUsesColorTable = true;
  ASSERT_TRUE(BitBlt(colour.View(), RECT{0, 0, 8, 1}, &mono.View(), POINT{0, 0}, nullptr, kSrcCopy, ctx));
  // Text and background colours are still red and blue in ctx, but the table now decides: a 1 bit
  // becomes white and a 0 bit black.
  EXPECT_EQ(GetPixel(colour.View(), 0, 0), 0xFFFFFFu);
  EXPECT_EQ(GetPixel(colour.View(), 7, 0), 0u);
}

TEST(Brush, HatchesAndTransparentBackground) {
  Bitmap canvas = WhiteCanvas(6 * 20 + 5, 45);
  DrawContext ctx;
  ctx.mono.bkColor = RGB(255, 255, 160);
  for (int h = 0; h < 6; ++h) {
    Brush b = Brush::Hatched(static_cast<HatchStyle>(h), RGB(0, 0, 160));
    ctx.bkOpaque = true;
    ASSERT_TRUE(PatBlt(canvas.View(), RECT{5 + h * 20, 5, 5 + h * 20 + 16, 21}, b, kPatCopy, ctx));
    // The lower row of tiles changes three things at once: no background, another colour and an
    // origin of (3, 3). The first two allow the colour check below, and the shifted origin shows
    // up in the golden picture.
    ctx.bkOpaque = false;
    b.color = RGB(200, 0, 0);
    b.origin = POINT{3, 3};
    ASSERT_TRUE(PatBlt(canvas.View(), RECT{5 + h * 20, 25, 5 + h * 20 + 16, 41}, b, kPatCopy, ctx));
  }
  EXPECT_GOLDEN("hatch", canvas.View());
  // Transparent: no background colour anywhere.
  for (int32_t y = 25; y < 41; ++y)
    for (int32_t x = 0; x < canvas.width(); ++x) {
      COLORREF c = ColorFromPixel(canvas.View(), GetPixel(canvas.View(), x, y));
      // The scan covers the full canvas width, gaps between tiles included, so only untouched
      // white and hatch red may appear. A pixel in the pale yellow bkColor would mean the
      // background was painted.
      EXPECT_TRUE(c == RGB(255, 255, 255) || c == RGB(200, 0, 0)) << x << "," << y;
    }
}

TEST(Brush, PatternFollowsTheBrushOrigin) {
  Bitmap pat;
  ASSERT_TRUE(pat.Create(Format::Bgr24, 3, 2));
  // Pixel values run from 1 to 6 in reading order, so each one names its own place in the pattern,
  // and 0 could only come from a pixel that was not painted.
  for (int i = 0; i < 6; ++i) SetPixel(pat.View(), i % 3, i / 3, static_cast<uint32_t>(i + 1));
  Bitmap dst;
  ASSERT_TRUE(dst.Create(Format::Bgr24, 10, 7));
  Brush b = Brush::Patterned(&pat.View());
  b.origin = POINT{-4, 5};
  ASSERT_TRUE(PatBlt(dst.View(), RECT{0, 0, 10, 7}, b, kPatCopy, DrawContext{}));
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      // In C++ the remainder of a negative number is not positive, hence the second step. At (0,
      // 0), px is 4 % 3 = 1; py starts from -5 % 2 = -1 and becomes 1, so the expected value is 1
      // * 3 + 1 + 1 = 5.
      int px = ((x + 4) % 3 + 3) % 3, py = ((y - 5) % 2 + 2) % 2;
      EXPECT_EQ(GetPixel(dst.View(), x, y), static_cast<uint32_t>(py * 3 + px + 1));
    }
}

TEST(Brush, MonochromePatternTakesTextAndBackgroundColours) {
  Bitmap pat;
  ASSERT_TRUE(pat.Create(Format::Bpp1, 8, 8));
  for (int32_t y = 0; y < 8; ++y) pat.View().Row(y)[0] = 0x0F;  // left half 0, right half 1
  Brush b = Brush::Patterned(&pat.View());
  DrawContext ctx;
  ctx.mono.textColor = RGB(0, 130, 0);  // exact in 5:6:5 too
  ctx.mono.bkColor = RGB(255, 0, 255);
  for (Format f : {Format::Bgr24, Format::Rgb565, Format::Bpp1}) {
    Bitmap dst;
    ASSERT_TRUE(dst.Create(f, 8, 2));
    ASSERT_TRUE(PatBlt(dst.View(), RECT{0, 0, 8, 2}, b, kPatCopy, ctx));
    // A 1-bit destination skips the colour conversion, so the pattern byte arrives unchanged
    // whatever the text and background colours are. The other formats turn 0 bits into text colour
    // and 1 bits into background colour.
    if (f == Format::Bpp1) {
      EXPECT_EQ(dst.View().Row(1)[0], 0x0F);  // 1-bit to 1-bit keeps the bits
    } else {
      EXPECT_EQ(ColorFromPixel(dst.View(), GetPixel(dst.View(), 0, 1)), RGB(0, 130, 0));
      EXPECT_EQ(ColorFromPixel(dst.View(), GetPixel(dst.View(), 7, 1)), RGB(255, 0, 255));
    }
  }
}

TEST(Brush, NullBrushPaintsNothing) {
  Bitmap dst = WhiteCanvas(4, 4);
  Brush none;
  // A brush of Null style is a valid brush that paints nothing, so the call reports success. That
  // differs from a null brush pointer with a pattern code, which is an error.
  none.style = BrushStyle::Null;
  EXPECT_TRUE(PatBlt(dst.View(), RECT{0, 0, 4, 4}, none, kPatCopy, DrawContext{}));
  EXPECT_EQ(GetPixel(dst.View(), 1, 1), 0xFFFFFFu);
}

// A source with a one-pixel black vertical line on white, shrunk 4:1.
TEST(StretchBlt, ModesKeepThinLinesWhenShrinking) {
  Bitmap src;
  ASSERT_TRUE(src.Create(Format::Bpp1, 16, 4));
  for (int32_t y = 0; y < 4; ++y) src.View().Row(y)[0] = src.View().Row(y)[1] = 0xFF;
  for (int32_t y = 0; y < 4; ++y) SetPixel(src.View(), 5, y, 0);  // black line
  struct Case {
    // Column 5 falls in the second group of four, columns 4 to 7. BlackOnWhite keeps the black
    // pixel, giving bits 1011 or 0xB0; WhiteOnBlack lets the white neighbours win, giving 1111 or
    // 0xF0.
    StretchMode mode;
    uint8_t want;  // the 4 result bits in the high nibble
  } cases[] = {{StretchMode::BlackOnWhite, 0xB0}, {StretchMode::WhiteOnBlack, 0xF0}};
  for (const Case& c : cases) {
    Bitmap dst;
    ASSERT_TRUE(dst.Create(Format::Bpp1, 4, 1));
    ASSERT_TRUE(StretchBlt(dst.View(), Extent{0, 0, 4, 1}, &src.View(), Extent{0, 0, 16, 4}, nullptr, kSrcCopy, c.mode,
                           DrawContext{}));
    // The result is four pixels wide, so only the high nibble holds pixels. The low bits of the
    // byte are masked off because they are padding.
    EXPECT_EQ(dst.View().Row(0)[0] & 0xF0, c.want) << static_cast<int>(c.mode);
  }
}

TEST(StretchBlt, HalftoneAveragesAndColorOnColorSamples) {
  Bitmap src;
  ASSERT_TRUE(src.Create(Format::Bgr24, 2, 2));
  SetPixel(src.View(), 0, 0, 0x000000);
  SetPixel(src.View(), 1, 0, 0xFFFFFF);
  SetPixel(src.View(), 0, 1, 0xFF0000);
  SetPixel(src.View(), 1, 1, 0x0000FF);
  Bitmap dst;
  ASSERT_TRUE(dst.Create(Format::Bgr24, 1, 1));
  ASSERT_TRUE(StretchBlt(dst.View(), Extent{0, 0, 1, 1}, &src.View(), Extent{0, 0, 2, 2}, nullptr, kSrcCopy,
                         StretchMode::Halftone, DrawContext{}));
  // The average rounds to nearest: 510 / 4 = 127.5 becomes 0x80 and 255 / 4 = 63.75 becomes 0x40.
  // Cutting off the fraction would give 0x7F3F7F.
  EXPECT_EQ(GetPixel(dst.View(), 0, 0), 0x804080u);  // (0+255+255+0)/4, (0+255)/4, (0+255+255)/4
  ASSERT_TRUE(StretchBlt(dst.View(), Extent{0, 0, 1, 1}, &src.View(), Extent{0, 0, 2, 2}, nullptr, kSrcCopy,
                         StretchMode::ColorOnColor, DrawContext{}));
  EXPECT_EQ(GetPixel(dst.View(), 0, 0), 0x0000FFu);  // the nearest sample: (1, 1)
}

TEST(StretchBlt, NegativeExtentsMirror) {
  Bitmap src = RandomBitmap(Format::Bgrx32, 5, 3, 31);
  struct Case {
    Extent d, s;
    bool fx, fy;
  } cases[] = {
      {{5, 0, -5, 3}, {0, 0, 5, 3}, true, false},
      {{0, 3, 5, -3}, {0, 0, 5, 3}, false, true},
      {{0, 0, 5, 3}, {5, 3, -5, -3}, true, true},
      {{5, 3, -5, -3}, {5, 3, -5, -3}, false, false},
  };
  for (const Case& c : cases) {
    Bitmap dst;
    ASSERT_TRUE(dst.Create(Format::Bgrx32, 5, 3));
    ASSERT_TRUE(StretchBlt(dst.View(), c.d, &src.View(), c.s, nullptr, kSrcCopy, StretchMode::ColorOnColor, DrawContext{}));
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 5; ++x)
        EXPECT_EQ(GetPixel(dst.View(), x, y), GetPixel(src.View(), c.fx ? 4 - x : x, c.fy ? 2 - y : y));
  }
}

TEST(StretchBlt, EnlargeWithRopAndPicture) {
  Bitmap src;
  ASSERT_TRUE(src.Create(Format::Bpp8, 4, 4));
  for (int32_t i = 0; i < 16; ++i) SetPixel(src.View(), i % 4, i / 4, static_cast<uint32_t>(i * 13 % 216));
  Bitmap canvas = WhiteCanvas(100, 60);
  DrawContext ctx;
  ASSERT_TRUE(StretchBlt(canvas.View(), Extent{2, 2, 40, 40}, &src.View(), Extent{0, 0, 4, 4}, nullptr, kSrcCopy,
                         StretchMode::ColorOnColor, ctx));
  // Starting at x = 97 with width -50, this draws a mirrored picture over columns 47 to 96. Each
  // source pixel becomes 12.5 by 6.25 pixels, so uneven scaling is covered too, unlike the exact
  // factor of 10 above.
  ASSERT_TRUE(StretchBlt(canvas.View(), Extent{97, 2, -50, 25}, &src.View(), Extent{0, 0, 4, 4}, nullptr, kSrcCopy,
                         StretchMode::ColorOnColor, ctx));
  Brush hatch = Brush::Hatched(HatchStyle::DiagCross, RGB(0, 0, 255));
  // Code 0xB8 keeps the destination where source bits are 1 and takes the brush where they are 0,
  // so this stretch depends on source, pattern and destination together.
  ASSERT_TRUE(StretchBlt(canvas.View(), Extent{47, 30, 50, 28}, &src.View(), Extent{0, 0, 4, 4}, &hatch, 0xB8,
                         StretchMode::ColorOnColor, ctx));
  EXPECT_GOLDEN("stretch", canvas.View());
  // The part of a stretch outside the source paints nothing.
  Bitmap dst = WhiteCanvas(8, 8);
  // The source extent starts at (2, 2) and asks for 4 by 4, but only columns and rows 2 and 3
  // exist. At a scale of 2 they fill destination pixels 0 to 3, and the rest must stay white.
  ASSERT_TRUE(StretchBlt(dst.View(), Extent{0, 0, 8, 8}, &src.View(), Extent{2, 2, 4, 4}, nullptr, kSrcCopy,
                         StretchMode::ColorOnColor, ctx));
  EXPECT_EQ(GetPixel(dst.View(), 7, 7), 0xFFFFFFu);
  EXPECT_NE(GetPixel(dst.View(), 0, 0), 0xFFFFFFu);
}

TEST(StretchBlt, HugeOrDegenerateExtentsAreSafe) {
  Bitmap src = RandomBitmap(Format::Bgr24, 4, 4, 3);
  Bitmap dst = WhiteCanvas(8, 8);
  // A width of zero is a valid request with nothing to draw, so it succeeds.
  EXPECT_TRUE(StretchBlt(dst.View(), Extent{0, 0, 0, 8}, &src.View(), Extent{0, 0, 4, 4}, nullptr, kSrcCopy,
                         StretchMode::ColorOnColor, DrawContext{}));
  // INT32_MIN has no positive counterpart in 32 bits, so its size cannot be formed by negation.
  // The call must refuse it.
  EXPECT_FALSE(StretchBlt(dst.View(), Extent{0, 0, INT32_MIN, 8}, &src.View(), Extent{0, 0, 4, 4}, nullptr, kSrcCopy,
                          StretchMode::ColorOnColor, DrawContext{}));
  EXPECT_FALSE(StretchBlt(dst.View(), Extent{0, 0, 8, 8}, &src.View(), Extent{0, 0, 4, 4}, nullptr, kSrcCopy,
                          static_cast<StretchMode>(9), DrawContext{}));
  // The right edge would be INT32_MAX + 95, which does not fit in 32 bits. The call must get past
  // that sum and find that nothing meets the 8-pixel canvas, which counts as success.
  EXPECT_TRUE(StretchBlt(dst.View(), Extent{INT32_MAX - 5, 0, 100, 8}, &src.View(), Extent{0, 0, 4, 4}, nullptr,
                         kSrcCopy, StretchMode::Halftone, DrawContext{}));
}

}  // namespace
}  // namespace kv::raster

namespace kv::raster {
namespace {

// A source picture (colour rings), a destination pattern (stripes) and a
// hatch brush meet under a row of common and uncommon codes; below, a mask
// blit and a 1-bit source in text and background colours.
TEST(BitBlt, GoldenPicture) {
  const int32_t cell = 24;
  Bitmap srcPic = kv::test::WhiteCanvas(cell, cell);
  for (int32_t y = 0; y < cell; ++y)
    for (int32_t x = 0; x < cell; ++x) {
      // Comparing squared distances avoids a square root: 36, 81 and 121 are the squares of 6, 9
      // and 11, the outer radii of the three rings. Pixels farther out stay white.
      int d = (x - 12) * (x - 12) + (y - 12) * (y - 12);
      if (d < 121) SetPixel(srcPic.View(), x, y, d < 36 ? 0xFF0000 : (d < 81 ? 0x00C000 : 0x0000FF));
    }
  const uint8_t codes[] = {kSrcCopy, kSrcPaint, kSrcAnd, kSrcInvert, kSrcErase, kNotSrcCopy, kNotSrcErase,
                           kMergeCopy, kMergePaint, kPatPaint, kDstInvert, kPSDPxax, kDSPDxax, 0x1E, 0x69, 0x8E};
  // The width holds one 24-pixel cell for each of the 16 codes, with gaps of 2: 16 * 26 + 2 = 418.
  // Adding a code means changing this factor and the loop bound as well.
  Bitmap canvas = kv::test::WhiteCanvas(16 * (cell + 2) + 2, 2 * (cell + 2) + 30);
  const BitmapView& v = canvas.View();
  DrawContext ctx;
  Brush hatch = Brush::Hatched(HatchStyle::Cross, RGB(255, 128, 0));
  for (int i = 0; i < 16; ++i) {
    int32_t x0 = 2 + i * (cell + 2);
    // Each stripe is 2 rows high and they repeat every 4, so grey and white alternate. They must
    // be drawn before the blit, since they are the D input that the code combines with source and
    // hatch.
    for (int32_t k = 0; k < cell; k += 4)  // stripes under the code
      PatBlt(v, RECT{x0, 2 + k, x0 + cell, 4 + k}, Brush::SolidColor(RGB(90, 90, 90)), kPatCopy, ctx);
    ASSERT_TRUE(BitBlt(v, RECT{x0, 2, x0 + cell, 2 + cell}, &srcPic.View(), POINT{0, 0}, &hatch, codes[i], ctx));
  }
  // Mask blit: the mask's left half copies the source, the right half inverts.
  Bitmap mask;
  ASSERT_TRUE(mask.Create(Format::Bpp1, cell, cell));
  // Columns 0 to 7 are set to 1 and take the source copy. In columns 8 to 15 the bits alternate
  // and swap from row to row, so the two codes meet in a one-pixel checkerboard.
  for (int32_t y = 0; y < cell; ++y) mask.View().Row(y)[0] = 0xFF, mask.View().Row(y)[1] = static_cast<uint8_t>(y & 1 ? 0xAA : 0x55);
  for (int i = 0; i < 4; ++i) {
    int32_t x0 = 2 + i * (cell + 2), y0 = 4 + cell;
    PatBlt(v, RECT{x0, y0, x0 + cell, y0 + cell}, Brush::Hatched(static_cast<HatchStyle>(i), RGB(0, 0, 0)), kPatCopy, ctx);
    // The mask origin moves right by i, so the mask pattern shifts left from cell to cell and the
    // last i columns fall outside it, where they count as 0. Neither code uses a pattern, so the
    // brush may be null.
    ASSERT_TRUE(MaskBlt(v, RECT{x0, y0, x0 + cell, y0 + cell}, &srcPic.View(), POINT{0, 0}, mask.View(), POINT{i, 0},
                        nullptr, kSrcCopy, kDstInvert, ctx));
  }
  // A 1-bit picture in red on yellow.
  Bitmap mono;
  ASSERT_TRUE(mono.Create(Format::Bpp1, 96, 20));
  DrawContext toMono;
  toMono.mono.bkColor = RGB(255, 255, 255);
  // Reads back the top of the first cells from the canvas, so it must run after the loop over the
  // codes. White matches bkColor and becomes 1, and other colours become 0.
  ASSERT_TRUE(BitBlt(mono.View(), RECT{0, 0, 96, 20}, &v, POINT{2, 2}, nullptr, kSrcCopy, toMono));
  DrawContext colours;
  colours.mono.textColor = RGB(200, 0, 0);
  colours.mono.bkColor = RGB(255, 255, 0);
  // The target starts at x = 110, clear of the mask cells, which end at 104. The 1 bits come out
  // yellow and the 0 bits red, so what was white in the row above is now yellow.
  ASSERT_TRUE(BitBlt(v, RECT{110, 4 + cell, 206, 24 + cell}, &mono.View(), POINT{0, 0}, nullptr, kSrcCopy, colours));
  EXPECT_GOLDEN("blits", v);
}

}  // namespace
}  // namespace kv::raster
