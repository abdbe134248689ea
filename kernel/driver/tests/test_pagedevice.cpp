// A page-printer device opened through the driver with the resource module
// of outside/pp_resources: its page metrics, GDIINFO, DEVINFO and device
// fonts, and the engine's font queries.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/driver/tests/drvfixture.h"
#include "kernel/driver/tests/ppres.h"
#include "platform/base/kvconvert.h"
#include "platform/base/kvstrings.h"
#include "platform/modules/kvmodules.h"
#include "platform/spooler/kvspooler_control.h"
#include "host/installer/installer.h"

using namespace kvdrv;

namespace {

// Opens page-printer devices through DrvEnablePDEV and checks what the driver derives from a
// devmode, the test resource module and the printer's data. The module name is swapped in the
// printer's data file before installation; PageDevice then installs the printer, opens the device
// and exposes its block, which tests read beside the filled GDIINFO and DEVINFO records. The
// PageMetrics tests take a shorter way and call the metric, paper source and font loading
// functions on a zeroed block without a printer. Papers there are mostly named by their position
// in the form list, A4 being 1 and B4 being 2.
std::string PageDataFile(std::string text) {
  const std::string from = "ResourceModule=kvdata.so";
  text.replace(text.find(from), from.size(), "ResourceModule=kvppres.so");
  return text;
}

struct PageDevice {
  // Declared first because the device is opened on this printer's handles. The destructor disables
  // the device before the members go, so those handles are still there at that point.
  kv::test::InstalledPrinter printer{&PageDataFile};
  kv::test::EngineRecords r;
  // Stays null when the installation or the opening fails, so a test must assert it before use.
  KVPDEV* p = nullptr;
  explicit PageDevice(const tagKVPAGEDEVMODE* dm) {
    if (!printer.ok()) return;
    // The driver gets an aligned copy, which ends with this constructor. Tests look at the devmode
    // kept in the block instead.
    alignas(8) BYTE bytes[780];
    std::memcpy(bytes, dm, sizeof bytes);
    std::u16string device = u"Page One";
    // The 3 is the number of pattern handles in r.patterns.
    p = reinterpret_cast<KVPDEV*>(DrvEnablePDEV(reinterpret_cast<DEVMODEW*>(bytes), nullptr, 3, r.patterns,
                                                 sizeof r.gdi, reinterpret_cast<ULONG*>(&r.gdi), sizeof r.devinfo,
                                                 &r.devinfo, printer.hdev(),
                                                 reinterpret_cast<LPWSTR>(device.data()), printer.printer()));
  }
  ~PageDevice() {
    if (p) DrvDisablePDEV(reinterpret_cast<DHPDEV>(p));
  }
  DHPDEV dh() const { return reinterpret_cast<DHPDEV>(p); }
};

tagKVPAGEDEVMODE Defaults() {
  kv::test::PageResources r;
  // Copied out by value before the resources are released.
  return r.defaults;
}

TEST(PageDevice, OpensWithMetricsAndFonts) {
  tagKVPAGEDEVMODE dm = Defaults();
  PageDevice d(&dm);
  ASSERT_NE(d.p, nullptr);
  KVPDEV* p = d.p;
  EXPECT_EQ(p->printerId, 0x21);
  EXPECT_EQ(p->modeWord & KVMODE_MASK, 3u);
  EXPECT_TRUE(p->modeWord & KVMODE_DEVFONTS);
  // A4 at 600 dpi: printable 2000 x 2870 (0.1 mm) from the paper table, margins 100 dots.
  EXPECT_EQ(p->marginX, 100);
  // 254 tenths of a millimetre make an inch. Multiplying first keeps the precision: 600 x 2000 /
  // 254 = 4724 dots, and two margins of 100 give 4924. The height is 6779 + 200 = 6979.
  EXPECT_EQ(p->pageWidth, 600 * 2000 / 254 + 200);
  EXPECT_EQ(p->pageHeight, 600 * 2870 / 254 + 200);
  EXPECT_EQ(p->scaleX, 1000);
  EXPECT_EQ(d.r.gdi.ulVersion, 0x200u);
  // GDIINFO reports the printable area without margins, 4724 here, and gives the margin separately
  // as ptlPhysOffset.
  EXPECT_EQ(d.r.gdi.ulHorzRes, 600u * 2000 / 254);
  EXPECT_EQ(d.r.gdi.ulVertRes, 600u * 2870 / 254);
  EXPECT_EQ(d.r.gdi.ulLogPixelsX, 600u);
  EXPECT_EQ(d.r.gdi.flTextCaps, 7125u);
  EXPECT_EQ(d.r.gdi.ptlPhysOffset.x, 100);
  EXPECT_EQ(d.r.gdi.cBitsPixel, 24u);  // the journal module's part
  EXPECT_EQ(d.r.devinfo.flGraphicsCaps, 0x53Fu);
  // 600 x 96 / 720 = 80 dots.
  EXPECT_EQ(d.r.devinfo.lfDefaultFont.lfHeight, 600 * 96 / 720);
  // Fonts 300 and 301 of the model's list and 302 of font card 200.
  ASSERT_EQ(p->deviceFontCount, 3u);
  EXPECT_EQ(p->modelFontCount, 2u);
  EXPECT_EQ(p->cardFontCount, 1u);
  EXPECT_EQ(d.r.devinfo.cFonts, 3u);
  EXPECT_EQ(p->deviceFont[0].fontId, 300);
  EXPECT_EQ(p->deviceFont[0].size, 120);
  EXPECT_EQ(p->deviceFont[0].selectionLength, 5);
  EXPECT_EQ(std::memcmp(p->deviceFont[0].selection, "\x1b(s1P", 5), 0);
  EXPECT_EQ(p->deviceFont[1].glyphSetKind, 20);
  EXPECT_EQ(p->deviceFont[2].fontId, 302);
  // The paper source and the printer's paper code of A4.
  EXPECT_EQ(p->paperSource, 1);
  EXPECT_EQ(p->printerPaperCode, 1);
}

TEST(PageDevice, FontQueries) {
  tagKVPAGEDEVMODE dm = Defaults();
  PageDevice d(&dm);
  ASSERT_NE(d.p, nullptr);
  // Starts at 99 to show that the query itself writes the 0.
  ULONG_PTR id = 99;
  PIFIMETRICS ifi = DrvQueryFont(d.dh(), 0, 1, &id);
  ASSERT_NE(ifi, nullptr);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(ifi->fwdUnitsPerEm, 1000);
  struct Case {
    ULONG face, mode;
    bool ok;
    ULONG error;
  } trees[] = {{1, QFT_GLYPHSET, true, 0}, {1, QFT_KERNPAIRS, false, 232}, {1, 7, false, 87},
               {4, QFT_GLYPHSET, false, 87}, {0, QFT_GLYPHSET, false, 87}};
  // Faces run from 1 to 3, so 0 and 4 lie just outside at either end and give 87. Kerning pairs
  // are a valid question without an answer and give 232, ERROR_NO_DATA.
  for (const Case& c : trees) {
    EngSetLastError(0);
    PVOID set = DrvQueryFontTree(d.dh(), 0, c.face, c.mode, &id);
    EXPECT_EQ(set != nullptr, c.ok) << c.face << " " << c.mode;
    if (!c.ok) {
      EXPECT_EQ(EngGetLastError(), c.error) << c.face << " " << c.mode;
    }
  }
  EngSetLastError(0);
  EXPECT_EQ(DrvQueryFont(d.dh(), 0, 4, &id), nullptr);
  EXPECT_EQ(EngGetLastError(), 87u);
  // Without a double-byte code page the double-byte face gets the one
  // single-byte set, built once.
  auto* a = static_cast<FD_GLYPHSET*>(DrvQueryFontTree(d.dh(), 0, 1, QFT_GLYPHSET, &id));
  auto* b = static_cast<FD_GLYPHSET*>(DrvQueryFontTree(d.dh(), 0, 2, QFT_GLYPHSET, &id));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  ASSERT_EQ(a->cRuns, 1u);
  EXPECT_EQ(a->awcrun[0].wcLow, 32);
  EXPECT_EQ(a->awcrun[0].cGlyphs, 95);
  // The run covers characters 32 to 126, and its last entry, for 126, is 126 - 32 = 94.
  EXPECT_EQ(a->awcrun[0].phg[94], 94u);

  // Font data through a font object at 100 pixels per em.
  kv::engine::EFont font;
  font.fo.iFace = 3;
  // 1000 units per em x 0.1 = 100 pixels.
  font.xform.m11 = font.xform.m22 = 0.1;
  FONTOBJ* fo = &font.fo;
  // Without a buffer the answer is the size needed, 124 bytes. A buffer of 100 bytes then fails
  // with -1 and 122, ERROR_INSUFFICIENT_BUFFER, rather than being filled in part.
  EXPECT_EQ(DrvQueryFontData(d.dh(), fo, QFD_MAXEXTENTS, 0, nullptr, nullptr, 0), 124);
  BYTE small[100];
  EngSetLastError(0);
  EXPECT_EQ(DrvQueryFontData(d.dh(), fo, QFD_MAXEXTENTS, 0, nullptr, small, sizeof small), -1);
  EXPECT_EQ(EngGetLastError(), 122u);
  FD_DEVICEMETRICS m{};
  EXPECT_EQ(DrvQueryFontData(d.dh(), fo, QFD_MAXEXTENTS, 0, nullptr, &m, sizeof m), 124);
  EXPECT_EQ(m.cxMax, 60u);  // 600 units at 0.1
  EXPECT_EQ(m.lD, 60);      // fixed pitch
  GLYPHDATA gd{};
  // 0 is success here, not failure: the glyph data is filled in, and there are no bitmap bytes to
  // return.
  EXPECT_EQ(DrvQueryFontData(d.dh(), fo, QFD_GLYPHANDBITMAP, 65, &gd, nullptr, 0), 0);
  EXPECT_EQ(gd.hg, 65u);
  EXPECT_EQ(gd.fxD, 60 * 16);  // the average width 600 at 0.1, in 28.4
  USHORT widths[2] = {};
  HGLYPH hg[2] = {65, 66};
  EXPECT_TRUE(DrvQueryAdvanceWidths(d.dh(), fo, 0, hg, widths, 2));
  EXPECT_EQ(widths[1], 30 * 16);  // half the largest increment, within the font's sizes
  // 2 is neither QAW_GETWIDTHS (0) nor QAW_GETEASYWIDTHS (1).
  EXPECT_EQ(DrvQueryAdvanceWidths(d.dh(), fo, 2, hg, widths, 2), FALSE);
  font.fo.iFace = 9;
  EXPECT_EQ(DrvQueryFontData(d.dh(), fo, QFD_MAXEXTENTS, 0, nullptr, nullptr, 0), -1);
}

TEST(PageDevice, SubstitutionTableFromTheResource) {
  tagKVPAGEDEVMODE dm = Defaults();
  PageDevice d(&dm);
  ASSERT_NE(d.p, nullptr);
  ASSERT_EQ(LoadTTSubstTable(d.p), 1);
  const BYTE* t = static_cast<const BYTE*>(d.p->pTTSubstTable);
  ASSERT_NE(t, nullptr);
  // The table is a 16-bit count followed by entries of 128 bytes, each a pair of 64-byte UTF-16
  // names. The first pair thus starts at 2 and 66, and the second entry at 130.
  EXPECT_EQ(kv::LoadLE16(t), 2);
  EXPECT_EQ(kv::LoadLE16(t + 2), u'A');
  EXPECT_EQ(kv::LoadLE16(t + 2 + 64), u'P');
  EXPECT_EQ(kv::LoadLE16(t + 2 + 128), u'C');
}

TEST(PageDevice, SubstitutionTableFromPrinterData) {
  tagKVPAGEDEVMODE dm = Defaults();
  PageDevice d(&dm);
  ASSERT_NE(d.p, nullptr);
  std::u16string name = u"KV Test InkJet";
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE admin = nullptr;
  // Writing printer data needs administrative access, so the test opens a handle of its own for
  // it.
  ASSERT_TRUE(OpenPrinterW(reinterpret_cast<LPWSTR>(name.data()), &admin, &defaults));
  auto set = [&](const char16_t* value, DWORD type, const void* data, DWORD size) {
    return SetPrinterDataW(admin, const_cast<LPWSTR>(reinterpret_cast<const WCHAR*>(value)), type,
                           static_cast<LPBYTE>(const_cast<void*>(data)), size);
  };
  struct Case {
    DWORD count;
    DWORD bytes;
    int ok;
  } cases[] = {{1, 128, 1}, {2, 256, 1}, {2, 128, 0}, {0, 0, 0}, {0x2000000, 128, 0}};
  // The count and the byte size must agree at 128 bytes an entry, and a count of 0 fails.
  // 0x2000000 x 128 is 2^32, which wraps to 0 in 32 bits, so a size check made on the wrapped
  // product would let it pass.
  for (const Case& c : cases) {
    // At least one byte, so that data() points somewhere even when the size passed on is 0.
    std::vector<BYTE> entries(c.bytes ? c.bytes : 1, 0);
    if (c.bytes) kv::StoreLE16(entries.data(), u'X');
    ASSERT_EQ(set(u"KVNumberTTSTable", REG_DWORD, &c.count, 4), 0u);
    ASSERT_EQ(set(u"KVTTSTable", REG_BINARY, entries.data(), c.bytes), 0u);
    EXPECT_EQ(LoadTTSubstTable(d.p), c.ok) << c.count << " " << c.bytes;
    if (c.ok) {
      const BYTE* t = static_cast<const BYTE*>(d.p->pTTSubstTable);
      EXPECT_EQ(kv::LoadLE16(t), c.count);
      EXPECT_EQ(kv::LoadLE16(t + 2), u'X');
    } else {
      // The order of the cases matters: good tables were loaded before the first bad one, so null
      // shows that a failed load leaves no old table behind. Nor does it fall back to the table
      // from the resource.
      EXPECT_EQ(d.p->pTTSubstTable, nullptr);
    }
  }
  ClosePrinter(admin);
}

TEST(PageDevice, DoubleByteFontsOnADoubleByteSystem) {
  // A property of code page 932 and character set 128: on a system of that
  // code page the double-byte font 301 comes with its vertical twin; on
  // another it is not offered.
  for (UINT acp : {932u, 437u}) {
    kv::test::PageResources r;
    ASSERT_TRUE(r.ok());
    KVPDEV* p = new KVPDEV();
    std::memset(p, 0, sizeof *p);
    p->slot[KVSLOT_RESOURCE].hModule = r.h;
    p->codePage = 932;
    p->charSet = 128;
    p->baseResolutionY = 600;
    ASSERT_TRUE(kv::SetCodePages(acp == 932 ? 932 : 1252, acp));
    const int n = KVLoadIFIMetrics(p, r.model.data(), static_cast<ULONG>(r.model.size()), 1);
    // Set before the result is checked, so that a failed assert cannot leave code page 932 in
    // force for later tests.
    kv::SetCodePages(1252, 437);
    if (acp == 932) {
      // 300, 301 and the vertical 301. Card font 302 is absent because the zeroed block names no
      // font cards.
      ASSERT_EQ(n, 3);
      EXPECT_EQ(p->deviceFont[1].fontId, 301);
      EXPECT_EQ(p->deviceFont[1].vertical, 0);
      EXPECT_EQ(p->deviceFont[2].fontId, 301);
      EXPECT_EQ(p->deviceFont[2].vertical, 1);
      // The twin shares the font id 301 but has metrics of its own, and its index is its place in
      // the table counted from 1.
      EXPECT_EQ(p->deviceFont[2].ifiId, 2301);
      EXPECT_EQ(p->deviceFont[2].index, 3);
    } else {
      ASSERT_EQ(n, 1);
      EXPECT_EQ(p->deviceFont[0].fontId, 300);
    }
    delete p;
  }
}

}  // namespace

