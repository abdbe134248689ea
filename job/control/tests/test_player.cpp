// Pages played into the recording page module: slot sequences banded and
// unbanded, record lengths per kind, refused records and the page loop's
// failure paths.
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "common/journal/jnlreader.h"
#include "common/ppsm/ppsm.h"
#include "job/control/jnlobjects.h"
#include "job/control/kvjob.h"
#include "job/control/pagejournal.h"
#include "job/control/sheet.h"
#include "job/control/tests/jobtest.h"
#include "platform/base/kvendian.h"
#include "platform/memory/kvmemory.h"
#include "platform/memory/kvmemory_control.h"
#include "platform/process/kvprocess.h"
#include "platform/process/kvprocess_control.h"

using namespace jobtest;
using namespace kv::jnl;

namespace {

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallPrinter();
    ResetRecorder();
    kv::SetLaunchRecording(true);
    kv::ClearRecordedLaunches();
  }
  void TearDown() override {
    kv::SetLaunchRecording(false);
    if (context_) JCAbortDoc(context_);
  }

  // Starts a document; banded documents get an ink-jet devmode.
  JobContext* Start(bool banded, const HeaderSetup& s = HeaderSetup()) {
    header_ = MakeHeader(s);
    context_ = JCStartDoc(header_.data(), banded ? devmode_ : nullptr, nullptr, nullptr, 0);
    if (context_) context_->pageModuleTable[JC_ROW_DRV_PAGE] = RecordingTable();
    return context_;
  }
  // Sends one page and ends the document; the recorder's calls.
  std::vector<std::string> Play(const std::vector<uint8_t>& records, bool banded, BOOL* result = nullptr) {
    JobContext* c = Start(banded);
    EXPECT_NE(c, nullptr);
    std::string page = WritePage("page1.dsp", records);
    BOOL r = JCSendPage(c, page.c_str(), 0, 1);
    if (result) *result = r;
    JCEndDoc(c);
    context_ = nullptr;
    return Rec().calls;
  }

  std::vector<uint8_t> header_;
  BYTE devmode_[578] = {};
  JobContext* context_ = nullptr;
};

// One record of every kind the player knows.
std::vector<uint8_t> EveryKind() {
  PageBuilder b;
  JnlSink s = b.sink();
  JnlPen pen{0, 0, 0, 3, 0x0000FF, nullptr, 0};
  WriteSetPen(s, pen);
  WriteSetBrush(s, JnlBrush{kBrushSolid, 0, 0x00FF00, 0, nullptr});
  WriteSetTextColor(s, 0x123456);
  WriteSetRop2Mix(s, 0x0D0D);
  JnlTextChar chars[2] = {{65, 10, 20}, {66, 18, 20}};
  JnlTextOut t{};
  t.font = 1;
  t.background = JnlRect{10, 10, 40, 30};
  t.charWidth = 8;
  t.charHeight = 12;
  t.fontOffset = JnlPoint{0, 0};
  t.chars = chars;
  t.charCount = 2;
  WriteTextOut(s, t);
  uint8_t bits[8] = {0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF};
  WriteGlyphBitmap(s, 50, 60, 1, 8, 8, bits, 8);
  WriteGlyphReference(s, 70, 60, 1);
  JnlRect bounds{100, 100, 200, 200};
  WriteBeginPath(s, false, &bounds);
  JnlPoint pts[3] = {{100, 100}, {200, 100}, {200, 200}};
  WritePathData(s, kPdBeginSubpath | kPdEndSubpath | kPdClose, kPtPolyline, pts, 3);
  WriteEndPath(s, kEpFillBrush | kEpWinding);
  uint32_t palette[2] = {0, 0xFFFFFF};
  uint8_t pix[4] = {0xF0, 0, 0, 0};
  JnlBitmap bmp{kBmp1, kBmpPlain, 4, 1, 4, palette, 8, pix, 4};
  JnlRect src{0, 0, 4, 1};
  WriteBitBlt(s, 0xCCCC, JnlRect{300, 300, 304, 301}, &src, &bmp, nullptr, nullptr);
  JnlRect clip{0, 0, 500, 500};
  WriteClip(s, &clip);
  WriteResetClip(s);
  b.bytes().insert(b.bytes().end(), {21, 0, 0, 0, 22, 0, 0, 0});
  return b.Finish(0, 0);
}

TEST_F(PlayerTest, EveryKindUnbanded) {
  BOOL r = FALSE;
  auto calls = Play(EveryKind(), false, &r);
  EXPECT_TRUE(r);
  EXPECT_EQ(Joined(calls),
            "StartPage|BandPage 0,0|Clip 129 0,0,1000,1400|SetPen 000000000300|SetBrush 0|SetTextColor 563412|"
            "SetMix 0d0d|Text16 10,10,40,30 E G|Glyph16 id=0001|Glyph16 id=8001|BeginPath 1|DrawOutput 18 3|"
            "EndPath 10|ImageA 300,300,304,301 src 0,0,4,1 fmt 0|Clip 1 0,0,500,500|Clip 129 0,0,1000,1400|"
            "Clip 129 0,0,1000,1400|EndPage|EndDoc");
}

TEST_F(PlayerTest, EveryKindBandedPlaysEachObjectInItsBands) {
  Rec().bands = 3;
  Rec().bandHeight = 100;
  auto calls = Play(EveryKind(), true);
  // Band 0 (rows 0-99) holds the text, the glyphs and the path's edge (a band
  // meets what touches it within a pixel); band 1 (100-199) the path; band 2
  // is the last: the glyphs are played there again as last-band objects.
  EXPECT_EQ(Joined(calls),
            "StartPage|NextBand 1 0|BandPage 0,0|Clip 129 0,0,1000,1400|SetPen 000000000300|SetBrush 0|"
            "SetTextColor 563412|SetMix 0d0d|Text16 10,10,40,30 E G|Glyph16 id=0001|Glyph16 id=8001|"
            "BeginPath 1|DrawOutput 18 3|EndPath 10|Clip 1 0,0,500,500|Clip 129 0,0,1000,1400|Clip 129 0,0,1000,1400|"
            "NextBand 1 100|BandPage 0,0|Clip 129 0,0,1000,1400|SetPen 000000000300|SetBrush 0|"
            "SetTextColor 563412|SetMix 0d0d|BeginPath 1|DrawOutput 18 3|EndPath 10|Clip 1 0,0,500,500|"
            "Clip 129 0,0,1000,1400|Clip 129 0,0,1000,1400|"
            "NextBand 1 200|BandPage 0,0|Clip 129 0,0,1000,1400|SetPen 000000000300|SetBrush 0|"
            "SetTextColor 563412|SetMix 0d0d|Glyph16 id=8001|Glyph16 id=8001|BeginPath 1|DrawOutput 18 3|"
            "EndPath 10|ImageA 300,300,304,301 src 0,0,4,1 fmt 0|Clip 1 0,0,500,500|Clip 129 0,0,1000,1400|"
            "Clip 129 0,0,1000,1400|EndPage|EndDoc");
}

