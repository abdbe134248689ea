// The spooler under stress: ports that cannot be written or never drain,
// writers and queue runners that die, several queue runners at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/files/kvpath.h"
#include "platform/registry/kvregistry.h"
#include "platform/spooler/kvqueue.h"
#include "platform/spooler/tests/spooler_fixture.h"
#include "platform/testing/kvtest_process.h"

namespace {

namespace fs = std::filesystem;
using kv::spl::PrintResult;

// The bytes the peer program writes (spl_peer.cpp).
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

class Recovery : public kv::test::PrinterTest {
 protected:
  void SetUp() override {
    PrinterTest::SetUp();
    // Ports give up after a second without progress.
    HKEY key = nullptr;
    std::string path = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + name_;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    DWORD seconds = 1;
    RegSetValueExA(key, "TransmissionRetryTimeout", 0, REG_DWORD, reinterpret_cast<BYTE*>(&seconds), sizeof seconds);
    RegCloseKey(key);
    port_path_ = kv::spl::PortFilePath(port_);
    fs::create_directories(fs::path(port_path_).parent_path());
  }

  DWORD Spool(const std::string& data) {
    HANDLE h = Open();
    DOC_INFO_1W di{const_cast<char16_t*>(u"doc"), nullptr, nullptr};
    DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<BYTE*>(&di));
    EXPECT_NE(job, 0u);
    EXPECT_TRUE(WriteAll(h, data));
    EXPECT_TRUE(EndDocPrinter(h));
    ClosePrinter(h);
    return job;
  }
  kv::spl::JobData Job(DWORD id) {
    kv::spl::JobData d;
    if (!kv::spl::ReadJob(name_, id, &d)) d.id = 0;
    return d;
  }
  std::string StatusText(DWORD id) {
    HANDLE h = Open();
    DWORD needed = 0;
    GetJobW(h, id, 1, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed ? needed : 1);
    std::string text;
    if (GetJobW(h, id, 1, buf.data(), needed, &needed)) {
      const auto* info = reinterpret_cast<const JOB_INFO_1W*>(buf.data());
      for (const WCHAR* c = info->pStatus; c && *c; ++c) text.push_back(static_cast<char>(*c));
    }
    ClosePrinter(h);
    return text;
  }
  // What lies in the spool folder besides the queue locks.
  std::vector<std::string> SpoolFolderFiles() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kv::MapPath(kv::spl::SpoolFolder().c_str()), ec)) {
      std::string n = e.path().filename().string();
      if (n.size() < 4 || n.substr(n.size() - 4) != ".LCK") out.push_back(n);
    }
    return out;
  }
  std::string PortBytes() { return kv::test::FileBytes(port_path_); }

  std::string port_path_;
};

// Every fault of the port fails the job in words, keeps it with its error,
// and does so every time.
TEST_F(Recovery, PortFaultsFailTheJobAndKeepIt) {
  struct Case {
    const char* what;
    void (*make)(const std::string& port);
    const char* words;
  };
  const Case cases[] = {
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, "is a folder"},
      {"under a file",
       [](const std::string& p) {
         fs::remove_all(fs::path(p).parent_path());
         std::ofstream(fs::path(p).parent_path().string()) << "a file";
       },
       "a file stands where the folder"},
      {"a full disk", [](const std::string& p) { fs::create_symlink("/dev/full", p); }, "is full"},
      {"a pipe nobody reads", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "nothing reads"},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      std::error_code ec;
      fs::remove_all(port_path_, ec);
      fs::remove(fs::path(port_path_).parent_path(), ec);  // a file in the folder's place
      fs::create_directories(fs::path(port_path_).parent_path(), ec);
      c.make(port_path_);
      DWORD job = Spool(Pattern(5000));
      std::string error;
      EXPECT_EQ(kv::spl::PrintJob(name_, job, {}, &error), PrintResult::kFailed);
      EXPECT_NE(error.find(c.words), std::string::npos) << error;
      kv::spl::JobData d = Job(job);
      ASSERT_EQ(d.id, job) << "the failed job is kept";
      EXPECT_TRUE(d.status & JOB_STATUS_ERROR);
      EXPECT_FALSE(d.status & JOB_STATUS_PRINTING);
      EXPECT_EQ(StatusText(job), error);
      // Ready jobs pass it by; it waits for a restart.
      EXPECT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error), 0);
      kv::spl::DeleteJob(name_, job);
      fs::remove_all(port_path_, ec);
    }
  }
}

