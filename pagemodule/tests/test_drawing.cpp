// Golden call logs of the drawing translation against the recording raster
// engine: each case plays records into the slots and compares the engine
// calls they make.
#include <algorithm>
#include <cstring>

#include "pagemodule/tests/dspltest.h"

namespace dspltest {
namespace {

using Log = std::vector<std::string>;

// Every case starts on an open page of a 640 x 640 sheet at the default 360 dpi, with the default
// pen and brush.
class Drawing : public DsplFixture {
 protected:
  void SetUp() override {
    DsplFixture::SetUp();
    Install();
    Header(640, 640);
    ASSERT_TRUE(DsplStartDoc(ctx_.get()));
    DsplBandSize size{};
    ASSERT_EQ(DsplStartPage(ctx_.get(), &size), 1u);
    POINT origin{0, 0};
    ASSERT_TRUE(DsplBandPage(ctx_.get(), &origin));
    // Last on purpose: the table must exist by now, and the calls made while starting the page
    // stay out of the compared logs.
    Record();
  }
  JobContext* C() { return ctx_.get(); }
  // The points begin after the 8-byte head that PathData writes, hence the second pointer.
  BOOL Draw(const std::vector<BYTE>& rec) { return DsplDrawOutput(C(), rec.data(), rec.data() + 8); }
};

TEST_F(Drawing, Rop2ToRop3) {
  // Indexed by the ROP2 code, 1 to 16. The values at 0 and 17 lie outside that range and check
  // that such codes fall back to 0xF0, the plain copy that code 13 also gives.
  const BYTE expected[18] = {0xF0, 0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F,
                             0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF, 0xF0};
  for (int r = 0; r < 18; ++r) EXPECT_EQ(DsplRop3FromRop2(BYTE(r)), expected[r]) << r;
  ASSERT_TRUE(DsplSetMix(C(), MixRecord(0x0D0D).data()));
  EXPECT_EQ(T()->rop3Fore, 0xF0);
  EXPECT_EQ(T()->rop3Back, 0xF0);
  // The low byte is the foreground mix and the high byte the background: 7 gives 0x5A and 0x0B
  // gives 0xAA in the table above.
  ASSERT_TRUE(DsplSetMix(C(), MixRecord(0x0B07).data()));
  EXPECT_EQ(T()->rop3Fore, 0x5A);
  EXPECT_EQ(T()->rop3Back, 0xAA);
}

// Each case strokes the same line, so only the pen part of the log differs. At 360 dpi a cosmetic
// style unit is 360 / 72 = 5 pixels, which turns {3, 2} into 15 10, while the geometric {6, 2}
// stays as given.
TEST_F(Drawing, PensAt360Dpi) {
  struct Case {
    const char* what;
    std::vector<BYTE> pen;
    Log log;
  };
  const Case cases[] = {
      {"cosmetic user style {3, 2} is scaled by 360 / 72",
       PenRecord(0x07, 0, 1, 0x0000FF, {3, 2}),
       {"1401 2 15 10 / 0", "1400 0", "1402 1", "1403 0", "1405 255 0 0 0", "1409 0xF0", "1300"}},
      {"geometric user style is kept; square caps, mitre joins",
       PenRecord(0x17, 0x21, 4, 0x00FF00, {6, 2}, 3),
       {"1401 2 6 2 / 0", "1400 4", "1402 2", "1403 2", "1404 3", "1405 0 255 0 0", "1409 0xF0", "1300"}},
      {"dashed pen from the pattern generator, start-gap framed",
       PenRecord(0x81, 0x02, 2, 0, {}),
       {"1401 4 0 36 12 0 / 0", "1400 2", "1402 0", "1403 0", "1405 0 0 0 0", "1409 0xF0", "1300"}},
      {"alternate pen is two pixels on, two off", PenRecord(0x08, 0, 1, 0, {}),
       {"1401 2 1 1 / 0", "1400 0", "1402 1", "1403 0", "1405 0 0 0 0", "1409 0xF0", "1300"}},
  };
  // Background "leave alone": no gap pass.
  ASSERT_TRUE(DsplSetMix(C(), MixRecord(0x0B0D).data()));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Settings equal to the cached ones are not sent again, so without this a case would log only
    // its differences from the pen before it.
    DsplInvalidateCaches(T());
    ASSERT_TRUE(DsplSetPen(C(), k.pen.data()));
    // Drops whatever selecting the pen logged, so that the path is sure to be at the front of the
    // next log.
    TakeLog();
    ASSERT_TRUE(Draw(PathData(0x04, 18, {{10, 10}, {100, 10}})));
    Log log = TakeLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "1212 10 10");
    EXPECT_EQ(log[1], "1213 1 100,10");
    EXPECT_EQ(Log(log.begin() + 2, log.end()), k.log);
  }
}