// Each kind's length, as the player measures it, agrees with the stream's
// own reader for the records the writers produce.
TEST_F(PlayerTest, RecordLengthsPerKindMatchTheReader) {
  std::vector<uint8_t> page = EveryKind();
  JobContext* c = Start(true);
  ASSERT_NE(c, nullptr);
  std::string path = WritePage("lengths.dsp", page);
  PageJournal* j = JcNewJournal(c, path.c_str(), FALSE, 0);
  c->slotJournal[0] = j;
  ASSERT_TRUE(JcBindPageModule(c, JC_ROW_DRV_PAGE));
  ASSERT_TRUE(JcCreatePageHeap(c, 1 << 20));
  ASSERT_TRUE(j->Parse());
  size_t pos = 0;
  for (DWORD i = 0; i < j->objectList->Count(); ++i) {
    JournalObject* o = j->objectList->Get(i);
    uint32_t want = 0;
    ASSERT_EQ(JnlRecordLength(page.data() + pos, page.size() - pos, &want), JnlStatus::Ok);
    EXPECT_EQ(o->recordSize, want) << "kind " << int(page[pos]);
    pos += want;
  }
  EXPECT_EQ(pos, page.size());
}

// Records whose lengths run past the stream or whose pixels run past their
// payload are refused with the data error, never read beyond.
TEST_F(PlayerTest, OverrunningRecordsAreRefused) {
  auto bitblt = [](uint32_t L, uint32_t rowBytes, int32_t height) {
    std::vector<uint8_t> r = {65, 1, 0xCC, 0xCC, 0, 0, 0, 0, 4, 0, 1, 0, 0, 0, 0, 0, 4, 0, 1, 0};
    auto put = [&r](uint32_t v) { for (int i = 0; i < 4; ++i) r.push_back((v >> (8 * i)) & 0xFF); };
    put(L);
    put(5);  // format 24 bits
    put(4);
    put(static_cast<uint32_t>(height));
    put(rowBytes);
    put(0);
    put(12);
    for (int i = 0; i < 12; ++i) r.push_back(0);
    return r;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
  } cases[] = {
      {"pen style count past the end", {97, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0}},
      {"brush pattern length past the end", {98, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0xFF, 0, 0}},
      {"text extra past the end", {33, 1, 0, 0, 0, 0, 0, 0, 10, 0, 10, 0, 1, 0, 1, 0, 0, 0, 1, 0}},
      {"glyph length past the end", {35, 0, 0x40, 0, 0, 0, 0, 0}},
      {"path points past the end", {50, 0, 18, 0, 0, 0, 0, 1}},
      {"bitmap rows past the pixels", bitblt(36, 12, 2)},
      {"bitmap naming a file", bitblt(1, 12, 1)},
      {"start document past the end", {17, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    ResetRecorder();
    PageBuilder b;
    b.bytes().insert(b.bytes().end(), k.record.begin(), k.record.end());
    JobContext* c = Start(true);
    ASSERT_NE(c, nullptr);
    std::string page = WritePage("bad.dsp", b.bytes());
    EXPECT_FALSE(JCSendPage(c, page.c_str(), 0, 1)) << k.name;
    EXPECT_TRUE(c->errorBits & JCE_DATA) << k.name;
    JCAbortDoc(c);
    context_ = nullptr;
  }
}

// Records that the journal reader measures from their own heads: a restart
// record by its devmode length whatever its private size word says, a
// coloured point with its colour. What follows each plays.
TEST_F(PlayerTest, RecordsAreMeasuredFromTheirOwnHeads) {
  auto restart = [] {
    std::vector<uint8_t> r(4 + sizeof(JnlDocHeader), 0);
    r[0] = JNL_RESETDOC;
    reinterpret_cast<JnlDocHeader*>(r.data() + 4)->Devmode().privateSize = 100;
    return r;
  };
  const std::vector<uint8_t> colouredPoint = {JNL_PATHDATA, 0, 0, 1, 1, 0, 0, 0, 5, 0, 6, 0, 0x11, 0x22, 0x33, 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
  } cases[] = {{"restart with a short private part", restart()}, {"coloured point", colouredPoint}};
  const JnlPoint line[2] = {{1, 1}, {20, 20}};
  for (const Case& k : cases) {
    ResetRecorder();
    PageBuilder b;
    b.bytes().insert(b.bytes().end(), k.record.begin(), k.record.end());
    ASSERT_TRUE(WritePathData(b.sink(), kPdStrokePen, kPtPolyline, line, 2));
    BOOL ok = FALSE;
    Play(b.Finish(), false, &ok);
    EXPECT_TRUE(ok) << k.name;
    EXPECT_EQ(Calls("DrawOutput 18").size(), 1u) << k.name;
  }
}

// A page whose first drawing record is broken is not blank: the blank check
// reads no drawing record's parts, and the page's parse reports the data.
TEST_F(PlayerTest, ABrokenDrawingRecordIsNotBlank) {
  JobContext* c = Start(false);
  PageBuilder b;
  b.bytes().insert(b.bytes().end(), {JNL_TEXTOUT16, 1, 0, 0, 0, 0, 0, 0, 10, 0, 10, 0, 1, 0, 1, 0, 0, 0, 1, 0});
  std::string path = WritePage("broken.dsp", b.bytes());
  PageJournal* j = JcNewJournal(c, path.c_str(), FALSE, 0);
  EXPECT_FALSE(JcPageIsBlank(c, j));
  JcDestroyJournal(c, j);
  PageBuilder clipOnly;
  JnlRect r{0, 0, 10, 10};
  WriteClip(clipOnly.sink(), &r);
  path = WritePage("clip.dsp", clipOnly.Finish());
  j = JcNewJournal(c, path.c_str(), FALSE, 0);
  EXPECT_TRUE(JcPageIsBlank(c, j));
  JcDestroyJournal(c, j);
}

// The same refusal in the streaming replay of an unbanded page.
TEST_F(PlayerTest, OverrunInTheStreamIsRefused) {
  PageBuilder b;
  b.bytes().insert(b.bytes().end(), {50, 0, 18, 0, 0xFF, 0xFF, 0xFF, 0x0F});
  JobContext* c = Start(false);
  std::string page = WritePage("bad.dsp", b.bytes());
  EXPECT_FALSE(JCSendPage(c, page.c_str(), 0, 1));
  EXPECT_TRUE(c->errorBits & JCE_DATA);
  EXPECT_EQ(Joined(Calls("DrawOutput")), "");
  auto launches = kv::RecordedLaunches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_NE(launches[0].commandLine.find(" 21004 "), std::string::npos);
}

// A rectangle list (a string's underline and strike-out bars are one) is
// bounded by all its rectangles: the bands down to the last rectangle play
// the list, and a band below them all does not.
TEST_F(PlayerTest, ARectangleListIsPlayedInEveryBandItsRectanglesReach) {
  Rec().bands = 4;
  Rec().bandHeight = 100;
  PageBuilder b;
  WriteSetBrush(b.sink(), JnlBrush{kBrushSolid, 0, 0x00FF00, 0, nullptr});
  const JnlPoint bars[4] = {{10, 20}, {300, 30}, {10, 250}, {300, 260}};
  WritePathData(b.sink(), kPdFillBrush, kPtRects, bars, 4);
  BOOL ok = FALSE;
  auto calls = Play(b.Finish(), true, &ok);
  EXPECT_TRUE(ok);
  std::vector<std::string> bands;
  for (const std::string& call : calls) {
    if (call.rfind("NextBand", 0) == 0) bands.push_back(call + ":");
    else if (call.rfind("DrawOutput", 0) == 0 && !bands.empty()) bands.back() += " " + call;
  }
  EXPECT_EQ(Joined(bands),
            "NextBand 1 0: DrawOutput 6 4|NextBand 1 100: DrawOutput 6 4|NextBand 1 200: DrawOutput 6 4|"
            "NextBand 1 300:");
}

// A page whose records cannot all be read is parsed into no list at all: no
// band plays the objects before the bad record, the page fails and the
// data error is reported, and the page is not parsed again for every band.
TEST_F(PlayerTest, APageThatCannotBeParsedWholePlaysNothingInAnyBand) {
  Rec().bands = 4;
  Rec().bandHeight = 100;
  PageBuilder b;
  WriteSetBrush(b.sink(), JnlBrush{kBrushSolid, 0, 0x00FF00, 0, nullptr});
  const JnlPoint square[2] = {{10, 10}, {900, 390}};
  WritePathData(b.sink(), kPdFillBrush, kPtRects, square, 2);
  // An arc without its five points.
  b.bytes().insert(b.bytes().end(), {JNL_PATHDATA, kPdStrokePen, 3, 0, 0, 0, 0, 0});
  BOOL ok = TRUE;
  auto calls = Play(b.Finish(), true, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(Joined(Calls("DrawOutput")), "");
  EXPECT_EQ(Joined(Calls("SetBrush")), "");
  EXPECT_EQ(Calls("NextBand").size(), 4u) << "the bands are still asked for";
  auto launches = kv::RecordedLaunches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_NE(launches[0].commandLine.find(" 21004 "), std::string::npos);
}

// The end of a document that lost a page says so, on the end and the abort
// path alike; a document whose pages all printed ends with success.
TEST_F(PlayerTest, EndOfDocumentReportsALostPage) {
  PageBuilder good;
  const JnlPoint line[2] = {{1, 1}, {20, 20}};
  WritePathData(good.sink(), kPdStrokePen, kPtPolyline, line, 2);
  const std::vector<uint8_t> goodPage = good.Finish();
  PageBuilder bad;
  bad.bytes().insert(bad.bytes().end(), {JNL_PATHDATA, kPdStrokePen, 7, 0, 1, 0, 0, 0, 1, 0, 1, 0});
  const std::vector<uint8_t> badPage = bad.Finish();
  for (bool banded : {false, true}) {
    JobContext* c = Start(banded);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(JCSendPage(c, WritePage("good.dsp", goodPage).c_str(), 0, 1));
    EXPECT_TRUE(JCEndDoc(c)) << banded;
    c = Start(banded);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(JCSendPage(c, WritePage("good.dsp", goodPage).c_str(), 0, 1));
    EXPECT_FALSE(JCSendPage(c, WritePage("bad.dsp", badPage).c_str(), 0, 1));
    EXPECT_FALSE(JCEndDoc(c)) << banded;
    c = Start(banded);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(JCSendPage(c, WritePage("bad.dsp", badPage).c_str(), 0, 1));
    EXPECT_FALSE(JCAbortDoc(c)) << banded;
    context_ = nullptr;
  }
}

TEST_F(PlayerTest, AnEmptyRecordStreamParsesToAnEmptyList) {
  JobContext* c = Start(true);
  std::string path = WritePage("empty.dsp", {});
  PageJournal* j = JcNewJournal(c, path.c_str(), FALSE, 0);
  c->slotJournal[0] = j;
  ASSERT_TRUE(j->Parse());
  EXPECT_EQ(j->objectList->Count(), 0u);
}

// Start page and next band failures are reported once; the journals go.
TEST_F(PlayerTest, PageModuleFailuresAreReportedAndFreeTheJournals) {
  struct Case {
    int slot;
    bool banded;
    const char* code;
  } cases[] = {{kSlotStartPage, false, "21006"}, {kSlotNextBand, true, "21006"}, {kSlotEndPage, false, "21006"},
               {kSlotSetPen, false, "21006"}};
  for (const Case& k : cases) {
    ResetRecorder();
    kv::ClearRecordedLaunches();
    Rec().failSlot = k.slot;
    size_t blocks = kv::LiveHeapBlocks(), heaps = kv::LiveHeaps();
    JobContext* c = Start(k.banded);
    ASSERT_NE(c, nullptr);
    std::string page = WritePage("fail.dsp", EveryKind());
    EXPECT_FALSE(JCSendPage(c, page.c_str(), 0, 1)) << k.slot;
    EXPECT_EQ(c->slotJournal[0], nullptr) << k.slot;
    EXPECT_TRUE(c->errorBits & JCE_OUTPUT) << k.slot;
    auto launches = kv::RecordedLaunches();
    ASSERT_EQ(launches.size(), 1u) << k.slot;
    EXPECT_NE(launches[0].commandLine.find(k.code), std::string::npos) << k.slot;
    JCEndDoc(c);
    context_ = nullptr;
    EXPECT_EQ(Calls("AbortDoc").size(), 1u) << k.slot;
    EXPECT_EQ(kv::LiveHeapBlocks(), blocks) << k.slot;
    EXPECT_EQ(kv::LiveHeaps(), heaps) << k.slot;
  }
}

// A sheet whose next band fails after an earlier sheet's error was reported
// ends at once, without its end page, and the job's one report stands.
TEST_F(PlayerTest, AFailedNextBandAfterAReportedErrorIsNotReportedAgain) {
  Rec().failSlot = kSlotNextBand;
  Rec().failAfter = 1;
  JobContext* c = Start(true);
  ASSERT_NE(c, nullptr);
  PageBuilder bad;
  bad.bytes().insert(bad.bytes().end(), {17, 0, 0, 0});  // a record past the end of the stream
  EXPECT_FALSE(JCSendPage(c, WritePage("bad.dsp", bad.bytes()).c_str(), 0, 1));
  ASSERT_EQ(kv::RecordedLaunches().size(), 1u);
  EXPECT_NE(kv::RecordedLaunches()[0].commandLine.find("21004"), std::string::npos);  // bad data
  ResetRecorder();
  Rec().failSlot = kSlotNextBand;
  EXPECT_FALSE(JCSendPage(c, WritePage("good.dsp", EveryKind()).c_str(), 0, 1));
  EXPECT_TRUE(c->errorBits & JCE_OUTPUT);
  EXPECT_EQ(kv::RecordedLaunches().size(), 1u);
  EXPECT_EQ(Joined(Rec().calls), "StartPage|NextBand 1 0");
  EXPECT_EQ(c->slotJournal[0], nullptr);
  JCEndDoc(c);
  context_ = nullptr;
}

// 16- and 32-bit pattern brushes are enlarged at their depth.
TEST_F(PlayerTest, PatternBrushesAreEnlargedAtTheirDepth) {
  struct Case {
    uint16_t format;
    uint32_t bpp;
    uint16_t resolution;
    const char* want;
  } cases[] = {{kBmp1, 1, 720, "SetBrush 3 32x32 row 4"},
               {kBmp16, 16, 600, "SetBrush 3 32x32 row 64"},
               {kBmp32, 32, 300, "SetBrush 3 16x16 row 64"},
               {kBmp24, 24, 200, "SetBrush 3 8x8 row 24"}};
  for (const Case& k : cases) {
    ResetRecorder();
    std::vector<uint8_t> pixels(8 * ((8 * k.bpp + 31) / 32 * 4), 0x5A);
    JnlBitmap bmp{k.format, kBmpPlain, 8, 8, (8 * k.bpp + 31) / 32 * 4, nullptr, 0, pixels.data(),
                  static_cast<uint32_t>(pixels.size())};
    uint32_t table[2] = {0, 0xFFFFFF};
    if (k.format == kBmp1) {
      bmp.table = table;
      bmp.tableBytes = 8;
    }
    PageBuilder b;
    WriteSetBrush(b.sink(), JnlBrush{kBrushPattern, 0, 0, 0, &bmp});
    HeaderSetup s;
    s.resolution = k.resolution;
    header_ = MakeHeader(s);
    JobContext* c = JCStartDoc(header_.data(), nullptr, nullptr, nullptr, 0);
    c->pageModuleTable[JC_ROW_DRV_PAGE] = RecordingTable();
    std::string page = WritePage("brush.dsp", b.Finish());
    EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1));
    EXPECT_EQ(Joined(Calls("SetBrush")), k.want) << k.format;
    JCEndDoc(c);
  }
}

TEST_F(PlayerTest, EnlargedOneBitPatternReplicatesPixels) {
  // 2 x 1 pixels "10" at 600 dpi (k = 4) become "11110000" in one row byte,
  // repeated on 4 rows.
  uint8_t pix[4] = {0x80, 0, 0, 0};
  uint32_t table[2] = {0, 0xFFFFFF};
  JnlBitmap bmp{kBmp1, kBmpPlain, 2, 1, 4, table, 8, pix, 4};
  PageBuilder b;
  WriteSetBrush(b.sink(), JnlBrush{kBrushPattern, 0, 0, 0, &bmp});
  HeaderSetup s;
  s.resolution = 600;
  header_ = MakeHeader(s);
  JobContext* c = JCStartDoc(header_.data(), devmode_, nullptr, nullptr, 0);
  context_ = c;
  c->pageModuleTable[JC_ROW_DRV_PAGE] = RecordingTable();
  std::vector<uint8_t> records = b.Finish();
  std::string path = WritePage("brush1.dsp", records);
  PageJournal* j = JcNewJournal(c, path.c_str(), FALSE, 0);
  c->slotJournal[0] = j;
  ASSERT_TRUE(JcBindPageModule(c, JC_ROW_DRV_PAGE));
  ASSERT_TRUE(JcCreatePageHeap(c, 1 << 20));
  ASSERT_TRUE(j->Parse());
  auto* brush = static_cast<SetBrushObject*>(j->objectList->Get(1));
  ASSERT_NE(brush->copy, nullptr);
  const BYTE* h = brush->copy + 16;
  int32_t w, hh, row;
  std::memcpy(&w, h + 4, 4);
  std::memcpy(&hh, h + 8, 4);
  std::memcpy(&row, h + 12, 4);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(hh, 4);
  EXPECT_EQ(row, 1);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(h[24 + 8 + y], 0xF0) << y;
}

// A clip wholly outside the page's clip suppresses the following drawing up
// to the next clip reset.
TEST_F(PlayerTest, ClipOutsideThePageSuppressesDrawing) {
  PageBuilder b;
  JnlSink s = b.sink();
  JnlRect outside{2000, 2000, 2100, 2100};
  WriteClip(s, &outside);
  JnlPoint line[2] = {{0, 0}, {10, 10}};
  WritePathData(s, kPdStrokePen, kPtPolyline, line, 2);
  WriteResetClip(s);
  WritePathData(s, kPdStrokePen, kPtPolyline, line, 2);
  for (bool banded : {false, true}) {
    ResetRecorder();
    Play(b.bytes(), banded);
    EXPECT_EQ(Calls("DrawOutput").size(), 1u) << banded;
  }
}

TEST_F(PlayerTest, BlankSheetsAreSkippedWithoutBinding) {
  HeaderSetup s;
  header_ = MakeHeader(s);
  JobContext* c = JCStartDoc(header_.data(), nullptr, nullptr, nullptr, 0);
  context_ = c;
  c->renderFlags |= JCR_SKIP_BLANK;
  c->pageModuleTable[JC_ROW_DRV_PAGE] = RecordingTable();
  PageBuilder blank;
  JnlRect r{0, 0, 10, 10};
  WriteClip(blank.sink(), &r);
  std::string page = WritePage("blank.dsp", blank.Finish());
  EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1));
  EXPECT_TRUE(Rec().calls.empty());
  EXPECT_EQ(c->currentRow, -1);
  std::string drawn = WritePage("drawn.dsp", EveryKind());
  EXPECT_TRUE(JCSendPage(c, drawn.c_str(), 0, 1));
  EXPECT_EQ(Calls("StartPage").size(), 1u);
}

