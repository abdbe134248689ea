// A print job of the installed ink-jet printer through the engine's printer
// drawing front, the real kernel output channel and the spooler: the spool
// file begins with the start-of-document record.
#include <gtest/gtest.h>

#include <memory>

#include "common/journal/jnlformat.h"
#include "kernel/driver/tests/drvfixture.h"
#include "platform/engine/kvengine_control.h"
#include "platform/engine/kvprinterdc.h"
#include "platform/spooler/kvspooler_control.h"

namespace {

// Prints through a device context and reads the resulting spool file back from the spooler.
// RealOutput edits the text that InstalledPrinter hands it, swapping the 23-character OutputModule
// entry; if the entry were absent, replace would throw std::out_of_range. Each job runs StartDoc,
// StartPage, EndPage and EndDoc in that order, and its file is then found through JobIds and
// ReadJob.
std::string RealOutput(std::string t) {
  size_t at = t.find("OutputModule=kvtoutk.so");
  return t.replace(at, 23, "OutputModule=kvoutk.so");
}

TEST(Print, OnePageThroughTheEngineFrontAndTheSpooler) {
  kv::test::InstalledPrinter p(RealOutput);
  ASSERT_TRUE(p.ok());
  // Taken before the device context exists, so an equal count afterwards means the job left no
  // engine block behind.
  const size_t pool = kv::engine::PoolBlocksAll();
  std::vector<BYTE> dm = kv::test::InkDevmode();
  {
    // The enclosing block destroys dc at its end, before the pool and module checks, which would
    // otherwise see a printer still in use.
    std::unique_ptr<kv::engine::PrinterDC> dc(
        kv::engine::CreatePrinterDC(u"KV Test InkJet", reinterpret_cast<const DEVMODEW*>(dm.data())));
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->GetDeviceCaps(88 /* LOGPIXELSX */), 360);
    ASSERT_GT(dc->StartDoc(u"Spooled"), 0);
    EXPECT_GT(dc->StartPage(), 0);
    EXPECT_GT(dc->EndPage(), 0);
    EXPECT_GT(dc->EndDoc(), 0);
    EXPECT_TRUE(kv::test::Loaded("kvoutk.so"));
  }
  EXPECT_EQ(kv::engine::PoolBlocksAll(), pool);
  for (const char* m : {"kvoutk.so", "kvdata.so", "kvdrv.so"}) EXPECT_FALSE(kv::test::Loaded(m)) << m;
  std::vector<DWORD> jobs = kv::spl::JobIds("KV Test InkJet");
  ASSERT_EQ(jobs.size(), 1u);
  kv::spl::JobData job;
  ASSERT_TRUE(kv::spl::ReadJob("KV Test InkJet", jobs[0], &job));
  std::vector<unsigned char> s = kv::test::ReadBytes(job.spoolFile);
  // The start-of-document record takes 1784 bytes; page start and page end take 4 each, at 1784
  // and 1788. That leaves no room for a record from EndDoc.
  ASSERT_EQ(s.size(), 1784u + 8);
  EXPECT_EQ(s[0], kv::jnl::JNL_STARTDOC);
  EXPECT_EQ(kv::LoadLE16(s.data() + 2), 578);
  EXPECT_EQ(kv::LoadLE16(s.data() + 4), 0x4000);
  EXPECT_STREQ(reinterpret_cast<const char*>(&s[4 + 316]), "Spooled");
  EXPECT_STREQ(reinterpret_cast<const char*>(&s[4 + 380]), "KV Test InkJet");
  EXPECT_EQ(s[1784], kv::jnl::JNL_STARTPAGE);
  EXPECT_EQ(s[1788], kv::jnl::JNL_ENDPAGE);
}

}  // namespace

namespace {

// The printer's own settings (no devmode) and an application's bare public
// devmode both print through the front.
TEST(Print, DefaultAndShortDevmodes) {
  kv::test::InstalledPrinter p(RealOutput);
  ASSERT_TRUE(p.ok());
  DEVMODEW pub{};
  pub.dmSpecVersion = 0x401;
  // dmDriverExtra stays 0 from the initialiser, so no private part is claimed.
  pub.dmSize = sizeof pub;
  pub.dmFields = DM_ORIENTATION;
  pub.dmOrientation = 2;
  // The order matters: the last check expects orientation 1 from the first job and 2 from the
  // second.
  const DEVMODEW* devmodes[] = {nullptr, &pub};
  for (const DEVMODEW* dm : devmodes) {
    std::unique_ptr<kv::engine::PrinterDC> dc(kv::engine::CreatePrinterDC(u"KV Test InkJet", dm));
    ASSERT_NE(dc, nullptr);
    ASSERT_GT(dc->StartDoc(u"Job"), 0);
    EXPECT_GT(dc->StartPage(), 0);
    EXPECT_GT(dc->EndPage(), 0);
    EXPECT_GT(dc->EndDoc(), 0);
  }
  std::vector<DWORD> jobs = kv::spl::JobIds("KV Test InkJet");
  ASSERT_EQ(jobs.size(), 2u);
  for (size_t i = 0; i < jobs.size(); ++i) {
    kv::spl::JobData job;
    ASSERT_TRUE(kv::spl::ReadJob("KV Test InkJet", jobs[i], &job));
    std::vector<unsigned char> s = kv::test::ReadBytes(job.spoolFile);
    ASSERT_EQ(s.size(), 1792u);
    EXPECT_EQ(s[0], kv::jnl::JNL_STARTDOC);
    EXPECT_EQ(kv::LoadLE16(s.data() + 4 + 36), i == 0 ? 1 : 2) << "orientation";
  }
}

}  // namespace