// Two passes over one path. The style {2, 2} becomes 10 10, and the gap pass uses 0 10 10 0: a
// dash of no length shifts the pattern so that it covers what the pen leaves out. The gaps take
// the background mix 0x00, the dashes 0xF0. Entries 1400, 1402 and 1403 are missing from the
// second pass because their values have not changed.
TEST_F(Drawing, StyledPenPaintsItsGapsFirstWhenTheBackgroundIsDrawn) {
  ASSERT_TRUE(DsplSetMix(C(), MixRecord(0x010D).data()));  // background black (0x00)
  ASSERT_TRUE(DsplSetPen(C(), PenRecord(0x07, 0, 1, 0x0000FF, {2, 2}).data()));
  TakeLog();
  ASSERT_TRUE(Draw(PathData(0x04, 18, {{0, 5}, {50, 5}})));
  Log log = TakeLog();
  const Log expected = {"1212 0 5", "1213 1 50,5",
                        "1401 4 0 10 10 0 / 0", "1400 0", "1402 1", "1403 0", "1405 0 0 0 0", "1409 0x00",
                        "1602", "1300",
                        "1401 2 10 10 / 0", "1405 255 0 0 0", "1409 0xF0", "1300"};
  EXPECT_EQ(log, expected);
}

TEST_F(Drawing, PolylineContinuityAndNullPens) {
  DsplBeginPath(C(), std::vector<BYTE>{49, 0, 0, 0}.data());
  ASSERT_TRUE(Draw(PathData(0x01, 18, {{0, 0}, {10, 0}})));
  // Its first point equals the current one and is dropped, so just 10,10 is sent. The next record
  // starts elsewhere, and without flag 0x01 it continues the figure: both of its points are sent
  // as line ends.
  ASSERT_TRUE(Draw(PathData(0x00, 18, {{10, 0}, {10, 10}})));  // starts where the first ended
  ASSERT_TRUE(Draw(PathData(0x00, 18, {{20, 20}, {30, 30}})));
  // Nothing is stroked until here. Flag 0x04 in the end record asks for the stroke, as it does in
  // a single path record.
  ASSERT_TRUE(DsplEndPath(C(), std::vector<BYTE>{51, 0x04, 0, 0}.data()));
  Log log = TakeLog();
  const Log expected = {"1212 0 0", "1213 1 10,0", "1213 1 10,10", "1213 2 20,20 30,30",
                        "1401 0 / 0", "1400 0", "1402 1", "1403 0", "1405 0 0 0 0", "1409 0xF0", "1300"};
  EXPECT_EQ(log, expected);

  // A null pen strokes nothing and a null-pen rectangle list is one pixel smaller.
  ASSERT_TRUE(DsplSetPen(C(), PenRecord(0x05, 0, 1, 0).data()));
  ASSERT_TRUE(Draw(PathData(0x04, 18, {{0, 0}, {10, 0}})));
  EXPECT_EQ(TakeLog(), (Log{"1212 0 0", "1213 1 10,0", "1200"}));
  // Points are taken in pairs as rectangles. The first, 10 x 20, shrinks to 9 x 19 under the null
  // pen; the second has equal left and right edges and leaves no call. Flag 0x08 still fills, so
  // the brush settings follow.
  ASSERT_TRUE(Draw(PathData(0x0C, 6, {{0, 0}, {10, 20}, {5, 5}, {5, 9}})));
  EXPECT_EQ(TakeLog(), (Log{"1206 0 0 9 19", "1406 none 1", "1405 255 255 255 1", "1301 0"}));
}

