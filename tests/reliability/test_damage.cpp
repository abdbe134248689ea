// Damaged files on the way of a job: an installed driver file, the records
// of a spooled job, the registry database. A job that cannot print is never
// reported as printed: the program names the job (and the page) and why,
// ends with an error, and the job stays in the spooler with its error (or
// is removed with a message); the port gets nothing of it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/reliability/runs.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

// Writes `bytes` over a file from `offset` on, in place.
void Overwrite(const std::string& path, uint64_t offset, const std::vector<char>& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.good()) << path;
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << path;
}

std::vector<char> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<char> out(n);
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Where page `n` (from 1) of a spooled job begins and ends in its spool
// file; {0, 0} when the job has no such page.
std::pair<uint64_t, uint64_t> PageSpan(const kv::spl::JobData& job, int n) {
  uint64_t start = 0;
  int page = 0;
  for (const kv::spl::JobEvent& e : job.events) {
    if (e.kind == kv::spl::JobEvent::kStartPage && ++page == n) start = e.offset;
    if (e.kind == kv::spl::JobEvent::kEndPage && page == n && start) return {start, e.offset};
  }
  return {0, 0};
}

int PagesOf(const kv::spl::JobData& job) {
  return static_cast<int>(std::count_if(job.events.begin(), job.events.end(), [](const kv::spl::JobEvent& e) {
    return e.kind == kv::spl::JobEvent::kStartPage;
  }));
}

std::vector<char> ReadAllOf(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A spooled job whose records were damaged does not print: kvqueue says
// which job and why and ends with 1; the job stays with its error and its
// files (a later run passes it by); the port is as it was.
TEST_F(KvPrintRuns, DamagedRecordsOfASpooledJobFailIt) {
  struct Case {
    const char* what;
    std::vector<char> (*bytes)(uint64_t start, uint64_t end, uint64_t* at);
    const char* words;  // in what kvqueue says of the job
  };
  const Case cases[] = {
      {"the start-of-document record overwritten",
       [](uint64_t start, uint64_t, uint64_t* at) {
         *at = 0;
         return std::vector<char>(start, '\x5a');
       },
       "a start-of-document record was expected"},
      {"random bytes over the start-of-document record's settings",
       [](uint64_t start, uint64_t, uint64_t* at) {
         *at = 4;
         return RandomBytes(start - 4, 3);
       },
       "did not print"},
      {"random bytes over the first page's records",
       [](uint64_t start, uint64_t end, uint64_t* at) {
         *at = start + 32;
         return RandomBytes(end - start - 32, 55);
       },
       "page 1"},
  };
  ASSERT_EQ(Print({DrawingFile(1)}).status, 0);
  const std::vector<uint8_t> port = PortBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome spooled = Print({"--spool-only", "--pages", "3", "--sample"});
    ASSERT_EQ(spooled.status, 0) << spooled.said;
    kv::spl::JobData job;
    ASSERT_TRUE(kv::spl::ReadJob(printer_, spooled.job, &job));
    const auto [start, end] = PageSpan(job, 1);
    ASSERT_GT(start, 0u);
    ASSERT_GT(end, start + 64);
    uint64_t at = 0;
    const std::vector<char> bytes = c.bytes(start, end, &at);
    ASSERT_NO_FATAL_FAILURE(Overwrite(job.spoolFile, at, bytes));

    Outcome q = Queue();
    EXPECT_EQ(q.status, 1) << q.said;
    const std::string named = "job " + std::to_string(spooled.job) + " did not print";
    EXPECT_NE(q.said.find(named), std::string::npos) << q.said;
    EXPECT_NE(q.said.find(c.words), std::string::npos) << q.said;
    EXPECT_NE(q.said.find("is kept in the spooler with its error"), std::string::npos) << q.said;
    EXPECT_EQ(PortBytes(), port) << "the port got bytes of the damaged job";
    kv::spl::JobData left;
    ASSERT_TRUE(kv::spl::ReadJob(printer_, spooled.job, &left)) << "the job left the spooler";
    EXPECT_TRUE(left.status & JOB_STATUS_ERROR);
    EXPECT_FALSE(left.statusText.empty());
    // Kept with its error: the next queue runner passes it by.
    Outcome again = Queue();
    EXPECT_EQ(again.status, 0) << again.said;
    EXPECT_TRUE(kv::spl::ReadJob(printer_, spooled.job, &left));
    // Removed by the person, with its files: nothing of it is left.
    Outcome cancelled = Queue({"--cancel", std::to_string(spooled.job)});
    EXPECT_EQ(cancelled.status, 0) << cancelled.said;
    EXPECT_NE(cancelled.said.find("job " + std::to_string(spooled.job) + " cancelled"), std::string::npos)
        << cancelled.said;
    EXPECT_FALSE(kv::spl::ReadJob(printer_, spooled.job, &left));
    EXPECT_EQ(LeftoverFiles(), std::vector<std::string>{});
    Outcome none = Queue({"--cancel", std::to_string(spooled.job)});
    EXPECT_EQ(none.status, 1) << none.said;
    EXPECT_NE(none.said.find("has no job"), std::string::npos) << none.said;
  }
  Outcome after = Print({DrawingFile(2)});
  EXPECT_EQ(after.status, 0) << after.said;
  ExpectNothingLeftAndSheets({1, 2});
}