TEST_F(PlayerTest, PageChecksReadTheEndPageRecord) {
  JobContext* c = Start(false);
  struct Case {
    uint8_t flags, complexity;
    DWORD wantComplexity;
    BOOL wantMono;
  } cases[] = {{0, 0, 0, FALSE}, {0x2, 5, 5, TRUE}, {0x6, 127, 127, FALSE}, {0x2, 0xFF, 127, TRUE}};
  for (const Case& k : cases) {
    PageBuilder b;
    std::string path = WritePage("check.dsp", b.Finish(k.flags, k.complexity));
    PageJournal* j = JcNewJournal(c, path.c_str(), FALSE, 0);
    EXPECT_EQ(JcPageComplexity(c, j), k.wantComplexity);
    EXPECT_EQ(JcPageIsMono(c, j), k.wantMono);
    JcDestroyJournal(c, j);
  }
  PageJournal* empty = JcNewJournal(c, nullptr, FALSE, 0);
  EXPECT_TRUE(JcPageIsMono(c, empty));
  EXPECT_FALSE(JcPageIsBlank(c, empty));
  EXPECT_EQ(JcPageComplexity(c, empty), 0u);
  JcDestroyJournal(c, empty);
}

}  // namespace

namespace {

// The sheet's render code picks the row: monochrome row 2, the ink-jet
// family and colour-set documents row 1, the rest row 0. Rows are bound
// through the data file; a sheet on another row ends the previous tables.
TEST_F(PlayerTest, RenderCodeChoosesThePageModuleRow) {
  InstallPrinter("kvjobrecmod.so");
  HMODULE m = LoadLibraryA("C:\\DRV\\kvjobrecmod.so");
  ASSERT_NE(m, nullptr);
  auto recorder = reinterpret_cast<Recorder* (*)()>(GetProcAddress(m, "RecRecorder"));
  ASSERT_NE(recorder, nullptr);
  Recorder& rec = *recorder();
  struct Case {
    const char* name;
    uint16_t family, colorMode;
    uint8_t monoBits;
    uint16_t colorSetting;
    uint8_t endFlags;
    bool autoMono;
    LONG wantRow;
  } cases[] = {
      {"ink-jet", 3, 1, 0, 0, 0, false, JC_ROW_DRV_PAGE},
      {"monochrome document", 1, 1, 0, 0, 0, false, JC_ROW_PRN_MONO},
      {"colour setting", 1, 2, 0x2, 1, 0, false, JC_ROW_DRV_PAGE},
      {"page printer", 1, 2, 0, 0, 0, false, JC_ROW_PRN_PAGE},
      {"automatic monochrome, grey page", 1, 2, 0, 0, 0x2, true, JC_ROW_PRN_MONO},
      {"automatic monochrome, colour page", 1, 2, 0, 0, 0x6, true, JC_ROW_PRN_PAGE},
  };
  for (const Case& k : cases) {
    rec = Recorder();
    HeaderSetup s;
    s.family = k.family;
    s.colorMode = k.colorMode;
    header_ = MakeHeader(s);
    DocHeader(header_).Devmode().deviceOptions = k.monoBits;
    DocHeader(header_).Devmode().rasterOption = static_cast<uint8_t>(k.colorSetting);
    JobContext* c = JCStartDoc(header_.data(), nullptr, nullptr, nullptr, 0);
    ASSERT_NE(c, nullptr);
    if (k.autoMono) c->renderFlags |= JCR_AUTO_MONO;
    PageBuilder b;
    WriteSetTextColor(b.sink(), 1);
    std::string page = WritePage("row.dsp", b.Finish(k.endFlags, 0));
    EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1)) << k.name;
    EXPECT_EQ(c->currentRow, k.wantRow) << k.name;
    if (k.autoMono) {
      EXPECT_EQ((c->renderFlags & JCR_AUTO_MONO) != 0, k.wantRow == JC_ROW_PRN_MONO) << k.name;
    }
    // A second sheet on the ink-jet row.
    c->renderFlags &= ~JCR_AUTO_MONO;
    c->docHeader.Devmode().printMethod = 3;
    EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1)) << k.name;
    EXPECT_EQ(c->currentRow, JC_ROW_DRV_PAGE);
    JCEndDoc(c);
    std::string want = "StartDoc row " + std::to_string(k.wantRow) + "|StartPage|BandPage 0,0|Clip 129 0,0,1000,1400|"
                       "SetTextColor 010000|Clip 129 0,0,1000,1400|EndPage|";
    if (k.wantRow != JC_ROW_DRV_PAGE) want += "EndDoc|StartDoc row 1|";
    want += "StartPage|BandPage 0,0|Clip 129 0,0,1000,1400|SetTextColor 010000|Clip 129 0,0,1000,1400|EndPage|EndDoc";
    EXPECT_EQ(Joined(rec.calls), want) << k.name;
  }
  FreeLibrary(m);
}