namespace {

// Page metrics of the page-printer family from the test model and forms.
class PageMetrics : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(r.ok());
    // Sizes are in thousandths of a millimetre. The order fixes the paper numbers used by the
    // tests below.
    std::vector<kv::test::TestForm> list = {{u"A4", 210000, 297000}, {u"B4", 257000, 364000}};
    std::vector<FORM_INFO_1W> infos = kv::test::FormInfos(list);
    forms = BuildFormBase(r.h, infos.data(), 2, r.View());
    ASSERT_NE(forms, nullptr);
    model = r.model;
    std::memset(p.get(), 0, sizeof(KVPDEV));
  }
  void TearDown() override {
    // TearDown also runs after a SetUp that stopped at an assert, when there may be no forms yet.
    // The buffer belongs to the test and goes back through the engine's allocator.
    if (forms) EngFreeMem(forms);
  }
  int Set(const tagKVPAGEDEVMODE& dm) {
    // The user size check gets the forms before KVSetPDevice reads them. The block is not cleared
    // in between calls, so a second Set in one test works over the results of the first.
    KVCheckUserDefinePaperSize(forms, &dm);
    return KVSetPDevice(nullptr, p.get(), model.data(), static_cast<ULONG>(model.size()), r.property.data(), &dm,
                        forms, r.paper.data(), static_cast<ULONG>(r.paper.size()));
  }
  kv::test::PageResources r;
  BYTE* forms = nullptr;
  std::vector<BYTE> model;
  std::unique_ptr<KVPDEV> p{new KVPDEV()};
};

