// A spool folder that others write into: pipes named like spool files block
// no queue runner and no writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/files/kvpath.h"
#include "tests/reliability/runs.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

// Makes a pipe at `path` that looks an hour old to whoever sweeps leftovers.
void OldPipe(const std::string& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), anHourAgo, 0), 0);
}

TEST_F(KvPrintRuns, PipesNamedLikeSpoolFilesBlockNothing) {
  Outcome first = Print({DrawingFile(1)});
  ASSERT_EQ(first.status, 0) << first.said;
  // Pipes under the name of a spool file of nobody's job and of the next
  // two jobs' event files.
  ASSERT_NO_FATAL_FAILURE(OldPipe(SpoolFile(first.job + 10, "SPL")));
  for (DWORD id = first.job + 1; id <= first.job + 2; ++id) ASSERT_NO_FATAL_FAILURE(OldPipe(SpoolFile(id, "EVT")));
  Outcome q = Queue({}, 60000);
  EXPECT_EQ(q.status, 0) << q.said;
  Outcome second = Print({DrawingFile(2)});
  EXPECT_EQ(second.status, 0) << second.said;

  // A job whose spool file became a pipe is removed with a message.
  Outcome spooled = Print({"--spool-only", DrawingFile(3)});
  ASSERT_EQ(spooled.status, 0) << spooled.said;
  const std::string spl = SpoolFile(spooled.job, "SPL");
  fs::remove(spl);
  ASSERT_NO_FATAL_FAILURE(OldPipe(spl));
  q = Queue({}, 60000);
  EXPECT_EQ(q.status, 1) << q.said;
  EXPECT_NE(q.said.find("job " + std::to_string(spooled.job) + " of printer \"" + printer_ + "\" is damaged"),
            std::string::npos)
      << q.said;
  ExpectNothingLeftAndSheets({1, 2});
}

// Links and pipes under the names of the spool folder's locks: a link is
// never followed (nothing is made where it points), a pipe blocks nobody;
// the run fails with words that name the lock, and prints once they are gone.
TEST_F(KvPrintRuns, LinksAndPipesNamedLikeLocksRedirectAndBlockNothing) {
  Outcome first = Print({DrawingFile(1)});
  ASSERT_EQ(first.status, 0) << first.said;
  const fs::path folder = fs::path(SpoolFile(first.job, "SPL")).parent_path();
  fs::path printerLock;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 4 && name[0] == 'P' && name.ends_with(".LCK")) printerLock = e.path();
  }
  ASSERT_FALSE(printerLock.empty()) << "the printer's queue lock is in " << folder;
  const fs::path target = folder.parent_path() / "made-through-a-link";

  fs::remove(printerLock);
  ASSERT_NO_FATAL_FAILURE(OldPipe(printerLock.string()));
  Outcome piped = Print({DrawingFile(2)});
  EXPECT_EQ(piped.status, 3) << piped.said;  // spooled, and kept with its error
  EXPECT_NE(piped.said.find("not a plain file"), std::string::npos) << piped.said;
  fs::remove(printerLock);
  fs::create_symlink(target, printerLock);
  Outcome linked = Queue({}, 60000);
  EXPECT_EQ(linked.status, 1) << linked.said;
  EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "the link was followed";
  fs::remove(printerLock);
  Outcome queued = Queue({}, 60000);
  EXPECT_EQ(queued.status, 0) << queued.said;

  for (const char* name : {"JOBIDS.LCK", "STATUS.LCK"}) {
    SCOPED_TRACE(name);
    const fs::path lock = folder / name;
    fs::remove(lock);
    fs::create_symlink(target, lock);
    Outcome r = Print({DrawingFile(3)});
    EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "the link was followed";
    fs::remove(lock);
    if (r.status != 0) {
      EXPECT_EQ(Print({DrawingFile(3)}).status, 0);
    }
  }
  ExpectNothingLeftAndSheets({1, 2, 3, 3});
}


// Writes the 32-bit `value` over a file at `offset`, in place.
void Put32At(const std::string& path, uint64_t offset, uint32_t value) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.good()) << path;
  f.seekp(static_cast<std::streamoff>(offset));
  const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 24)};
  f.write(bytes, 4);
  ASSERT_TRUE(f.good()) << path;
}

