#include <gtest/gtest.h>

#include <winspool.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/installer/installer.h"
#include "host/installer/tests/package.h"
#include "platform/files/kvpath.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/testing/kvtest.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool Has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Reads a data file text as the installer does, from a file in the root.
kv::install::DataFile Read(const std::string& text) {
  WriteText(kv::MapPath("C:\\probe.dat"), text);
  return kv::install::ReadDataFile("C:\\probe.dat");
}

TEST(PackageFiles, NamesEveryFileOfTheSampleDataFileOnce) {
  kv::test::FreshRoot root;
  auto ini = Read(ReadText(KV_SAMPLE_DATA_FILE));
  std::vector<std::string> rejected;
  std::vector<std::string> files = kv::install::PackageFiles(ini, &rejected);
  EXPECT_TRUE(rejected.empty());
  for (const char* f : {"kvdata.so", "kvrec.so", "kvoutk.so", "kvoutu.so", "kvspool.so", "kvjob.so", "kvdespl.so",
                        "kvui.so", "kvmark.so", "kvtone.so", "kvpview.exe", "kvstamp.exe", "kvsetup.exe",
                        "kvrsc0.bin", "kvrsc1.bin", "kvwater.wat", "KVWM0.BMP", "KVWM5.BMP", "kvstmon.exe"})
    EXPECT_TRUE(Has(files, f)) << f;
  for (const char* f : {"9", "KVIJ100.mdl", "2"}) EXPECT_FALSE(Has(files, f)) << f;
  EXPECT_EQ(std::count(files.begin(), files.end(), "kvjob.so"), 1);
  EXPECT_EQ(kv::install::IniValue(ini, "versioninformation", "drivername"), "KV InkJet 100");
}

// The kernel driver finds its section only after a line feed and takes a
// value of at most 15 characters.
TEST(PackageFiles, SampleKernelSectionSuitsTheKernelLookup) {
  std::string text = ReadText(KV_SAMPLE_DATA_FILE);
  EXPECT_NE(text.rfind("[Kernel Mode Printer Driver Information]", 0), 0u);
  EXPECT_NE(text.find("\n[Kernel Mode Printer Driver Information]"), std::string::npos);
  kv::test::FreshRoot root;
  auto ini = Read(text);
  ASSERT_EQ(ini.at("kernel mode printer driver information").size(), 4u);
  for (const auto& [key, value] : ini.at("kernel mode printer driver information")) EXPECT_LE(value.size(), 15u) << key;
}

TEST(PackageFiles, RejectsValuesThatLeaveTheFolder) {
  kv::test::FreshRoot root;
  auto ini = Read(
      "; x\n[Kernel Mode Printer Driver Information]\nResourceModule=..\\..\\evil.so\n"
      "[User Mode Printer Driver Information]\nJobConModule=/etc/passwd\nOutputModule = kvoutu.so \r\n"
      "ExeNameI=Stamp:a.exe,Setup:b.exe\n[Installation]\nFiles= w.bmp ,..\\x.bmp,,a.exe\n");
  std::vector<std::string> rejected;
  std::vector<std::string> files = kv::install::PackageFiles(ini, &rejected);
  EXPECT_EQ(files, (std::vector<std::string>{"kvoutu.so", "a.exe", "b.exe", "w.bmp"}));
  EXPECT_EQ(rejected, (std::vector<std::string>{"..\\..\\evil.so", "/etc/passwd", "..\\x.bmp"}));
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = kv::test::MakeTempFolder("kvpkg-");
    installtest::MakePackage(package_);
    // The printer-interface library is the real one: its printer events
    // write what the printer needs beyond its record.
    fs::copy_file(std::string(KV_MODULE_DIR) + "/kvui.so", fs::path(package_) / "kvui.so",
                  fs::copy_options::overwrite_existing);
    options_.packageDirs = {package_};
    options_.printerName = "Installed " + std::to_string(::getpid());
  }
  void TearDown() override {
    kv::spl::DeletePrinter(options_.printerName);
    kv::test::RemoveTree(package_);
  }
  kv::test::FreshRoot root_;
  std::string package_;
  kv::install::Options options_;
};

