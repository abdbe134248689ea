// A root whose disk fills while a job is spooled: the run says the disk is
// full and leaves nothing of its job, no later queue runner hangs on what the
// full disk kept it from cleaning up, and once there is room again the next
// job prints.
#include <vector>

#include "tests/reliability/runs.h"

namespace runs {
namespace {

TEST_F(KvPrintRuns, AFullDiskFailsOneJobAndHangsNoQueueRunner) {
  if (!RootOnOwnDisk()) GTEST_SKIP() << "no mounts of this test's own here";
  Outcome first = Print({DrawingFile(1)});
  ASSERT_EQ(first.status, 0) << first.said;
  ASSERT_TRUE(SetRootDiskRoom(512 * 1024));

  Outcome full = Print({"--pages", "20", "--sample"});
  EXPECT_EQ(full.status, 1) << full.said;
  EXPECT_NE(full.said.find("the disk is full"), std::string::npos) << full.said;
  EXPECT_EQ(LeftoverFiles(), std::vector<std::string>{}) << "the failed job's files stayed";

  // Whatever the full disk kept the failed job from removing, the queue
  // runners that follow end; so does another run, and it says why it failed.
  Outcome q = Queue({}, 60000);
  EXPECT_TRUE(q.status == 0 || q.status == 1) << q.status << " " << q.said;
  Outcome again = Print({"--pages", "20", "--sample"});
  EXPECT_EQ(again.status, 1) << again.said;
  EXPECT_NE(again.said.find("the disk is full"), std::string::npos) << again.said;
  EXPECT_EQ(again.said.find("read-only"), std::string::npos) << again.said;

  ASSERT_TRUE(SetRootDiskRoom(uint64_t{1} << 30));
  Outcome after = Print({DrawingFile(2)});
  EXPECT_EQ(after.status, 0) << after.said;
  ExpectNothingLeftAndSheets({1, 2});
}

// A disk too full for the printer's files: the install says so and leaves
// nothing; with room, the next run installs and prints.
TEST_F(KvPrintRuns, AFullDiskFailsTheInstallInWords) {
  if (!RootOnOwnDisk()) GTEST_SKIP() << "no mounts of this test's own here";
  const std::string drawing = DrawingFile(1);
  ASSERT_TRUE(SetRootDiskRoom(1 << 20));
  Outcome r = Print({drawing});
  EXPECT_EQ(r.status, 1) << r.said;
  EXPECT_NE(r.said.find("the disk is full"), std::string::npos) << r.said;
  EXPECT_EQ(LeftoverFiles(), std::vector<std::string>{});
  ASSERT_TRUE(SetRootDiskRoom(uint64_t{1} << 30));
  Outcome after = Print({drawing});
  EXPECT_EQ(after.status, 0) << after.said;
  ExpectNothingLeftAndSheets({1});
}

}  // namespace
}  // namespace runs