// Cancel from the progress meter calls the module's cancel entry; when it
// answers nonzero the sheet's end page is skipped.
TEST_F(PlayerTest, CancelCallsTheModulesCancelEntry) {
  InstallPrinter("kvjobrecmod.so");
  HMODULE m = LoadLibraryA("C:\\DRV\\kvjobrecmod.so");
  ASSERT_NE(m, nullptr);
  Recorder& rec = *reinterpret_cast<Recorder* (*)()>(GetProcAddress(m, "RecRecorder"))();
  std::string base = "KVJOBCANCEL" + std::to_string(GetCurrentProcessId());
  for (BOOL answer : {TRUE, FALSE}) {
    rec = Recorder();
    rec.cancelAnswer = answer;
    PPSMSharedMemory meter(base.c_str(), TRUE);
    ASSERT_TRUE(meter.PPSMIsOpen());
    meter.PPSMSetPMUIStatus(PMUI_CANCEL);
    header_ = MakeHeader();
    JobContext* c = JCStartDoc(header_.data(), nullptr, nullptr, &meter, 0);
    ASSERT_NE(c, nullptr);
    std::string page = WritePage("cancel.dsp", EveryKind());
    EXPECT_FALSE(JCSendPage(c, page.c_str(), 0, 1));
    JCAbortDoc(c);
    EXPECT_EQ(Joined(rec.calls), std::string("StartDoc row 1|StartPage|BandPage 0,0|CancelJob|") +
                                     (answer ? "" : "EndPage|") + "AbortDoc");
  }
  FreeLibrary(m);
}