TEST_F(PageMetrics, UserSizeAt600Dpi) {
  tagKVPAGEDEVMODE dm = r.defaults;
  dm.dmPublic.dmPaperSize = 256;
  dm.dmPublic.dmPaperWidth = 2100;
  dm.dmPublic.dmPaperLength = 2970;
  ASSERT_EQ(Set(dm), 1);
  // 600 x 2100 / 254 = 4960.6 and 600 x 2970 / 254 = 7015.7. A user size goes up to the next dot
  // here, while the printable sizes from the paper table are cut off.
  EXPECT_EQ(p->pageWidth, 4961);
  EXPECT_EQ(p->pageHeight, 7016);
  EXPECT_EQ(p->printableWidth, 4961 - 200);
  EXPECT_EQ(p->paperExtentX, 2100);
}

TEST_F(PageMetrics, B4UsesA4InLandscapeAndNarrowMarginsInPortrait) {
  tagKVPAGEDEVMODE dm = r.defaults;
  dm.dmPublic.dmPaperSize = 2;  // B4, printer paper 527
  dm.dmPublic.dmOrientation = 2;
  ASSERT_EQ(Set(dm), 1);
  // A4's printable sides exchanged: 6779 dots across and 4724 down.
  EXPECT_EQ(p->printableWidth, 600 * 2870 / 254);
  EXPECT_EQ(p->printableHeight, 600 * 2000 / 254);
  dm.dmPublic.dmOrientation = 1;
  ASSERT_EQ(Set(dm), 1);
  // 2470 is the B4 width of 2570 less 100, which gives 5834 dots.
  EXPECT_EQ(p->printableWidth, 600 * 2470 / 254);
  EXPECT_EQ(p->marginX, 80);
}

