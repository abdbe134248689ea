// The built-in sample page printed into a fresh root: the job's spool file
// holds the start-of-document record and one start-page and end-page record
// per page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "common/journal/jnlformat.h"
#include "common/journal/jnlreader.h"
#include "host/kvprint/kvprint.h"
#include "platform/spooler/kvspooler.h"
#include "platform/testing/kvtest.h"

namespace {

struct Counts {
  int records = 0, startPages = 0, endPages = 0;
  uint8_t first = 0;
  bool decoded = true;
};

Counts Walk(const std::vector<uint8_t>& s) {
  Counts c;
  kv::jnl::JnlStatus st = kv::jnl::JnlWalk(s.data(), s.size(), [&](const uint8_t* rec, uint32_t len) {
    kv::jnl::JnlDecoded d;
    if (kv::jnl::JnlDecode(rec, len, &d) != kv::jnl::JnlStatus::Ok) c.decoded = false;
    if (c.records++ == 0) c.first = d.kind;
    if (d.kind == kv::jnl::JNL_STARTPAGE) ++c.startPages;
    if (d.kind == kv::jnl::JNL_ENDPAGE) ++c.endPages;
    return true;
  });
  if (st != kv::jnl::JnlStatus::Ok) c.decoded = false;
  return c;
}

class SampleJob : public ::testing::TestWithParam<int> {
 protected:
  kv::test::FreshRoot root_;
};

TEST_P(SampleJob, SpoolFileHoldsEveryPage) {
  kv::print::Options o;
  o.printer = "KV Print Test " + std::to_string(::getpid());
  o.samplePages = GetParam();
  o.documents = {{kv::print::DocKind::kSample, ""}};
  o.despool = false;
  o.settings.copies = 2;
  o.settings.collate = true;
  kv::print::JobReport report;
  std::string error;
  ASSERT_TRUE(kv::print::PrintDocuments(o, &report, &error, false)) << error;
  EXPECT_EQ(report.pages, GetParam());
  ASSERT_NE(report.jobId, 0u);
  kv::spl::JobData job;
  ASSERT_TRUE(kv::spl::ReadJob(o.printer, report.jobId, &job));
  std::ifstream in(job.spoolFile, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(bytes.empty());
  Counts c = Walk(bytes);
  EXPECT_TRUE(c.decoded);
  EXPECT_EQ(c.first, kv::jnl::JNL_STARTDOC);
  EXPECT_EQ(c.startPages, GetParam());
  EXPECT_EQ(c.endPages, GetParam());
  EXPECT_GT(c.records, 4 * GetParam());  // drawing records between the page records
}

INSTANTIATE_TEST_SUITE_P(Pages, SampleJob, ::testing::Values(1, 3));

TEST(KvPrintJob, MissingFileSpoolsNothing) {
  kv::test::FreshRoot root;
  kv::print::Options o;
  o.printer = "KV Print Missing " + std::to_string(::getpid());
  o.documents = {{kv::print::DocKind::kText, "/nonexistent/file.txt"}};
  o.despool = false;
  kv::print::JobReport report;
  std::string error;
  EXPECT_FALSE(kv::print::PrintDocuments(o, &report, &error, false));
  EXPECT_NE(error.find("/nonexistent/file.txt"), std::string::npos) << error;
}

TEST(KvPrintJob, UnknownPaperIsRefused) {
  kv::test::FreshRoot root;
  kv::print::Options o;
  o.printer = "KV Print Paper " + std::to_string(::getpid());
  o.documents = {{kv::print::DocKind::kSample, ""}};
  o.settings.paper = 30000;
  o.despool = false;
  kv::print::JobReport report;
  std::string error;
  EXPECT_FALSE(kv::print::PrintDocuments(o, &report, &error, false));
  EXPECT_NE(error.find("paper"), std::string::npos) << error;
}

}  // namespace