// The data file named by the header is read as a string of at most 259
// characters, whatever the header holds.
TEST_F(PlayerTest, UnterminatedDataFilePathStaysInItsField) {
  header_ = MakeHeader();
  std::memset(DocHeader(header_).dataFileName, 'A', sizeof DocHeader(header_).dataFileName);
  EXPECT_EQ(JCStartDoc(header_.data(), nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_TRUE(kv::RecordedLaunches().empty());
}

}  // namespace

namespace {

TEST(BitmapTest, LighteningByFormat) {
  struct Case {
    uint16_t format;
    uint32_t table;
    std::vector<uint8_t> pixels;
    DWORD percent;
    BOOL useColour;
    std::vector<uint8_t> want;  // table and pixels after
  } cases[] = {
      // A 2-entry table: black and mid grey at 50 %.
      {0, 8, {0x80, 0, 0, 0}, 50, FALSE, {128, 128, 128, 0, 192, 192, 192, 0, 0x80, 0, 0, 0}},
      // Black becomes the colour (red 0x0000FF), lightened.
      {0, 8, {0x80, 0, 0, 0}, 50, TRUE, {128, 128, 255, 0, 192, 192, 192, 0, 0x80, 0, 0, 0}},
      {3, 0, {0, 100, 255, 0}, 20, FALSE, {204, 224, 255, 0}},
      {5, 0, {0, 0, 0, 10, 20, 30, 0, 0}, 100, FALSE, {0, 0, 0, 10, 20, 30, 0, 0}},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> p(24, 0);
    auto put = [&p](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) p[at + i] = (v >> (8 * i)) & 0xFF; };
    p[0] = static_cast<uint8_t>(k.format);
    put(4, k.format == 5 ? 2 : (k.format == 3 ? 3 : 1));
    put(8, 1);
    put(12, k.format == 5 ? 8 : 4);
    put(16, k.table);
    put(20, static_cast<uint32_t>(k.pixels.size()));
    if (k.table) {
      for (uint8_t b : {0, 0, 0, 0, 128, 128, 128, 0}) p.push_back(b);
    }
    p.insert(p.end(), k.pixels.begin(), k.pixels.end());
    JcLightenBitmap(p.data(), static_cast<DWORD>(p.size()), k.percent, k.useColour, 0x0000FF);
    std::vector<uint8_t> got(p.begin() + 24, p.end());
    EXPECT_EQ(got, k.want) << k.format;
  }
}

}  // namespace