TEST_F(PageMetrics, ZoomOnAnotherOutputPaper) {
  tagKVPAGEDEVMODE dm = r.defaults;
  dm.dmPublic.dmPaperSize = 1;  // A4 is the first form here
  dm.layoutFlags = 3;           // another output paper at a fixed zoom
  dm.outputPaper = 2;
  dm.zoomX = 70;
  dm.zoomY = 80;
  ASSERT_EQ(Set(dm), 1);
  // Percent becomes thousandths, 70 to 700. The fixed zoom takes zoomX for both axes, so the 80 in
  // zoomY has no effect.
  EXPECT_EQ(p->scaleX, 700);
  EXPECT_EQ(p->scaleY, 700);
  EXPECT_TRUE(p->optionWord & KVOPT_OUTPUTPAPER);
  // Fit: B4 onto A4, the smaller ratio of the reduced sizes.
  dm.dmPublic.dmPaperSize = 2;
  dm.outputPaper = 1;
  dm.layoutFlags = 1;
  ASSERT_EQ(Set(dm), 1);
  // 2000 x 1000 / 2502 = 799 and 2870 x 1000 / 3540 = 810, so the width decides and the scale is
  // 799.
  EXPECT_EQ(p->scaleX, std::min((2100 - 100) * 1000 / (2570 - 68), (2970 - 100) * 1000 / (3640 - 100)));
  // A paper the table does not hold fails.
  dm.dmPublic.dmPaperSize = 77;
  EXPECT_EQ(Set(dm), 0);
}