// A pipe whose reader stops reading, or goes away, fails the job within the
// timeout instead of hanging (or ending the process with SIGPIPE).
TEST_F(Recovery, PipeThatStopsOrClosesFailsTheJob) {
  for (bool closes : {false, true}) {
    SCOPED_TRACE(closes ? "reader closes" : "reader stops");
    std::error_code ec;
    fs::remove_all(port_path_, ec);
    ASSERT_EQ(::mkfifo(port_path_.c_str(), 0600), 0);
    int reader = ::open(port_path_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::atomic<bool> done{false};
    std::thread t([&] {
      if (!closes) {
        while (!done) ::usleep(1000);
        return;
      }
      // Reads a little, then goes.
      char buf[100];
      for (int i = 0; i < 2000; ++i) {
        if (::read(reader, buf, sizeof buf) > 0) break;
        ::usleep(1000);
      }
      ::close(reader);
    });
    DWORD job = Spool(Pattern(300000));  // more than a pipe holds
    std::string error;
    EXPECT_EQ(kv::spl::PrintJob(name_, job, {}, &error), PrintResult::kFailed);
    EXPECT_NE(error.find(closes ? "stopped reading" : "took no data"), std::string::npos) << error;
    EXPECT_TRUE(Job(job).status & JOB_STATUS_ERROR);
    done = true;
    t.join();
    if (!closes) ::close(reader);
    kv::spl::DeleteJob(name_, job);
  }
}

// A job that fails part way is taken back out of a port file: what earlier
// jobs left stays whole, and the next job follows it.
TEST_F(Recovery, FailedJobIsTakenBackOutOfThePortFile) {
  const std::string first = Pattern(7000), second = std::string(9000, 'S'), third = "third job";
  DWORD a = Spool(first), b = Spool(second);
  std::string error;
  ASSERT_EQ(kv::spl::PrintJob(name_, a, {}, &error), PrintResult::kPrinted) << error;
  kv::spl::SetWriteKnob({1000, 3000});
  EXPECT_EQ(kv::spl::PrintJob(name_, b, {}, &error), PrintResult::kFailed);
  kv::spl::SetWriteKnob({});
  EXPECT_EQ(PortBytes(), first);
  Spool(third);
  EXPECT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error), 1) << error;
  EXPECT_EQ(PortBytes(), first + third);
  // Restarted, the failed job prints whole.
  HANDLE h = Open();
  ASSERT_TRUE(SetJobW(h, b, 0, nullptr, JOB_CONTROL_RESTART));
  ClosePrinter(h);
  EXPECT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error), 1) << error;
  EXPECT_EQ(PortBytes(), first + third + second);
  DWORD finished = 0;
  EXPECT_TRUE(kv::spl::GetFinishedJob(name_, b, &finished));
  EXPECT_EQ(finished, DWORD(JOB_STATUS_PRINTED));
}

// The records of a job cut off while it printed name the file its bytes went
// to; taking the bytes back touches only the printer's own port file as it
// is resolved now, never a file that the records name (outside the root or
// in it), nor one that the port folder only links to.
TEST_F(Recovery, CutOffJobRecordsCutNoOtherFile) {
  const std::string outside = root_.path() + "-victim";
  const std::string inside = kv::MapPath("C:\\Windows\\System32\\victim.so");
  const std::string body = "must stay whole";
  enum class Link { kNone, kSymbolic, kHard };  // what the port file is to the target
  struct Case {
    const char* what;
    std::string target;  // the file the records point at ("PortFile" names it)
    const char* output;  // value "OutputFile"
    Link link;
  };
  const Case cases[] = {
      {"a file outside the root", outside, "", Link::kNone},
      {"a module in the root", inside, "", Link::kNone},
      {"an output file outside the ports folder", inside, "C:\\Windows\\System32\\victim.so", Link::kNone},
      {"a port file that links elsewhere", outside, "", Link::kSymbolic},
      {"a port file hard-linked elsewhere", inside, "", Link::kHard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(c.target, std::ios::binary) << body; }
    std::error_code ec;
    fs::remove(port_path_, ec);
    if (c.link == Link::kHard) fs::create_hard_link(c.target, port_path_);
    if (c.link == Link::kSymbolic) fs::create_symlink(c.target, port_path_);
    DWORD job = Spool("spooled");
    struct stat st{};
    ASSERT_EQ(::stat(c.target.c_str(), &st), 0);
    std::vector<uint8_t> start(24, 0);
    for (int i = 0; i < 8; ++i) {
      start[8 + i] = static_cast<uint8_t>(static_cast<uint64_t>(st.st_dev) >> (8 * i));
      start[16 + i] = static_cast<uint8_t>(static_cast<uint64_t>(st.st_ino) >> (8 * i));
    }
    char id[16];
    std::snprintf(id, sizeof id, "%08u", job);
    const std::string path = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + name_ + "\\Jobs\\" + id;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    const DWORD printing = JOB_STATUS_PRINTING;
    RegSetValueExA(key, "Status", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&printing), sizeof printing);
    RegSetValueExA(key, "PortFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.target.c_str()),
                   static_cast<DWORD>(c.target.size() + 1));
    RegSetValueExA(key, "PortStart", 0, REG_BINARY, start.data(), static_cast<DWORD>(start.size()));
    RegSetValueExA(key, "OutputFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.output),
                   static_cast<DWORD>(std::strlen(c.output) + 1));
    RegCloseKey(key);
    // Recovery runs; printing the job again may append to its output, but
    // nothing cuts the target back.
    std::string error;
    kv::spl::PrintReadyJobs(name_, {}, &error);
    const std::string now = kv::test::FileBytes(c.target);
    EXPECT_EQ(now.substr(0, body.size()), body) << "the target was cut: \"" << now << "\"";
    kv::spl::DeleteJob(name_, job);
    fs::remove(port_path_, ec);
    fs::remove(c.target, ec);
  }
}

