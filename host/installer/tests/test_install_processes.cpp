// A printer installed by kvinstall in one process is found by name in this
// one, and what this one stores survives into a third process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <winspool.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/installer/tests/package.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/testing/kvtest.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs a program from an argument vector; returns its exit status and
// what it wrote on standard output and standard error.
int RunProgram(const std::vector<std::string>& args, std::string* out) {
  std::string outFile = kv::test::MakeTempFolder("kvout-") + "/out";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::ifstream in(outFile);
  out->assign(std::istreambuf_iterator<char>(in), {});
  kv::test::RemoveTree(fs::path(outFile).parent_path().string());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Hex(const BYTE* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

TEST(InstallAcrossProcesses, PrinterDevmodeAndDataSurvive) {
  kv::test::FreshRoot root;
  std::string package = kv::test::MakeTempFolder("kvpkg-");
  installtest::MakePackage(package);
  // The printer-interface library is the real one: its printer events
  // write what the printer needs beyond its record.
  fs::copy_file(std::string(KV_MODULE_DIR) + "/kvui.so", fs::path(package) / "kvui.so",
                fs::copy_options::overwrite_existing);

  std::string out;
  ASSERT_EQ(RunProgram({KVINSTALL, "--root", root.path(), "--from", package, "--printer", "Kept Printer"}, &out), 0) << out;
  EXPECT_NE(out.find("installed \"Kept Printer\""), std::string::npos) << out;
  EXPECT_NE(out.find("missing  kvhelp.hlp (optional)"), std::string::npos) << out;

  HANDLE h = nullptr;
  char name[] = "kept printer";
  PRINTER_DEFAULTSA defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterA(name, &h, &defaults)) << GetLastError();
  std::vector<BYTE> dm(sizeof(DEVMODEW) + 40);
  auto* d = reinterpret_cast<DEVMODEW*>(dm.data());
  d->dmSize = sizeof(DEVMODEW);
  d->dmDriverExtra = 40;
  d->dmCopies = 2;
  for (size_t i = sizeof(DEVMODEW); i < dm.size(); ++i) dm[i] = static_cast<BYTE>(i);
  PRINTER_INFO_2W info{};
  info.pDevMode = d;
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
  ASSERT_TRUE(SetPrinterW(h, 2, reinterpret_cast<BYTE*>(&info), 0));
  char16_t prop[] = u"KVProperty";
  BYTE bytes[5] = {1, 0, 2, 0, 3};
  ASSERT_EQ(SetPrinterDataW(h, prop, REG_BINARY, bytes, sizeof bytes), DWORD(ERROR_SUCCESS));
  ClosePrinter(h);

  ASSERT_EQ(RunProgram({PRINTER_PROBE, root.path(), "KEPT PRINTER", "KVProperty", "SPLUserModePrinterDriver", "Absent"}, &out),
            0)
      << out;
  std::u16string umd = u"kvspool.so";
  std::string expected = "devmode " + Hex(dm.data(), dm.size()) + "\nKVProperty 3 " + Hex(bytes, sizeof bytes) +
                         "\nSPLUserModePrinterDriver 1 " +
                         Hex(reinterpret_cast<const BYTE*>(umd.c_str()), (umd.size() + 1) * 2) + "\nAbsent missing\n";
  EXPECT_EQ(out, expected);
  kv::test::RemoveTree(package);
}

// A RAW job spooled here through partial writes is printed by kvqueue in
// another process.
TEST(InstallAcrossProcesses, RawJobIsPrintedByAnotherProcess) {
  kv::test::FreshRoot root;
  std::string package = kv::test::MakeTempFolder("kvpkg-");
  installtest::MakePackage(package);
  std::string out;
  ASSERT_EQ(RunProgram({KVINSTALL, "--root", root.path(), "--from", package, "--port", "LPT7:"}, &out), 0) << out;

  std::string data;
  for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 7 + i / 256);
  HANDLE h = nullptr;
  char name[] = "KV InkJet";  // kvinstall's default, the printer of kvprint
  ASSERT_TRUE(OpenPrinterA(name, &h, nullptr));
  DOC_INFO_1A di{const_cast<char*>("raw"), nullptr, const_cast<char*>("RAW")};
  ASSERT_NE(StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&di)), 0u);
  kv::spl::SetWriteKnob({97, -1});
  for (size_t done = 0; done < data.size();) {
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(h, data.data() + done, static_cast<DWORD>(data.size() - done), &written));
    ASSERT_GT(written, 0u);
    done += written;
  }
  kv::spl::SetWriteKnob({});
  ASSERT_TRUE(EndDocPrinter(h));
  ClosePrinter(h);

  ASSERT_EQ(RunProgram({KVQUEUE, "--root", root.path(), "KV InkJet"}, &out), 0) << out;
  EXPECT_EQ(out, "1 job(s) printed\n");
  std::ifstream port(kv::spl::PortFilePath("LPT7:"), std::ios::binary);
  std::string printed((std::istreambuf_iterator<char>(port)), {});
  EXPECT_TRUE(printed == data) << printed.size();
  kv::test::RemoveTree(package);
}

// A port is a device name or a file right in the ports folder: anything
// else (a module of the driver, a file elsewhere in the root or outside it)
// is refused in words, and nothing is installed.
TEST(InstallAcrossProcesses, PortThatIsNoPortIsRefused) {
  kv::test::FreshRoot root;
  std::string package = kv::test::MakeTempFolder("kvpkg-");
  installtest::MakePackage(package);
  for (const char* port : {"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\kvjob.so", "C:\\Ports\\..\\kvjob.so",
                           "C:\\Ports\\sub\\a.prn", "C:/etc/passwd", "..\\x", "a/b:", ""}) {
    SCOPED_TRACE(port);
    std::string out;
    EXPECT_EQ(RunProgram({KVINSTALL, "--root", root.path(), "--from", package, "--port", port}, &out), 2) << out;
    EXPECT_NE(out.find("a port is a device name such as LPT1:"), std::string::npos) << out;
    EXPECT_TRUE(kv::spl::PrinterNames().empty());
  }
  std::string out;
  ASSERT_EQ(RunProgram({KVINSTALL, "--root", root.path(), "--from", package, "--port", "C:\\Ports\\own.prn"}, &out), 0)
      << out;
  EXPECT_EQ(kv::spl::PortFilePath("C:\\PORTS\\own.prn"), root.path() + "/c/Ports/own.prn");
  kv::test::RemoveTree(package);
}

}  // namespace
