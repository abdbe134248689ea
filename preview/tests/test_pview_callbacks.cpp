// The callback table of the preview window, in-process: a preview run whose
// shared memory a spooler side in the test fills, with a logging job control.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/base/kvendian.h"
#include "platform/testing/kvtest.h"
#include "preview/pvapp.h"
#include "preview/tests/pvtest.h"

using namespace pvtest;

namespace {

// Drives the preview program's callbacks without a window or a second process. A test posts
// driver-data blocks and pages through a Spooler, makes job-control handles with Handles, then
// calls the callback table or the PreviewApp itself; results are checked in the returned buffers,
// in the shared memory's status or in fakejc.log. StartApp points g_previewApp at the current
// app_. Settings in fakejc.cfg have to be written before StartApp and Handles, because the job
// control reads them once.
class Callbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallPreview();
    // The test's name goes into the shared memory's name, so different tests do not meet there.
    // The spooler comes first because StartApp passes its name on and opens its memory.
    spooler_ = std::make_unique<Spooler>(std::string("cb") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    StartApp(true);
  }
  void TearDown() override {
    app_.reset();
    g_previewApp = nullptr;
  }
  // A fresh preview program on the spooler's job: its arguments read and its
  // shared memory open; with `jobControl` its paths read and its job control
  // loaded too.
  void StartApp(bool jobControl) {
    app_.reset();
    app_ = std::make_unique<PreviewApp>();
    g_previewApp = app_.get();
    app_->ParseArguments(Arguments(spooler_->base()).c_str());
    if (jobControl) app_->LoadPreviewPaths();
    // A failed ASSERT in a helper leaves just the helper, which is why tests call StartApp inside
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(app_->OpenSharedMemory());
    if (jobControl) {
      ASSERT_TRUE(app_->LoadJobControl(app_->jobControlPath_));
    }
  }
  // One handle per driver-data block, as the main loop makes them.
  void Handles(int n) {
    for (int i = 0; i < n; ++i) app_->AddHandle(app_->table_->JCPInit(&app_->modulePaths_));
  }
  const PreviewCallbacks& c() { return PreviewApp::Callbacks(); }

  // Declared first and so destroyed last: the root outlasts the shared memory and the app.
  kv::test::FreshRoot root_;
  std::unique_ptr<Spooler> spooler_;
  std::unique_ptr<PreviewApp> app_;
};

// A positive layout code is the pages per sheet, and a part-filled last sheet counts: 3 pages at
// code 2 make 2 sheets. A negative code spreads a page over several sheets: 1 page at -4 makes 4.
// Sheet numbers run on across blocks, so after {2, 3} sheet 3 falls to the block {4, 1}; past the
// last sheet the index is -1.
TEST_F(Callbacks, SheetsMapToTheDriverDataBlockThatCoversThem) {
  struct Case {
    std::vector<std::pair<LONG, int>> blocks;  // layout code, pages
    std::vector<LONG> expected;                // handle index of sheets 1, 2, ...
  } cases[] = {
      {{{2, 3}}, {0, 0, -1}},
      {{{1, 4}, {1, 2}}, {0, 0, 0, 0, 1, 1, -1}},
      {{{-4, 1}}, {0, 0, 0, 0, -1}},
      {{{2, 3}, {4, 1}}, {0, 0, 1, -1}},
  };
  int n = 0;
  for (const Case& cs : cases) {
    app_.reset();
    spooler_ = std::make_unique<Spooler>("map" + std::to_string(n++));
    ASSERT_NO_FATAL_FAILURE(StartApp(false));
    int page = 0;
    for (auto [code, pages] : cs.blocks) {
      spooler_->DrvData(code);
      for (int i = 0; i < pages; ++i) spooler_->Page("C:\\SPOOL\\P" + std::to_string(++page) + ".TMP", i == 0);
    }
    for (size_t s = 0; s < cs.expected.size(); ++s)
      EXPECT_EQ(app_->GetSheetHandleIndex(DWORD(s + 1)), cs.expected[s]) << n << " sheet " << s + 1;
    EXPECT_EQ(app_->GetSheetHandleIndex(0), -1);
  }
}

