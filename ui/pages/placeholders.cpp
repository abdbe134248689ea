// The pages of the document sheet until each has its own file: they
// follow the page pattern (record, model data, version line, tooltips,
// apply, help, lock), draw the page preview and edit nothing. A page written in a file of its own
// takes its procedure out of here.
#include "ui/pages/kvpages.h"
#include "ui/pages/kvpreview.h"

namespace {

struct Placeholder {
  KVPAGEDESC desc;
  int versionControl;
  int previewControl;
  int tooltipKind;
  BOOL (*createTooltips)(HWND);
};

INT_PTR PageProc(const Placeholder& p, HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    _CBSTRUC* cb = KVPageInit(page, lParam);
    if (!cb || !cb->lpInstance) return TRUE;
    LoadCfgDat(page);
    tagUIPAGESTATE* state = KVPageState(cb);
    DrawVersionInfo(page, cb->hPrinter, state->VersionText, sizeof state->VersionText, p.versionControl,
                    cb->hResModule);
    p.createTooltips(page);
    return TRUE;
  }
  _CBSTRUC* cb = KVPageRecord(page);
  if (!cb) return FALSE;
  switch (message) {
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (!item || static_cast<int>(item->CtlID) != p.previewControl) return FALSE;
      NewPreview(page, cb->lpDevmode, cb->lpInstance, p.previewControl);
      return TRUE;
    }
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

const Placeholder kUtility{{KV_PAGE_UTILITY, 1024, UtyDlgHelpIDs, nullptr, 0}, 2331, 0, KV_TT_UTILITY,
                           UtyDoCreateDialogTooltip};

}  // namespace

extern "C" {
INT_PTR CALLBACK UtyUIDlgProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return PageProc(kUtility, w, m, wp, lp); }
}
