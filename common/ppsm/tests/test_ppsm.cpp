// The preview shared memory between the spooler side and a preview program
// in another process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <windows.h>

#include "common/ppsm/ppsm.h"
#include "platform/ipc/kvipc.h"
#include "platform/testing/kvpeer.h"

namespace {

std::string Base(const char* what) { return "KVTESTPPSM" + std::to_string(getpid()) + what; }

SplPageRecord Page(const char* path, DWORD flag) {
  SplPageRecord r{};
  r.size = sizeof(r);
  r.newDrvData = flag;
  std::strncpy(r.path, path, sizeof(r.path) - 1);
  return r;
}

SplDrvData DrvData(int copies) {
  SplDrvData d{};
  d.size = sizeof(d);
  d.copies = copies;
  return d;
}

TEST(PPSM, BlocksAndSizesAcrossProcesses) {
  std::string base = Base("blocks");
  PPSMSharedMemory spooler(base.c_str(), TRUE);
  ASSERT_TRUE(spooler.PPSMIsOpen());
  SplDrvData d1 = DrvData(2), d2 = DrvData(3);
  SplPageRecord p1 = Page("C:\\TEMP\\DSP1.tmp", 1), p2 = Page("", 0), p3 = Page("C:\\TEMP\\DSP3.tmp", 1);
  EXPECT_EQ(spooler.PPSMAddDrvData(&d1), 1u);
  EXPECT_EQ(spooler.PPSMAddLogicalPage(&p1), 1u);
  EXPECT_EQ(spooler.PPSMAddLogicalPage(&p2), 2u);
  EXPECT_EQ(spooler.PPSMAddDrvData(&d2), 2u);
  EXPECT_EQ(spooler.PPSMAddLogicalPage(&p3), 3u);

  kv::test::Peer preview(KV_PPSM_PEER);
  ASSERT_EQ(preview.Ask("open " + base), "1");
  EXPECT_EQ(preview.Ask("count"), "3");
  EXPECT_EQ(preview.Ask("getpd 1 268"), "1 268 C:\\TEMP\\DSP1.tmp");
  EXPECT_EQ(preview.Ask("getpd 3 268"), "1 268 C:\\TEMP\\DSP3.tmp");
  EXPECT_EQ(preview.Ask("getpd 4 268"), "0 268 -");   // above the count
  EXPECT_EQ(preview.Ask("getpd 0 268"), "0 268 -");
  EXPECT_EQ(preview.Ask("getdd 2 1608"), "1 1608 1608");
  EXPECT_EQ(preview.Ask("getdd 3 1608"), "0 1608 0");  // only two posted
  EXPECT_EQ(preview.Ask("getdd 1 100"), "0 1608 0");   // too small: the size needed
  EXPECT_EQ(preview.Finish(), 0);
}

TEST(PPSM, StatusSettersWriteMinusOneIntoTheOtherWord) {
  std::string base = Base("status");
  PPSMSharedMemory spooler(base.c_str(), TRUE);
  ASSERT_TRUE(spooler.PPSMIsOpen());
  kv::test::Peer preview(KV_PPSM_PEER);
  ASSERT_EQ(preview.Ask("open " + base), "1");
  EXPECT_EQ(preview.Ask("getdrv"), "0");
  EXPECT_EQ(preview.Ask("setui 1"), "0");
  EXPECT_EQ(spooler.PPSMGetPreviewUIStatus(), PPSM_UI_PRINT);
  EXPECT_EQ(preview.Ask("getdrv"), "-1");
  EXPECT_EQ(spooler.PPSMSetPreviewDrvStatus(PPSM_DRV_PRINTING), PPSM_PROCEED);
  EXPECT_EQ(preview.Ask("getdrv"), "3");
  EXPECT_EQ(spooler.PPSMGetPreviewUIStatus(), PPSM_PROCEED);
  EXPECT_EQ(preview.Ask("setui 2"), "-1");
  EXPECT_EQ(spooler.PPSMGetPreviewUIStatus(), PPSM_UI_CANCEL);

  // The progress-meter status has its own word and mutex.
  EXPECT_EQ(spooler.PPSMSetPMUIStatus(PMUI_PAUSE), 0);
  EXPECT_EQ(spooler.PPSMGetPMUIStatus(), PMUI_PAUSE);
  POINT page{3, 9}, band{0, 1}, got{};
  spooler.PPSMSetPageProgress(&page);
  spooler.PPSMSetBandProgress(&band);
  PPSMSharedMemory jobControl(base.c_str());
  jobControl.PPSMGetPageProgress(&got);
  EXPECT_EQ(got.x, 3);
  EXPECT_EQ(got.y, 9);
  EXPECT_EQ(jobControl.PPSMGetPMUIStatus(), PMUI_PAUSE);
  EXPECT_EQ(spooler.PPSMSetIsLastPage(1), 0u);
  EXPECT_EQ(jobControl.PPSMGetIsLastPage(), 1u);
}

// The preview may open the objects and answer the moment the header exists,
// before the spooler side's constructor has returned: the answer stays.
TEST(PPSM, AnAnswerGivenAsSoonAsTheHeaderExistsIsKept) {
  for (int round = 0; round < 200; ++round) {
    std::string base = Base("early") + std::to_string(round);
    std::atomic<bool> answered{false};
    std::thread preview([&] {
      const DWORD start = GetTickCount();
      while (GetTickCount() - start < 30000) {
        PPSMSharedMemory p(base.c_str());
        if (p.PPSMIsOpen()) {
          answered = p.PPSMSetPreviewUIStatus(PPSM_UI_CANCEL) == 0;
          return;
        }
      }
    });
    PPSMSharedMemory spooler(base.c_str(), TRUE);
    preview.join();
    ASSERT_TRUE(spooler.PPSMIsOpen());
    ASSERT_TRUE(answered) << round;
    ASSERT_EQ(spooler.PPSMGetPreviewUIStatus(), PPSM_UI_CANCEL) << round;
  }
}

TEST(PPSM, PreviewLivenessIsSeenFromTheSpoolerSide) {
  std::string base = Base("alive");
  PPSMSharedMemory spooler(base.c_str(), TRUE);
  ASSERT_TRUE(spooler.PPSMIsOpen());
  EXPECT_EQ(spooler.PPSMIsPreviewAbandon(), 0u);  // not started yet
  {
    kv::test::Peer preview(KV_PPSM_PEER);
    ASSERT_EQ(preview.Ask("open " + base), "1");
    ASSERT_EQ(preview.Ask("hold"), "ok");
    ASSERT_EQ(preview.Ask("hold"), "ok");  // held once only
    EXPECT_EQ(spooler.PPSMIsPreviewAbandon(), 0u);
    preview.Kill();
    EXPECT_EQ(spooler.PPSMIsPreviewAbandon(), 1u);
  }
  std::string base2 = Base("alive2");
  PPSMSharedMemory spooler2(base2.c_str(), TRUE);
  kv::test::Peer preview(KV_PPSM_PEER);
  ASSERT_EQ(preview.Ask("open " + base2), "1");
  ASSERT_EQ(preview.Ask("hold"), "ok");
  EXPECT_EQ(spooler2.PPSMIsPreviewAbandon(), 0u);
  // Exiting without an answer is noticed too.
  ASSERT_EQ(preview.Ask("release"), "ok");
  EXPECT_EQ(spooler2.PPSMIsPreviewAbandon(), 1u);

  // A program that came and went before the spooler side ever looked (the
  // mutex went with its last handle) is gone, not "not started".
  std::string base3 = Base("alive3");
  PPSMSharedMemory spooler3(base3.c_str(), TRUE);
  {
    kv::test::Peer brief(KV_PPSM_PEER);
    ASSERT_EQ(brief.Ask("open " + base3), "1");
    ASSERT_EQ(brief.Ask("hold"), "ok");
    ASSERT_EQ(brief.Ask("release"), "ok");
    EXPECT_EQ(brief.Finish(), 0);
  }
  EXPECT_EQ(spooler3.PPSMIsPreviewAbandon(), 1u);
}

TEST(PPSM, WaitsOnTheOtherProcessAreBounded) {
  std::string base = Base("wait");
  PPSMSharedMemory spooler(base.c_str(), TRUE);
  ASSERT_TRUE(spooler.PPSMIsOpen());
  kv::test::Peer preview(KV_PPSM_PEER);
  ASSERT_EQ(preview.Ask("open " + base), "1");
  ASSERT_EQ(preview.Ask("setui 1"), "0");
  ASSERT_EQ(preview.Ask("lock"), "locked");
  EXPECT_EQ(spooler.PPSMGetPreviewUIStatus(), 0);  // busy: unknown
  spooler.PPSMSetWaitLimit(100);
  EXPECT_EQ(spooler.PPSMSetPreviewDrvStatus(PPSM_DRV_PRINTING), 0);  // gave up, wrote nothing
  // A setter waits while the preview holds the mutex and writes once it is
  // released.
  spooler.PPSMSetWaitLimit(60000);
  LONG previous = 99;
  std::thread setter([&] { previous = spooler.PPSMSetPreviewDrvStatus(PPSM_DRV_CLOSED); });
  ASSERT_EQ(preview.Ask("unlock"), "unlocked");
  setter.join();
  EXPECT_EQ(previous, PPSM_PROCEED);  // set by the preview's answer
  EXPECT_EQ(preview.Ask("getdrv"), "2");
  // A preview killed while holding the status mutex leaves it abandoned,
  // which counts as taken.
  ASSERT_EQ(preview.Ask("lock"), "locked");
  preview.Kill();
  EXPECT_EQ(spooler.PPSMSetPreviewDrvStatus(PPSM_DRV_PRINTING), PPSM_DRV_CLOSED);
}

// The header and the status mutexes are made by whichever side comes first
// and never cleared by the other; blocks only by the spooler side, which
// refuses a block name someone else prepared.
TEST(PPSM, EitherSideMakesTheHeaderTheSpoolerSideEveryBlock) {
  std::string base = Base("excl");
  PPSMSharedMemory first(base.c_str(), TRUE);
  ASSERT_TRUE(first.PPSMIsOpen());
  EXPECT_EQ(first.PPSMSetIsLastPage(1), 0u);
  PPSMSharedMemory second(base.c_str(), TRUE);
  ASSERT_TRUE(second.PPSMIsOpen());
  EXPECT_EQ(second.PPSMGetIsLastPage(), 1u);  // the same header, not cleared
  // A block name prepared by someone else is refused, and the count stays.
  std::string squatted = base + "_PD1";
  HANDLE s = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 268, squatted.c_str());
  ASSERT_NE(s, nullptr);
  SplPageRecord p = Page("x", 0);
  EXPECT_EQ(first.PPSMAddLogicalPage(&p), 0u);
  EXPECT_EQ(first.PPSMGetLogicalPageCount(), 0u);
  CloseHandle(s);

