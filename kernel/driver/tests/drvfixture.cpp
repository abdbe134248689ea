#include "kernel/driver/tests/drvfixture.h"

#include <winspool.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/installer/installer.h"
#include "platform/base/kvstrings.h"
#include "platform/files/kvpath.h"
#include "platform/modules/kvmodules.h"
#include "platform/spooler/kvspooler_control.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Replaces the first match only, and returns the text unchanged when there is none.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

template <typename F>
F Proc(HMODULE m, const char* name) {
  return m ? reinterpret_cast<F>(GetProcAddress(m, name)) : nullptr;
}

}  // namespace

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), {});
}

InstalledPrinter::InstalledPrinter(std::string (*edit)(std::string)) {
  std::string package = kv::test::MakeTempFolder("kvdrvpkg");
  std::string text = ReadText(KV_SAMPLE_DATA_FILE);
  // The kernel section names the recording stand-ins (the kernel-section
  // part of the text comes first, so the first match is the kernel key).
  text = Replace(text, "JournalModule=kvrec.so", "JournalModule=kvtrec.so");
  text = Replace(text, "OutputModule=kvoutk.so", "OutputModule=kvtoutk.so");
  // The spooler side's files are not required here; those the package has
  // are installed all the same, as a real install does: a printer context
  // made through the GDI needs the printer-interface library and the model
  // data it reads the printer's settings from.
  text = Replace(text, "RequiredFiles=", "; RequiredFiles=");
  if (edit) text = edit(text);
  {
    // The inner scope closes the stream, which flushes the file to disk before the installer reads
    // it.
    std::ofstream out(fs::path(package) / "kvprn.dat", std::ios::binary);
    out << text;
  }
  kv::install::Options options;
  options.packageDirs = {package, KV_PACKAGE_FOLDER, KV_MODULE_FOLDER};
  options.printerName = "KV Test InkJet";
  kv::install::Result result = kv::install::InstallPrinter(options);
  // Removed before the result is checked, so a failed install leaves no package folder behind.
  fs::remove_all(package);
  if (!result.ok) return;
  std::u16string name = u"KV Test InkJet";
  if (!OpenPrinterW(reinterpret_cast<LPWSTR>(name.data()), &printer_, nullptr)) return;

  device_ = std::make_unique<kv::engine::EDevice>();
  device_->hPrinter = printer_;
  device_->dataFilePath = kv::spl::PrinterDataFileName(printer_);
  device_->printerName = name;
  std::string folder = kv::spl::DriverFolder();
  // The cast stops sign extension where char is signed: byte 0xE9 becomes 0x00E9 and not 0xFFE9.
  for (char c : folder + "\\kvdrv.so") device_->driverPath.push_back(static_cast<unsigned char>(c));
  kv::engine::RegisterDevice(device_.get());
  folderNative_ = kv::MapPath(folder.c_str());
  out_ = LoadLibraryA((folder + "\\kvtoutk.so").c_str());
  rec_ = LoadLibraryA((folder + "\\kvtrec.so").c_str());
  // The early returns above leave ok_ false, so it is true only after a successful install and
  // open, with a data file path found.
  ok_ = !device_->dataFilePath.empty();
  OutReset();
  RecReset();
}

// Each member is checked because the constructor can return early. The device record is
// unregistered while it still exists, since device_ frees it after this body. root_ is declared
// first and so destroyed last, after the modules and the printer are released.
InstalledPrinter::~InstalledPrinter() {
  if (device_) kv::engine::UnregisterDevice(device_.get());
  if (out_) FreeLibrary(out_);
  if (rec_) FreeLibrary(rec_);
  if (printer_) ClosePrinter(printer_);
}

void InstalledPrinter::WriteDriverFile(const std::string& name, const std::string& bytes) const {
  std::ofstream out(fs::path(folderNative_) / name, std::ios::binary);
  out << bytes;
}

std::vector<unsigned char> InstalledPrinter::OutBytes() const {
  size_t n = 0;
  auto f = Proc<const unsigned char* (*)(size_t*)>(out_, "StandinOutBytes");
  const unsigned char* b = f ? f(&n) : nullptr;
  return b ? std::vector<unsigned char>(b, b + n) : std::vector<unsigned char>();
}

// One entry per accepted write: writes of 10 and then 20 bytes give {10, 20}, while OutBytes
// returns the 30 bytes joined.
std::vector<DWORD> InstalledPrinter::OutWrites() const {
  size_t n = 0;
  auto f = Proc<const DWORD* (*)(size_t*)>(out_, "StandinOutWrites");
  const DWORD* w = f ? f(&n) : nullptr;
  return w ? std::vector<DWORD>(w, w + n) : std::vector<DWORD>();
}

// Setting a knob also drops everything recorded so far. A nonzero failStart makes the channel
// refuse to start; a nonzero failFlush makes a flush fail and clears the channel's healthy state,
// so later writes on it return 0.
void InstalledPrinter::OutReset(int failStart, int failFlush) const {
  if (auto f = Proc<void (*)(int, int)>(out_, "StandinOutReset")) f(failStart, failFlush);
}

std::string InstalledPrinter::RecLog() const {
  auto f = Proc<const char* (*)()>(rec_, "StandinRecLog");
  return f ? f() : "";
}

void InstalledPrinter::RecReset(int failEnable, int failSurface) const {
  if (auto f = Proc<void (*)(int, int)>(rec_, "StandinRecReset")) f(failEnable, failSurface);
}

// GetModuleHandleA takes no reference, so asking does not keep the module loaded.
bool Loaded(const char* fileName) {
  return GetModuleHandleA((kv::spl::DriverFolder() + "\\" + fileName).c_str()) != nullptr;
}

std::vector<BYTE> InkDevmode() {
  std::vector<BYTE> dm(kvink::kSize);
  kvdrv::DefaultInkDevmode(dm.data());
  return dm;
}

DHPDEV Enable(const InstalledPrinter& p, const void* devmode, EngineRecords* r) {
  std::u16string device = u"KV Test InkJet";
  // The 3 matches the length of r->patterns, and both record sizes are in bytes although the GDI
  // record is passed as a ULONG array.
  return kvdrv::DrvEnablePDEV(static_cast<DEVMODEW*>(const_cast<void*>(devmode)), nullptr, 3, r->patterns,
                              sizeof r->gdi, reinterpret_cast<ULONG*>(&r->gdi), sizeof r->devinfo, &r->devinfo,
                              p.hdev(), reinterpret_cast<LPWSTR>(device.data()), p.printer());
}

}  // namespace kv::test