// A page of a job that the job control cannot print, in the middle of the
// job or on its last sheet of several pages, where only the end of the
// document finds it: the job is not reported printed, the page is named,
// the port gets nothing of the job, and the pages after it are kept with
// the job; with its records whole again, the kept job prints every sheet.
TEST_F(KvPrintRuns, AFailedPageKeepsTheWholeJob) {
  struct Case {
    const char* what;
    std::vector<std::string> layout;
    int damaged;       // the page whose records get random bytes
    const char* named; // the failure's words name it so
    int sheets;        // sheets once the job prints whole
  };
  const Case cases[] = {
      {"the second of three pages", {}, 2, "page 2 could not be printed", 3},
      {"the last page, alone on the last of two-up sheets", {"--nup", "2"}, 3, "page 3 could not be printed", 2},
  };
  ASSERT_EQ(Print({DrawingFile(1)}).status, 0);
  size_t sheets = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--spool-only"};
    args.insert(args.end(), c.layout.begin(), c.layout.end());
    for (int squares : {1, 2, 3}) args.push_back(DrawingFile(squares));
    Outcome spooled = Print(args);
    ASSERT_EQ(spooled.status, 0) << spooled.said;
    kv::spl::JobData job;
    ASSERT_TRUE(kv::spl::ReadJob(printer_, spooled.job, &job));
    ASSERT_EQ(PagesOf(job), 3);
    const auto [start, end] = PageSpan(job, c.damaged);
    ASSERT_GT(end, start + 64);
    const std::vector<char> whole = ReadAllOf(job.spoolFile);
    ASSERT_NO_FATAL_FAILURE(Overwrite(job.spoolFile, start + 32, RandomBytes(end - start - 32, 21)));
    const std::vector<uint8_t> port = PortBytes();

    Outcome q = Queue();
    EXPECT_EQ(q.status, 1) << q.said;
    EXPECT_NE(q.said.find("job " + std::to_string(spooled.job) + " did not print"), std::string::npos) << q.said;
    EXPECT_NE(q.said.find(c.named), std::string::npos) << q.said;
    EXPECT_EQ(q.said.find("printed to"), std::string::npos) << q.said;
    EXPECT_EQ(q.said.find("1 job(s) printed"), std::string::npos) << q.said;
    EXPECT_NE(q.said.find("is kept in the spooler with its error"), std::string::npos) << q.said;
    EXPECT_EQ(PortBytes(), port) << "the port got bytes of the job that did not print";
    kv::spl::JobData left;
    ASSERT_TRUE(kv::spl::ReadJob(printer_, spooled.job, &left)) << "the job left the spooler";
    EXPECT_TRUE(left.status & JOB_STATUS_ERROR);
    EXPECT_FALSE(left.status & JOB_STATUS_PRINTED);
    EXPECT_EQ(PagesOf(left), 3) << "the pages after the failed one left the job";

    // Its records whole again, the kept job prints all of its sheets.
    std::ofstream(job.spoolFile, std::ios::binary | std::ios::in | std::ios::out)
        .write(whole.data(), static_cast<std::streamsize>(whole.size()));
    Outcome again = Queue({"--job", std::to_string(spooled.job)});
    EXPECT_EQ(again.status, 0) << again.said;
    sheets += static_cast<size_t>(c.sheets);
  }
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(LeftoverFiles(), std::vector<std::string>{});
  kvdecode::Document doc;
  std::string error;
  ASSERT_TRUE(DecodePort(&doc, &error)) << error;
  ASSERT_EQ(doc.pages.size(), sheets);
  std::vector<int> oneUp = SquaresPerPage(doc);
  oneUp.resize(4);
  EXPECT_EQ(oneUp, (std::vector<int>{1, 1, 2, 3})) << "the first sheet, then the three pages of the kept job";
}

