// A printer of the sample ink-jet model for each test: the printer data
// file, the model data files of the package and the UI resource module in
// the driver folder of the test's root, a registered driver and a printer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <windows.h>
#include <winspool.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/kvmsgbox.h"
#include "platform/base/kvmsgbox_control.h"
#include "platform/base/kvtime.h"
#include "platform/base/kvtime_control.h"
#include "platform/files/kvpath.h"
#include "platform/spooler/kvspooler.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/testing/kvtest.h"
#include "platform/testing/kvtest_printer.h"
#include "ui/services/kvuisvc.h"

namespace uitest {

inline const char kDriverName[] = "KV InkJet 100";

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PrinterTest : public ::testing::Test {
 public:
  // A devmode that names the driver, as the renderers pass it.
  static void NameDriver(tagKVDEVMODE* dm) {
    char16_t wide[32] = {};
    for (size_t i = 0; kDriverName[i]; ++i) wide[i] = static_cast<char16_t>(kDriverName[i]);
    std::memcpy(reinterpret_cast<BYTE*>(dm) + offsetof(tagKVDEVMODE, driverName), wide, sizeof wide);
  }

 protected:
  void SetUp() override {
    folder_ = kv::spl::DriverFolder();
    std::filesystem::create_directories(kv::MapPath(folder_.c_str()));
    CopyIn(KV_TEST_PRN_DAT, "kvprn.dat");
    for (const char* f : {"kvmodel.dat", "kvmodel.cfg", "kvmodel.ucf", "kvmodel.inf"})
      CopyIn(std::string(KV_TEST_PACKAGE_DIR) + "/" + f, f);
    CopyIn(std::string(KV_TEST_MODULE_DIR) + "/kvuires.so", "kvuires.so");
    kv::spl::DriverRecord d;
    d.name = kDriverName;
    d.driverFile = "kvdrv.so";
    d.dataFile = "kvprn.dat";
    d.configFile = "kvui.so";
    installed_ = std::make_unique<kv::test::TestPrinter>(d, "Ink Printer", "INK");
    ASSERT_TRUE(installed_->ok());
    name_ = installed_->name();
    printer_ = installed_->Open();
    ASSERT_NE(printer_, nullptr);
    kv::msgbox::Clear();
    kv::locale::Reset();
  }
  void TearDown() override {
    if (printer_) ClosePrinter(printer_);
    installed_.reset();
    kv::locale::Reset();
  }

  // A second handle with every right (the printer's settings may change).
  HANDLE OpenAdmin() {
    std::u16string wide(name_.begin(), name_.end());
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(wide.data(), &h, &defaults));
    return h;
  }

  // Native path of a file of the driver folder.
  std::string Native(const std::string& file) const { return kv::MapPath((folder_ + "\\" + file).c_str()); }
  std::string WinPath(const std::string& file) const { return folder_ + "\\" + file; }
  void CopyIn(const std::string& from, const std::string& file) {
    std::filesystem::copy_file(from, Native(file), std::filesystem::copy_options::overwrite_existing);
  }
  void WriteDriverFile(const std::string& file, const std::string& bytes) {
    std::ofstream out(Native(file), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string ReadDriverFile(const std::string& file) const { return ReadFile(Native(file)); }
  std::string DataFile() const { return WinPath("kvprn.dat"); }

  // Stores the head-ID record of the printer.
  void StoreHeadId(const printinf00& record) {
    std::string key = std::string("SOFTWARE\\KAVRO\\PRINTER\\") + kDriverName + "\\" + name_;
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(h, "KB_HEADID", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&record), sizeof record),
              ERROR_SUCCESS);
    RegCloseKey(h);
  }

  // Stores one defined user paper (id 768, 1000 x 1500) that only the sheet
  // feeder takes, in the printer's UCF file.
  void StoreUserPaper(const char* name = "") {
    char ucf[KV_PATH_MAX];
    ASSERT_TRUE(Get_UCFName2(printer_, ucf));
    std::string bytes(2, '\0');
    bytes[1] = 0x04;
    bytes.append(4 * sizeof(PTR_PRESETSTRUCT), '\0');
    PTR_USERPAPERSTRUCT u{};
    u.paper.id = 768;
    u.paper.width = 1000;
    u.paper.length = 1500;
    u.paper.family = 1;
    u.paper.sourceMask = 0x1;
    u.state = KV_SLOT_DEFINED;
    std::strncpy(u.name, name, sizeof u.name - 1);
    bytes.append(reinterpret_cast<const char*>(&u), sizeof u);
    std::filesystem::create_directories(std::filesystem::path(kv::MapPath(ucf)).parent_path());
    std::ofstream(kv::MapPath(ucf), std::ios::binary) << bytes;
  }

  kv::test::FreshRoot root_;
  std::unique_ptr<kv::test::TestPrinter> installed_;
  std::string name_;
  std::string folder_;
  HANDLE printer_ = nullptr;
};

// Loads the model data through the printer and frees it at the end.
struct Loaded {
  tagUIInstanceInfo data{};
  alignas(8) tagKVDEVMODE dm{};
  bool ok = false;
  explicit Loaded(HANDLE printer) { ok = Get_DatFileLib(&dm, &data, printer, nullptr) == 1; }
  Loaded(const char* dataFile) {
    PrinterTest::NameDriver(&dm);
    ok = Get_DatFileLib(&dm, &data, nullptr, dataFile) == 1;
  }
  ~Loaded() { Free_DatFileLib(&dm, &data); }
};

}  // namespace uitest