TEST_F(PageMetrics, PaperSourceByPaper) {
  tagKVPAGEDEVMODE dm = r.defaults;
  const BYTE* prop = r.property.data();  // sources 1 (A4) and 2 (Letter)
  struct Case {
    SHORT current;
    WORD paper;
    WORD source;
  } cases[] = {{1, 9, 1}, {1, 1, 2}, {2, 9, 1}, {2, 77, 1}};
  // Papers are Windows codes here, 9 for A4 and 1 for Letter, not form positions. The source
  // follows the paper; 77 belongs to neither source and falls back to 1 even when 2 is set. With
  // an empty property the current source stays.
  for (const Case& c : cases) {
    dm.dmPublic.dmDefaultSource = c.current;
    EXPECT_EQ(KVChangeSource(prop, &dm, c.paper), c.source) << c.current << " " << c.paper;
  }
  std::vector<BYTE> empty(KVDEVPROPERTY_SIZE, 0);
  dm.dmPublic.dmDefaultSource = 5;
  EXPECT_EQ(KVChangeSource(empty.data(), &dm, 9), 5);
}

TEST_F(PageMetrics, FontTableLimitsAndEmptyLists) {
  p->slot[KVSLOT_RESOURCE].hModule = r.h;
  p->baseResolutionY = 600;
  // A model listing its font list 51 times: 102 fonts do not fit the table.
  std::vector<BYTE> many = model;
  const ULONG at = static_cast<ULONG>(many.size());
  for (int i = 0; i < 51; ++i) {
    many.push_back(100);
    many.push_back(0);
  }
  // Offset 138 holds the number of font lists and 176 the offset of their ids, here the 51 ids
  // just appended. 51 lists of two fonts make 102, and the table takes 100.
  kv::StoreLE16(&many[138], 51);
  kv::StoreLE16(&many[176], static_cast<WORD>(at));
  EXPECT_EQ(KVLoadIFIMetrics(p.get(), many.data(), static_cast<ULONG>(many.size()), 1), 0);
  EXPECT_LE(p->deviceFontCount, 100u);
  // No lists and no cards: no font, which fails the device.
  std::vector<BYTE> none = model;
  kv::StoreLE16(&none[138], 0);
  // Cleared as well, since a card could supply a font without any list.
  p->fontCardCount = 0;
  EXPECT_EQ(KVLoadIFIMetrics(p.get(), none.data(), static_cast<ULONG>(none.size()), 1), 0);
  // A list that is not in the resource module fails.
  std::vector<BYTE> missing = model;
  kv::StoreLE16(&missing[214], 999);
  EXPECT_EQ(KVLoadIFIMetrics(p.get(), missing.data(), static_cast<ULONG>(missing.size()), 1), 0);
}

}  // namespace