// A spooled job whose files no longer hold a whole job is removed with a
// message naming it; nothing of it stays behind.
TEST_F(KvPrintRuns, AJobDamagedBeyondPrintingIsRemovedWithAMessage) {
  struct Case {
    const char* what;
    void (*damage)(DWORD job, const std::string& spl, const std::string& events);
  };
  const Case cases[] = {
      {"its spool file cut short",
       [](DWORD, const std::string& spl, const std::string&) { fs::resize_file(spl, fs::file_size(spl) / 2); }},
      {"its events file gone", [](DWORD, const std::string&, const std::string& events) { fs::remove(events); }},
      {"kept with an error, then its spool files gone",
       [](DWORD job, const std::string& spl, const std::string& events) {
         HANDLE h = nullptr;
         std::string name = "KV InkJet";
         ASSERT_TRUE(OpenPrinterA(name.data(), &h, nullptr));
         std::u16string words = u"the paper jammed";
         JOB_INFO_1W info{};
         info.Status = JOB_STATUS_ERROR;
         info.pStatus = reinterpret_cast<LPWSTR>(words.data());
         EXPECT_TRUE(SetJobW(h, job, 1, reinterpret_cast<LPBYTE>(&info), 0));
         ClosePrinter(h);
         fs::remove(spl);
         fs::remove(events);
       }},
  };
  ASSERT_EQ(Print({DrawingFile(1)}).status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome spooled = Print({"--spool-only", DrawingFile(2)});
    ASSERT_EQ(spooled.status, 0) << spooled.said;
    ASSERT_NO_FATAL_FAILURE(c.damage(spooled.job, SpoolFile(spooled.job, "SPL"), SpoolFile(spooled.job, "EVT")));
    Outcome q = Queue();
    EXPECT_EQ(q.status, 1) << q.said;
    EXPECT_NE(q.said.find("job " + std::to_string(spooled.job) + " of printer \"" + printer_ + "\" is damaged"),
              std::string::npos)
        << q.said;
    EXPECT_NE(q.said.find("it was removed"), std::string::npos) << q.said;
    EXPECT_TRUE(Jobs().empty());
    EXPECT_TRUE(kv::spl::JobIds(printer_).empty());
    EXPECT_EQ(LeftoverFiles(), std::vector<std::string>{});
  }
}

// A damaged installed driver file (the job control): kvprint says the job
// did not print and why, ends with 3, and keeps the job to print again once
// the printer is mended; no port file appears.
TEST_F(KvPrintRuns, ADamagedDriverFileFailsTheJob) {
  ASSERT_EQ(Print({DrawingFile(1)}).status, 0);
  fs::remove(PortPath());
  const std::string module = root_.path() + "/c/Windows/System32/spool/drivers/x64/3/kvjob.so";
  const std::vector<char> garbage = RandomBytes(fs::file_size(module), 7);
  fs::remove(module);
  std::ofstream(module, std::ios::binary).write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  Outcome r = Print({"--sample"});
  EXPECT_EQ(r.status, 3) << r.said;
  EXPECT_NE(r.said.find("job " + std::to_string(r.job) + " did not print"), std::string::npos) << r.said;
  EXPECT_NE(r.said.find("kvjob.so"), std::string::npos) << r.said;
  EXPECT_EQ(r.said.find("printed to"), std::string::npos) << r.said;
  EXPECT_NE(r.said.find("kvqueue --root '" + root_.path() + "' --job " + std::to_string(r.job)), std::string::npos)
      << r.said;
  EXPECT_FALSE(fs::exists(PortPath()));
  kv::spl::JobData left;
  ASSERT_TRUE(kv::spl::ReadJob(printer_, r.job, &left));
  EXPECT_TRUE(left.status & JOB_STATUS_ERROR);
  // Mended (a run repairs a missing file), the next job prints and the kept
  // one prints when asked for.
  fs::remove(module);
  EXPECT_EQ(Print({DrawingFile(3)}).status, 0);
  Outcome again = Queue({"--job", std::to_string(r.job)});
  EXPECT_EQ(again.status, 0) << again.said;
  EXPECT_TRUE(Jobs().empty());
  kvdecode::Document doc;
  std::string error;
  ASSERT_TRUE(DecodePort(&doc, &error)) << error;
  ASSERT_GE(doc.pages.size(), 2u);
  EXPECT_EQ(SquaresPerPage(doc).front(), 3);
}

// A damaged registry database: every program names the database and says
// what to do; moved aside, the next run installs afresh and prints.
TEST_F(KvPrintRuns, ADamagedRegistryIsNamedWithWhatToDo) {
  ASSERT_EQ(Print({DrawingFile(1)}).status, 0);
  const std::string db = root_.path() + "/registry.db";
  ASSERT_NO_FATAL_FAILURE(Overwrite(db, 0, RandomBytes(4096, 13)));
  for (const std::string& wal : {db + "-wal", db + "-shm"}) std::remove(wal.c_str());
  Outcome r = Print({DrawingFile(2)});
  EXPECT_NE(r.status, 0) << r.said;
  EXPECT_NE(r.said.find("the registry database " + db + " is damaged"), std::string::npos) << r.said;
  EXPECT_NE(r.said.find("move it aside"), std::string::npos) << r.said;
  Outcome q = Queue();
  EXPECT_EQ(q.status, 1) << q.said;
  EXPECT_NE(q.said.find("the registry database " + db + " is damaged"), std::string::npos) << q.said;

  fs::rename(db, db + ".damaged");
  Outcome after = Print({DrawingFile(3)});
  EXPECT_EQ(after.status, 0) << after.said;
}

}  // namespace
}  // namespace runs
