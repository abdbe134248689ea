// End to end: a synthetic journal page goes through the job control, the
// page module, the raster engine and the band-output module to the channel;
// the decoder's picture of the printer bytes matches a golden picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "contracts/kvout.h"
#include "common/journal/jnlformat.h"
#include "common/journal/jnlwriter.h"
#include "common/journal/tests/crafted_paths.h"
#include "host/kvdecode/kvdecode_lib.h"
#include "job/control/kvjob.h"
#include "job/control/tests/jobtest.h"
#include "platform/testing/kvgolden.h"
#include "platform/testing/kvtest.h"
#include "platform/testing/kvtest_modules.h"
#include "platform/process/kvprocess_control.h"

namespace {

namespace j = kv::jnl;
std::vector<uint8_t> g_bytes;
DWORD Keep(KVOUTCHNL*, const void* data, DWORD n) {
  auto* p = static_cast<const uint8_t*>(data);
  g_bytes.insert(g_bytes.end(), p, p + n);
  return 1;  // as the channel answers: the bytes were taken
}

std::vector<uint8_t> SyntheticPage() {
  jobtest::PageBuilder b;
  j::JnlSink s = b.sink();
  j::JnlBrush red{};
  red.kind = j::kBrushSolid;
  red.color = 0x0000FF;
  j::WriteSetBrush(s, red);
  j::JnlPoint rect[2] = {{20, 20}, {300, 150}};
  j::WritePathData(s, j::kPdFillBrush, j::kPtRects, rect, 2);
  j::JnlBrush hatch{};
  hatch.kind = j::kBrushHatch;
  hatch.hatch = 4;
  hatch.color = 0x00A000;
  hatch.background = 0xFFFFFF;
  j::WriteSetBrush(s, hatch);
  j::JnlPoint rect2[2] = {{340, 20}, {620, 150}};
  j::WritePathData(s, j::kPdFillBrush, j::kPtRects, rect2, 2);
  j::JnlPen wide{};
  wide.styleFlags = j::kPenGeometric;
  wide.shape = j::kPenCapFlat;
  wide.width = 9;
  wide.color = 0xFF0000;
  j::WriteSetPen(s, wide);
  j::JnlPoint line[2] = {{20, 380}, {620, 180}};
  j::WritePathData(s, j::kPdStrokePen, j::kPtPolyline, line, 2);
  j::WriteSetRop2Mix(s, 0x0B0D);
  j::JnlPen dash{};
  dash.styleFlags = j::kPenStyled;
  const int32_t lengths[2] = {12, 6};
  dash.style = lengths;
  dash.styleCount = 2;
  dash.width = 1;
  j::WriteSetPen(s, dash);
  j::JnlPoint line2[2] = {{20, 170}, {620, 170}};
  j::WritePathData(s, j::kPdStrokePen, j::kPtPolyline, line2, 2);
  j::JnlBrush yellow{};
  yellow.kind = j::kBrushSolid;
  yellow.color = 0x00C0C0;
  j::WriteSetBrush(s, yellow);
  j::WriteBeginPath(s, false, nullptr);
  j::JnlPoint tri[3] = {{100, 390}, {200, 200}, {300, 390}};
  j::WritePathData(s, j::kPdBeginSubpath | j::kPdEndSubpath | j::kPdClose, j::kPtPolyline, tri, 3);
  j::WriteEndPath(s, j::kEpWinding | j::kEpFillBrush);
  std::vector<uint8_t> px(64 * 3 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      px[(y * 64 + x) * 3] = uint8_t(y * 8);
      px[(y * 64 + x) * 3 + 1] = uint8_t(x * 4);
      px[(y * 64 + x) * 3 + 2] = 200;
    }
  j::JnlBitmap image{j::kBmp24, j::kBmpPlain, 64, 32, 192, nullptr, 0, px.data(), uint32_t(px.size())};
  j::JnlRect dest{400, 250, 528, 314}, src{0, 0, 64, 32};
  j::WriteBitBlt(s, 0xCCCC, dest, &src, &image, nullptr, nullptr);
  j::WriteSetTextColor(s, 0x800080);
  std::vector<uint8_t> ink;
  for (int i = 0; i < 16; ++i) {
    ink.push_back(i % 2 ? 0xF0 : 0x0F);
    ink.push_back(0xFF);
  }
  j::WriteGlyphBitmap(s, 560, 330, 1, 16, 16, ink.data(), uint32_t(ink.size()));
  return b.Finish();
}

// The printer folder of the whole road: kvjob's data file naming the page
// module, the raster engine, the pattern generator, the band output and a
// printer-interface double.
void InstallRoad() {
  jobtest::WriteRoadDataFile();
  for (const char* m : {"kvdespl.so", "kvrast.so", "kvptn.so", "kvband.so", "kvdspl_ui.so"})
    kv::test::InstallModule(m, "C:\\DRV");
}

std::vector<uint8_t> Header640x400() {
  jobtest::HeaderSetup hs;
  hs.printerId = 0x0100;
  hs.width = hs.sheetWidth = 640;
  hs.height = hs.sheetHeight = 400;
  return jobtest::MakeHeader(hs);
}

TEST(JobToPrinter, SyntheticJournalPagePrintsTheGoldenPicture) {
  kv::test::FreshRoot root;
  InstallRoad();
  std::vector<uint8_t> header = Header640x400();
  KVOUTCHNL channel{};
  channel.KVOUTWriteBYTE = Keep;
  g_bytes.clear();
  std::vector<uint8_t> devmode(578, 0);
  JobContext* c = JCStartDoc(header.data(), devmode.data(), &channel, nullptr, 0);
  ASSERT_NE(c, nullptr);
  std::string page = jobtest::WritePage("e2e.dsp", SyntheticPage());
  EXPECT_TRUE(JCSendPage(c, page.c_str(), 0, 1));
  EXPECT_TRUE(JCEndDoc(c));

  kvdecode::Document doc;
  std::string error;
  ASSERT_TRUE(kvdecode::Decode(g_bytes.data(), g_bytes.size(), doc, error)) << error;
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_EQ(doc.pages[0].width(), 640);
  EXPECT_GOLDEN("pagemodule_job_page", doc.pages[0].View());
}

// A job of page files through kvjob, the page module, the raster engine and
// the band output: what each entry point answered, the engine's calls and
// the printed pages.
struct JobRun {
  std::vector<BOOL> sent;
  BOOL ended = FALSE;
  std::vector<std::string> engine;
  kvdecode::Document doc;
};

void KeepLine(void* lines, const char* line) { static_cast<std::vector<std::string>*>(lines)->push_back(line); }

JobRun RunJob(const std::vector<std::vector<uint8_t>>& pages) {
  JobRun run;
  std::vector<uint8_t> header = Header640x400();
  KVOUTCHNL channel{};
  channel.KVOUTWriteBYTE = Keep;
  g_bytes.clear();
  // The page module loads the engine that this holds: its log is ours.
  HMODULE rast = LoadLibraryA("C:\\DRV\\kvrast.so");
  auto setLog = reinterpret_cast<void (*)(void (*)(void*, const char*), void*)>(GetProcAddress(rast, "RastSetLog"));
  if (setLog) setLog(KeepLine, &run.engine);
  std::vector<uint8_t> devmode(578, 0);
  JobContext* c = JCStartDoc(header.data(), devmode.data(), &channel, nullptr, 0);
  if (c) {
    for (size_t i = 0; i < pages.size(); ++i)
      run.sent.push_back(JCSendPage(c, jobtest::WritePage("job" + std::to_string(i) + ".dsp", pages[i]).c_str(), 0, 1));
    run.ended = JCEndDoc(c);
  }
  if (setLog) setLog(nullptr, nullptr);
  FreeLibrary(rast);
  std::string error;
  kvdecode::Decode(g_bytes.data(), g_bytes.size(), run.doc, error);
  return run;
}

bool SamePicture(const kv::raster::Bitmap& a, const kv::raster::Bitmap& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int32_t y = 0; y < a.height(); ++y)
    if (std::memcmp(a.View().Row(y), b.View().Row(y), size_t(a.width()) * 3) != 0) return false;
  return true;
}

