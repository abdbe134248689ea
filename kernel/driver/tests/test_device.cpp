// A device of the installed sample ink-jet printer, from DrvEnablePDEV to
// DrvDisablePDEV, with the spool stream that the output channel receives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/journal/jnlformat.h"
#include "kernel/driver/tests/drvfixture.h"
#include "platform/engine/kvengine_control.h"
#include "platform/memory/kvmemory.h"
#include "platform/memory/kvmemory_control.h"
#include "platform/modules/kvmodules.h"
#include "platform/spooler/kvspooler_control.h"

using namespace kvdrv;
using kv::test::EngineRecords;
using kv::test::InstalledPrinter;

namespace {

// Drives a device through the driver's hooks and checks three things: the device block, the bytes
// that reach the output module and the calls the recording journal module logged. U32 and U16 read
// little-endian fields of that byte stream at fixed offsets. Most checks for leaks compare the
// engine's pool block count with a baseline, so where the baseline is taken decides which blocks
// count as left over. The failure tests switch on a fault, run the same enable path and expect
// that count to come back.
uint32_t U32(const std::vector<unsigned char>& b, size_t at) { return kv::LoadLE32(b.data() + at); }
uint16_t U16(const std::vector<unsigned char>& b, size_t at) { return kv::LoadLE16(b.data() + at); }

// One document of one page through the hooks; the device's own stream.
void PrintOnePage(const InstalledPrinter& p, DHPDEV dev, const char16_t* docName) {
  HSURF hsurf = DrvEnableSurface(dev);
  ASSERT_NE(hsurf, nullptr);
  // The assertions in this helper leave only the helper when they fail; the calling test goes on.
  SURFOBJ* so = EngLockSurface(hsurf);
  ASSERT_NE(so, nullptr);
  // The page hooks find the device through the surface's dhpdev, so it must be set before the
  // first of them runs.
  so->dhpdev = dev;
  std::u16string name = docName;
  EXPECT_TRUE(DrvStartDoc(so, reinterpret_cast<LPWSTR>(name.data()), 7));
  EXPECT_TRUE(DrvStartPage(so));
  EXPECT_TRUE(DrvSendPage(so));
  EXPECT_TRUE(DrvEndDoc(so, 0));
  // The lock is given back before the surface goes, since DrvDisableSurface ends the life of the
  // object behind so.
  EngUnlockSurface(so);
  DrvDisableSurface(dev);
}

TEST(Device, InkJetDocumentFromEnableToDisable) {
  InstalledPrinter p;
  ASSERT_TRUE(p.ok());
  // Taken after the printer is installed, so the fixture's own blocks are part of the baseline and
  // only the device's blocks can make a difference.
  const size_t pool = kv::engine::PoolBlocksAll();
  std::vector<BYTE> dm = kv::test::InkDevmode();
  // The two halves differ so that the stream check can tell them apart: the header field at h + 48
  // must hold the low word, 0x0034.
  kv::StoreLE32(dm.data() + kvink::mediaId, 0x00120034);
  const std::vector<BYTE> before = dm;
  EngineRecords r;
  DHPDEV dev = kv::test::Enable(p, dm.data(), &r);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dm, before) << "the caller's devmode is not written";
  DrvCompletePDEV(dev, p.hdev());
  EXPECT_TRUE(kv::test::Loaded("kvdata.so"));
  KVPDEV* pdev = reinterpret_cast<KVPDEV*>(dev);
  EXPECT_EQ(pdev->magic, KVPDEV_MAGIC);
  EXPECT_EQ(pdev->printerId, 0x4000);
  EXPECT_EQ(pdev->modeWord & KVMODE_MASK, 3u);
  EXPECT_TRUE(pdev->modeWord & KVMODE_COLOR);
  EXPECT_TRUE(pdev->modeWord & KVMODE_GLYPHRESTART);
  EXPECT_EQ(pdev->devmode.printMethod, 3);
  EXPECT_EQ(reinterpret_cast<const DEVMODEW*>(pdev->inkDevmode)->dmDriverExtra, 358);
  // The journal module's 180 bytes are behind the block, its EnablePDEV ran.
  EXPECT_EQ(kv::engine::PoolBytes(KV_POOL_TAG) >= sizeof(KVPDEV) + 180, true);
  // The marker written by the recording module's EnablePDEV, which shows that its private bytes
  // start at modulePrivate.
  EXPECT_EQ(pdev->modulePrivate[2], 0x52454331u);
  EXPECT_EQ(r.gdi.ulVersion, 0x420u);
  EXPECT_EQ(r.gdi.ulLogPixelsX, 360u);
  EXPECT_EQ(r.gdi.ulHorzRes, static_cast<ULONG>(2880));
  EXPECT_EQ(r.gdi.cBitsPixel, 24u);
  EXPECT_EQ(r.devinfo.flGraphicsCaps, 0x53Fu);
  for (HSURF s : r.patterns) EXPECT_EQ(s, nullptr);

