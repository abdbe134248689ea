// The page-order dialog (template 2450, opened from the Layout page with two
// or four pages per sheet): four picture buttons, one per order of the
// document pages on the sheet. Two pages per sheet offer the orders the
// sheet's shape allows (side by side on an upright page, stacked
// otherwise); four pages offer all four. OK stores the order in the low bits
// of the devmode's layout flags; Cancel restores the layout mode and flags.
#include "ui/pages/kvlayout.h"

namespace {

enum : int {
  kFirstButton = 2452,
  kLastButton = 2455,
  kFirstText = 2456,
  kLastText = 2459,
  kHelp = 2460,
};

constexpr WORD kBorderBit = 0x100;

bool FourUp(const tagKVDEVMODE* dm) { return dm->layoutMode == 3; }

// The picture of a button: by layout, button and the sheet's shape; 0 for
// none.
int PictureOf(const tagKVDEVMODE* dm, int button, bool upright) {
  const int k = button - kFirstButton;
  if (FourUp(dm)) return (upright ? 7720 : 7710) + k;
  static const int kUpright[3] = {7700, 7701, 7705};
  static const int kAcross[3] = {7703, 7704, 7702};
  if (k < 0 || k > 2) return 0;
  return upright ? kUpright[k] : kAcross[k];
}

void SetTexts(HWND dialog, HMODULE res, UINT first, int count) {
  for (int i = 0; i < count; ++i) {
    char text[256];
    KVLoadString(res, first + static_cast<UINT>(i), text, sizeof text);
    SetDlgItemTextA(dialog, kFirstText + i, text);
  }
}

void Init(HWND dialog, _CBSTRUC* cb) {
  tagKVDEVMODE* dm = cb->lpDevmode;
  KVLAYOUTSTATE* s = KVLayoutState(cb);
  s->SavedLayoutMode = static_cast<WORD>(dm->layoutMode);
  s->SavedNupFlags = dm->layoutFlags;
  s->NupOrderEdit = static_cast<WORD>(dm->layoutFlags & ~kBorderBit);
  if (dm->layoutMode == 1) {
    s->NupOrderEdit = 0;
    dm->layoutFlags = static_cast<WORD>(dm->layoutFlags & ~0x3u);
  }
  if (FourUp(dm)) {
    KVShow(dialog, kLastButton, true);
    KVShow(dialog, kLastText, true);
    for (int id = kFirstButton; id <= kLastText; ++id) KVEnable(dialog, id, true);
    SetTexts(dialog, cb->hResModule, 1910, 4);
  } else {
    KVShow(dialog, kLastButton, false);
    KVShow(dialog, kLastText, false);
    dm->layoutMode = 2;
    SetTexts(dialog, cb->hResModule, 1900, 3);
    const bool upright = KVPageUpright(dm, cb->lpInstance) != FALSE;
    if (upright) {
      if (s->NupOrderEdit == 2) s->NupOrderEdit = 0;
      if (s->NupOrderEdit == 3) {
        s->NupOrderEdit = 1;
        dm->layoutFlags = static_cast<WORD>(dm->layoutFlags | 0x1);
      }
    } else {
      s->NupOrderEdit = 2;
    }
    for (int id : {int{kFirstButton}, kFirstButton + 1, int{kFirstText}, kFirstText + 1}) KVEnable(dialog, id, upright);
    for (int id : {kFirstButton + 2, kFirstText + 2}) KVEnable(dialog, id, !upright);
  }
  PageDoCreateDialogTooltip(dialog);
}

// The texts of the buttons follow the layout: two or four pages per sheet.
BOOL PageOnWMNotify(NMHDR* header, HMODULE res, const tagKVDEVMODE* dm) {
  static const KVTIPENTRY kTwo[] = {{2452, 3924}, {2453, 3925}, {2454, 3926}};
  static const KVTIPENTRY kFour[] = {{2452, 3920}, {2453, 3921}, {2454, 3922}, {2455, 3923}};
  if (FourUp(dm)) return KVTTAnswer(header, res, KV_TT_PAGEORDER, kFour, sizeof kFour / sizeof kFour[0]);
  return KVTTAnswer(header, res, KV_TT_PAGEORDER, kTwo, sizeof kTwo / sizeof kTwo[0]);
}

// A two-pixel bevel: pressed is dark along the top and left and light
// along the bottom and right, raised the other way round.
void Bevel(HDC dc, const RECT& r, bool pressed) {
  const COLORREF topLeft = pressed ? RGB(0, 0, 0) : RGB(255, 255, 255);
  const COLORREF bottomRight = pressed ? RGB(255, 255, 255) : RGB(0, 0, 0);
  for (int i = 0; i < 2; ++i) {
    const int l = r.left + i, t = r.top + i, rr = r.right - 1 - i, b = r.bottom - 1 - i;
    HPEN pen = CreatePen(PS_SOLID, 1, topLeft);
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, l, b, nullptr);
    LineTo(dc, l, t);
    LineTo(dc, rr + 1, t);
    SelectObject(dc, old);
    DeleteObject(pen);
    pen = CreatePen(PS_SOLID, 1, bottomRight);
    old = SelectObject(dc, pen);
    MoveToEx(dc, rr, t + 1, nullptr);
    LineTo(dc, rr, b);
    LineTo(dc, l, b);
    SelectObject(dc, old);
    DeleteObject(pen);
  }
}

