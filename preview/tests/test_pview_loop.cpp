// The preview program's main loop as a process of its own, against a
// spooler side in the test that fills the job's preview shared memory, with
// the window stand-in and a logging job control.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/kvtest.h"
#include "preview/tests/pvtest.h"

using namespace pvtest;

namespace {

class PreviewLoop : public ::testing::Test {
 protected:
  void SetUp() override { InstallPreview(); }
  kv::test::FreshRoot root_;
  // Runs kvpview to its end; the window's log.
  std::string Run(Spooler& s, const std::string& script, int flags = 2) {
    WriteFile("kvpvwin.cfg", script);
    Program p(Arguments(s.base(), flags, 7));
    EXPECT_TRUE(p.started());
    // The spooler side's part: on the window's answer printing starts.
    if (script.find("answer") != std::string::npos && s.WaitAnswer())
      s.ppsm().PPSMSetPreviewDrvStatus(PPSM_DRV_PRINTING);
    EXPECT_EQ(p.Wait(), 0);
    return ReadFile("kvpvwin.log");
  }
};

TEST_F(PreviewLoop, TwoUpSheetsAreAnnouncedAsTheyCompleteAndTheLastIsPadded) {
  Spooler s("twoup");
  WriteFile("fakejc.cfg", "pps 2\n");
  s.DrvData(2);
  for (int i = 1; i <= 5; ++i) s.Page("C:\\SPOOL\\P" + std::to_string(i) + ".TMP", i == 1);
  s.ppsm().PPSMSetIsLastPage(1);
  EXPECT_EQ(Run(s, "wait all\npagerect 3\nprint\n"),
            Lines({"GetDLLVersion", "InitPreview 0 7", "StartPreview", "sheets 1", "sheets 2", "sheets 3",
                   "sheets all", "pagerect 3 1 1 100 120 4860 6866 100 120 4860 6866", "answer print 0",
                   "StartPreview end"}));
  EXPECT_EQ(ReadFile("fakejc.log"),
            Lines({"Init 1 C:\\DRV\\kvdespl.so", "Analyze 1 C:\\SPOOL\\P1.TMP = 0", "Analyze 1 C:\\SPOOL\\P2.TMP = 1",
                   "Analyze 1 C:\\SPOOL\\P3.TMP = 0", "Analyze 1 C:\\SPOOL\\P4.TMP = 2",
                   "Analyze 1 C:\\SPOOL\\P5.TMP = 0", "Analyze 1 - = 3", "GetPageData 1 3", "Free 1"}));
  EXPECT_EQ(s.ppsm().PPSMGetPreviewUIStatus(), PPSM_UI_PRINT);
}

TEST_F(PreviewLoop, ANewDevmodeInsideASheetClosesItWithAnEmptySlot) {
  Spooler s("block");
  WriteFile("fakejc.cfg", "pps 2 1\n");
  s.DrvData(2);
  s.Page("C:\\SPOOL\\P1.TMP", true);
  s.Page("C:\\SPOOL\\P2.TMP");
  s.Page("C:\\SPOOL\\P3.TMP");
  s.DrvData(1, 0);
  s.Page("C:\\SPOOL\\P4.TMP", true);
  s.Page("");  // a blank page the spooler side inserted
  s.ppsm().PPSMSetIsLastPage(1);
  EXPECT_EQ(Run(s, "wait all\npagedriverdata 3\npagedriverdata 2\ncancel\n"),
            Lines({"GetDLLVersion", "InitPreview 0 7", "StartPreview", "sheets 1", "sheets 2", "sheets 3", "sheets 4",
                   "sheets all", "pagedriverdata 3 1 copies 1 layout 1", "pagedriverdata 2 1 copies 1 layout 2",
                   "answer cancel 0", "StartPreview end"}));
  EXPECT_EQ(ReadFile("fakejc.log"),
            Lines({"Init 1 C:\\DRV\\kvdespl.so", "Analyze 1 C:\\SPOOL\\P1.TMP = 0", "Analyze 1 C:\\SPOOL\\P2.TMP = 1",
                   "Analyze 1 C:\\SPOOL\\P3.TMP = 0", "Analyze 1 - = 2", "Init 2 C:\\DRV\\kvdespl.so",
                   "Analyze 2 C:\\SPOOL\\P4.TMP = 3", "Analyze 2 \"\" = 4", "Free 1", "Free 2"}));
  EXPECT_EQ(s.ppsm().PPSMGetPreviewUIStatus(), PPSM_UI_CANCEL);
}

TEST_F(PreviewLoop, TheWindowRendersSheetsIntoPictures) {
  Spooler s("render");
  s.DrvData(1);
  s.Page("C:\\SPOOL\\P1.TMP", true);
  s.ppsm().PPSMSetIsLastPage(1);
  const std::string log = Run(s, "wait all\nrender 1 one.png 100\nnewset\nrenderex 1 two.png 50 1\nprint\n");
  EXPECT_NE(log.find("render 1 1 49x70 dark 3430\nnewset 1\nrenderex 1 1 24x35 dark 840\nanswer print 0\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(std::filesystem::exists(kv::RootPath() + "/one.png"));
  EXPECT_TRUE(std::filesystem::exists(kv::RootPath() + "/two.png"));
  // The program's own handle renders; the set's duplicate renders the whole
  // page, and the set is freed when the window closes.
  const std::string jc = ReadFile("fakejc.log");
  EXPECT_NE(jc.find("Render 1 1 0,0,4960,7016 0.01"), std::string::npos) << jc;
  EXPECT_NE(jc.find("RenderEx 101 whole 1\nRender 101 1 0,0,4960,7016 0.005"), std::string::npos) << jc;
  EXPECT_NE(jc.find("Free 101\n"), std::string::npos) << jc;
}

TEST_F(PreviewLoop, APosterPageAnnouncesOneSheetPerTile) {
  Spooler s("poster");
  s.DrvData(-9);
  s.Page("C:\\SPOOL\\P1.TMP", true);
  s.ppsm().PPSMSetIsLastPage(1);
  std::string expected = "GetDLLVersion\nInitPreview 0 7\nStartPreview\n";
  for (int i = 1; i <= 9; ++i) expected += "sheets " + std::to_string(i) + "\n";
  expected += "sheets all\nanswer print 0\nStartPreview end\n";
  EXPECT_EQ(Run(s, "wait all\nprint\n"), expected);
}

TEST_F(PreviewLoop, PrintingStartedClosesTheOpenWindow) {
  Spooler s("close");
  s.DrvData(1);
  s.Page("C:\\SPOOL\\P1.TMP", true);
  s.ppsm().PPSMSetIsLastPage(1);
  // The window answers without closing; the spooler side starts printing,
  // and the program tells the window to close.
  EXPECT_EQ(Run(s, "wait all\nanswer 1\n"), Lines({"GetDLLVersion", "InitPreview 0 7", "StartPreview", "sheets 1",
                                                   "sheets all", "answer 1 0", "close", "StartPreview end"}));
}

TEST_F(PreviewLoop, ARunEndsWithoutAWindowWhenTheJobIsClosedOrNotToBePreviewed) {
  struct Case {
    int flags;
    LONG status;
  } cases[] = {{2, PPSM_DRV_CLOSED}, {2, PPSM_DRV_PRINTING}, {0, 0}};
  int n = 0;
  for (const Case& c : cases) {
    Spooler s("end" + std::to_string(n++));
    s.DrvData(1);
    s.Page("C:\\SPOOL\\P1.TMP", true);
    if (c.status) s.ppsm().PPSMSetPreviewDrvStatus(c.status);
    EXPECT_EQ(Run(s, "print\n", c.flags), "") << c.flags << " " << c.status;
    EXPECT_EQ(ReadFile("fakejc.log"), "") << c.flags;
  }
}

TEST_F(PreviewLoop, WithoutAWindowNoPageIsTakenAndTheRunEnds) {
  Spooler s("nowin");
  s.DrvData(1);
  s.Page("C:\\SPOOL\\P1.TMP", true);
  s.ppsm().PPSMSetIsLastPage(1);
  EXPECT_EQ(Run(s, "nowindow\n"), Lines({"GetDLLVersion", "InitPreview 0 7", "StartPreview"}));
  EXPECT_EQ(ReadFile("fakejc.log"), "");
  EXPECT_EQ(s.ppsm().PPSMGetPreviewUIStatus(), PPSM_UI_NOANSWER);
}

TEST_F(PreviewLoop, TheWindowsEndIsNoticedThroughTheLivenessMutex) {
  struct Case {
    const char* script;
    int exit;
  } cases[] = {{"wait 1\nexit\n", 0}, {"wait 1\ncrash\n", 3}};
  int n = 0;
  for (const Case& c : cases) {
    Spooler s("dies" + std::to_string(n++));
    s.DrvData(1);
    EXPECT_EQ(s.ppsm().PPSMIsPreviewAbandon(), 0u);  // not started
    WriteFile("kvpvwin.cfg", c.script);
    Program p(Arguments(s.base()));
    // The program holds the liveness mutex from its start; the spooler side
    // sees it held before the first page is posted.
    const std::string alive = s.base() + "_PRAM";
    HANDLE seen = nullptr;
    for (int i = 0; i < 3000 && !seen; ++i) {
      seen = OpenMutexA(SYNCHRONIZE, FALSE, alive.c_str());
      if (!seen) Sleep(10);
    }
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(s.ppsm().PPSMIsPreviewAbandon(), 0u);
    CloseHandle(seen);
    s.Page("C:\\SPOOL\\P1.TMP", true);
    EXPECT_EQ(p.Wait(), c.exit) << c.script;
    EXPECT_EQ(s.ppsm().PPSMIsPreviewAbandon(), 1u) << c.script;
    EXPECT_EQ(s.ppsm().PPSMGetPreviewUIStatus(), PPSM_UI_NOANSWER);
  }
}

// The program may come before the spooler side has made the job's shared
// memory: it makes it itself (zeroed), holds the liveness mutex at once, and
// the spooler side then fills what the program made. Not to be previewed,
// it ends at once.
TEST_F(PreviewLoop, TheProgramMakesTheSharedMemoryWhenItComesFirst) {
  {
    Program p(Arguments("KVTESTPV" + std::to_string(getpid()) + "alone", 0));
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.Wait(), 0);
  }
  const std::string base = "KVTESTPV" + std::to_string(getpid()) + "first";
  WriteFile("kvpvwin.cfg", "wait all\nprint\n");
  Program p(Arguments(base, 2, 7));
  ASSERT_TRUE(p.started());
  const std::string alive = base + "_PRAM";
  HANDLE seen = nullptr;
  for (int i = 0; i < 3000 && !seen; ++i) {
    seen = OpenMutexA(SYNCHRONIZE, FALSE, alive.c_str());
    if (!seen) Sleep(10);
  }
  ASSERT_NE(seen, nullptr);
  CloseHandle(seen);
  Spooler s("first");
  ASSERT_TRUE(s.ppsm().PPSMIsOpen());
  EXPECT_EQ(s.ppsm().PPSMIsPreviewAbandon(), 0u);
  s.DrvData(1);
  s.Page("C:\\SPOOL\\P1.TMP", true);
  s.ppsm().PPSMSetIsLastPage(1);
  EXPECT_EQ(s.WaitAnswer(), PPSM_UI_PRINT);
  s.ppsm().PPSMSetPreviewDrvStatus(PPSM_DRV_PRINTING);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(ReadFile("kvpvwin.log"), Lines({"GetDLLVersion", "InitPreview 0 7", "StartPreview", "sheets 1",
                                             "sheets all", "answer print 0", "StartPreview end"}));
}

TEST_F(PreviewLoop, UnsoundBlocksAreRefusedAndTheLoopStaysResponsive) {
  Spooler s("hostile");
  s.DrvData(2);
  s.Page("C:\\SPOOL\\P1.TMP", true);
  // A page record too short, one whose path does not end, relative and
  // climbing paths: never analysed.
  uint32_t shortRecord[2] = {8, 0};
  s.ppsm().PPSMAddLogicalPage(shortRecord);
  SplPageRecord open{};
  open.size = sizeof(open);
  std::memset(open.path, 'A', sizeof(open.path));
  s.ppsm().PPSMAddLogicalPage(&open);
  s.Page("SPOOL\\P4.TMP");
  s.Page("C:\\SPOOL\\..\\..\\P5.TMP");
  // A driver-data block too short and one with a layout code out of range:
  // the layout in force stays.
  uint32_t shortBlock[5] = {20, 0, 1, 0, 1};
  s.ppsm().PPSMAddDrvData(shortBlock);
  s.Page("C:\\SPOOL\\P6.TMP", true);
  s.Page("C:\\SPOOL\\P7.TMP");
  s.DrvData(1000000);
  s.Page("C:\\SPOOL\\P8.TMP", true);
  s.Page("C:\\SPOOL\\P9.TMP");
  // A page count far beyond the pages that exist.
  s.SetHeaderWord(offsetof(PPSMHeader, pageCount), 0x7FFFFFFF);
  s.ppsm().PPSMSetIsLastPage(1);
  WriteFile("kvpvwin.cfg", "wait 3\npagedata 4\npagedata 99\nanswer 1\n");
  Program p(Arguments(s.base()));
  ASSERT_EQ(s.WaitAnswer(), PPSM_UI_PRINT);
  s.ppsm().PPSMSetPreviewDrvStatus(PPSM_DRV_PRINTING);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(ReadFile("fakejc.log"),
            Lines({"Init 1 C:\\DRV\\kvdespl.so", "Analyze 1 C:\\SPOOL\\P1.TMP = 1", "Init 2 C:\\DRV\\kvdespl.so",
                   "Analyze 2 C:\\SPOOL\\P6.TMP = 2", "Analyze 2 C:\\SPOOL\\P7.TMP = 3",
                   "Init 3 C:\\DRV\\kvdespl.so", "Analyze 3 C:\\SPOOL\\P8.TMP = 4", "Analyze 3 C:\\SPOOL\\P9.TMP = 5",
                   "Free 1", "Free 2", "Free 3"}));
  const std::string log = ReadFile("kvpvwin.log");
  // The second block is unreadable, so the walk from the first sheet finds
  // no handle beyond the first one.
  EXPECT_NE(log.find("pagedata 99 0"), std::string::npos) << log;
  EXPECT_EQ(log.find("sheets all"), std::string::npos) << log;
}

}  // namespace
