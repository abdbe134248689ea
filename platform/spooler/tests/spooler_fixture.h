// A printer of its own for each test: a registered driver and a printer on a
// port file of the test's root.
#pragma once

#include <gtest/gtest.h>

#include <winspool.h>

#include <memory>
#include <string>

#include "platform/spooler/kvspooler_control.h"
#include "platform/testing/kvtest.h"
#include "platform/testing/kvtest_printer.h"

namespace kv::test {

inline std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::spl::DriverRecord d;
    d.name = "KV Test Driver";
    d.driverFile = "kvdrv.so";
    d.dataFile = "kvprn.dat";
    d.configFile = "kvui.so";
    d.helpFile = "kvhelp.hlp";
    d.dependentFiles = {"kvrec.so", "kvoutk.so"};
    printer_ = std::make_unique<TestPrinter>(d, "Test Printer", "PORT");
    ASSERT_TRUE(printer_->ok());
    name_ = printer_->name();
    port_ = printer_->port();
  }
  void TearDown() override {
    kv::spl::SetWriteKnob({});
    printer_.reset();
  }

  HANDLE Open(ACCESS_MASK access = 0) {
    HANDLE h = printer_->Open(access);
    EXPECT_NE(h, nullptr) << GetLastError();
    return h;
  }

  // Writes a whole buffer through WritePrinter, as callers do when a write
  // is partial.
  static bool WriteAll(HANDLE h, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      DWORD written = 0;
      if (!WritePrinter(h, const_cast<char*>(data.data() + done), static_cast<DWORD>(data.size() - done), &written))
        return false;
      if (written == 0) return false;
      done += written;
    }
    return true;
  }

  FreshRoot root_;
  std::unique_ptr<TestPrinter> printer_;
  std::string name_;
  std::string port_;
};

}  // namespace kv::test
