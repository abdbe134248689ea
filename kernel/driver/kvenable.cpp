// DrvEnablePDEV: a devmode and a printer become a device.
#include <cstring>

#include "common/kvcommon.h"
#include "common/kvengcommon.h"
#include "kernel/driver/kvdrv.h"
#include "kernel/driver/kvinkdm.h"

namespace kvdrv {
namespace {

constexpr ULONG kPropertySize = 853;

// What DrvEnablePDEV holds while it builds the device; everything is
// released by one path whatever step failed.
struct Setup {
  KVPDEV* pdev = nullptr;
  HANDLE own = nullptr;
  BYTE* printerInfo = nullptr;
  PBYTE model = nullptr;
  PBYTE property = nullptr;

  void FreeScratch() {
    if (printerInfo) EngFreeMem(printerInfo);
    if (model) EngFreeMem(model);
    if (property) EngFreeMem(property);
    printerInfo = model = property = nullptr;
  }
  DHPDEV Fail() {
    FreeScratch();
    if (pdev) {
      ReleaseModules(pdev);
      pdev->magic = 0;
      EngFreeMem(pdev);
      pdev = nullptr;
    }
    if (own) EngFreeModule(own);
    own = nullptr;
    return nullptr;
  }
};

void CopyMultiByte(char* out, size_t outSize, PCWSTR wide) {
  std::memset(out, 0, outSize);
  if (!wide || !wide[0]) return;
  if (PCHAR mb = KVUnicodeToMultiByte(wide)) {
    std::strncpy(out, mb, outSize - 1);
    EngFreeMem(mb);
  }
}

}  // namespace

DHPDEV DrvEnablePDEV(DEVMODEW* pdm, LPWSTR, ULONG cPat, HSURF* phsurfPatterns, ULONG cjCaps, ULONG* pdevcaps,
                     ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev, LPWSTR pwszDeviceName, HANDLE hDriver) {
  if (!pdevcaps || !pdi) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Setup s;
  // 1. Family, by the caller's devmode (settled below when there is none).
  bool ink = ClassifyDevmode(pdm) != DevmodeKind::PagePrinter;

  // 2. The driver's own file, mapped for the life of the block.
  LPWSTR driverName = EngGetDriverName(hdev);
  s.own = driverName ? EngLoadModule(driverName) : nullptr;
  if (!s.own) return s.Fail();

  // 3. The block.
  s.pdev = static_cast<KVPDEV*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(KVPDEV), KV_POOL_TAG));
  if (!s.pdev) return s.Fail();
  KVPDEV* p = s.pdev;
  p->hOwnModule = s.own;
  p->hdev = hdev;
  p->hPrinter = hDriver;
  CopyMultiByte(p->dataFileName, sizeof p->dataFileName, EngGetPrinterDataFileName(hdev));

  // 4. Printer name (level 2; its devmode is the printer's stored one).
  DWORD needed = 0;
  // The size query fails with a too-small buffer; only the size counts.
  EngGetPrinter(hDriver, 2, nullptr, 0, &needed);
  if (needed < sizeof(PRINTER_INFO_2W)) return s.Fail();
  s.printerInfo = static_cast<BYTE*>(EngAllocMem(FL_ZERO_MEMORY, needed, KV_POOL_TAG));
  if (!s.printerInfo) return s.Fail();
  if (!EngGetPrinter(hDriver, 2, s.printerInfo, needed, &needed)) return s.Fail();
  const PRINTER_INFO_2W* info = reinterpret_cast<const PRINTER_INFO_2W*>(s.printerInfo);
  CopyMultiByte(p->printerName, sizeof p->printerName, info->pPrinterName);

  // 5. Device name; resource and output modules.
  char deviceName[260];
  CopyMultiByte(deviceName, sizeof deviceName, pwszDeviceName);
  if (!InitKernelModule(p, KVMT_RESOURCE, nullptr)) return s.Fail();
  if (!InitKernelModule(p, KVMT_OUTPUT, nullptr)) return s.Fail();

  // Without a devmode of its own the caller prints with the printer's: its
  // stored devmode tells the family, or, when it has none, the resource
  // module does (the ink-jet library holds the model of the empty name).
  if (!pdm) {
    if (info->pDevMode)
      ink = ClassifyDevmode(info->pDevMode) != DevmodeKind::PagePrinter;
    else
      ink = KVGetPrinterID(p->slot[KVSLOT_RESOURCE].hModule, "") > 0;
  }

  // 6-7. Printer ID and model record.
  const LONG id = KVGetPrinterID(p->slot[KVSLOT_RESOURCE].hModule, ink ? "" : deviceName);
  if (id <= 0) return s.Fail();
  ULONG modelSize = 0;
  s.model = static_cast<PBYTE>(KVGetResource(p->slot[KVSLOT_RESOURCE].hModule, id, KVRT_MODELREC, &modelSize));
  if (!s.model) return s.Fail();
  if (modelSize < KV_MODELREC_MIN) return s.Fail();

  // 9. Device property (the ink-jet family has none: all zero).
  s.property = static_cast<PBYTE>(EngAllocMem(FL_ZERO_MEMORY, kPropertySize, KV_POOL_TAG));
  if (!s.property) return s.Fail();

  GDIINFO* gdi = reinterpret_cast<GDIINFO*>(pdevcaps);
  if (!ink) {
    // 8, 10-13 of the page-printer family.
    if (!KVEnablePageFamily(p, pdm, s.model, modelSize, s.property, cjCaps, gdi, cjDevInfo, pdi)) {
      EngSetLastError(ERROR_INVALID_PARAMETER);
      return s.Fail();
    }
  } else {
    // 10-11. The ink-jet devmode, converted on the block's copy.
    BYTE inkdm[kvink::kSize];
    SettleInkDevmode(pdm, info->pDevMode, inkdm);
    tagKVPAGEDEVMODE internal;
    LONG bind[2] = {0, 0};
    KVVDEV(&internal, inkdm, hdev, bind);
    p->paperExtentX = bind[0];
    p->paperExtentY = bind[1];
    // Every later division by these comes from the devmode: a device
    // without them cannot be set up.
    if (internal.resolutionX == 0 || internal.resolutionY == 0 || internal.dmPublic.dmScale <= 0) {
      EngSetLastError(ERROR_INVALID_PARAMETER);
      return s.Fail();
    }
    KVSetPDeviceInk(hDriver, p, s.model, &internal, inkdm);
    // 12. The ink-jet family journals without device fonts.
    if (p->modeWord & KVMODE_DEVFONTS) {
      EngSetLastError(ERROR_INVALID_PARAMETER);
      return s.Fail();
    }
    // 13.
    std::memset(pdevcaps, 0, cjCaps);
    std::memset(pdi, 0, cjDevInfo);
    if (!KVSetGDIINFOInk(p, &p->devmode, cjCaps, gdi)) {
      EngSetLastError(ERROR_INVALID_PARAMETER);
      return s.Fail();
    }
    KVSetDevInfo(pdi, cjDevInfo, p, gdi);
    KVAdjustPDeviceInk(p, &p->devmode);
  }

  // 14. No pattern surfaces.
  if (phsurfPatterns)
    for (ULONG i = 0; i < cPat; ++i) phsurfPatterns[i] = nullptr;
  // 15.
  s.FreeScratch();

  // 16. The module of the driver mode, the grown block, its EnablePDEV.
  const ULONG mode = p->modeWord & KVMODE_MASK;
  ULONG_PTR extra = 0;
  int slot;
  if (mode == 1) {
    slot = KVSLOT_MODE1;
    if (!InitKernelModule(p, KVMT_IMAGEPAGE, &extra)) return s.Fail();
  } else if (mode == 3) {
    slot = KVSLOT_MODE3;
    if (!InitKernelModule(p, KVMT_JOURNAL, &extra)) return s.Fail();
  } else {
    slot = KVSLOT_MODE2;
    if (!InitKernelModule(p, KVMT_PRINTERPAGE, &extra) || !InitKernelModule(p, KVMT_COMPRESS, nullptr))
      return s.Fail();
  }
  // A module asking for more than this behind the block is not believed.
  constexpr ULONG_PTR kMaxExtra = 16u << 20;
  if (extra > kMaxExtra) return s.Fail();
  KVPDEV* grown = static_cast<KVPDEV*>(EngAllocMem(FL_ZERO_MEMORY, static_cast<ULONG>(sizeof(KVPDEV) + extra), KV_POOL_TAG));
  if (!grown) return s.Fail();
  std::memcpy(grown, p, sizeof(KVPDEV));
  p->magic = 0;
  EngFreeMem(p);
  s.pdev = grown;
  auto enable = reinterpret_cast<PFN_KvEnablePDEV>(grown->slot[slot].table.entry[KVMOD_ENABLEPDEV]);
  if (!enable || !enable(grown, &grown->devmode, gdi, pdi)) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return s.Fail();
  }
  s.pdev = nullptr;
  s.own = nullptr;
  return reinterpret_cast<DHPDEV>(grown);
}

}  // namespace kvdrv
