// An application's drawing calls through the GDI reach the journal module
// with the objects the device keeps: a font drawn with again is the same
// font, a clip region set once is the same clip, so the glyph cache and the
// clip records hold across calls as they do when the engine is driven
// directly.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kernel/journal/tests/jobfixture.h"

namespace {

using kvrectest::Job;
using namespace kv::jnl;

LOGFONTW Font(int height, const char16_t* face = u"DejaVu Sans") {
  LOGFONTW lf{};
  lf.lfHeight = -height;
  lf.lfWeight = FW_NORMAL;
  std::memcpy(lf.lfFaceName, face, (std::char_traits<char16_t>::length(face) + 1) * sizeof(char16_t));
  return lf;
}

struct Glyphs {
  int full = 0, references = 0;
};
Glyphs CountGlyphs(const Job& job) {
  Glyphs g;
  for (const auto& v : job.All<JnlGlyphView>()) (v.reference ? g.references : g.full)++;
  return g;
}

int ClipPaths(const Job& job) {
  int n = 0;
  for (const auto& b : job.All<JnlBeginPathView>()) n += b.clipPath;
  return n;
}

void Text(HDC dc, int x, int y, const std::u16string& s) {
  EXPECT_TRUE(TextOutW(dc, x, y, reinterpret_cast<LPCWSTR>(s.data()), static_cast<int>(s.size())));
}

// Lines that use each of the 40 characters several times, in changing order.
std::vector<std::u16string> Lines() {
  const std::u16string chars = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,;:";
  std::vector<std::u16string> lines;
  for (int row = 0; row < 24; ++row) {
    std::u16string l;
    for (size_t i = 0; i < 60; ++i) l.push_back(chars[(i * 7 + row * 3) % chars.size()]);
    lines.push_back(l);
  }
  return lines;
}

TEST(GdiJournal, AStringDrawnTwiceSendsItsGlyphsOnce) {
  const LOGFONTW lf = Font(40);
  Job direct = kvrectest::PrintJob([&](kv::engine::PrinterDC& dc) {
    dc.SelectFont(lf);
    dc.SetBkMode(TRANSPARENT);
    EXPECT_TRUE(dc.TextOut(100, 200, u"Printer", 7));
    EXPECT_TRUE(dc.TextOut(100, 300, u"Printer", 7));
  });
  Job gdi = kvrectest::PrintGdiJob([&](HDC dc) {
    HFONT f = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, f);
    SetBkMode(dc, TRANSPARENT);
    Text(dc, 100, 200, u"Printer");
    Text(dc, 100, 300, u"Printer");
    SelectObject(dc, old);
    DeleteObject(f);
  });
  ASSERT_TRUE(direct.readOk && gdi.readOk);
  // Six letters, "r" twice: six glyphs in full, everything else referred to.
  Glyphs d = CountGlyphs(direct), g = CountGlyphs(gdi);
  EXPECT_EQ(d.full, 6);
  EXPECT_EQ(d.references, 8);
  EXPECT_EQ(g.full, d.full);
  EXPECT_EQ(g.references, d.references);
  EXPECT_EQ(gdi.spool.size(), direct.spool.size());
  EXPECT_EQ(gdi.poolAfter, gdi.poolBefore);
}

// Twenty rectangles under one clip region of two rectangles: the region's
// path goes out once, however often the application sets it again.
TEST(GdiJournal, AClipRegionGoesOutOnceForManyShapes) {
  const RECT parts[2] = {{100, 100, 900, 400}, {500, 300, 1200, 800}};
  Job direct = kvrectest::PrintJob([&](kv::engine::PrinterDC& dc) {
    dc.ExtSelectClipRgn(parts, 2, kv::engine::kRgnCopy);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(dc.Rectangle(50 + i * 40, 50 + i * 30, 400 + i * 40, 300 + i * 30));
  });
  for (bool setAgain : {false, true}) {
    SCOPED_TRACE(setAgain ? "the region set again before each shape" : "the region set once");
    Job gdi = kvrectest::PrintGdiJob([&](HDC dc) {
      HRGN a = CreateRectRgnIndirect(&parts[0]), b = CreateRectRgnIndirect(&parts[1]);
      CombineRgn(a, a, b, RGN_OR);
      SelectClipRgn(dc, a);
      for (int i = 0; i < 20; ++i) {
        if (setAgain) SelectClipRgn(dc, a);
        EXPECT_TRUE(Rectangle(dc, 50 + i * 40, 50 + i * 30, 400 + i * 40, 300 + i * 30));
      }
      SelectClipRgn(dc, nullptr);
      DeleteObject(a);
      DeleteObject(b);
    });
    ASSERT_TRUE(direct.readOk && gdi.readOk);
    EXPECT_EQ(ClipPaths(direct), 1);
    EXPECT_EQ(ClipPaths(gdi), 1);
    EXPECT_EQ(gdi.All<JnlClipView>().size(), direct.All<JnlClipView>().size());
    EXPECT_EQ(gdi.spool.size(), direct.spool.size());
  }
}