TEST_F(Drawing, ClosedFiguresGetTheirClosingEdge) {
  // A rectangle drawn as a path: four corners whose record asks to close,
  // so that the side back to the first corner is stroked too.
  ASSERT_TRUE(Draw(PathData(0x04 | 0x10, 18, {{0, 0}, {10, 0}, {10, 10}, {0, 10}})));
  Log log = TakeLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(Log(log.begin(), log.begin() + 3), (Log{"1212 0 0", "1213 3 10,0 10,10 0,10", "1205"}));
  EXPECT_EQ(log.back(), "1300");
  // Without the flag the figure stays open.
  ASSERT_TRUE(Draw(PathData(0x04, 18, {{0, 0}, {10, 0}, {10, 10}})));
  log = TakeLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "1205"), 0);
  // Inside a path the close comes after that sub-path's points.
  DsplBeginPath(C(), std::vector<BYTE>{49, 0, 0, 0}.data());
  // The first point is the start and the other three go out in one 1214 call. Strokes wait for the
  // end record, but the close must directly follow these points, or it would apply to a later
  // sub-path.
  ASSERT_TRUE(Draw(PathData(0x01 | 0x02 | 0x10, 1, {{0, 0}, {5, 0}, {10, 5}, {10, 10}})));
  ASSERT_TRUE(DsplEndPath(C(), std::vector<BYTE>{51, 0x04, 0, 0}.data()));
  log = TakeLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(Log(log.begin(), log.begin() + 3), (Log{"1212 0 0", "1214 5,0 10,5 10,10", "1205"}));
}

TEST_F(Drawing, SpansAndPixels) {
  // Kind 80 opens a run of span records and kind 81 closes it. The spans between them carry no
  // flags of their own, and the expected log has the colour and line settings once, after all the
  // spans.
  ASSERT_TRUE(Draw(PathData(0x08, 80, {})));
  // Kind 4: row 7, pairs {1, 5} and {9, 12}.
  ASSERT_TRUE(Draw(PathData(0x00, 4, {{0, 7}, {1, 5}, {9, 12}})));
  // Kind 5: one group of two values over rows 3 and 4.
  std::vector<BYTE> rows = PathData(0x00, 5, {});
  // PathData wrote a count of 0 for its empty point list, but here the count is of groups, so it
  // is patched to 1 before the group is appended. The group holds the value count, first row, end
  // row, left and right; the end row 5 is exclusive, which gives rows 3 and 4.
  rows[4] = 1;
  const int16_t group[] = {2, 3, 5, 20, 30, 0};
  rows.insert(rows.end(), reinterpret_cast<const BYTE*>(group), reinterpret_cast<const BYTE*>(group) + sizeof group);
  ASSERT_TRUE(Draw(rows));
  ASSERT_TRUE(Draw(PathData(0x00, 81, {})));
  EXPECT_EQ(TakeLog(), (Log{"1215 7 2 1-5 9-12", "1215 3 1 20-30", "1215 4 1 20-30", "1406 none 1", "1405 0 0 0 0",
                            "1405 255 255 255 1", "1401 0 / 0", "1400 0", "1409 0xF0", "1300"}));
  std::vector<BYTE> pixel = PathData(0x00, 256, {{3, 4}});
  // Red is in the low byte: 0x99, 0x66, 0x33 appear in the log as 153 102 51. The colour sits
  // directly behind the single point.
  const DWORD color = 0x00336699;
  pixel.insert(pixel.end(), reinterpret_cast<const BYTE*>(&color), reinterpret_cast<const BYTE*>(&color) + 4);
  ASSERT_TRUE(Draw(pixel));
  EXPECT_EQ(TakeLog(), (Log{"1405 153 102 51 0", "1302 3 4"}));
}