// A port value that names no port (a module of the driver, a file elsewhere)
// fails the job in words when it prints, and that file is left alone.
TEST_F(Recovery, PortValueThatIsNoPortFailsTheJob) {
  const std::string victim = kv::MapPath("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\kvjob.so");
  fs::create_directories(fs::path(victim).parent_path());
  for (const char* port : {"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\kvjob.so", "C:\\Ports\\..\\x.prn", ""}) {
    SCOPED_TRACE(port);
    { std::ofstream(victim, std::ios::binary) << "module"; }
    DWORD job = Spool("spooled");
    const std::string key = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + name_;
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &h), ERROR_SUCCESS);
    RegSetValueExA(h, "Port", 0, REG_SZ, reinterpret_cast<const BYTE*>(port),
                   static_cast<DWORD>(std::strlen(port) + 1));
    RegCloseKey(h);
    std::string error;
    EXPECT_EQ(kv::spl::PrintJob(name_, job, {}, &error), PrintResult::kFailed);
    EXPECT_NE(error.find("a port is a device name such as LPT1:"), std::string::npos) << error;
    EXPECT_EQ(kv::test::FileBytes(victim), "module");
    kv::spl::DeleteJob(name_, job);
  }
}

// A writer that dies leaves a job being spooled that can never end: the
// next queue runner cancels it and removes its files.
TEST_F(Recovery, JobOfADeadWriterIsCancelled) {
  kv::test::Process writer({KV_SPL_PEER, "write", name_, "5000", "die"});
  std::string line = writer.ReadLine();
  ASSERT_EQ(line.rfind("job ", 0), 0u) << line;
  DWORD job = static_cast<DWORD>(std::stoul(line.substr(4)));
  EXPECT_EQ(writer.Wait(), 128 + SIGKILL);
  EXPECT_TRUE(Job(job).status & JOB_STATUS_SPOOLING);
  std::string error;
  std::vector<kv::spl::PrintOutcome> outcomes;
  EXPECT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error, &outcomes), 0) << error;
  EXPECT_TRUE(outcomes.empty());
  EXPECT_EQ(Job(job).id, 0u);
  EXPECT_TRUE(SpoolFolderFiles().empty());
  EXPECT_EQ(PortBytes(), "");
}

