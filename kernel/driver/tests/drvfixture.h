// A fresh root with the sample ink-jet printer installed from the package
// of models/ (with the recording stand-ins as its journal module and output
// channel), and an engine device record for it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/driver/kvdrv.h"
#include "kernel/driver/kvinkdm.h"
#include "platform/engine/engobj.h"
#include "platform/testing/kvtest.h"

namespace kv::test {

class InstalledPrinter {
 public:
  // `edit` may change the data file text before it is installed.
  explicit InstalledPrinter(std::string (*edit)(std::string) = nullptr);
  ~InstalledPrinter();

  bool ok() const { return ok_; }
  HDEV hdev() const { return reinterpret_cast<HDEV>(device_.get()); }
  HANDLE printer() const { return printer_; }
  const std::string& folderNative() const { return folderNative_; }
  // Writes a file into the driver folder (the printer's data folder).
  void WriteDriverFile(const std::string& name, const std::string& bytes) const;

  // The recording output channel's bytes and write sizes, and its knobs.
  std::vector<unsigned char> OutBytes() const;
  std::vector<DWORD> OutWrites() const;
  void OutReset(int failStart = 0, int failFlush = 0) const;
  std::string RecLog() const;
  void RecReset(int failEnable = 0, int failSurface = 0) const;

 private:
  kv::test::FreshRoot root_;
  bool ok_ = false;
  HANDLE printer_ = nullptr;
  std::unique_ptr<kv::engine::EDevice> device_;
  std::string folderNative_;
  HMODULE out_ = nullptr;
  HMODULE rec_ = nullptr;
};

// The bytes of a file (a spool file), empty when it cannot be read.
std::vector<unsigned char> ReadBytes(const std::string& path);

// True while a module of the driver folder is loaded in the process.
bool Loaded(const char* fileName);

// A current ink-jet devmode: A4 at 360 dpi, portrait, one copy.
std::vector<BYTE> InkDevmode();

// Engine records a hook call needs.
struct EngineRecords {
  GDIINFO gdi{};
  DEVINFO devinfo{};
  HSURF patterns[3] = {};
};

DHPDEV Enable(const InstalledPrinter& p, const void* devmode, EngineRecords* r);

}  // namespace kv::test
