// The preview interface: handles, the index file, sheet numbers of analysed
// pages, the watermark and print mask edits of page files, and the page
// files it refuses.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <atomic>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "common/splfiles/splfiles.h"
#include "contracts/jcentry.h"
#include "job/control/glyphs.h"
#include "job/control/jcp.h"
#include "job/control/jnlobjects.h"
#include "job/control/kvjob.h"
#include "job/control/pagejournal.h"
#include "job/control/sheet.h"
#include "job/control/tests/jobtest.h"
#include "platform/testing/kvgolden.h"
#include "platform/base/kvmsgbox.h"
#include "platform/testing/kvtest_modules.h"

using namespace jobtest;

namespace {

struct PageSetup {
  uint32_t sheet = 1;
  std::string devmode = "DSP0001.TMP";
  bool magic = true;
  DWORD truncate = 0;  // nonzero: the file is cut to this size
  uint32_t printMask = 1;
  uint32_t stampFlag = 0;
  std::vector<uint8_t> records = {};  // the journal after the header
  uint32_t privateSize = 0;           // of the devmode file's private part
};

class JcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallPrinter();
    kv::test::InstallModule("kvdespl.so", "C:\\DRV");
    kv::test::InstallModule("kvjobrecmod.so", "C:\\DRV");
    CreateDirectoryA(kDir, nullptr);
    WriteDevmode(HeaderSetup(), 0);
  }
  void TearDown() override {
    for (JcpHandle* h : handles_) JCPFree(h);
  }

  static constexpr const char* kDir = "C:\\JOB";

  JcpHandle* Init(const std::string& module = "C:\\DRV\\kvdespl.so", const std::string& ui = "") {
    JcpModulePaths p{};
    std::strncpy(p.path[0], module.c_str(), MAX_PATH - 1);
    std::strncpy(p.path[3], ui.c_str(), MAX_PATH - 1);
    JcpHandle* h = JCPInit(&p);
    if (h) handles_.push_back(h);
    return h;
  }
  void Free(JcpHandle* h) {
    std::erase(handles_, h);
    JCPFree(h);
  }
  // The devmode file: the document header with a layout kind and poster
  // code, then no private part.
  // `extra` edits the header bytes; `privatePart` bytes follow it.
  std::vector<uint8_t> WriteDevmode(HeaderSetup s, uint16_t layoutKind, int16_t poster = 0, uint16_t layoutFlags = 0,
                                    const std::vector<std::pair<size_t, uint32_t>>& extra = {},
                                    size_t privatePart = 0) {
    s.layoutFlags = layoutFlags;
    std::vector<uint8_t> h = MakeHeader(s);
    h[682] = uint8_t(layoutKind);
    h[683] = uint8_t(layoutKind >> 8);
    h[1124] = uint8_t(poster);
    h[1125] = uint8_t(uint16_t(poster) >> 8);
    for (auto [offset, value] : extra)
      for (int i = 0; i < 4; ++i) h[offset + i] = uint8_t(value >> (8 * i));
    // As the spooler side writes it: the magic, the header, the private part.
    std::vector<uint8_t> file(kSplMagic, kSplMagic + kSplMagicSize);
    file.insert(file.end(), h.begin(), h.end());
    file.resize(file.size() + privatePart, 0);
    WriteBytes(std::string(kDir) + "\\DSP0001.TMP", file);
    return h;
  }
  // Installs the raster engine and pattern generator the renders load.
  static void InstallRenderModules() {
    const char* section = "User Mode Printer Driver Information";
    WritePrivateProfileStringA(section, "IMMDModule", "kvrast.so", "C:\\DRV\\kvjob.dat");
    WritePrivateProfileStringA(section, "PtnGenModule", "kvptn.so", "C:\\DRV\\kvjob.dat");
    kv::test::InstallModule("kvrast.so", "C:\\DRV");
    kv::test::InstallModule("kvptn.so", "C:\\DRV");
  }
  static void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(f, bytes.data(), DWORD(bytes.size()), &n, nullptr);
    CloseHandle(f);
  }
  static std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> out;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return out;
    out.resize(GetFileSize(f, nullptr));
    DWORD n = 0;
    if (!out.empty()) ReadFile(f, out.data(), DWORD(out.size()), &n, nullptr);
    CloseHandle(f);
    return out;
  }
  static std::string WritePageFile(const std::string& path, const PageSetup& s) {
    SplPageHeader h{};
    if (s.magic) std::memcpy(h.magic, kSplMagic, sizeof h.magic);
    h.printMask = s.printMask;
    h.stampFlag = s.stampFlag;
    std::strncpy(h.devmodeFile, s.devmode.c_str(), sizeof h.devmodeFile - 1);
    h.sheetNumber = s.sheet;
    h.privateSize = s.privateSize;
    std::vector<uint8_t> bytes(sizeof h + 16, 0);
    std::memcpy(bytes.data(), &h, sizeof h);
    if (!s.records.empty()) {
      bytes.resize(sizeof h);
      bytes.insert(bytes.end(), s.records.begin(), s.records.end());
    }
    if (s.truncate) bytes.resize(s.truncate);
    WriteBytes(path, bytes);
    return path;
  }
  static std::string Page(const std::string& name, const PageSetup& s = PageSetup()) {
    return WritePageFile(std::string(kDir) + "\\" + name, s);
  }
  static SplPageHeader HeaderOf(const std::string& path) {
    SplPageHeader h{};
    std::vector<uint8_t> b = ReadBytes(path);
    if (b.size() >= sizeof h) std::memcpy(&h, b.data(), sizeof h);
    return h;
  }
  static std::vector<JcpIndexEntry> Entries(JcpHandle* h) {
    JcpIndexEntry* e;
    DWORD n;
    std::vector<JcpIndexEntry> out;
    if (JcpReadIndex(h, &e, &n)) out.assign(e, e + n);
    delete[] e;
    return out;
  }

  // A 2-up document of 100 x 140 pixel pages at 36 dpi, and a handle that
  // renders it.
  static HeaderSetup TwoUpSheet() {
    HeaderSetup hs;
    hs.resolution = 36;
    hs.width = hs.sheetWidth = 100;
    hs.height = hs.sheetHeight = 140;
    return hs;
  }
  JcpHandle* TwoUpHandle() {
    InstallRenderModules();
    WriteDevmode(TwoUpSheet(), 1, 0, 0x8);
    return Init();
  }
  // A handle that renders a 1-up document of `width` x `height` pixel pages.
  JcpHandle* OneUpHandle(LONG width, LONG height) {
    InstallRenderModules();
    HeaderSetup hs;
    hs.width = hs.sheetWidth = width;
    hs.height = hs.sheetHeight = height;
    WriteDevmode(hs, 0);
    return Init();
  }

  std::vector<JcpHandle*> handles_;
};