// A page record is 268 bytes, with 260 bytes of path from offset 8. The path must be empty or
// start with a drive letter, a colon and a slash of either kind. It must end inside its field and
// must not have ".." as a whole component, so "..X" passes.
TEST_F(Callbacks, PageRecordsAndDriverDataAreReadOnlyWhenSound) {
  struct PageCase {
    uint32_t size;
    std::string path;  // 260 'A's when "open"
    bool read;
  } pages[] = {
      {268, "C:\\SPOOL\\P1.TMP", true},  {268, "", true},  // a blank page
      {268, "c:/spool/p.tmp", true},       {8, "", false},   {264, "C:\\SPOOL\\P1.TMP", false},
      {268, "open", false},                {268, "SPOOL\\P.TMP", false},  {268, "\\\\server\\P.TMP", false},
      {268, "C:\\SPOOL\\..\\P.TMP", false}, {268, "C:\\SPOOL\\..", false}, {268, "C:\\SPOOL\\..X\\P.TMP", true},
      {268, "C:P.TMP", false},
  };
  DWORD n = 0;
  for (const PageCase& c : pages) {
    std::vector<BYTE> r(c.size < 268 ? 268 : c.size, 0);
    kv::StoreLE32(r.data(), c.size);
    if (c.path == "open") std::memset(r.data() + 8, 'A', 260);
    else std::memcpy(r.data() + 8, c.path.c_str(), c.path.size());
    // Posting takes the bad records too and numbers them from 1, so the refusal is ReadPage's.
    ASSERT_EQ(spooler_->ppsm().PPSMAddLogicalPage(r.data()), ++n);
    PvPage page;
    EXPECT_EQ(app_->ReadPage(n, &page), c.read) << c.size << " " << c.path;
    if (c.read) {
      EXPECT_EQ(std::string(page.path), c.path);
    }
  }
  PvPage page;
  EXPECT_FALSE(app_->ReadPage(n + 1, &page));  // not posted
  EXPECT_FALSE(app_->ReadPage(0, &page));
  struct DrvCase {
    uint32_t size;
    // 1612 fails as 1600 does: the size must match, not just suffice.
    bool read;
  } blocks[] = {{1608, true}, {1600, false}, {1612, false}, {4, false}};
  n = 0;
  for (const DrvCase& c : blocks) {
    std::vector<BYTE> d(c.size < 1608 ? 1608 : c.size, 0);
    kv::StoreLE32(d.data(), c.size);
    ASSERT_EQ(spooler_->ppsm().PPSMAddDrvData(d.data()), ++n);
    SplDrvData block;
    EXPECT_EQ(app_->ReadDrvData(n, &block), c.read) << c.size;
  }
  // Layout codes other than the spooler side's are refused.
  for (LONG code : {1, 2, 4, -4, -9, -16}) EXPECT_TRUE(PvLayoutCodeValid(code));
  for (LONG code : {0, 3, 5, 16, -1, -2, -3, -8, 1000000, LONG(0x80000000)}) EXPECT_FALSE(PvLayoutCodeValid(code));
}

