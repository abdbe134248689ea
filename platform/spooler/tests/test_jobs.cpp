#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "platform/files/kvpath.h"
#include "platform/spooler/kvqueue.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/spooler/tests/spooler_fixture.h"

namespace {

using kv::test::W;

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

class Jobs : public kv::test::PrinterTest {
 protected:
  DWORD Start(HANDLE h, const char16_t* datatype = nullptr, const char16_t* doc = u"Document") {
    DOC_INFO_1W di{const_cast<char16_t*>(doc), nullptr, const_cast<char16_t*>(datatype)};
    return StartDocPrinterW(h, 1, reinterpret_cast<BYTE*>(&di));
  }
  std::string Port() { return kv::test::FileBytes(kv::spl::PortFilePath(port_)); }
  DWORD Status(HANDLE h, DWORD job) {
    DWORD needed = 0;
    GetJobW(h, job, 1, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed);
    if (!GetJobW(h, job, 1, buf.data(), needed, &needed)) return 0xFFFFFFFF;
    return reinterpret_cast<JOB_INFO_1W*>(buf.data())->Status;
  }
};

TEST_F(Jobs, RawJobReachesThePortIntactThroughPartialWrites) {
  const std::string data = RandomBytes(30000, 7);
  HANDLE h = Open();
  DWORD job = Start(h);
  ASSERT_NE(job, 0u) << GetLastError();

  kv::spl::SetWriteKnob({7, -1});
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(h, const_cast<char*>(data.data()), 100, &written));
  EXPECT_EQ(written, 7u);
  ASSERT_TRUE(WriteAll(h, data.substr(7)));
  ASSERT_TRUE(EndDocPrinter(h));

  kv::spl::SetWriteKnob({13, -1});
  std::string error;
  EXPECT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error), 1) << error;
  EXPECT_EQ(Port(), data);
  // A printed job is gone.
  DWORD needed = 0;
  EXPECT_FALSE(GetJobW(h, job, 1, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  ClosePrinter(h);
}

TEST_F(Jobs, FailingPortLeavesTheJobForRestart) {
  const std::string data = RandomBytes(5000, 3);
  HANDLE h = Open();
  DWORD job = Start(h);
  ASSERT_TRUE(WriteAll(h, data));
  ASSERT_TRUE(EndDocPrinter(h));

  kv::spl::SetWriteKnob({0, 1000});
  std::string error;
  EXPECT_EQ(kv::spl::PrintJob(name_, job, {}, &error), kv::spl::PrintResult::kFailed);
  EXPECT_NE(error.find("port"), std::string::npos) << error;
  EXPECT_TRUE(Status(h, job) & JOB_STATUS_ERROR);
  // An erring job waits for a restart.
  kv::spl::SetWriteKnob({});
  EXPECT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error), 0);
  ASSERT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_RESTART));
  EXPECT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error), 1) << error;
  std::string port = Port();
  ASSERT_GE(port.size(), data.size());
  EXPECT_EQ(port.substr(port.size() - data.size()), data);
  ClosePrinter(h);
}

TEST_F(Jobs, ClosingThePrinterEndsTheDocument) {
  HANDLE h = Open();
  ASSERT_NE(Start(h), 0u);
  ASSERT_TRUE(WriteAll(h, "nothing lost"));
  ASSERT_TRUE(ClosePrinter(h));
  std::string error;
  EXPECT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error), 1) << error;
  EXPECT_EQ(Port(), "nothing lost");
}

TEST_F(Jobs, FailingSpoolWriteReportsNothingWritten) {
  HANDLE h = Open();
  ASSERT_NE(Start(h), 0u);
  kv::spl::SetWriteKnob({0, 4});
  char bytes[8] = {};
  DWORD written = 99;
  EXPECT_FALSE(WritePrinter(h, bytes, sizeof bytes, &written));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_FAULT));
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(AbortPrinter(h));
  ClosePrinter(h);
}