TEST_F(Install, CopiesWhatExistsAndCreatesThePrinter) {
  kv::install::Result r = kv::install::InstallPrinter(options_);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.printerExisted);
  EXPECT_EQ(r.driverName, "KV InkJet 100");
  for (const char* f : {"kvprn.dat", "kvdrv.so", "kvspool.so", "kvrec.so", "kvui.so"}) EXPECT_TRUE(Has(r.copied, f)) << f;
  // What is not required may be missing.
  EXPECT_TRUE(Has(r.missing, "kvhelp.hlp"));
  EXPECT_TRUE(Has(r.missing, "kvpview.exe"));
  EXPECT_FALSE(Has(r.missing, "kvspool.so"));
  EXPECT_TRUE(r.missingRequired.empty());

  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA(options_.printerName.data(), &h, nullptr));
  DWORD needed = 0;
  GetPrinterDriverW(h, nullptr, 3, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(GetPrinterDriverW(h, nullptr, 3, buf.data(), needed, &needed));
  auto* d = reinterpret_cast<DRIVER_INFO_3W*>(buf.data());
  std::string dataFile(d->pDataFile, d->pDataFile + std::u16string(d->pDataFile).size());
  EXPECT_EQ(ReadText(kv::MapPath(dataFile.c_str())), ReadText(KV_SAMPLE_DATA_FILE));
  std::string config(d->pConfigFile, d->pConfigFile + std::u16string(d->pConfigFile).size());
  EXPECT_EQ(ReadText(kv::MapPath(config.c_str())), ReadText(std::string(KV_MODULE_DIR) + "/kvui.so"));

  // Written by the printer event of the printer-interface library.
  char16_t name[] = u"SPLUserModePrinterDriver";
  char16_t value[32] = {};
  DWORD type = 0;
  ASSERT_EQ(GetPrinterDataW(h, name, &type, reinterpret_cast<BYTE*>(value), sizeof value, &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(std::u16string(value), u"kvspool.so");
  ClosePrinter(h);
  // The user's profile lists the printer with its port.
  char entry[64] = {};
  GetProfileStringA("PrinterPorts", options_.printerName.c_str(), "", entry, sizeof entry);
  EXPECT_STREQ(entry, "winspool,KVPORT1:,15,45");

  // Installing again renews the files and keeps the printer.
  WriteText(fs::path(package_) / "kvspool.so", "new");
  r = kv::install::InstallPrinter(options_);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.printerExisted);
  EXPECT_EQ(ReadText(kv::MapPath((kv::spl::DriverFolder() + "\\kvspool.so").c_str())), "new");
}

TEST_F(Install, NetworkPrinterCarriesServerAndAttribute) {
  options_.serverName = "printhost";
  kv::install::Result r = kv::install::InstallPrinter(options_);
  ASSERT_TRUE(r.ok) << r.error;
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA(options_.printerName.data(), &h, nullptr));
  DWORD needed = 0;
  GetPrinterW(h, 2, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), needed, &needed));
  auto* p = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
  EXPECT_TRUE(p->Attributes & PRINTER_ATTRIBUTE_NETWORK);
  ASSERT_NE(p->pServerName, nullptr);
  EXPECT_EQ(std::u16string(p->pServerName), u"\\\\printhost");
  std::u16string full = std::u16string(p->pPrinterName);
  ClosePrinter(h);
  // The full name that the printer reports opens it too; another server's
  // does not.
  std::string fullA(full.begin(), full.end());
  EXPECT_EQ(fullA, "\\\\printhost\\" + options_.printerName);
  PRINTER_DEFAULTSA admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterA(fullA.data(), &h, &admin));
  // What GetPrinterW gives can be handed back to SetPrinterW unchanged.
  EXPECT_TRUE(SetPrinterW(h, 2, buf.data(), 0)) << GetLastError();
  ClosePrinter(h);
  std::string other = "\\\\elsewhere\\" + options_.printerName;
  EXPECT_FALSE(OpenPrinterA(other.data(), &h, nullptr));
}

