// The output paper dialog (template 2250): when the current source takes
// the chosen paper only scaled onto another one, the user picks the paper
// that is printed on among those the source feeds directly. OK fits the
// document onto it.
#include <cstring>

#include "ui/pages/kvpages.h"
#include "ui/pages/kvpaper.h"
#include "ui/services/kvgeometry_internal.h"

namespace {

enum : int { kText = 2251, kPapers = 2252 };

void Init(HWND dialog, _CBSTRUC* cb) {
  tagKVDEVMODE* dm = cb->lpDevmode;
  tagUIInstanceInfo* data = cb->lpInstance;
  char text[256];
  KVLoadString(cb->hResModule, 8041, text, sizeof text);
  SetDlgItemTextA(dialog, kText, text);
  int source = -1;
  kv::ui::FindBin(data, dm->dm.dmDefaultSource, &source);
  const WORD mask = kv::ui::MaskBits(1, source);
  HWND list = GetDlgItem(dialog, kPapers);
  KVAddPapers(list, data, mask, true);
  // The first inch paper for a user of the U.S. system, else the first
  // metric paper.
  char measure[4] = "";
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, measure, sizeof measure);
  const BYTE family = std::strcmp(measure, "1") == 0 ? 0x2 : 0x1;
  for (int j = 0; data->papers && j < data->paperCount; ++j) {
    if (!(data->papers[j].family & family)) continue;
    const int n = static_cast<int>(SendMessageA(list, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i)
      if (SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == data->papers[j].id) {
        SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
        break;
      }
    break;
  }
}

// OK: the document is fitted onto the chosen paper. Without a choice the
// output paper stays what it was.
void Ok(HWND dialog, _CBSTRUC* cb) {
  tagKVDEVMODE* dm = cb->lpDevmode;
  HWND list = GetDlgItem(dialog, kPapers);
  const LRESULT sel = SendMessageA(list, CB_GETCURSEL, 0, 0);
  dm->outputFlags = static_cast<WORD>((dm->outputFlags & ~0xCu) | 0x3u);
  if (sel != CB_ERR) dm->outputPaper = static_cast<WORD>(SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
  CalZoomExtRate(KVPublic(dm), cb->lpInstance);
}

void DrawOutPapSize(HWND /*dialog*/, const DRAWITEMSTRUCT* item, const _CBSTRUC* cb) {
  if (static_cast<int>(item->CtlID) != kPapers || static_cast<int>(item->itemID) < 0) return;
  UINT flags = 0;
  if (cb->lpInstance->userPaperCount > 0 && KVItemInDroppedList(item)) {
    char text[256], custom[256];
    KVListItemText(item, text, sizeof text);
    KVLoadString(cb->hResModule, KV_PAPER_CUSTOM, custom, sizeof custom);
    if (std::strcmp(text, custom) == 0) flags |= KV_ITEM_SEPARATOR;
  }
  KVDrawListItem(item, flags);
}

}  // namespace

INT_PTR CALLBACK PapSetProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  _CBSTRUC* cb = KVDialogRecord(dialog, message, lParam, Init);
  if (!cb) return message == WM_INITDIALOG;
  switch (message) {
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      if (!item || item->CtlID != kPapers) return FALSE;
      item->itemHeight = static_cast<UINT>(GetTextHeight(GetDlgItem(dialog, kPapers)));
      return TRUE;
    }
    case WM_DRAWITEM:
      if (const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)) DrawOutPapSize(dialog, item, cb);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          Ok(dialog, cb);
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}