// Writes of every size, small ones held back and large ones past the hold
// back, with pages between them: the spool file has every byte in order and
// the events name every write and page where it happened.
TEST_F(Jobs, WritesOfEverySizeKeepTheirBytesAndEvents) {
  using kv::spl::JobEvent;
  HANDLE h = Open();
  DWORD job = Start(h, u"KVJOURNAL");
  ASSERT_NE(job, 0u);
  std::mt19937 rng(11);
  const size_t sizes[] = {1, 7, 2048, 4096, 65536, 262143, 262144, 262145, 700000};
  std::string all;
  std::vector<JobEvent> expected;
  for (int page = 0; page < 3; ++page) {
    ASSERT_TRUE(StartPagePrinter(h));
    expected.push_back({JobEvent::kStartPage, all.size()});
    for (int i = 0; i < 40; ++i) {
      const size_t n = i % 4 == 3 ? sizes[rng() % std::size(sizes)] : 1 + rng() % 5000;
      const std::string data = RandomBytes(n, static_cast<uint32_t>(page * 100 + i));
      DWORD written = 0;
      ASSERT_TRUE(WritePrinter(h, const_cast<char*>(data.data()), static_cast<DWORD>(n), &written));
      ASSERT_EQ(written, n);
      all += data;
      expected.push_back({JobEvent::kWrite, all.size()});
    }
    ASSERT_TRUE(EndPagePrinter(h));
    expected.push_back({JobEvent::kEndPage, all.size()});
  }
  ASSERT_TRUE(EndDocPrinter(h));
  kv::spl::JobData data;
  ASSERT_TRUE(kv::spl::ReadJob(name_, job, &data));
  EXPECT_EQ(data.size, all.size());
  EXPECT_TRUE(kv::test::FileBytes(data.spoolFile) == all);
  ASSERT_EQ(data.events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(data.events[i].kind, expected[i].kind) << i;
    EXPECT_EQ(data.events[i].offset, expected[i].offset) << i;
  }
  ClosePrinter(h);
}

TEST_F(Jobs, JobInfoDescribesTheJob) {
  HANDLE h = Open();
  DWORD job = Start(h, u"KVJOURNAL", u"Letter to Bob");
  ASSERT_NE(job, 0u);
  ASSERT_TRUE(StartPagePrinter(h));
  ASSERT_TRUE(WriteAll(h, "page one"));
  ASSERT_TRUE(EndPagePrinter(h));

  DWORD needed = 0;
  EXPECT_FALSE(GetJobW(h, job, 1, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(GetJobW(h, job, 1, buf.data(), needed, &needed));
  auto* ji = reinterpret_cast<JOB_INFO_1W*>(buf.data());
  EXPECT_EQ(ji->JobId, job);
  EXPECT_EQ(std::u16string(ji->pDocument), u"Letter to Bob");
  EXPECT_EQ(std::u16string(ji->pDatatype), u"KVJOURNAL");
  EXPECT_EQ(std::u16string(ji->pPrinterName), W(name_));
  EXPECT_TRUE(ji->Status & JOB_STATUS_SPOOLING);
  EXPECT_EQ(ji->TotalPages, 1u);
  EXPECT_EQ(ji->PagesPrinted, 0u);
  EXPECT_EQ(ji->Position, 1u);
  EXPECT_GE(ji->Submitted.wYear, 2020);
  EXPECT_GE(ji->Submitted.wMonth, 1);
  EXPECT_LE(ji->Submitted.wMonth, 12);

  // A page still open at the end of the document is ended with it.
  ASSERT_TRUE(StartPagePrinter(h));
  ASSERT_TRUE(EndDocPrinter(h));
  EXPECT_FALSE(Status(h, job) & JOB_STATUS_SPOOLING);
  ASSERT_TRUE(GetJobW(h, job, 1, buf.data(), needed, &needed));
  EXPECT_EQ(ji->TotalPages, 2u);
  EXPECT_FALSE(GetJobW(h, job, 2, buf.data(), needed, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
  ClosePrinter(h);
}

TEST_F(Jobs, CallsOutOfOrderFailClearly) {
  HANDLE h = Open();
  char b[1] = {0};
  DWORD written = 0;
  struct Case {
    const char* what;
    BOOL result;
  } cases[] = {
      {"StartPagePrinter", StartPagePrinter(h)},
      {"EndPagePrinter", EndPagePrinter(h)},
      {"WritePrinter", WritePrinter(h, b, 1, &written)},
      {"EndDocPrinter", EndDocPrinter(h)},
      {"AbortPrinter", AbortPrinter(h)},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.result) << c.what;
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SPL_NO_STARTDOC));
  EXPECT_EQ(Start(h, u"NT EMF 1.008"), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATATYPE));
  ASSERT_NE(Start(h), 0u);
  EXPECT_EQ(Start(h), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_STATE));
  EXPECT_TRUE(AbortPrinter(h));
  ClosePrinter(h);
}

