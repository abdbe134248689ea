// A whole job with the preview on: the application side spools it, the
// preview program follows the spooler side's pages through the real job
// control, the preview window renders the sheet and answers, and the job
// prints.
#include <gtest/gtest.h>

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
  // Spools a page with a black square; its job id.
  DWORD Spool() {
    options_.printer = "KV Preview Job " + std::to_string(::getpid());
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
  // The user's choice of the preview, as the printer-interface library keeps it.
  void PreviewOn() {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KAVRO\\PRINTER\\KV InkJet 100", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD flag = 2;
    RegSetValueExA(key, "PMFlag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flag), sizeof(flag));
    RegCloseKey(key);
  }
  // The printer's installed data file.
  std::string DataFile() {
    HANDLE printer = nullptr;
    std::string name = options_.printer;
    if (!OpenPrinterA(name.data(), &printer, nullptr)) return "";
    std::vector<BYTE> buffer(4096);
    DWORD needed = 0;
    std::string path;
    if (GetPrinterDriverW(printer, nullptr, 2, buffer.data(), DWORD(buffer.size()), &needed)) {
      const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(buffer.data());
      for (const WCHAR* c = info->pDataFile; c && *c; ++c) path += char(*c);
    }
    ClosePrinter(printer);
    return path;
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
  const DWORD job = Spool();
  ASSERT_NE(job, 0u);
  PreviewOn();
  WriteFile("kvpvwin.cfg", "wait all\ndriverdata\npagedata 1\nprint\n");
  const std::string base = "KAVROPPEXESMNAME" + std::to_string(job);
  // Started as the printer-interface library starts it, before the spooler
  // side has begun the job.
  Program preview(base + "," + DataFile() + "," + options_.printer + ",2,0");
  ASSERT_TRUE(preview.started());
  std::string error;
  EXPECT_EQ(kv::spl::PrintJob(options_.printer, job, {}, &error), kv::spl::PrintResult::kPrinted) << error;
  EXPECT_EQ(preview.Wait(), 0);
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
  const DWORD job = Spool();
  ASSERT_NE(job, 0u);
  PreviewOn();
  WriteFile("kvpvwin.cfg", "wait all\nrender 1 preview1.png 2500\nprint\n");
  Program preview("KAVROPPEXESMNAME" + std::to_string(job) + "," + DataFile() + "," + options_.printer + ",2,0");
  std::string error;
  EXPECT_EQ(kv::spl::PrintJob(options_.printer, job, {}, &error), kv::spl::PrintResult::kPrinted) << error;
  EXPECT_EQ(preview.Wait(), 0);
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
  const DWORD job = Spool();
  ASSERT_NE(job, 0u);
  PreviewOn();
  WriteFile("kvpvwin.cfg", "wait all\ncancel\n");
  Program preview("KAVROPPEXESMNAME" + std::to_string(job) + "," + DataFile() + "," + options_.printer + ",2,0");
  std::string error;
  const kv::spl::PrintResult r = kv::spl::PrintJob(options_.printer, job, {}, &error);
  EXPECT_NE(r, kv::spl::PrintResult::kFailed) << error;
  EXPECT_EQ(preview.Wait(), 0);
  EXPECT_NE(ReadFile("kvpvwin.log").find("answer cancel 0\n"), std::string::npos);
  EXPECT_TRUE(Port().empty());
}

}  // namespace
