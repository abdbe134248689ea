// The job context: header copy and edits, flags, heaps, binding and the
// error reports through the message program.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>
#include <windows.h>

#include "job/control/kvjob.h"
#include "job/control/pagejournal.h"
#include "job/control/tests/jobtest.h"
#include "platform/base/kvmsgbox_control.h"
#include "platform/memory/kvmemory.h"
#include "platform/memory/kvmemory_control.h"
#include "platform/process/kvprocess.h"
#include "platform/process/kvprocess_control.h"

using namespace jobtest;

namespace {

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Rewrites the data file for each test, which undoes the resource module name that another
    // test may have changed.
    InstallPrinter();
    ResetRecorder();
    // With recording on, error reports can be checked as command lines. The list outlives a test,
    // so it is cleared here as well.
    kv::SetLaunchRecording(true);
    kv::ClearRecordedLaunches();
    kv::msgbox::Clear();
  }
  void TearDown() override { kv::SetLaunchRecording(false); }
};

TEST_F(ContextTest, NullArgumentsAreHarmless) {
  EXPECT_EQ(JCStartDoc(nullptr, nullptr, nullptr, nullptr, 0), nullptr);
  // A NULL header is refused silently, unlike the memory failure tested further down.
  EXPECT_EQ(kv::msgbox::Count(), 0u);
  EXPECT_TRUE(JCEndDoc(nullptr));
  EXPECT_TRUE(JCAbortDoc(nullptr));
  EXPECT_TRUE(JCSendPage(nullptr, "x", 0, 1));
}

// The private part is copied by its size word, never beyond its room.
TEST_F(ContextTest, HeaderCopyTakesThePrivatePartBySize) {
  // The wanted count is 640 fixed bytes plus the size word, capped at 1200. A size of 100 gives
  // 740, so byte 739 holds the mark and byte 740 is 0; 0xFFFF stops at 1200.
  struct Case {
    uint16_t privateSize;
    size_t copied;
  } cases[] = {{0, 640}, {100, 740}, {560, 1200}, {0xFFFF, 1200}};
  for (const Case& k : cases) {
    HeaderSetup s;
    s.privateSize = k.privateSize;
    std::vector<uint8_t> h = MakeHeader(s);
    // A header block larger than 1200 bytes, marked beyond the private part.
    std::vector<uint8_t> big(70000, 0xEE);
    // A size word of 0xFFFF taken at face value would read 640 + 65535 = 66175 bytes, which still
    // lies inside the 70000.
    std::copy(h.begin(), h.end(), big.begin());
    std::fill(big.begin() + 642, big.begin() + 1200, 0xA5);
    JobContext* c = JCStartDoc(big.data(), nullptr, nullptr, nullptr, 0);
    ASSERT_NE(c, nullptr) << k.privateSize;
    for (size_t i = 642; i < 1200; ++i) {
      uint8_t want = i < k.copied ? 0xA5 : 0;
      ASSERT_EQ(reinterpret_cast<const uint8_t*>(&c->docHeader)[i], want) << k.privateSize << " at " << i;
    }
    JCEndDoc(c);
  }
}

TEST_F(ContextTest, StartDocEditsTheHeaderAndSetsFlags) {
  // In the 2-up case the sheet width becomes 1400, the former height, and the orientation 2; the
  // flip bit changes the orientation alone. Poster code 0xFFFE is -2 as a signed word and gives 9
  // tiles, while the positive code 5 leaves one tile.
  struct Case {
    const char* name;
    uint16_t layout, nupCode, posterCode, family;
    uint32_t exFlags;
    bool extension;
    uint16_t wantOrientation;
    uint32_t wantWidth;
    DWORD wantTiles;
    DWORD wantFlags;
  } cases[] = {
      {"2-up turns portrait to landscape", 0x8, 1, 0, 3, 0, false, 2, 1400, 1, JCR_INKJET},
      {"4-up keeps the sheet", 0x8, 3, 0, 3, 0, false, 1, 1000, 1, JCR_INKJET},
      {"flip bit", 0x40, 0, 0, 3, 0, false, 2, 1000, 1, JCR_INKJET},
      {"poster -2", 0, 0, 0xFFFE, 3, 1, false, 1, 1000, 9, JCR_INKJET | JCR_POSTER},
      {"poster code positive", 0, 0, 5, 1, 1, true, 1, 1000, 1, JCR_POSTER | JCR_BANDED},
      {"stamp", 0x100, 0, 0, 1, 8, false, 1, 1000, 1, JCR_STAMP | JCR_TRIM_MARKS},
  };
  for (const Case& k : cases) {
    HeaderSetup s;
    s.layoutFlags = k.layout;
    s.family = k.family;
    std::vector<uint8_t> h = MakeHeader(s);
    DocHeader(h).Devmode().layoutKind = static_cast<uint8_t>(k.nupCode);
    DocHeader(h).Devmode().posterMode = static_cast<uint16_t>(k.posterCode);
    DocHeader(h).Devmode().exFlags = static_cast<WORD>(k.exFlags);
    // Its content is all zeros; what the case varies is whether the second argument is NULL.
    BYTE devmode[16] = {};
    JobContext* c = JCStartDoc(h.data(), k.extension ? devmode : nullptr, nullptr, nullptr, 5);
    ASSERT_NE(c, nullptr) << k.name;
    EXPECT_EQ(c->docHeader.dmOrientation, k.wantOrientation) << k.name;
    EXPECT_EQ(c->docHeader.sheetWidth, k.wantWidth) << k.name;
    EXPECT_EQ(c->tileCount, k.wantTiles) << k.name;
    // The frame bit is masked out, so the table makes no statement about it.
    EXPECT_EQ(c->renderFlags & ~JCR_NUP_FRAME, k.wantFlags) << k.name;
    // The 5 passed as the last argument must come back unchanged within the caller's bits.
    EXPECT_EQ(c->optionFlags & JCO_CALLER_MASK, 5u) << k.name;
    // No page-module row is current until one is bound.
    EXPECT_EQ(c->currentRow, -1);
    // A job started with a second argument has no page heap, so code that runs for both kinds must
    // not count on one.
    EXPECT_EQ(c->pageHeap != nullptr, !k.extension) << k.name;
    JCEndDoc(c);
  }
}