TEST_F(Callbacks, PageDataAndDriverDataOfASheet) {
  spooler_->DrvData(1, 2);
  for (int i = 1; i <= 4; ++i) spooler_->Page("C:\\SPOOL\\P" + std::to_string(i) + ".TMP", i == 1);
  spooler_->DrvData(1, 0);
  spooler_->Page("C:\\SPOOL\\P5.TMP", true);
  Handles(2);
  LONG rect[PV_PAGERECT_WORDS] = {};
  ASSERT_TRUE(c().PvGetPageRect(nullptr, 2, 0, 0, rect));
  // The last two numbers of each group of four come from the fake's record: 4960 - 100 = 4860 and
  // 7016 - 150 = 6866.
  const LONG expected[PV_PAGERECT_WORDS] = {1, 100, 120, 4860, 6866, 100, 120, 4860, 6866};
  EXPECT_EQ(std::vector<LONG>(rect, rect + 9), std::vector<LONG>(expected, expected + 9));
  LONG data[PV_PAGEDATA_WORDS] = {};
  ASSERT_TRUE(c().PvGetPageData(nullptr, 5, data));
  EXPECT_EQ(std::vector<LONG>(data, data + 6), (std::vector<LONG>{4960, 7016, 100, 120, 4860, 6866}));
  BYTE drv[PV_DRVDATA_SIZE] = {};
  ASSERT_TRUE(c().PvGetPageDriverData(nullptr, 5, drv));
  EXPECT_EQ(kv::LoadLE32(drv + 8), 1u);  // copies 0 reads as 1
  // No sheet is given, so the first block answers and the copies in the same buffer go from 1 to
  // 2.
  ASSERT_TRUE(c().PvGetDriverData(nullptr, drv));
  EXPECT_EQ(kv::LoadLE32(drv + 8), 2u);
  // Sheets without a handle, and null buffers, give 0 and leave the buffer.
  std::memset(data, 0x5A, sizeof(data));
  EXPECT_FALSE(c().PvGetPageData(nullptr, 6, data));
  EXPECT_EQ(data[0], 0x5A5A5A5A);
  EXPECT_FALSE(c().PvGetPageData(nullptr, 1, nullptr));
  EXPECT_FALSE(c().PvGetPageRect(nullptr, 1, 0, 0, nullptr));
  EXPECT_FALSE(c().PvGetDriverData(nullptr, nullptr));
  EXPECT_FALSE(c().PvRenderRect(nullptr, 1, 0, nullptr, 0, 0, 10, 10, 10000));
  EXPECT_EQ(c().PvReserved(nullptr), 0);
  DWORD count = 9, list = 0;
  EXPECT_TRUE(c().PvGetObjectList(nullptr, 1, &count, &list));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, 1u);
  EXPECT_EQ(c().PvGetObjectCount(nullptr, 1), 1);
  // The fake answers 1 for whatever sheet it is asked about, so this 0 comes from the preview
  // program itself.
  EXPECT_EQ(c().PvGetObjectCount(nullptr, 7), 0);
}

TEST_F(Callbacks, TheAnswerReachesTheSpoolerSide) {
  EXPECT_NE(c().PvSetAnswer(nullptr, 2), 0);  // not an answer: nothing written
  EXPECT_EQ(spooler_->ppsm().PPSMGetPreviewUIStatus(), PPSM_UI_NOANSWER);
  EXPECT_EQ(c().PvSetAnswer(nullptr, 1), PPSM_UI_NOANSWER);
  EXPECT_EQ(spooler_->ppsm().PPSMGetPreviewUIStatus(), PPSM_UI_PRINT);
  EXPECT_EQ(spooler_->ppsm().PPSMSetPreviewDrvStatus(PPSM_DRV_PRINTING), PPSM_PROCEED);
  // The second answer replaces the first, even after the spooler side has set its printing status.
  EXPECT_EQ(c().PvSetAnswer(nullptr, 0), PPSM_PROCEED);
  EXPECT_EQ(spooler_->ppsm().PPSMGetPreviewUIStatus(), PPSM_UI_CANCEL);
}