  PrintOnePage(p, dev, u"Report");
  DrvDisablePDEV(dev);
  EXPECT_FALSE(kv::test::Loaded("kvdata.so"));
  EXPECT_EQ(p.RecLog(),
            "enablepdev;enablesurface;startdoc;startpage;sendpage;enddoc;disablesurface;disablepdev;");

  // The stream: JNL_STARTDOC of 4 + 1200 + 578 + 2 bytes, then the page.
  std::vector<unsigned char> s = p.OutBytes();
  // 4 + 1200 + 578 + 2 = 1784 bytes for the document record, then 4 for the start and 4 for the
  // end of the page: 1792 in all.
  ASSERT_EQ(s.size(), 1784u + 4 + 4);
  EXPECT_EQ(s[0], kv::jnl::JNL_STARTDOC);
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(U16(s, 2), 578);
  // The 1200-byte header follows the 4-byte record head, so the devmode starts at 4 + 1200 = 1204
  // and its 578 bytes (220 public, 358 private) end at 1782, where the two zero bytes stand.
  const size_t h = 4;
  EXPECT_EQ(U16(s, h + 0), 0x4000);
  EXPECT_EQ(U16(s, h + 2), 0);
  EXPECT_EQ(U32(s, h + 4), 2880u);   // printable width
  EXPECT_EQ(U32(s, h + 8), 4113u);   // printable height
  EXPECT_EQ(U32(s, h + 12), 2880u);  // sheet width from the output printable size
  EXPECT_EQ(U32(s, h + 16), 4113u);
  EXPECT_EQ(U32(s, h + 28), 2000u);
  EXPECT_EQ(U16(s, h + 36), 1);
  EXPECT_EQ(U16(s, h + 38), 9);
  EXPECT_EQ(U16(s, h + 40), 1);
  EXPECT_EQ(U16(s, h + 44), 2);
  EXPECT_EQ(U16(s, h + 48), 0x0034);
  EXPECT_EQ(U16(s, h + 50), 1);
  std::string dataFile(reinterpret_cast<const char*>(&s[h + 56]));
  EXPECT_NE(dataFile.find("kvprn.dat"), std::string::npos) << dataFile;
  EXPECT_STREQ(reinterpret_cast<const char*>(&s[h + 316]), "Report");
  EXPECT_STREQ(reinterpret_cast<const char*>(&s[h + 380]), "KV Test InkJet");
  EXPECT_EQ(U16(s, h + 640), 560);                 // privateSize
  EXPECT_EQ(U16(s, h + 226 + 420), 3);             // printMethod
  EXPECT_EQ(U16(s, 1204 + kvink::dmDriverExtra), 358);
  EXPECT_EQ(s[1782], 0);
  EXPECT_EQ(s[1783], 0);
  EXPECT_EQ(s[1784], kv::jnl::JNL_STARTPAGE);
  EXPECT_EQ(s[1788], kv::jnl::JNL_ENDPAGE);

