// A printer on the recording test driver, for the tests of the graphics
// engine and of printer device contexts: the driver module installed in the
// driver folder with its data file, a driver and printer of their own, and
// the driver's call log, emptied.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include <windows.h>

#include "platform/engine/tests/testdrv/testdrv.h"
#include "platform/files/kvpath.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/testing/kvtest_modules.h"
#include "platform/testing/kvtest_printer.h"

namespace kv::test {

class TestDrvPrinter {
 public:
  TestDrvPrinter(const std::string& prefix, const std::string& portPrefix) {
    driverPath_ = InstallModule("kvtestdrv.so", kv::spl::DriverFolder());
    std::ofstream(kv::MapPath((kv::spl::DriverFolder() + "\\kvtest.dat").c_str())) << "[data]\n";
    kv::spl::DriverRecord d;
    d.name = "KV Engine Test Driver";
    d.driverFile = "kvtestdrv.so";
    d.dataFile = "kvtest.dat";
    d.configFile = "kvui.so";
    printer_ = std::make_unique<TestPrinter>(d, prefix, portPrefix);
    module_ = LoadLibraryA(driverPath_.c_str());
    auto get = module_ ? reinterpret_cast<PFN_TestDrvGetLog>(GetProcAddress(module_, "TestDrvGetLog")) : nullptr;
    log_ = get ? get() : nullptr;
    if (log_) *log_ = TestDrvLog{};
  }
  ~TestDrvPrinter() {
    printer_.reset();
    if (module_) FreeLibrary(module_);
  }
  TestDrvPrinter(const TestDrvPrinter&) = delete;
  TestDrvPrinter& operator=(const TestDrvPrinter&) = delete;

  bool ok() const { return printer_->ok() && log_; }
  const std::string& name() const { return printer_->name(); }
  const std::string& port() const { return printer_->port(); }
  const std::string& driverPath() const { return driverPath_; }
  TestDrvLog* log() const { return log_; }

 private:
  std::string driverPath_;
  std::unique_ptr<TestPrinter> printer_;
  HMODULE module_ = nullptr;
  TestDrvLog* log_ = nullptr;
};

}  // namespace kv::test
