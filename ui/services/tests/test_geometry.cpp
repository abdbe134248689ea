// Paper geometry on a small model built in memory: sizes, margin sets,
// margins in force, printable sizes, physical margins, zoom and the checks
// between paper and source.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>
#include <vector>

#include "ui/services/kvuisvc.h"
#include "ui/services/tests/packed_value.h"

// A copy of a field of a packed record, for the comparisons.

namespace {

// Both margin lists run left, top, right, bottom and need at least four values, since the loop
// reads exactly four of each. In mask, source n owns two bits: bit 2n says that it feeds the
// paper, bit 2n+1 that it may zoom onto it. 0xF thus covers sources 0 and 1 in full, while 0x5
// only lets them feed.
tagDATPAPER Paper(WORD id, LONG w, LONG l, std::vector<LONG> m1, std::vector<LONG> m2, WORD mask, WORD type = 0) {
  tagDATPAPER p{};
  p.id = id;
  p.width = w;
  p.length = l;
  for (int i = 0; i < 4; ++i) {
    p.margin1[i] = m1[i];
    p.margin2[i] = m2[i];
  }
  p.sourceMask = mask;
  p.paperType = type;
  return p;
}

tagDATBIN Bin(WORD id, DWORD flags, LONG printWidth) {
  tagDATBIN b{};
  b.id = id;
  b.flags = flags;
  b.maxWidth = 2159;
  b.maxLength = 3556;
  b.minWidth = 890;
  b.minLength = 1270;
  b.maxPrintWidth = printWidth;
  return b;
}

// A model in memory: its tables and the instance record that points at them.
struct Model {
  // The instance record holds raw pointers into these vectors. A test may change elements in
  // place, but after anything that reallocates a vector it must call Point() again, and a copied
  // Model would still point into the first one.
  std::vector<tagDATPAPER> papers;
  std::vector<tagDATBIN> bins;
  std::vector<tagDATMEDRES> medRes;
  std::vector<tagDATREC10> media;
  std::vector<PTR_USERPAPERSTRUCT> users;
  tagDATHEADER header{};
  tagUIInstanceInfo data{};
  alignas(8) tagKVDEVMODE dm{};