  // The preview program first: it makes a zeroed header and answers; the
  // spooler side then opens it and finds the answer.
  std::string early = Base("first");
  PPSMSharedMemory preview(early.c_str(), FALSE, TRUE);
  ASSERT_TRUE(preview.PPSMIsOpen());
  EXPECT_EQ(preview.PPSMGetLogicalPageCount(), 0u);
  EXPECT_EQ(preview.PPSMGetPreviewDrvStatus(), 0);
  EXPECT_EQ(preview.PPSMSetPreviewUIStatus(PPSM_UI_CANCEL), 0);
  PPSMSharedMemory spooler(early.c_str(), TRUE);
  ASSERT_TRUE(spooler.PPSMIsOpen());
  EXPECT_EQ(spooler.PPSMGetPreviewUIStatus(), PPSM_UI_CANCEL);

  // A section too short for the header is nobody's header.
  std::string shortName = Base("short");
  HANDLE tiny = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, shortName.c_str());
  ASSERT_NE(tiny, nullptr);
  EXPECT_FALSE(PPSMSharedMemory(shortName.c_str(), TRUE).PPSMIsOpen());
  EXPECT_FALSE(PPSMSharedMemory(shortName.c_str(), FALSE, TRUE).PPSMIsOpen());
  CloseHandle(tiny);

  // Readers never create.
  PPSMSharedMemory reader(Base("none").c_str());
  EXPECT_FALSE(reader.PPSMIsOpen());
  EXPECT_EQ(reader.PPSMGetPreviewDrvStatus(), 0);
  PPSMSharedMemory empty("");
  EXPECT_EQ(empty.PPSMSetPreviewUIStatus(1), 0);
  EXPECT_EQ(empty.PPSMGetLogicalPageCount(), 0u);
}

