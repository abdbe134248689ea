/*
 * Sets up what the Utility page finds on the machine and reads back what it left there. Module
 * files are copied into the driver folder or removed, header bytes of kvmodel.dat are rewritten,
 * and the environment values go to the registry under the driver's key. OnUtilityPage then drives
 * the sheet, after which a test reads the module's log, the registry or the port's file.
 */
#include "ui/pages/tests/utility_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files/kvpath.h"
#include "platform/spooler/kvqueue.h"

namespace utilitytest {

void UtilityTest::SetUp() {
  pagetest::SheetTest::SetUp();
  // UtilityCalls returns every line of this log, so lines of an earlier test would count as calls
  // of this one.
  std::remove((kv::RootPath() + "/kvutil.log").c_str());
  std::remove((kv::RootPath() + "/kvstmi.cfg").c_str());
}

void UtilityTest::TearDown() { pagetest::SheetTest::TearDown(); }

void UtilityTest::UseUtilityModule(bool present) {
  if (present) CopyIn(std::string(KV_TEST_MODULE_DIR) + "/kvutil.so", "kvutil.so");
  else std::filesystem::remove(Native("kvutil.so"));
}

void UtilityTest::UseStatusMonitor(bool present, bool program) {
  if (present) CopyIn(std::string(KV_TEST_MODULE_DIR) + "/kvstmi.so", "kvstmi.so");
  else std::filesystem::remove(Native("kvstmi.so"));
  // The program needs the module: UseStatusMonitor(false) removes both, although `program`
  // defaults to true.
  if (present && program) CopyIn(std::string(KV_TEST_MODULE_DIR) + "/kvstmon.exe", "kvstmon.exe");
  else std::filesystem::remove(Native("kvstmon.exe"));
}

void UtilityTest::SetHeader(WORD capabilities, BYTE headIds, BYTE capabilities2) {
  std::string dat = ReadDriverFile("kvmodel.dat");
  // A shorter file ends only this helper, before anything is written; the calling test runs on.
  ASSERT_GE(dat.size(), 32u);
  // The word is stored low byte first: 0x1200 puts 0x00 in byte 4 and 0x12 in byte 5.
  dat[4] = static_cast<char>(capabilities & 0xFF);
  dat[5] = static_cast<char>(capabilities >> 8);
  dat[6] = static_cast<char>(headIds);
  dat[7] = static_cast<char>(capabilities2);
  WriteDriverFile("kvmodel.dat", dat);
}

std::vector<std::string> UtilityTest::UtilityCalls() {
  std::ifstream in(kv::RootPath() + "/kvutil.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {
const std::string kDriverKey = std::string("SOFTWARE\\KAVRO\\PRINTER\\") + uitest::kDriverName;

// A missing key, a missing value and one longer than 512 bytes all come back empty.
std::vector<BYTE> Value(const std::string& keyPath, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  std::vector<BYTE> value(512);
  DWORD type = 0, size = static_cast<DWORD>(value.size());
  if (RegQueryValueExA(key, name, nullptr, &type, value.data(), &size) != ERROR_SUCCESS) size = 0;
  RegCloseKey(key);
  value.resize(size);
  return value;
}
}  // namespace

void UtilityTest::SetTempFilePath(const char* folder) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDriverKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  if (folder)
    RegSetValueExA(key, "TempFilePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                   static_cast<DWORD>(std::strlen(folder) + 1));
  else
    RegDeleteValueA(key, "TempFilePath");
  RegCloseKey(key);
}

std::string UtilityTest::TempFilePath() {
  std::vector<BYTE> v = Value(kDriverKey, "TempFilePath");
  // The stored string includes its terminating zero, so the text is cut at the first zero byte.
  return std::string(v.begin(), std::find(v.begin(), v.end(), BYTE{0}));
}

std::vector<BYTE> UtilityTest::PmFlag() { return Value(kDriverKey, "PMFlag"); }

std::vector<BYTE> UtilityTest::HeadIdRecord() {
  std::string part = name_;
  // A backslash would open another key level, so \\srv\prn is looked up as ,,srv,prn.
  for (char& c : part)
    if (c == '\\') c = ',';
  return Value(kDriverKey + "\\" + part, "KB_HEADID");
}

std::string UtilityTest::Port() {
  char entry[256] = {};
  GetProfileStringA("PrinterPorts", name_.c_str(), "", entry, sizeof entry);
  std::string s = entry;
  // The port is the second field: in "winspool,KVPORT9:,15,45" the commas are at 8 and 17, which
  // gives the 8 characters from 9, "KVPORT9:".
  const size_t a = s.find(','), b = a == std::string::npos ? a : s.find(',', a + 1);
  return a == std::string::npos ? std::string() : s.substr(a + 1, b == std::string::npos ? b : b - a - 1);
}

std::string UtilityTest::PrintQueuedJobs() {
  for (DWORD id : kv::spl::JobIds(name_)) {
    std::string error;
    // A job that fails is reported and the next one is still printed.
    EXPECT_EQ(kv::spl::PrintJob(name_, id, {}, &error), kv::spl::PrintResult::kPrinted) << error;
  }
  std::ifstream in(kv::spl::PortFilePath(Port()), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

pagetest::SheetRun UtilityTest::OnUtilityPage(std::vector<kv::ui::Step> steps, bool ok) {
  std::vector<kv::ui::Step> all{kv::ui::Page(3)};
  all.insert(all.end(), steps.begin(), steps.end());
  all.push_back(ok ? kv::ui::Ok() : kv::ui::Cancel());
  return RunDocument(all, StoredDevmode());
}

}  // namespace utilitytest