// A document header field out of range in a spool file fails the job with
// words that name the field, before anything is computed with it; the port
// gets nothing of the job and the jobs after it print.
TEST_F(KvPrintRuns, DocumentHeaderValuesOutOfRangeFailTheJobWithWords) {
  struct Case {
    const char* what;
    uint32_t offset;  // in the document header
    uint32_t value;
    const char* words;
  } cases[] = {
      {"sheet width", 12, 0x7FFFFFFF, "its sheet width is 2147483647"},
      {"sheet height", 16, 0x7FFFFFFF, "its sheet height is 2147483647"},
      {"printable width", 4, 0xFFFFFFFF, "its printable width is 4294967295"},
      {"glyph cache capacity", 28, 0xFFFFFFFF, "its glyph cache capacity is 4294967295"},
  };
  ASSERT_EQ(Print({DrawingFile(1)}).status, 0);
  const std::vector<uint8_t> port = PortBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome spooled = Print({"--spool-only", DrawingFile(2)});
    ASSERT_EQ(spooled.status, 0) << spooled.said;
    kv::spl::JobData job;
    ASSERT_TRUE(kv::spl::ReadJob(printer_, spooled.job, &job));
    // The job's stream starts with its start-of-document record: a 4-byte
    // head, then the header.
    ASSERT_NO_FATAL_FAILURE(Put32At(job.spoolFile, 4 + c.offset, c.value));
    Outcome q = Queue();
    EXPECT_EQ(q.status, 1) << q.said;
    EXPECT_NE(q.said.find("job " + std::to_string(spooled.job) + " did not print"), std::string::npos) << q.said;
    EXPECT_NE(q.said.find(c.words), std::string::npos) << q.said;
    EXPECT_EQ(PortBytes(), port) << "the port got bytes of the refused job";
    EXPECT_EQ(Queue({"--cancel", std::to_string(spooled.job)}).status, 0);
  }
  EXPECT_EQ(Print({DrawingFile(3)}).status, 0);
  ExpectNothingLeftAndSheets({1, 3});
}


// A spool file that asks for driver copies (layout bit 14) on a printer
// that cannot take a sheet once and print it again prints ordinary copies:
// every sheet reaches the port whole. One that also claims a printer of
// the other family (print method 0) gets no framed output from the job
// control, which the channel cannot pass on whole: the job is not reported
// printed, and the port gets nothing of it.
TEST_F(KvPrintRuns, DriverCopiesASpoolFileAsksForAreOrdinaryCopiesOrRefused) {
  struct Case {
    const char* what;
    bool otherFamily;
  } cases[] = {{"ink-jet document", false}, {"claimed page-printer document", true}};
  ASSERT_EQ(Print({DrawingFile(1)}).status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> port = PortBytes();
    Outcome spooled = Print({"--spool-only", "--copies", "2", DrawingFile(2)});
    ASSERT_EQ(spooled.status, 0) << spooled.said;
    kv::spl::JobData job;
    ASSERT_TRUE(kv::spl::ReadJob(printer_, spooled.job, &job));
    // Header bytes 646 (print method) and 658 (layout flags) of the
    // start-of-document record.
    std::fstream f(job.spoolFile, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f.good());
    char layout[2] = {};
    f.seekg(4 + 658);
    f.read(layout, 2);
    layout[1] = static_cast<char>(layout[1] | 0x40);
    f.seekp(4 + 658);
    f.write(layout, 2);
    if (c.otherFamily) {
      f.seekp(4 + 646);
      f.write("\0\0", 2);
    }
    f.close();
    Outcome q = Queue();
    if (!c.otherFamily) {
      EXPECT_EQ(q.status, 0) << q.said;
      continue;
    }
    EXPECT_EQ(q.status, 1) << q.said;
    EXPECT_NE(q.said.find("job " + std::to_string(spooled.job) + " did not print"), std::string::npos) << q.said;
    EXPECT_EQ(PortBytes(), port) << "the port got bytes of the refused job";
    EXPECT_EQ(Queue({"--cancel", std::to_string(spooled.job)}).status, 0);
  }
  ExpectNothingLeftAndSheets({1, 2, 2});
}

}  // namespace
}  // namespace runs