void FocusFrame(HDC dc, const RECT& r) {
  RECT inner{r.left + 4, r.top + 4, r.right - 4, r.bottom - 4};
  DrawFocusRect(dc, &inner);
}

}  // namespace

void DrawPageControl(HWND dialog, const DRAWITEMSTRUCT* item, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (!item || item->CtlType != ODT_BUTTON || !item->hDC || !dm) return;
  const int id = static_cast<int>(item->CtlID);
  if (id < kFirstButton || id > kLastButton) return;
  const KVLAYOUTSTATE* s = KVLayoutState(KVPageRecord(dialog));
  const bool pressed = s && id == kFirstButton + s->NupOrderEdit;
  Bevel(item->hDC, item->rcItem, pressed);
  const int picture = PictureOf(dm, id, KVPageUpright(dm, data) != FALSE);
  if (!picture) return;
  if (item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)) {
    const _CBSTRUC* cb = KVPageRecord(dialog);
    if (cb) KVDrawItemBitmap(item, cb->hResModule, picture);
    if (item->itemState & ODS_FOCUS) FocusFrame(item->hDC, item->rcItem);
  }
  if (item->itemAction & ODA_FOCUS) FocusFrame(item->hDC, item->rcItem);
}

INT_PTR CALLBACK PageUIDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  _CBSTRUC* cb = KVDialogRecord(dialog, message, lParam, Init);
  if (!cb) return message == WM_INITDIALOG;
  KVLAYOUTSTATE* s = KVLayoutState(cb);
  tagKVDEVMODE* dm = cb->lpDevmode;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(dialog, &ps);
      EndPaint(dialog, &ps);
      return TRUE;
    }
    case WM_DRAWITEM:
      DrawPageControl(dialog, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam), dm, cb->lpInstance);
      return TRUE;
    case WM_NOTIFY:
      if (auto* n = reinterpret_cast<NMHDR*>(lParam)) return PageOnWMNotify(n, cb->hResModule, dm);
      return FALSE;
    case WM_HELP:
    case WM_CONTEXTMENU:
      KVContextHelp(dialog, message, lParam, cb, aPageDlgHelpIDs);
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id >= kFirstButton && id <= kLastButton) {
        s->NupOrderEdit = static_cast<WORD>(id - kFirstButton);
        // The buttons show the new choice.
        for (int b = kFirstButton; b <= kLastButton; ++b)
          if (HWND button = GetDlgItem(dialog, b)) InvalidateRect(button, nullptr, TRUE);
        InvalidateRect(dialog, nullptr, TRUE);
        return TRUE;
      }
      switch (id) {
        case IDOK:
          KVTTRemoveHook(KV_TT_PAGEORDER);
          dm->layoutFlags = static_cast<WORD>((dm->layoutFlags & ~0x3u) | (s->NupOrderEdit & 0x3u));
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          KVTTRemoveHook(KV_TT_PAGEORDER);
          dm->layoutMode = static_cast<SHORT>(s->SavedLayoutMode);
          dm->layoutFlags = s->SavedNupFlags;
          EndDialog(dialog, 0);
          return TRUE;
        case kHelp:
          KVHelpTopic(dialog, cb, 1536);
          return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}