  EXPECT_EQ(kv::engine::PoolBlocksAll(), pool);
}

TEST(Device, ShortDevmodeFallsBackAndMergesPublicFields) {
  InstalledPrinter p;
  ASSERT_TRUE(p.ok());
  const size_t pool = kv::engine::PoolBlocksAll();
  // An application devmode of the bare public part: no private bytes at all.
  DEVMODEW pub{};
  pub.dmSpecVersion = 0x401;
  // The size field claims the whole public part, while the extra size of 0 says that nothing
  // follows it.
  pub.dmSize = sizeof pub;
  pub.dmDriverExtra = 0;
  pub.dmFields = DM_ORIENTATION | DM_COPIES | DM_COLOR;
  pub.dmOrientation = 2;
  pub.dmCopies = 3;
  pub.dmColor = 1;
  // Only the public part exists: a copy on the heap lets the sanitizer see an over-read.
  auto* heap = new DEVMODEW(pub);
  EngineRecords r;
  DHPDEV dev = kv::test::Enable(p, heap, &r);
  // Freed before any check, so the values read below must come from the device's own copy, not
  // from the caller's memory.
  delete heap;
  ASSERT_NE(dev, nullptr);
  KVPDEV* pdev = reinterpret_cast<KVPDEV*>(dev);
  const DEVMODEW* ink = reinterpret_cast<const DEVMODEW*>(pdev->inkDevmode);
  // The merged devmode has the full 220 + 358 bytes again, although the caller gave no private
  // part; the public fields set above must survive the merge.
  EXPECT_EQ(ink->dmSize, 220);
  EXPECT_EQ(ink->dmDriverExtra, 358);
  EXPECT_EQ(ink->dmOrientation, 2);
  EXPECT_EQ(ink->dmCopies, 3);
  EXPECT_EQ(ink->dmColor, 1);
  EXPECT_EQ(pdev->orientation, 2);
  // Landscape: the page is the paper turned.
  EXPECT_EQ(pdev->pageWidth, 4209);
  EXPECT_EQ(pdev->pageHeight, 2976);
  PrintOnePage(p, dev, u"Landscape");
  DrvDisablePDEV(dev);
  std::vector<unsigned char> s = p.OutBytes();
  ASSERT_GE(s.size(), 1784u);
  EXPECT_EQ(U16(s, 4 + 36), 2);
  // The portrait document has 2880 here and 4113 in the next field.
  EXPECT_EQ(U32(s, 4 + 12), 4113u);  // sheet turned
  EXPECT_EQ(U32(s, 4 + 16), 2880u);
  EXPECT_EQ(kv::engine::PoolBlocksAll(), pool);
}

TEST(Device, ZeroResolutionOrScaleFailsWith87) {
  InstalledPrinter p;
  ASSERT_TRUE(p.ok());
  const size_t pool = kv::engine::PoolBlocksAll();
  // Each case clears just one field, so the width must match it: four bytes for a resolution, two
  // for the scale. More would damage the neighbouring fields and could hide the cause of the
  // failure.
  struct Case {
    uint32_t offset;
    int width;
  } cases[] = {{kvink::resolutionX, 4}, {kvink::resolutionY, 4}, {84 /* dmScale */, 2}};
  for (const Case& c : cases) {
    std::vector<BYTE> dm = kv::test::InkDevmode();
    std::memset(dm.data() + c.offset, 0, c.width);
    EngineRecords r;
    // Cleared in each round, so that an 87 left by the round before cannot satisfy the check.
    EngSetLastError(0);
    EXPECT_EQ(kv::test::Enable(p, dm.data(), &r), nullptr) << c.offset;
    EXPECT_EQ(EngGetLastError(), 87u) << c.offset;
    EXPECT_EQ(kv::engine::PoolBlocksAll(), pool) << c.offset;
  }
  // A zero printable size where the fit to another paper divides by it.
  std::vector<BYTE> dm = kv::test::InkDevmode();
  kvink::SetU16(dm.data(), kvink::outputFlags, 1 | 2);
  kvink::SetU16(dm.data(), kvink::layoutMode, 2);
  kvink::SetS32(dm.data(), kvink::docPrintLength, 0);
  EngineRecords r;
  EXPECT_EQ(kv::test::Enable(p, dm.data(), &r), nullptr);
  EXPECT_EQ(EngGetLastError(), 87u);
  EXPECT_EQ(kv::engine::PoolBlocksAll(), pool);
}

