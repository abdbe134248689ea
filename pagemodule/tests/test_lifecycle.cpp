// Document start and its failures, band geometry, the band walk, the band
// hand-off and cancel.
#include <cstring>

#include "pagemodule/tests/dspltest.h"

namespace dspltest {
namespace {

// Drives the page module from document start to document end and checks what is left behind after
// success, refusal and cancel. Install puts the modules in place and Header sets the sheet;
// DsplStartDoc then publishes a table in pageModuleTable[1], which the page and band calls work on
// until the document is ended or aborted. Live counts the job structures still held, and bytes_
// gathers what reached the channel. The band walk and the band hand-off need no document, so their
// tests fill a DsplTable by hand.
class Lifecycle : public DsplFixture {};

TEST_F(Lifecycle, StartDocBuildsTheTableAndEndDocGivesEverythingBack) {
  struct Case { WORD xres; LONG overlap; };
  // The overlap follows the resolution: 360 gives 10 and 600 gives 20.
  for (Case k : {Case{360, 10}, Case{600, 20}}) {
    SCOPED_TRACE(k.xres);
    Install();
    Header(2000, 3000, 1, k.xres);
    ASSERT_TRUE(DsplStartDoc(ctx_.get()));
    DsplTable* t = T();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ctx_->pageModuleTable[1], &t->table);
    EXPECT_EQ(t->table.DsplNextBand, DsplNextBand);
    EXPECT_EQ(t->table.DsplPageHook, DsplPageHook);
    EXPECT_EQ(t->table.glyphEntryLimit, 500u);
    EXPECT_EQ(t->table.glyphByteLimit, 0x500000u);
    EXPECT_EQ(t->table.glyphReserved, 0u);
    EXPECT_EQ(t->table.maxGlyphWidth, 248u);
    EXPECT_EQ(t->table.maxGlyphHeight, 248u);
    EXPECT_EQ(t->overlap, k.overlap);
    EXPECT_EQ(t->bandCount, 1);
    EXPECT_EQ(t->modelValue, 0x8005);
    EXPECT_EQ(t->modelHigh, 0x12);
    EXPECT_EQ(t->modelLow, 0x34);
    EXPECT_EQ(Live(), 0) << "the job structures are destroyed once the band output is open";
    ASSERT_TRUE(DsplEndDoc(ctx_.get()));
    EXPECT_EQ(ctx_->pageModuleTable[1], nullptr);
    // A document without pages is a 12-byte header and the two-byte end mark, hence at least 14
    // bytes.
    ASSERT_GE(bytes_.size(), 14u);
    EXPECT_EQ(std::memcmp(bytes_.data(), "KVRJ", 4), 0);
    EXPECT_EQ(std::memcmp(bytes_.data() + bytes_.size() - 2, "EJ", 2), 0);
    // The next round checks the start of the stream again, so it must begin with an empty one.
    bytes_.clear();
  }
}

// Each case spoils one thing and leaves the rest valid, so a failure points at one step of the
// start. The checks are the same for all: no table, no live structure, no module left loaded.
TEST_F(Lifecycle, StartDocFailureAtEachStepReleasesWhatItTook) {
  struct Case {
    const char* what;
    Options options;
    DWORD failKind;
    WORD printerId;
    bool noChannel;
  };
  Options noRaster;
  noRaster.raster = false;
  Options noPattern;
  noPattern.pattern = false;
  Options noBand;
  noBand.band = false;
  Options noUi;
  noUi.ui = false;
  Options badRaster;
  badRaster.rasterFile = "kvptn.so";  // a module without the engine's ordinals
  // A failKind of 0xFFFF refuses no structure; 1 and 2 refuse the print and the option structure.
  // Printer id 0x0200 stands for a printer without a model record.
  const Case cases[] = {
      {"no raster engine", noRaster, 0xFFFF, 0x0100, false},
      {"no pattern generator", noPattern, 0xFFFF, 0x0100, false},
      {"no band output", noBand, 0xFFFF, 0x0100, false},
      {"no printer interface", noUi, 0xFFFF, 0x0100, false},
      {"engine without its ordinals", badRaster, 0xFFFF, 0x0100, false},
      {"no model record", Options{}, 0xFFFF, 0x0200, false},
      {"print structure refused", Options{}, 1, 0x0100, false},
      {"option structure refused", Options{}, 2, 0x0100, false},
      {"band output does not open", Options{}, 0xFFFF, 0x0100, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Install(k.options);
    Header(1000, 1000, 1, 360, k.printerId);
    FailKind(k.failKind);
    // Without a channel the band output has nowhere to write, which makes its opening fail after
    // the modules have loaded.
    ctx_->channel = k.noChannel ? nullptr : &channel_;
    EXPECT_FALSE(DsplStartDoc(ctx_.get()));
    EXPECT_EQ(ctx_->pageModuleTable[1], nullptr);
    EXPECT_EQ(Live(), 0);
    // The refusal outlives the call, so it is lifted before the next case starts.
    FailKind(0xFFFF);
    // Nothing of the failed start stays loaded.
    EXPECT_EQ(GetModuleHandleA("kvband.so"), nullptr);
    // GetModuleHandleA takes no reference, so asking does not itself keep a module loaded.
    EXPECT_EQ(GetModuleHandleA("kvptn.so"), nullptr);
  }
}

TEST_F(Lifecycle, PagePrinterBandsCoverAboutAMegapixel) {
  // The overlap of 8 counts as rows too: 640 rows alone would fill exactly ten bands of 64, and
  // the overlap pushes the last case to eleven. In the first case 4000 rows need three bands of
  // 1344.
  struct Case { LONG width, height; WORD bands; };
  // 0x155555 / 1000 = 1398 rows, rounded down to 1344; a page this wide or
  // wider gets 64-row bands.
  for (Case k : {Case{1000, 4000, 3}, Case{0x155555, 100, 2}, Case{0x155555 * 2, 640, 11}}) {
    SCOPED_TRACE(k.width);
    Install();
    Header(k.width, k.height, 1, 360, 0x4000);
    ASSERT_TRUE(DsplStartDoc(ctx_.get()));
    EXPECT_EQ(T()->bandCount, k.bands);
    EXPECT_EQ(T()->overlap, 8);
    EXPECT_EQ(T()->modelValue, 0xFFFF);
    EXPECT_EQ(Live(), 0);
    EXPECT_TRUE(DsplEndDoc(ctx_.get()));
  }
}

// A sheet side out of range starts no document: its size with the band
// overlap would not fit its 32 bits.
TEST_F(Lifecycle, SheetSizesOutOfRangeStartNoDocument) {
  // The second width is one above 2^24, so it pins the limit from just outside, while the first is
  // the largest LONG.
  for (LONG w : {LONG(0x7FFFFFFF), LONG((1 << 24) + 1)}) {
    SCOPED_TRACE(w);
    Install();
    Header(w, 640);
    EXPECT_FALSE(DsplStartDoc(ctx_.get()));
    EXPECT_EQ(ctx_->pageModuleTable[1], nullptr);
    EXPECT_EQ(Live(), 0);
    Install();
    // The same value as the height, with the sheet turned, must be refused as well.
    Header(640, w, 2);
    EXPECT_FALSE(DsplStartDoc(ctx_.get()));
    EXPECT_EQ(Live(), 0);
  }
}

TEST_F(Lifecycle, EngineRefusalsFailTheSlot) {
  Install();
  Header(640, 640);
  ASSERT_TRUE(DsplStartDoc(ctx_.get()));
  // The engine exports a switch that makes the call with the given ordinal fail; 0 turns it off
  // again.
  auto fail = reinterpret_cast<void (*)(DWORD)>(GetProcAddress(T()->hRaster, "RastFailOrdinal"));
  ASSERT_NE(fail, nullptr);
  DsplBandSize size{};
  ASSERT_EQ(DsplStartPage(ctx_.get(), &size), 1u);
  // A failed band keeps the table, so the document can still be aborted in the normal way.
  fail(1103);
  RECT band;
  EXPECT_EQ(DsplNextBand(ctx_.get(), &band, 2), 0u);
  fail(0);
  EXPECT_TRUE(DsplAbortDoc(ctx_.get()));
  EXPECT_EQ(ctx_->pageModuleTable[1], nullptr);

  // No engine page: the table goes, so that nothing calls a half-built one.
  ASSERT_TRUE(DsplStartDoc(ctx_.get()));
  // The address is fetched anew because the abort ended the document that held the earlier engine
  // handle.
  fail = reinterpret_cast<void (*)(DWORD)>(GetProcAddress(T()->hRaster, "RastFailOrdinal"));
  fail(1000);
  EXPECT_EQ(DsplStartPage(ctx_.get(), &size), 0u);
  EXPECT_EQ(ctx_->pageModuleTable[1], nullptr);
  // The table with the engine handle is gone by now, so the engine is loaded by path to switch the
  // failure off for later tests. FreeLibrary below pairs with this load only.
  HMODULE raster = LoadLibraryA("C:\\DRV\\kvrast.so");
  fail = reinterpret_cast<void (*)(DWORD)>(GetProcAddress(raster, "RastFailOrdinal"));
  fail(0);
  FreeLibrary(raster);
}

TEST_F(Lifecycle, BandWalkOfEachOrientationCode) {
  struct Step { RECT rect; DWORD units; DWORD result; };
  struct Case { WORD code; LONG W, H; std::vector<Step> steps; };
  // With 128 rows a band and an overlap of 10, the first band shows 118 rows of the page, the next
  // ends at 246 and the last holds the remaining 54, which need one unit. Codes 2 and 4 walk from
  // the far edge (300 - 118 = 182), codes 3 and 4 along x. Result 1 means more bands follow and 2
  // marks the last.
  const Case cases[] = {
      {1, 100, 300, {{{0, 0, 100, 118}, 2, 1}, {{0, 118, 100, 246}, 2, 1}, {{0, 246, 100, 300}, 1, 2}, {{0, 0, 0, 0}, 0, 1}}},
      {2, 100, 300, {{{0, 182, 100, 300}, 2, 1}, {{0, 54, 100, 182}, 2, 1}, {{0, 0, 100, 54}, 1, 2}}},
      {3, 300, 100, {{{0, 0, 118, 100}, 2, 1}, {{118, 0, 246, 100}, 2, 1}, {{246, 0, 300, 100}, 1, 2}}},
      {4, 300, 100, {{{182, 0, 300, 100}, 2, 1}, {{54, 0, 182, 100}, 2, 1}, {{0, 0, 54, 100}, 1, 2}}},
      {1, 100, 50, {{{0, 0, 100, 50}, 2, 2}}},
      {2, 100, 50, {{{0, 0, 100, 50}, 2, 2}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    // The walk keeps its position in the table, so the steps of a case share one table and run in
    // order.
    DsplTable t{};
    t.overlap = 10;
    t.orientCode = k.code;
    t.bandState = 1;
    for (const Step& s : k.steps) {
      RECT r;
      // A value no step expects, so a count left unwritten shows.
      DWORD units = 99;
      EXPECT_EQ(DsplWalkBand(&t, k.W, k.H, 128, &r, &units), s.result);
      EXPECT_EQ(r.left, s.rect.left);
      EXPECT_EQ(r.top, s.rect.top);
      EXPECT_EQ(r.right, s.rect.right);
      EXPECT_EQ(r.bottom, s.rect.bottom);
      EXPECT_EQ(units, s.units);
    }
  }
}

TEST_F(Lifecycle, StartPageSizesTheBandsAndTransform) {
  struct Case { LONG w, h; WORD orientation; WORD layout; WORD code; DWORD units; LONG m[6]; };
  // The transform moves the page in by the overlap of 10. A turned axis starts at its far end: 640
  // + 10 - 1 = 649 and 500 + 10 - 1 = 509.
  const Case cases[] = {
      {640, 40, 1, 0, 1, 1, {1, 0, 0, 1, 10, 10}},            // 50 rows become one unit of 64
      {640, 500, 1, 0x10, 2, 8, {-1, 0, 0, -1, 649, 509}},    // 510 rows: 512
      {500, 640, 2, 0, 4, 8, {0, -1, 1, 0, 10, 509}},
      {500, 640, 2, 0x10, 3, 8, {0, 1, -1, 0, 649, 10}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    Install();
    Header(k.w, k.h, k.orientation);
    ctx_->docHeader.Devmode().layoutFlags = BYTE(k.layout);
    ASSERT_TRUE(DsplStartDoc(ctx_.get()));
    DsplBandSize size{};
    EXPECT_EQ(DsplStartPage(ctx_.get(), &size), 1u);
    EXPECT_EQ(T()->orientCode, k.code);
    EXPECT_EQ(size.unitRows, 64u);
    EXPECT_EQ(size.unitsPerBand, k.units);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(T()->xform[i], k.m[i]) << i;
    EXPECT_TRUE(DsplAbortDoc(ctx_.get()));
  }
}

struct Captured {
  RECT rect, band;
  BandBuffer buffer;
  BandDesc desc;
  int calls = 0;
};
Captured g_cap;
// Copies everything it is pointed at, since the caller's structures need not outlive the call. It
// accepts the first band and refuses the later ones with -1.
LONG CaptureBand(void*, const RECT* rect, const BandBuffer* buffer, DWORD, const RECT* band, const BandDesc* desc) {
  g_cap.rect = *rect;
  g_cap.band = *band;
  g_cap.buffer = *buffer;
  g_cap.desc = *desc;
  ++g_cap.calls;
  return g_cap.calls > 1 ? -1 : 0;
}

TEST_F(Lifecycle, DataOutStridesAndBandRectangles) {
  struct Case { LONG width, overlap; DWORD stride; };
  // A row is the width plus an overlap on both sides, 4 bytes a pixel, rounded up to 8 bytes: 4801
  // + 16 = 4817 pixels are 19268 bytes, so 19272.
  for (Case k : {Case{4800, 10, 19280}, Case{4800, 8, 19264}, Case{4801, 8, 19272}}) {
    DsplTable t{};
    t.width = k.width;
    t.overlap = k.overlap;
    t.bandOut = CaptureBand;
    JobContext c{};
    c.pageModuleTable[1] = &t.table;
    g_cap = {};
    BYTE bits[8];
    // The engine's rectangle includes its last column and row, while the band output expects
    // exclusive edges: 255 becomes 256. Row 192 is unit 3 of 64 rows.
    RECT engineRect{0, 192, k.width + 2 * k.overlap - 1, 255};
    EXPECT_TRUE(KVDataOut(64, 3, bits, 5000, &c, &engineRect));
    EXPECT_EQ(g_cap.buffer.stride, k.stride);
    EXPECT_EQ(g_cap.buffer.bits, bits);
    EXPECT_EQ(g_cap.band.top, 192);
    EXPECT_EQ(g_cap.band.bottom, 256);
    EXPECT_EQ(g_cap.band.right, k.width + 2 * k.overlap);
    EXPECT_EQ(g_cap.rect.right, k.width + 2 * k.overlap);
    EXPECT_EQ(g_cap.rect.bottom, 256);
    EXPECT_EQ(g_cap.desc.unit, 3);
    EXPECT_EQ(g_cap.desc.rows, 64);
    EXPECT_EQ(g_cap.desc.pageRows, 5000u);
    EXPECT_EQ(g_cap.desc.overlap, DWORD(k.overlap));
    EXPECT_FALSE(KVDataOut(64, 4, bits, 5000, &c, nullptr)) << "a refused band fails the sink";
  }
  EXPECT_EQ(DsplBandStride(uint64_t(70000) * 70000), uint64_t(70000) * 70000 * 4) << "64-bit row sizes";
}

// Cancel without a table is refused. With one, it ends the stream with its own mark, and ending
// the document afterwards still succeeds.
TEST_F(Lifecycle, CancelStopsTheBandOutput) {
  JobContext none{};
  EXPECT_FALSE(DsplCancelJob(&none));
  Install();
  Header(640, 640);
  ASSERT_TRUE(DsplStartDoc(ctx_.get()));
  EXPECT_TRUE(DsplCancelJob(ctx_.get()));
  ASSERT_GE(bytes_.size(), 2u);
  EXPECT_EQ(std::memcmp(bytes_.data() + bytes_.size() - 2, "CX", 2), 0);
  EXPECT_TRUE(DsplEndDoc(ctx_.get()));
}

}  // namespace
}  // namespace dspltest