// SetJobW level 1: the status text and the status bits of what went wrong
// (the printer's, its port's or its driver's); the rest is the spooler's.
TEST_F(Jobs, JobStatusOfLevelOneSetsTheErrorAndItsWords) {
  HANDLE h = Open();
  DWORD job = Start(h, nullptr, u"failing");
  ASSERT_TRUE(WriteAll(h, "data"));
  ASSERT_TRUE(EndDocPrinter(h));
  auto set = [&](DWORD status, const char16_t* text) {
    JOB_INFO_1W info{};
    info.Status = status;
    info.pStatus = const_cast<char16_t*>(text);
    return SetJobW(h, job, 1, reinterpret_cast<LPBYTE>(&info), 0);
  };
  ASSERT_TRUE(set(JOB_STATUS_ERROR | JOB_STATUS_PRINTED | JOB_STATUS_PAUSED, u"page 2 could not be printed"));
  kv::spl::JobData d;
  ASSERT_TRUE(kv::spl::ReadJob(name_, job, &d));
  EXPECT_EQ(d.status, static_cast<DWORD>(JOB_STATUS_ERROR)) << "only the error bits are set";
  EXPECT_EQ(d.statusText, "page 2 could not be printed");
  EXPECT_EQ(d.error, static_cast<DWORD>(ERROR_GEN_FAILURE));
  // No text leaves the text; the error bit cleared clears the error.
  ASSERT_TRUE(set(JOB_STATUS_PAPEROUT, nullptr));
  ASSERT_TRUE(kv::spl::ReadJob(name_, job, &d));
  EXPECT_EQ(d.status, static_cast<DWORD>(JOB_STATUS_PAPEROUT));
  EXPECT_FALSE(SetJobW(h, job, 1, nullptr, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  JOB_INFO_1W none{};
  EXPECT_FALSE(SetJobW(h, 12345678, 1, reinterpret_cast<LPBYTE>(&none), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SetJobW(h, job, 2, reinterpret_cast<LPBYTE>(&none), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
  kv::spl::DeleteJob(name_, job);
  ClosePrinter(h);
}

TEST_F(Jobs, PausedJobsWaitAndCancelledJobsGo) {
  HANDLE h = Open();
  DWORD paused = Start(h, nullptr, u"paused");
  ASSERT_TRUE(WriteAll(h, "first"));
  ASSERT_TRUE(EndDocPrinter(h));
  ASSERT_TRUE(SetJobW(h, paused, 0, nullptr, JOB_CONTROL_PAUSE));
  EXPECT_TRUE(Status(h, paused) & JOB_STATUS_PAUSED);
  std::string error;
  EXPECT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error), 0);
  EXPECT_EQ(Port(), "");
  ASSERT_TRUE(SetJobW(h, paused, 0, nullptr, JOB_CONTROL_RESUME));

  // Cancelled while it is written: the writer's calls fail, its end removes it.
  DWORD cancelled = Start(h, nullptr, u"cancelled");
  ASSERT_TRUE(WriteAll(h, "second"));
  HANDLE other = Open();
  ASSERT_TRUE(SetJobW(other, cancelled, 0, nullptr, JOB_CONTROL_CANCEL));
  DWORD written = 0;
  char b[1] = {'x'};
  EXPECT_FALSE(WritePrinter(h, b, 1, &written));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_CANCELLED));
  EXPECT_FALSE(EndDocPrinter(h));
  EXPECT_EQ(Status(other, cancelled), 0xFFFFFFFFu);

  EXPECT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error), 1) << error;
  EXPECT_EQ(Port(), "first");
  EXPECT_FALSE(SetJobW(h, 12345678, 0, nullptr, JOB_CONTROL_PAUSE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  ClosePrinter(other);
  ClosePrinter(h);
}

// The queue runner and SetJob change one job's status bits from two threads
// (or processes) at once: neither change may write over the other, or a
// cancel made while the job begins to print is lost.
TEST_F(Jobs, StatusChangesMadeAtOnceAreAllKept) {
  HANDLE h = Open();
  DWORD job = Start(h);
  ASSERT_TRUE(WriteAll(h, "data"));
  ASSERT_TRUE(EndDocPrinter(h));
  constexpr int kRounds = 300;
  int lostPause = 0, lostPrinting = 0;
  std::thread control([&] {
    HANDLE mine = Open();
    for (int i = 0; i < kRounds; ++i) {
      SetJobW(mine, job, 0, nullptr, JOB_CONTROL_PAUSE);
      if (!(Status(mine, job) & JOB_STATUS_PAUSED)) ++lostPause;
      SetJobW(mine, job, 0, nullptr, JOB_CONTROL_RESUME);
    }
    ClosePrinter(mine);
  });
  HANDLE runner = Open();
  for (int i = 0; i < kRounds; ++i) {
    kv::spl::UpdateJobStatus(name_, job, JOB_STATUS_PRINTING, 0);
    if (!(Status(runner, job) & JOB_STATUS_PRINTING)) ++lostPrinting;
    kv::spl::UpdateJobStatus(name_, job, 0, JOB_STATUS_PRINTING);
  }
  control.join();
  EXPECT_EQ(lostPause, 0);
  EXPECT_EQ(lostPrinting, 0);
  ClosePrinter(runner);
  ClosePrinter(h);
}

// A spooler-side driver that records what it is given; it takes at most
// `limit` bytes of each buffer when a limit is set.
struct Recorder {
  std::string bytes;
  std::vector<std::string> calls;
  std::vector<size_t> pageStarts;
  DWORD limit = 0;
  DWORD jobSeen = 0;
  HANDLE printerSeen = nullptr;
};
Recorder* g_rec = nullptr;

const kv::spl::SplDriverEntries kRecordingEntries = [] {
  kv::spl::SplDriverEntries e;
  e.StartDoc = [](HANDLE printer, DWORD job) -> HANDLE {
    g_rec->calls.push_back("StartDoc");
    g_rec->jobSeen = job;
    g_rec->printerSeen = printer;
    return g_rec;
  };
  e.StartPage = [](HANDLE) -> BOOL {
    g_rec->calls.push_back("StartPage");
    g_rec->pageStarts.push_back(g_rec->bytes.size());
    return TRUE;
  };
  e.EndPage = [](HANDLE) -> BOOL {
    g_rec->calls.push_back("EndPage");
    return TRUE;
  };
  e.EndDoc = [](HANDLE) { g_rec->calls.push_back("EndDoc"); };
  e.Close = [](HANDLE) { g_rec->calls.push_back("Close"); };
  e.Abort = [](HANDLE) { g_rec->calls.push_back("Abort"); };
  e.WritePrinter = [](HANDLE, LPVOID buf, DWORD n, LPDWORD taken) -> BOOL {
    DWORD k = g_rec->limit && n > g_rec->limit ? g_rec->limit : n;
    g_rec->bytes.append(static_cast<char*>(buf), k);
    *taken = k;
    return TRUE;
  };
  return e;
}();

TEST_F(Jobs, JournalJobReachesTheDriverAlikeInEveryCut) {
  // A document record outside the pages, then two pages of many writes.
  const std::string head = RandomBytes(1300, 1);
  std::vector<std::string> pages = {RandomBytes(20000, 2), RandomBytes(9000, 3)};
  struct Mode {
    kv::spl::BufferCut cut;
    DWORD limit;
  } modes[] = {{kv::spl::BufferCut::kAsWritten, 0}, {kv::spl::BufferCut::kWhole, 0}, {kv::spl::BufferCut::k4K, 0},
               {kv::spl::BufferCut::kRandom, 0}, {kv::spl::BufferCut::kRandom, 333}};
  std::string expected = head + pages[0] + pages[1];
  for (const Mode& m : modes) {
    HANDLE h = Open();
    DWORD job = Start(h, u"KVJOURNAL");
    ASSERT_TRUE(WriteAll(h, head));
    for (const std::string& p : pages) {
      ASSERT_TRUE(StartPagePrinter(h));
      for (size_t at = 0; at < p.size(); at += 1500) ASSERT_TRUE(WriteAll(h, p.substr(at, 1500)));
      ASSERT_TRUE(EndPagePrinter(h));
    }
    ASSERT_TRUE(EndDocPrinter(h));

    Recorder rec;
    rec.limit = m.limit;
    g_rec = &rec;
    kv::spl::PrintOptions options;
    options.cut = m.cut;
    options.seed = 99;
    options.entries = &kRecordingEntries;
    std::string error;
    EXPECT_EQ(kv::spl::PrintJob(name_, job, options, &error), kv::spl::PrintResult::kPrinted) << error;
    g_rec = nullptr;
    EXPECT_EQ(rec.bytes, expected) << int(m.cut);
    EXPECT_EQ(rec.jobSeen, job);
    EXPECT_EQ(rec.pageStarts, (std::vector<size_t>{head.size(), head.size() + pages[0].size()}));
    EXPECT_EQ(rec.calls.front(), "StartDoc");
    std::vector<std::string> tail(rec.calls.end() - 2, rec.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"EndDoc", "Close"}));
    ClosePrinter(h);
  }
}

