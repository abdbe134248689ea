// The property sheets: the document sheet with its four pages and the device
// sheet with the version page, handed to the common property sheet library;
// the document properties with the sheet; the write-access probes and the
// help path that the pages use.
#include <cstdio>
#include <cstring>

#include "ui/pages/kvpages.h"
#include "ui/services/kvuisvc.h"

namespace {

bool Loaded(HMODULE module) { return reinterpret_cast<uintptr_t>(module) >= 32; }

// The UI resource module of the printer; the message names its file when it
// cannot be loaded.
HMODULE LoadResModule(HANDLE printer) {
  char path[KV_PATH_MAX] = {};
  HMODULE module = Get_UIRcName2(printer, path) ? LoadLibraryA(path) : nullptr;
  if (Loaded(module)) return module;
  const char* base = std::strrchr(path, '\\');
  base = base ? base + 1 : path;
  char name[KV_PATH_MAX];
  std::snprintf(name, sizeof name, "%s", base);
  if (char* dot = std::strrchr(name, '.')) *dot = '\0';
  char text[KV_PATH_MAX + 32];
  std::snprintf(text, sizeof text, "DLL file (%s.dll) not found!", name);
  Notify(text);
  return nullptr;
}

void FreeSheet(tagUIDATA* ui) {
  if (!ui) return;
  if (Loaded(ui->resModule)) FreeLibrary(ui->resModule);
  if (ui->inkModule) FreeLibrary(ui->inkModule);
  if (auto* cb = static_cast<_CBSTRUC*>(ui->pageParam)) FreeCfgDat(cb->lpInstance);
  FreeUiData(ui);
}

// Adds a page made from the resource module's template; the handle the
// library gives it, or 0.
LONG_PTR AddPage(PROPSHEETUI_INFO* info, HMODULE res, int templateId, int iconId, DLGPROC proc, _CBSTRUC* param) {
  PROPSHEETPAGEW psp{};
  psp.dwSize = sizeof psp;
  psp.dwFlags = iconId ? PSP_USEICONID | PSP_HASHELP : 0;
  psp.hInstance = res;
  psp.pszTemplate = reinterpret_cast<LPCWSTR>(MAKEINTRESOURCEW(templateId));
  psp.hIcon = iconId ? reinterpret_cast<HICON>(MAKEINTRESOURCEW(iconId)) : nullptr;
  psp.pfnDlgProc = proc;
  psp.lParam = reinterpret_cast<LPARAM>(param);
  HPROPSHEETPAGE page = CreatePropertySheetPageW(&psp);
  if (!page) return 0;
  LONG_PTR handle = info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_HPROPSHEETPAGE,
                                          reinterpret_cast<LPARAM>(page), 0);
  if (!handle) DestroyPropertySheetPage(page);
  return handle;
}

// The page record of a sheet, on the sheet's heap.
_CBSTRUC* NewPageParam(tagUIDATA* ui) {
  return static_cast<_CBSTRUC*>(HeapAlloc(ui->heap, HEAP_ZERO_MEMORY, sizeof(_CBSTRUC)));
}

LONG DocumentSheetInit(PROPSHEETUI_INFO* info, DOCUMENTPROPERTYHEADER* header) {
  tagUIDATA* ui = FillUiData(header->hPrinter, KVPrivate(header->pdmIn), 2);
  if (!ui) return -1;
  info->UserData = reinterpret_cast<ULONG_PTR>(ui);
  ui->pfnComPropSheet = reinterpret_cast<LPVOID>(info->pfnComPropSheet);
  ui->hComPropSheet = info->hComPropSheet;
  char ink[KV_PATH_MAX] = {};
  if (Get_INKLevelControl(header->hPrinter, ink)) ui->inkModule = LoadLibraryA(ink);
  ui->permission = (header->fMode & DM_NOPERMISSION) ? 0 : 1;
  ui->resModule = LoadResModule(header->hPrinter);
  if (!ui->resModule) return -1;

  _CBSTRUC* cb = NewPageParam(ui);
  auto* page = static_cast<tagKVDEVMODE*>(HeapAlloc(ui->heap, 0, sizeof(tagKVDEVMODE)));
  auto* instance = static_cast<tagUIInstanceSheet*>(HeapAlloc(ui->heap, HEAP_ZERO_MEMORY, sizeof(tagUIInstanceSheet)));
  if (!cb || !page || !instance) return -1;
  std::memcpy(page, &ui->devmode, sizeof *page);
  instance->info.resModule = ui->resModule;
  instance->info.printer = header->hPrinter;
  cb->lpDevmode = page;
  cb->lpSheetDevmode = &ui->devmode;
  cb->lpInstance = &instance->info;
  cb->lpUiData = ui;
  cb->hResModule = ui->resModule;
  cb->hPrinter = header->hPrinter;
  cb->dwOne = 1;
  ui->pageParam = cb;

  static const DLGPROC kProcs[4] = {BasicUIDlgProc, PaperUIDlgProc, LayoutUIDlgProc, UtyUIDlgProc};
  for (int i = 0; i < 4; ++i) {
    LONG_PTR handle = AddPage(info, ui->resModule, KV_TEMPLATE_BASIC + i, KV_ICON_BASIC + i, kProcs[i], cb);
    if (!handle) return -1;
    ui->pages[i] = reinterpret_cast<HANDLE>(handle);
  }
  info->Result = 0;
  return 1;
}

