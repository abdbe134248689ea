// The merge of devmodes from outside (applications, stored copies of other
// versions) into the defaults of the sample model: any bytes, any sizes the
// record claims. The result must be of the current form, with every index
// inside the model's tables and the copies in range.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>
#include <winspool.h>

#include "platform/files/kvpath.h"
#include "platform/spooler/kvspooler.h"
#include "platform/spooler/kvspooler_control.h"
#include "ui/services/kvuisvc.h"

namespace {

std::string root;
HANDLE printer = nullptr;
alignas(8) tagKVDEVMODE defaults;
tagUIInstanceInfo model{};
alignas(8) tagKVDEVMODE modelDevmode{};

void Cleanup() {
  Free_DatFileLib(&modelDevmode, &model);
  if (printer) ClosePrinter(printer);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/kvfuzz-uimerge-XXXXXX";
  if (!mkdtemp(folder)) std::abort();
  root = folder;
  ::setenv("KV_ROOT", folder, 1);
  kv::SetRoot(root);
  std::atexit(Cleanup);
  std::string drv = kv::MapPath(kv::spl::DriverFolder().c_str());
  std::filesystem::create_directories(drv);
  std::filesystem::copy_file(KV_FUZZ_PRN_DAT, drv + "/kvprn.dat");
  for (const char* f : {"kvmodel.dat", "kvmodel.cfg", "kvmodel.inf"})
    std::filesystem::copy_file(std::string(KV_FUZZ_PACKAGE_DIR) + "/" + f, drv + "/" + f);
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
  if (!OpenPrinterW(wide.data(), &printer, nullptr)) std::abort();
  if (KVGetDefDevmode(&defaults, printer) != 1) std::abort();
  modelDevmode = defaults;
  if (Get_DatFileLib(&modelDevmode, &model, printer, nullptr) != 1) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The record lies in a buffer as long as it says it is (at least its
  // header), so that a read past the claimed size is a fault.
  std::vector<uint8_t> bytes(data, data + size);
  if (bytes.size() < offsetof(DEVMODEW, dmFields)) bytes.resize(offsetof(DEVMODEW, dmFields));
  const DEVMODEW* claimed = reinterpret_cast<const DEVMODEW*>(bytes.data());
  size_t total = static_cast<size_t>(claimed->dmSize) + claimed->dmDriverExtra;
  if (bytes.size() < total) bytes.resize(total);
  // The sample's driver name makes most inputs take the private part.
  if (size > 0 && (data[0] & 1) && bytes.size() >= KVDM_TOTALSIZE)
    std::memcpy(bytes.data() + offsetof(tagKVDEVMODE, driverName),
                reinterpret_cast<const uint8_t*>(&defaults) + offsetof(tagKVDEVMODE, driverName), 64);

  alignas(8) tagKVDEVMODE dst = defaults;
  if (KVMergeDevMode(&dst, reinterpret_cast<tagKVDEVMODE*>(bytes.data()), printer) != 1) std::abort();
  if (dst.dm.dmSize != KVDM_PUBLICSIZE || dst.dm.dmDriverExtra != KVDM_DRIVEREXTRA) std::abort();
  if (dst.dm.dmCopies < 1 || dst.dm.dmCopies > 9999) std::abort();
  if (dst.binIndex < 0 || dst.binIndex >= model.binCount) std::abort();
  if (dst.preset.MedResIndex >= model.medResCount || dst.preset.MediaIndex >= model.mediaCount) std::abort();
  if (dst.wmIndex >= KV_WATERMARK_RECORDS) std::abort();
  // Validating the result again must hold.
  alignas(8) tagKVDEVMODE again = dst;
  if (KVMergeDevMode(&again, &dst, printer) != 1) std::abort();
  return 0;
}