TEST_F(Callbacks, PathsComeFromTheDataFileAndTheDriversFolder) {
  // The buffer holds paths in fields of MAX_PATH bytes: the watermark file, the watermark dialog,
  // then the resource library.
  char paths[PV_PATHS_SIZE];
  ASSERT_TRUE(c().PvGetPaths(nullptr, paths));
  EXPECT_STREQ(paths, "");  // no per-driver folder known yet
  EXPECT_STREQ(paths + MAX_PATH, "C:\\DRV\\kvmark.so");
  EXPECT_FALSE(c().PvGetPaths(nullptr, nullptr));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KAVRO\\PRINTER\\KV Preview Test", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char folder[] = "C:\\KVFILES\\";
  RegSetValueExA(key, "KVFilesPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder), sizeof(folder));
  RegCloseKey(key);
  // The app keeps the paths it has read, so the new registry value needs another LoadPreviewPaths
  // to show.
  app_->LoadPreviewPaths();
  ASSERT_TRUE(c().PvGetPaths(nullptr, paths));
  EXPECT_STREQ(paths, "C:\\KVFILES\\kvwater.wat");
  // Same language or not, the two sets of the data file.
  // The data file's language is 9 without a sublanguage.
  const bool same = PRIMARYLANGID(GetUserDefaultLangID()) == 9;
  // InstallPreview sets LangIDI to 9; a user language with that primary part takes UIRESModuleI,
  // another takes UIRES2ModuleI.
  EXPECT_STREQ(paths + 2 * MAX_PATH, same ? "C:\\DRV\\kvuires.so" : "C:\\DRV\\kvuires2.so");
}

TEST_F(Callbacks, HandleSetsAreDuplicatesCompletedAsBlocksArrive) {
  for (int b = 0; b < 3; ++b) {
    spooler_->DrvData(1);
    spooler_->Page("C:\\SPOOL\\P" + std::to_string(b) + ".TMP", true);
  }
  Handles(3);
  PvHandleSet* set = nullptr;
  ASSERT_TRUE(c().PvCreateHandleSet(nullptr, &set));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->handles.size(), 3u);
  // A fourth block arrives after the set was made, so the set's next use has to duplicate handle 4
  // before it can ask for sheet 4.
  spooler_->DrvData(1);
  spooler_->Page("C:\\SPOOL\\P3.TMP", true);
  Handles(1);
  LONG data[PV_PAGEDATA_WORDS];
  ASSERT_TRUE(c().PvGetPageData(set, 4, data));
  EXPECT_EQ(set->handles.size(), 4u);
  const std::string log = ReadFile("fakejc.log");
  EXPECT_NE(log.find("Dup 4 104\nGetPageData 104 4\n"), std::string::npos) << log;
  // Cancel goes to the set's handles, or to the program's own.
  c().PvCancelRender(set);
  c().PvCancelRender(nullptr);
  const std::string after = ReadFile("fakejc.log").substr(log.size());
  EXPECT_EQ(after, Lines({"Cancel 101", "Cancel 102", "Cancel 103", "Cancel 104", "Cancel 1", "Cancel 2", "Cancel 3",
                          "Cancel 4"}));
  // A pointer the program did not hand out is refused.
  PvHandleSet stranger;
  EXPECT_FALSE(c().PvGetPageData(&stranger, 1, data));
  EXPECT_TRUE(c().PvFreeHandleSet(&stranger));
  EXPECT_TRUE(c().PvFreeHandleSet(set));
  EXPECT_NE(ReadFile("fakejc.log").find("Free 101\nFree 102\nFree 103\nFree 104\n"), std::string::npos);
  EXPECT_FALSE(c().PvCreateHandleSet(nullptr, nullptr));
  // A failed job-control handle cannot be duplicated: no set.
  app_->AddHandle(nullptr);
  set = reinterpret_cast<PvHandleSet*>(1);
  EXPECT_FALSE(c().PvCreateHandleSet(nullptr, &set));
  EXPECT_EQ(set, nullptr);
}

TEST_F(Callbacks, RenderProgressIsReportedWhileUnfinished) {
  spooler_->DrvData(1);
  spooler_->Page("C:\\SPOOL\\P1.TMP", true);
  Handles(1);
  DWORD pair[2] = {};
  EXPECT_FALSE(c().PvIsRendering(nullptr, pair));  // nothing known
  // The file must exist before Handles makes the first JCPInit call on the new job control, as
  // that call loads the settings. The posted page stays, since the spooler is kept.
  WriteFile("fakejc.cfg", "progress 3 9\n");
  ASSERT_NO_FATAL_FAILURE(StartApp(true));  // a fresh job control reads its settings
  Handles(1);
  EXPECT_TRUE(c().PvIsRendering(nullptr, pair));
  EXPECT_EQ(pair[0], 3u);
  EXPECT_EQ(pair[1], 9u);
}