LONG DeviceSheetInit(PROPSHEETUI_INFO* info, DEVICEPROPERTYHEADER* header) {
  tagUIDATA* ui = FillUiData(header->hPrinter, nullptr, 1);
  if (!ui) {
    SetLastError(ERROR_INVALID_DATA);
    return -1;
  }
  ui->resModule = LoadResModule(header->hPrinter);
  if (!ui->resModule) {
    info->UserData = reinterpret_cast<ULONG_PTR>(ui);
    return -1;
  }
  ui->pfnComPropSheet = reinterpret_cast<LPVOID>(info->pfnComPropSheet);
  ui->hComPropSheet = info->hComPropSheet;
  ui->permission = (header->Flags & DPS_NOPERMISSION) ? 0 : 1;
  // The version page needs only the printer.
  _CBSTRUC* cb = NewPageParam(ui);
  LONG_PTR handle = 0;
  if (cb) {
    cb->hPrinter = header->hPrinter;
    handle = AddPage(info, ui->resModule, KV_TEMPLATE_VERSION, 0, PropUIProc, cb);
  }
  if (!handle) {
    FreeSheet(ui);
    return -1;
  }
  ui->pages[0] = reinterpret_cast<HANDLE>(handle);
  info->UserData = reinterpret_cast<ULONG_PTR>(ui);
  info->Result = 0;
  return 1;
}

void SheetHeader(LPARAM lParam, LPWSTR title) {
  auto* h = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam);
  if (!h) return;
  h->Flags = 0;
  h->pTitle = title;
  h->hInst = KVGetModuleInstance();
  h->IconID = 0;
}

// Runs the common property sheet library; *missing tells that the library
// or its entry cannot be had (the answer is then -1).
LONG RunSheetLibrary(HWND window, PFNPROPSHEETUI callback, LPARAM lParam, DWORD* result, bool* missing) {
  HMODULE library = LoadLibraryA("compstui.dll");
  auto run = library ? reinterpret_cast<PFNCOMMONPROPSHEETUIW>(GetProcAddress(library, "CommonPropertySheetUIW"))
                     : nullptr;
  *missing = run == nullptr;
  const LONG r = run ? run(window, callback, lParam, result) : -1;
  if (library) FreeLibrary(library);
  return r;
}

}  // namespace

extern "C" {

LONG WINAPI DrvDevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam) {
  if (!info) return -1;
  auto* header = reinterpret_cast<DEVICEPROPERTYHEADER*>(info->lParamInit);
  if (!header) return -1;
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT: return DeviceSheetInit(info, header);
    case PROPSHEETUI_REASON_GET_INFO_HEADER: SheetHeader(lParam, header->pszPrinterName); return 1;
    case PROPSHEETUI_REASON_DESTROY:
      FreeSheet(reinterpret_cast<tagUIDATA*>(info->UserData));
      info->UserData = 0;
      return 1;
    case PROPSHEETUI_REASON_SET_RESULT:
      if (const auto* r = reinterpret_cast<const SETRESULT_INFO*>(lParam))
        info->Result = static_cast<ULONG_PTR>(r->Result);
      return 1;
  }
  return -1;
}

extern "C" LONG WINAPI DrvDocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam) {
  auto* header = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(info ? info->lParamInit : lParam);
  if (!header) return -1;
  if (!info) return SimpleDocumentProperties(header);
  auto* ui = reinterpret_cast<tagUIDATA*>(info->UserData);
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT: return DocumentSheetInit(info, header);
    case PROPSHEETUI_REASON_GET_INFO_HEADER: SheetHeader(lParam, nullptr); return 1;
    case PROPSHEETUI_REASON_DESTROY:
      FreeSheet(ui);
      info->UserData = 0;
      return 1;
    case PROPSHEETUI_REASON_SET_RESULT: {
      const auto* r = reinterpret_cast<const SETRESULT_INFO*>(lParam);
      if (ui && r && r->Result == CPSUI_OK && (header->fMode & (DM_UPDATE | DM_COPY)) && header->pdmOut) {
        // The settings go out in the caller's form. A form they cannot be
        // had in leaves the caller's buffer alone and the sheet failed, as
        // the conversion fails; otherwise the caller learns that the
        // settings it holds now were applied.
        // The copy is made in a buffer of the working devmode's size, which
        // no result of the conversion exceeds.
        alignas(8) tagKVDEVMODE out{};
        if (ConvertDevmodeOut(KVPublic(&ui->devmode), header->pdmIn, KVPublic(&out))) {
          std::memcpy(header->pdmOut, &out, static_cast<size_t>(out.dm.dmSize) + out.dm.dmDriverExtra);
          info->Result = CPSUI_OK;
        } else {
          SetLastError(ERROR_INVALID_PARAMETER);
          info->Result = static_cast<ULONG_PTR>(-1);
        }
      }
      return 1;
    }
  }
  return -1;
}

