// The raw output job: printer commands through the spooler to the port,
// unchanged, through the job's 2048-byte buffer and partial writes.
#include "platform/base/kvtime.h"
#include "platform/base/kvtime_control.h"
#include "platform/spooler/kvqueue.h"
#include "ui/services/kvrawprint.h"
#include "ui/services/tests/install_fixture.h"

using namespace uitest;

namespace {

class RawJob : public InstalledPrinter {
 protected:
  void TearDown() override {
    kv::spl::SetWriteKnob({});
    kv::version::Reset();
    InstalledPrinter::TearDown();
  }
  static std::string Bytes(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) ^ (i >> 8));
    return s;
  }
  // The one job of the printer: its data type and the spool-file offsets
  // after each write.
  bool LastJob(kv::spl::JobData* job, std::vector<uint64_t>* writes) {
    std::vector<DWORD> ids = kv::spl::JobIds(name_);
    if (ids.empty() || !kv::spl::ReadJob(name_, ids.back(), job)) return false;
    for (const kv::spl::JobEvent& e : job->events)
      if (e.kind == kv::spl::JobEvent::kWrite) writes->push_back(e.offset);
    return true;
  }
  std::string Port() {
    std::ifstream in(kv::spl::PortFilePath("KVPORT1:"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// The printer spools journal jobs; the check sheet names no data type and
// goes to the port as it is.
TEST_F(RawJob, TheBytesReachThePortUnchangedThroughPartialWrites) {
  const std::string data = Bytes(5000, 7);
  kv::spl::SetWriteKnob({97, -1});
  CKvPrint job;
  EXPECT_EQ(job.fPrintData(name_.c_str(), reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size())),
            1);
  kv::spl::SetWriteKnob({});
  kv::spl::JobData spooled;
  std::vector<uint64_t> writes;
  ASSERT_TRUE(LastJob(&spooled, &writes));
  EXPECT_EQ(spooled.datatype, u"RAW");
  std::string error;
  EXPECT_EQ(kv::spl::PrintJob(name_, spooled.id, {}, &error), kv::spl::PrintResult::kPrinted) << error;
  EXPECT_TRUE(Port() == data) << Port().size();
}

TEST_F(RawJob, TheBufferWritesWholeBuffersAndTheRestAtTheEnd) {
  struct Case {
    std::vector<size_t> payloads;
    std::vector<uint64_t> writes;  // spool-file offsets after each write
  } cases[] = {
      {{2048}, {2048}},
      {{5000}, {2048, 4096, 5000}},
      {{100, 2000}, {100, 2100}},  // the 100 waiting go, the 2000 stay
      {{100, 2000, 1}, {100, 2101}},
      {{100, 2000, 3000}, {100, 2100, 4148, 5100}},
      {{0, 10}, {10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payloads.size());
    CKvPrint job;
    ASSERT_EQ(job.fInitPrinter(name_.c_str()), 1);
    std::string all;
    for (size_t n : c.payloads) {
      const std::string payload = Bytes(n, static_cast<int>(n));
      EXPECT_EQ(job.fWritePrinter(reinterpret_cast<const BYTE*>(payload.data()), static_cast<DWORD>(n)), 1);
      all += payload;
    }
    EXPECT_EQ(job.fTermPrinter(), 1);
    kv::spl::JobData spooled;
    std::vector<uint64_t> writes;
    ASSERT_TRUE(LastJob(&spooled, &writes));
    EXPECT_EQ(writes, c.writes);
    std::ifstream in(spooled.spoolFile, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == all);
    for (DWORD id : kv::spl::JobIds(name_)) kv::spl::DeleteJob(name_, id);
  }
  // Without an open printer nothing is written.
  CKvPrint closed;
  EXPECT_EQ(closed.fWritePrinter(reinterpret_cast<const BYTE*>("x"), 1), 0);
  EXPECT_EQ(closed.fTermPrinter(), 0);
}

TEST_F(RawJob, FailuresEndTheJobAndCloseThePrinter) {
  const std::string data = Bytes(3000, 1);
  // A write that fails: the job is still ended.
  kv::spl::SetWriteKnob({0, 1000});
  CKvPrint failing;
  EXPECT_EQ(failing.fPrintData(name_.c_str(), reinterpret_cast<const BYTE*>(data.data()), 3000), 0);
  kv::spl::SetWriteKnob({});
  kv::spl::JobData spooled;
  std::vector<uint64_t> writes;
  ASSERT_TRUE(LastJob(&spooled, &writes));
  EXPECT_FALSE(spooled.status & JOB_STATUS_SPOOLING);
  // A printer the spooler does not know: nothing is started.
  CKvPrint unknown;
  const size_t before = kv::spl::JobIds(name_).size();
  EXPECT_EQ(unknown.fPrintData("No Such Printer", reinterpret_cast<const BYTE*>(data.data()), 10), 0);
  EXPECT_EQ(kv::spl::JobIds(name_).size(), before);
}

// How the platform's kind starts and ends the job.
TEST_F(RawJob, ThePlatformKindDecidesDocumentAndPage) {
  struct Case {
    DWORD major, minor, platform;
    WIN32OSTYPE kind;
    INT result;
    size_t pages;  // page boundaries of the job (start and end)
  } cases[] = {
      {4, 0, VER_PLATFORM_WIN32_NT, KV_OS_NT4, 1, 2},
      {5, 0, VER_PLATFORM_WIN32_NT, KV_OS_NT4, 1, 2},
      {3, 51, VER_PLATFORM_WIN32_NT, KV_OS_NT351, 1, 2},
      {3, 50, VER_PLATFORM_WIN32_NT, KV_OS_NT3, 1, 2},
      {3, 5, VER_PLATFORM_WIN32_NT, KV_OS_NT35, 1, 2},
      {4, 0, 1, KV_OS_WIN95, 1, 0},
      {4, 10, 0, KV_OS_WIN32S, 0, 0},
  };
  const std::string data = Bytes(10, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " " + std::to_string(c.platform));
    kv::version::Set(c.major, c.minor, 1000, c.platform);
    CKvPrint job;
    WIN32OSTYPE kind;
    ASSERT_EQ(job.fGetOsType(&kind), 1);
    EXPECT_EQ(kind, c.kind);
    for (DWORD id : kv::spl::JobIds(name_)) kv::spl::DeleteJob(name_, id);
    EXPECT_EQ(job.fPrintData(name_.c_str(), reinterpret_cast<const BYTE*>(data.data()), 10), c.result);
    kv::spl::JobData spooled;
    std::vector<uint64_t> writes;
    if (c.kind == KV_OS_WIN32S) {
      EXPECT_TRUE(kv::spl::JobIds(name_).empty());
      continue;
    }
    ASSERT_TRUE(LastJob(&spooled, &writes));
    size_t pages = 0;
    for (const kv::spl::JobEvent& e : spooled.events)
      if (e.kind != kv::spl::JobEvent::kWrite) ++pages;
    EXPECT_EQ(pages, c.pages);
    EXPECT_EQ(spooled.size, 10u);
  }
  // A later consumer platform starts nothing, so nothing can be written.
  kv::version::Set(5, 0, 1000, 1);
  CKvPrint job;
  EXPECT_EQ(job.fPrintData(name_.c_str(), reinterpret_cast<const BYTE*>(data.data()), 10), 0);
}

}  // namespace