// Strings clipped to one rectangle inside a clip region of two: the clip of
// rectangle and region goes out once for all of them.
TEST(GdiJournal, StringsClippedToOneRectangleShareTheirClip) {
  const RECT parts[2] = {{100, 100, 900, 400}, {500, 300, 1200, 800}};
  const RECT cut{300, 150, 1000, 700};
  const LOGFONTW lf = Font(40);
  Job gdi = kvrectest::PrintGdiJob([&](HDC dc) {
    HRGN a = CreateRectRgnIndirect(&parts[0]), b = CreateRectRgnIndirect(&parts[1]);
    CombineRgn(a, a, b, RGN_OR);
    SelectClipRgn(dc, a);
    HFONT f = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, f);
    SetBkMode(dc, TRANSPARENT);
    for (int i = 0; i < 5; ++i)
      EXPECT_TRUE(ExtTextOutW(dc, 250, 200 + i * 100, ETO_CLIPPED, &cut, reinterpret_cast<LPCWSTR>(u"Clipped text"), 12,
                              nullptr));
    SelectObject(dc, old);
    DeleteObject(f);
    SelectClipRgn(dc, nullptr);
    DeleteObject(a);
    DeleteObject(b);
  });
  ASSERT_TRUE(gdi.readOk);
  EXPECT_EQ(ClipPaths(gdi), 1);
  EXPECT_EQ(gdi.All<JnlClipView>().size(), 5u);
}

// A page of text in 40 characters: each glyph goes out once per font and
// size, also when the lines take turns between two fonts.
TEST(GdiJournal, ATextPageSendsEachGlyphOncePerFontAndSize) {
  struct Case {
    const char* name;
    std::vector<LOGFONTW> fonts;  // used line by line in turn
  };
  const std::vector<Case> cases = {
      {"one font", {Font(36)}},
      {"two sizes in turn", {Font(36), Font(48)}},
      {"two faces in turn", {Font(36), Font(36, u"DejaVu Serif")}},
  };
  const std::vector<std::u16string> lines = Lines();
  std::set<char16_t> distinct;
  for (const auto& l : lines) distinct.insert(l.begin(), l.end());
  ASSERT_EQ(distinct.size(), 40u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job gdi = kvrectest::PrintGdiJob([&](HDC dc) {
      std::vector<HFONT> fonts;
      for (const LOGFONTW& lf : c.fonts) fonts.push_back(CreateFontIndirectW(&lf));
      HGDIOBJ old = SelectObject(dc, fonts[0]);
      SetBkMode(dc, TRANSPARENT);
      for (size_t row = 0; row < lines.size(); ++row) {
        SelectObject(dc, fonts[row % fonts.size()]);
        Text(dc, 100, 150 + static_cast<int>(row) * 60, lines[row]);
      }
      SelectObject(dc, old);
      for (HFONT f : fonts) DeleteObject(f);
    });
    ASSERT_TRUE(gdi.readOk);
    Glyphs g = CountGlyphs(gdi);
    EXPECT_EQ(g.full, static_cast<int>(40 * c.fonts.size()));
    EXPECT_EQ(g.full + g.references, static_cast<int>(lines.size() * 60));
  }
}

// A state saved and restored brings back the same font, not a new one.
TEST(GdiJournal, ARestoredFontKeepsItsGlyphs) {
  const LOGFONTW body = Font(36), heading = Font(60);
  Job gdi = kvrectest::PrintGdiJob([&](HDC dc) {
    HFONT b = CreateFontIndirectW(&body), h = CreateFontIndirectW(&heading);
    HGDIOBJ old = SelectObject(dc, b);
    SetBkMode(dc, TRANSPARENT);
    Text(dc, 100, 200, u"abc");
    int saved = SaveDC(dc);
    SelectObject(dc, h);
    Text(dc, 100, 300, u"abc");
    RestoreDC(dc, saved);
    Text(dc, 100, 400, u"abc");
    SelectObject(dc, old);
    DeleteObject(b);
    DeleteObject(h);
  });
  ASSERT_TRUE(gdi.readOk);
  Glyphs g = CountGlyphs(gdi);
  EXPECT_EQ(g.full, 6);
  EXPECT_EQ(g.references, 3);
}

}  // namespace
