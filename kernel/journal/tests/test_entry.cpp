// The journal module's entry, device set-up, documents and pages.
#include <gtest/gtest.h>

#include "kernel/journal/tests/recfixture.h"
#include "platform/engine/engobj.h"
#include "platform/engine/kvengine_control.h"
#include "platform/memory/kvmemory.h"
#include "platform/memory/kvmemory_control.h"

namespace {

using kvrectest::Device;
using namespace kv::jnl;

// Calls the journal module's entry points directly on a Device fixture and checks what they leave
// in the module state, in the written bytes and in the engine's pool. The calls follow a job's
// order: device set-up, start of document, start page, send page, end of document. The glyph cache
// lives between the two document calls, while the current pen and brush live between the two page
// calls. The fixture's destructor disables the device, so leak checks count pool blocks before the
// Device exists and again after its scope closes.
TEST(Entry, FillsTheModuleSlotsAndAsksForItsState) {
  KvModuleTable table{};
  EXPECT_EQ(kvrec::KvEnable(&table), sizeof(kvrec::JnlModuleState));
  EXPECT_EQ(table.entry[KVMOD_ENABLEPDEV], reinterpret_cast<KvModuleFn>(&kvrec::JnlEnablePDEV));
  EXPECT_EQ(table.entry[KVMOD_STARTDOC], reinterpret_cast<KvModuleFn>(&kvrec::JnlStartDoc));
  EXPECT_EQ(table.entry[KVMOD_SENDPAGE], reinterpret_cast<KvModuleFn>(&kvrec::JnlSendPage));
  for (int i : {8, 9, 20}) EXPECT_EQ(table.entry[i], nullptr) << i;
  EXPECT_EQ(kvrec::KvEnable(nullptr), sizeof(kvrec::JnlModuleState));
}

// One row per device set-up: the first three fields go in and the last three are expected back.
// Rows one and two differ only in colour, which shows that the same extraOptions value of 0x40
// gives black text on a monochrome device alone.
struct EnableCase {
  bool colour;
  WORD manualColor;
  WORD extraOptions;
  bool blackText;
  ULONG colours;
  ULONG htFormat;
};

TEST(Entry, EnablePDEVFillsTheModulesCapabilities) {
  const EnableCase cases[] = {
      {true, 2, 0x40, false, 0xFFFFFF, HT_FORMAT_24BPP},  // a colour device never prints text black
      {false, 2, 0x40, true, 0xFFFFFF, HT_FORMAT_24BPP},
      {false, 0, 0x00, false, 16, HT_FORMAT_1BPP},
  };
  for (const EnableCase& c : cases) {
    Device d;
    d.pdev()->modeWord = 3 | (c.colour ? KVMODE_COLOR : 0);
    tagKVPAGEDEVMODE dm{};
    dm.manualColor = c.manualColor;
    dm.extraOptions = c.extraOptions;
    GDIINFO gdi{};
    DEVINFO info{};
    // A capability is set beforehand so that the check below can tell adding GCAPS_DITHERONREALIZE
    // from overwriting the whole word.
    info.flGraphicsCaps = GCAPS_BEZIERS;
    ASSERT_TRUE(kvrec::JnlEnablePDEV(d.pdev(), &dm, &gdi, &info));
    EXPECT_EQ((d.state()->stateFlags & kvrec::JNLF_BLACKTEXT) != 0, c.blackText);
    // Depth and planes stay at 24 and 1 in all three rows, even where the colour count drops to 16
    // and the halftone format to 1 bit.
    EXPECT_EQ(gdi.cBitsPixel, 24u);
    EXPECT_EQ(gdi.cPlanes, 1u);
    EXPECT_EQ(gdi.ulNumColors, c.colours);
    EXPECT_EQ(gdi.ulHTOutputFormat, c.htFormat);
    EXPECT_EQ(gdi.ulHTPatternSize, 15u);
    EXPECT_EQ(gdi.flHTFlags, 2u);
    EXPECT_EQ(gdi.ciDevice.Red.x, 6380);
    EXPECT_EQ(gdi.ciDevice.MagentaInYellowDye, 10000);
    EXPECT_EQ(gdi.ciDevice.MagentaInCyanDye, 585);
    EXPECT_NE(info.hpalDefault, nullptr);
    // The device keeps the same palette handle it hands to the engine, not a second palette.
    EXPECT_EQ(info.hpalDefault, d.pdev()->hPalette);
    EXPECT_EQ(info.flGraphicsCaps, GCAPS_BEZIERS | GCAPS_DITHERONREALIZE);
    EXPECT_EQ(info.iDitherFormat, static_cast<ULONG>(BMF_24BPP));
  }
}

TEST(Entry, NoPaletteFailsTheDeviceWithoutLeaks) {
  const size_t before = kv::engine::PoolBlocksAll();
  {
    Device d;
    tagKVPAGEDEVMODE dm{};
    GDIINFO gdi{};
    DEVINFO info{};
    // Armed only after the Device is built, so the failure hits the first allocation inside
    // JnlEnablePDEV. The call with 0 disarms it before the fixture is torn down.
    kv::FailNthAllocation(1);
    EXPECT_FALSE(kvrec::JnlEnablePDEV(d.pdev(), &dm, &gdi, &info));
    kv::FailNthAllocation(0);
    EXPECT_EQ(d.pdev()->hPalette, nullptr);
  }
  EXPECT_EQ(kv::engine::PoolBlocksAll(), before);
}

TEST(Entry, EmptyPageIsStartAndEndPage) {
  Device d;
  ASSERT_TRUE(kvrec::JnlStartPage(d.surface()));
  ASSERT_TRUE(kvrec::JnlSendPage(d.surface()));
  // Two records of four bytes, 19 for the start and 20 for the end of the page. The default pen
  // and brush made by JnlStartPage are not written, since nothing was drawn with them.
  EXPECT_EQ(d.bytes(), (std::vector<uint8_t>{19, 0, 0, 0, 20, 0, 0, 0}));
  // JnlStartPage made both objects, so null here means that JnlSendPage has let go of them.
  EXPECT_EQ(d.state()->currentPen, nullptr);
  EXPECT_EQ(d.state()->currentBrush, nullptr);
}

TEST(Entry, StartPageResetsThePageState) {
  Device d;
  kvrec::JnlModuleState* s = d.state();
  // Every field gets a value that differs from its reset value, so a field the reset forgets shows
  // up below.
  s->stateFlags = kvrec::JNLF_CLIPPATH;
  s->lastClipId = 77;
  s->currentMix = 0x0606;
  s->currentTextColor = 0x123456;
  s->objectCount = 99;
  ASSERT_TRUE(kvrec::JnlStartPage(d.surface()));
  // Compared as a whole word: the clip path flag must be gone as well as the new flag set.
  EXPECT_EQ(s->stateFlags, kvrec::JNLF_NODEVTEXT);
  EXPECT_EQ(s->lastClipId, 0u);
  for (LONG v : s->clipRect) EXPECT_EQ(v, -1);
  EXPECT_EQ(s->currentMix, 0x0D0Du);
  EXPECT_EQ(s->currentTextColor, 0u);
  EXPECT_EQ(s->objectCount, 0u);
  ASSERT_NE(s->currentPen, nullptr);
  ASSERT_NE(s->currentBrush, nullptr);
  JnlDecoded pen, brush;
  // The state holds the pen as an encoded record, so its defaults are read back through the
  // journal decoder.
  ASSERT_EQ(JnlDecode(s->currentPen->bytes, s->currentPen->size, &pen), JnlStatus::Ok);
  const auto& pv = std::get<JnlPenView>(pen.view);
  EXPECT_EQ(pv.width, 1);
  EXPECT_EQ(pv.miterLimit, 10);
  EXPECT_EQ(pv.color, 0u);
  ASSERT_EQ(JnlDecode(s->currentBrush->bytes, s->currentBrush->size, &brush), JnlStatus::Ok);
  EXPECT_EQ(std::get<JnlBrushView>(brush.view).kind, kBrushSolid);
  // A page that is never sent leaves nothing behind at disable (the fixture).
}

TEST(Entry, ComplexityComesFromTheObjectCount) {
  Device d;
  ASSERT_TRUE(kvrec::JnlStartPage(d.surface()));
  // Set after JnlStartPage, which zeroes the count. 13000 * 3 + 5 is 39005, and dividing by 13000
  // gives 3 with the remainder dropped.
  d.state()->objectCount = 13000 * 3 + 5;
  ASSERT_TRUE(kvrec::JnlSendPage(d.surface()));
  // Byte 6 is the third byte of the end record, which begins at offset 4 behind the start record.
  EXPECT_EQ(d.bytes()[6], 3);
}

TEST(Entry, AFailedChannelFailsThePage) {
  Device d;
  d.FailAfter(0);
  EXPECT_FALSE(kvrec::JnlStartPage(d.surface()));
  // Lifting the failure lets the same device start a page after a failed attempt, so that the next
  // failure strikes JnlSendPage alone.
  d.FailAfter(-1);
  ASSERT_TRUE(kvrec::JnlStartPage(d.surface()));
  d.FailAfter(0);
  EXPECT_FALSE(kvrec::JnlSendPage(d.surface()));
}

TEST(Entry, GlyphCacheLivesFromStartToEndOfDocument) {
  const size_t before = kv::engine::PoolBlocksAll();
  {
    Device d;
    d.pdev()->optionWord = KVOPT_GLYPHCACHE;
    ASSERT_TRUE(kvrec::JnlStartDoc(d.surface(), nullptr, 1));
    kvrec::JnlModuleState* s = d.state();
    ASSERT_NE(s->glyphCache, nullptr);
    EXPECT_EQ(s->glyphCapacity, 2000u);
    // One entry more than the capacity: slots run from 1 to 2001 while at most 2000 glyphs are
    // cached. Slot 0 stays unused because SearchGlyph returns 0 for a miss.
    EXPECT_EQ(s->freeQueue.count, 2001u);
    EXPECT_EQ(s->freeQueue.head->slot, 1);
    EXPECT_EQ(s->freeQueue.tail->slot, 2001);
    ASSERT_TRUE(kvrec::JnlEndDoc(d.surface(), 0));
    EXPECT_EQ(s->glyphCache, nullptr);
    // Disable after end of document frees nothing twice (the fixture's
    // destructor disables; ASan would catch a second free).
  }
  EXPECT_EQ(kv::engine::PoolBlocksAll(), before);
}

TEST(Entry, CacheOffTouchesNoCacheMemory) {
  const size_t before = kv::engine::PoolBlocksAll();
  Device d;
  // Counted with the device already built, so a difference after JnlStartDoc could only come from
  // the document.
  const size_t withDevice = kv::engine::PoolBlocksAll();
  ASSERT_TRUE(kvrec::JnlStartDoc(d.surface(), nullptr, 1));
  EXPECT_EQ(d.state()->glyphCache, nullptr);
  EXPECT_EQ(kv::engine::PoolBlocksAll(), withDevice);
  ASSERT_TRUE(kvrec::JnlEndDoc(d.surface(), 0));
  // Shows that the counter does see the device's own blocks, so the equality above means
  // something.
  EXPECT_GT(withDevice, before);
}

TEST(Entry, NoMemoryForTheCacheTurnsTheOptionOff) {
  Device d;
  d.pdev()->optionWord = KVOPT_GLYPHCACHE;
  kv::FailNthAllocation(1);
  // The cache is optional: the document still starts, and the cleared option bit keeps the device
  // word in step with the missing cache.
  EXPECT_TRUE(kvrec::JnlStartDoc(d.surface(), nullptr, 1));
  kv::FailNthAllocation(0);
  EXPECT_EQ(d.state()->glyphCache, nullptr);
  EXPECT_EQ(d.pdev()->optionWord & KVOPT_GLYPHCACHE, 0u);
}

TEST(Entry, PerPageResetEmptiesTheCacheOnlyWhenAsked) {
  for (bool reset : {false, true}) {
    Device d;
    d.pdev()->optionWord = KVOPT_GLYPHCACHE;
    d.pdev()->modeWord = 3 | (reset ? KVMODE_GLYPHRESTART : 0);
    ASSERT_TRUE(kvrec::JnlStartDoc(d.surface(), nullptr, 1));
    ASSERT_TRUE(kvrec::JnlStartPage(d.surface()));
    // Cached after the first JnlStartPage, so only the page change that follows can empty the
    // cache. Without the restart mode the glyph keeps slot 1 on the second page.
    ASSERT_EQ(kvrec::CacheGlyph(d.pdev(), 0x41, 5), 1);
    ASSERT_TRUE(kvrec::JnlSendPage(d.surface()));
    ASSERT_TRUE(kvrec::JnlStartPage(d.surface()));
    EXPECT_EQ(kvrec::SearchGlyph(d.pdev(), 0x41, 5), reset ? 0 : 1) << reset;
    EXPECT_EQ(d.state()->glyphCount, reset ? 0u : 1u);
    ASSERT_TRUE(kvrec::JnlSendPage(d.surface()));
    ASSERT_TRUE(kvrec::JnlEndDoc(d.surface(), 0));
  }
}

TEST(Entry, SurfaceIsADeviceSurfaceOfThePageSizeHookingTheDrawingCalls) {
  Device d;
  // Without an engine device the association fails and no surface stays.
  EXPECT_EQ(kvrec::JnlEnableSurface(d.pdev()), nullptr);
  EXPECT_EQ(d.state()->surface, nullptr);

  kv::engine::EDevice device;
  // The two links must both be in place before the surface is made: the engine device points to
  // the module's device, and hdev points back to the engine device.
  device.dhpdev = reinterpret_cast<DHPDEV>(d.pdev());
  kv::engine::RegisterDevice(&device);
  d.pdev()->hdev = reinterpret_cast<HDEV>(&device);
  HSURF s = kvrec::JnlEnableSurface(d.pdev());
  ASSERT_NE(s, nullptr);
  kv::engine::ESurface* es = kv::engine::SurfaceFromHandle(s);
  ASSERT_NE(es, nullptr);
  EXPECT_EQ(es->hooks, 0x5EBu);
  EXPECT_EQ(es->so.iType, STYPE_DEVICE);
  EXPECT_EQ(es->so.sizlBitmap.cx, 2800);
  EXPECT_EQ(es->so.sizlBitmap.cy, 4000);
  EXPECT_EQ(es->so.dhpdev, reinterpret_cast<DHPDEV>(d.pdev()));
  // The engine device is a local declared after the fixture and is destroyed first, so the surface
  // is given up and the device unregistered while both still exist.
  kvrec::JnlDisableSurface(d.pdev());
  EXPECT_EQ(d.state()->surface, nullptr);
  kv::engine::UnregisterDevice(&device);
}

}  // namespace