TEST_F(Jobs, DriverFailureAbortsAndKeepsTheJob) {
  HANDLE h = Open();
  DWORD job = Start(h, u"KVJOURNAL");
  ASSERT_TRUE(WriteAll(h, "abc"));
  ASSERT_TRUE(EndDocPrinter(h));
  Recorder rec;
  g_rec = &rec;
  kv::spl::SplDriverEntries failing = kRecordingEntries;
  failing.WritePrinter = [](HANDLE, LPVOID, DWORD, LPDWORD taken) -> BOOL {
    *taken = 0;
    return TRUE;  // no progress: must not loop
  };
  kv::spl::PrintOptions options;
  options.entries = &failing;
  std::string error;
  EXPECT_EQ(kv::spl::PrintJob(name_, job, options, &error), kv::spl::PrintResult::kFailed);
  g_rec = nullptr;
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"StartDoc", "Abort", "EndDoc", "Close"}));
  EXPECT_TRUE(Status(h, job) & JOB_STATUS_ERROR);
  ClosePrinter(h);
}

// A cancel that another process makes reaches the job's record without this
// process's store: the writer still sees it, within the poll interval.
TEST_F(Jobs, CancelMadeBesideTheStoreStopsTheWriter) {
  HANDLE h = Open();
  DWORD job = Start(h, nullptr, u"elsewhere");
  ASSERT_TRUE(WriteAll(h, "data"));
  char key[256];
  std::snprintf(key, sizeof key, "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\%s\\Jobs\\%08u",
                name_.c_str(), job);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
  const DWORD status = JOB_STATUS_SPOOLING | JOB_STATUS_DELETING;
  ASSERT_EQ(RegSetValueExA(k, "Status", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&status), sizeof status),
            ERROR_SUCCESS);
  RegCloseKey(k);
  // Writes go on being taken until the writer looks again; generous bound.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  DWORD written = 0;
  char b[1] = {'x'};
  bool refused = false;
  while (!refused && std::chrono::steady_clock::now() < until) refused = !WritePrinter(h, b, 1, &written);
  EXPECT_TRUE(refused);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_CANCELLED));
  EXPECT_FALSE(EndDocPrinter(h));
  ClosePrinter(h);
}

