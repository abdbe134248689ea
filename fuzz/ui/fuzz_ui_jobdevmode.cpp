// Job data and the renderers' records for arbitrary devmodes (they come
// from the spool stream) on the sample model: every answer is computed
// without overflow or reads outside the tables.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/ui/fuzz_printer.h"
#include "platform/files/kvpath.h"
#include "ui/services/kvuisvc.h"

namespace {

constexpr char kDataFile[] = "C:\\drv\\kvprn.dat";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvfuzz::MakeRoot("kvfuzz-uidm");
  std::string drv = kv::MapPath("C:\\drv");
  std::filesystem::create_directories(drv);
  std::filesystem::copy_file(KV_FUZZ_PRN_DAT, drv + "/kvprn.dat");
  for (const char* f : {"kvmodel.dat", "kvmodel.cfg", "kvmodel.inf"})
    std::filesystem::copy_file(std::string(KV_FUZZ_PACKAGE_DIR) + "/" + f, drv + "/" + f);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  alignas(8) tagKVDEVMODE dm{};
  if (size) std::memcpy(&dm, data, size < sizeof dm ? size : sizeof dm);
  tagDRVUIDATA job{};
  std::strcpy(job.dataFile, kDataFile);
  DRVUIGetJobData(&dm, &job);
  tagDRVUIDATAEX ex{};
  ex.version = 1;
  std::strcpy(ex.dataFile, kDataFile);
  DRVUIGetJobDataEx(&dm, &ex);
  ULONG_PTR pair[2] = {1, 0xF};
  for (DWORD kind : {0u, 1u, 2u, 10u}) {
    LPVOID record = CreateStruct(kind, &dm, kDataFile, nullptr, 0, pair);
    if (kind != 10) DestroyStruct(kind, record);
  }
  return 0;
}