// A dead writer's job that cannot be removed (no record can be changed):
// the queue runner says so and ends, and a later one removes it.
TEST_F(Recovery, JobThatCannotBeRecoveredIsPassedByWithWords) {
  kv::test::Process writer({KV_SPL_PEER, "write", name_, "5000", "die"});
  std::string line = writer.ReadLine();
  ASSERT_EQ(line.rfind("job ", 0), 0u) << line;
  const DWORD job = static_cast<DWORD>(std::stoul(line.substr(4)));
  EXPECT_EQ(writer.Wait(), 128 + SIGKILL);
  const DWORD fine = Spool("fine");
  kv::test::Process runner({KV_SPL_PEER, "run-queue-unwritable", name_});
  const std::string said = runner.ReadAll(60000);
  EXPECT_EQ(runner.Wait(10000), 0) << said;
  const std::string failed = std::to_string(job) + " failed job " + std::to_string(job) +
                             ", whose writer died, cannot be recovered: the disk is full";
  EXPECT_NE(said.find(failed), std::string::npos) << said;
  EXPECT_TRUE(Job(job).status & JOB_STATUS_SPOOLING);
  // The job after it is not printed: it could not be marked printed.
  EXPECT_NE(said.find(std::to_string(fine) + " failed job " + std::to_string(fine) +
                      " cannot be printed: the disk is full"),
            std::string::npos)
      << said;
  EXPECT_EQ(PortBytes(), "");
  std::string error;
  EXPECT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error), 1) << error;
  EXPECT_EQ(PortBytes(), "fine");
  EXPECT_TRUE(kv::spl::JobIds(name_).empty());
  EXPECT_TRUE(SpoolFolderFiles().empty());
}

// A queue runner that dies while it prints: its bytes are taken back out of the
// port, its temporary folder goes, and the job prints again, once, whole.
TEST_F(Recovery, JobOfADeadQueueRunnerIsRestartedWhole) {
  const std::string before = "an earlier job\n";
  DWORD first = Spool(before);
  std::string error;
  ASSERT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error), 1) << error;
  const std::string data = Pattern(200000);
  DWORD job = Spool(data);
  kv::test::Process runner({KV_SPL_PEER, "die-printing", name_, std::to_string(job)});
  EXPECT_EQ(runner.Wait(), 128 + SIGKILL);
  EXPECT_TRUE(Job(job).status & JOB_STATUS_PRINTING);
  EXPECT_GT(PortBytes().size(), before.size());
  char tmp[32];
  std::snprintf(tmp, sizeof tmp, "\\%05u.TMP", job);
  EXPECT_TRUE(fs::exists(kv::MapPath((kv::spl::SpoolFolder() + tmp).c_str())));
  std::vector<kv::spl::PrintOutcome> outcomes;
  EXPECT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error, &outcomes), 1) << error;
  EXPECT_EQ(PortBytes(), before + data);
  EXPECT_EQ(Job(job).id, 0u);
  EXPECT_TRUE(SpoolFolderFiles().empty());
  (void)first;
}

// A queue runner that dies after it marked its job finished but before it
// removed it: the next queue runner removes the job and keeps what became of
// it, instead of leaving it in the queue for ever.
TEST_F(Recovery, JobMarkedFinishedByADeadQueueRunnerIsRemoved) {
  for (DWORD finished : {DWORD{JOB_STATUS_PRINTED}, DWORD{JOB_STATUS_DELETED}}) {
    SCOPED_TRACE(finished);
    DWORD job = Spool("printed already");
    char id[16];
    std::snprintf(id, sizeof id, "%08u", job);
    std::string path = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + name_ + "\\Jobs\\" + id;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    RegSetValueExA(key, "Status", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&finished), sizeof finished);
    RegCloseKey(key);
    std::string error;
    std::vector<kv::spl::PrintOutcome> outcomes;
    EXPECT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error, &outcomes), 0) << error;
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(Job(job).id, 0u);
    EXPECT_TRUE(SpoolFolderFiles().empty());
    DWORD status = 0;
    EXPECT_TRUE(kv::spl::GetFinishedJob(name_, job, &status));
    EXPECT_EQ(status, finished);
    EXPECT_EQ(PortBytes(), "");
  }
}

// A job that keeps killing its queue runner is not tried for ever.
TEST_F(Recovery, JobThatKeepsDyingIsKeptWithAnError) {
  DWORD job = Spool(Pattern(100000));
  std::string error;
  for (int i = 0; i < 3; ++i) {
    kv::test::Process runner({KV_SPL_PEER, "die-printing", name_, std::to_string(job)});
    EXPECT_EQ(runner.Wait(), 128 + SIGKILL) << "round " << i;
  }
  EXPECT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error), 0);
  kv::spl::JobData d = Job(job);
  ASSERT_EQ(d.id, job);
  EXPECT_TRUE(d.status & JOB_STATUS_ERROR);
  EXPECT_FALSE(d.status & JOB_STATUS_PRINTING);
  EXPECT_NE(d.statusText.find("stopped 3 times"), std::string::npos) << d.statusText;
  EXPECT_EQ(PortBytes(), "");
}

