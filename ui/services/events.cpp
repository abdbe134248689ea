// The document events (around CreateDC, ResetDC and StartDoc, in the
// application's process), the printer events (a printer installed or
// connected, on the spooler's side) and the upgrade of a printer to a new
// driver.
#include <cstring>
#include <type_traits>

#include "ui/services/kvstatus.h"
#include "ui/services/kvuievents.h"

namespace {

// The devmode for a device context: the printer's stored one or its
// defaults, with the application's merged into it; a fixed block that the
// post event frees. NULL when there is neither.
tagKVDEVMODE* ContextDevmode(HANDLE printer, tagKVDEVMODE* application) {
  // GPTR gives zeroed fixed memory, so the pointer is also the handle that GlobalFree takes, and a
  // field nobody fills reads as 0.
  auto* dm = static_cast<tagKVDEVMODE*>(static_cast<void*>(GlobalAlloc(GPTR, sizeof(tagKVDEVMODE))));
  if (!dm) return nullptr;
  // The defaults are built only when no stored devmode could be read. If both fail, the block is
  // freed here, so a caller owns either a filled block or nothing.
  if (!KVGetRegDevmode(printer, dm) && !KVGetDefDevmode(dm, printer)) {
    GlobalFree(dm);
    return nullptr;
  }
  // StartDoc calls pass no application devmode and get the printer's settings unmerged.
  if (application) KVMergeDevMode(dm, application, printer);
  return dm;
}

// The printer's name (PRINTER_INFO_2), else the devmode's device name.
void PrinterName(HANDLE printer, const tagKVDEVMODE* dm, char* out) {
  if (GetFriendlyName(printer, out)) return;
  // dmDeviceName holds 32 characters and may fill them all without a terminator. The extra zero
  // element ends the string, which the length of -1 below relies on.
  WCHAR wide[33] = {};
  std::memcpy(wide, dm->dm.dmDeviceName, sizeof dm->dm.dmDeviceName);
  // The caller's buffer must hold 256 bytes. A failed conversion leaves an empty string rather
  // than unset bytes.
  if (WideCharToMultiByte(CP_ACP, 0, wide, -1, out, 256, nullptr, nullptr) <= 0) out[0] = '\0';
}

// The driver's whole name, else the devmode's copy of it.
void DriverName(HANDLE printer, const tagKVDEVMODE* dm, char* out) {
  if (GetModelName(printer, out)) return;
  WCHAR wide[33] = {};
  std::memcpy(wide, dm->driverName, sizeof dm->driverName);
  if (WideCharToMultiByte(CP_ACP, 0, wide, -1, out, 256, nullptr, nullptr) <= 0) out[0] = '\0';
}

// Serves both pre events. pvOut receives a pointer to the new devmode, not a copy, so the size
// test asks for the size of a pointer only. The block then belongs to the caller until the
// matching post event hands it back. GlobalFree is applied there to the pointer stored here, so
// KVPublic has to return the address of the block itself.
int MakeContextDevmode(HANDLE printer, tagKVDEVMODE* application, ULONG cbOut, PVOID pvOut) {
  if (!pvOut || cbOut < sizeof(DEVMODEW*)) return DOCUMENTEVENT_FAILURE;
  tagKVDEVMODE* dm = ContextDevmode(printer, application);
  if (!dm) return DOCUMENTEVENT_FAILURE;
  KV_VorcCheck_DEV(dm, printer);
  *static_cast<DEVMODEW**>(pvOut) = KVPublic(dm);
  return DOCUMENTEVENT_SUCCESS;
}

// Starts the helper programs for a new job. The devmode is needed only as a fallback for the two
// names and is freed once they are copied. When no helper applies, or WinExec fails, the event
// still reports success, so printing goes on.
int StartDocPost(HANDLE printer, DWORD jobId) {
  tagKVDEVMODE* dm = ContextDevmode(printer, nullptr);
  if (!dm) return DOCUMENTEVENT_FAILURE;
  char name[256], driver[256];
  PrinterName(printer, dm, name);
  DriverName(printer, dm, driver);
  GlobalFree(dm);
  WORD flags = 0;
  // The job id goes by address to this call and the later ones, so each works with the value the
  // one before left in it.
  if (!CheckStatusBit(driver, &flags, &jobId, printer)) return DOCUMENTEVENT_SUCCESS;
  if (flags & KV_PM_PREVIEW) StartPrePrintExe(printer, name, &jobId, 2);
  const bool monitor = (flags & KV_PM_MONITOR) != 0;
  char command[KV_PATH_MAX];
  INT r = MakeSTMParameter(command, printer, monitor ? KV_STM_JOB_MONITOR : KV_STM_JOB, &jobId);
  // Result 4 starts the command in either case, 2 and 3 only when the monitor bit is set. With r =
  // 2 and the bit clear, nothing is started.
  if (r == 4 || ((r == 2 || r == 3) && monitor)) WinExec(command, SW_SHOW);
  return DOCUMENTEVENT_SUCCESS;
}

}  // namespace