namespace {

std::string ImagePageDataFile(std::string text) {
  const std::string from = "ResourceModule=kvdata.so";
  // The line break turns one entry into two. If the entry were missing, find would return npos and
  // replace would throw, so the test could not run on the wrong module.
  text.replace(text.find(from), from.size(), "ResourceModule=kvppres.so\nImagePageModule=kvppimg.so");
  return text;
}

TEST(PageDevice, RasterPrintingUsesTheImagePageModule) {
  kv::test::InstalledPrinter printer{&ImagePageDataFile};
  ASSERT_TRUE(printer.ok());
  tagKVPAGEDEVMODE dm = Defaults();
  dm.colorPrintMode = 0;  // monochrome without the manual mode: print method 0
  alignas(8) BYTE bytes[780];
  std::memcpy(bytes, &dm, sizeof bytes);
  kv::test::EngineRecords r;
  std::u16string device = u"Page One";
  DHPDEV dh = DrvEnablePDEV(reinterpret_cast<DEVMODEW*>(bytes), nullptr, 3, r.patterns, sizeof r.gdi,
                            reinterpret_cast<ULONG*>(&r.gdi), sizeof r.devinfo, &r.devinfo, printer.hdev(),
                            reinterpret_cast<LPWSTR>(device.data()), printer.printer());
  ASSERT_NE(dh, nullptr);
  KVPDEV* p = reinterpret_cast<KVPDEV*>(dh);
  // Print method 0 leads to mode 1, which has no device fonts, so the font counts below are 0.
  EXPECT_EQ(p->modeWord & KVMODE_MASK, 1u);
  EXPECT_FALSE(p->modeWord & KVMODE_DEVFONTS);
  EXPECT_EQ(p->devmode.printMethod, 0);
  EXPECT_EQ(p->deviceFontCount, 0u);
  EXPECT_EQ(r.gdi.cBitsPixel, 1u);  // the image page module's part
  EXPECT_EQ(r.gdi.ulHorzRes, 600u * 2000 / 254);
  EXPECT_EQ(r.devinfo.cFonts, 0u);
  ULONG out = 7;
  // 0 is also the answer for a block that fails its check, so the module's log is needed to show
  // that the call got there.
  EXPECT_EQ(DrvDitherColor(dh, 0, 0x808080, &out), 0u);
  // GetModuleHandleA adds no reference. The lookup therefore cannot keep the module loaded and
  // spoil the last check of this test.
  HMODULE img = GetModuleHandleA((kv::spl::DriverFolder() + "\\kvppimg.so").c_str());
  ASSERT_NE(img, nullptr);
  auto log = reinterpret_cast<const char* (*)()>(GetProcAddress(img, "StandinImgLog"));
  ASSERT_NE(log, nullptr);
  // The two names must stand side by side, with no logged call between them. The log is read
  // before the device is disabled, while the module is still loaded.
  EXPECT_NE(std::string(log()).find("enablepdev;dithercolor;"), std::string::npos);
  DrvDisablePDEV(dh);
  EXPECT_FALSE(kv::test::Loaded("kvppimg.so"));
}

}  // namespace

namespace {

TEST(PageDevice, ShortPublicPartIsMergedNotTaken) {
  // 780 bytes of the current driver version whose public part claims 188
  // bytes: its public fields are merged into the default devmode, its
  // private part is not taken.
  tagKVPAGEDEVMODE dm = Defaults();
  // 188 + 592 is still 780, so the total size looks right and only the split is unusual; the full
  // public part has 220 bytes.
  dm.dmPublic.dmSize = 188;
  dm.dmPublic.dmDriverExtra = 592;
  dm.dmPublic.dmCopies = 3;
  dm.dmPublic.dmFields |= DM_COPIES;
  dm.colorPrintMode = 3;  // would choose print method 3 if it were taken
  PageDevice d(&dm);
  ASSERT_NE(d.p, nullptr);
  EXPECT_EQ(d.p->devmode.dmPublic.dmCopies, 3);
  EXPECT_EQ(d.p->devmode.dmPublic.dmSize, 220);
  // 2 is the value of the default devmode, so the 3 set above was dropped with the private part.
  EXPECT_EQ(d.p->devmode.colorPrintMode, 2);
  EXPECT_EQ(d.p->copies, 3);
}

}  // namespace
