// The page preview: the geometry of the sheet picture, the captions, and
// pictures of the preview alone for a table of settings.
#include <cstring>
#include <functional>
#include <map>

#include "ui/pages/tests/paper_fixture.h"

namespace {

using papertest::PaperTest;
using papertest::PreviewBench;

// Takes its numbers in the order left, top, right, bottom. The margin test uses the same four
// fields as distances from the paper's edges, so there a right smaller than the left is nothing
// odd.
tagMyRect R(LONG l, LONG t, LONG r, LONG b) { return tagMyRect{l, t, r, b}; }
bool Same(const tagMyRect& a, const tagMyRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// Spells out a rectangle for the failure message, since Same() yields just true or false.
std::string Text(const tagMyRect& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

// Adds nothing to the fixture. It gives these tests their own group name and inherits printer_ and
// the helpers that choose a model or store a user paper.
class Preview : public PaperTest {};

TEST_F(Preview, MarginsThePreviewShows) {
  uitest::Loaded model(printer_);
  ASSERT_TRUE(model.ok);
  const tagMyRect in = R(10, 20, 30, 60);  // the first paper's top margin is 42
  struct Case {
    const char* what;
    // The bits are tried one at a time: 0x1 zeroes top and bottom, 0x2 left and right, 0x4 all
    // four.
    WORD sourceFlags;
    // 1 leaves the margins uneven. 2 makes opposite margins equal by raising the smaller to the
    // larger: left 10 and right 30 become 30 and 30, top 20 and bottom 60 become 60 and 60.
    LONG centring;
    WORD rotate;
    // 3 marks a postcard, whose vertical centring does not simply take the larger margin. The
    // bottom is compared with the first paper's top, 42. A bottom of 60 is 18 more, so the top
    // grows from 20 to 38. A bottom of 30 is 12 less, so the bottom itself grows to 42 and the top
    // stays 20.
    WORD type;
    // Turning by 180 degrees swaps left with right and top with bottom, so 10, 20, 30, 60 becomes
    // 30, 60, 10, 20. Centred margins are already symmetric, so the same swap leaves them as they
    // were.
    tagMyRect in, out;
  } cases[] = {
      {"as they are", 0, 1, 0, 0, in, R(10, 20, 30, 60)},
      {"roll paper has no top and bottom", 0x1, 1, 0, 0, in, R(10, 0, 30, 0)},
      {"wider printing drops the sides", 0x2, 1, 0, 0, in, R(0, 20, 0, 60)},
      {"borderless drops all four", 0x4, 1, 0, 0, in, R(0, 0, 0, 0)},
      {"centred", 0, 2, 0, 0, in, R(30, 60, 30, 60)},
      {"centred postcard, bottom above the first paper's top", 0, 2, 0, 3, in, R(30, 38, 30, 60)},
      {"centred postcard, bottom below it", 0, 2, 0, 3, R(10, 20, 30, 30), R(30, 20, 30, 42)},
      {"turned by 180 degrees", 0, 1, 1, 0, in, R(30, 60, 10, 20)},
      {"centred and turned", 0, 2, 1, 0, in, R(30, 60, 30, 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each row keeps one row's flags from reaching the next.
    tagKVDEVMODE dm = model.dm;
    dm.sourceFlags = c.sourceFlags;
    dm.marginMode = c.centring;
    dm.rotate180 = c.rotate;
    tagMyRect out{};
    CalMarginRect(&dm, &c.in, &out, c.type, &model.data);
    EXPECT_TRUE(Same(out, c.out)) << Text(out);
  }
}

TEST_F(Preview, SampleImagesFollowLayoutOrderAndPaperShape) {
  uitest::Loaded model(printer_);
  ASSERT_TRUE(model.ok);
  struct Case {
    const char* what;
    SHORT orientation, layout;
    // Bit 0x1 runs the pages right to left, bit 0x2 runs them down before across. 0x100 asks for
    // border lines and must not disturb the order. With a single page the order has no effect,
    // which is why the landscape row can pass 3.
    WORD order;
    SHORT paper;
    // One image per cell, cells counted in reading order. Page one is 9050 in the portrait set and
    // 9150 in the landscape set. For order 3 the list 9052, 9050, 9053, 9051 puts page one at the
    // top right, page two below it and page three at the top left.
    std::vector<INT> ids;
  } cases[] = {
      {"one portrait page", 1, 1, 0, 9, {9050}},
      {"one landscape page", 2, 1, 3, 9, {9150}},
      {"two pages", 1, 2, 0, 9, {9050, 9051}},
      {"two pages right to left", 1, 2, 1, 9, {9051, 9050}},
      {"four pages across", 1, 3, 0, 9, {9050, 9051, 9052, 9053}},
      {"four pages across, right to left", 1, 3, 1, 9, {9051, 9050, 9053, 9052}},
      {"four pages down", 1, 3, 2, 9, {9050, 9052, 9051, 9053}},
      {"four pages down, right to left", 1, 3, 3, 9, {9052, 9050, 9053, 9051}},
      {"border lines do not change the order", 1, 3, 0x103, 9, {9052, 9050, 9053, 9051}},
      {"a paper wider than long takes the other set", 1, 1, 0, KV_PAPER_CUSTOM, {9150}},
      {"and so in landscape", 2, 2, 0, KV_PAPER_CUSTOM, {9050, 9051}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tagKVDEVMODE dm = model.dm;
    dm.dm.dmOrientation = c.orientation;
    dm.layoutMode = c.layout;
    dm.layoutFlags = c.order;
    dm.dm.dmPaperSize = c.paper;
    dm.userPaperUnit = 1;
    // The user size is 3000 by 1500, wider than long, so portrait picks the landscape images and
    // landscape the portrait ones. It is set for every row, but the A4 rows must come out as if it
    // were absent.
    dm.userPaperWidth = 3000;
    dm.userPaperLength = 1500;
    INT ids[4] = {};
    CalcBitmapID(&dm, ids, &model.data);
    // Checks just the cells a row lists; the slots a smaller layout leaves over are not compared.
    for (size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(ids[i], c.ids[i]) << "cell " << i;
  }
}

TEST_F(Preview, SheetAndCellsOfTheLayouts) {
  uitest::Loaded model(printer_);
  ASSERT_TRUE(model.ok);
  tagKVDEVMODE dm = model.dm;
  // Document and output paper are both A4 and no output flag is set, so the shapes checked below
  // come from orientation and layout alone.
  dm.dm.dmPaperSize = 9;
  dm.outputPaper = 9;
  dm.outputFlags = 0;
  dm.marginMode = 1;
  dm.sourceFlags = 0;
  // Works on the shared dm by reference, so each call has to set both orientation and layout, or
  // the previous picture's values would carry over.
  auto picture = [&](SHORT orientation, SHORT layout) {
    dm.dm.dmOrientation = orientation;
    dm.layoutMode = layout;
    tagPREVIEWINFO info{};
    info.rcArea = R(0, 0, 150, 273);
    CalPrevPaperInfo(&dm, &info, &model.data);
    return info;
  };
  // A portrait A4 stands in the base square, the square of the area's
  // middle three fifths.
  tagPREVIEWINFO one = picture(1, 1);
  // Across, a fifth of the 150 wide area is 30, so the middle three fifths run from 30 to 120.
  EXPECT_TRUE(Same(one.rcBase, R(30, 43, 120, 131))) << Text(one.rcBase);
  // The sheet's long side spans the full height of the base, and its width follows from the
  // paper's shape.
  EXPECT_EQ(one.rcPPaper.top, one.rcBase.top);
  EXPECT_EQ(one.rcPPaper.bottom, one.rcBase.bottom);
  EXPECT_LT(one.rcPPaper.right - one.rcPPaper.left, one.rcPPaper.bottom - one.rcPPaper.top);
  // With one page per sheet the single cell is the printable area drawn in by one pixel on each
  // side.
  EXPECT_TRUE(Same(one.rcLPaper[0], R(one.rcPPage.left + 1, one.rcPPage.top + 1, one.rcPPage.right - 1,
                                      one.rcPPage.bottom - 1)));
  // Two portrait pages lie side by side on a sheet turned across.
  tagPREVIEWINFO two = picture(1, 2);
  EXPECT_GT(two.rcPPaper.right - two.rcPPaper.left, two.rcPPaper.bottom - two.rcPPaper.top);
  EXPECT_EQ(two.rcLPaper[0].top, two.rcLPaper[1].top);
  // Strictly less, so cells that touch or overlap fail as well as cells in the wrong order.
  EXPECT_LT(two.rcLPaper[0].right, two.rcLPaper[1].left);
  // Two landscape pages are stacked on an upright sheet.
  tagPREVIEWINFO stacked = picture(2, 2);
  EXPECT_LT(stacked.rcPPaper.right - stacked.rcPPaper.left, stacked.rcPPaper.bottom - stacked.rcPPaper.top);
  EXPECT_EQ(stacked.rcLPaper[0].left, stacked.rcLPaper[1].left);
  EXPECT_LT(stacked.rcLPaper[0].bottom, stacked.rcLPaper[1].top);
  // Four pages fill the quadrants in reading order; each page keeps the
  // document's shape inside its cell.
  tagPREVIEWINFO four = picture(1, 3);
  EXPECT_LT(four.rcLPaper[0].right, four.rcLPaper[1].left);
  EXPECT_LT(four.rcLPaper[0].bottom, four.rcLPaper[2].top);
  for (int i = 0; i < 4; ++i) {
    const tagMyRect& p = four.rcLPage[i];
    const tagMyRect& c = four.rcLPaper[i];
    // Touching the cell's edge is allowed here, because a page that fills its cell in one
    // direction shares those edges.
    EXPECT_TRUE(p.left >= c.left && p.right <= c.right && p.top >= c.top && p.bottom <= c.bottom) << i;
    // 297 / 210 within a pixel or two.
    const double shape = double(p.bottom - p.top) / double(p.right - p.left);
    // 4209 / 2976 is about 1.414. The tolerance absorbs rounding to whole pixels: a page 30 wide
    // that comes out 43 high instead of 42 gives 1.433 and still passes. The casts to double
    // matter, as integer division would give 1.
    EXPECT_NEAR(shape, 4209.0 / 2976.0, 0.08) << i;
  }
}

TEST_F(Preview, EmptyExtentsDivideByNothing) {
  uitest::Loaded model(printer_);
  ASSERT_TRUE(model.ok);
  tagKVDEVMODE dm = model.dm;
  // A paper id that no table holds leaves the zeroed sizes: every scale is
  // guarded.
  dm.dm.dmPaperSize = 12345;
  dm.outputPaper = 12345;
  dm.outputFlags = 0;
  // Each layout is run with the unknown paper, since one, two and four pages divide the sheet
  // differently.
  for (SHORT layout : {1, 2, 3}) {
    dm.layoutMode = layout;
    tagPREVIEWINFO info{};
    info.rcArea = R(0, 0, 150, 273);
    CalPrevPaperInfo(&dm, &info, &model.data);
    EXPECT_EQ(info.ptModPPaper.x, 0);
    EXPECT_EQ(info.rcPPaper.right - info.rcPPaper.left, 0) << layout;
  }
  // An area of nothing.
  tagPREVIEWINFO info{};
  // Back to a known paper, so that now the area is what is empty: info is zeroed and rcArea is not
  // filled in. The layout is still 3 from the loop's last round.
  dm.dm.dmPaperSize = 9;
  dm.outputPaper = 9;
  // Nothing about the result is checked; the call just has to return without dividing by zero.
  CalPrevPaperInfo(&dm, &info, &model.data);
  // With the same paper on both sides, fitting changes nothing and the zoom is 100 percent.
  EXPECT_EQ(CalZoomFitPage(&dm, &model.data), 100);
}

TEST_F(Preview, ShortEdgesOfThePrintableAreaDrawNothing) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = 40;
  // A negative height stores the rows from the top down.
  bi.bmiHeader.biHeight = -40;
  bi.bmiHeader.biPlanes = 1;
  // At 32 bits a pixel is exactly one uint32_t and the rows need no padding, which lets inked()
  // walk the picture as one array of 40 * 40 values.
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bm, nullptr);
  // The previous bitmap is kept because a bitmap has to be selected out of its device context
  // before it can be deleted.
  HGDIOBJ old = SelectObject(dc, bm);
  auto inked = [&] {
    const auto* p = static_cast<const uint32_t*>(bits);
    int n = 0;
    // The mask drops the top byte, which holds no colour in this format, so a white pixel counts
    // as blank whatever that byte contains.
    for (int i = 0; i < 40 * 40; ++i) n += (p[i] & 0xFFFFFF) != 0xFFFFFF;
    return n;
  };
  // Whitens the whole bitmap before each row, or the ink of an earlier rectangle would be counted
  // again.
  auto clear = [&] { PatBlt(dc, 0, 0, 40, 40, WHITENESS); };
  struct Case {
    const char* what;
    tagMyRect r;
    // Whether any ink is expected. A rectangle with equal top and bottom still draws a line as
    // long as it has width. Once the width is gone too, or the edges are reversed, nothing may
    // appear.
    bool anything;
  } cases[] = {
      {"an ordinary area", R(5, 5, 30, 30), true},
      {"squeezed to a line across", R(5, 10, 30, 10), true},
      {"turned inside out", R(30, 30, 5, 5), false},
      {"one pixel", R(10, 10, 10, 10), false},
      {"far outside", R(-100000, -100000, -200000, -200000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    DrawPPageRect(dc, &c.r);
    EXPECT_EQ(inked() > 0, c.anything);
  }
  SelectObject(dc, old);
  DeleteObject(bm);
  DeleteDC(dc);
}

TEST_F(Preview, CaptionTexts) {
  // Stored before the bench is built. The rows that use paper id 768 expect to find it under this
  // name.
  StoreUserPaper("My card");
  PreviewBench bench(printer_);
  ASSERT_TRUE(bench.Ok());
  struct Case {
    const char* what;
    std::function<void(tagKVDEVMODE&, tagUIInstanceInfo&)> set;
    // The whole list in order: document paper, then zoom or source remark, then output paper. An
    // entry of "%" stands for a computed percentage, of which just the final sign is checked.
    // Source flags 0x6 hold both the wide and the borderless bit, and the wide caption wins.
    std::vector<std::string> top;
    // Lists just the lines a row cares about; an empty string demands that the line be blank.
    std::map<int, std::string> bottom;  // line (1 lowest) and its text
  } cases[] = {
      {"the defaults", [](tagKVDEVMODE&, tagUIInstanceInfo&) {}, {"A4"},
       {{1, "Unidirectional printing"}, {2, "Weaving: off"}, {3, "Colour: automatic"}, {4, "360 dpi"}}},
      {"fit onto another paper",
       [](tagKVDEVMODE& dm, tagUIInstanceInfo&) {
         dm.dm.dmPaperSize = 11;
         dm.outputPaper = 9;
         // 3 fits the page to the output paper, so the percentage is calculated from the two
         // sizes. With 9, as in the next row, it is taken from zoomPercent and can be compared
         // exactly.
         dm.outputFlags = 3;
       },
       {"A5", "%", "A4"}, {}},
      {"onto the user's paper",
       [](tagKVDEVMODE& dm, tagUIInstanceInfo&) {
         dm.outputPaper = 768;
         dm.outputFlags = 9;
         dm.zoomPercent = 55;
       },
       {"A4", "55%", "My card"}, {}},
      {"a user paper as the document",
       [](tagKVDEVMODE& dm, tagUIInstanceInfo&) { dm.dm.dmPaperSize = static_cast<SHORT>(dm.outputPaper = 768); },
       {"My card"}, {}},
      {"a borderless source", [](tagKVDEVMODE& dm, tagUIInstanceInfo&) { dm.sourceFlags = 0x4; },
       {"A4", "Borderless"}, {}},
      {"a wider source", [](tagKVDEVMODE& dm, tagUIInstanceInfo&) { dm.sourceFlags = 0x6; },
       {"A4", "Wide printing"}, {}},
      {"bidirectional, super high speed, photo enhance",
       [](tagKVDEVMODE&, tagUIInstanceInfo& d) {
         // The weaving caption has three states: "off" by default, "on" for 0x1 and "fast" for
         // 0x7.
         d.curPreset.OptionBits = 0x7;
         d.curPreset.ColorManagement = 2;
       },
       {"A4"}, {{1, "Bidirectional printing"}, {2, "Weaving: fast"}, {3, "Colour: photo enhance"}}},
      {"high speed, ink limit", [](tagKVDEVMODE&, tagUIInstanceInfo& d) {
         d.curPreset.OptionBits = 0x1;
         d.curPreset.ColorManagement = 3;
       },
       {"A4"}, {{2, "Weaving: on"}, {3, "Colour: ink limit"}}},
      {"no colour adjustment wins", [](tagKVDEVMODE&, tagUIInstanceInfo& d) {
         d.curPreset.ColorManagement = 2;
         // Colour management 2 alone would read "photo enhance"; colour matching 3 overrides it.
         d.curPreset.ColorMatching = 3;
       },
       {"A4"}, {{3, "Colour: no adjustment"}}},
      {"colour mode 1 has no line", [](tagKVDEVMODE&, tagUIInstanceInfo& d) { d.curPreset.ColorManagement = 1; },
       {"A4"}, {{3, ""}}},
      {"a custom setting names its own record", [](tagKVDEVMODE&, tagUIInstanceInfo& d) {
         // With the custom preset number, MedResIndex selects the resolution record, and record 2
         // gives "1440 dpi" in place of the default "360 dpi".
         d.curPreset.PresetNo = KV_PRESET_CUSTOM;
         d.curPreset.MedResIndex = 2;
       },
       {"A4"}, {{4, "1440 dpi"}}},
      {"a record that does not exist", [](tagKVDEVMODE&, tagUIInstanceInfo& d) {
         d.curPreset.PresetNo = KV_PRESET_CUSTOM;
         // An index with no record leaves the resolution line blank, while the weaving line still
         // reads "off".
         d.curPreset.MedResIndex = 999;
       },
       {"A4"}, {{2, "Weaving: off"}, {4, ""}}},
  };
  // One bench serves all the rows, so its starting state is saved here and put back before each
  // row.
  const tagKVDEVMODE dm0 = bench.dm;
  const PTR_PRESETSTRUCT preset0 = bench.data.curPreset;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bench.dm = dm0;
    bench.data.curPreset = preset0;
    c.set(bench.dm, bench.data);
    bench.Settle();
    char lines[3][KV_CAPTION_CHARS];
    const int n = KVTopCaptions(&bench.dm, &bench.data, lines);
    // Stops the row on a wrong count, because the loop below uses n to index c.top and would run
    // past its end.
    ASSERT_EQ(n, static_cast<int>(c.top.size()));
    for (int i = 0; i < n; ++i) {
      if (c.top[i] == "%") EXPECT_EQ(std::string(lines[i]).back(), '%');
      else EXPECT_EQ(lines[i], c.top[i]);
    }
    for (const auto& [line, expected] : c.bottom) {
      char text[KV_CAPTION_CHARS];
      KVBottomCaption(line, &bench.dm, &bench.data, text, sizeof text);
      // One side is a std::string, so this compares the characters and not two addresses.
      EXPECT_EQ(text, expected) << "line " << line;
    }
  }
}

TEST_F(Preview, ResolutionNamesKeepTheirRemarkInCustomModeOnly) {
  UsePaperModel();
  PreviewBench bench(printer_);
  ASSERT_TRUE(bench.Ok());
  // A custom preset makes MedResIndex choose the record, so the name is the same in every mode
  // tried and just presetGroup varies.
  bench.data.curPreset.PresetNo = KV_PRESET_CUSTOM;
  bench.data.curPreset.MedResIndex = 2;  // "1440 dpi - photo quality"
  char text[KV_CAPTION_CHARS];
  // In these modes the name is cut before " - ", so the remark goes and "1440 dpi" is left.
  for (LONG mode : {1, 3}) {
    bench.dm.presetGroup = mode;
    KVBottomCaption(4, &bench.dm, &bench.data, text, sizeof text);
    EXPECT_STREQ(text, "1440 dpi") << mode;
  }
  // The custom mode, and a mode not yet chosen, which shows as custom.
  for (LONG mode : {2, 0}) {
    bench.dm.presetGroup = mode;
    KVBottomCaption(4, &bench.dm, &bench.data, text, sizeof text);
    EXPECT_STREQ(text, "1440 dpi - photo quality") << mode;
  }
}

// A plain TEST, as it works on strings alone and needs neither printer nor model.
TEST(PreviewNames, ShortPaperNames) {
  struct Case {
    const char* text;
    // The rows fit a cut at the first space followed by a digit. "Envelope #10 4 1/8 x 9 1/2 in"
    // survives its first space because "#" follows, and is cut before the 4. "Size 2" loses its
    // number by the same rule.
    const char* shortName;
  } names[] = {{"A4 210 x 297 mm", "A4"},
               {"Envelope #10 4 1/8 x 9 1/2 in", "Envelope #10"},
               {"Letter", "Letter"},
               {"B5 (JIS) 182 x 257 mm", "B5 (JIS)"},
               {"Size 2", "Size"},
               {"", ""}};
  for (const auto& n : names) {
    char text[64];
    // KVShortPaperName shortens the text in place, so it needs a writable copy, not the literal.
    std::snprintf(text, sizeof text, "%s", n.text);
    KVShortPaperName(text);
    EXPECT_STREQ(text, n.shortName);
  }
}

// Pictures of the preview alone: layouts, orientations, scaling, sources.
TEST_F(Preview, PicturesFollowTheSettings) {
  StoreUserPaper("My card");
  struct Case {
    // Serves as the trace text and as the name of the golden picture, so renaming a row means
    // renaming its picture too.
    const char* name;
    // Chooses the printer model. The rows that name a bin through kFeederEdges or kRoll ask for
    // the paper model.
    bool paperModel;
    std::function<void(tagKVDEVMODE&, tagUIInstanceInfo&)> set;
  } cases[] = {
      {"preview-a4-portrait", false, [](tagKVDEVMODE&, tagUIInstanceInfo&) {}},
      {"preview-a4-landscape", false, [](tagKVDEVMODE& dm, tagUIInstanceInfo&) { dm.dm.dmOrientation = 2; }},
      {"preview-landscape-turned", false,
       [](tagKVDEVMODE& dm, tagUIInstanceInfo&) {
         dm.dm.dmOrientation = 2;
         dm.rotate180 = 1;
       }},
      {"preview-two-up", false, [](tagKVDEVMODE& dm, tagUIInstanceInfo&) { dm.layoutMode = 2; }},
      {"preview-two-up-landscape", false,
       [](tagKVDEVMODE& dm, tagUIInstanceInfo&) {
         dm.layoutMode = 2;
         dm.dm.dmOrientation = 2;
       }},
      {"preview-four-up-down", false,
       [](tagKVDEVMODE& dm, tagUIInstanceInfo&) {
         dm.layoutMode = 3;
         // Border lines, 0x100, together with the order that runs down first, 0x2.
         dm.layoutFlags = 0x102;
       }},
      {"preview-fit-a5-on-a4", false,
       [](tagKVDEVMODE& dm, tagUIInstanceInfo&) {
         dm.dm.dmPaperSize = 11;
         dm.outputPaper = 9;
         dm.outputFlags = 3;
       }},
      {"preview-half-size", false,
       [](tagKVDEVMODE& dm, tagUIInstanceInfo&) {
         dm.outputFlags = 9;
         dm.zoomPercent = 50;
       }},
      {"preview-two-up-free-ratio", false,
       [](tagKVDEVMODE& dm, tagUIInstanceInfo&) {
         dm.layoutMode = 2;
         dm.layoutFlags = 0x100;
         dm.outputFlags = 9;
         dm.zoomPercent = 80;
       }},
      {"preview-duplex-left", false,
       [](tagKVDEVMODE& dm, tagUIInstanceInfo&) {
         dm.dm.dmDuplex = 2;
         dm.bindingEdge = 0;
       }},
      {"preview-user-paper", false,
       [](tagKVDEVMODE& dm, tagUIInstanceInfo&) { dm.dm.dmPaperSize = static_cast<SHORT>(dm.outputPaper = 768); }},
      {"preview-wide-custom", false,
       [](tagKVDEVMODE& dm, tagUIInstanceInfo&) {
         dm.dm.dmPaperSize = KV_PAPER_CUSTOM;
         dm.outputPaper = KV_PAPER_CUSTOM;
         dm.userPaperUnit = 1;
         // Twice as wide as long, so a portrait document still gives a sheet lying across.
         dm.userPaperWidth = 2000;
         dm.userPaperLength = 1000;
       }},
      {"preview-manual-feed", false, [](tagKVDEVMODE& dm, tagUIInstanceInfo&) { dm.dm.dmDefaultSource = 4; }},
      {"preview-large-onto-a4", true,
       [](tagKVDEVMODE& dm, tagUIInstanceInfo&) {
         dm.dm.dmPaperSize = 8;
         dm.outputPaper = 9;
         dm.outputFlags = 3;
       }},
      {"preview-borderless", true,
       [](tagKVDEVMODE& dm, tagUIInstanceInfo&) {
         dm.binIndex = papertest::kFeederEdges;
         dm.dm.dmDefaultSource = 259;
         // The bin, the source id and the source flags are set together, so that all three
         // describe the same borderless feed.
         dm.sourceFlags = 0x4;
       }},
      {"preview-roll", true,
       [](tagKVDEVMODE& dm, tagUIInstanceInfo&) {
         dm.binIndex = papertest::kRoll;
         dm.dm.dmDefaultSource = 256;
         dm.sourceFlags = 0x1;
         dm.dm.dmPaperSize = 280;
         dm.outputPaper = 280;
       }},
      {"preview-envelope", true,
       [](tagKVDEVMODE& dm, tagUIInstanceInfo&) {
         dm.dm.dmPaperSize = 20;
         dm.outputPaper = 20;
         dm.dm.dmOrientation = 2;
       }},
      {"preview-postcard-centred", true,
       [](tagKVDEVMODE& dm, tagUIInstanceInfo&) {
         dm.dm.dmPaperSize = 43;
         dm.outputPaper = 43;
         // Centred margins on a postcard, the combination for which the margin test expects its
         // own vertical rule.
         dm.marginMode = 2;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The model is chosen before the bench is built on printer_, and again for every row, since
    // the rows differ in it.
    UseModel(c.paperModel);
    // A new bench per row, so unlike the caption test nothing has to be saved and restored.
    PreviewBench bench(printer_);
    ASSERT_TRUE(bench.Ok());
    c.set(bench.dm, bench.data);
    // Runs after the row's changes and before drawing, the same order the caption test keeps.
    bench.Settle();
    kv::raster::Bitmap picture = bench.Render();
    EXPECT_GOLDEN(c.name, picture.View());
  }
}

}  // namespace