KVAPI int WINAPI DrvDocumentEvent(HANDLE printer, HDC /*hdc*/, int event, ULONG cbIn, PVOID pvIn,
                                            ULONG cbOut, PVOID pvOut) {
  switch (event) {
    // Here pvIn points to a structure that contains the devmode pointer, while for ResetDC below
    // it points to the pointer itself. A null devmode is accepted in both cases and just skips the
    // merge.
    case DOCUMENTEVENT_CREATEDCPRE: {
      if (!pvIn || cbIn < sizeof(DOCEVENT_CREATEDCPRE)) return DOCUMENTEVENT_FAILURE;
      auto* application = reinterpret_cast<tagKVDEVMODE*>(static_cast<DOCEVENT_CREATEDCPRE*>(pvIn)->pdm);
      return MakeContextDevmode(printer, application, cbOut, pvOut);
    }
    case DOCUMENTEVENT_RESETDCPRE: {
      if (!pvIn || cbIn < sizeof(DEVMODEW*)) return DOCUMENTEVENT_FAILURE;
      auto* application = reinterpret_cast<tagKVDEVMODE*>(*static_cast<DEVMODEW**>(pvIn));
      return MakeContextDevmode(printer, application, cbOut, pvOut);
    }
    // Without this event the block of the pre event would leak. Absent or short input and a null
    // pointer mean there is nothing to free and still count as success.
    case DOCUMENTEVENT_CREATEDCPOST:
    case DOCUMENTEVENT_RESETDCPOST:
      // The block the pre event handed out comes back.
      if (pvIn && cbIn >= sizeof(DEVMODEW*))
        if (DEVMODEW* given = *static_cast<DEVMODEW**>(pvIn)) GlobalFree(given);
      return DOCUMENTEVENT_SUCCESS;
    case DOCUMENTEVENT_STARTDOCPRE: {
      tagKVDEVMODE* dm = ContextDevmode(printer, nullptr);
      if (!dm) return DOCUMENTEVENT_FAILURE;
      char name[256], model[32];
      PrinterName(printer, dm, name);
      // The head data is set only when the model could be read. A printer without it still starts
      // its document.
      if (Get_DevIDMDL2(printer, model)) SetHeadID(name, model, dm, printer);
      GlobalFree(dm);
      return DOCUMENTEVENT_SUCCESS;
    }
    case DOCUMENTEVENT_STARTDOCPOST:
      if (!pvIn || cbIn < sizeof(LONG)) return DOCUMENTEVENT_FAILURE;
      return StartDocPost(printer, static_cast<DWORD>(*static_cast<LONG*>(pvIn)));
    default:
      return DOCUMENTEVENT_UNSUPPORTED;
  }
}