// The engine's path-building and figure calls (the rectangles of clips and
// fills excepted), each once, in the order they first came.
std::string FigureCalls(const std::vector<std::string>& engine) {
  std::vector<std::string> seen;
  for (const std::string& line : engine) {
    const int ordinal = std::atoi(line.c_str());
    const bool figure = (ordinal >= 1201 && ordinal <= 1215 && ordinal != 1206) || ordinal == 1302;
    if (figure && std::find(seen.begin(), seen.end(), line) == seen.end()) seen.push_back(line);
  }
  std::string joined;
  for (const std::string& line : seen) joined += (joined.empty() ? "" : "|") + line;
  return joined;
}

// A square filled across the bands of a 640 x 400 sheet, and a line
// whose point kind is `lineKind`.
std::vector<uint8_t> SquareAndLine(uint16_t lineKind, bool withLine = true) {
  jobtest::PageBuilder b;
  j::JnlSink s = b.sink();
  j::JnlBrush blue{};
  blue.kind = j::kBrushSolid;
  blue.color = 0xFF0000;
  j::WriteSetBrush(s, blue);
  const j::JnlPoint square[2] = {{100, 20}, {400, 320}};
  j::WritePathData(s, j::kPdFillBrush, j::kPtRects, square, 2);
  const j::JnlPoint line[2] = {{20, 380}, {620, 30}};
  if (withLine) j::WritePathData(s, j::kPdStrokePen, lineKind, line, 2);
  return b.Finish();
}

