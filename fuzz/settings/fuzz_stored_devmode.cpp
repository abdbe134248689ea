// The printer's stored settings ("Default DevMode", registry bytes every
// holder of the printer's key may change) through the readers that take
// them: the spooler that hands them out in both widths, the printer-interface
// library's reader, and the property sheet host's. Bytes that do not match
// their own header are handed out by none of them; what the library reads is
// of the current form with every checked field in range.
//
// Input: u8 flags, then the stored bytes. Flag bit 0 gives bytes of 578 and
// more the current form's header and the sample's driver name, so that most
// inputs take the path of a stored copy of this driver.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>
#include <winspool.h>

#include "fuzz/ui/fuzz_printer.h"
#include "host/kvprops/kvprops.h"
#include "platform/base/kvmsgbox_control.h"
#include "ui/services/kvuisvc.h"

namespace {

HANDLE printer = nullptr;
HKEY key = nullptr;
alignas(8) tagKVDEVMODE defaults;
tagUIInstanceInfo model{};
alignas(8) tagKVDEVMODE modelDevmode{};

void Cleanup() {
  Free_DatFileLib(&modelDevmode, &model);
  if (key) RegCloseKey(key);
  if (printer) ClosePrinter(printer);
}

// The level-2 record of the printer in one width, its devmode checked
// against the stored bytes: inside the buffer, and as long as they are.
template <typename Info, typename Get>
void CheckHandedOut(Get get, size_t storedSize, bool wide) {
  DWORD needed = 0;
  get(printer, 2, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed ? needed : 1);
  if (!get(printer, 2, buf.data(), needed, &needed)) std::abort();
  const auto* info = reinterpret_cast<const Info*>(buf.data());
  if (!info->pDevMode) return;
  const BYTE* dm = reinterpret_cast<const BYTE*>(info->pDevMode);
  if (dm < buf.data() || dm + offsetof(DEVMODEW, dmFields) > buf.data() + buf.size()) std::abort();
  const size_t size = size_t{info->pDevMode->dmSize} + info->pDevMode->dmDriverExtra;
  if (dm + size > buf.data() + buf.size()) std::abort();
  if (wide && size != storedSize) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvfuzz::MakeRoot("kvfuzz-storeddm");
  std::atexit(Cleanup);
  printer = kvfuzz::InstallPrinter(KV_FUZZ_PRN_DAT, KV_FUZZ_PACKAGE_DIR, {"kvmodel.dat", "kvmodel.cfg", "kvmodel.inf"});
  if (KVGetDefDevmode(&defaults, printer) != 1) std::abort();
  modelDevmode = defaults;
  if (Get_DatFileLib(&modelDevmode, &model, printer, nullptr) != 1) std::abort();
  const std::string path = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + kv::spl::PrinterNameOf(printer);
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  if ((flags & 1) && bytes.size() >= KVDM_TOTALSIZE) {
    std::memcpy(bytes.data() + offsetof(DEVMODEW, dmSpecVersion),
                reinterpret_cast<const uint8_t*>(&defaults) + offsetof(DEVMODEW, dmSpecVersion),
                offsetof(DEVMODEW, dmFields) - offsetof(DEVMODEW, dmSpecVersion));
    std::memcpy(bytes.data() + offsetof(tagKVDEVMODE, driverName),
                reinterpret_cast<const uint8_t*>(&defaults) + offsetof(tagKVDEVMODE, driverName), 64);
  }
  if (bytes.empty()) {
    RegDeleteValueA(key, "Default DevMode");
  } else if (RegSetValueExA(key, "Default DevMode", 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())) !=
             ERROR_SUCCESS) {
    std::abort();
  }
  const bool sound = kv::spl::StoredDevmodeProblem(bytes).empty();

  // The spooler.
  CheckHandedOut<PRINTER_INFO_2W>(GetPrinterW, bytes.size(), true);
  CheckHandedOut<PRINTER_INFO_2A>(GetPrinterA, bytes.size(), false);

  // The printer-interface library.
  alignas(8) tagKVDEVMODE dm;
  if (KVGetRegDevmode(printer, &dm) == 1) {
    if (!sound) std::abort();
    if (dm.dm.dmSize != KVDM_PUBLICSIZE || dm.dm.dmDriverExtra != KVDM_DRIVEREXTRA) std::abort();
    if (dm.dm.dmCopies < 1 || dm.dm.dmCopies > 9999) std::abort();
    if (dm.dm.dmScale < 10 || dm.dm.dmScale > 400) std::abort();
    if (dm.resolutionX <= 0 || dm.resolutionY <= 0) std::abort();
    if (dm.binIndex < 0 || dm.binIndex >= model.binCount) std::abort();
    if (dm.preset.MedResIndex >= model.medResCount || dm.preset.MediaIndex >= model.mediaCount) std::abort();
    if (dm.wmIndex >= KV_WATERMARK_RECORDS) std::abort();
  }

  // The property sheet host.
  std::string note;
  std::vector<unsigned char> sheet = kv::props::StoredDevmode(printer, &note);
  if (!sheet.empty() && (!sound || sheet != bytes)) std::abort();
  if (sheet.empty() && !bytes.empty() && sound) std::abort();
  if (!sound && !bytes.empty() && note.empty()) std::abort();
  kv::msgbox::Clear();
  return 0;
}