TEST(Device, EveryAllocationFailureLeavesNothing) {
  InstalledPrinter p;
  ASSERT_TRUE(p.ok());
  std::vector<BYTE> dm = kv::test::InkDevmode();
  const size_t pool = kv::engine::PoolBlocksAll();
  bool succeeded = false;
  // Round n lets the nth allocation fail, so the failure moves one step further along the enable
  // path each time. The first round that returns a device has passed the last allocation and ends
  // the loop; 200 is only a bound against running on.
  for (unsigned n = 1; n < 200 && !succeeded; ++n) {
    kv::FailNthAllocation(n);
    EngineRecords r;
    DHPDEV dev = kv::test::Enable(p, dm.data(), &r);
    // The fault is switched off before the device is disabled and the counts are taken, so that a
    // pending failure cannot hit the cleanup or a later round.
    kv::FailNthAllocation(0);
    if (dev) {
      succeeded = true;
      DrvDisablePDEV(dev);
    }
    EXPECT_EQ(kv::engine::PoolBlocksAll(), pool) << "failing allocation " << n;
    EXPECT_FALSE(kv::test::Loaded("kvdata.so")) << "failing allocation " << n;
  }
  // Without this, a loop that stopped at the bound and never got a device would pass unnoticed.
  EXPECT_TRUE(succeeded);
}

std::string NoJournal(std::string t) {
  size_t at = t.find("JournalModule=kvtrec.so\n");
  // 24 characters are the entry and its line feed, so the whole line goes and no empty one stays
  // behind.
  return at == std::string::npos ? t : t.erase(at, 24);
}
std::string MissingJournal(std::string t) {
  size_t at = t.find("JournalModule=kvtrec.so");
  // The new text has the same 23 characters. If the entry were not found, replace would throw at
  // npos, so a changed data file cannot turn this case into a plain successful install.
  return t.replace(at, 23, "JournalModule=kvgone.so");
}
std::string OutputWithoutEntry(std::string t) {
  size_t at = t.find("OutputModule=kvtoutk.so");
  // Names a module that exists but is the resource library, so the failure comes after the file
  // was found.
  return t.replace(at, 23, "OutputModule=kvdata.so");
}
std::string NoResource(std::string t) {
  size_t at = t.find("ResourceModule=kvdata.so");
  return t.replace(at, 24, "ResourceModule=kvgone.so");
}
std::string ResourceWithoutModels(std::string t) {
  size_t at = t.find("ResourceModule=kvdata.so");
  // This module loads, but it has no model range resource: KVGetPrinterID answers -1 for it in
  // test_datafile.cpp.
  return t.replace(at, 24, "ResourceModule=kvtoutk.so");
}