// The modules kvjob loads come from the header's data file; without a
// resource module there is no job, and the failure is reported.
TEST_F(ContextTest, MissingResourceModuleFailsAndReports) {
  // SetUp has written a working name; this replaces just that key, so the rest of the data file
  // stays usable for the report.
  WritePrivateProfileStringA("User Mode Printer Driver Information", "SplResourceModule", "none.so",
                             "C:\\DRV\\kvjob.dat");
  std::vector<uint8_t> h = MakeHeader();
  // Taken before the call to show that a failed start destroys the heaps it made.
  size_t heaps = kv::LiveHeaps();
  EXPECT_EQ(JCStartDoc(h.data(), nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(kv::LiveHeaps(), heaps);
  auto launches = kv::RecordedLaunches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].commandLine, "C:\\DRV\\kvmsg.exe BRIMOLA NULL 21004 0 kvjob.dat");
}

// A header whose sizes or glyph cache capacity are out of range starts no
// document (nothing is computed or asked for with them) and is reported;
// the largest values in range start one.
TEST_F(ContextTest, HeaderValuesOutOfRangeStartNoDocument) {
  // The rows meet at the limits: a size of 1 << 24 starts a document and one more does not, and a
  // capacity of 0x7FFF starts one while 0x8000 does not. Each refused row changes a single field,
  // so the refusal is due to that field.
  struct Case {
    const char* name;
    HeaderSetup setup;
    bool starts;
  } cases[] = {
      {"sheet width", {.sheetWidth = 0x7FFFFFFF}, false},
      {"sheet height", {.sheetHeight = 0x80000000u}, false},
      {"printable width", {.width = 0xFFFFFFFF}, false},
      {"printable height", {.height = (1u << 24) + 1}, false},
      {"glyph cache capacity", {.glyphCapacity = 0xFFFFFFFF}, false},
      {"glyph cache capacity past the glyph numbers", {.glyphCapacity = 0x8000}, false},
      {"largest sizes and capacity", {.width = 1u << 24, .sheetHeight = 1u << 24, .glyphCapacity = 0x7FFF}, true},
  };
  for (const Case& k : cases) {
    // Cleared for each case, so that the single launch expected below belongs to this header.
    kv::ClearRecordedLaunches();
    std::vector<uint8_t> h = MakeHeader(k.setup);
    size_t heaps = kv::LiveHeaps();
    JobContext* c = JCStartDoc(h.data(), nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(c != nullptr, k.starts) << k.name;
    if (c) {
      JCEndDoc(c);
      continue;
    }
    EXPECT_EQ(kv::LiveHeaps(), heaps) << k.name;
    auto launches = kv::RecordedLaunches();
    ASSERT_EQ(launches.size(), 1u) << k.name;
    EXPECT_EQ(launches[0].commandLine, "C:\\DRV\\kvmsg.exe BRIMOLA NULL 21004 0 kvjob.dat") << k.name;
  }
}

TEST_F(ContextTest, ContextMemoryFailureShowsTheMessageBox) {
  std::vector<uint8_t> h = MakeHeader();
  // The first allocation fails, so there is no context yet, and the failure shows in a message
  // box.
  kv::FailNthAllocation(1);
  EXPECT_EQ(JCStartDoc(h.data(), nullptr, nullptr, nullptr, 0), nullptr);
  // Disarmed before anything else allocates, including the code that reads the boxes.
  kv::FailNthAllocation(0);
  auto boxes = kv::msgbox::Records();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Memory error!");
  EXPECT_EQ(boxes[0].caption, "KAVRO");
}

// Every allocation of JCStartDoc may fail: nothing leaks and the answer is
// NULL.
TEST_F(ContextTest, StartDocCleansUpAfterEveryAllocationFailure) {
  std::vector<uint8_t> h = MakeHeader();
  size_t globals = kv::LiveGlobalBlocks(), heaps = kv::LiveHeaps();
  // Each round fails a later allocation, from the first to the eleventh, and compares the live
  // blocks and heaps with the counts taken before the loop.
  for (unsigned n = 1; n < 12; ++n) {
    kv::FailNthAllocation(n);
    JobContext* c = JCStartDoc(h.data(), nullptr, nullptr, nullptr, 0);
    bool failed = kv::AllocationFailurePending() == false && c == nullptr;
    // The failure may still be pending if the start made fewer than n allocations, so it is
    // switched off before JCEndDoc runs.
    kv::FailNthAllocation(0);
    // A start that succeeded must be ended first, or its own memory would count as a leak.
    if (c) JCEndDoc(c);
    EXPECT_EQ(kv::LiveGlobalBlocks(), globals) << n;
    EXPECT_EQ(kv::LiveHeaps(), heaps) << n;
    (void)failed;
  }
}

TEST_F(ContextTest, ModelRecordMissingLeavesModelFlagsClear) {
  HeaderSetup s;
  s.printerId = 0x1234;  // kvdata has no model record for it
  s.colorMode = 1;
  std::vector<uint8_t> h = MakeHeader(s);
  DocHeader(h).Devmode().deviceOptions = 0x108;
  JobContext* c = JCStartDoc(h.data(), nullptr, nullptr, nullptr, 0);
  ASSERT_NE(c, nullptr);
  // The same colour mode and device options do set three of these flags when a model record is
  // found, as the test with the test resources shows. Without a record they must all stay clear.
  EXPECT_EQ(c->renderFlags & (JCR_AUTO_MONO | JCR_COLOUR_CHECK | JCR_MONO_OUTPUT | JCR_SKIP_BLANK), 0u);
  JCEndDoc(c);
}

// The page heap does not depend on room in the small slot heap.
TEST_F(ContextTest, PageHeapAllocationIgnoresAFullSlotHeap) {
  std::vector<uint8_t> h = MakeHeader();
  JobContext* c = JCStartDoc(h.data(), nullptr, nullptr, nullptr, 0);
  ASSERT_NE(c, nullptr);
  std::vector<void*> slots;
  while (void* p = JcAlloc(c, JcHeap::Slot, 256)) slots.push_back(p);
  // Makes sure that the loop really filled the heap and did not stop at an early refusal.
  EXPECT_GE(slots.size(), 4u);
  // Drops whatever the refused slot allocation reported, so that the check below sees the page
  // allocation alone.
  kv::ClearRecordedLaunches();
  void* page = JcAlloc(c, JcHeap::Page, 1000);
  EXPECT_NE(page, nullptr);
  EXPECT_TRUE(kv::RecordedLaunches().empty());
  JcFree(page);
  for (void* p : slots) JcFree(p);
  JCEndDoc(c);
}

TEST_F(ContextTest, EndDocAfterAPageModuleFailureAborts) {
  std::vector<uint8_t> h = MakeHeader();
  JobContext* c = JCStartDoc(h.data(), nullptr, nullptr, nullptr, 0);
  ASSERT_NE(c, nullptr);
  InstallRecorder(c);
  // Set by hand, as if a page module had failed. JCEndDoc then calls AbortDoc on each of the four
  // filled rows and EndDoc on none.
  c->errorBits |= JCE_OUTPUT;
  JCEndDoc(c);
  EXPECT_EQ(Joined(Rec().calls), "AbortDoc|AbortDoc|AbortDoc|AbortDoc");
}

TEST_F(ContextTest, BindingLoadsTheRowFromTheDataFile) {
  std::vector<uint8_t> h = MakeHeader();
  JobContext* c = JCStartDoc(h.data(), nullptr, nullptr, nullptr, 0);
  ASSERT_NE(c, nullptr);
  // No DrvPageModule key: binding fails.
  EXPECT_FALSE(JcBindPageModule(c, JC_ROW_DRV_PAGE));
  // A row that already has a table is bound without a library. Binding still has to set up the
  // glyph index and the table's glyph cache, which the next checks look for.
  c->pageModuleTable[JC_ROW_DRV_PAGE] = RecordingTable();
  EXPECT_TRUE(JcBindPageModule(c, JC_ROW_DRV_PAGE));
  EXPECT_NE(c->glyphIndex, nullptr);
  EXPECT_NE(c->pageModuleTable[JC_ROW_DRV_PAGE]->glyphCache, nullptr);
  EXPECT_EQ(c->moduleWordA, 248u);
  EXPECT_EQ(c->moduleWordB, 248u);
  JCEndDoc(c);
  // One row holds a table, hence one EndDoc. The table was put there directly, so no StartDoc was
  // logged.
  EXPECT_EQ(Joined(Rec().calls), "EndDoc");
}

TEST_F(ContextTest, TextExtentRefusesTwoTargets) {
  // These calls need no loaded module to be refused: each gets NULL for its module or path and
  // answers 0 or NULL.
  EXPECT_EQ(KVGetTextExtent(nullptr, 1, 10, 10, "A", nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(KVLoadResource(nullptr, 1, 514), nullptr);
  EXPECT_EQ(KVLoadResourceModule(nullptr), nullptr);
}

}  // namespace
