// User-mode drawing: objects and contexts, and golden pictures of blits,
// pens, regions, turned text and monochrome masks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/kvgdi.h"
#include "platform/gdi/kvgdi_control.h"
#include "platform/raster/kvraster.h"
#include "platform/testing/kvgolden.h"
#include "platform/user/kvuser.h"

namespace {

// A memory context with a white 24-bit canvas selected.
struct Canvas {
  HDC dc = nullptr;
  HBITMAP bm = nullptr;
  // The bitmap the context started with, kept so that the destructor can take bm out again.
  HGDIOBJ old = nullptr;
  void* bits = nullptr;
  Canvas(int w, int h, int bpp = 24) {
    dc = CreateCompatibleDC(nullptr);
    // Has room for two colours after the header, which only the 1-bit form needs.
    std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD));
    auto* bmi = (BITMAPINFO*)info.data();
    bmi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi->bmiHeader.biWidth = w;
    // A negative height makes the rows top-down, so bits starts at the top left pixel.
    bmi->bmiHeader.biHeight = -h;
    bmi->bmiHeader.biPlanes = 1;
    bmi->bmiHeader.biBitCount = (WORD)bpp;
    // Colour 0 is already black because the vector is zeroed.
    if (bpp == 1) bmi->bmiColors[1] = RGBQUAD{255, 255, 255, 0};
    bm = CreateDIBSection(dc, bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    old = SelectObject(dc, bm);
    PatBlt(dc, 0, 0, w, h, WHITENESS);
  }
  ~Canvas() {
    // The order matters: a selected bitmap cannot be deleted, so it is swapped out first, and a
    // leftover would upset the live object count.
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
  }
  // The view belongs to the context, so it is for use only while the canvas exists.
  const kv::raster::BitmapView& View() const { return *kv::gdi::DcSurface(dc); }
};

TEST(Gdi, ObjectsAndContexts) {
  // Compared again at the end of the test. The inner block makes the canvas's destructor run
  // before that comparison.
  size_t before = kv::gdi::LiveObjects();
  {
    Canvas c(10, 10);
    HPEN pen = CreatePen(PS_DOT, 1, RGB(1, 2, 3));
    LOGPEN lp;
    ASSERT_EQ(GetObjectA(pen, sizeof lp, &lp), (int)sizeof lp);
    EXPECT_EQ(lp.lopnStyle, (UINT)PS_DOT);
    EXPECT_EQ(lp.lopnColor, RGB(1, 2, 3));
    HGDIOBJ oldPen = SelectObject(c.dc, pen);
    EXPECT_EQ(oldPen, GetStockObject(BLACK_PEN));
    EXPECT_EQ(GetObjectType(c.dc), (DWORD)OBJ_MEMDC);
    EXPECT_EQ(GetObjectType(GetStockObject(WHITE_BRUSH)), (DWORD)OBJ_BRUSH);
    // A selected bitmap cannot be deleted or selected elsewhere.
    EXPECT_FALSE(DeleteObject(c.bm));
    HDC other = CreateCompatibleDC(c.dc);
    EXPECT_EQ(SelectObject(other, c.bm), nullptr);
    DeleteDC(other);
    BITMAP bm;
    ASSERT_EQ(GetObjectA(c.bm, sizeof bm, &bm), (int)sizeof bm);
    EXPECT_EQ(bm.bmWidth, 10);
    EXPECT_EQ(bm.bmBitsPixel, 24);
    EXPECT_EQ(bm.bmBits, c.bits);
    // Saved states come back in order.
    SetTextColor(c.dc, RGB(9, 9, 9));
    // The saved state holds both the text colour and the pen; the two changes after it must be
    // undone by one RestoreDC.
    int level = SaveDC(c.dc);
    SetTextColor(c.dc, RGB(7, 7, 7));
    SelectObject(c.dc, GetStockObject(NULL_PEN));
    EXPECT_TRUE(RestoreDC(c.dc, level));
    EXPECT_EQ(GetTextColor(c.dc), RGB(9, 9, 9));
    EXPECT_EQ(GetCurrentObject(c.dc, OBJ_PEN), pen);
    // The only saved state has just been restored, so there is no level 5 to return to.
    EXPECT_FALSE(RestoreDC(c.dc, 5));
    // Frees the pen from the context so that the deletion below succeeds.
    SelectObject(c.dc, oldPen);
    EXPECT_TRUE(DeleteObject(pen));
    // The depth comes from the selected bitmap, while the display's context further down reports
    // 32.
    EXPECT_EQ(GetDeviceCaps(c.dc, BITSPIXEL), 24);
    EXPECT_EQ(GetDeviceCaps(c.dc, LOGPIXELSX), 96);
    // Pixels through the DIB section's own bits.
    SetPixel(c.dc, 1, 0, RGB(10, 20, 30));
    // Pixel 1 of a 24-bit row starts at byte 3. The bytes run blue, green, red, so p[0] is 30 and
    // p[2] is 10.
    const uint8_t* p = (const uint8_t*)c.bits + 3;
    EXPECT_EQ(p[0], 30);
    EXPECT_EQ(p[2], 10);
    EXPECT_EQ(GetPixel(c.dc, 1, 0), RGB(10, 20, 30));
  }
  HDC ic = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_NE(ic, nullptr);
  EXPECT_EQ(GetDeviceCaps(ic, BITSPIXEL), 32);
  DeleteDC(ic);
  // A failed creation must leave no object behind either, so it comes before the final count.
  EXPECT_EQ(CreateDCA("WINSPOOL", "Some printer", nullptr, nullptr), nullptr);
  EXPECT_EQ(kv::gdi::LiveObjects(), before);
}