// Four clips give two sets of calls. The all-zero rectangle logs nothing, the repeated one is
// recognised as current, and the last, with left equal to right, becomes a path collapsed onto
// 5,5. Edges turn into sizes: 110 - 10 = 100 and 220 - 20 = 200.
TEST_F(Drawing, ClipRectanglesAreSentOnce) {
  ASSERT_TRUE(DsplClip(C(), ClipRect({0, 0, 0, 0}).data()));
  ASSERT_TRUE(DsplClip(C(), ClipRect({10, 20, 110, 220}).data()));
  ASSERT_TRUE(DsplClip(C(), ClipRect({10, 20, 110, 220}).data()));
  ASSERT_TRUE(DsplClip(C(), ClipRect({5, 5, 5, 50}).data()));
  EXPECT_EQ(TakeLog(), (Log{"1206 10 20 100 200", "1500 0", "1201 5 5", "1202 1 5,5", "1205", "1500 0"}));
  // A clip path is kept in a saved state; the path-less clip goes back to it.
  ASSERT_TRUE(DsplBeginPath(C(), std::vector<BYTE>{49, 0x40, 0, 0}.data()));
  ASSERT_TRUE(Draw(PathData(0x01, 18, {{0, 0}, {50, 0}, {50, 50}})));
  ASSERT_TRUE(DsplEndPath(C(), std::vector<BYTE>{51, 0x01, 0, 0}.data()));
  // Byte 1 is 0 where ClipRect writes 1. The record holds no coordinates, so the clip can only
  // come from what the path before it left behind.
  std::vector<BYTE> again{81, 0, 0, 0};
  ASSERT_TRUE(DsplClip(C(), again.data()));
  EXPECT_EQ(TakeLog(), (Log{"1212 0 0", "1213 2 50,0 50,50", "1500 0", "1600", "1601", "1600"}));
}

TEST_F(Drawing, HatchAndPatternBrushes) {
  // The hatch is sent as a 1-bit 8 x 8 cell, one byte a row, with the brush colour as colour 0 and
  // the second colour as colour 1.
  ASSERT_TRUE(DsplSetBrush(C(), BrushRecord(2, 4, 0x0000FF, 0xFFFFFF).data()));
  ASSERT_TRUE(Draw(PathData(0x08, 6, {{0, 0}, {16, 16}})));
  EXPECT_EQ(TakeLog(), (Log{"1206 0 0 16 16", "1406 8x8 stride 1 bpp 1 1", "1405 255 0 0 0", "1405 255 255 255 1",
                            "1409 0xF0", "1301 0"}));
  // A 1-bit pattern takes its table entries as its two colours.
  std::vector<BYTE> bits(8 * 4, 0xAA);
  // The table entries have blue in the low byte, unlike the brush colour above: 0x0000FF is logged
  // as 0 0 255. They also change places, entry 1 becoming colour 0 and entry 0 colour 1. The
  // source rows are 4 bytes long and are packed to a stride of 1.
  ASSERT_TRUE(DsplSetBrush(C(), BrushRecord(3, 0, 0, 0, Bitmap(0, 0, 8, 8, 4, {0x0000FF, 0x00FF00}, bits)).data()));
  ASSERT_TRUE(Draw(PathData(0x08, 6, {{0, 0}, {16, 16}})));
  EXPECT_EQ(TakeLog(), (Log{"1206 0 0 16 16", "1406 8x8 stride 1 bpp 1 1", "1405 0 255 0 0", "1405 0 0 255 1",
                            "1301 0"}));
  // A 24-bit pattern becomes 32-bit pixels.
  std::vector<BYTE> rgb(4 * 12, 0x40);
  ASSERT_TRUE(DsplSetBrush(C(), BrushRecord(3, 0, 0, 0, Bitmap(5, 0, 4, 4, 12, {}, rgb)).data()));
  ASSERT_TRUE(Draw(PathData(0x08, 6, {{0, 0}, {16, 16}})));
  EXPECT_EQ(TakeLog(), (Log{"1206 0 0 16 16", "1406 4x4 stride 16 bpp 24 1", "1405 0 0 0 0", "1405 0 0 0 1",
                            "1301 0"}));
}

