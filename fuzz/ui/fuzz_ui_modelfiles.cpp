// The model data files over arbitrary bytes: the loader, the default
// devmode's geometry and the job data read only what the files hold.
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
#include "platform/files/kvpath.h"
#include "ui/services/kvuisvc.h"

namespace {

// The services get this path as it stands, while WriteFile maps it to the native one, so both must
// name the same file.
constexpr char kDataFile[] = "C:\\drv\\kvprn.dat";

// Truncating matters: the files are reused from input to input, and a shorter one must not keep
// the tail of the last.
void WriteFile(const char* winPath, const uint8_t* data, size_t size) {
  std::ofstream out(kv::MapPath(winPath), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvfuzz::MakeRoot("kvfuzz-ui");
  std::filesystem::create_directories(kv::MapPath("C:\\drv"));
  // The model file names here must match those written for each input. This file itself is written
  // only once.
  const char prn[] =
      "; data file\r\n[User Mode Printer Driver Information]\r\nDatFileI=model.dat\r\nCfgFileI=model.cfg\r\n"
      "UcfFileI=model.ucf\r\nHalftoneEngineModule=kvtone.so\r\nQWModule=kvweave.so\r\nOutPutResource=kvrsc0.bin\r\n"
      "OutPutResouceNum=3\r\n";
  WriteFile(kDataFile, reinterpret_cast<const uint8_t*>(prn), sizeof prn - 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvfuzz::ModelFiles f;
  if (!kvfuzz::SplitModelFiles(data, size, &f)) return 0;
  // Lengths are already cut to the input: if 3 and 2 are claimed with four bytes following, the
  // DAT gets 3, the CFG 1 and the UCF none.
  WriteFile("C:\\drv\\model.dat", f.dat, f.datSize);
  WriteFile("C:\\drv\\model.cfg", f.cfg, f.cfgSize);
  char ucf[KV_PATH_MAX];
  alignas(8) tagKVDEVMODE dm{};
  const char16_t driver[] = u"Fuzz Driver";
  std::memcpy(reinterpret_cast<BYTE*>(&dm) + offsetof(tagKVDEVMODE, driverName), driver, sizeof driver);
  // The path in ucf is used only on success, as the buffer starts uninitialised.
  if (Get_UCFNameSP(kDataFile, ucf, "Fuzz Driver"))
    WriteFile(ucf, f.ucf, f.ucfSize);

  tagUIInstanceInfo info{};
  if (Get_DatFileLib(&dm, &info, nullptr, kDataFile)) {
    // A devmode on each paper and source of the model.
    dm.dm.dmSize = 220;
    dm.dm.dmDriverExtra = 358;
    dm.resolutionX = dm.resolutionY = 720;
    dm.marginMode = 2;
    // The input's size serves as an arbitrary index, deliberately not bounded by the model's
    // count.
    dm.preset.MedResIndex = static_cast<WORD>(size);
    for (int i = 0; i < info.paperCount && i < 8; ++i) {
      dm.dm.dmPaperSize = static_cast<SHORT>(info.papers[i].id);
      dm.outputPaper = info.papers[i].id;
      dm.binIndex = i;
      // Sources repeat when there are fewer than papers: two bins give 0, 1, 0, 1. The count check
      // also avoids a division by zero.
      if (info.binCount > 0) dm.dm.dmDefaultSource = static_cast<SHORT>(info.bins[i % info.binCount].id);
      dm.sourceFlags = static_cast<WORD>(info.papers[i].reserved46);
      dm.outputFlags = static_cast<WORD>(info.papers[i].reserved50 & 0xB);
      Get_NewPaper(&dm, dm.dm.dmPaperSize, &info);
      CalZoomExtRate(KVPublic(&dm), &info);
      Check_BindingPos(KVPublic(&dm), &info);
      CheckPapConform(i, &info, KVPublic(&dm));
      Check_Enable4SideTriming(&info, KVPublic(&dm), i);
    }
  }
  // Runs after a failed load too. The devmode stays in use below, with the values of the last
  // paper tried.
  Free_DatFileLib(&dm, &info);
  for (DWORD kind : {0u, 1u, 2u, 10u}) {
    LPVOID record = CreateStruct(kind, &dm, kDataFile, nullptr, 0, nullptr);
    if (kind != 10) DestroyStruct(kind, record);
  }
  tagDRVUIDATAEX job{};
  job.version = 1;
  std::strcpy(job.dataFile, kDataFile);
  DRVUIGetJobDataEx(&dm, &job);
  return 0;
}