// Every crafted path-data record of the shared table through the whole
// road: drawn from its own points, or refused as a data error, so that the
// page fails and kvjob says so at the end of the document.
TEST(JobToPrinter, CraftedPathDataIsDrawnInsideItsRecordOrRefused) {
  kv::test::FreshRoot root;
  InstallRoad();
  for (const j::crafted::PathCase& k : j::crafted::PathCases()) {
    jobtest::PageBuilder b;
    const std::vector<uint8_t> record = j::crafted::Record(k);
    b.bytes().insert(b.bytes().end(), record.begin(), record.end());
    JobRun run = RunJob({b.Finish()});
    ASSERT_EQ(run.sent.size(), 1u) << k.name;
    if (k.expect == j::crafted::Expect::Refused) {
      EXPECT_FALSE(run.sent[0]) << k.name;
      EXPECT_FALSE(run.ended) << k.name;
      EXPECT_EQ(FigureCalls(run.engine), "") << k.name;
    } else {
      EXPECT_TRUE(run.sent[0]) << k.name;
      EXPECT_TRUE(run.ended) << k.name;
      EXPECT_EQ(FigureCalls(run.engine), k.engine) << k.name;
    }
  }
}

// A line of a point kind that no table lists draws nothing, and the rest
// of the job prints whole: each page as the same drawing without the line.
TEST(JobToPrinter, UnlistedPointKindsDrawNothingAndTheJobPrintsWhole) {
  kv::test::FreshRoot root;
  InstallRoad();
  JobRun plain = RunJob({SquareAndLine(0, false), SquareAndLine(0, false)});
  ASSERT_EQ(plain.doc.pages.size(), 2u);
  for (uint16_t kind : {2, 19, 100, 1000, 65535}) {
    JobRun run = RunJob({SquareAndLine(kind), SquareAndLine(kind)});
    EXPECT_EQ(run.sent, (std::vector<BOOL>{TRUE, TRUE})) << kind;
    EXPECT_TRUE(run.ended) << kind;
    ASSERT_EQ(run.doc.pages.size(), 2u) << kind;
    EXPECT_TRUE(SamePicture(run.doc.pages[0], plain.doc.pages[0])) << kind;
    EXPECT_TRUE(SamePicture(run.doc.pages[1], plain.doc.pages[1])) << kind;
  }
}

// A page with a data error fails its JCSendPage, and the end of the
// document reports the failure; the pages before it print whole.
TEST(JobToPrinter, PagesBeforeADataErrorPrintWholeAndTheJobFails) {
  kv::test::FreshRoot root;
  InstallRoad();
  JobRun good = RunJob({SquareAndLine(j::kPtPolyline)});
  ASSERT_EQ(good.doc.pages.size(), 1u);
  // The same drawing with an arc record of no points after its square.
  std::vector<uint8_t> bad = SquareAndLine(j::kPtPolyline);
  bad.insert(bad.end() - 4, {j::JNL_PATHDATA, j::kPdStrokePen, 3, 0, 0, 0, 0, 0});
  kv::SetLaunchRecording(true);
  kv::ClearRecordedLaunches();
  JobRun run = RunJob({SquareAndLine(j::kPtPolyline), bad});
  kv::SetLaunchRecording(false);
  EXPECT_EQ(run.sent, (std::vector<BOOL>{TRUE, FALSE}));
  EXPECT_FALSE(run.ended);
  ASSERT_GE(run.doc.pages.size(), 1u);
  EXPECT_TRUE(SamePicture(run.doc.pages[0], good.doc.pages[0]));
  // The bad page draws none of its records.
  ASSERT_EQ(run.doc.pages.size(), 2u);
  const kv::raster::BitmapView& second = run.doc.pages[1].View();
  bool blank = true;
  for (int32_t y = 0; y < second.height && blank; ++y)
    for (int32_t x = 0; x < second.width * 3 && blank; ++x) blank = second.Row(y)[x] == 0xFF;
  EXPECT_TRUE(blank) << "a page that cannot be read whole plays none of its objects";
  auto launches = kv::RecordedLaunches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_NE(launches[0].commandLine.find(" 21004 "), std::string::npos);
}

}  // namespace
