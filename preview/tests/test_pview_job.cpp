// A whole job with the preview on: the application side spools it and the
// printer-interface library starts the preview program at the job's start,
// the preview program follows the spooler side's pages through the real job
// control, the preview window renders the sheet and answers, and the job
// prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/kvdecode/kvdecode_lib.h"
#include "host/kvprint/kvprint.h"
#include "platform/raster/kvraster.h"
#include "platform/spooler/kvqueue.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/testing/kvtest.h"
#include "preview/tests/pvtest.h"

using namespace pvtest;

namespace {

class PreviewJob : public ::testing::Test {
 protected:
  // Installs the printer and turns its preview on, as the preview check box
  // of the property pages does ("PMFlag", two bytes, bit 1).
  void InstallWithPreview() {
    options_.printer = "KV Preview Job " + std::to_string(::getpid());
    std::string error;
    ASSERT_TRUE(kv::print::EnsurePrinter(options_, &error, false)) << error;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KAVRO\\PRINTER\\KV InkJet 100", 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    const BYTE flags[2] = {2, 0};
    EXPECT_EQ(RegSetValueExA(key, "PMFlag", 0, REG_BINARY, flags, sizeof flags), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Spools a page with a black square; its job id. The printer-interface
  // library starts the preview program at the job's start.
  DWORD Spool() {
    options_.printQueue = false;
    options_.settings.paper = 11;   // A5
    options_.settings.quality = 0;  // draft
    const std::string drawing = root_.path() + "/job.kvd";
    std::ofstream(drawing) << "kvdraw 1\nnopen\nbrush black\nrect 20 20 80 80\n";
    options_.documents = {{kv::print::DocKind::kDrawing, drawing}};
    kv::print::JobReport report;
    std::string error;
    EXPECT_TRUE(kv::print::PrintDocuments(options_, &report, &error, false)) << error;
    return report.jobId;
  }
  // The preview program's end, as its window logs it (bounded).
  bool PreviewEnded(int ms = 60000) {
    for (int i = 0; i < ms / 10; ++i) {
      if (ReadFile("kvpvwin.log").find("StartPreview end\n") != std::string::npos) return true;
      Sleep(10);
    }
    return false;
  }
  std::vector<uint8_t> Port() {
    std::vector<uint8_t> bytes;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(kv::RootPath() + "/c/Ports", ec)) {
      std::ifstream in(e.path(), std::ios::binary);
      bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), {});
    }
    return bytes;
  }

  kv::test::FreshRoot root_;
  kv::print::Options options_;
};

// The preview runs, answers print, and the job prints after the answer.
void CheckPrinted(const std::vector<uint8_t>& bytes) {
  ASSERT_FALSE(bytes.empty());
  kvdecode::Document doc;
  std::string decodeError;
  ASSERT_TRUE(kvdecode::Decode(bytes.data(), bytes.size(), doc, decodeError)) << decodeError;
  EXPECT_EQ(doc.pages.size(), 1u);
}