TEST(Gdi, FreshMemoryContextMakesMonochromeBitmaps) {
  // A new memory context holds a monochrome bitmap, so bitmaps made to match it get 1 bit per
  // pixel.
  HDC dc = CreateCompatibleDC(nullptr);
  // A 2-colour DIB of a black square on white.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD c[2];
  } info{};
  info.h.biSize = sizeof(BITMAPINFOHEADER);
  info.h.biWidth = 8;
  info.h.biHeight = 2;  // bottom-up
  info.h.biPlanes = 1;
  info.h.biBitCount = 1;
  info.c[1] = RGBQUAD{255, 255, 255, 0};
  // Eight 1-bit pixels fill one byte, and each row is padded to 4, so the second row starts at
  // index 4.
  uint8_t bits[8] = {0x0F, 0, 0, 0, 0xF0, 0, 0, 0};  // bottom row, top row
  HBITMAP bm = CreateDIBitmap(dc, &info.h, CBM_INIT, bits, (BITMAPINFO*)&info, DIB_RGB_COLORS);
  ASSERT_NE(bm, nullptr);
  BITMAP o;
  GetObjectA(bm, sizeof o, &o);
  EXPECT_EQ(o.bmBitsPixel, 1);
  // Read back as a top-down 1-bit DIB.
  info.h.biHeight = -2;
  uint8_t out[8] = {};
  EXPECT_EQ(GetDIBits(dc, bm, 0, 2, out, (BITMAPINFO*)&info, DIB_RGB_COLORS), 2);
  // Read top-down, the rows swap places: the top one, 0xF0, now comes first and the bottom one,
  // 0x0F, is at index 4.
  EXPECT_EQ(out[0], 0xF0);
  EXPECT_EQ(out[4], 0x0F);
  // And a colour DIB of the same picture becomes the same mask.
  struct {
    BITMAPINFOHEADER h;
  } c24{};
  c24.h = info.h;
  c24.h.biBitCount = 24;
  c24.h.biHeight = 1;
  // Eight pixels of 3 bytes make 24, already a multiple of 4, so the row needs no padding.
  uint8_t row[24 + 0] = {};
  // Bytes 12 to 23 are pixels 4 to 7. White becomes 1 and black 0, which gives 00001111, the 0x0F
  // expected below.
  memset(row + 12, 0xFF, 12);  // black black black black white white white white
  HBITMAP mono = CreateDIBitmap(dc, &c24.h, CBM_INIT, row, (BITMAPINFO*)&c24, DIB_RGB_COLORS);
  ASSERT_NE(mono, nullptr);
  info.h.biHeight = 1;
  EXPECT_EQ(GetDIBits(dc, mono, 0, 1, out, (BITMAPINFO*)&info, DIB_RGB_COLORS), 1);
  EXPECT_EQ(out[0], 0x0F);
  DeleteObject(bm);
  DeleteObject(mono);
  DeleteDC(dc);
}