TEST_F(Install, FailsWithoutDataFileAndLeavesNothing) {
  kv::install::Options none = options_;
  none.dataFile = "absent.dat";
  kv::install::Result r = kv::install::InstallPrinter(none);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("absent.dat"), std::string::npos);
  // A data file without its sections is refused; neither it nor a copy of
  // it stays in the driver folder.
  WriteText(fs::path(package_) / "empty.dat", "; nothing here\n");
  none.dataFile = "empty.dat";
  r = kv::install::InstallPrinter(none);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("section"), std::string::npos) << "[" << r.error << "]";
  fs::path folder = kv::MapPath(kv::spl::DriverFolder().c_str());
  EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
  EXPECT_TRUE(kv::spl::PrinterNames().empty());
}

// A package that lacks a file the data file requires is refused before
// anything changes: no printer, and an earlier install's files stay.
TEST_F(Install, PartialPackageIsRefusedAndChangesNothing) {
  kv::install::Result first = kv::install::InstallPrinter(options_);
  ASSERT_TRUE(first.ok) << first.error;
  fs::path folder = kv::MapPath(kv::spl::DriverFolder().c_str());
  std::string partial = kv::test::MakeTempFolder("kvpart-");
  installtest::MakePackage(partial, {"kvjob.so", "kvdrv.so"});
  WriteText(fs::path(partial) / "kvspool.so", "from the partial package");
  kv::install::Options o = options_;
  o.packageDirs = {partial};
  o.printerName = "Partial " + std::to_string(::getpid());
  kv::install::Result r = kv::install::InstallPrinter(o);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.missingRequired, (std::vector<std::string>{"kvdrv.so", "kvjob.so"}));
  EXPECT_NE(r.error.find("lacks 2 file(s) the printer needs: kvdrv.so, kvjob.so"), std::string::npos) << r.error;
  EXPECT_FALSE(Has(kv::spl::PrinterNames(), o.printerName));
  EXPECT_EQ(ReadText((folder / "kvspool.so").string()), "kvspool.so");
  // Nothing of the refused install is staged in the folder.
  for (const auto& e : fs::directory_iterator(folder)) EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  kv::test::RemoveTree(partial);
}

// An install whose driver files went missing is broken; EnsurePrinter
// repairs it and leaves a whole one alone.
TEST_F(Install, EnsureRepairsABrokenInstallOnly) {
  EXPECT_NE(kv::install::BrokenInstall(options_.printerName), "");
  kv::install::Result r = kv::install::EnsurePrinter(options_);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.installed);
  EXPECT_EQ(kv::install::BrokenInstall(options_.printerName), "");
  r = kv::install::EnsurePrinter(options_);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.installed) << "a whole install is left alone";
  fs::path folder = kv::MapPath(kv::spl::DriverFolder().c_str());
  for (const char* gone : {"kvjob.so", "kvui.so", "kvprn.dat"}) {
    SCOPED_TRACE(gone);
    fs::remove(folder / gone);
    EXPECT_NE(kv::install::BrokenInstall(options_.printerName).find(gone), std::string::npos);
    r = kv::install::EnsurePrinter(options_);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.installed);
    EXPECT_TRUE(r.printerExisted);
    EXPECT_TRUE(fs::exists(folder / gone));
  }
}

// A staging folder left by an install that died is cleared by the next.
TEST_F(Install, LeftoversOfADeadInstallGo) {
  fs::path folder = kv::MapPath(kv::spl::DriverFolder().c_str());
  fs::create_directories(folder / ".stage-1-deadbeef");
  WriteText(folder / ".stage-1-deadbeef" / "kvjob.so", "half");
  WriteText(folder / ".kvprn.dat.new", "half");
  kv::install::Result r = kv::install::InstallPrinter(options_);
  ASSERT_TRUE(r.ok) << r.error;
  for (const auto& e : fs::directory_iterator(folder)) EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

}  // namespace

// A registry that takes no change, whatever the file system said: the
// database is named with what to do, never a bare number.
TEST_F(Install, ARegistryThatTakesNoWritesIsToldInWords) {
  for (DWORD fault : {DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_WRITE_PROTECT)}) {
    SCOPED_TRACE(fault);
    kv::spl::SetWriteFault(fault);
    kv::install::Result r = kv::install::InstallPrinter(options_);
    kv::spl::SetWriteFault(0);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("registry.db"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("cannot be written"), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find(": error "), std::string::npos) << r.error;
  }
}