TEST_F(JcpTest, InitNeedsThePageModuleAndItsFourPreviewEntries) {
  EXPECT_EQ(JCPInit(nullptr), nullptr);
  struct Case {
    const char* module;
    bool ok;
  } cases[] = {{"", false},
               {"C:\\DRV\\missing.so", false},
               {"C:\\DRV\\kvjobrecmod.so", false},  // a page module without the preview entries
               {"C:\\DRV\\kvdespl.so", true}};
  for (const Case& c : cases) EXPECT_EQ(Init(c.module) != nullptr, c.ok) << c.module;
  JCPFree(nullptr);
  JCPCancelRender(nullptr);
}

TEST_F(JcpTest, ConstantAnswersAndNoProgressWithoutARender) {
  JcpHandle* h = Init();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(JCPGetObjectCount(h, 77), 1);
  EXPECT_EQ(JCPGetObjectCount(nullptr, 0), 1);
  DWORD v = 0;
  EXPECT_EQ(JCPGetObjectList(h, 5, &v), 1);
  EXPECT_EQ(v, 1u);
  DWORD pair[2] = {9, 9};
  EXPECT_FALSE(JCPGetRenderProgress(h, pair));
  JCPCancelRender(h);
  EXPECT_TRUE(h->cancel.load());
}

