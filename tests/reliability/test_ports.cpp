// Ports that cannot be written: every run fails in words, keeps its job
// with the error, and leaves what earlier jobs put on the port alone.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/registry/kvregistry.h"
#include "platform/testing/kvtest_printer.h"
#include "tests/reliability/runs.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

class PortFaults : public KvPrintRuns {
 protected:
  void SetUp() override {
    Outcome first = Print({DrawingFile(1)});
    ASSERT_EQ(first.status, 0) << first.said;
    ShortPortTimeout();
    earlier_ = PortBytes();
    ASSERT_FALSE(earlier_.empty());
  }
  // A failed run: exit 3, the words, its job kept with JOB_STATUS_ERROR
  // (removed afterwards, so that the next run starts alike).
  void ExpectFailed(const Outcome& r, const std::string& words) {
    EXPECT_EQ(r.status, 3) << r.said;
    EXPECT_NE(r.said.find("did not print: "), std::string::npos) << r.said;
    EXPECT_NE(r.said.find(words), std::string::npos) << r.said;
    bool kept = false;
    for (const kv::spl::JobData& j : Jobs())
      if (j.id == r.job) {
        kept = true;
        EXPECT_TRUE(j.status & JOB_STATUS_ERROR);
        EXPECT_FALSE(j.status & (JOB_STATUS_PRINTING | JOB_STATUS_SPOOLING));
        EXPECT_NE(j.statusText.find(words), std::string::npos) << j.statusText;
      }
    EXPECT_TRUE(kept) << "job " << r.job << " is kept";
    kv::spl::DeleteJob(printer_, r.job);
  }
  std::vector<uint8_t> earlier_;
};

TEST_F(PortFaults, EveryFaultEveryTime) {
  struct Case {
    const char* what;
    void (*make)(const std::string& port);
    const char* words;
  };
  const Case cases[] = {
      {"port file replaced by a folder", [](const std::string& p) { fs::create_directory(p); }, "is a folder"},
      {"port under a file",
       [](const std::string& p) { std::ofstream(fs::path(p).parent_path().string()) << "in the way"; },
       "a file stands where the folder"},
      {"port on a full device", [](const std::string& p) { fs::create_symlink("/dev/full", p); }, "is full"},
      {"port a pipe nobody reads", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, "nothing reads"},
  };
  const fs::path ports = fs::path(PortPath()).parent_path();
  const fs::path kept = ports.string() + ".kept";
  for (const Case& c : cases)
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      // The port folder with the earlier jobs is put aside for the fault.
      fs::rename(ports, kept);
      fs::create_directory(ports);
      if (std::string(c.what) == "port under a file") fs::remove(ports);
      c.make(PortPath());
      ExpectFailed(Print({DrawingFile(2)}), c.words);
      std::error_code ec;
      fs::remove_all(ports, ec);
      fs::rename(kept, ports);
      EXPECT_EQ(PortBytes(), earlier_);
    }
}

// A port value that names a module of the driver (or any file outside the
// ports folder) fails the job in words; the module keeps its bytes.
TEST_F(PortFaults, PortValueThatIsNoPortFailsTheJob) {
  const std::string module = root_.path() + "/c/Windows/System32/spool/drivers/x64/3/kvjob.so";
  const std::string before = kv::test::FileBytes(module);
  ASSERT_FALSE(before.empty());
  HKEY key = nullptr;
  const std::string path = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + printer_;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  const char port[] = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\kvjob.so";
  RegSetValueExA(key, "Port", 0, REG_SZ, reinterpret_cast<const BYTE*>(port), sizeof port);
  RegCloseKey(key);
  ExpectFailed(Print({DrawingFile(2)}), "is not a port: a port is a device name such as LPT1:");
  EXPECT_EQ(kv::test::FileBytes(module), before);
  EXPECT_EQ(PortBytes(), earlier_);
}

// Faults a mount namespace makes: a read-only port folder, and a disk that
// fills up in the middle of the job (its bytes are taken back out).
TEST_F(PortFaults, ReadOnlyAndFullDisk) {
  const std::string ports = fs::path(PortPath()).parent_path().string();
  const std::string saved = root_.path() + "/earlier.prn";
  fs::copy_file(PortPath(), saved);
  const std::string readOnly = "mount --bind '" + ports + "' '" + ports + "' && mount -o remount,ro,bind '" + ports +
                               "' && \"$@\"";
  // Room for the earlier jobs and a few kilobytes more.
  const auto room = (fs::file_size(saved) + 4096 + 4095) / 4096 * 4096;
  const std::string full = "mount -t tmpfs -o size=" + std::to_string(room) + " tmpfs '" + ports + "' && cp '" +
                           saved + "' '" + PortPath() + "' && { \"$@\"; rc=$?; cmp -s '" + saved + "' '" +
                           PortPath() + "' && echo intact; exit $rc; }";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Outcome r;
    if (!RunInNamespace(readOnly, {"--sample"}, &r)) GTEST_SKIP() << "no mount namespaces here";
    ExpectFailed(r, "read-only file system");
    EXPECT_EQ(PortBytes(), earlier_);
    ASSERT_TRUE(RunInNamespace(full, {"--sample"}, &r));
    ExpectFailed(r, "is full");
    EXPECT_NE(r.said.find("stdout: intact"), std::string::npos) << r.said;
  }
}

}  // namespace
}  // namespace runs