// A watermark record with its fields at their places in the file.
std::vector<BYTE> WaterSet(int16_t id, uint32_t builtIn, uint32_t bitmap, const char* path) {
  // Zero-filled, so unset fields compare equal and the path keeps a terminator. Some 32-bit fields
  // sit at unaligned offsets such as 2 and 6, hence the stores through byte pointers.
  std::vector<BYTE> r(PV_WATERSET_SIZE, 0);
  kv::StoreLE16(r.data(), uint16_t(id));
  kv::StoreLE32(r.data() + 2, builtIn);
  kv::StoreLE32(r.data() + 6, bitmap);
  kv::StoreLE16(r.data() + 90, 2);   // position code 2
  kv::StoreLE32(r.data() + 94, 0x12345);
  kv::StoreLE32(r.data() + 98, 700);
  kv::StoreLE16(r.data() + 266, 80);
  r[276] = 0x30;  // blue
  r[277] = 0x20;  // green
  r[278] = 0x10;  // red
  kv::StoreLE16(r.data() + 280, 55);
  std::strncpy(reinterpret_cast<char*>(r.data() + 282), path, 259);
  return r;
}

TEST_F(Callbacks, WatermarksGoToEveryHandleAndComeFromTheFile) {
  spooler_->DrvData(1);
  spooler_->Page("C:\\SPOOL\\P1.TMP", true);
  Handles(2);
  std::vector<BYTE> mark = WaterSet(3, 0, 1, "C:\\MARKS\\A.BMP");
  ASSERT_TRUE(c().PvSetWatermark(nullptr, mark.data()));
  // Index -1 means no mark: other fields are set here, yet the log shows them as 0 and the path as
  // empty.
  std::vector<BYTE> none = WaterSet(-1, 1, 0, "C:\\X");
  ASSERT_TRUE(c().PvSetWatermark(nullptr, none.data()));
  // An unterminated path is cut inside its field.
  std::vector<BYTE> longPath = WaterSet(1, 1, 0, "");
  std::memset(longPath.data() + 282, 'B', PV_WATERSET_SIZE - 282);
  ASSERT_TRUE(c().PvSetWatermark(nullptr, longPath.data()));
  const std::string log = ReadFile("fakejc.log");
  // COLORREF has red in its low byte, the reverse of the record's order, which gives 0x302010 or
  // 3153936.
  const std::string color = std::to_string(0x10 | 0x20 << 8 | 0x30 << 16);
  // Position code 2 arrives as 5, and the offset 0x12345 arrives as its low 16 bits, 0x2345 or
  // 9029.
  EXPECT_NE(log.find("SetWatermark 1 3 0 0 C:\\MARKS\\A.BMP " + color + " 55 5 80 9029 700\nSetWatermark 2 3 0 0"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("SetWatermark 1 -1 0 0 - 0 0 0 0 0 0\nSetWatermark 2 -1"), std::string::npos) << log;
  EXPECT_NE(log.find("SetWatermark 1 1 0 2 " + std::string(259, 'B') + " "), std::string::npos);
  EXPECT_FALSE(c().PvSetWatermark(nullptr, nullptr));
}

TEST_F(Callbacks, TheWatermarkFileIsReadOnlyAsFarAsItHoldsRecords) {
  spooler_->DrvData(1);
  spooler_->Page("C:\\SPOOL\\P1.TMP", true);
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KAVRO\\PRINTER\\KV Preview Test", 0, nullptr, 0, KEY_ALL_ACCESS,
                  nullptr, &key, nullptr);
  const char folder[] = "C:\\DRV";
  RegSetValueExA(key, "KVFilesPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder), sizeof(folder));
  RegCloseKey(key);
  // Writes an 18-byte header with two record counts at offsets 6 and 10, then the records; the
  // counts need not agree with how many records follow.
  auto writeFile = [](uint32_t builtIn, uint32_t user, int records) {
    std::vector<BYTE> f(18, 0);
    kv::StoreLE32(f.data() + 2, 98);
    kv::StoreLE32(f.data() + 6, builtIn);
    kv::StoreLE32(f.data() + 10, user);
    for (int i = 0; i < records; ++i) {
      std::vector<BYTE> r = WaterSet(int16_t(i), 0, 1, ("C:\\M" + std::to_string(i)).c_str());
      f.insert(f.end(), r.begin(), r.end());
    }
    std::ofstream(kv::MapPath("C:\\DRV\\kvwater.wat"), std::ios::binary)
        .write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  };
  // The index must lie below the two counts together, and its record must lie inside the file. Two
  // counts of 0xFFFFFFFF still give record 1. With 0xFFFFFFFF and 2 a 32-bit sum would wrap to 1,
  // but index 2 is refused in any case, since the file holds records 0 and 1. With counts of 0 the
  // records present are not used.
  struct Case {
    int16_t kind;
    uint32_t builtIn, user;
    int records;
    int expected;  // the record index copied, -1 for none
  } cases[] = {{1, 1, 1, 2, 1},           {5, 1, 1, 2, -1}, {1, 0xFFFFFFFF, 0xFFFFFFFF, 2, 1},
               {2, 0xFFFFFFFF, 2, 2, -1}, {0, 0, 0, 2, -1}, {-1, 1, 1, 2, -1}};
  int n = 0;
  for (const Case& cs : cases) {
    WriteFile("fakejc.cfg", "mark " + std::to_string(cs.kind) + " C:\\M\n");
    ASSERT_NO_FATAL_FAILURE(StartApp(true));
    ASSERT_STREQ(app_->watFilePath_, "C:\\DRV\\kvwater.wat");
    Handles(1);
    // Written after the program has started, so the file has to be read at the call and not at
    // startup.
    writeFile(cs.builtIn, cs.user, cs.records);
    std::vector<BYTE> got(PV_WATERSET_SIZE, 0xEE);
    // The call succeeds even when no record is copied; the 0xEE fill then shows the buffer
    // untouched.
    EXPECT_TRUE(c().PvGetWatermark(nullptr, got.data())) << n;
    if (cs.expected < 0) {
      EXPECT_EQ(got, std::vector<BYTE>(PV_WATERSET_SIZE, 0xEE)) << n;
    } else {
      EXPECT_EQ(got, WaterSet(int16_t(cs.expected), 0, 1, ("C:\\M" + std::to_string(cs.expected)).c_str())) << n;
    }
    ++n;
  }
}

TEST_F(Callbacks, WithoutTheJobControlEveryEntryFails) {
  spooler_->DrvData(1);
  spooler_->Page("C:\\SPOOL\\P1.TMP", true);
  ASSERT_NO_FATAL_FAILURE(StartApp(false));
  // A library without the preview interface does not count as loaded.
  kv::test::InstallModule("kvpvwin.so", "C:\\OTHER");
  EXPECT_FALSE(app_->LoadJobControl("C:\\OTHER\\kvpvwin.so"));
  LONG data[PV_PAGEDATA_WORDS];
  EXPECT_FALSE(c().PvGetPageData(nullptr, 1, data));
  EXPECT_FALSE(c().PvSetPagePrint(nullptr, 1, 1));
  EXPECT_FALSE(c().PvSetWatermark(nullptr, data));
  PvHandleSet* set = nullptr;
  EXPECT_FALSE(c().PvCreateHandleSet(nullptr, &set));
  DWORD pair[2];
  EXPECT_FALSE(c().PvIsRendering(nullptr, pair));
  // There is no result to check: the call just has to return with no handles to cancel.
  c().PvCancelRender(nullptr);
  BYTE drv[PV_DRVDATA_SIZE];
  EXPECT_TRUE(c().PvGetDriverData(nullptr, drv));  // the shared memory still answers
}

}  // namespace
