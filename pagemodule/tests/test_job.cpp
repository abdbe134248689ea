// End to end: a synthetic journal page goes through the job control, the
// page module, the raster engine and the band-output module to the channel;
// the decoder's picture of the printer bytes matches a golden picture.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <windows.h>

#include "contracts/kvout.h"
#include "common/journal/jnlformat.h"
#include "common/journal/jnlwriter.h"
#include "host/kvdecode/kvdecode_lib.h"
#include "job/control/kvjob.h"
#include "job/control/tests/jobtest.h"
#include "platform/testing/kvgolden.h"
#include "platform/testing/kvtest.h"
#include "platform/testing/kvtest_modules.h"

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

TEST(JobToPrinter, SyntheticJournalPagePrintsTheGoldenPicture) {
  kv::test::FreshRoot root;
  jobtest::WritePrinterDataFile("kvdespl.so");
  const char* section = "User Mode Printer Driver Information";
  const char* file = "C:\\DRV\\kvjob.dat";
  WritePrivateProfileStringA(section, "SplResourceModule", "kvdspl_ui.so", file);
  WritePrivateProfileStringA(section, "IMMDModule", "kvrast.so", file);
  WritePrivateProfileStringA(section, "PtnGenModule", "kvptn.so", file);
  WritePrivateProfileStringA(section, "OutputModuleI", "kvband.so", file);
  WritePrivateProfileStringA(section, "UIModuleI", "kvdspl_ui.so", file);
  for (const char* m : {"kvdespl.so", "kvrast.so", "kvptn.so", "kvband.so", "kvdspl_ui.so"})
    kv::test::InstallModule(m, "C:\\DRV");

  jobtest::HeaderSetup hs;
  hs.printerId = 0x0100;
  hs.width = hs.sheetWidth = 640;
  hs.height = hs.sheetHeight = 400;
  std::vector<uint8_t> header = jobtest::MakeHeader(hs);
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

}  // namespace