TEST_F(JcpTest, OneUpPagesCompleteASheetEachAndTheIndexIsDeletedByFree) {
  JcpHandle* h = Init();
  ASSERT_NE(h, nullptr);
  const std::string p1 = Page("DSP0002.TMP", {.sheet = 1}), p2 = Page("DSP0003.TMP", {.sheet = 2});
  EXPECT_EQ(JCPAnalyzePage(h, p1.c_str()), 1u);
  EXPECT_EQ(JCPAnalyzePage(h, p2.c_str()), 2u);
  EXPECT_EQ(JCPAnalyzePage(h, ""), 2u);  // a blank slot completes a sheet too
  const std::string index = h->shared->indexPath;
  EXPECT_EQ(index.rfind("C:\\JOB\\JCP", 0), 0u) << index;
  std::vector<uint8_t> bytes = ReadBytes(index);
  ASSERT_GE(bytes.size(), kSplMagicSize);
  EXPECT_EQ(std::memcmp(bytes.data(), kSplMagic, kSplMagicSize), 0);
  std::vector<JcpIndexEntry> e = Entries(h);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].sheetNumber, 1u);
  EXPECT_STREQ(e[1].path, p2.c_str());
  EXPECT_EQ(e[1].blank, 0u);
  EXPECT_EQ(e[2].blank, 1u);
  EXPECT_STREQ(e[2].path, "");

  JcpHandle* copy = nullptr;
  ASSERT_TRUE(JCPDuplicateHandle(h, &copy));
  ASSERT_NE(copy->context, h->context);
  DWORD print = 7;
  EXPECT_TRUE(JCPGetPagePrint(copy, 2, &print));
  EXPECT_EQ(print, 1u);
  JCPFree(copy);  // the copy leaves the shared index alone
  EXPECT_NE(GetFileAttributesA(index.c_str()), INVALID_FILE_ATTRIBUTES);
  Free(h);
  EXPECT_EQ(GetFileAttributesA(index.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(JcpTest, TwoUpSheetCompletesOnItsSecondPage) {
  WriteDevmode(HeaderSetup(), 1);
  JcpHandle* h = Init();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(JCPAnalyzePage(h, Page("DSP0002.TMP", {.sheet = 1}).c_str()), 0u);
  EXPECT_EQ(JCPAnalyzePage(h, nullptr), 1u);  // an empty slot, no entry
  EXPECT_EQ(Entries(h).size(), 1u);
  EXPECT_EQ(h->pagesPerSheet, 2u);
  // The sheet of a 2-up page lies the other way.
  EXPECT_EQ(h->context->docHeader.sheetWidth, 1400u);
}

TEST_F(JcpTest, PosterTilesGetConsecutiveSheetsAndOwnMaskBits) {
  WriteDevmode(HeaderSetup(), 0, -1);
  JcpHandle* h = Init();
  ASSERT_NE(h, nullptr);
  const std::string p = Page("DSP0002.TMP", {.sheet = 5, .printMask = 0xF});
  EXPECT_EQ(JCPAnalyzePage(h, p.c_str()), 5u);
  std::vector<JcpIndexEntry> e = Entries(h);
  ASSERT_EQ(e.size(), 4u);
  for (DWORD i = 0; i < 4; ++i) EXPECT_EQ(e[i].sheetNumber, 5 + i);
  EXPECT_TRUE(JCPSetPagePrint(h, 7, 0));  // the third tile
  EXPECT_EQ(HeaderOf(p).printMask, 0xBu);
  DWORD print = 9;
  EXPECT_TRUE(JCPGetPagePrint(h, 7, &print));
  EXPECT_EQ(print, 0u);
  EXPECT_TRUE(JCPGetPagePrint(h, 8, &print));
  EXPECT_EQ(print, 1u);
  EXPECT_TRUE(JCPSetPagePrint(h, 7, 1));
  EXPECT_EQ(HeaderOf(p).printMask, 0xFu);
  EXPECT_FALSE(JCPSetPagePrint(h, 42, 1));  // no such sheet
}

TEST_F(JcpTest, LongPageDirectoriesKeepTheirFullPath) {
  const std::string dir = std::string(kDir) + "\\a directory name longer than thirty-two characters";
  CreateDirectoryA(dir.c_str(), nullptr);
  std::vector<uint8_t> dm = ReadBytes(std::string(kDir) + "\\DSP0001.TMP");
  WriteBytes(dir + "\\DSP0001.TMP", dm);
  JcpHandle* h = Init();
  ASSERT_NE(h, nullptr);
  const std::string p = WritePageFile(dir + "\\DSP0002.TMP", {.sheet = 3, .printMask = 1});
  EXPECT_EQ(JCPAnalyzePage(h, p.c_str()), 3u);
  EXPECT_STREQ(Entries(h).at(0).path, p.c_str());
  EXPECT_TRUE(JCPSetPagePrint(h, 3, 0));
  EXPECT_EQ(HeaderOf(p).printMask, 0u);
}

TEST_F(JcpTest, WatermarkRoundTripOnEveryPage) {
  JcpHandle* h = Init();
  ASSERT_NE(h, nullptr);
  const std::string p1 = Page("DSP0002.TMP", {.sheet = 1}), p2 = Page("DSP0003.TMP", {.sheet = 2});
  ASSERT_EQ(JCPAnalyzePage(h, p1.c_str()), 1u);
  ASSERT_EQ(JCPAnalyzePage(h, ""), 1u);
  ASSERT_EQ(JCPAnalyzePage(h, p2.c_str()), 2u);
  JcpWatermark w{};
  ASSERT_TRUE(JCPGetWatermark(h, &w));
  EXPECT_EQ(w.index, -1);  // no stamp yet

  w.index = 3;
  w.type = 4;
  std::strcpy(w.path, "C:\\MARKS\\logo.bmp");
  w.color = 0x00112233;
  w.density = 50;
  w.size = 120;
  w.offsetX = 5000;
  w.offsetY = -20;
  ASSERT_TRUE(JCPSetWatermark(h, &w));
  for (const std::string& p : {p1, p2}) {
    SplPageHeader ph = HeaderOf(p);
    EXPECT_EQ(ph.stampFlag, 1u);
    EXPECT_EQ(ph.stamp.index, 3);
    EXPECT_EQ(ph.stamp.color, 0x00112233u);
    EXPECT_STREQ(ph.stamp.path, "C:\\MARKS\\logo.bmp");
  }
  JcpWatermark back{};
  ASSERT_TRUE(JCPGetWatermark(h, &back));
  EXPECT_EQ(std::memcmp(&back, &w, sizeof w), 0);

  w.index = -1;
  ASSERT_TRUE(JCPSetWatermark(h, &w));
  for (const std::string& p : {p1, p2}) EXPECT_EQ(HeaderOf(p).stampFlag, 0u);
  ASSERT_TRUE(JCPGetWatermark(h, &back));
  EXPECT_EQ(back.index, -1);
}

// The devmode file a page names is a temporary file of the spooler side:
// without its magic in front it is not read as settings.
TEST_F(JcpTest, DevmodeFileWithoutItsMagicIsRefused) {
  std::vector<uint8_t> bare = MakeHeader(HeaderSetup());
  WriteBytes(std::string(kDir) + "\\DSP0001.TMP", bare);
  JcpHandle* h = Init();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(JCPAnalyzePage(h, Page("DSP0002.TMP", {.sheet = 1}).c_str()), 0u);
  EXPECT_TRUE(Entries(h).empty());
  WriteDevmode(HeaderSetup(), 0);
  EXPECT_EQ(JCPAnalyzePage(h, Page("DSP0003.TMP", {.sheet = 1}).c_str()), 1u);
}

TEST_F(JcpTest, UnsoundPageFilesAreRefusedAndLeftUnchanged) {
  struct Case {
    const char* what;
    PageSetup setup;
  } cases[] = {
      {"no magic", {.magic = false}},
      {"shorter than a header", {.truncate = 300}},
      {"devmode name with a directory", {.devmode = "..\\DSP0001.TMP"}},
      {"devmode name with a drive", {.devmode = "C:DSP0001.TMP"}},
      {"devmode name with a slash", {.devmode = "sub/DSP0001.TMP"}},
  };
  for (const Case& c : cases) {
    JcpHandle* h = Init();
    ASSERT_NE(h, nullptr);
    const std::string bad = Page("DSP0009.TMP", c.setup);
    const std::vector<uint8_t> before = ReadBytes(bad);
    EXPECT_EQ(JCPAnalyzePage(h, bad.c_str()), 0u) << c.what;
    EXPECT_TRUE(Entries(h).empty()) << c.what;

    // A page that turns unsound after analysis is not edited either.
    const std::string good = Page("DSP0002.TMP", {.sheet = 1});
    ASSERT_EQ(JCPAnalyzePage(h, good.c_str()), 1u) << c.what;
    WritePageFile(good, c.setup);
    const std::vector<uint8_t> turned = ReadBytes(good);
    JcpWatermark w{};
    w.index = 2;
    EXPECT_FALSE(JCPSetWatermark(h, &w)) << c.what;
    EXPECT_FALSE(JCPSetPagePrint(h, 1, 0)) << c.what;
    EXPECT_FALSE(JCPGetWatermark(h, &w)) << c.what;
    EXPECT_EQ(ReadBytes(good), turned) << c.what;
    EXPECT_EQ(ReadBytes(bad), before) << c.what;
    Free(h);
  }
}

// A small sheet with one filled square, through the page module and
// the raster engine into a 32-bit bitmap.
TEST_F(JcpTest, RenderRectDrawsTheSheetOverWhite) {
  const char* section = "User Mode Printer Driver Information";
  WritePrivateProfileStringA(section, "IMMDModule", "kvrast.so", "C:\\DRV\\kvjob.dat");
  WritePrivateProfileStringA(section, "PtnGenModule", "kvptn.so", "C:\\DRV\\kvjob.dat");
  kv::test::InstallModule("kvrast.so", "C:\\DRV");
  kv::test::InstallModule("kvptn.so", "C:\\DRV");
  HeaderSetup hs;
  hs.width = hs.sheetWidth = 80;
  hs.height = hs.sheetHeight = 60;
  WriteDevmode(hs, 0);
  PageBuilder b;
  using namespace kv::jnl;
  WriteSetRop2Mix(b.sink(), 0x0D0D);
  WriteSetBrush(b.sink(), JnlBrush{kBrushSolid, 0, 0x000000, 0, nullptr});
  JnlRect bounds{20, 20, 40, 40};
  WriteBeginPath(b.sink(), false, &bounds);
  JnlPoint pts[4] = {{20, 20}, {40, 20}, {40, 40}, {20, 40}};
  WritePathData(b.sink(), kPdBeginSubpath | kPdEndSubpath | kPdClose, kPtPolyline, pts, 4);
  WriteEndPath(b.sink(), kEpFillBrush | kEpWinding);
  PageSetup ps;
  ps.sheet = 1;
  ps.records = b.Finish();
  JcpHandle* h = Init();
  ASSERT_NE(h, nullptr);
  const std::string page = Page("DSP0002.TMP", ps);
  ASSERT_EQ(JCPAnalyzePage(h, page.c_str()), 1u);

  // Half scale: the square lands on bitmap pixels 10 to 20.
  const LONG w = 40, ht = 30;
  std::vector<BYTE> bitmap(52 + size_t(w) * ht * 4, 0x55);
  std::memset(bitmap.data(), 0, 52);
  LONG fields[3] = {40, w, -ht};
  std::memcpy(bitmap.data(), fields, sizeof fields);
  auto pixel = [&](LONG x, LONG y) {
    DWORD v;
    std::memcpy(&v, &bitmap[52 + (size_t(y) * w + x) * 4], 4);
    return v & 0xFFFFFF;
  };
  JcpRenderTarget target{bitmap.data(), DWORD(bitmap.size())};
  // A duplicate made before any render loads and frees its own modules.
  JcpHandle* copy = nullptr;
  ASSERT_TRUE(JCPDuplicateHandle(h, &copy));
  EXPECT_TRUE(JCPRenderRect(copy, 1, &target, 0, 0, 0, 80, 60, 0.5f));
  EXPECT_EQ(pixel(15, 15), 0x000000u);
  JCPFree(copy);
  std::fill(bitmap.begin() + 52, bitmap.end(), BYTE(0x55));
  ASSERT_TRUE(JCPRenderRect(h, 1, &target, 0, 0, 0, 80, 60, 0.5f));
  EXPECT_EQ(pixel(2, 2), 0xFFFFFFu);
  EXPECT_EQ(pixel(35, 25), 0xFFFFFFu);
  EXPECT_EQ(pixel(15, 15), 0x000000u);
  DWORD pair[2];
  EXPECT_FALSE(JCPGetRenderProgress(h, pair));  // the render is over

  // A second render of the same sheet, and a sheet the index lacks.
  std::fill(bitmap.begin() + 52, bitmap.end(), BYTE(0x55));
  EXPECT_TRUE(JCPRenderRect(h, 1, &target, 0, 0, 0, 80, 60, 0.5f));
  EXPECT_EQ(pixel(2, 2), 0xFFFFFFu);
  // A cancel from before the render does not stop the next one.
  JCPCancelRender(h);
  EXPECT_TRUE(JCPRenderRect(h, 1, &target, 0, 0, 0, 80, 60, 0.5f));
  EXPECT_FALSE(h->cancel.load());

  // Cancel and progress come from another thread, without a lock.
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) {
      JCPCancelRender(h);
      DWORD p[2];
      if (JCPGetRenderProgress(h, p)) {
        EXPECT_LE(p[0], p[1]);
      }
    }
  });
  for (int i = 0; i < 5; ++i) {
    std::vector<BYTE> copy = bitmap;
    JcpRenderTarget t2{copy.data(), DWORD(copy.size())};
    JCPRenderRect(h, 1, &t2, 0, 0, 0, 80, 60, 0.5f);  // done or cancelled
  }
  other.join();
  EXPECT_FALSE(JCPRenderRect(h, 9, &target, 0, 0, 0, 80, 60, 0.5f));
  EXPECT_FALSE(JCPRenderRect(h, 1, nullptr, 0, 0, 0, 80, 60, 0.5f));
}