extern "C" BOOL WINAPI PrinterProperties(HWND window, HANDLE printer) {
  DEVICEPROPERTYHEADER header{};
  header.cbSize = static_cast<WORD>(sizeof header);
  header.hPrinter = printer;
  header.Flags = KVCheckPermission(printer) ? 0 : DPS_NOPERMISSION;
  // The result starts at 1: without the common property sheet library none
  // is stored, and the call answers TRUE. A sheet the library could not
  // make answers FALSE.
  DWORD result = 1;
  bool missing = false;
  const LONG r = RunSheetLibrary(window, DrvDevicePropertySheets, reinterpret_cast<LPARAM>(&header), &result, &missing);
  if (r < 0 && !missing) return FALSE;
  return result != 0;
}

extern "C" LONG WINAPI DrvAdvancedDocumentProperties(HWND window, HANDLE printer, LPWSTR deviceName, DEVMODEW* out,
                                                DEVMODEW* in) {
  if (!out) return KVDM_TOTALSIZE;
  return KVDocumentProperties(window, printer, deviceName, out, in, DM_ADVANCED | DM_PROMPT | DM_COPY) > 0 ? 1 : 0;
}

extern "C" LONG WINAPI DrvDocumentProperties(HWND window, HANDLE printer, LPWSTR deviceName, DEVMODEW* out, DEVMODEW* in,
                                        DWORD mode) {
  if (mode == 0 || !out) return KVDM_TOTALSIZE;
  LONG r = KVDocumentProperties(window, printer, deviceName, out, in, mode);
  if (r > 0) return IDOK;
  if (r == 0) return IDCANCEL;
  return r;
}

}  // extern "C"

LONG CallComPstUI(HWND window, PFNPROPSHEETUI callback, LPARAM lParam, DWORD* result) {
  bool missing = false;
  return RunSheetLibrary(window, callback, lParam, result, &missing);
}

LONG KVDocumentProperties(HWND window, HANDLE printer, LPWSTR deviceName, DEVMODEW* out, DEVMODEW* in, DWORD mode) {
  DOCUMENTPROPERTYHEADER header{};
  header.cbSize = static_cast<WORD>(sizeof header);
  header.hPrinter = printer;
  header.pszPrinterName = deviceName;
  header.pdmIn = in;
  header.pdmOut = out;
  header.fMode = mode;
  if (!(mode & DM_PROMPT)) return SimpleDocumentProperties(&header);
  DWORD result = 0;
  LONG r = CallComPstUI(window, DrvDocumentPropertySheets, reinterpret_cast<LPARAM>(&header), &result);
  return r < 0 ? r : static_cast<LONG>(result);
}

INT GetHelpPathEx(LPSTR path, LPCSTR /*driverName*/, HANDLE printer) {
  if (!path) return 0;
  path[0] = '\0';
  return Get_HelpName2(printer, path);
}

INT ChkSysDirAtt(tagKVDEVMODE* devmode) {
  if (!devmode) return 0;
  char driver[256], folder[KV_PATH_MAX], file[KV_PATH_MAX];
  if (!KVDevmodeDriverName(devmode, driver) || !driver[0]) return 0;
  if (!KVInitDir(driver, folder)) return 0;
  // A new file made there and removed again.
  if (!GetTempFileNameA(folder, "kvi", 0, file)) return 0;
  DeleteFileA(file);
  return 1;
}

INT ChkRegAtt() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KAVRO\\PRINTER", 0, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY,
                    &key) != ERROR_SUCCESS)
    return 0;
  RegCloseKey(key);
  return 1;
}

INT ChkRegKey_Att(LPCSTR driverName, LPCSTR printerName) {
  if (!driverName) return 0;
  char path[KV_PATH_MAX];
  if (std::snprintf(path, sizeof path, "SOFTWARE\\KAVRO\\PRINTER\\%s", driverName) >= static_cast<int>(sizeof path))
    return 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &key) ==
      ERROR_SUCCESS) {
    RegCloseKey(key);
    // The printer's own key goes with it (a second printer of the driver
    // finds the driver's key made already).
    if (printerName) KVInitRegistry(path, printerName);
    return 1;
  }
  return KVInitRegistry(path, printerName) ? 1 : 0;
}