// The preview's answer waits for the status mutex however long the other
// side holds it: it is written once the mutex is free, never dropped.
TEST(PPSM, ThePreviewsAnswerIsNeverDropped) {
  std::string base = Base("answer");
  PPSMSharedMemory preview(base.c_str(), FALSE, TRUE);
  ASSERT_TRUE(preview.PPSMIsOpen());
  preview.PPSMSetWaitLimit(20);
  kv::test::Peer spooler(KV_PPSM_PEER);
  ASSERT_EQ(spooler.Ask("open " + base), "1");
  ASSERT_EQ(spooler.Ask("lock"), "locked");
  std::atomic<bool> answered{false};
  LONG previous = 99;
  std::thread answer([&] {
    previous = preview.PPSMSetPreviewUIStatus(PPSM_UI_PRINT);
    answered = true;
  });
  // Held for many times the wait limit.
  Sleep(300);
  EXPECT_FALSE(answered.load());
  ASSERT_EQ(spooler.Ask("unlock"), "unlocked");
  answer.join();
  EXPECT_EQ(previous, PPSM_UI_NOANSWER);
  PPSMSharedMemory reader(base.c_str());
  EXPECT_EQ(reader.PPSMGetPreviewUIStatus(), PPSM_UI_PRINT);
  EXPECT_EQ(reader.PPSMGetPreviewDrvStatus(), PPSM_PROCEED);
  EXPECT_EQ(spooler.Finish(), 0);
}