// Jobs print in the order they were submitted: a job still being spooled by
// another process holds up the jobs after it, and the queue runner says so.
TEST_F(Recovery, EarlierJobStillSpooledIsWaitedFor) {
  kv::test::Process writer({KV_SPL_PEER, "write", name_, "3000", "hold"});
  std::string line = writer.ReadLine();
  ASSERT_EQ(line.rfind("job ", 0), 0u) << line;
  DWORD held = static_cast<DWORD>(std::stoul(line.substr(4)));
  ASSERT_EQ(writer.ReadLine(), "holding");
  DWORD later = Spool("the later job");
  ASSERT_GT(later, held);
  std::atomic<bool> told{false};
  kv::spl::PrintOptions o;
  o.progress = [&](const kv::spl::PrintProgress& p) {
    if (p.stage == kv::spl::PrintProgress::kWaitingForJob && p.jobId == held && !told.exchange(true))
      std::ofstream(kv::RootPath() + "/release") << "go";
  };
  std::string error;
  EXPECT_EQ(kv::spl::PrintReadyJobs(name_, o, &error), 2) << error;
  EXPECT_TRUE(told);
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_EQ(PortBytes(), Pattern(3000) + "the later job");
}

// A queue runner that looks at a job just as its writer ends the document
// takes it for what it is then, a job ready to print, not for a job whose
// writer is gone: writers of other processes end documents one after another
// while queue runners look at the jobs without pause, and every job prints.
TEST_F(Recovery, DocumentEndingWhileTheQueueRunsPrints) {
  constexpr int kJobs = 100;
  std::atomic<bool> writing{true};
  std::vector<DWORD> jobs;
  std::thread writers([&] {
    for (int i = 0; i < kJobs; ++i) {
      kv::test::Process writer({KV_SPL_PEER, "write", name_, "100", "end"});
      std::string line = writer.ReadLine();
      EXPECT_EQ(writer.Wait(), 0) << line;
      if (line.rfind("job ", 0) == 0) jobs.push_back(static_cast<DWORD>(std::stoul(line.substr(4))));
    }
    writing = false;
  });
  // Each queue run looks at every job of the printer first; the job asked
  // for is none, so that nothing is printed meanwhile.
  std::string error;
  while (writing) kv::spl::PrintJob(name_, 0xFFFFFFF0u, {}, &error);
  writers.join();
  ASSERT_EQ(jobs.size(), size_t{kJobs});
  EXPECT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error), kJobs) << error;
  int gone = 0;
  for (DWORD job : jobs) {
    DWORD status = 0;
    gone += kv::spl::GetFinishedJob(name_, job, &status) && status != JOB_STATUS_PRINTED;
  }
  EXPECT_EQ(gone, 0) << "jobs taken for those of a writer that died";
  std::string all;
  for (int i = 0; i < kJobs; ++i) all += Pattern(100);
  EXPECT_TRUE(PortBytes() == all) << PortBytes().size() << " bytes on the port";
}

// Several queue runners of one printer at once: one prints at a time, every job
// once, in submission order.
TEST_F(Recovery, QueueRunnersAtOnceTakeTurns) {
  std::string expected;
  for (int i = 0; i < 8; ++i) {
    std::string data = std::string(20000 + 1000 * i, static_cast<char>('A' + i));
    expected += data;
    Spool(data);
  }
  std::atomic<int> printed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      std::string error;
      printed += kv::spl::PrintReadyJobs(name_, {}, &error);
    });
  kv::test::Process other({KV_SPL_PEER, "run-queue", name_});
  std::string lines = other.ReadAll();
  EXPECT_EQ(other.Wait(), 0);
  for (auto& t : threads) t.join();
  int byPeer = 0;
  for (size_t at = 0; (at = lines.find(" printed", at)) != std::string::npos; ++at) ++byPeer;
  EXPECT_EQ(printed + byPeer, 8) << lines;
  EXPECT_EQ(PortBytes(), expected);
}

