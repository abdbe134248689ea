// The Utility page (template 903): picture buttons that start the status
// monitor, the entries of the outside utility module, the printer-ID dialog
// and the environment dialog. It edits nothing of the devmode itself; the
// environment it read is written back to the registry when the sheet is
// applied.
#include <cstdio>
#include <cstring>

#include "common/regfolders/kvregfolders.h"
#include "ui/pages/kvutility.h"
#include "ui/services/kvuievents.h"

namespace {

constexpr int kMonitor = 2310, kUtility1 = 2311, kUtility2 = 2312, kUtility3 = 2313, kPrinterId = 2314,
              kUtility4 = 2315, kPicture = 2330, kVersion = 2331, kEnvironment = 2332;
// Title, description and second description of button 2310 + k.
constexpr int Title(int k) { return 2300 + k; }
constexpr int Text(int k) { return 2320 + k; }
constexpr int Text2(int k) { return 2340 + k; }

const WORD kLockList[] = {2303, 2313, 2301, 2311, 2302, 2312, 2330, 2340, 2323, 2341, 2321, 2342, 2322, 2300,
                          2343, 2310, 2320, 2304, 2344, 2314, 2324, 2305, 2315, 2325, 2345, 2332};
const KVPAGEDESC kDesc{KV_PAGE_UTILITY, 1024, UtyDlgHelpIDs, kLockList, sizeof kLockList / sizeof kLockList[0]};

const KVTIPENTRY kTips[] = {{2310, 3300}, {2311, 3302}, {2312, 3303}, {2313, 3301},
                            {2314, 3305}, {2315, 3306}, {2332, 3304}};

// The picture and the focus bit of each picture button.
struct Button {
  int id, bitmap;
  BYTE bit;
};
const Button kButtons[] = {{kMonitor, 7600, 0x01},  {kUtility1, 7601, 0x02}, {kUtility2, 7602, 0x04},
                           {kUtility3, 7603, 0x08}, {kPrinterId, 7604, 0x10}, {kUtility4, 7605, 0x20},
                           {kPicture, 7300, 0}};

void Enable(HWND page, int id, bool on) {
  if (HWND w = GetDlgItem(page, id)) EnableWindow(w, on);
}
void ShowEnable(HWND page, int id, bool on) {
  if (HWND w = GetDlgItem(page, id)) {
    ShowWindow(w, on ? SW_SHOW : SW_HIDE);
    EnableWindow(w, on);
  }
}

// The monitor is offered when a monitor serves the printer and its
// program is there to be started: the button's own request answers.
bool MonitorAvailable(HANDLE printer) {
  const INT s = KVMonitorStartState(printer, KV_STM_UTILITY);
  return s == 3 || s == 4;
}

bool UtilityModulePresent(HANDLE printer) {
  char path[KV_PATH_MAX];
  if (!Get_UtilName2(printer, path)) return false;
  const DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

void InitPage(HWND page, _CBSTRUC* cb) {
  tagUIPAGESTATE* state = KVPageState(cb);
  KVUTILITYSTATE& u = state->utility;
  DrawVersionInfo(page, cb->hPrinter, state->VersionText, sizeof state->VersionText, kVersion, cb->hResModule);
  LoadCfgDat(page);
  u.EnvLoaded = 0;
  u.TempPathEdit[0] = '\0';
  u.TempPathChosen = FALSE;
  if (!u.Background) u.Background = CreateSolidBrush(GetSysColor(COLOR_MENU));

  const bool monitor = MonitorAvailable(cb->hPrinter);
  for (int id : {Title(0), kMonitor, Text(0)}) Enable(page, id, monitor);

  const bool utility = UtilityModulePresent(cb->hPrinter);
  for (int k : {2, 1, 3, 5})
    for (int id : {2310 + k, Title(k), Text(k)}) Enable(page, id, utility);

  const tagDATHEADER* header = cb->lpInstance->datHeader;
  const BYTE caps5 = header ? static_cast<BYTE>(header->capabilities >> 8) : 0;
  const BYTE caps7 = header ? header->capabilities2 : 0;
  const bool printerId = (caps7 & 0x01) != 0;
  for (int id : {Title(4), kPrinterId, Text(4), Text2(4)}) ShowEnable(page, id, printerId);
  const bool fourth = (caps5 & 0x04) != 0;
  for (int id : {Title(5), kUtility4, Text(5), Text2(5)}) ShowEnable(page, id, fourth);
  // The fourth entry also needs the module.
  if (fourth && !utility)
    for (int id : {kUtility4, Title(5), Text(5)}) Enable(page, id, false);
  if (!ChkRegAtt())
    for (int id : {Title(4), Text2(4), kPrinterId, Text(4)}) Enable(page, id, false);
  UtyDoCreateDialogTooltip(page);
}

void StartMonitor(HWND page, _CBSTRUC* cb) {
  char line[260];
  const INT s = MakeSTMParameter(line, cb->hPrinter, KV_STM_UTILITY, nullptr);
  // A monitor that went since the page opened is told of, as one that
  // does not start.
  if ((s != 3 && s != 4) || WinExec(line, SW_SHOW) < 32) KVMessage(page, cb, 8013, 8014, MB_ICONERROR);
}

void RunUtility(_CBSTRUC* cb, UINT nameId) {
  char entry[256] = {};
  KVLoadString(cb->hResModule, nameId, entry, sizeof entry);
  if (!entry[0]) return;
  char path[KV_PATH_MAX];
  CallFalco5(cb, cb->lpDevmode, path, entry);
}

void OpenEnvironment(HWND page, _CBSTRUC* cb) {
  KVUTILITYSTATE& u = KVPageState(cb)->utility;
  if (u.EnvLoaded != 1) {
    u.EnvLoaded = 1;
    KVReadEnvironment(cb, &u);
  }
  DialogBoxParamA(cb->hResModule, MAKEINTRESOURCEA(KV_TEMPLATE_ENVIRONMENT), page, EnvDlgProc,
                  reinterpret_cast<LPARAM>(cb));
}

BOOL OnCommand(HWND page, _CBSTRUC* cb, int id) {
  switch (id) {
    case kMonitor: StartMonitor(page, cb); return TRUE;
    case kUtility1: RunUtility(cb, 8000); return TRUE;
    case kUtility2: RunUtility(cb, 8001); return TRUE;
    case kUtility3: RunUtility(cb, 8002); return TRUE;
    case kUtility4: RunUtility(cb, 7999); return TRUE;
    case kPrinterId:
      DialogBoxParamA(cb->hResModule, MAKEINTRESOURCEA(KV_TEMPLATE_PRINTERID), page, Dlg_Pinf_Proc,
                      reinterpret_cast<LPARAM>(cb));
      return TRUE;
    case kEnvironment: OpenEnvironment(page, cb); return TRUE;
  }
  return FALSE;
}

// The apply: Enter on a picture button runs that button (and keeps the
// sheet open) instead.
void OnApply(HWND page, _CBSTRUC* cb) {
  tagUIPAGESTATE* state = KVPageState(cb);
  for (const Button& b : kButtons)
    if (b.bit && b.id != kPrinterId && (state->ActivationFlag & b.bit) && GetFocus() == GetDlgItem(page, b.id)) {
      SendMessageA(page, WM_COMMAND, MAKEWPARAM(b.id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(page, b.id)));
      SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_INVALID_NOCHANGEPAGE);
      return;
    }
  if (state->utility.EnvLoaded == 1) KVWriteEnvironment(cb, &state->utility);
  KVPageApply(page, cb, KV_PAGE_UTILITY);
}

void Bevel(HDC dc, const RECT& r, bool pressed) {
  FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  HBRUSH shadow = static_cast<HBRUSH>(GetStockObject(pressed ? WHITE_BRUSH : BLACK_BRUSH));
  HBRUSH light = static_cast<HBRUSH>(GetStockObject(pressed ? BLACK_BRUSH : WHITE_BRUSH));
  const RECT right{r.right - 3, r.top + 1, r.right - 1, r.bottom - 1};
  const RECT bottom{r.left + 1, r.bottom - 3, r.right - 1, r.bottom - 1};
  FillRect(dc, &right, shadow);
  FillRect(dc, &bottom, shadow);
  const RECT left{r.left + 1, r.top + 1, r.left + 2, r.bottom - 3};
  const RECT top{r.left + 1, r.top + 1, r.right - 3, r.top + 2};
  FillRect(dc, &left, light);
  FillRect(dc, &top, light);
}

void Focus(HDC dc, const RECT& r) {
  const RECT f{r.left + 4, r.top + 4, r.right - 4, r.bottom - 4};
  DrawFocusRect(dc, &f);
}

}  // namespace

