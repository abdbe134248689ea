// What the printer-interface fuzz targets set up once: a fresh root for the
// process, and in it the sample printer with the files it needs.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "platform/files/kvpath.h"
#include "platform/spooler/kvspooler.h"
#include "platform/spooler/kvspooler_control.h"

namespace kvfuzz {

inline std::string& RootFolder() {
  static std::string root;
  return root;
}

inline void RemoveRoot() {
  std::error_code ec;
  std::filesystem::remove_all(RootFolder(), ec);
}

// A fresh root folder "/tmp/<prefix>-XXXXXX", removed at exit.
inline void MakeRoot(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  RootFolder() = pattern;
  ::setenv("KV_ROOT", pattern.c_str(), 1);
  kv::SetRoot(pattern);
  std::atexit(RemoveRoot);
}

// The sample printer: the printer data file and the named files of the
// package folder (a name with a slash is a path of its own) in the driver
// folder, a driver and a printer; its open handle.
inline HANDLE InstallPrinter(const char* prnDat, const std::string& packageDir,
                             std::initializer_list<std::string> files) {
  std::string drv = kv::MapPath(kv::spl::DriverFolder().c_str());
  std::filesystem::create_directories(drv);
  std::filesystem::copy_file(prnDat, drv + "/kvprn.dat", std::filesystem::copy_options::overwrite_existing);
  for (const std::string& f : files) {
    std::filesystem::path from =
        f.find('/') == std::string::npos ? std::filesystem::path(packageDir) / f : std::filesystem::path(f);
    std::filesystem::copy_file(from, drv + "/" + from.filename().string(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  kv::spl::DriverRecord d;
  d.name = "KV InkJet 100";
  d.driverFile = "kvdrv.so";
  d.dataFile = "kvprn.dat";
  d.configFile = "kvui.so";
  kv::spl::PrinterRecord p;
  p.name = "Fuzz Printer " + std::to_string(::getpid());
  p.port = "FUZZ:";
  p.driver = d.name;
  if (!kv::spl::AddDriver(d) || !kv::spl::AddPrinter(p)) std::abort();
  std::u16string wide(p.name.begin(), p.name.end());
  HANDLE printer = nullptr;
  if (!OpenPrinterW(reinterpret_cast<LPWSTR>(wide.data()), &printer, nullptr)) std::abort();
  return printer;
}

// An input that holds three model files: u16 DAT length, u16 CFG length,
// the DAT bytes, the CFG bytes, and the rest as the UCF file (lengths past
// the input are cut).
struct ModelFiles {
  const uint8_t* dat;
  size_t datSize;
  const uint8_t* cfg;
  size_t cfgSize;
  const uint8_t* ucf;
  size_t ucfSize;
};
inline bool SplitModelFiles(const uint8_t* data, size_t size, ModelFiles* out) {
  if (size < 4) return false;
  size_t datSize = data[0] | (data[1] << 8), cfgSize = data[2] | (data[3] << 8);
  data += 4;
  size -= 4;
  datSize = datSize < size ? datSize : size;
  cfgSize = cfgSize < size - datSize ? cfgSize : size - datSize;
  *out = ModelFiles{data, datSize, data + datSize, cfgSize, data + datSize + cfgSize, size - datSize - cfgSize};
  return true;
}

}  // namespace kvfuzz