// A job whose events are damaged is removed, once, with words that name it
// and its files; the other jobs print.
TEST_F(Recovery, DamagedJobIsRemovedWithWordsAndPassedBy) {
  DWORD damaged = Spool("damaged"), fine = Spool("fine");
  char name[16];
  std::snprintf(name, sizeof name, "\\%05u.EVT", damaged);
  const std::string events = kv::MapPath((kv::spl::SpoolFolder() + name).c_str());
  std::ofstream(events, std::ios::binary) << "12345";
  std::string error;
  std::vector<kv::spl::PrintOutcome> outcomes;
  EXPECT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error, &outcomes), 1);
  EXPECT_EQ(PortBytes(), "fine");
  EXPECT_EQ(Job(fine).id, 0u);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].jobId, damaged);
  EXPECT_EQ(outcomes[0].result, kv::spl::PrintResult::kFailed);
  const std::string words = outcomes[0].error;
  EXPECT_NE(words.find("job " + std::to_string(damaged) + " of printer \"" + name_ + "\" is damaged"),
            std::string::npos)
      << words;
  EXPECT_NE(words.find(events), std::string::npos) << words;
  EXPECT_NE(words.find("it was removed from the spooler"), std::string::npos) << words;
  EXPECT_TRUE(kv::spl::JobIds(name_).empty());
  EXPECT_FALSE(fs::exists(events));
  DWORD finished = 0;
  EXPECT_TRUE(kv::spl::GetFinishedJob(name_, damaged, &finished));
  EXPECT_EQ(finished, static_cast<DWORD>(JOB_STATUS_DELETED));
  EXPECT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error), 0);
}

// Spool files of no job (their writer died before its record was made, or
// while it removed the job) go; a record without its id goes with them; a
// file being made by a live writer stays.
TEST_F(Recovery, FilesOfNoJobAreRemoved) {
  const std::string folder = kv::MapPath(kv::spl::SpoolFolder().c_str());
  fs::create_directories(folder);
  for (const char* n : {"00777.SPL", "00777.EVT"}) std::ofstream(folder + "/" + n) << "left";
  // A file a writer makes under its own name before it names it: left over
  // when that process is gone, not while it lives.
  kv::test::Process gone({"/bin/true"});
  const int dead = static_cast<int>(gone.pid());
  gone.Wait();
  std::ofstream(folder + "/~" + std::to_string(dead) + "-0.NEW") << "unnamed";
  const std::string live = "~" + std::to_string(::getpid()) + "-99.NEW";
  std::ofstream(folder + "/" + live) << "being made";
  HKEY key = nullptr;
  std::string jobKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + name_ + "\\Jobs\\00000779";
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, jobKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "Document", 0, REG_SZ, reinterpret_cast<const BYTE*>("half"), 5);
  RegCloseKey(key);
  std::ofstream(folder + "/00779.SPL") << "half";
  std::string error;
  EXPECT_EQ(kv::spl::PrintReadyJobs(name_, {}, &error), 0);
  EXPECT_EQ(SpoolFolderFiles(), std::vector<std::string>{live});
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, jobKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
}

// The spooler-side driver keeps its temporary files in a folder of the job's,
// which goes when the job has printed.
TEST_F(Recovery, DriverGetsATemporaryFolderOfTheJob) {
  HANDLE h = Open();
  DOC_INFO_1W di{const_cast<char16_t*>(u"doc"), nullptr, const_cast<char16_t*>(u"KVJOURNAL")};
  DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<BYTE*>(&di));
  ASSERT_TRUE(WriteAll(h, "data"));
  ASSERT_TRUE(EndDocPrinter(h));
  ClosePrinter(h);
  static std::string seen;
  seen.clear();
  kv::spl::SplDriverEntries e;
  e.StartDoc = [](HANDLE, DWORD) -> HANDLE {
    char path[MAX_PATH] = {};
    GetTempPathA(sizeof path, path);
    seen = path;
    char file[MAX_PATH] = {};
    EXPECT_NE(GetTempFileNameA(path, "DSP", 0, file), 0u);  // usable, and left behind on purpose
    DeleteFileA(file);
    return reinterpret_cast<HANDLE>(1);
  };
  e.StartPage = e.EndPage = [](HANDLE) -> BOOL { return TRUE; };
  e.EndDoc = e.Close = e.Abort = [](HANDLE) {};
  e.WritePrinter = [](HANDLE, LPVOID, DWORD n, LPDWORD taken) -> BOOL {
    *taken = n;
    return TRUE;
  };
  kv::spl::PrintOptions o;
  o.entries = &e;
  std::string error;
  ASSERT_EQ(kv::spl::PrintJob(name_, job, o, &error), PrintResult::kPrinted) << error;
  char id[16];
  std::snprintf(id, sizeof id, "%05u.TMP\\", job);
  EXPECT_EQ(seen, kv::spl::SpoolFolder() + "\\" + id);
  EXPECT_FALSE(fs::exists(kv::MapPath(seen.c_str())));
  // Other threads keep the root's temporary folder.
  char path[MAX_PATH] = {};
  GetTempPathA(sizeof path, path);
  EXPECT_STREQ(path, "C:\\Windows\\Temp\\");
}

}  // namespace