// A page that fills one rectangle with a solid colour (record colour form).
std::vector<uint8_t> FilledRect(kv::jnl::JnlRect r, uint32_t colour, int copies = 1) {
  using namespace kv::jnl;
  PageBuilder b;
  WriteSetRop2Mix(b.sink(), 0x0D0D);
  WriteSetBrush(b.sink(), JnlBrush{kBrushSolid, 0, colour, 0, nullptr});
  for (int i = 0; i < copies; ++i) {
    WriteBeginPath(b.sink(), false, &r);
    JnlPoint pts[4] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
    WritePathData(b.sink(), kPdBeginSubpath | kPdEndSubpath | kPdClose, kPtPolyline, pts, 4);
    WriteEndPath(b.sink(), kEpFillBrush | kEpWinding);
  }
  return b.Finish();
}

// A 32-bit preview bitmap of w x h pixels, filled with a colour that no
// render leaves.
struct PreviewBitmap {
  PreviewBitmap(LONG w, LONG h) : w(w), h(h), bytes(52 + size_t(w) * h * 4, 0x55) {
    std::memset(bytes.data(), 0, 52);
    LONG fields[3] = {40, w, -h};
    std::memcpy(bytes.data(), fields, sizeof fields);
    target = JcpRenderTarget{bytes.data(), DWORD(bytes.size())};
  }
  DWORD Pixel(LONG x, LONG y) const {
    DWORD v;
    std::memcpy(&v, &bytes[52 + (size_t(y) * w + x) * 4], 4);
    return v & 0xFFFFFF;
  }
  // The black pixels of the picture.
  int Ink() const {
    int ink = 0;
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) ink += Pixel(x, y) == 0;
    return ink;
  }
  kv::raster::Bitmap Picture() const {
    kv::raster::Bitmap b;
    b.Create(kv::raster::Format::Bgr24, w, h);
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) std::memcpy(b.View().Row(y) + 3 * x, &bytes[52 + (size_t(y) * w + x) * 4], 3);
    return b;
  }
  LONG w, h;
  std::vector<BYTE> bytes;
  JcpRenderTarget target;
};

