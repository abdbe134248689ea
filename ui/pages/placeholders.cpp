// The four pages of the document sheet until each has its own file: they
// follow the page pattern (record, model data, version line, tooltips,
// apply, help, lock) and edit nothing. A page written in a file of its own
// takes its procedure out of here.
#include "ui/pages/kvpages.h"

namespace {

struct Placeholder {
  KVPAGEDESC desc;
  int versionControl;
  int tooltipKind;
  BOOL (*createTooltips)(HWND);
};

INT_PTR PageProc(const Placeholder& p, HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    _CBSTRUC* cb = KVPageInit(page, lParam);
    if (!cb || !cb->lpInstance) return TRUE;
    LoadCfgDat(page);
    if (p.desc.pageIndex == KV_PAGE_BASIC) GetDevmodePreset(cb->lpDevmode, &cb->lpInstance->curPreset);
    tagUIPAGESTATE* state = KVPageState(cb);
    DrawVersionInfo(page, cb->hPrinter, state->VersionText, sizeof state->VersionText, p.versionControl,
                    cb->hResModule);
    p.createTooltips(page);
    return TRUE;
  }
  _CBSTRUC* cb = KVPageRecord(page);
  if (!cb) return FALSE;
  switch (message) {
    case WM_DESTROY:
      SetTTInstanceIndex();
      FreeCfgDat(cb->lpInstance);
      return FALSE;
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<NMHDR*>(lParam);
      if (KVTTAnswer(n, cb->hResModule, p.tooltipKind, nullptr, 0)) return TRUE;
      if (n && n->code == PSN_SETACTIVE) {
        if (tagUIPAGESTATE* state = KVPageState(cb)) state->ActivationFlag = 0;
        SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
        return TRUE;
      }
      if (n && n->code == PSN_APPLY) {
        KVPageApply(page, cb, p.desc.pageIndex);
        return TRUE;
      }
      break;
    }
  }
  return KVPageCommon(page, message, wParam, lParam, p.desc);
}

const Placeholder kBasic{{KV_PAGE_BASIC, 256, BasicDlgHelpIDs, nullptr, 0}, 2013, KV_TT_BASIC,
                         BaDoCreateDialogTooltip};
const Placeholder kPaper{{KV_PAGE_PAPER, 512, aPaperDlgHelpIDs, nullptr, 0}, 2210, KV_TT_PAPER,
                         PapDoCreateDialogTooltip};
const Placeholder kLayout{{KV_PAGE_LAYOUT, 768, aLayDlgHelpIDs, nullptr, 0}, 2430, KV_TT_LAYOUT,
                          LayDoCreateDialogTooltip};
const Placeholder kUtility{{KV_PAGE_UTILITY, 1024, UtyDlgHelpIDs, nullptr, 0}, 2331, KV_TT_UTILITY,
                           UtyDoCreateDialogTooltip};

}  // namespace

extern "C" {
KVAPI INT_PTR CALLBACK BasicUIDlgProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return PageProc(kBasic, w, m, wp, lp); }
KVAPI INT_PTR CALLBACK PaperUIDlgProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return PageProc(kPaper, w, m, wp, lp); }
KVAPI INT_PTR CALLBACK LayoutUIDlgProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return PageProc(kLayout, w, m, wp, lp);
}
KVAPI INT_PTR CALLBACK UtyUIDlgProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return PageProc(kUtility, w, m, wp, lp); }
}