TEST(Device, EveryModuleFailureLeavesNothingLoaded) {
  // The order matters when reading a failure: the trace number below is the index into this list.
  std::string (*edits[])(std::string) = {NoJournal, MissingJournal, OutputWithoutEntry, NoResource,
                                         ResourceWithoutModels};
  int i = 0;
  for (auto edit : edits) {
    SCOPED_TRACE(i++);
    // Each edit gets a freshly installed printer, and the baseline is taken after that, so one
    // case cannot disturb the next.
    InstalledPrinter p(edit);
    ASSERT_TRUE(p.ok());
    const size_t pool = kv::engine::PoolBlocksAll();
    std::vector<BYTE> dm = kv::test::InkDevmode();
    EngineRecords r;
    EXPECT_EQ(kv::test::Enable(p, dm.data(), &r), nullptr);
    EXPECT_EQ(kv::engine::PoolBlocksAll(), pool);
    EXPECT_FALSE(kv::test::Loaded("kvdata.so"));
  }
  // The journal module's own EnablePDEV failing releases the grown block.
  InstalledPrinter p;
  ASSERT_TRUE(p.ok());
  p.RecReset(1, 0);
  const size_t pool = kv::engine::PoolBlocksAll();
  std::vector<BYTE> dm = kv::test::InkDevmode();
  EngineRecords r;
  EXPECT_EQ(kv::test::Enable(p, dm.data(), &r), nullptr);
  EXPECT_EQ(kv::engine::PoolBlocksAll(), pool);
  // A device that was never enabled is not disabled: no "disablepdev;" may follow.
  EXPECT_EQ(p.RecLog(), "enablepdev;");
}

TEST(Device, SurfaceFailureClosesTheChannel) {
  InstalledPrinter p;
  ASSERT_TRUE(p.ok());
  std::vector<BYTE> dm = kv::test::InkDevmode();
  EngineRecords r;
  DHPDEV dev = kv::test::Enable(p, dm.data(), &r);
  ASSERT_NE(dev, nullptr);
  // Here the baseline is taken with the device already enabled, so it holds the device's blocks
  // and the count checks the failed surface call alone.
  const size_t pool = kv::engine::PoolBlocksAll();
  // Lets the recorder's EnableSurface return null, at a point where the channel is already open
  // and has to be closed again.
  p.RecReset(0, 1);
  EngSetLastError(0);
  EXPECT_EQ(DrvEnableSurface(dev), nullptr);
  EXPECT_EQ(EngGetLastError(), 87u);
  EXPECT_EQ(reinterpret_cast<KVPDEV*>(dev)->channel, nullptr);
  EXPECT_EQ(kv::engine::PoolBlocksAll(), pool) << "the channel record is freed";
  // A channel that cannot start: no surface is asked for.
  p.RecReset();
  p.OutReset(1, 0);
  EXPECT_EQ(DrvEnableSurface(dev), nullptr);
  // The reset above emptied the log, so an empty string proves that the journal module was not
  // called at all.
  EXPECT_EQ(p.RecLog(), "");
  DrvDisablePDEV(dev);
}

// A start-of-document record that cannot be written does not stop the
// document: the hook goes on, and the unhealthy channel fails the first
// page, so the application learns of it there.
TEST(Device, StartDocGoesOnWhenTheHeaderCannotBeWritten) {
  InstalledPrinter p;
  ASSERT_TRUE(p.ok());
  std::vector<BYTE> dm = kv::test::InkDevmode();
  EngineRecords r;
  DHPDEV dev = kv::test::Enable(p, dm.data(), &r);
  ASSERT_NE(dev, nullptr);
  HSURF hsurf = DrvEnableSurface(dev);
  ASSERT_NE(hsurf, nullptr);
  SURFOBJ* so = EngLockSurface(hsurf);
  so->dhpdev = dev;
  // The fault is set only after the surface was enabled, so the channel has started and it is the
  // writes that fail.
  p.OutReset(0, 1);
  EngSetLastError(0);
  EXPECT_TRUE(DrvStartDoc(so, nullptr, 1));
  // The lost header is not reported through the last error either.
  EXPECT_EQ(EngGetLastError(), 0u);
  EXPECT_TRUE(reinterpret_cast<KVPDEV*>(dev)->optionWord & KVOPT_DOCSTARTED);
  EXPECT_NE(p.RecLog().find("startdoc"), std::string::npos) << "the journal module's start of document runs";
  // The channel stays unhealthy for the rest of its life: the page's first
  // record does not go through.
  EXPECT_FALSE(DrvStartPage(so));
  EXPECT_TRUE(DrvEndDoc(so, 0));
  // A new channel works.
  EngUnlockSurface(so);
  DrvDisableSurface(dev);
  // Ends the write fault before the next surface is enabled, since that call opens the new
  // channel.
  p.OutReset();
  hsurf = DrvEnableSurface(dev);
  ASSERT_NE(hsurf, nullptr);
  so = EngLockSurface(hsurf);
  so->dhpdev = dev;
  EXPECT_TRUE(DrvStartDoc(so, nullptr, 1));
  EXPECT_TRUE(DrvEndDoc(so, 0));
  EngUnlockSurface(so);
  DrvDisableSurface(dev);
  DrvDisablePDEV(dev);
}