// Where the print path places slot `slot` of a sheet of this header.
RECT PrintPlacement(const std::vector<uint8_t>& header, const std::string& page, DWORD k, bool content = false) {
  std::vector<uint8_t> copy = header;
  JobContext* c = JCStartDoc(copy.data(), nullptr, nullptr, nullptr, 0);
  EXPECT_NE(c, nullptr);
  if (!c) return RECT{};
  const bool nup = (c->docHeader.Devmode().layoutFlags & 0x8) != 0;
  const DWORD slot = nup ? JcSlotOfPage(c, k) : 0;
  PageJournal* j = JcNewJournal(c, page.c_str(), FALSE, int(slot));
  JcPlaceSlot(c, slot, j, JcPlacementCode(c));
  const RECT& r = content ? j->clipRect : j->frameRect;
  RECT out{r.left + j->pageOffset.x, r.top + j->pageOffset.y, r.right + j->pageOffset.x, r.bottom + j->pageOffset.y};
  JcDestroyJournal(c, j);
  JCAbortDoc(c);
  return out;
}

RECT SlotRect(const LONG* record, DWORD slot, bool content = false) {
  const LONG* p = record + (content ? jcpd::kContentRects : jcpd::kSlotRects) + 4 * slot;
  return RECT{p[0], p[1], p[2], p[3]};
}

MATCHER_P(IsRect, r, "") { return arg.left == r.left && arg.top == r.top && arg.right == r.right && arg.bottom == r.bottom; }

// A 2-up sheet of two pages: both render in their slots as the golden
// picture shows, and the page data place them where the print path does.
TEST_F(JcpTest, TwoUpSheetRendersBothSlotsWhereThePrintPathPlacesThem) {
  InstallRenderModules();
  HeaderSetup hs;
  hs.resolution = 36;
  hs.width = hs.sheetWidth = 100;
  hs.height = hs.sheetHeight = 140;
  const std::vector<uint8_t> header = WriteDevmode(hs, 1, 0, 0x8);
  JcpHandle* h = Init();
  ASSERT_NE(h, nullptr);
  const std::string p1 = Page("DSP0002.TMP", {.sheet = 1, .records = FilledRect({10, 10, 50, 60}, 0x000000)});
  const std::string p2 = Page("DSP0003.TMP", {.sheet = 1, .records = FilledRect({10, 20, 50, 80}, 0x0000FF)});
  EXPECT_EQ(JCPAnalyzePage(h, p1.c_str()), 0u);
  EXPECT_EQ(JCPAnalyzePage(h, p2.c_str()), 1u);

  LONG record[kJcpPageDataWords];
  ASSERT_TRUE(JCPGetPageData(h, 1, record));
  EXPECT_EQ(record[jcpd::kSheetWidth], 140);  // the 2-up sheet lies the other way
  EXPECT_EQ(record[jcpd::kSheetHeight], 100);
  EXPECT_EQ(record[jcpd::kPrints], 1);
  const std::string pages[2] = {p1, p2};
  for (DWORD k = 0; k < 2; ++k) {
    std::vector<uint8_t> copy = header;
    JobContext* probe = JCStartDoc(copy.data(), nullptr, nullptr, nullptr, 0);
    const DWORD slot = JcSlotOfPage(probe, k);
    JCAbortDoc(probe);
    EXPECT_THAT(SlotRect(record, slot), IsRect(PrintPlacement(header, pages[k], k))) << k;
    EXPECT_THAT(SlotRect(record, slot, true), IsRect(PrintPlacement(header, pages[k], k, true))) << k;
  }
  EXPECT_THAT(SlotRect(record, 2), IsRect(RECT{}));
  EXPECT_NE(SlotRect(record, 0).left, SlotRect(record, 1).left);

  PreviewBitmap bm(70, 50);
  ASSERT_TRUE(JCPRenderRect(h, 1, &bm.target, 0, 0, 0, 140, 100, 0.5f));
  kv::raster::Bitmap picture = bm.Picture();
  EXPECT_GOLDEN("jcp_2up_sheet", picture.View());
  // The same render through the extended entry without its flag.
  PreviewBitmap again(70, 50);
  ASSERT_TRUE(JCPRenderRectEx(h, 1, &again.target, 0, 0, 0, 140, 100, 0.5f, 0));
  EXPECT_EQ(again.bytes, bm.bytes);
}