TEST(PPSM, ABlockIsReadOnlyWithinItsSection) {
  std::string base = Base("bound");
  PPSMSharedMemory spooler(base.c_str(), TRUE);
  ASSERT_TRUE(spooler.PPSMIsOpen());
  // A section of 8 bytes that claims 268, announced through the header.
  std::string name = base + "_PD1";
  HANDLE s = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, name.c_str());
  ASSERT_NE(s, nullptr);
  auto* w = static_cast<DWORD*>(MapViewOfFile(s, FILE_MAP_WRITE, 0, 0, 8));
  ASSERT_NE(w, nullptr);
  w[0] = 268;
  UnmapViewOfFile(w);
  HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, base.c_str());
  auto* header = static_cast<PPSMHeader*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, sizeof(PPSMHeader)));
  ASSERT_NE(header, nullptr);
  header->pageCount = 1;
  UnmapViewOfFile(header);
  CloseHandle(h);
  PPSMSharedMemory reader(base.c_str());
  SplPageRecord r{};
  DWORD size = sizeof(r);
  EXPECT_EQ(reader.PPSMGetLogicalPage(1, &r, &size), 0u);
  EXPECT_EQ(size, sizeof(r));
  CloseHandle(s);
}

TEST(PPSM, TheWriterClearsTheCountsWhenItGoes) {
  std::string base = Base("gone");
  auto* spooler = new PPSMSharedMemory(base.c_str(), TRUE);
  SplPageRecord p = Page("a", 1);
  ASSERT_EQ(spooler->PPSMAddLogicalPage(&p), 1u);
  PPSMSharedMemory reader(base.c_str());
  EXPECT_EQ(reader.PPSMGetLogicalPageCount(), 1u);
  delete spooler;
  EXPECT_EQ(reader.PPSMGetLogicalPageCount(), 0u);
  SplPageRecord r{};
  DWORD size = sizeof(r);
  EXPECT_EQ(reader.PPSMGetLogicalPage(1, &r, &size), 0u);
}

}  // namespace