TEST_F(PreviewJob, ThePreviewFollowsTheJobAndItPrintsOnTheAnswer) {
  InstallWithPreview();
  WriteFile("kvpvwin.cfg", "wait all\ndriverdata\npagedata 1\nprint\n");
  const DWORD job = Spool();
  ASSERT_NE(job, 0u);
  // The library started the preview before the spooler side began the job,
  // and left the job's hand-shake value with the preview bit for it.
  const std::string base = "KAVROPPEXESMNAME" + std::to_string(job);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KAVRO\\PRINTER\\KV InkJet 100", 0, KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  BYTE handshake[18] = {};
  DWORD type = 0, size = sizeof handshake;
  EXPECT_EQ(RegQueryValueExA(key, base.c_str(), nullptr, &type, handshake, &size), ERROR_SUCCESS);
  EXPECT_EQ(handshake[0], 2);
  std::string error;
  EXPECT_EQ(kv::spl::PrintJob(options_.printer, job, {}, &error), kv::spl::PrintResult::kPrinted) << error;
  EXPECT_TRUE(PreviewEnded());
  // The spooler side took the hand-shake value.
  size = sizeof handshake;
  EXPECT_EQ(RegQueryValueExA(key, base.c_str(), nullptr, &type, handshake, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  const std::string log = ReadFile("kvpvwin.log");
  EXPECT_NE(log.find("StartPreview\nsheets 1\nsheets all\ndriverdata 1 copies 1 layout 1\npagedata 1 1 "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("answer print 0\n"), std::string::npos) << log;
  CheckPrinted(Port());
}

// The preview window renders the sheet through the job control's preview,
// which reads the spooler side's devmode file behind its magic.
TEST_F(PreviewJob, ThePreviewRendersTheSheet) {
  InstallWithPreview();
  WriteFile("kvpvwin.cfg", "wait all\nrender 1 preview1.png 2500\nprint\n");
  const DWORD job = Spool();
  ASSERT_NE(job, 0u);
  std::string error;
  EXPECT_EQ(kv::spl::PrintJob(options_.printer, job, {}, &error), kv::spl::PrintResult::kPrinted) << error;
  EXPECT_TRUE(PreviewEnded());
  const std::string log = ReadFile("kvpvwin.log");
  // The preview picture shows the square: dark pixels on a white sheet.
  const size_t at = log.find("render 1 1 ");
  ASSERT_NE(at, std::string::npos) << log;
  const long dark = std::strtol(log.c_str() + log.find(" dark ", at) + 6, nullptr, 10);
  EXPECT_GT(dark, 100) << log;
  EXPECT_TRUE(std::filesystem::exists(kv::RootPath() + "/preview1.png"));
  CheckPrinted(Port());
}

TEST_F(PreviewJob, ACancelInThePreviewPrintsNothing) {
  InstallWithPreview();
  WriteFile("kvpvwin.cfg", "wait all\ncancel\n");
  const DWORD job = Spool();
  ASSERT_NE(job, 0u);
  std::string error;
  const kv::spl::PrintResult r = kv::spl::PrintJob(options_.printer, job, {}, &error);
  EXPECT_NE(r, kv::spl::PrintResult::kFailed) << error;
  EXPECT_TRUE(PreviewEnded());
  EXPECT_NE(ReadFile("kvpvwin.log").find("answer cancel 0\n"), std::string::npos);
  EXPECT_TRUE(Port().empty());
}

// How far a pixel's darkest channel lies from white, 0 to 1: the ink on it.
double Ink(const kv::raster::BitmapView& v, int32_t x, int32_t y) {
  const COLORREF c = kv::raster::ColorFromPixel(v, kv::raster::GetPixel(v, x, y));
  return (255 - std::min({GetRValue(c), GetGValue(c), GetBValue(c)})) / 255.0;
}

// A picture's ink in blocks of `block` x `block` pixels (their mean).
struct InkBlocks {
  int32_t columns = 0, rows = 0;
  std::vector<double> ink;
  double At(int32_t x, int32_t y) const {
    return x >= 0 && y >= 0 && x < columns && y < rows ? ink[size_t(y) * columns + x] : 0.0;
  }
};

// The printed sheet turned a quarter turn back, its right edge at the top,
// as a 2-up sheet lies in the preview; in blocks of `block` pixels.
InkBlocks TurnedBack(const kv::raster::BitmapView& print, int block) {
  InkBlocks b;
  b.columns = (print.height + block - 1) / block;
  b.rows = (print.width + block - 1) / block;
  b.ink.assign(size_t(b.columns) * b.rows, 0);
  for (int32_t y = 0; y < print.height; ++y)
    for (int32_t x = 0; x < print.width; ++x)
      b.ink[size_t((print.width - 1 - x) / block) * b.columns + y / block] += Ink(print, x, y) / (block * block);
  return b;
}

// The ink on one picture and not on the other, of the ink on either: each
// preview pixel against the `factor` x `factor` turned print pixels that it
// shows (shifted by (dx, dy) blocks of half a preview pixel), summed over
// cells of two preview pixels.
double Difference(const kv::raster::BitmapView& preview, const InkBlocks& print, int dx, int dy) {
  double differ = 0, either = 0;
  for (int32_t Y = 0; Y + 2 <= preview.height; Y += 2)
    for (int32_t X = 0; X + 2 <= preview.width; X += 2) {
      double a = 0, b = 0;
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          a += Ink(preview, X + i, Y + j);
          for (int n = 0; n < 2; ++n)
            for (int m = 0; m < 2; ++m) b += print.At(2 * (X + i) + m + dx, 2 * (Y + j) + n + dy) / 4;
        }
      differ += std::abs(a - b);
      either += std::max(a, b);
    }
  return either > 0 ? differ / either : 1.0;
}

// A 2-up Letter job: the preview shows its sheet as it prints. The print
// lies on portrait paper with the pages turned and stacked; the preview
// keeps the 2-up sheet's own axes, landscape with the pages side by side,
// so that the printed sheet turned a quarter turn back and made as small as
// the preview is the preview's picture: the same places, pens and hatches.
TEST_F(PreviewJob, ThePreviewOfATwoUpSheetIsThePrintedSheet) {
  InstallWithPreview();
  WriteFile("kvpvwin.cfg", "wait all\nrender 1 preview1.png 2500\nprint\n");
  options_.printQueue = false;
  options_.settings.paper = 1;  // Letter
  options_.settings.nup = 2;
  options_.samplePages = 2;
  options_.documents = {{kv::print::DocKind::kSample, ""}};
  kv::print::JobReport report;
  std::string error;
  ASSERT_TRUE(kv::print::PrintDocuments(options_, &report, &error, false)) << error;
  EXPECT_EQ(kv::spl::PrintJob(options_.printer, report.jobId, {}, &error), kv::spl::PrintResult::kPrinted) << error;
  EXPECT_TRUE(PreviewEnded());
  const std::vector<uint8_t> bytes = Port();
  kvdecode::Document doc;
  ASSERT_TRUE(kvdecode::Decode(bytes.data(), bytes.size(), doc, error)) << error;
  ASSERT_EQ(doc.pages.size(), 1u);
  const kv::raster::BitmapView print = doc.pages[0].View();
  ASSERT_LT(print.width, print.height);  // portrait
  kv::raster::Bitmap preview;
  ASSERT_TRUE(kv::raster::ReadPng(kv::RootPath() + "/preview1.png", preview));
  // A quarter of the sheet's size with its margins, the long side across.
  ASSERT_GT(preview.width(), preview.height());
  EXPECT_GE(preview.width() * 4, print.height);
  EXPECT_GE(preview.height() * 4, print.width);
  // At the best of a few shifts of half a preview pixel (the margins' and
  // the scale's rounding).
  const InkBlocks turned = TurnedBack(print, 2);
  double best = 1;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) best = std::min(best, Difference(preview.View(), turned, dx, dy));
  EXPECT_LT(best, 0.16);
}

}  // namespace