// A poster of four tiles: each tile renders its part, the tile mask decides
// which sheets print, and the whole page renders with its tiles joined.
TEST_F(JcpTest, PosterTilesAndTheWholePosterRender) {
  InstallRenderModules();
  HeaderSetup hs;
  hs.resolution = 36;
  hs.width = 200;
  hs.height = 280;
  hs.sheetWidth = 100;
  hs.sheetHeight = 140;
  WriteDevmode(hs, 0, -1, 0, {{1120, 0x1}, {1128, 0x7}});
  JcpHandle* h = Init();
  ASSERT_NE(h, nullptr);
  const std::string p = Page("DSP0002.TMP", {.sheet = 1, .printMask = 0xF, .records = FilledRect({150, 200, 190, 260}, 0)});
  EXPECT_EQ(JCPAnalyzePage(h, p.c_str()), 1u);
  ASSERT_EQ(Entries(h).size(), 4u);

  LONG record[kJcpPageDataWords];
  ASSERT_TRUE(JCPGetPageData(h, 4, record));
  EXPECT_EQ(record[jcpd::kPrints], 0);  // the tile mask leaves out the fourth tile
  // The content of the fourth tile: the page shifted back by the tile's offset.
  EXPECT_THAT(SlotRect(record, 0, true), IsRect(RECT{-100, -140, 100, 140}));
  ASSERT_TRUE(JCPGetPageData(h, 1, record));
  EXPECT_EQ(record[jcpd::kPrints], 1);
  EXPECT_THAT(SlotRect(record, 0, true), IsRect(RECT{0, 0, 200, 280}));

  PreviewBitmap tile(50, 70);
  ASSERT_TRUE(JCPRenderRect(h, 4, &tile.target, 0, 0, 0, 100, 140, 0.5f));
  EXPECT_EQ(tile.Pixel(35, 45), 0x000000u);
  EXPECT_EQ(tile.Pixel(10, 10), 0xFFFFFFu);
  PreviewBitmap first(50, 70);
  ASSERT_TRUE(JCPRenderRect(h, 1, &first.target, 0, 0, 0, 100, 140, 0.5f));
  EXPECT_EQ(first.Pixel(35, 45), 0xFFFFFFu);
  // The whole poster, scaled so that its width reaches the right edge.
  PreviewBitmap whole(50, 70);
  ASSERT_TRUE(JCPRenderRectEx(h, 1, &whole.target, 0, 0, 0, 50, 70, 1.0f, 1));
  EXPECT_EQ(whole.Pixel(42, 57), 0x000000u);
  EXPECT_EQ(whole.Pixel(20, 20), 0xFFFFFFu);
  // The document settings are back.
  EXPECT_EQ(h->context->docHeader.sheetWidth, 100u);
  EXPECT_EQ(h->context->docHeader.Devmode().exFlags, 1u);

  // Page data asked while whole posters render never see the joined sheet.
  std::thread renders([&] {
    for (int i = 0; i < 5; ++i) {
      PreviewBitmap b(50, 70);
      EXPECT_TRUE(JCPRenderRectEx(h, 1, &b.target, 0, 0, 0, 50, 70, 1.0f, 1));
    }
  });
  for (int i = 0; i < 20; ++i) {
    LONG r[kJcpPageDataWords];
    ASSERT_TRUE(JCPGetPageData(h, 2, r));
    EXPECT_EQ(r[jcpd::kSheetWidth], 100);
    EXPECT_THAT(SlotRect(r, 0, true), IsRect(RECT{-100, 0, 100, 280}));
  }
  renders.join();
}

// Margins from the printer-interface library's job data (margin plus
// trimming offset), and the binding margin of a duplex job on the side of
// each sheet.
TEST_F(JcpTest, JobDataMarginsAndTheDuplexBindingMargin) {
  kv::test::InstallModule("kvjcpuitest.so", "C:\\DRV");
  HeaderSetup hs;
  hs.width = hs.sheetWidth = 100;
  hs.height = hs.sheetHeight = 140;
  struct Case {
    uint16_t layout;
    const char* ui;
    LONG sheet1[4], sheet2[4];
    LONG width, height;
  } cases[] = {
      {0, "", {0, 0, 0, 0}, {0, 0, 0, 0}, 100, 140},
      {0, "C:\\DRV\\kvjcpuitest.so", {4, 5, 7, 8}, {4, 5, 7, 8}, 111, 153},
      // Duplex, binding on the left of odd sheets and the right of even ones.
      {0x4, "C:\\DRV\\kvjcpuitest.so", {14, 5, 7, 8}, {4, 5, 17, 8}, 111, 153},
  };
  for (const Case& k : cases) {
    const std::vector<uint8_t> header = WriteDevmode(hs, 0, 0, k.layout, {{688, 0x000A0000}}, kJcpInkjetDevmodeSize);
    JcpHandle* h = Init("C:\\DRV\\kvdespl.so", k.ui);
    ASSERT_NE(h, nullptr);
    const std::string p1 = Page("DSP0002.TMP", {.sheet = 1, .records = FilledRect({1, 1, 5, 5}, 0),
                                                .privateSize = kJcpInkjetDevmodeSize});
    const std::string p2 = Page("DSP0003.TMP", {.sheet = 2, .records = FilledRect({1, 1, 5, 5}, 0),
                                                .privateSize = kJcpInkjetDevmodeSize});
    ASSERT_EQ(JCPAnalyzePage(h, p1.c_str()), 1u);
    ASSERT_EQ(JCPAnalyzePage(h, p2.c_str()), 2u);
    for (DWORD sheet : {1u, 2u}) {
      LONG record[kJcpPageDataWords];
      ASSERT_TRUE(JCPGetPageData(h, sheet, record));
      const LONG* want = sheet == 1 ? k.sheet1 : k.sheet2;
      for (int i = 0; i < 4; ++i) EXPECT_EQ(record[jcpd::kMargins + i], want[i]) << k.layout << k.ui << sheet << i;
      EXPECT_EQ(record[jcpd::kSheetWidth], k.width);
      EXPECT_EQ(record[jcpd::kSheetHeight], k.height);
      // The slot sits where the print path puts it, moved by the margins.
      RECT r = PrintPlacement(header, sheet == 1 ? p1 : p2, 0);
      EXPECT_THAT(SlotRect(record, 0),
                  IsRect(RECT{r.left + want[0], r.top + want[1], r.right + want[0], r.bottom + want[1]}));
    }
    EXPECT_FALSE(JCPGetPageData(h, 3, nullptr));
    Free(h);
  }
}

// A cancel from another thread stops the replay inside a page, at the next
// object, not only between pages.
DWORD g_endPaths = 0;
std::atomic<bool>* g_cancelAt3 = nullptr;
BOOL CountingEndPath(JobContext*, const BYTE*) {
  if (++g_endPaths == 3 && g_cancelAt3) g_cancelAt3->store(true);
  return TRUE;
}