TEST_F(Jobs, CancelWhilePrintingAbortsTheDriverAndRemovesTheJob) {
  HANDLE h = Open();
  DWORD job = Start(h, u"KVJOURNAL");
  ASSERT_TRUE(WriteAll(h, std::string(10000, 'x')));
  ASSERT_TRUE(EndDocPrinter(h));
  kv::spl::SplDriverEntries entries = kRecordingEntries;
  entries.WritePrinter = [](HANDLE, LPVOID, DWORD n, LPDWORD taken) -> BOOL {
    g_rec->calls.push_back("Write");
    EXPECT_TRUE(SetJobW(g_rec->printerSeen, g_rec->jobSeen, 0, nullptr, JOB_CONTROL_CANCEL));
    *taken = n;
    return TRUE;
  };
  Recorder rec;
  g_rec = &rec;
  kv::spl::PrintOptions options;
  options.entries = &entries;
  options.cut = kv::spl::BufferCut::k4K;
  std::string error;
  EXPECT_EQ(kv::spl::PrintJob(name_, job, options, &error), kv::spl::PrintResult::kCancelled);
  g_rec = nullptr;
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"StartDoc", "Write", "Abort", "EndDoc", "Close"}));
  EXPECT_EQ(Status(h, job), 0xFFFFFFFFu);
  ClosePrinter(h);
}

// The spooler-side driver prints on threads of its own and EndDoc waits for
// them: a cancel that arrives then is a cancelled job, not a printed one.
TEST_F(Jobs, CancelWhileTheDriverFinishesIsReported) {
  HANDLE h = Open();
  DWORD job = Start(h, u"KVJOURNAL");
  ASSERT_TRUE(WriteAll(h, "data"));
  ASSERT_TRUE(EndDocPrinter(h));
  kv::spl::SplDriverEntries entries = kRecordingEntries;
  entries.EndDoc = [](HANDLE) {
    g_rec->calls.push_back("EndDoc");
    EXPECT_TRUE(SetJobW(g_rec->printerSeen, g_rec->jobSeen, 0, nullptr, JOB_CONTROL_CANCEL));
  };
  Recorder rec;
  g_rec = &rec;
  kv::spl::PrintOptions options;
  options.entries = &entries;
  std::string error;
  EXPECT_EQ(kv::spl::PrintJob(name_, job, options, &error), kv::spl::PrintResult::kCancelled);
  g_rec = nullptr;
  EXPECT_EQ(Status(h, job), 0xFFFFFFFFu);
  ClosePrinter(h);
}

// A database that fails for a moment (busy beyond its waits on a loaded
// machine, say) is neither a cancel nor a missing job. Wherever one read of
// the job's record fails, from the first write to its removal, the job is
// printed whole; one that goes on failing while the job prints fails it
// with the error and leaves it to print later, never cancelled.
class RecordFaults : public Jobs {
 protected:
  void TearDown() override {
    kv::spl::SetReadFault({});
    Jobs::TearDown();
  }
  // A job of two pages written in many pieces; its bytes (`seed` picks them).
  std::string Spool(HANDLE h, const char16_t* datatype, DWORD* job, int seed = 5) {
    const std::string head = RandomBytes(700, seed), a = RandomBytes(9000, seed + 1), b = RandomBytes(3000, seed + 2);
    *job = Start(h, datatype);
    EXPECT_NE(*job, 0u) << GetLastError();
    EXPECT_TRUE(WriteAll(h, head));
    for (const std::string* page : {&a, &b}) {
      EXPECT_TRUE(StartPagePrinter(h));
      for (size_t at = 0; at < page->size(); at += 1000) EXPECT_TRUE(WriteAll(h, page->substr(at, 1000)));
      EXPECT_TRUE(EndPagePrinter(h));
    }
    EXPECT_TRUE(EndDocPrinter(h)) << GetLastError();
    return head + a + b;
  }
  // The job reached the driver or the port whole, was logged printed and is
  // gone from the queue.
  void ExpectPrintedWhole(DWORD job, const std::string& sent, const std::string& got) {
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes";
    DWORD finished = 0;
    EXPECT_TRUE(kv::spl::GetFinishedJob(name_, job, &finished));
    EXPECT_EQ(finished, DWORD(JOB_STATUS_PRINTED));
    EXPECT_EQ(kv::spl::JobIds(name_), std::vector<DWORD>{});
  }
  // Prints the ready jobs; what became of `job` (kBusy when it was not taken)
  // and what reached the driver or the port.
  kv::spl::PrintResult Print(DWORD job, bool raw, std::string* got, std::string* error) {
    Recorder rec;
    g_rec = &rec;
    kv::spl::PrintOptions options;
    options.entries = &kRecordingEntries;
    options.cut = kv::spl::BufferCut::k4K;
    std::vector<kv::spl::PrintOutcome> outcomes;
    const std::string before = Port();
    kv::spl::PrintReadyJobs(name_, options, error, &outcomes);
    g_rec = nullptr;
    *got = raw ? Port().substr(before.size()) : rec.bytes;
    for (const auto& o : outcomes)
      if (o.jobId == job) {
        *error = o.error;
        return o.result;
      }
    return kv::spl::PrintResult::kBusy;
  }
};