TEST(Gdi, RegionsAndClipping) {
  // A right triangle with legs of 20: a point is inside while x + y stays below 20, so (2,2) is in
  // and (18,18) is out.
  POINT tri[3] = {{0, 0}, {20, 0}, {0, 20}};
  HRGN a = CreatePolygonRgn(tri, 3, ALTERNATE);
  HRGN b = CreateRectRgn(5, 5, 30, 30);
  // Only a valid region for CombineRgn to overwrite; its own shape does not matter.
  HRGN c = CreateRectRgn(0, 0, 0, 0);
  EXPECT_TRUE(PtInRegion(a, 2, 2));
  EXPECT_FALSE(PtInRegion(a, 18, 18));
  // The slanted edge still cuts the square's corner, so the result is no rectangle, though its box
  // starts at the square's (5,5).
  EXPECT_EQ(CombineRgn(c, a, b, RGN_AND), COMPLEXREGION);
  RECT box;
  EXPECT_EQ(GetRgnBox(c, &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 5);
  EXPECT_EQ(box.top, 5);
  EXPECT_EQ(CombineRgn(c, b, nullptr, RGN_COPY), SIMPLEREGION);
  EXPECT_EQ(CombineRgn(c, b, b, RGN_DIFF), NULLREGION);
  // 99 is not a combine mode.
  EXPECT_EQ(CombineRgn(c, a, b, 99), ERROR);

  Canvas cv(40, 40);
  SelectClipRgn(cv.dc, b);
  DeleteObject(b);  // the context keeps its own copy
  // Narrows the clip to what both shapes share: columns 5 to 9 and rows 5 to 29.
  IntersectClipRect(cv.dc, 0, 0, 10, 40);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT all{0, 0, 40, 40};
  FillRect(cv.dc, &all, red);
  EXPECT_EQ(GetPixel(cv.dc, 4, 6), CLR_INVALID);  // outside the clip
  // GetPixel also obeys the clip, so it must be removed before the untouched pixels can be read.
  SelectClipRgn(cv.dc, nullptr);
  EXPECT_EQ(GetPixel(cv.dc, 4, 6), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(cv.dc, 6, 6), RGB(255, 0, 0));
  // The right edge of 10 is exclusive, so column 10 stays white.
  EXPECT_EQ(GetPixel(cv.dc, 10, 6), RGB(255, 255, 255));
  DeleteObject(red);
  DeleteObject(a);
  DeleteObject(c);
}

struct FontCount {
  int families = 0;
  bool sawSans = false;
};
int CALLBACK CountFamilies(const LOGFONTA* lf, const TEXTMETRICA* tm, DWORD type, LPARAM lp) {
  // The enumeration hands the caller's LPARAM back on each call; here it carries the counter.
  auto* f = (FontCount*)lp;
  ++f->families;
  if (strcmp(lf->lfFaceName, "DejaVu Sans") == 0) f->sawSans = true;
  EXPECT_EQ(type, (DWORD)TRUETYPE_FONTTYPE);
  EXPECT_GT(tm->tmHeight, 0);
  // A nonzero result continues the enumeration; 0 would stop it after the first font.
  return 1;
}

TEST(Gdi, FontsFollowLogicalHeights) {
  Canvas cv(10, 10);
  FontCount all, styles;
  // With no name the callback runs for each family; with a name, as below, it runs for the styles
  // of that one.
  EnumFontFamiliesA(cv.dc, nullptr, CountFamilies, (LPARAM)&all);
  EXPECT_GE(all.families, 1);
  EXPECT_TRUE(all.sawSans);
  EnumFontFamiliesA(cv.dc, "DejaVu Sans", CountFamilies, (LPARAM)&styles);
  EXPECT_GT(styles.families, 1);  // its styles
  FontCount none;
  EnumFontFamiliesA(cv.dc, "No Such Family", CountFamilies, (LPARAM)&none);
  EXPECT_EQ(none.families, 0);

  // A positive height asks for the whole cell, a negative one for the characters without internal
  // leading. For -20, tmHeight minus tmInternalLeading must lie between 19 and 21; the one pixel
  // allows for rounding.
  struct Case {
    LONG height;
    bool cell;
  } cases[] = {{-20, false}, {20, true}, {-13, false}, {40, true}};
  for (const auto& k : cases) {
    LOGFONTA lf{};
    lf.lfHeight = k.height;
    lf.lfWeight = FW_NORMAL;
    strcpy(lf.lfFaceName, "Arial");
    HFONT f = CreateFontIndirectA(&lf);
    HGDIOBJ old = SelectObject(cv.dc, f);
    TEXTMETRICA tm;
    ASSERT_TRUE(GetTextMetricsA(cv.dc, &tm));
    if (k.cell) EXPECT_NEAR(tm.tmHeight, k.height, 1) << k.height;
    else EXPECT_NEAR(tm.tmHeight - tm.tmInternalLeading, -k.height, 1) << k.height;
    SIZE one, two;
    GetTextExtentPoint32A(cv.dc, "W", 1, &one);
    GetTextExtentPoint32A(cv.dc, "WW", 2, &two);
    // Two equal letters must be exactly twice as wide as one, so advances are whole pixels and
    // nothing is added between them.
    EXPECT_EQ(two.cx, 2 * one.cx);
    EXPECT_EQ(one.cy, tm.tmHeight);
    SelectObject(cv.dc, old);
    DeleteObject(f);
  }
  LOGFONTA bold{};
  bold.lfHeight = -20;
  bold.lfWeight = FW_BOLD;
  bold.lfItalic = 1;
  HFONT bf = CreateFontIndirectA(&bold);
  SelectObject(cv.dc, bf);
  TEXTMETRICA tm;
  GetTextMetricsA(cv.dc, &tm);
  EXPECT_EQ(tm.tmWeight, FW_BOLD);
  EXPECT_EQ(tm.tmItalic, 1);
  // A stock font takes the bold one's place so that it can be deleted.
  SelectObject(cv.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(bf);
}

// Each cell: a striped destination, a disc as source, a hatched brush.
TEST(Gdi, GoldenRasterOperations) {
  const DWORD rops[] = {SRCCOPY, SRCAND, SRCPAINT, SRCINVERT, NOTSRCCOPY, SRCERASE, MERGECOPY,
                        MERGEPAINT, PATCOPY, PATINVERT, DSTINVERT, 0x00E20746, 0x00B8074A};
  const int n = (int)(sizeof rops / sizeof rops[0]);
  const int cell = 40;
  // Thirteen cells of 40 pixels in one row make a canvas 520 wide.
  Canvas cv(cell * n, cell);
  // The source: a blue disc on yellow.
  HDC src = CreateCompatibleDC(cv.dc);
  HBITMAP sbm = CreateCompatibleBitmap(cv.dc, cell, cell);
  HGDIOBJ sold = SelectObject(src, sbm);
  HBRUSH yellow = CreateSolidBrush(RGB(255, 255, 0));
  RECT sr{0, 0, cell, cell};
  FillRect(src, &sr, yellow);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  SelectObject(src, blue);
  // Without a pen the disc has no outline, so the source has just two colours.
  SelectObject(src, GetStockObject(NULL_PEN));
  Ellipse(src, 6, 6, 34, 34);
  HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(255, 0, 0));
  HBRUSH stripe = CreateSolidBrush(RGB(0, 160, 0));
  for (int i = 0; i < n; ++i) {
    // Four green rows alternate with four left white, so each operation meets two destination
    // colours.
    for (int y = 0; y < cell; y += 8) {
      RECT r{i * cell, y, i * cell + cell, y + 4};
      FillRect(cv.dc, &r, stripe);
    }
    HGDIOBJ ob = SelectObject(cv.dc, hatch);
    SetBkColor(cv.dc, RGB(255, 255, 255));
    // The 2-pixel margin leaves the untouched stripes visible around each result. The source
    // starts at 2 as well, which keeps the disc centred in the cell.
    EXPECT_TRUE(BitBlt(cv.dc, i * cell + 2, 2, cell - 4, cell - 4, src, 2, 2, rops[i])) << i;
    SelectObject(cv.dc, ob);
  }
  EXPECT_GOLDEN("gdi_rops", cv.View());
  SelectObject(src, sold);
  DeleteObject(sbm);
  // Blue is still selected in this context, so the context goes before the brushes are deleted.
  DeleteDC(src);
  for (HBRUSH b : {yellow, blue, hatch, stripe}) DeleteObject(b);
}

TEST(Gdi, GoldenPensAndShapes) {
  Canvas cv(200, 120);
  const int styles[] = {PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT};
  for (int i = 0; i < 5; ++i) {
    HPEN p = CreatePen(styles[i], 1, RGB(0, 0, 0));
    HGDIOBJ o = SelectObject(cv.dc, p);
    // The gaps of the odd styles, PS_DASH and PS_DASHDOT, are filled with the pink background
    // colour; those of the others let the canvas show.
    SetBkMode(cv.dc, i % 2 ? OPAQUE : TRANSPARENT);
    SetBkColor(cv.dc, RGB(255, 200, 200));
    MoveToEx(cv.dc, 5, 5 + i * 6, nullptr);
    LineTo(cv.dc, 195, 5 + i * 6);
    SelectObject(cv.dc, o);
    DeleteObject(p);
  }
  // A dotted rectangle with a hollow brush, a wide-pen ellipse, a polygon.
  HPEN dotted = CreatePen(PS_DOT, 0, RGB(0, 0, 255));
  HGDIOBJ op = SelectObject(cv.dc, dotted);
  // Keeps the first brush for the restore at the end; the later selection of fill does not save
  // what it replaces.
  HGDIOBJ ob = SelectObject(cv.dc, GetStockObject(NULL_BRUSH));
  SetBkMode(cv.dc, TRANSPARENT);
  Rectangle(cv.dc, 5, 40, 60, 110);
  SelectObject(cv.dc, op);
  DeleteObject(dotted);
  HPEN wide = CreatePen(PS_SOLID, 3, RGB(0, 128, 0));
  op = SelectObject(cv.dc, wide);
  HBRUSH fill = CreateSolidBrush(RGB(200, 220, 255));
  SelectObject(cv.dc, fill);
  Ellipse(cv.dc, 70, 40, 130, 110);
  SelectObject(cv.dc, op);
  DeleteObject(wide);
  POINT star[5] = {{165, 40}, {185, 105}, {135, 65}, {195, 65}, {145, 105}};
  // WINDING fills the star's centre, which ALTERNATE would leave empty.
  SetPolyFillMode(cv.dc, WINDING);
  Polygon(cv.dc, star, 5);
  RECT focus{140, 110, 196, 118};
  // Drawn by XOR, so a second call on the same rectangle would erase it.
  DrawFocusRect(cv.dc, &focus);
  SelectObject(cv.dc, ob);
  DeleteObject(fill);
  EXPECT_GOLDEN("gdi_pens", cv.View());
}

TEST(Gdi, GoldenRegions) {
  Canvas cv(120, 80);
  POINT tri[3] = {{10, 70}, {60, 5}, {110, 70}};
  HRGN a = CreatePolygonRgn(tri, 3, ALTERNATE);
  HRGN b = CreateRectRgn(35, 30, 85, 78);
  HRGN x = CreateRectRgn(0, 0, 0, 0);
  // Keeps the points that lie in exactly one of the triangle and the rectangle, so their overlap
  // stays white.
  CombineRgn(x, a, b, RGN_XOR);
  HBRUSH teal = CreateSolidBrush(RGB(0, 128, 128));
  // A stock object, and so not in the list deleted at the end.
  HBRUSH black = (HBRUSH)GetStockObject(BLACK_BRUSH);
  FillRgn(cv.dc, x, teal);
  FrameRgn(cv.dc, a, black, 1, 1);
  HBRUSH hatch = CreateHatchBrush(HS_BDIAGONAL, RGB(128, 0, 128));
  SetBkMode(cv.dc, TRANSPARENT);
  HRGN small = CreateRectRgn(2, 2, 30, 30);
  // The fill below covers the whole canvas, but the clip lets only the 28x28 corner through.
  SelectClipRgn(cv.dc, small);
  RECT r{0, 0, 120, 80};
  FillRect(cv.dc, &r, hatch);
  SelectClipRgn(cv.dc, nullptr);
  EXPECT_GOLDEN("gdi_regions", cv.View());
  for (HGDIOBJ o : {(HGDIOBJ)a, (HGDIOBJ)b, (HGDIOBJ)x, (HGDIOBJ)small, (HGDIOBJ)teal, (HGDIOBJ)hatch}) DeleteObject(o);
}

TEST(Gdi, GoldenTurnedText) {
  Canvas cv(240, 240);
  // Angles are in tenths of a degree, counterclockwise: 300 is 30 degrees and 2700 is 270.
  const int angles[] = {0, 300, 900, 1800, 2700};
  SetBkMode(cv.dc, TRANSPARENT);
  for (int i = 0; i < 5; ++i) {
    LOGFONTA lf{};
    lf.lfHeight = -18;
    lf.lfEscapement = angles[i];
    // Letters turn with their line, so both angles are equal.
    lf.lfOrientation = angles[i];
    lf.lfWeight = i == 1 ? FW_BOLD : FW_NORMAL;
    lf.lfUnderline = i == 1;
    lf.lfOutPrecision = OUT_TT_PRECIS;
    strcpy(lf.lfFaceName, "Arial");
    HFONT f = CreateFontIndirectA(&lf);
    HGDIOBJ o = SelectObject(cv.dc, f);
    // Gives each angle its own colour, from (0,0,200) at 0 to (160,0,40) at 2700.
    SetTextColor(cv.dc, RGB(i * 40, 0, 200 - i * 40));
    TextOutA(cv.dc, 120, 120, "Sample", 6);
    SelectObject(cv.dc, o);
    DeleteObject(f);
  }
  // Alignments around one point, opaque background.
  SetBkMode(cv.dc, OPAQUE);
  SetBkColor(cv.dc, RGB(255, 255, 160));
  SetTextColor(cv.dc, RGB(0, 0, 0));
  // The point given to TextOutA is now the right end of the baseline; with the next setting it is
  // the middle of the bottom edge.
  SetTextAlign(cv.dc, TA_RIGHT | TA_BASELINE);
  TextOutA(cv.dc, 230, 230, "right", 5);
  SetTextAlign(cv.dc, TA_CENTER | TA_BOTTOM);
  TextOutA(cv.dc, 60, 230, "centre", 6);
  SetTextAlign(cv.dc, TA_LEFT | TA_TOP);
  ExtTextOutW(cv.dc, 4, 4, 0, nullptr, u"wide", 4, nullptr);
  EXPECT_GOLDEN("gdi_text", cv.View());
}

TEST(Gdi, GoldenMonochromeMask) {
  // Bi-level text into a 1-bit mask, then a transparent blit of a colour
  // picture through it (mask AND, picture OR), as the watermark preview does.
  const int w = 160, h = 60;
  HDC mdc = CreateCompatibleDC(nullptr);
  HBITMAP mask = CreateCompatibleBitmap(mdc, w, h);  // monochrome: fresh context
  BITMAP bm;
  GetObjectA(mask, sizeof bm, &bm);
  ASSERT_EQ(bm.bmBitsPixel, 1);
  HGDIOBJ mold = SelectObject(mdc, mask);
  PatBlt(mdc, 0, 0, w, h, WHITENESS);
  LOGFONTA lf{};
  lf.lfHeight = -40;
  lf.lfWeight = FW_BOLD;
  strcpy(lf.lfFaceName, "Arial");
  HFONT f = CreateFontIndirectA(&lf);
  HGDIOBJ fold = SelectObject(mdc, f);
  // Only the letters' own pixels turn to 0; the white around them stays 1.
  SetBkMode(mdc, TRANSPARENT);
  TextOutA(mdc, 8, 6, "MASK", 4);
  SelectObject(mdc, fold);
  DeleteObject(f);

  Canvas cv(w, h);
  HBRUSH grid = CreateHatchBrush(HS_CROSS, RGB(180, 180, 180));
  RECT all{0, 0, w, h};
  FillRect(cv.dc, &all, grid);
  // Mask: black text on white; AND keeps the background, darkens the text.
  SetTextColor(cv.dc, RGB(0, 0, 0));
  SetBkColor(cv.dc, RGB(255, 255, 255));
  BitBlt(cv.dc, 0, 0, w, h, mdc, 0, 0, SRCAND);
  // Colour through the inverse mask.
  HDC pdc = CreateCompatibleDC(cv.dc);
  HBITMAP pic = CreateCompatibleBitmap(cv.dc, w, h);
  HGDIOBJ pold = SelectObject(pdc, pic);
  // Sixteen bars of 10 pixels, with red falling from 255 to 105 as green rises from 0 to 150.
  for (int x = 0; x < w; x += 10) {
    HBRUSH b = CreateSolidBrush(RGB(255 - x, x, 128));
    RECT r{x, 0, x + 10, h};
    FillRect(pdc, &r, b);
    DeleteObject(b);
  }
  // The two colours are the reverse of those above, so the same mask now keeps the picture inside
  // the letters and clears the rest.
  SetTextColor(pdc, RGB(255, 255, 255));
  SetBkColor(pdc, RGB(0, 0, 0));
  BitBlt(pdc, 0, 0, w, h, mdc, 0, 0, SRCAND);  // mask white -> picture black outside the text
  // At each pixel one side is black, so OR joins the picture's letters and the grid without mixing
  // them.
  BitBlt(cv.dc, 0, 0, w, h, pdc, 0, 0, SRCPAINT);
  EXPECT_GOLDEN("gdi_mask", cv.View());
  EXPECT_GOLDEN("gdi_mask_bits", *kv::gdi::DcSurface(mdc));
  // StretchDIBits of the mask's bits, bottom-up, doubled.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD c[2];
  } info{};
  info.h.biSize = sizeof info.h;
  info.h.biWidth = w;
  info.h.biHeight = h;
  info.h.biPlanes = 1;
  info.h.biBitCount = 1;
  // Rows are padded to 32 bits: 160 pixels need 5 words, or 20 bytes, and 60 rows make 1200.
  std::vector<uint8_t> bits((size_t)((w + 31) / 32) * 4 * h);
  // GetDIBits needs a bitmap that is not selected in a context.
  SelectObject(mdc, mold);
  ASSERT_EQ(GetDIBits(mdc, mask, 0, h, bits.data(), (BITMAPINFO*)&info, DIB_RGB_COLORS), h);
  // GetDIBits fills in the colour table too, which StretchDIBits then uses.
  EXPECT_EQ(info.c[1].rgbRed, 255);
  // Half the mask's size each way: 160x60 goes into 80x30.
  Canvas big(w / 2, h / 2);
  // Pixels that merge are joined by AND, so a black one wins and thin strokes survive the
  // shrinking.
  SetStretchBltMode(big.dc, BLACKONWHITE);
  // The result counts source lines, so it is 60 although only 30 rows are painted.
  EXPECT_EQ(StretchDIBits(big.dc, 0, 0, w / 2, h / 2, 0, 0, w, h, bits.data(), (BITMAPINFO*)&info,
                          DIB_RGB_COLORS, SRCCOPY),
            h);
  EXPECT_GOLDEN("gdi_mask_shrunk", big.View());
  SelectObject(pdc, pold);
  DeleteObject(pic);
  DeleteDC(pdc);
  DeleteObject(mask);
  DeleteDC(mdc);
  // The grid was only passed to FillRect and never selected, so it can be deleted while the canvas
  // lives.
  DeleteObject(grid);
}

