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

#include "fuzz/ui/fuzz_printer.h"
#include "platform/files/kvpath.h"
#include "platform/spooler/kvspooler.h"
#include "platform/spooler/kvspooler_control.h"
#include "ui/services/kvuisvc.h"

namespace {

HANDLE printer = nullptr;
alignas(8) tagKVDEVMODE defaults;
tagUIInstanceInfo model{};
alignas(8) tagKVDEVMODE modelDevmode{};

void Cleanup() {
  Free_DatFileLib(&modelDevmode, &model);
  if (printer) ClosePrinter(printer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvfuzz::MakeRoot("kvfuzz-uimerge");
  std::atexit(Cleanup);
  printer = kvfuzz::InstallPrinter(KV_FUZZ_PRN_DAT, KV_FUZZ_PACKAGE_DIR, {"kvmodel.dat", "kvmodel.cfg", "kvmodel.inf"});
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