TEST_F(RecordFaults, AFailedReadOfTheRecordIsNeitherCancelNorLoss) {
  struct Case {
    const char* value;
    const char16_t* datatype;
  } cases[] = {{"JobId", u"KVJOURNAL"}, {"Status", u"KVJOURNAL"}, {"JobId", u"RAW"}, {"Status", u"RAW"}};
  for (const Case& c : cases) {
    const bool raw = c.datatype == std::u16string(u"RAW");
    const std::string what = std::string(c.value) + (raw ? " of a raw job" : " of a journal job");
    // One failure at each read in turn, until the job makes no more reads.
    int reads = 0;
    for (;; ++reads) {
      SCOPED_TRACE(what + ", read " + std::to_string(reads) + " fails");
      HANDLE h = Open();
      kv::spl::SetReadFault({c.value, reads, 1});
      DWORD job = 0;
      const std::string sent = Spool(h, c.datatype, &job);
      std::string got, error;
      EXPECT_EQ(Print(job, raw, &got, &error), kv::spl::PrintResult::kPrinted) << error;
      const bool hit = kv::spl::ReadFaultReads() > reads;
      kv::spl::SetReadFault({});
      ExpectPrintedWhole(job, sent, got);
      ClosePrinter(h);
      if (!hit || HasFailure()) break;
    }
    EXPECT_GT(reads, 5) << what;
    if (HasFailure()) return;

    // A read that fails as often as it is tried, at the first, a middle and
    // the last read the queue runner makes: the job is not cancelled, and it
    // is printed whole, by a later queue runner when this one failed it.
    HANDLE h = Open();
    DWORD job = 0;
    std::string got, error;
    Spool(h, c.datatype, &job);
    kv::spl::SetReadFault({c.value, 1 << 30, 0});
    ASSERT_EQ(Print(job, raw, &got, &error), kv::spl::PrintResult::kPrinted) << error;
    const int printing = kv::spl::ReadFaultReads();
    for (int from : {0, printing / 2, printing - 1}) {
      SCOPED_TRACE(what + ", read " + std::to_string(from) + " of the queue runner's fails for good");
      const std::string sent = Spool(h, c.datatype, &job);
      kv::spl::SetReadFault({c.value, from, kv::spl::kRecordReadTries});
      kv::spl::PrintResult r = Print(job, raw, &got, &error);
      // The queue runner's cancel polls are timed, so this run may make
      // fewer reads than the one counted above; a failing read it did meet
      // was tried every time.
      if (kv::spl::ReadFaultReads() > from) {
        EXPECT_GE(kv::spl::ReadFaultReads(), from + kv::spl::kRecordReadTries);
      }
      kv::spl::SetReadFault({});
      EXPECT_NE(r, kv::spl::PrintResult::kCancelled) << error;
      if (r != kv::spl::PrintResult::kPrinted) {
        r = Print(job, raw, &got, &error);
        EXPECT_EQ(r, kv::spl::PrintResult::kPrinted) << error;
      } else if (!kv::spl::JobIds(name_).empty()) {
        // Printed, but its record could not be removed: the next queue
        // runner removes it without printing it again.
        std::string again;
        EXPECT_EQ(Print(job, raw, &again, &error), kv::spl::PrintResult::kBusy);
        EXPECT_EQ(again.size(), 0u);
      }
      ExpectPrintedWhole(job, sent, got);
    }
    ClosePrinter(h);
  }
}