KVAPI BOOL WINAPI DrvPrinterEvent(LPWSTR printerName, int event, DWORD /*flags*/, LPARAM /*lParam*/) {
  // Events that need no work report TRUE, as does a printer that cannot be opened below, so the
  // spooler does not see the event as failed.
  if (event != PRINTER_EVENT_INITIALIZE && event != PRINTER_EVENT_ADD_CONNECTION) return TRUE;
  // Each event opens the printer with its own rights.
  PRINTER_DEFAULTSW defaults{nullptr, nullptr,
                             event == PRINTER_EVENT_INITIALIZE ? PRINTER_ALL_ACCESS : ACCESS_MASK{0xF0003}};
  HANDLE printer = nullptr;
  if (!printerName || !OpenPrinterW(printerName, &printer, &defaults)) return TRUE;
  // Every install and connection starts from the defaults of the registry
  // layout.
  RefreshRegData(printer);
  // The result is ignored here, whereas DrvUpgradePrinter passes it on to its caller.
  UpgradePrinterProperties(printer);
  char command[KV_PATH_MAX];
  INT r = MakeSTMParameter(command, printer, event == PRINTER_EVENT_INITIALIZE ? KV_STM_INITIALIZE : KV_STM_CONNECTION,
                           nullptr);
  // Results 2, 3 and 4 are treated alike here, unlike in StartDocPost.
  if (r == 2 || r == 3 || r == 4) WinExec(command, SW_SHOW);
  char programs[KV_PATH_MAX];
  if (GetExeName(printer, programs)) {
    KVExtractFile(programs, printer);
    // The vendor setup runs on installation only, not for a mere connection.
    if (event == PRINTER_EVENT_INITIALIZE) KVVenderSetup(programs, printer);
  }
  ClosePrinter(printer);
  return TRUE;
}

// Accepts level 1 only, whose structure carries an ANSI printer name, hence the A version of
// OpenPrinter.
KVAPI BOOL WINAPI DrvUpgradePrinter(DWORD level, LPBYTE info) {
  const auto* upgrade = reinterpret_cast<const DRIVER_UPGRADE_INFO_1*>(info);
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSA defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (level != 1 || !upgrade || !upgrade->pPrinterName ||
      !OpenPrinterA(upgrade->pPrinterName, &printer, &defaults)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The devmode is upgraded only if the properties succeeded. The handle is closed in both cases
  // before the result is returned.
  const BOOL ok = UpgradePrinterProperties(printer) && UpgradeKVDevmode(printer);
  ClosePrinter(printer);
  return ok;
}

// Returns 0 only when the printer cannot be read or has no data file. The steps after that are
// optional, and their failure does not change the result of 1.
INT UpgradePrinterProperties(HANDLE printer) {
  HGLOBAL info = MyGetPrinter(printer, 2);
  if (!info) return 0;
  // The printer information served only to show that the printer answers, so it is released
  // unread.
  GlobalFree(info);
  char dataFile[KV_PATH_MAX];
  if (!KVGetDataFile(printer, dataFile)) return 0;
  // The spooler loads the spooler-side job handler by this value.
  char module[KV_PATH_MAX];
  if (KVUIGetModuleName(43, module, dataFile)) {
    // Moves past the last separator so that only the file name is stored: "C:\a\b.dll" becomes
    // "b.dll".
    const char* name = module;
    for (const char* p = module; *p; ++p)
      if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    WCHAR wide[KV_PATH_MAX];
    int n = MultiByteToWideChar(CP_ACP, 0, name, -1, wide, KV_PATH_MAX);
    WCHAR value[] = u"SPLUserModePrinterDriver";
    // With a length of -1 the count includes the terminator, which a REG_SZ value must contain.
    // "b.dll" gives n = 6 and 12 bytes.
    if (n > 0) SetPrinterDataW(printer, value, REG_SZ, reinterpret_cast<LPBYTE>(wide), static_cast<DWORD>(n) * 2);
  }
  tagDATHEADER header{};
  if (KVReadDatHeader(printer, &header) && (header.capabilities & 0x80)) {
    WCHAR value[] = u"CBT Enable";
    DWORD one = 1;
    SetPrinterDataW(printer, value, REG_DWORD, reinterpret_cast<LPBYTE>(&one), sizeof one);
  }
  char driver[256], name[256];
  if (GetModelName(printer, driver) && GetFriendlyName(printer, name)) SetTempPath(driver, name);
  return 1;
}

// The spooler finds these functions by name, where no compiler checks the signature. A changed
// parameter or calling convention therefore stops the build here.
static_assert(std::is_same_v<decltype(&DrvDocumentEvent), PFN_DrvDocumentEvent>);
static_assert(std::is_same_v<decltype(&DrvPrinterEvent), PFN_DrvPrinterEvent>);
static_assert(std::is_same_v<decltype(&DrvUpgradePrinter), PFN_DrvUpgradePrinter>);