TEST(Device, TheModuleDrivesTheSameDevice) {
  InstalledPrinter p;
  ASSERT_TRUE(p.ok());
  // Loads the built module and takes its entry points by name, where the other tests call the
  // hooks directly.
  HMODULE drv = LoadLibraryA((kv::spl::DriverFolder() + "\\kvdrv.so").c_str());
  ASSERT_NE(drv, nullptr);
  auto enable = reinterpret_cast<PFN_DrvEnableDriver>(GetProcAddress(drv, "DrvEnableDriver"));
  ASSERT_NE(enable, nullptr);
  DRVENABLEDATA ded{};
  ASSERT_TRUE(enable(KVDRV_DDI_VERSION, sizeof ded, &ded));
  ASSERT_EQ(ded.c, 28u);
  PFN_DrvEnablePDEV enablePdev = nullptr;
  PFN_DrvDisablePDEV disablePdev = nullptr;
  for (ULONG i = 0; i < ded.c; ++i) {
    // Index 0 is DrvEnablePDEV and 2 is DrvDisablePDEV. The table is searched by index, so its
    // order does not matter.
    if (ded.pdrvfn[i].iFunc == 0) enablePdev = reinterpret_cast<PFN_DrvEnablePDEV>(ded.pdrvfn[i].pfn);
    if (ded.pdrvfn[i].iFunc == 2) disablePdev = reinterpret_cast<PFN_DrvDisablePDEV>(ded.pdrvfn[i].pfn);
  }
  ASSERT_TRUE(enablePdev && disablePdev);
  const size_t pool = kv::engine::PoolBlocksAll();
  std::vector<BYTE> dm = kv::test::InkDevmode();
  EngineRecords r;
  std::u16string device = u"KV Test InkJet";
  DHPDEV dev = enablePdev(reinterpret_cast<DEVMODEW*>(dm.data()), nullptr, 0, nullptr, sizeof r.gdi,
                          reinterpret_cast<ULONG*>(&r.gdi), sizeof r.devinfo, &r.devinfo, p.hdev(),
                          reinterpret_cast<LPWSTR>(device.data()), p.printer());
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(r.gdi.ulVersion, 0x420u);
  disablePdev(dev);
  EXPECT_EQ(kv::engine::PoolBlocksAll(), pool);
  // Must come last: the function pointers taken from the table point into this module.
  FreeLibrary(drv);
}

}  // namespace

namespace {

TEST(Device, WithoutADevmodeThePrintersOwnIsUsed) {
  InstalledPrinter p;
  ASSERT_TRUE(p.ok());
  const size_t pool = kv::engine::PoolBlocksAll();
  EngineRecords r;
  DHPDEV dev = kv::test::Enable(p, nullptr, &r);
  ASSERT_NE(dev, nullptr);
  KVPDEV* pdev = reinterpret_cast<KVPDEV*>(dev);
  // The private part is there although no devmode was passed, so it cannot have come from the
  // caller.
  EXPECT_EQ(reinterpret_cast<const DEVMODEW*>(pdev->inkDevmode)->dmDriverExtra, 358);
  EXPECT_EQ(pdev->printerId, 0x4000);
  EXPECT_EQ(r.gdi.ulLogPixelsX, 360u);
  DrvDisablePDEV(dev);
  EXPECT_EQ(kv::engine::PoolBlocksAll(), pool);
}

}  // namespace
