// The sample printer installed from the built package as a person installs
// it (kvui's printer events run), with the helpers of the tests of the
// events, the registry layout, the status client and the raw output job.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <windows.h>
#include <winspool.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/installer/installer.h"
#include "platform/files/kvpath.h"
#include "platform/process/kvprocess.h"
#include "platform/process/kvprocess_control.h"
#include "platform/registry/kvregistry_control.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/spooler/kvspooler.h"
#include "platform/testing/kvtest.h"
#include "platform/testing/kvtest_modules.h"
#include "ui/services/kvuievents.h"

namespace uitest {

// Installs the sample printer through the real installer under a fresh name, opens it with full
// access, and gives tests short helpers to read and change what the installation left behind.
// SetUp must name the printer before installing and install before opening; TearDown closes the
// handle, then deletes the printer. Registry helpers work under HKEY_LOCAL_MACHINE, file helpers
// under the test root, and printer data and jobs go through the spooler.
inline const char kSampleDriver[] = "KV InkJet 100";
inline const char kDriverKey[] = "SOFTWARE\\KAVRO\\PRINTER\\KV InkJet 100";

// A file that cannot be opened reads as an empty string, so callers cannot tell missing from
// empty.
inline std::string RootFile(const std::string& name) {
  std::ifstream in(kv::RootPath() + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void WriteRootFile(const std::string& name, const std::string& text) {
  std::ofstream(kv::RootPath() + "/" + name, std::ios::binary) << text;
}
inline void RemoveRootFile(const std::string& name) { std::remove((kv::RootPath() + "/" + name).c_str()); }

// Waits (bounded) until a root file holds `text`.
inline bool WaitForText(const std::string& name, const std::string& text, int ms = 30000) {
  // Polls ms / 10 times, 3000 for the default. Only the sleeps are counted, so slow reads stretch
  // the wait, and an ms below 10 returns false without looking.
  for (int i = 0; i < ms / 10; ++i) {
    if (RootFile(name).find(text) != std::string::npos) return true;
    Sleep(10);
  }
  return false;
}

class InstalledPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    // Process id and counter keep names apart between parallel processes and between tests of one
    // process, such as "Event Printer 4711-1" and "Event Printer 4711-2".
    name_ = "Event Printer " + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    Install();
    std::u16string wide(name_.begin(), name_.end());
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(wide.data(), &printer_, &defaults));
  }
  void TearDown() override {
    kv::SetLaunchRecording(false);
    kv::ClearRecordedLaunches();
    // TearDown also runs when SetUp stopped at a failed assertion, so the handle may still be
    // null.
    if (printer_) ClosePrinter(printer_);
    kv::spl::DeletePrinter(name_);
  }

  kv::install::Result Install(const std::string& server = "") {
    kv::install::Options o;
    o.packageDirs = {KV_TEST_PACKAGE_DIR, KV_TEST_MODULE_DIR};
    o.printerName = name_;
    o.serverName = server;
    kv::install::Result r = kv::install::InstallPrinter(o);
    // ASSERT macros need a void function, so a failed installation is recorded here and the caller
    // still gets the result.
    EXPECT_TRUE(r.ok) << r.error;
    return r;
  }

  // The full name the spooler reports (\\server\name for a connection).
  std::string FullName() const { return name_; }
  std::string PrinterKey(const std::string& full) const {
    std::string part = full;
    // A backslash would start a new key level, so \\server\name becomes ",,server,name", one
    // subkey of the driver's key.
    for (char& c : part)
      if (c == '\\') c = ',';
    return std::string(kDriverKey) + "\\" + part;
  }
  std::string DriverFolder() const { return kv::spl::DriverFolder() + "\\"; }

  // A value of a key (type and bytes); false when missing.
  static bool Value(const std::string& key, const char* name, DWORD* type, std::string* bytes) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    // The first query gets the size, the second the bytes. When the first fails, *bytes keeps what
    // the caller put there.
    bool ok = RegQueryValueExA(h, name, nullptr, type, nullptr, &size) == ERROR_SUCCESS;
    if (ok) {
      bytes->assign(size, '\0');
      ok = RegQueryValueExA(h, name, nullptr, type, reinterpret_cast<BYTE*>(bytes->data()), &size) == ERROR_SUCCESS;
    }
    RegCloseKey(h);
    return ok;
  }
  // Cuts the value at its first zero byte, which drops the terminator of a string and leaves only
  // the first entry of a multi-string.
  static std::string Text(const std::string& key, const char* name) {
    DWORD type = 0;
    std::string bytes;
    if (!Value(key, name, &type, &bytes)) return "<missing>";
    return std::string(bytes.c_str());
  }
  static void SetBinary(const std::string& key, const char* name, const void* data, DWORD size, DWORD type = REG_BINARY) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KV_SHARED_KEY_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(h, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(h);
  }
  static void SetPMFlag(WORD flags) { SetBinary(kDriverKey, "PMFlag", &flags, sizeof flags); }

  // A printer data value ("" when missing).
  std::string PrinterData(const char16_t* name) {
    std::u16string n = name;
    DWORD type = 0, needed = 0;
    std::vector<BYTE> buffer(512);
    // A value over 512 bytes fails here and reads as "" too. The zero-filled buffer ends a shorter
    // string stored without a terminator.
    if (GetPrinterDataW(printer_, reinterpret_cast<LPWSTR>(n.data()), &type, buffer.data(), 512, &needed) != ERROR_SUCCESS)
      return "";
    std::string out;
    for (const auto* c = reinterpret_cast<const char16_t*>(buffer.data()); *c; ++c) out.push_back(static_cast<char>(*c));
    return out;
  }

  // A job of the printer (RAW, nothing written yet); its id.
  DWORD StartJob(HANDLE* handle) {
    // The caller owns the handle and has to end the job and close it; an id of 0 means the job did
    // not start.
    std::u16string wide(name_.begin(), name_.end());
    EXPECT_TRUE(OpenPrinterW(wide.data(), handle, nullptr));
    DOC_INFO_1W di{const_cast<char16_t*>(u"test"), nullptr, nullptr};
    return StartDocPrinterW(*handle, 1, reinterpret_cast<BYTE*>(&di));
  }

  kv::test::FreshRoot root_;
  std::string name_;
  HANDLE printer_ = nullptr;
};

}  // namespace uitest