TEST(Gdi, PatternBrushesAndPalettes) {
  Canvas cv(16, 16);
  // No bits are given; the red pixel expected below relies on them being 0.
  HBITMAP pat = CreateBitmap(8, 8, 1, 1, nullptr);
  HBRUSH br = CreatePatternBrush(pat);
  DeleteObject(pat);  // the brush keeps its own copy
  ASSERT_NE(br, nullptr);
  SetTextColor(cv.dc, RGB(255, 0, 0));  // 0 bits of a mono pattern
  RECT r{0, 0, 16, 16};
  FillRect(cv.dc, &r, br);
  EXPECT_EQ(GetPixel(cv.dc, 3, 3), RGB(255, 0, 0));
  DeleteObject(br);
  // A system colour as brush.
  FillRect(cv.dc, &r, (HBRUSH)(COLOR_HIGHLIGHT + 1));
  EXPECT_EQ(GetPixel(cv.dc, 0, 0), GetSysColor(COLOR_HIGHLIGHT));
  // LOGPALETTE declares room for one entry, so a structure of the same layout holds the two.
  struct {
    WORD v, n;
    PALETTEENTRY e[2];
  } lp{0x300, 2, {{1, 2, 3, 0}, {4, 5, 6, 0}}};
  HPALETTE pal = CreatePalette((LOGPALETTE*)&lp);
  ASSERT_NE(pal, nullptr);
  HPALETTE old = SelectPalette(cv.dc, pal, FALSE);
  // A 24-bit canvas stores colours directly, so no palette entries need mapping.
  EXPECT_EQ(RealizePalette(cv.dc), 0u);
  PALETTEENTRY e[2];
  EXPECT_EQ(GetPaletteEntries(pal, 0, 2, e), 2u);
  EXPECT_EQ(e[1].peRed, 4);
  // Puts the old palette back so that pal is free to be deleted.
  SelectPalette(cv.dc, old, FALSE);
  DeleteObject(pal);
}

}  // namespace