namespace {

class BandEdgeTest : public PlayerTest {};

// A glyph that lies below every band is drawn once, in the last band; in a
// band that the page's clip misses (before the last) nothing is played.
TEST_F(BandEdgeTest, LastBandObjectsAndBandsBeyondThePage) {
  PageBuilder b;
  uint8_t bits[2] = {0xFF, 0xFF};
  WriteGlyphBitmap(b.sink(), 10, 5000, 0, 8, 2, bits, 2);
  JnlPoint line[2] = {{0, 10}, {50, 10}};
  WritePathData(b.sink(), kPdStrokePen, kPtPolyline, line, 2);
  Rec().bands = 3;
  Rec().bandHeight = 100;
  HeaderSetup s;
  s.height = 100;  // the logical page ends in the first band
  header_ = MakeHeader(s);
  BYTE devmode[578] = {};
  JobContext* c = JCStartDoc(header_.data(), devmode, nullptr, nullptr, 0);
  ASSERT_NE(c, nullptr);
  c->pageModuleTable[JC_ROW_DRV_PAGE] = RecordingTable();
  std::string page = WritePage("edge.dsp", b.Finish());
  EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1));
  JCEndDoc(c);
  EXPECT_EQ(Joined(Rec().calls),
            "StartPage|NextBand 1 0|BandPage 0,0|Clip 129 0,0,1000,100|DrawOutput 18 2|Clip 129 0,0,1000,100|"
            "NextBand 1 100|BandPage 0,0|"
            "NextBand 1 200|BandPage 0,0|Clip 129 0,0,1000,100|Glyph16 id=0000|Clip 129 0,0,1000,100|"
            "EndPage|EndDoc");
}

}  // namespace

