// Runs killed at random points, and runs interrupted by the user.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

#include "tests/reliability/runs.h"

namespace runs {
namespace {

// Twenty runs, each killed with SIGKILL at a random moment (some finish
// first), then one more: it prints, nothing is left stuck or behind, and the
// port holds whole jobs only.
TEST_F(KvPrintRuns, KilledRunsLeaveNothingStuck) {
  std::mt19937 rng(39);
  int finished = 0;
  for (int i = 0; i < 20; ++i) {
    std::string err;
    auto p = Start({DrawingFile(1 + i % 4)}, &err);
    const int after = static_cast<int>(rng() % 1000);
    if (p->Wait(after) == 0) ++finished;  // Wait kills what still runs then
  }
  Outcome last = Print({DrawingFile(5)});
  EXPECT_EQ(last.status, 0) << last.said;
  // A job whose queue runner was killed three times is kept with its error
  // (and its spool files, to be printed again); nothing else stays.
  std::vector<std::string> kept;
  for (const kv::spl::JobData& j : Jobs()) {
    EXPECT_FALSE(j.status & (JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING)) << "job " << j.id << " is stuck";
    EXPECT_TRUE(j.status & JOB_STATUS_ERROR) << "job " << j.id << " waits without a reason";
    char name[16];
    for (const char* type : {"SPL", "EVT"}) {
      std::snprintf(name, sizeof name, "\\%05u.%s", static_cast<unsigned>(j.id), type);
      kept.push_back(kv::spl::SpoolFolder() + name);
    }
  }
  std::vector<std::string> left = LeftoverFiles();
  std::sort(left.begin(), left.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
  kvdecode::Document doc;
  std::string error;
  EXPECT_TRUE(DecodePort(&doc, &error)) << error;
  EXPECT_TRUE(doc.complete);
  ASSERT_FALSE(doc.pages.empty());
  EXPECT_EQ(SquaresPerPage(doc).back(), 5);
  std::printf("%d of 20 runs finished before their kill; %zu sheets on the port\n", finished, doc.pages.size());
}

// SIGINT while the job waits for its port, SIGTERM while it is spooled:
// kvprint cancels its job and ends with 128 + the signal; nothing is left.
TEST_F(KvPrintRuns, SignalsCancelTheJob) {
  Outcome first = Print({DrawingFile(1)});
  ASSERT_EQ(first.status, 0) << first.said;
  const std::vector<uint8_t> earlier = PortBytes();
  {
    // A pipe that nobody reads keeps the job printing (for the port's 90 s);
    // the port file with the earlier job is put aside meanwhile.
    ASSERT_EQ(std::rename(PortPath().c_str(), (PortPath() + ".kept").c_str()), 0);
    ASSERT_EQ(::mkfifo(PortPath().c_str(), 0600), 0);
    std::string err;
    auto p = Start({DrawingFile(2)}, &err);
    ASSERT_TRUE(WaitUntilSaid(err, "spooled"));
    p->Signal(SIGINT);
    Outcome r = Finish(*p, err, 30000);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.said;
    EXPECT_NE(r.said.find("job " + std::to_string(r.job) + " cancelled"), std::string::npos) << r.said;
    std::remove(PortPath().c_str());
    ASSERT_EQ(std::rename((PortPath() + ".kept").c_str(), PortPath().c_str()), 0);
  }
  {
    std::string err;
    auto p = Start({"--pages", "30"}, &err);
    ASSERT_TRUE(WaitUntilSaid(err, "page 2"));
    p->Signal(SIGTERM);
    Outcome r = Finish(*p, err, 30000);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.said;
  }
  EXPECT_EQ(PortBytes(), earlier);
  {
    // While the printer's bytes go to the port file: the spooler side
    // closes the job (with its cancel mark when a page was open), and the
    // port still reads. Sheets at 720 dpi take long enough for the signal
    // to come while they print; one that still comes after the last sheet
    // reached the port leaves a job that printed, and kvprint says so.
    std::string err;
    auto p = Start({"--pages", "10", "--quality", "Fine"}, &err);
    ASSERT_TRUE(WaitUntilSaid(err, "sent to the printer's port"));
    p->Signal(SIGINT);
    Outcome r = Finish(*p, err, 60000);
    if (r.said.find("the cancel came after its last sheet") != std::string::npos)
      EXPECT_EQ(r.status, 0) << r.said;
    else
      EXPECT_EQ(r.status, 128 + SIGINT) << r.said;
    kvdecode::Document doc;
    std::string error;
    EXPECT_TRUE(DecodePort(&doc, &error)) << error;
    EXPECT_TRUE(doc.complete);
  }
  Outcome after = Print({DrawingFile(3)});
  EXPECT_EQ(after.status, 0) << after.said;
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(LeftoverFiles(), std::vector<std::string>{});
  kvdecode::Document doc;
  std::string error;
  EXPECT_TRUE(DecodePort(&doc, &error)) << error;
  ASSERT_FALSE(doc.pages.empty());
  EXPECT_EQ(SquaresPerPage(doc).back(), 3);
}

// A text of one word of two million letters is cut into lines as quickly as
// any text of its length: its pages are spooled while the run is watched,
// and a signal ends the run whether it paginates or spools.
TEST_F(KvPrintRuns, AnEndlessWordIsPaginatedAndCancelled) {
  ASSERT_EQ(Print({DrawingFile(1)}).status, 0);
  const std::string text = root_.path() + "/word.txt";
  std::ofstream(text) << std::string(2000000, 'w') << "\n";
  for (const char* waitFor : {" as job ", "page 2"}) {
    SCOPED_TRACE(waitFor);
    std::string err;
    auto p = Start({"--spool-only", "--text", text}, &err);
    EXPECT_TRUE(WaitUntilSaid(err, waitFor));
    p->Signal(SIGTERM);
    Outcome r = Finish(*p, err, 30000);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.said;
  }
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(LeftoverFiles(), std::vector<std::string>{});
}

// The user's cancel from the progress meter: the job is reported cancelled,
// not printed, and leaves the spooler.
TEST_F(KvPrintRuns, ACancelFromTheMeterIsNotPrinted) {
  ASSERT_EQ(Print({DrawingFile(1)}).status, 0);
  std::ofstream(root_.path() + "/kvprog.cfg") << "commands=3\n";
  Outcome r = Print({"--pages", "12", "--sample"});
  EXPECT_EQ(r.status, 3) << r.said;
  EXPECT_NE(r.said.find("job " + std::to_string(r.job) + " was cancelled"), std::string::npos) << r.said;
  EXPECT_EQ(r.said.find("printed to"), std::string::npos) << r.said;
  EXPECT_TRUE(Jobs().empty());
  kvdecode::Document doc;
  std::string error;
  EXPECT_TRUE(DecodePort(&doc, &error)) << error;
  EXPECT_TRUE(doc.complete);
}

}  // namespace
}  // namespace runs