  Model() {
    // The order matters: tests reach papers 77 and 78 as papers[2] and papers[3], expect paper 9
    // at index 0, and use its top margin of 30 in the type 3 cases.
    papers = {Paper(9, 2976, 4209, {42, 30, 42, 60}, {18, 42, 18, 42}, 0xF),
              Paper(11, 2098, 2976, {10, 20, 30, 40}, {5, 6, 7, 8}, 0xF),
              Paper(77, 3000, 4000, {10, 20, 10, 20}, {10, 20, 10, 20}, 0x5),
              Paper(78, 2000, 3000, {10, 20, 30, 10}, {10, 20, 30, 10}, 0x5, 3),
              Paper(256, 3060, 5040, {42, 42, 42, 42}, {18, 42, 18, 42}, 0x5)};
    bins = {Bin(7, 0, 4000), Bin(4, 0x2000, 2880), Bin(5, 0x400000, 4000)};
    // Entry 1 leads through mediaIndex to media[1], whose flag 0x8 forbids trimming; entry 0 has
    // no flags, so the trimming test can compare the two.
    medRes.resize(2);
    medRes[1].flags = 0x40000;
    medRes[1].mediaIndex = 1;
    media.resize(2);
    media[1].flags = 0x8;
    PTR_USERPAPERSTRUCT u{};
    u.paper = Paper(768, 1000, 2000, {1, 2, 3, 4}, {1, 2, 3, 4}, 0x4);  // 100.0 x 200.0 mm
    u.paper.family = 1;
    u.state = KV_SLOT_DEFINED;
    users = {u};
    Point();
    dm.dm.dmSize = 220;
    dm.dm.dmDriverExtra = 358;
    dm.dm.dmOrientation = DMORIENT_PORTRAIT;
    dm.dm.dmPaperSize = 11;
    dm.dm.dmDefaultSource = 7;
    dm.outputPaper = 11;
    dm.marginMode = 1;
    dm.userPaperUnit = 1;
    dm.userPaperWidth = 3300;
    dm.userPaperLength = 4830;
  }
  // The counts must match the vectors. The user paper count is fixed at one and appears twice, in
  // the record and in its configuration header, so a second user paper needs both changed.
  void Point() {
    data.papers = papers.data();
    data.paperCount = static_cast<int>(papers.size());
    data.bins = bins.data();
    data.binCount = static_cast<int>(bins.size());
    data.medRes = medRes.data();
    data.medResCount = static_cast<int>(medRes.size());
    data.media = media.data();
    data.mediaCount = static_cast<int>(media.size());
    data.userPapers = users.data();
    data.userPaperCount = 1;
    data.cfgHeader.userPaperSlots = 1;
    data.datHeader = &header;
  }
  DEVMODEW* pub() { return KVPublic(&dm); }
};

RECT InForce(Model& m, SHORT id) {
  RECT r{};
  Get_CurPaperMargin2(m.pub(), &m.data, &r, id);
  return r;
}

std::vector<LONG> V(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }
std::vector<LONG> Phys(const tagKVDEVMODE& dm) {
  return {dm.physMargin[0], dm.physMargin[1], dm.physMargin[2], dm.physMargin[3]};
}

TEST(Geometry, PaperSizesInDots) {
  Model m;
  POINT p{};
  ASSERT_EQ(Get_CurPaperSizeSub(m.pub(), 256, &p, &m.data), 1);
  // Dots are 1/360 inch, and the conversion cuts off the fraction: 3300 x 360 / 254 = 4677.2 gives
  // 4677, and 4830 gives 6845 from 6845.7.
  EXPECT_EQ(PK(p.x), 4677);
  EXPECT_EQ(PK(p.y), 6845);
  m.dm.userPaperUnit = 2;
  m.dm.userPaperWidth = 850;
  m.dm.userPaperLength = 1100;
  Get_CurPaperSizeSub(m.pub(), 256, &p, &m.data);
  // Unit 2 counts hundredths of an inch: 850 x 360 / 100 = 3060.
  EXPECT_EQ(PK(p.x), 3060);
  EXPECT_EQ(PK(p.y), 3960);
  // A user paper in 0.1 mm; the no-side-margin sources widen by 71.
  m.dm.sourceFlags = 0x2;
  Get_CurPaperSizeSub(m.pub(), 768, &p, &m.data);
  EXPECT_EQ(PK(p.x), 1417 + 71);
  EXPECT_EQ(PK(p.y), 2834);
  // An unknown id leaves the point alone.
  p = POINT{-1, -1};
  EXPECT_EQ(Get_CurPaperSizeSub(m.pub(), 999, &p, &m.data), 0);
  EXPECT_EQ(PK(p.x), -1);
}

TEST(Geometry, MarginsInForce) {
  struct Case {
    const char* what;
    LONG marginMode;
    WORD rotate, sourceFlags;
    SHORT paper;
    std::vector<LONG> expected;
  };
  // Margin mode 2 raises both margins of a pair to the larger one: sides 10 and 30 become 30, top
  // 20 and bottom 40 become 40. The half turn swaps left with right and top with bottom, so it no
  // longer shows once the pairs are equal.
  const Case cases[] = {
      {"plain", 1, 0, 0, 11, {10, 20, 30, 40}},
      {"symmetric", 2, 0, 0, 11, {30, 40, 30, 40}},
      {"turned", 1, 1, 0, 11, {30, 40, 10, 20}},
      {"symmetric and turned", 2, 1, 0, 11, {30, 40, 30, 40}},
      {"second set", 1, 0, 0x10, 11, {5, 6, 7, 8}},
      {"no top and bottom", 1, 0, 0x1, 11, {10, 0, 30, 0}},
      {"no sides", 1, 0, 0x2, 11, {0, 20, 0, 40}},
      {"borderless", 1, 0, 0x4, 11, {0, 0, 0, 0}},
      // Type 3: a bottom below the first paper's top margin (30) becomes 30.
      {"type 3 low bottom", 2, 0, 0, 78, {30, 20, 30, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model m;
    m.dm.marginMode = c.marginMode;
    m.dm.rotate180 = c.rotate;
    m.dm.sourceFlags = c.sourceFlags;
    EXPECT_EQ(V(InForce(m, c.paper)), PK(c.expected));
  }
  // Type 3 with a bottom above it: the top grows by the difference.
  Model m;
  // The difference is 50 - 30 = 20, which lifts the top from 20 to 40; the bottom keeps its 50.
  m.papers[3].margin1[3] = 50;
  m.dm.marginMode = 2;
  EXPECT_EQ(V(InForce(m, 78)), (std::vector<LONG>{30, 40, 30, 50}));
}

TEST(Geometry, WidthCapMovesTheRightMargin) {
  Model m;
  m.dm.dm.dmDefaultSource = 4;  // 2880 dots at most
  m.dm.dm.dmPaperSize = 77;     // 3000 dots wide, 10-dot sides; source 1 feeds it
  m.papers[2].sourceMask = 0x5;
  m.dm.outputPaper = 77;
  // The paper is 3000 - 2880 = 120 dots wider than the source prints. The left margin stays at 10,
  // so the right one takes the other 110.
  EXPECT_EQ(V(InForce(m, 77)), (std::vector<LONG>{10, 20, 110, 20}));
  SetPhysicalMargin(&m.dm, &m.data);
  EXPECT_EQ(Phys(m.dm), (std::vector<LONG>{10, 20, 110, 20}));
  EXPECT_EQ(PK(m.dm.outputMargin[2]), 110);
}

TEST(Geometry, PhysicalMargins) {
  Model m;
  SetPhysicalMargin(&m.dm, &m.data);
  EXPECT_EQ(Phys(m.dm), (std::vector<LONG>{10, 20, 30, 40}));
  m.dm.sourceFlags = 0x4;
  SetPhysicalMargin(&m.dm, &m.data);
  EXPECT_EQ(Phys(m.dm), (std::vector<LONG>{0, 0, 0, 0}));
  m.dm.sourceFlags = 0x1;
  // The margins were all zero after the step before, so 10 and 30 show that each call starts again
  // from the paper and not from the last result.
  SetPhysicalMargin(&m.dm, &m.data);
  EXPECT_EQ(Phys(m.dm), (std::vector<LONG>{10, 0, 30, 0}));
  m.dm.sourceFlags = 0;
  m.dm.marginMode = 2;
  SetPhysicalMargin(&m.dm, &m.data);
  EXPECT_EQ(Phys(m.dm), (std::vector<LONG>{30, 40, 30, 40}));
  m.dm.outputFlags = 0x2;
  // Margin mode 2 is still set here; the output flag wins over it.
  SetPhysicalMargin(&m.dm, &m.data);
  EXPECT_EQ(Phys(m.dm), (std::vector<LONG>{0, 0, 0, 0}));
}

TEST(Geometry, PrintableSizes) {
  Model m;
  POINT p = PrnPrintable(m.pub(), &m.data, 11, 0);
  EXPECT_EQ(PK(p.x), 2098 - 40);
  EXPECT_EQ(PK(p.y), 2976 - 60);
  m.dm.outputFlags = 0x8;  // the document fills the whole paper
  p = PrnPrintable(m.pub(), &m.data, 11, 0);
  EXPECT_EQ(PK(p.x), 2098);
  // A last argument of 1 takes the margins off even though the whole-paper flag is still set.
  p = PrnPrintable(m.pub(), &m.data, 11, 1);
  EXPECT_EQ(PK(p.x), 2098 - 40);
  p = PrnPrintable(m.pub(), &m.data, 999, 1);
  EXPECT_EQ(PK(p.x), 0);
  EXPECT_EQ(PK(p.y), 0);
}

TEST(Geometry, NewPaperAndSizeFields) {
  Model m;
  // Both size bits start set so that the oversized custom paper below can be seen to clear them.
  m.dm.dm.dmFields = DM_PAPERLENGTH | DM_PAPERWIDTH;
  m.dm.dm.dmPaperSize = 9;
  m.dm.outputPaper = 9;
  Get_NewPaper(&m.dm, 9, &m.data);
  EXPECT_EQ(PK(m.dm.paperIndex), 0);
  EXPECT_EQ(PK(m.dm.paperWidthDots), 2976);
  EXPECT_EQ(PK(m.dm.docPrintWidth), 2976 - 84);
  Get_NewPaper(&m.dm, 768, &m.data);
  // User papers are numbered after the built-in ones: five papers in the table, so the first slot
  // has index 5.
  EXPECT_EQ(PK(m.dm.paperIndex), 5);
  EXPECT_EQ(PK(m.dm.paperWidthDots), 1417);

  // The last argument is an index into the papers, here paper 11, not the paper chosen just above.
  // Dots are rounded to the nearest 0.1 mm: 2976 x 254 / 360 = 2099.7 gives 2100.
  BinChg_PapSizeSet(m.pub(), &m.data, 1);
  EXPECT_EQ(PK(m.dm.dm.dmPaperWidth), 1480);
  EXPECT_EQ(PK(m.dm.dm.dmPaperLength), 2100);
  // A custom size of more than 0x7FFF tenths of a millimetre has no
  // public size.
  m.dm.userPaperUnit = 2;
  m.dm.userPaperWidth = 850;
  m.dm.userPaperLength = 13000;
  // Index 4 is the custom paper, sized from the user fields. 13000 hundredths of an inch are 33020
  // tenths of a millimetre, too many for the signed 16-bit public field, while the size in dots is
  // still kept.
  BinChg_PapSizeSet(m.pub(), &m.data, 4);
  EXPECT_EQ(m.dm.dm.dmFields & (DM_PAPERLENGTH | DM_PAPERWIDTH), 0u);
  EXPECT_EQ(PK(m.dm.dm.dmPaperLength), 0);
  EXPECT_EQ(PK(m.dm.paperLengthDots), 46800);
  m.dm.userPaperLength = 1100;
  BinChg_PapSizeSet(m.pub(), &m.data, 4);
  EXPECT_EQ(PK(m.dm.dm.dmPaperWidth), 2159);
  EXPECT_EQ(PK(m.dm.dm.dmPaperLength), 2794);
}

TEST(Geometry, ZoomOntoAnOutputPaper) {
  Model m;
  m.dm.dm.dmPaperSize = 9;
  m.dm.outputPaper = 11;
  m.dm.outputFlags = 0x3;
  m.dm.zoomPercent = 100;
  CalZoomExtRate(m.pub(), &m.data);
  EXPECT_EQ(PK(m.dm.docPrintWidth), 2976);
  EXPECT_EQ(PK(m.dm.zoomPercent), 69);  // (2058 x 100 + 1488) / 2976
  EXPECT_EQ(CheckZoomRate(nullptr, m.pub(), &m.data, 0), 0);
  // A document without a printable area keeps its zoom.
  m.dm.docPrintWidth = 0;
  CalZoomExtRate2(&m.dm);
  EXPECT_EQ(PK(m.dm.zoomPercent), 69);
}

TEST(Geometry, PaperAndSourceChecks) {
  Model m;
  m.dm.binIndex = 0;
  // The two checks answer in opposite senses: CheckPaperSize gives 0 when the paper fits,
  // CheckPapConform gives 1.
  EXPECT_EQ(CheckPaperSize(&m.dm, &m.data, 0), 0);
  m.dm.dm.dmPaperSize = 77;
  EXPECT_EQ(CheckPaperSize(&m.dm, &m.data, 1), 1);  // no zoom bit for source 0
  // A source index beyond the mask: nothing fits, nothing breaks.
  m.dm.binIndex = 40;
  EXPECT_EQ(CheckPaperSize(&m.dm, &m.data, 0), 1);
  EXPECT_EQ(CheckPapConform(0, &m.data, m.pub()), 1);
  EXPECT_EQ(CheckPapConform(1, &m.data, m.pub()), 1);
  EXPECT_EQ(CheckPapConform(7, &m.data, m.pub()), 0);
  m.dm.dm.dmPaperSize = 768;  // the user paper: source 1 only
  EXPECT_EQ(CheckPapConform(0, &m.data, m.pub()), 0);
  EXPECT_EQ(CheckPapConform(1, &m.data, m.pub()), 1);
  // Mask 0x4 is the feed bit of source 1, which all five papers and the user paper carry. Mask 0x2
  // is the zoom bit of source 0, found only on papers 9 and 11.
  EXPECT_EQ(CountSupportPaperNum(6, 0x4, &m.data), 6);
  EXPECT_EQ(CountSupportPaperNum(6, 0x2, &m.data), 2);
  // Source limits (0.1 mm, or 0.01 inch after conversion).
  EXPECT_EQ(CheckPapSize_BinLim(0, &m.data, m.pub()), 0);  // 3300 is wider than 2159
  // Limits are inclusive: this is exactly the greatest width and the least length.
  m.dm.userPaperWidth = 2159;
  m.dm.userPaperLength = 1270;
  EXPECT_EQ(CheckPapSize_BinLim(0, &m.data, m.pub()), 1);
  m.dm.userPaperUnit = 2;
  m.dm.userPaperWidth = 850;
  // 1400 hundredths of an inch are exactly 3556 tenths of a millimetre, the greatest length; 1401
  // is just over.
  m.dm.userPaperLength = 1400;
  EXPECT_EQ(CheckPapSize_BinLim(0, &m.data, m.pub()), 1);
  m.dm.userPaperLength = 1401;
  EXPECT_EQ(CheckPapSize_BinLim(0, &m.data, m.pub()), 0);
  EXPECT_EQ(CheckPapSize_BinLim(9, &m.data, m.pub()), 0);
}

TEST(Geometry, FourSideTrimming) {
  Model m;
  EXPECT_EQ(Check_Enable4SideTriming(&m.data, m.pub(), 0), 0);
  m.data.curPreset.PresetNo = KV_PRESET_CUSTOM;
  m.data.curPreset.MedResIndex = 0;
  EXPECT_EQ(Check_Enable4SideTriming(&m.data, m.pub(), 2), 1);
  m.data.curPreset.OptionBits = 1;
  EXPECT_EQ(Check_Enable4SideTriming(&m.data, m.pub(), 2), 0);
  // OptionBits is still 1, which gave 0 with entry 0. With this entry the media decides instead: 2
  // while its flag forbids trimming, 1 once the flag is cleared.
  m.data.curPreset.MedResIndex = 1;  // trimming check, media forbids it
  EXPECT_EQ(Check_Enable4SideTriming(&m.data, m.pub(), 2), 2);
  m.media[1].flags = 0;
  EXPECT_EQ(Check_Enable4SideTriming(&m.data, m.pub(), 2), 1);
  // A preset number beyond the presets is not looked up.
  m.data.curPreset.PresetNo = 50;
  EXPECT_EQ(Check_Enable4SideTriming(&m.data, m.pub(), 2), 0);
}

TEST(Geometry, BindingPositionFollowsThePage) {
  struct Case {
    SHORT orientation;
    SHORT paper;
    WORD before, after;
  };
  // Portrait turns edge 2 into 0 and keeps 1; landscape turns 0 and 1 into 2. Orientation 3 leaves
  // edge 2 as it is.
  const Case cases[] = {
      {DMORIENT_PORTRAIT, 11, 2, 0},  {DMORIENT_PORTRAIT, 11, 1, 1},  {DMORIENT_LANDSCAPE, 11, 0, 2},
      {DMORIENT_LANDSCAPE, 11, 1, 2}, {DMORIENT_LANDSCAPE, 11, 2, 2}, {3, 11, 2, 2},
  };
  for (const Case& c : cases) {
    Model m;
    m.dm.dm.dmOrientation = c.orientation;
    m.dm.outputPaper = c.paper;
    m.dm.bindingEdge = c.before;
    Check_BindingPos(m.pub(), &m.data);
    EXPECT_EQ(PK(m.dm.bindingEdge), PK(c.after)) << c.orientation << " " << c.before;
  }
}

TEST(Geometry, PaperTypeAndDefaultPaper) {
  Model m;
  m.dm.outputPaper = 78;
  EXPECT_EQ(GetPaperType(m.pub(), &m.data), 3);
  m.dm.outputPaper = 800;  // user papers count as the custom paper
  EXPECT_EQ(GetPaperType(m.pub(), &m.data), 0);
  // The manual source takes the first paper it feeds: the custom size
  // becomes that paper's size.
  m.dm.dm.dmPaperSize = 256;
  m.dm.userPaperUnit = 1;
  // The text is filled beforehand so that the empty result proves the call wrote to it.
  char name[256] = "unchanged";
  SelectDefPaper(nullptr, &m.data, m.pub(), 0, name, 1);
  EXPECT_EQ(PK(m.dm.dm.dmPaperSize), 9);
  EXPECT_EQ(PK(m.dm.paperIndex), 0);
  // Here the fraction is cut off, unlike in BinChg_PapSizeSet: 2976 x 254 / 360 = 2099.7 gives
  // 2099, not 2100.
  EXPECT_EQ(PK(m.dm.userPaperWidth), 2099);
  EXPECT_EQ(PK(m.dm.userPaperLength), 2969);
  EXPECT_STREQ(name, "");  // no resource module
}

}  // namespace