// The decoder must stop at the row end, the bitmap end and the end of its input, and leave
// unwritten pixels alone. In the 4-bit case {4, 0x12} alternates the two nibbles into 0x12 0x12,
// and the literal of 3 pixels takes the two bytes 0x34 0x50.
TEST_F(Drawing, RunLengthDecodingStaysInsideTheBitmap) {
  struct Case {
    const char* what;
    bool four;
    std::vector<BYTE> data;
    std::vector<BYTE> expected;  // 4 x 3 picture, 4 bytes a row (8 bits) or 2 (4 bits)
  };
  const Case cases[] = {
      {"8-bit runs, literal and end of line", false, {3, 7, 0, 0, 0, 3, 1, 2, 3, 0, 0, 0, 1},
       {7, 7, 7, 0, 1, 2, 3, 0, 0, 0, 0, 0}},
      {"8-bit run longer than the row is cut", false, {200, 9, 0, 1}, {9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"8-bit delta beyond the bitmap ends there", false, {0, 2, 250, 250, 5, 5, 0, 1},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"4-bit runs and literals", true, {4, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1}, {0x12, 0x12, 0x34, 0x50, 0, 0}},
      {"literal cut short by the data", false, {0, 10, 1, 2}, {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Exactly the size of the picture and zeroed first, so pixels the data skips compare as 0.
    std::vector<BYTE> out(k.expected.size(), 0);
    DWORD stride = k.four ? 2 : 4;
    DsplDecodeRle(k.data.data(), DWORD(k.data.size()), k.four, 4, 3, stride, out.data());
    EXPECT_EQ(out, k.expected);
  }
  // Through the image slot: an 8-bit run-length source becomes a palette and 8-bit pixels.
  std::vector<BYTE> rle = {4, 1, 0, 0, 4, 2, 0, 1};
  std::vector<BYTE> src = Bitmap(2, 1, 4, 2, 4, {0x0000FF, 0x00FF00, 0xFF0000}, rle);
  std::vector<BYTE> rec(20, 0);
  rec[0] = 66;
  rec[1] = 1;
  rec[2] = 0xCC;
  rec[3] = 0xAA;
  // Left, top, right, bottom: the log shows this as position 10 10 and size 4 2.
  LONG dest[4] = {10, 10, 14, 12};
  std::memcpy(&rec[4], dest, 16);
  LONG srcRect[4] = {0, 0, 4, 2};
  ASSERT_TRUE(DsplImageB(C(), rec.data(), src.data(), reinterpret_cast<BYTE*>(srcRect), nullptr, nullptr));
  Log log = TakeLog();
  ASSERT_GE(log.size(), 3u);
  // The source table has three colours, but 8-bit pixels can hold any index, so the palette is
  // filled up to 256 entries. Just the last three calls are compared; what precedes them is not
  // the subject here.
  EXPECT_EQ(Log(log.end() - 3, log.end()), (Log{"1700 256 0000FF 00FF00 FF0000 000000", "1409 0xCC",
                                                "1701 4x2 stride 4 bpp 8 pal 256 at 10 10 4 2"}));
}

TEST_F(Drawing, ImagesWithMasksAndOneBitSources) {
  std::vector<BYTE> bits = {0xF0, 0, 0, 0, 0x0F, 0, 0, 0};
  std::vector<BYTE> src = Bitmap(0, 0, 8, 2, 4, {0x000000, 0xFFFFFF}, bits);
  std::vector<BYTE> mask = Bitmap(0, 0, 16, 4, 4, {}, std::vector<BYTE>(16, 0xFF));
  std::vector<BYTE> rec(20, 0);
  rec[0] = 66;
  rec[1] = 3;
  rec[2] = 0xCC;
  rec[3] = 0xAA;
  LONG dest[4] = {0, 0, 8, 2};
  std::memcpy(&rec[4], dest, 16);
  LONG srcRect[4] = {0, 0, 8, 2};
  // The mask is 16 x 4 and is read from this point on, which leaves the 12 x 3 seen in the log. A
  // wrong offset would show up in that size.
  LONG origin[2] = {4, 1};
  ASSERT_TRUE(DsplImageB(C(), rec.data(), src.data(), reinterpret_cast<BYTE*>(srcRect), mask.data(),
                         reinterpret_cast<BYTE*>(origin)));
  EXPECT_EQ(TakeLog(), (Log{"1406 none 1", "1405 0 0 0 0", "1405 255 255 255 1", "1700 2 000000 FFFFFF",
                            "1409 0xCC", "1410 0xAA", "1707 mask 12x3 stride 2 image 8x2 bpp 1 at 0 0 8 2"}));
  // A source of an unknown format fails the call.
  std::vector<BYTE> bad = Bitmap(4, 0, 2, 2, 4, {}, std::vector<BYTE>(8, 0));
  // Back to the form without a mask, since none is passed below; the unknown format is then the
  // reason for the failure.
  rec[1] = 1;
  EXPECT_FALSE(DsplImageB(C(), rec.data(), bad.data(), reinterpret_cast<BYTE*>(srcRect), nullptr, nullptr));
}

TEST_F(Drawing, GlyphsRegisterDrawAndFree) {
  // The colour starts at byte 1 in the order red, green, blue: 0x10, 0x20, 0x30 are logged as 16
  // 32 48.
  BYTE text[4] = {99, 0x10, 0x20, 0x30};
  ASSERT_TRUE(DsplSetTextColor(C(), text));
  // Record head of a short glyph at (40, 50), glyph header slot 3 (not yet realised), 8x2.
  std::vector<BYTE> head = {35, 0, 12, 0, 40, 0, 50, 0};
  std::vector<BYTE> glyph = {3, 0, 2, 0, 8, 0, 2, 0, 0xFF, 0x81};
  ASSERT_TRUE(DsplGlyph16(C(), head.data(), glyph.data()));
  // The slot word becomes 0x8003, so the second call draws without registering; the log holds one
  // 1704 but two 1705 entries.
  glyph[1] = 0x80;  // realised
  ASSERT_TRUE(DsplGlyph16(C(), head.data(), glyph.data()));
  // Slots count from 1 and engine indexes from 0, hence the 2 in the log.
  ASSERT_TRUE(DsplFreeGlyph(C(), nullptr, 3));
  // Slot 0 bypasses the glyph store: the same bits go out as a bitmap, with stride 2 / 2 = 1.
  std::vector<BYTE> direct = {0, 0, 2, 0, 8, 0, 2, 0, 0xFF, 0x81};
  ASSERT_TRUE(DsplGlyph16(C(), head.data(), direct.data()));
  std::vector<BYTE> empty = {0, 0, 0, 0, 8, 0, 0, 0};
  ASSERT_TRUE(DsplGlyph16(C(), head.data(), empty.data())) << "a glyph of no rows is no division by zero";
  // The colour is logged once for all the glyphs, because repeating the same text colour sends
  // nothing.
  EXPECT_EQ(TakeLog(), (Log{"1405 16 32 48 0", "1704 0 8 2 2 2", "1705 40 50 2", "1705 40 50 2", "1706 2",
                            "1702 8x2 stride 1 at 40 50 0"}));
}

TEST_F(Drawing, OpaqueTextRectangles) {
  // Edges 5, 6, 25, 16 give a size of 20 x 10, and the colour bytes from offset 8 on give 17 34
  // 51.
  BYTE opaque[12] = {5, 0, 6, 0, 25, 0, 16, 0, 0x11, 0x22, 0x33, 0};
  ASSERT_TRUE(DsplTextRect16(C(), nullptr, nullptr, opaque, nullptr));
  // Left equals right, so the call succeeds without sending even its colour. The null rectangle
  // after it behaves the same, and only the first call reaches the log.
  BYTE none[12] = {5, 0, 6, 0, 5, 0, 16, 0, 0, 0, 0, 0};
  ASSERT_TRUE(DsplTextRect16(C(), nullptr, nullptr, none, nullptr));
  ASSERT_TRUE(DsplTextRect16(C(), nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(TakeLog(), (Log{"1405 17 34 51 0", "1206 5 6 20 10", "1409 0xF0", "1301 0"}));
}

}  // namespace
}  // namespace dspltest
