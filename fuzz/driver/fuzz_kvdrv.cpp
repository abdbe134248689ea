// Fuzz target for what the driver reads from outside: the printer data
// file's kernel section, an application's devmode (its classification, the
// fallback and merge, the conversion and the page set-up from it) and a
// resource module's paper table, and the page-printer devmode, device
// property and model record. The first byte selects the reader.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/driver/kvdrv.h"
#include "kernel/driver/kvinkdm.h"
#include "kernel/driver/kvpage.h"

using namespace kvdrv;

namespace {

void DataFile(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);  // exactly the bytes, no terminator
  for (int key : {1, 3, 4, 5, 6, 7, 8, 32, 99}) {
    char value[16];
    GetModuleName(text.data(), static_cast<ULONG>(text.size()), key, value, sizeof value);
  }
}

void Devmode(const uint8_t* data, size_t size) {
  // The caller's devmode is exactly as large as it claims: cut the claim to
  // the bytes there are.
  if (size < sizeof(DEVMODEW)) return;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
  std::memcpy(copy.get(), data, size);
  DEVMODEW* caller = reinterpret_cast<DEVMODEW*>(copy.get());
  if (caller->dmSize > size) caller->dmSize = static_cast<WORD>(size);
  if (caller->dmSize < 72) caller->dmSize = 72;
  if (size_t{caller->dmSize} + caller->dmDriverExtra > size)
    caller->dmDriverExtra = static_cast<WORD>(size - caller->dmSize);
  ClassifyDevmode(caller);
  std::vector<BYTE> ink(kvink::kSize);
  SettleInkDevmode(caller, nullptr, ink.data());

  // The conversion and the page set-up from a devmode of arbitrary values.
  std::vector<BYTE> raw(kvink::kSize, 0);
  std::memcpy(raw.data(), data, size < raw.size() ? size : raw.size());
  tagKVPAGEDEVMODE internal;
  LONG bind[2];
  KVVDEV(&internal, raw.data(), nullptr, bind);
  if (internal.resolutionX == 0 || internal.resolutionY == 0 || internal.dmPublic.dmScale <= 0) return;
  auto pdev = std::make_unique<KVPDEV>();
  std::memset(pdev.get(), 0, sizeof(KVPDEV));
  pdev->paperExtentX = bind[0];
  pdev->paperExtentY = bind[1];
  BYTE model[KV_MODELREC_MIN] = {};
  KVSetPDeviceInk(nullptr, pdev.get(), model, &internal, raw.data());
  GDIINFO gdi{};
  DEVINFO devinfo{};
  KVSetGDIINFOInk(pdev.get(), &pdev->devmode, sizeof gdi, &gdi);
  KVSetDevInfo(&devinfo, sizeof devinfo, pdev.get(), &gdi);
  KVAdjustPDeviceInk(pdev.get(), &pdev->devmode);
}

void PaperTable(const uint8_t* data, size_t size) {
  std::vector<BYTE> table(data, data + size);
  for (WORD id : {0, 1, 9, 256, 527, 0xFFFF})
    for (int request = -1; request <= 7; ++request)
      KVGetPaperInfo(table.data(), static_cast<ULONG>(table.size()), id, request, 720);
}

// The page-printer family: a devmode (780 bytes), a device property (853
// bytes) and a model record (the rest) from the input, validated and set up
// against a form table of A4 and the user size.
void PageFamily(const uint8_t* data, size_t size) {
  tagKVPAGEDEVMODE dm{};
  std::vector<BYTE> property(KVDEVPROPERTY_SIZE, 0);
  size_t at = 0;
  auto take = [&](void* out, size_t n) {
    size_t k = size - at < n ? size - at : n;
    std::memcpy(out, data + at, k);
    at += k;
  };
  take(&dm, sizeof dm);
  take(property.data(), property.size());
  std::vector<BYTE> model(data + at, data + size);
  const tagKVPAGEDEVMODE defaults = dm;

  // The merge of a caller's devmode into the defaults, by its own claims.
  {
    alignas(8) BYTE caller[780];
    std::memcpy(caller, &dm, sizeof caller);
    DEVMODEW* c = reinterpret_cast<DEVMODEW*>(caller);
    if (c->dmSize > 220) c->dmSize = 220;
    if (size_t{c->dmSize} + c->dmDriverExtra > sizeof caller) c->dmDriverExtra = static_cast<WORD>(sizeof caller - c->dmSize);
    tagKVPAGEDEVMODE merged = defaults;
    KVMergeDevmode(&merged, c, 0);
  }

  std::vector<BYTE> forms(2 + 3 * 96, 0);
  kv::StoreLE16(forms.data(), 2);
  KVFORM* a4 = FormAt(forms.data(), 0);
  a4->number = 9;
  a4->printerPaper = 256;
  a4->width = 2100;
  a4->height = 2970;
  KVFORM* user = FormAt(forms.data(), 1);
  user->number = 256;
  user->printerPaper = 256;
  user->width = 2100;
  user->height = 2970;

  const ModelView mv{model.data(), static_cast<ULONG>(model.size())};
  KVValidateProperty(nullptr, mv, property.data(), forms.data());
  ValidationInput in;
  in.model = mv;
  in.defaults = &defaults;
  in.property = property.data();
  in.forms = forms.data();
  ValidateDevModeWith(in, &dm);

  auto pdev = std::make_unique<KVPDEV>();
  std::memset(pdev.get(), 0, sizeof(KVPDEV));
  if (!KVSetPDevice(nullptr, pdev.get(), model.data(), static_cast<ULONG>(model.size()), property.data(), &dm,
                    forms.data(), nullptr, 0))
    return;
  GDIINFO gdi{};
  KVSetGDIINFO(pdev.get(), &pdev->devmode, sizeof gdi, &gdi);
  KVAdjustPDevice(pdev.get(), model.data(), static_cast<ULONG>(model.size()), property.data(), &pdev->devmode,
                  forms.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 4) {
    case 0: DataFile(data + 1, size - 1); break;
    case 1: Devmode(data + 1, size - 1); break;
    case 2: PaperTable(data + 1, size - 1); break;
    default: PageFamily(data + 1, size - 1); break;
  }
  return 0;
}