namespace {

// Stroked paths played without a parse: each object goes after its play,
// and nothing refers to it afterwards.
TEST_F(PlayerTest, StrokedPathsStreamed) {
  PageBuilder b;
  JnlRect bounds{10, 10, 20, 20};
  JnlPoint pts[2] = {{10, 10}, {20, 20}};
  for (int i = 0; i < 2; ++i) {
    WriteBeginPath(b.sink(), false, &bounds);
    WritePathData(b.sink(), kPdBeginSubpath | kPdEndSubpath | kPdStrokePen, kPtPolyline, pts, 2);
    WriteEndPath(b.sink(), kEpStrokePen);
  }
  BOOL r = FALSE;
  auto calls = Play(b.Finish(), false, &r);
  EXPECT_TRUE(r);
  EXPECT_EQ(Calls("EndPath").size(), 2u);
}

// Plain 16- and 32-bit pixels become 24-bit pixels of the same colour
// (blue in the low bits, as in format 5's first byte).
TEST_F(PlayerTest, PlainDirectColourPixelsKeepTheirColours) {
  JobContext* c = Start(false);
  ASSERT_NE(c, nullptr);
  struct Case {
    uint16_t format;
    uint32_t pixel;
    BYTE blue, green, red;
  } cases[] = {{kBmp16, 0x7C00, 0, 0, 255}, {kBmp16, 0x001F, 255, 0, 0}, {kBmp16, 0x03E0, 0, 255, 0},
               {kBmp32, 0xFF0000, 0, 0, 255}, {kBmp32, 0x0000FF, 255, 0, 0}, {kBmp32, 0x123456, 0x56, 0x34, 0x12}};
  for (const Case& k : cases) {
    BYTE payload[28] = {};
    payload[0] = BYTE(k.format);
    payload[4] = 1;                      // width
    payload[8] = 1;                      // height
    payload[12] = 4;                     // bytes per row
    payload[20] = 4;                     // bits bytes
    std::memcpy(payload + 24, &k.pixel, 4);
    BitmapData d;
    ASSERT_TRUE(JcLoadBitmap(c, &d, reinterpret_cast<uintptr_t>(payload), nullptr, sizeof payload, TRUE));
    const BYTE* out = d.Bytes();
    EXPECT_EQ(out[0] | (out[1] << 8), 5);
    EXPECT_EQ(out[24], k.blue) << k.format << " " << k.pixel;
    EXPECT_EQ(out[25], k.green) << k.format << " " << k.pixel;
    EXPECT_EQ(out[26], k.red) << k.format << " " << k.pixel;
    JcFreeBitmap(&d);
  }
}

// 16- and 32-bit pixels of random bit fields, plain and with their masks,
// at widths that leave every row padding: each 24-bit pixel is its fields
// scaled to 0..255 (field x 255 / the field's maximum) and the padding is 0.
TEST_F(PlayerTest, MaskedPixelsScaleEveryFieldAsItsMaskSays) {
  JobContext* c = Start(false);
  ASSERT_NE(c, nullptr);
  std::mt19937 rng(5);
  auto randomMask = [&](DWORD bits) -> DWORD {
    switch (rng() % 4) {
      case 0: return 0;
      case 1: {  // a run of 1 to `bits` bits
        DWORD len = 1 + rng() % bits, at = rng() % (bits - len + 1);
        return static_cast<DWORD>((((uint64_t{1} << len) - 1) << at) & 0xFFFFFFFFu);
      }
      case 2: return bits == 32 ? 0xFFu << (8 * (rng() % 3)) : 0x1Fu << (5 * (rng() % 3));
      default: return static_cast<DWORD>(rng()) & (bits == 32 ? 0xFFFFFFFFu : 0xFFFFu);  // scattered bits
    }
  };
  struct Form {
    uint16_t format;
    DWORD bits;
    bool withMasks;
  } forms[] = {{kBmp16, 16, false}, {kBmp32, 32, false}, {kBmp16, 16, true}, {kBmp32, 32, true}};
  for (const Form& f : forms) {
    for (int round = 0; round < 60; ++round) {
      DWORD masks[3];
      if (!f.withMasks) {
        if (f.bits == 16) { masks[0] = 0x7C00; masks[1] = 0x3E0; masks[2] = 0x1F; }
        else { masks[0] = 0xFF0000; masks[1] = 0xFF00; masks[2] = 0xFF; }
      } else if (round == 0 && f.bits == 32) {
        masks[0] = 0xFF0000; masks[1] = 0xFF00; masks[2] = 0xFF;  // the plain layout, named
      } else {
        for (DWORD& m : masks) m = randomMask(f.bits);
      }
      const LONG width = 1 + static_cast<LONG>(rng() % 37), height = 1 + static_cast<LONG>(rng() % 5);
      const DWORD rowBytes = (width * f.bits / 8 + 3) & ~3u, table = f.withMasks ? 12 : 0;
      std::vector<BYTE> payload(24 + table + static_cast<size_t>(rowBytes) * height);
      kv::StoreLE16(payload.data(), f.format);
      kv::StoreLE16(payload.data() + 2, f.withMasks ? kBmpBitFields : 0);
      kv::StoreLE32(payload.data() + 4, static_cast<uint32_t>(width));
      kv::StoreLE32(payload.data() + 8, static_cast<uint32_t>(height));
      kv::StoreLE32(payload.data() + 12, rowBytes);
      kv::StoreLE32(payload.data() + 16, table);
      kv::StoreLE32(payload.data() + 20, static_cast<uint32_t>(payload.size() - 24 - table));
      for (DWORD k = 0; k < table / 4; ++k) kv::StoreLE32(payload.data() + 24 + 4 * k, masks[k]);
      for (size_t i = 24 + table; i < payload.size(); ++i) payload[i] = static_cast<BYTE>(rng());
      BitmapData d;
      ASSERT_TRUE(JcLoadBitmap(c, &d, reinterpret_cast<uintptr_t>(payload.data()), nullptr,
                               static_cast<DWORD>(payload.size()), TRUE));
      const BYTE* out = d.Bytes();
      const DWORD outRow = (3 * width + 3) & ~3u;
      ASSERT_EQ(kv::LoadLE32(out + 12), outRow);
      ASSERT_EQ(d.size, 24 + outRow * static_cast<DWORD>(height));
      for (LONG y = 0; y < height; ++y) {
        const BYTE* in = payload.data() + 24 + table + static_cast<size_t>(y) * rowBytes;
        const BYTE* o = out + 24 + static_cast<size_t>(y) * outRow;
        for (LONG x = 0; x < width; ++x) {
          DWORD v = f.bits == 16 ? kv::LoadLE16(in + 2 * x) : kv::LoadLE32(in + 4 * x);
          for (int k = 0; k < 3; ++k) {
            DWORD m = masks[k], shift = 0;
            while (m && !(m & 1)) m >>= 1, ++shift;
            const BYTE want = m ? static_cast<BYTE>(((v >> shift) & m) * 255 / m) : 0;
            ASSERT_EQ(o[3 * x + 2 - k], want) << f.bits << " masks " << std::hex << masks[0] << " " << masks[1] << " "
                                              << masks[2] << std::dec << " x " << x << " y " << y << " k " << k;
          }
        }
        for (DWORD i = 3 * width; i < outRow; ++i) ASSERT_EQ(o[i], 0) << "padding of row " << y;
      }
      JcFreeBitmap(&d);
    }
  }
}

}  // namespace