void UtyDrawControl(HWND page, const DRAWITEMSTRUCT* item, tagKVDEVMODE* /*devmode*/) {
  _CBSTRUC* cb = KVPageRecord(page);
  tagUIPAGESTATE* state = KVPageState(cb);
  if (!item || !state || item->CtlType != ODT_BUTTON) return;
  const Button* button = nullptr;
  for (const Button& b : kButtons)
    if (static_cast<int>(item->CtlID) == b.id) button = &b;
  if (!button) return;
  const bool framed = button->id != kPicture;
  if (item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)) {
    KVDrawItemBitmap(item, cb->hResModule, button->bitmap);
    if (framed) Bevel(item->hDC, item->rcItem, (item->itemState & ODS_SELECTED) != 0);
  }
  if (!framed) return;
  if (item->itemState & ODS_FOCUS) {
    Focus(item->hDC, item->rcItem);
    state->ActivationFlag = button->bit;
  } else {
    if (item->itemAction & ODA_FOCUS) Focus(item->hDC, item->rcItem);
    // Only the button that had the focus gives it up (the others are drawn
    // in any order).
    if (state->ActivationFlag == button->bit) state->ActivationFlag = 0;
  }
}

KVAPI INT_PTR CALLBACK UtyUIDlgProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    _CBSTRUC* cb = KVPageInit(page, lParam);
    if (cb && cb->lpInstance) InitPage(page, cb);
    return TRUE;
  }
  _CBSTRUC* cb = KVPageRecord(page);
  if (!cb || !cb->lpInstance) return FALSE;
  tagUIPAGESTATE* state = KVPageState(cb);
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && OnCommand(page, cb, LOWORD(wParam))) return TRUE;
      break;
    case WM_DRAWITEM:
      UtyDrawControl(page, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam), cb->lpDevmode);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
      if (id < Title(0) || id > Title(5) || !state->utility.Background) break;
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetBkMode(dc, TRANSPARENT);
      SetBkColor(dc, GetSysColor(COLOR_MENU));
      SetTextColor(dc, RGB(0, 0, 0xFF));
      return reinterpret_cast<INT_PTR>(state->utility.Background);
    }
    case WM_DESTROY:
      if (state->utility.Background) DeleteObject(state->utility.Background);
      state->utility.Background = nullptr;
      FreeCfgDat(cb->lpInstance);
      SetTTInstanceIndex();
      return FALSE;
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<NMHDR*>(lParam);
      if (KVTTAnswer(n, cb->hResModule, KV_TT_UTILITY, kTips, sizeof kTips / sizeof kTips[0])) return TRUE;
      if (!n) break;
      if (n->code == PSN_APPLY) {
        OnApply(page, cb);
        return TRUE;
      }
      // The sheet leaves the page before it applies: the button that has
      // the focus then is still the one Enter runs (a click on a button of
      // the sheet takes the focus away from it).
      if (n->code == PSN_SETACTIVE || n->code == PSN_KILLACTIVE) {
        if (n->code == PSN_SETACTIVE) state->ActivationFlag = 0;
        SetWindowLongPtrW(page, DWLP_MSGRESULT, FALSE);
        return TRUE;
      }
      break;
    }
  }
  return KVPageCommon(page, message, wParam, lParam, kDesc);
}
