// The settings files of a property sheet over arbitrary bytes: LoadCfgDat
// reads a DAT, a CFG and a UCF file of the printer into the sheet's record,
// and the searches and the UCF writer use only what it read.
//
// Input: u16 DAT length, u16 CFG length, then the DAT bytes, the CFG bytes
// and the rest as the UCF file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/ui/fuzz_printer.h"
#include "platform/base/kvmsgbox.h"
#include "platform/base/kvmsgbox_control.h"
#include "platform/files/kvpath.h"
#include "platform/spooler/kvspooler.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/user/kvuiscript.h"
#include "ui/pages/kvpages.h"

namespace {

std::string driverFolder;
HANDLE printer = nullptr;
HMODULE resources = nullptr;
HWND window = nullptr;

void Write(const std::string& native, const uint8_t* data, size_t size) {
  std::filesystem::create_directories(std::filesystem::path(native).parent_path());
  std::ofstream out(native, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvfuzz::MakeRoot("kvfuzz-cfgdat");
  printer = kvfuzz::InstallPrinter(KV_FUZZ_PRN_DAT, KV_FUZZ_PACKAGE_DIR,
                                   {"kvmodel.inf", std::string(KV_FUZZ_MODULE_DIR) + "/kvuires.so"});
  driverFolder = kv::spl::DriverFolder();
  resources = LoadLibraryA((driverFolder + "\\kvuires.so").c_str());
  window = kv::ui::CreateDialogFromText("dialog 0 0 10 10\n", nullptr,
                                        [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR { return m == WM_INITDIALOG; }, 0);
  if (!resources || !window) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvfuzz::ModelFiles f;
  if (!kvfuzz::SplitModelFiles(data, size, &f)) return 0;
  Write(kv::MapPath((driverFolder + "\\kvmodel.dat").c_str()), f.dat, f.datSize);
  Write(kv::MapPath((driverFolder + "\\kvmodel.cfg").c_str()), f.cfg, f.cfgSize);
  char ucf[KV_PATH_MAX];
  if (Get_UCFName2(printer, ucf)) Write(kv::MapPath(ucf), f.ucf, f.ucfSize);

  static tagUIInstanceSheet instance;
  std::memset(static_cast<void*>(&instance), 0, sizeof instance);
  alignas(8) static tagKVDEVMODE dm;
  std::memset(&dm, 0, sizeof dm);
  const char16_t driver[] = u"KV InkJet 100";
  std::memcpy(reinterpret_cast<BYTE*>(&dm) + offsetof(tagKVDEVMODE, driverName), driver, sizeof driver);
  _CBSTRUC cb{};
  cb.lpDevmode = &dm;
  cb.lpInstance = &instance.info;
  cb.hResModule = resources;
  cb.hPrinter = printer;
  instance.info.resModule = resources;
  KVDialogInit(window, reinterpret_cast<LPARAM>(&cb));
  // Twice: the second load reuses the tables of the first.
  for (int pass = 0; pass < 2; ++pass) LoadCfgDat(window);
  tagUIInstanceInfo* info = &instance.info;
  for (int type = 0; type <= 4; ++type)
    SearchPreset(info, -1, type, -1, -1, type == 3 ? reinterpret_cast<INT_PTR>("x") : -1, -1);
  SearchMedRes(info, -1, -1, -1, -1, -1, 0x33);
  WriteUcfFile(&dm, info, printer);
  FreeCfgDat(info);
  kv::msgbox::Clear();
  return 0;
}
