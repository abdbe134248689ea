// The printer's stored settings ("Default DevMode", registry bytes every
// holder of the printer's key may change) as the driver takes them when a
// device starts: handed out by the spooler, chosen against an application's
// devmode or none, and converted into the internal devmode.
//
// Input: u8 flags, then the stored bytes. Flag bit 0 gives bytes of 578 and
// more the current form's header; bit 1 passes the stored settings as the
// application's devmode too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>
#include <winspool.h>

#include "fuzz/ui/fuzz_printer.h"
#include "kernel/driver/kvdrv.h"
#include "kernel/driver/kvinkdm.h"

using namespace kvdrv;

namespace {

HANDLE printer = nullptr;
HKEY key = nullptr;

void Cleanup() {
  if (key) RegCloseKey(key);
  if (printer) ClosePrinter(printer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvfuzz::MakeRoot("kvfuzz-drvstoreddm");
  std::atexit(Cleanup);
  printer = kvfuzz::InstallPrinter(KV_FUZZ_PRN_DAT, "", {});
  const std::string path = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + kv::spl::PrinterNameOf(printer);
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  if ((flags & 1) && bytes.size() >= kvink::kSize) {
    std::vector<BYTE> current(kvink::kSize);
    DefaultInkDevmode(current.data());
    std::memcpy(bytes.data() + offsetof(DEVMODEW, dmSpecVersion), current.data() + offsetof(DEVMODEW, dmSpecVersion),
                offsetof(DEVMODEW, dmFields) - offsetof(DEVMODEW, dmSpecVersion));
  }
  if (RegSetValueExA(key, "Default DevMode", 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())) !=
      ERROR_SUCCESS)
    std::abort();

  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed ? needed : 1);
  if (!GetPrinterW(printer, 2, buf.data(), needed, &needed)) std::abort();
  const DEVMODEW* stored = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data())->pDevMode;
  // Handed out only whole: as long as its header says, inside the buffer.
  if (stored) {
    const BYTE* at = reinterpret_cast<const BYTE*>(stored);
    if (size_t{stored->dmSize} + stored->dmDriverExtra != bytes.size() || at + bytes.size() > buf.data() + buf.size())
      std::abort();
  }
  const DEVMODEW* caller = (flags & 2) ? stored : nullptr;
  std::vector<BYTE> ink(kvink::kSize);
  SettleInkDevmode(caller, stored, ink.data());
  if (ClassifyDevmode(reinterpret_cast<const DEVMODEW*>(ink.data())) != DevmodeKind::InkCurrent) std::abort();
  tagKVPAGEDEVMODE internal;
  LONG bind[2];
  KVVDEV(&internal, ink.data(), nullptr, bind);
  return 0;
}