TEST_F(JcpTest, CancelStopsTheReplayInsideAPage) {
  Rec().quiet = true;
  static BYTE devmode[578];
  static PageModuleTable table;
  table = *RecordingTable();
  table.DsplEndPath = CountingEndPath;
  const std::string page = WritePage("many.dsp", FilledRect({10, 10, 50, 60}, 0, 10));
  for (bool cancel : {false, true}) {
    std::vector<uint8_t> header = MakeHeader();
    JobContext* c = JCStartDoc(header.data(), devmode, nullptr, nullptr, 0);
    ASSERT_NE(c, nullptr);
    c->pageModuleTable[JC_ROW_DRV_PAGE] = &table;
    std::atomic<bool> flag{false};
    g_endPaths = 0;
    g_cancelAt3 = cancel ? &flag : nullptr;
    JcSetCancelSource(c, &flag);
    JCSendPage(c, page.c_str(), 0, 1);
    JcSetCancelSource(c, nullptr);
    EXPECT_EQ(g_endPaths, cancel ? 3u : 10u);
    JCAbortDoc(c);
  }
  g_cancelAt3 = nullptr;
}

// Rows of the preview bitmap stay aligned whatever the engine page's width:
// an odd engine width (an even bitmap at scale 1 gets one pixel less) must
// not shift each row against the one above.
TEST_F(JcpTest, OddEnginePageWidthsKeepRowsAligned) {
  JcpHandle* h = OneUpHandle(80, 60);
  ASSERT_NE(h, nullptr);
  const std::string p = Page("DSP0002.TMP", {.sheet = 1, .records = FilledRect({10, 5, 20, 55}, 0)});
  ASSERT_EQ(JCPAnalyzePage(h, p.c_str()), 1u);
  for (LONG w : {40, 41, 42, 43}) {
    PreviewBitmap bm(w, 60);
    ASSERT_TRUE(JCPRenderRect(h, 1, &bm.target, 0, 0, 0, 80, 60, 1.0f)) << w;
    for (LONG y = 5; y < 55; ++y) {
      ASSERT_EQ(bm.Pixel(9, y), 0xFFFFFFu) << "width " << w << " row " << y;
      ASSERT_EQ(bm.Pixel(10, y), 0x000000u) << "width " << w << " row " << y;
      ASSERT_EQ(bm.Pixel(19, y), 0x000000u) << "width " << w << " row " << y;
      ASSERT_EQ(bm.Pixel(20, y), 0xFFFFFFu) << "width " << w << " row " << y;
    }
    EXPECT_EQ(bm.Pixel(15, 3), 0xFFFFFFu);
    EXPECT_EQ(bm.Pixel(15, 56), 0xFFFFFFu);
  }
}

