// A printer of its own for each test: a registered driver and a printer on a
// port file of the test's root.
#pragma once

#include <gtest/gtest.h>

#include <winspool.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/testing/kvtest.h"

namespace kvtest {

inline std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    name_ = "Test Printer " + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    kv::spl::DriverRecord d;
    d.name = "KV Test Driver";
    d.driverFile = "kvdrv.so";
    d.dataFile = "kvprn.dat";
    d.configFile = "kvui.so";
    d.helpFile = "kvhelp.hlp";
    d.dependentFiles = {"kvrec.so", "kvoutk.so"};
    ASSERT_TRUE(kv::spl::AddDriver(d));
    kv::spl::PrinterRecord p;
    p.name = name_;
    p.port = "PORT" + std::to_string(serial) + ":";
    p.driver = d.name;
    p.comment = "a test printer";
    ASSERT_TRUE(kv::spl::AddPrinter(p));
    port_ = p.port;
  }
  void TearDown() override {
    kv::spl::SetWriteKnob({});
    kv::spl::DeletePrinter(name_);
  }

  HANDLE Open(ACCESS_MASK access = 0) {
    HANDLE h = nullptr;
    std::u16string wname = W(name_);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    EXPECT_TRUE(OpenPrinterW(wname.data(), &h, access ? &defaults : nullptr)) << GetLastError();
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

  std::string name_;
  kv::test::FreshRoot root_;
  std::string port_;
};

}  // namespace kvtest