namespace {

// Large blits of a banded page, cut to the band they are played in.
class BandCropTest : public PlayerTest {
 protected:
  struct Piece {
    LONG d0, d1, s0, s1;  // destination and source rows
    LONG x0, x1, sx0, sx1;
  };
  // Plays one 24-bit blit of `sw` x `sh` pixels into `dst` on a 2000 x 2000
  // sheet of bands of 300 rows; the image calls, a piece per band.
  std::vector<Piece> Blit(const JnlRect& dst, int32_t sw, int32_t sh) {
    ResetRecorder();
    Rec().bands = 7;
    Rec().bandHeight = 300;
    Rec().sheetWidth = 2000;
    PageBuilder b;
    const uint32_t row = (3 * static_cast<uint32_t>(sw) + 3) & ~3u;
    std::vector<uint8_t> pix(static_cast<size_t>(row) * static_cast<size_t>(sh), 0x40);
    JnlBitmap bmp{kBmp24, kBmpPlain, sw, sh, row, nullptr, 0, pix.data(), static_cast<uint32_t>(pix.size())};
    JnlRect src{0, 0, sw, sh};
    WriteBitBlt(b.sink(), 0xCCCC, dst, &src, &bmp, nullptr, nullptr);
    HeaderSetup s;
    s.width = s.height = s.sheetWidth = s.sheetHeight = 2000;
    header_ = MakeHeader(s);
    BYTE devmode[578] = {};
    JobContext* c = JCStartDoc(header_.data(), devmode, nullptr, nullptr, 0);
    EXPECT_NE(c, nullptr);
    if (!c) return {};
    c->pageModuleTable[JC_ROW_DRV_PAGE] = RecordingTable();
    std::string page = WritePage("crop.dsp", b.Finish());
    EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1));
    EXPECT_TRUE(JCEndDoc(c));
    std::vector<Piece> pieces;
    for (const std::string& call : Calls("ImageA")) {
      Piece p{};
      EXPECT_EQ(std::sscanf(call.c_str(), "ImageA %d,%d,%d,%d src %d,%d,%d,%d", &p.x0, &p.d0, &p.x1, &p.d1, &p.sx0,
                            &p.s0, &p.sx1, &p.s1),
                8)
          << call;
      pieces.push_back(p);
    }
    return pieces;
  }
};

// A blit of 1440 x 1800 pixels from 320 x 400: in each band before the last
// the rows of the band (and a row beyond each side), cut where a whole
// source row begins (9 destination rows to 2 source rows), so that every
// row maps onto the source row the whole blit maps it onto; the source goes
// on from band to band; the last band draws the blit whole.
TEST_F(BandCropTest, LargeBlitsAreCutToTheBandOnTheirOwnGrid) {
  const std::vector<Piece> pieces = Blit(JnlRect{100, 100, 1540, 1900}, 320, 400);
  ASSERT_EQ(pieces.size(), 7u);
  LONG covered = 100;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    const LONG top = 300 * static_cast<LONG>(i), bottom = top + 300;
    SCOPED_TRACE(i);
    EXPECT_EQ(p.x0, 100);
    EXPECT_EQ(p.x1, 1540);
    EXPECT_EQ(p.sx0, 0);
    EXPECT_EQ(p.sx1, 320);
    EXPECT_EQ((p.d0 - 100) % 9, 0);
    EXPECT_EQ((p.d1 - 100) % 9, 0);
    EXPECT_EQ(p.s0, (p.d0 - 100) / 9 * 2);
    EXPECT_EQ(p.s1, (p.d1 - 100) / 9 * 2);
    EXPECT_LE(p.d0, std::max<LONG>(top - 1, 100));
    EXPECT_GE(p.d1, bottom + 1);
    EXPECT_LT(p.d1 - p.d0, 300 + 2 + 2 * 9);
    EXPECT_LE(p.d0, covered);
    covered = std::max(covered, p.d1);
  }
  const Piece& last = pieces.back();
  EXPECT_EQ(last.d0, 100);
  EXPECT_EQ(last.d1, 1900);
  EXPECT_EQ(last.s0, 0);
  EXPECT_EQ(last.s1, 400);
}

// Blits the crop leaves whole in every band: a destination not over 1000
// pixels wide, a height across the bands under 512, and extents with no
// common grid (1201 from 301).
TEST_F(BandCropTest, SmallOrGridlessBlitsAreDrawnWhole) {
  struct Case {
    JnlRect dst;
    int32_t sw, sh;
  } cases[] = {{{0, 0, 1000, 1800}, 100, 180}, {{0, 100, 1800, 600}, 180, 50}, {{50, 50, 1251, 1251}, 301, 301}};
  for (const Case& k : cases) {
    const std::vector<Piece> pieces = Blit(k.dst, k.sw, k.sh);
    ASSERT_FALSE(pieces.empty());
    for (const Piece& p : pieces) {
      EXPECT_EQ(p.d0, k.dst.top);
      EXPECT_EQ(p.d1, k.dst.bottom);
      EXPECT_EQ(p.s0, 0);
      EXPECT_EQ(p.s1, k.sh);
      EXPECT_EQ(p.x1, k.dst.right);
    }
  }
}

}  // namespace
