// Through the kernel driver, the engine's printer front, the real output
// channel and the spooler: the journal module's page records reach the
// job's spool file.
#include <gtest/gtest.h>

#include <memory>

#include "common/journal/jnlreader.h"
#include "kernel/driver/tests/drvfixture.h"
#include "platform/engine/kvengine_control.h"
#include "platform/engine/kvprinterdc.h"
#include "platform/spooler/kvspooler_control.h"

namespace {

// Replaces the test output and journal modules named in the text with the real ones. An entry that
// is not found leaves the text as it is.
std::string RealModules(std::string t) {
  for (auto [from, to] : {std::pair<const char*, const char*>{"OutputModule=kvtoutk.so", "OutputModule=kvoutk.so"},
                          {"JournalModule=kvtrec.so", "JournalModule=kvrec.so"}}) {
    size_t at = t.find(from);
    if (at != std::string::npos) t.replace(at, std::strlen(from), to);
  }
  return t;
}

TEST(Print, AnEmptyPageBetweenStartAndEndOfDocument) {
  kv::test::InstalledPrinter p(RealModules);
  ASSERT_TRUE(p.ok());
  // Counted after the printer is installed and before the DC exists, so the later comparison
  // covers the DC's whole life.
  const size_t pool = kv::engine::PoolBlocksAll();
  std::vector<BYTE> dm = kv::test::InkDevmode();
  {
    // The inner block destroys the DC at its end; the pool and unload checks below need that to
    // have happened.
    std::unique_ptr<kv::engine::PrinterDC> dc(
        kv::engine::CreatePrinterDC(u"KV Test InkJet", reinterpret_cast<const DEVMODEW*>(dm.data())));
    ASSERT_NE(dc, nullptr);
    EXPECT_TRUE(kv::test::Loaded("kvrec.so"));
    ASSERT_GT(dc->StartDoc(u"Empty"), 0);
    EXPECT_GT(dc->StartPage(), 0);
    EXPECT_GT(dc->EndPage(), 0);
    EXPECT_GT(dc->EndDoc(), 0);
  }
  EXPECT_EQ(kv::engine::PoolBlocksAll(), pool);
  // The journal module must go away together with the DC that loaded it.
  EXPECT_FALSE(kv::test::Loaded("kvrec.so"));
  std::vector<DWORD> jobs = kv::spl::JobIds("KV Test InkJet");
  ASSERT_EQ(jobs.size(), 1u);
  kv::spl::JobData job;
  ASSERT_TRUE(kv::spl::ReadJob("KV Test InkJet", jobs[0], &job));
  std::vector<unsigned char> s = kv::test::ReadBytes(job.spoolFile);
  std::vector<uint8_t> kinds;
  // Decodes each record of the spool file and collects its kind; returning true lets the walk go
  // on.
  kv::jnl::JnlStatus st = kv::jnl::JnlWalk(s.data(), s.size(), [&](const uint8_t* r, uint32_t n) {
    kv::jnl::JnlDecoded d;
    EXPECT_EQ(kv::jnl::JnlDecode(r, n, &d), kv::jnl::JnlStatus::Ok);
    kinds.push_back(d.kind);
    if (d.kind == kv::jnl::JNL_ENDPAGE) {
      EXPECT_EQ(std::get<kv::jnl::JnlEndPageView>(d.view).flags, 0);
      EXPECT_EQ(std::get<kv::jnl::JnlEndPageView>(d.view).complexity, 0);
    }
    return true;
  });
  EXPECT_EQ(st, kv::jnl::JnlStatus::Ok);
  // An empty page adds no state records, and EndDoc leaves no record of its own.
  EXPECT_EQ(kinds, (std::vector<uint8_t>{kv::jnl::JNL_STARTDOC, kv::jnl::JNL_STARTPAGE, kv::jnl::JNL_ENDPAGE}));
}

}  // namespace
