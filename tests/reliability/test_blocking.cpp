// Pipes and devices where files belong hold up no run, and a signal ends a
// run that is blocked all the same, with its job cancelled.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/reliability/runs.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

// A picture that is a pipe, a device or a folder fails the run at once with
// words; it never waits for a writer.
TEST_F(KvPrintRuns, PicturesThatAreNoFilesFailTheRunInWords) {
  ASSERT_EQ(Print({DrawingFile(1)}).status, 0);
  const std::string fifo = root_.path() + "/pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = root_.path() + "/folder.png";
  fs::create_directory(folder);
  struct Case {
    std::string picture;
    const char* words;
  };
  for (const Case& c : {Case{fifo, "is not a plain file"}, Case{"/dev/zero", "is not a plain file"},
                        Case{folder, "is a folder"}}) {
    SCOPED_TRACE(c.picture);
    const std::string drawing = root_.path() + "/picture.kvd";
    std::ofstream(drawing) << "kvdraw 1\npicture 10 10 100 100 " << c.picture << "\n";
    Outcome r = Print({drawing});
    EXPECT_NE(r.status, 0) << r.said;
    EXPECT_NE(r.said.find(c.words), std::string::npos) << r.said;
  }
  EXPECT_TRUE(Jobs().empty());
}

// The stand-ins' call log and the progress meter's and preview's scripts as
// pipes (that nobody reads or writes) do not stop the job: they are passed by.
TEST_F(KvPrintRuns, RootFilesThatArePipesArePassedBy) {
  ASSERT_EQ(Print({DrawingFile(1)}).status, 0);
  for (const char* name : {"calls.log", "kvprog.cfg", "kvprog.log", "kvpvwin.cfg"}) {
    const std::string path = root_.path() + "/" + name;
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << name;
  }
  Outcome r = Print({DrawingFile(2)});
  EXPECT_EQ(r.status, 0) << r.said;
  ExpectNothingLeftAndSheets({1, 2});
}

// kvprint blocked where no cancel reaches (writing to a standard error that
// nobody reads any more): SIGTERM still ends it, with 128 + the signal, and
// its job is cancelled, not printed.
TEST_F(KvPrintRuns, SignalEndsARunBlockedAnywhere) {
  ASSERT_EQ(Print({DrawingFile(1)}).status, 0);
  const std::vector<uint8_t> earlier = PortBytes();
  const std::string fifo = root_.path() + "/stderr.pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  kv::test::Process p({KVPRINT, "--root", root_.path(), "--paper", "a5", "--quality", "0", "--pages", "30"}, fifo);
  // Read what it says until it spools its pages; then nobody reads, and the
  // pipe is filled up, so that its next words wait for ever.
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (said.find("page 2") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd in{reader, POLLIN, 0};
    if (::poll(&in, 1, 100) != 1) continue;
    char buf[4096];
    const ssize_t n = ::read(reader, buf, sizeof buf);
    if (n > 0) said.append(buf, static_cast<size_t>(n));
  }
  ASSERT_NE(said.find("page 2"), std::string::npos) << said;
  const std::string block(4096, '.');
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(60000), 128 + SIGTERM);
  ::close(filler);
  ::close(reader);
  EXPECT_EQ(Queue().status, 0);
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(PortBytes(), earlier);
}

}  // namespace
}  // namespace runs