// Jobs print in the order of submission even where the record of an earlier
// one cannot be read for a while (its every try failing, at each of the
// queue runner's reads in turn): the later job does not go first unless the
// earlier one failed (a job that fails meanwhile is passed by: one failed
// for a record it could not read is printed by the next queue runner, one
// that waits with its error stays).
TEST_F(RecordFaults, AnUnreadableRecordKeepsItsPlaceInTheQueue) {
  for (int reads = 0;; ++reads) {
    SCOPED_TRACE("read " + std::to_string(reads) + " fails for good");
    HANDLE h = Open();
    DWORD first = 0, second = 0;
    const std::string a = Spool(h, u"RAW", &first), b = Spool(h, u"RAW", &second, 50);
    kv::spl::SetReadFault({"JobId", reads, kv::spl::kRecordReadTries});
    std::string error;
    const std::string before = Port();
    kv::spl::PrintOptions options;
    std::vector<kv::spl::PrintOutcome> outcomes;
    kv::spl::PrintReadyJobs(name_, options, &error, &outcomes);
    const bool hit = kv::spl::ReadFaultReads() > reads;
    kv::spl::SetReadFault({});
    bool firstFailed = false;
    for (const auto& o : outcomes) firstFailed = firstFailed || (o.jobId == first && o.result == kv::spl::PrintResult::kFailed);
    kv::spl::PrintReadyJobs(name_, options, &error);
    const std::vector<DWORD> left = kv::spl::JobIds(name_);
    const std::string one = std::count(left.begin(), left.end(), first) ? "" : a;
    const std::string two = std::count(left.begin(), left.end(), second) ? "" : b;
    const std::string port = Port().substr(before.size());
    EXPECT_TRUE(port == one + two || (firstFailed && port == two + one))
        << (port == b + a ? "the second job went first" : "the port took other bytes");
    for (DWORD job : left) {
      kv::spl::JobData d;
      EXPECT_TRUE(kv::spl::ReadJob(name_, job, &d) && (d.status & JOB_STATUS_ERROR)) << "job " << job << " kept without an error";
      kv::spl::DeleteJob(name_, job);
    }
    ClosePrinter(h);
    if (!hit || HasFailure()) break;
  }
}

// Records that stay unreadable hold up the queue runner only for a while:
// it ends, printing nothing and cancelling nothing, and the next queue
// runner prints the jobs, in order, once their records read again.
TEST_F(RecordFaults, RecordsThatStayUnreadableDoNotHoldTheQueueRunner) {
  HANDLE h = Open();
  DWORD first = 0, second = 0;
  const std::string a = Spool(h, u"RAW", &first), b = Spool(h, u"RAW", &second, 50);
  const std::string before = Port();
  std::string error;
  kv::spl::PrintOptions options;
  kv::spl::SetReadFault({"Status", 0, -1});
  kv::spl::PrintReadyJobs(name_, options, &error);
  kv::spl::SetReadFault({});
  EXPECT_EQ(Port().size(), before.size());
  EXPECT_EQ(kv::spl::JobIds(name_), (std::vector<DWORD>{first, second}));
  kv::spl::PrintReadyJobs(name_, options, &error);
  EXPECT_TRUE(Port().substr(before.size()) == a + b);
  ClosePrinter(h);
}

// A job restarted while it prints is printed once more; the driver sees the
// restart at its end, as the spooler-side driver looks for it there.
TEST_F(Jobs, RestartWhilePrintingPrintsAgain) {
  HANDLE h = Open();
  DWORD job = Start(h, u"KVJOURNAL");
  ASSERT_TRUE(WriteAll(h, "data"));
  ASSERT_TRUE(EndDocPrinter(h));
  static DWORD statusAtEnd;
  static int restarts;
  statusAtEnd = 0;
  restarts = 0;
  kv::spl::SplDriverEntries entries = kRecordingEntries;
  entries.EndDoc = [](HANDLE) {
    if (restarts++ == 0) {
      EXPECT_TRUE(SetJobW(g_rec->printerSeen, g_rec->jobSeen, 0, nullptr, JOB_CONTROL_RESTART));
    }
    DWORD needed = 0;
    GetJobW(g_rec->printerSeen, g_rec->jobSeen, 1, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed);
    if (GetJobW(g_rec->printerSeen, g_rec->jobSeen, 1, buf.data(), needed, &needed))
      statusAtEnd = reinterpret_cast<JOB_INFO_1W*>(buf.data())->Status;
  };
  Recorder rec;
  g_rec = &rec;
  kv::spl::PrintOptions options;
  options.entries = &entries;
  std::string error;
  EXPECT_EQ(kv::spl::PrintJob(name_, job, options, &error), kv::spl::PrintResult::kPrinted) << error;
  EXPECT_TRUE(statusAtEnd & JOB_STATUS_RESTART);
  EXPECT_TRUE(Status(h, job) & JOB_STATUS_RESTART);
  EXPECT_EQ(kv::spl::PrintReadyJobs(name_, options, &error), 1) << error;
  g_rec = nullptr;
  EXPECT_FALSE(statusAtEnd & JOB_STATUS_RESTART);
  EXPECT_EQ(rec.bytes, "datadata");
  EXPECT_EQ(Status(h, job), 0xFFFFFFFFu);
  ClosePrinter(h);
}