// Numbered glyphs of a page draw on every render of its sheet, not only on
// the first (the document's glyph definitions outlive a render).
TEST_F(JcpTest, GlyphsDrawOnEveryRender) {
  using namespace kv::jnl;
  PageBuilder b;
  uint8_t bits[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  WriteGlyphBitmap(b.sink(), 10, 10, 1, 8, 8, bits, 8);
  WriteGlyphReference(b.sink(), 30, 10, 1);
  JcpHandle* h = OneUpHandle(80, 60);
  ASSERT_NE(h, nullptr);
  const std::string p = Page("DSP0002.TMP", {.sheet = 1, .records = b.Finish()});
  ASSERT_EQ(JCPAnalyzePage(h, p.c_str()), 1u);
  std::vector<BYTE> first;
  for (int i = 0; i < 3; ++i) {
    PreviewBitmap bm(80, 60);
    ASSERT_TRUE(JCPRenderRect(h, 1, &bm.target, 0, 0, 0, 80, 60, 1.0f)) << i;
    EXPECT_EQ(bm.Ink(), 128) << "render " << i;
    if (i == 0) first = bm.bytes;
    else EXPECT_EQ(bm.bytes, first) << "render " << i;
  }
}

// Zooming and scrolling a sheet parse each of its pages once: the parsed
// journals stay with their slots while the slots hold the same pages, and
// draw what fresh ones draw. Another sheet parses its own pages; a poster's
// tiles share their page's.
TEST_F(JcpTest, ZoomAndScrollParseEachPageOnce) {
  JcpHandle* h = TwoUpHandle();
  ASSERT_NE(h, nullptr);
  const std::string pages[4] = {
      Page("DSP0002.TMP", {.sheet = 1, .records = FilledRect({10, 10, 50, 60}, 0x000000)}),
      Page("DSP0003.TMP", {.sheet = 1, .records = FilledRect({10, 20, 50, 80}, 0x0000FF)}),
      Page("DSP0004.TMP", {.sheet = 2, .records = FilledRect({20, 10, 60, 60}, 0x00FF00)}),
      Page("DSP0005.TMP", {.sheet = 2, .records = FilledRect({20, 20, 60, 80}, 0xFF0000)})};
  for (const std::string& p : pages) JCPAnalyzePage(h, p.c_str());
  struct View {
    LONG left, top, right, bottom;
    float scale;
  } views[] = {{0, 0, 140, 100, 0.5f}, {0, 0, 70, 50, 1.0f}, {70, 50, 140, 100, 1.0f}, {20, 10, 60, 50, 2.0f}};
  auto render = [](JcpHandle* handle, DWORD sheet, const View& v) {
    PreviewBitmap bm(LONG((v.right - v.left) * v.scale), LONG((v.bottom - v.top) * v.scale));
    EXPECT_TRUE(JCPRenderRect(handle, sheet, &bm.target, 0, v.left, v.top, v.right, v.bottom, v.scale));
    return bm.bytes;
  };
  for (const View& v : views) {
    const std::vector<BYTE> cached = render(h, 1, v);
    EXPECT_EQ(h->parses, 2u) << "view at " << v.left << "," << v.top;
    JcpHandle* fresh = Init();
    ASSERT_NE(fresh, nullptr);
    for (DWORD k = 0; k < 2; ++k) JCPAnalyzePage(fresh, pages[k].c_str());
    EXPECT_EQ(cached, render(fresh, 1, v)) << "view at " << v.left << "," << v.top;
    Free(fresh);
  }
  render(h, 2, views[0]);
  render(h, 2, views[2]);
  EXPECT_EQ(h->parses, 4u);
  render(h, 1, views[0]);
  EXPECT_EQ(h->parses, 6u);
  Free(h);

  HeaderSetup ps = TwoUpSheet();
  ps.width = 200;
  ps.height = 280;
  WriteDevmode(ps, 0, -1, 0, {{1120, 0x1}});
  JcpHandle* poster = Init();
  ASSERT_NE(poster, nullptr);
  JCPAnalyzePage(poster, Page("DSP0006.TMP", {.sheet = 1, .printMask = 0xF, .records = FilledRect({150, 200, 190, 260}, 0)}).c_str());
  for (DWORD tile = 1; tile <= 4; ++tile) render(poster, tile, views[0]);
  EXPECT_EQ(poster->parses, 1u);
}

// A slot that fails drops the cached journals of every slot: the next
// render of the sheet parses all its pages again.
TEST_F(JcpTest, AFailedSlotDropsEveryCachedJournal) {
  JcpHandle* h = TwoUpHandle();
  ASSERT_NE(h, nullptr);
  const std::vector<uint8_t> sound = FilledRect({10, 20, 50, 80}, 0x0000FF);
  std::vector<uint8_t> broken = sound;
  broken.insert(broken.end() - 4, {17, 0, 0, 0});  // a record that runs past the end of the stream
  const std::string second = Page("DSP0003.TMP", {.sheet = 1, .records = broken});
  JCPAnalyzePage(h, Page("DSP0002.TMP", {.sheet = 1, .records = FilledRect({10, 10, 50, 60}, 0)}).c_str());
  JCPAnalyzePage(h, second.c_str());
  PreviewBitmap bm(70, 50);
  EXPECT_FALSE(JCPRenderRect(h, 1, &bm.target, 0, 0, 0, 140, 100, 0.5f));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(h->cached[i], nullptr) << i;
  EXPECT_EQ(h->context->pageHeap, nullptr);
  EXPECT_EQ(h->context->glyphIndex, nullptr);
  WritePageFile(second, {.sheet = 1, .records = sound});
  const DWORD before = h->parses;
  ASSERT_TRUE(JCPRenderRect(h, 1, &bm.target, 0, 0, 0, 140, 100, 0.5f));
  EXPECT_EQ(h->parses, before + 2);
  ASSERT_TRUE(JCPRenderRect(h, 1, &bm.target, 0, 0, 0, 140, 100, 0.5f));
  EXPECT_EQ(h->parses, before + 2);
}

// A glyph too large for the page module's glyph cache is drawn uncached on
// every render: restoring the glyphs after a render does not number it.
TEST_F(JcpTest, AGlyphTooLargeToCacheStaysUncached) {
  using namespace kv::jnl;
  PageBuilder b;
  std::vector<uint8_t> bits(size_t(320 / 8) * 8, 0xFF);
  WriteGlyphBitmap(b.sink(), 10, 10, 1, 320, 8, bits.data(), uint32_t(bits.size()));
  JcpHandle* h = OneUpHandle(400, 60);
  ASSERT_NE(h, nullptr);
  const std::string p = Page("DSP0002.TMP", {.sheet = 1, .records = b.Finish()});
  ASSERT_EQ(JCPAnalyzePage(h, p.c_str()), 1u);
  for (int i = 0; i < 2; ++i) {
    PreviewBitmap bm(400, 60);
    ASSERT_TRUE(JCPRenderRect(h, 1, &bm.target, 0, 0, 0, 400, 60, 1.0f)) << i;
    EXPECT_EQ(bm.Ink(), 320 * 8) << "render " << i;
    ASSERT_NE(h->cached[0], nullptr);
    ChunkedPtrList* list = h->cached[0]->objectList;
    ASSERT_NE(list, nullptr);
    for (DWORD k = 0; k < list->Count(); ++k) {
      if (list->Get(k)->Record()[0] != JNL_GLYPHBMP16) continue;
      EXPECT_EQ(static_cast<JnlGlyphObject*>(list->Get(k))->glyphData->Number(), 0u) << "render " << i;
    }
  }
}

// The progress of a render on another thread: per slot twice the objects of
// a page parsed by this render (the parse's bytes while it runs), else its
// objects; halved until a slot has at most 4096 units; a pair whose share
// would fall is not reported, the one before is.
TEST_F(JcpTest, RenderProgressCountsUnitsPerSlot) {
  JcpHandle* h = Init();
  ASSERT_NE(h, nullptr);
  JobContext* c = h->context;
  struct Step {
    DWORD slots, slotsDone;
    bool parsing;
    DWORD bytes, parsed, objects, played;
    DWORD done, total;  // reported
  } steps[] = {
      {2, 0, true, 1000, 250, 0, 0, 250, 4000},          // parsing: 2 x 1000 bytes a slot
      {2, 0, true, 1000, 1000, 100, 40, 140, 400},       // parsed: 2 x 100 objects, half done
      {2, 1, false, 0, 0, 1000000, 500000, 5859, 7812},  // 1000000 objects halved to 3906
      {2, 0, false, 0, 0, 10, 1, 5859, 7812},            // a smaller share: the last pair stands
      {2, 1, false, 0, 0, 10, 10, 20, 20},               // done
  };
  for (const Step& s : steps) {
    c->streamLength = s.bytes;
    c->parsePosition = s.parsed;
    c->listCount = s.objects;
    c->playedCount = s.played;
    h->slotParsing = s.parsing;
    h->slotsDone = s.slotsDone;
    h->renderSlots = s.slots;
    DWORD pair[2] = {};
    ASSERT_TRUE(JCPGetRenderProgress(h, pair));
    EXPECT_EQ(pair[0], s.done) << s.objects;
    EXPECT_EQ(pair[1], s.total) << s.objects;
  }
  h->renderSlots = 0;
  DWORD pair[2];
  EXPECT_FALSE(JCPGetRenderProgress(h, pair));
}

}  // namespace
