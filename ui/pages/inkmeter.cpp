// The Basic page's ink meter and support button.
//
// The levels come from the printer status client: either a fresh status is
// at hand, or the status program is started and the page looks for its
// answer on timer 1 every KV_INK_POLL_MS until the answer is in, the program
// gives up, or KV_INK_GIVE_UP_MS have passed (the meter then stays as it is
// without a status: disabled). The timer ends with the page.
#include <cstdio>
#include <cstring>

#include "ui/pages/kvbasic.h"
#include "ui/pages/kvinkmeter.h"
#include "ui/pages/kvinkstatus.h"

namespace {

constexpr int kInkGroup[] = {kBaInkGroup,   kBaColorLevelLabel, kBaBlackLevelLabel, kBaColorMeter,
                             kBaBlackMeter, kBaBlackInkName,    kBaColorInkName};

// The devmode's driver name in the ANSI code page.
void DriverOf(const tagKVDEVMODE* dm, char* out, int size) {
  out[0] = '\0';
  if (!dm) return;
  WCHAR name[33] = {};
  std::memcpy(name, dm->driverName, sizeof dm->driverName);
  if (WideCharToMultiByte(CP_ACP, 0, name, -1, out, size, nullptr, nullptr) <= 0) out[0] = '\0';
  out[size - 1] = '\0';
}

// Whether `key` + "\" + subkey holds the value (into `out` when given).
bool QueryIn(HKEY root, const char* key, const char* sub, const char* value, char* out) {
  char path[KV_PATH_MAX];
  if (std::snprintf(path, sizeof path, "%s\\%s", key, sub) >= static_cast<int>(sizeof path)) return false;
  HKEY h = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  char buffer[260] = {};
  DWORD size = sizeof buffer - 1, type = 0;
  const bool ok = RegQueryValueExA(h, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
                      ERROR_SUCCESS &&
                  (type == REG_SZ || type == REG_EXPAND_SZ);
  RegCloseKey(h);
  if (ok && out) {
    buffer[sizeof buffer - 1] = '\0';
    std::memcpy(out, buffer, sizeof buffer);
  }
  return ok;
}

// The first subkey of `key` (in registry order) that holds the value.
bool QuerySubkeys(const char* key, const char* value, char* out) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  bool found = false;
  char sub[256];
  for (DWORD i = 0; !found; ++i) {
    DWORD length = sizeof sub;
    if (RegEnumKeyExA(h, i, sub, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    found = QueryIn(HKEY_LOCAL_MACHINE, key, sub, value, out);
  }
  RegCloseKey(h);
  return found;
}

}  // namespace

void KVInkSetKind(HWND page, tagUIInstanceInfo* data) {
  KVBASICSTATE* st = KVBasicState(KVPageRecord(page));
  const BYTE kind = data && data->datHeader ? data->datHeader->headIdCount : 0;
  if (st) st->InkInfo.level[0] = kind;
  SendDlgItemMessageA(page, kBaColorMeter, WM_USER, kInkColorKind, kind);
  SendDlgItemMessageA(page, kBaBlackMeter, WM_USER, kInkBlackKind, kind);
}

void DisableInkMeter(HWND page) {
  for (int id : kInkGroup) KVEnable(page, id, FALSE);
}

INT DisplayInkMeter(HWND page, const void* record) {
  const auto* ink = static_cast<const KVINKINFO*>(record);
  if (!ink || ink->flags == 0) return 0;
  for (int id : kInkGroup) KVEnable(page, id, TRUE);
  const LPARAM r = reinterpret_cast<LPARAM>(record);
  SendDlgItemMessageA(page, kBaColorMeter, WM_USER, kInkColorRecord, r);
  SendDlgItemMessageA(page, kBaBlackMeter, WM_USER, kInkBlackRecord, r);
  // Each meter on its own: a level the printer does not report disables its
  // meter; otherwise its low and end marks.
  const DWORD f = ink->flags;
  if (f & KV_INK_COLOR_NA) {
    KVEnable(page, kBaColorMeter, FALSE);
  } else {
    if (f & KV_INK_COLOR_LOW) SendDlgItemMessageA(page, kBaColorMeter, WM_USER, kInkColorLow, 0);
    if ((f & KV_INK_END_ERROR) && (f & KV_INK_COLOR_END))
      SendDlgItemMessageA(page, kBaColorMeter, WM_USER, kInkColorEnd, 0);
  }
  if (f & KV_INK_BLACK_NA) {
    KVEnable(page, kBaBlackMeter, FALSE);
  } else {
    if (f & KV_INK_BLACK_LOW) SendDlgItemMessageA(page, kBaBlackMeter, WM_USER, kInkBlackLow, 0);
    if ((f & KV_INK_END_ERROR) && (f & KV_INK_BLACK_END))
      SendDlgItemMessageA(page, kBaBlackMeter, WM_USER, kInkBlackEnd, 0);
  }
  return 1;
}

void DrawInkType(HWND page, HANDLE printer, HMODULE /*resModule*/) {
  char inf[KV_PATH_MAX] = {}, text[128];
  const bool found = Get_INFName2(printer, inf) != 0;
  GetPrivateProfileStringA("InkInfo", "CL", "", text, sizeof text, found ? inf : "");
  SetDlgItemTextA(page, kBaColorInkName, found ? text : "");
  GetPrivateProfileStringA("InkInfo", "BK", "", text, sizeof text, found ? inf : "");
  SetDlgItemTextA(page, kBaBlackInkName, found ? text : "");
}

void KVInkStart(HWND page, _CBSTRUC* cb) {
  KVBASICSTATE* st = KVBasicState(cb);
  if (!st) return;
  DrawInkType(page, cb->hPrinter, cb->hResModule);
  const LPARAM r = reinterpret_cast<LPARAM>(&st->InkInfo);
  SendDlgItemMessageA(page, kBaColorMeter, WM_USER, kInkColorRecord, r);
  SendDlgItemMessageA(page, kBaBlackMeter, WM_USER, kInkBlackRecord, r);
  DisableInkMeter(page);
  if (!KVStatusMonitorPresent(cb->hPrinter)) return;
  const INT got = GetInkVal(cb->hPrinter, &st->InkInfo);
  if (got == 1) {
    DisplayInkMeter(page, &st->InkInfo);
  } else if (got == 0 && SetTimer(page, KV_INK_TIMER, KV_INK_POLL_MS, nullptr)) {
    st->InkWaiting = 1;
    st->InkWaitStart = GetTickCount();
  }
}

void KVInkTimer(HWND page, _CBSTRUC* cb) {
  KVBASICSTATE* st = KVBasicState(cb);
  KillTimer(page, KV_INK_TIMER);
  if (!st || !st->InkWaiting) return;
  st->InkWaiting = 0;
  const INT answer = DispInk_Timer(cb->hPrinter, &st->InkInfo);
  if (answer == 1) {
    DisplayInkMeter(page, &st->InkInfo);
  } else if (answer == 0 && GetTickCount() - st->InkWaitStart < KV_INK_GIVE_UP_MS &&
             SetTimer(page, KV_INK_TIMER, KV_INK_POLL_MS, nullptr)) {
    st->InkWaiting = 1;
  }
}

void KVInkStop(HWND page) {
  KillTimer(page, KV_INK_TIMER);
  if (KVBASICSTATE* st = KVBasicState(KVPageRecord(page))) st->InkWaiting = 0;
}

// ---------------------------------------------------------------------------
// The support button.

INT GetTecSupportVal(LPCSTR key, LPCSTR value, LPSTR out) {
  if (!key || !value || !out) return 0;
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return 0;
  RegCloseKey(h);
  if (QueryIn(HKEY_LOCAL_MACHINE, key, "E", value, out)) return 1;
  return QuerySubkeys(key, value, out) ? 1 : 0;
}

INT Is_Exist_TecSupport(tagKVDEVMODE* dm, LPCSTR suffix, LPCSTR value) {
  char driver[128], key[KV_PATH_MAX];
  DriverOf(dm, driver, sizeof driver);
  if (!driver[0] || std::snprintf(key, sizeof key, "SOFTWARE\\KAVRO\\%s%s", driver, suffix) >= static_cast<int>(sizeof key))
    return 0;
  return QuerySubkeys(key, value, nullptr) ? 1 : 0;
}

INT Is_AvailBrowser(HWND /*page*/, tagKVDEVMODE* /*dm*/) {
  char folder[KV_PATH_MAX], name[KV_PATH_MAX];
  if (!GetTempPathA(sizeof folder, folder) || !GetTempFileNameA(folder, "kvi", 0, name)) return 0;
  // The name of a file like the support page: the extension of the file's
  // own name (never of a folder with a dot) becomes "htm".
  char page[KV_PATH_MAX + 4];
  std::snprintf(page, sizeof page, "%s", name);
  char* base = std::strrchr(page, '\\');
  char* dot = std::strrchr(base ? base : page, '.');
  if (dot) *dot = '\0';
  std::strcat(page, ".htm");
  INT available = 0;
  HANDLE file = CreateFileA(page, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    char program[MAX_PATH] = {};
    available = reinterpret_cast<INT_PTR>(FindExecutableA(page, nullptr, program)) > 32 ? 1 : 0;
    DeleteFileA(page);
  }
  DeleteFileA(name);
  return available;
}

void SetProblemSolver(HWND page, tagKVDEVMODE* dm) {
  if (!GetDlgItem(page, kBaSolver)) return;
  const bool any = Is_Exist_TecSupport(dm, " Psolver", "KeyFile") || Is_Exist_TecSupport(dm, " TS_URL", "TSupportURL");
  KVShow(page, kBaSolver, any);
  KVEnable(page, kBaSolver, Is_AvailBrowser(page, dm) == 1);
}

void CallPSolver(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* /*data*/) {
  _CBSTRUC* cb = KVPageRecord(page);
  if (!cb) return;
  char driver[128], key[KV_PATH_MAX], target[260] = {};
  DriverOf(dm, driver, sizeof driver);
  int code = 0;
  std::snprintf(key, sizeof key, "SOFTWARE\\KAVRO\\%s Psolver", driver);
  if (!GetTecSupportVal(key, "KeyFile", target)) {
    code = 1;
    std::snprintf(key, sizeof key, "SOFTWARE\\KAVRO\\%s TS_URL", driver);
    if (!GetTecSupportVal(key, "TSupportURL", target)) code = 2;
  }
  if (code == 1) {
    char caption[256], question[512];
    KVLoadString(cb->hResModule, 2051, caption, sizeof caption);
    KVLoadString(cb->hResModule, 2052, question, sizeof question);
    if (caption[0] && question[0] && MessageBoxA(page, question, caption, MB_YESNO) != IDYES) return;
  }
  if (code < 2) {
    if (reinterpret_cast<INT_PTR>(ShellExecuteA(page, nullptr, target, nullptr, nullptr, SW_SHOW)) > 32) return;
    code = code == 0 ? 3 : 4;
  }
  char caption[256], format[512], text[600];
  KVLoadString(cb->hResModule, 2049, caption, sizeof caption);
  KVLoadString(cb->hResModule, 2050, format, sizeof format);
  // The text's one number is the code; nothing else of it is a format.
  const char* mark = std::strstr(format, "%d");
  if (mark) std::snprintf(text, sizeof text, "%.*s%d%s", static_cast<int>(mark - format), format, code, mark + 2);
  else std::snprintf(text, sizeof text, "%s", format);
  MessageBoxA(page, text, caption, MB_OK | MB_ICONERROR);
}