// The events file lies in the root like any file: a damaged one fails the
// job clearly and is never followed out of the spool file.
TEST_F(Jobs, DamagedJobEventsFailTheJob) {
  auto record = [](uint32_t kind, uint64_t offset) {
    std::string r(12, '\0');
    for (int i = 0; i < 4; ++i) r[i] = static_cast<char>(kind >> (8 * i));
    for (int i = 0; i < 8; ++i) r[4 + i] = static_cast<char>(offset >> (8 * i));
    return r;
  };
  struct Case {
    const char* what;
    std::string events;
  } cases[] = {
      {"cut record", record(1, 4).substr(0, 7)},
      {"past the end", record(2, 0) + record(1, 5000)},
      {"unknown kind", record(9, 2)},
      {"going back", record(1, 4) + record(2, 2)},
  };
  for (const Case& c : cases) {
    HANDLE h = Open();
    DWORD job = Start(h, u"KVJOURNAL");
    ASSERT_TRUE(WriteAll(h, "data"));
    ASSERT_TRUE(EndDocPrinter(h));
    char name[32];
    std::snprintf(name, sizeof name, "\\%05u.EVT", job);
    std::ofstream(kv::MapPath((kv::spl::SpoolFolder() + name).c_str()), std::ios::binary | std::ios::trunc) << c.events;
    Recorder rec;
    g_rec = &rec;
    kv::spl::PrintOptions options;
    options.entries = &kRecordingEntries;
    std::string error;
    EXPECT_EQ(kv::spl::PrintJob(name_, job, options, &error), kv::spl::PrintResult::kFailed) << c.what;
    EXPECT_NE(error.find("damaged"), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(rec.calls.empty()) << c.what;
    g_rec = nullptr;
    ClosePrinter(h);
  }
}

// The spooler-side driver's own threads read and control the job while the
// spooler's thread still writes it through the same handle.
TEST_F(Jobs, JobCanBeReadAndControlledWhileItIsWritten) {
  HANDLE h = Open();
  DWORD job = Start(h, u"KVJOURNAL");
  ASSERT_NE(job, 0u);
  std::string page = RandomBytes(512, 5);
  std::thread writer([&] {
    for (int i = 0; i < 50; ++i) {
      EXPECT_TRUE(StartPagePrinter(h));
      EXPECT_TRUE(WriteAll(h, page));
      EXPECT_TRUE(EndPagePrinter(h));
    }
  });
  DWORD lastPages = 0;
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(SetJobW(h, job, 0, nullptr, i % 2 ? JOB_CONTROL_RESUME : JOB_CONTROL_PAUSE));
    DWORD needed = 0;
    GetJobW(h, job, 1, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed);
    ASSERT_TRUE(GetJobW(h, job, 1, buf.data(), needed, &needed));
    DWORD pages = reinterpret_cast<JOB_INFO_1W*>(buf.data())->TotalPages;
    EXPECT_GE(pages, lastPages);
    lastPages = pages;
  }
  writer.join();
  ASSERT_TRUE(EndDocPrinter(h));
  EXPECT_EQ(Status(h, job) & JOB_STATUS_PAUSED, 0u);
  kv::spl::JobData data;
  ASSERT_TRUE(kv::spl::ReadJob(name_, job, &data));
  EXPECT_EQ(data.size, 50u * page.size());
  ClosePrinter(h);
}

// Jobs started at once from many threads, each removed as soon as it is
// spooled: every job gets an id of its own, and ids keep rising, so that a
// job's id says where it stands in the queue even while earlier jobs go.
TEST_F(Jobs, IdsStayUniqueAndRisingWhileJobsComeAndGo) {
  constexpr int kThreads = 8, kJobs = 30;
  std::vector<std::vector<DWORD>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      HANDLE h = Open();
      for (int i = 0; i < kJobs; ++i) {
        DWORD job = Start(h);
        if (!job) {
          ADD_FAILURE() << "StartDocPrinter failed: " << GetLastError();
          break;
        }
        WriteAll(h, "x");
        EndDocPrinter(h);
        SetJobW(h, job, 0, nullptr, JOB_CONTROL_CANCEL);
        ids[t].push_back(job);
      }
      ClosePrinter(h);
    });
  }
  for (auto& th : threads) th.join();
  std::vector<DWORD> all;
  for (int t = 0; t < kThreads; ++t) {
    for (size_t i = 1; i < ids[t].size(); ++i) EXPECT_GT(ids[t][i], ids[t][i - 1]) << "thread " << t;
    all.insert(all.end(), ids[t].begin(), ids[t].end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an id given twice";
  EXPECT_EQ(all.size(), size_t{kThreads * kJobs});
}

}  // namespace
