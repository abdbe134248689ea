// The pages of the document sheet until each has its own file: they
// follow the page pattern (record, model data, version line, tooltips,
// apply, help, lock), draw the page preview and edit nothing. A page written in a file of its own
// takes its procedure out of here.
#include "ui/pages/kvpages.h"
#include "ui/pages/kvpreview.h"
#include "ui/services/kvgeometry_internal.h"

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

const Placeholder kLayout{{KV_PAGE_LAYOUT, 768, aLayDlgHelpIDs, nullptr, 0}, 2430, KV_PREVIEW_LAYOUT, KV_TT_LAYOUT,
                          LayDoCreateDialogTooltip};

}  // namespace

extern "C" {
KVAPI INT_PTR CALLBACK LayoutUIDlgProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return PageProc(kLayout, w, m, wp, lp);
}
}

// ---------------------------------------------------------------------------
// The Layout page's rule passes and its parts of the page preview until that
// page has files of its own: the rule passes keep only what they do to the
// devmode; the poster picture and the watermark draw nothing.

void CheckBin2(HWND /*window*/, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (!dm || !data || !data->bins || dm->binIndex < 0 || dm->binIndex >= data->binCount) return;
  const DWORD flags = data->bins[dm->binIndex].flags;
  if ((flags & KVBIN_NO_WATERMARK) || !ChkSysDirAtt(dm)) dm->wmFlags = static_cast<WORD>(dm->wmFlags & ~1u);
  if (flags & KVBIN_NO_OUTPUT_PAPER) dm->outputFlags = static_cast<WORD>(dm->outputFlags & ~0xFu);
  if (flags & KVBIN_NO_LAYOUT) {
    dm->layoutMode = 1;
    dm->layoutFlags = static_cast<WORD>(dm->layoutFlags & ~0x100u);
  }
  if (!(flags & KVBIN_DUPLEX)) {
    dm->dm.dmDuplex = DMDUP_SIMPLEX;
    dm->duplexFlags = static_cast<WORD>(dm->duplexFlags & ~1u);
  }
}

void SetExtPrintSize2(HWND /*window*/, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (!dm || !data) return;
  int source = -1;
  kv::ui::FindBin(data, dm->dm.dmDefaultSource, &source);
  const WORD filter = source >= 0 ? kv::ui::MaskBits(1, source) : 0;
  const tagDATPAPER* paper = kv::ui::FindPaper(data, dm->outputPaper);
  if (paper && (paper->sourceMask & filter)) return;
  const PTR_USERPAPERSTRUCT* user = kv::ui::FindUserPaper(data, dm->outputPaper);
  if (user && (user->paper.sourceMask & filter)) return;
  for (int i = 0; i < data->paperCount; ++i)
    if (data->papers[i].sourceMask & filter) {
      dm->outputPaper = data->papers[i].id;
      CalZoomExtRate(KVPublic(dm), data);
      return;
    }
}

INT SetWaterMarkPos(HANDLE /*printer*/, tagKVDEVMODE* /*devmode*/, tagUIInstanceInfo* /*data*/) { return 0; }

tagPREVIEWINFO* DrawPosterPrev(HWND /*page*/, HDC /*dc*/, tagKVDEVMODE* /*devmode*/, tagUIInstanceInfo* /*data*/,
                               tagPREVIEWINFO* info, const tagMyRect* /*area*/, int /*controlId*/) {
  return info;
}

void InitWaterBitmap(HWND /*page*/, tagKVDEVMODE* /*devmode*/, tagMyRect* /*pages*/, tagUIInstanceInfo* /*data*/) {}

void DrawWaterBitmap(HWND /*page*/, HDC /*dc*/, tagKVDEVMODE* /*devmode*/, tagPREVIEWINFO* /*info*/,
                     tagUIInstanceInfo* /*data*/) {}

INT UnLoadWaterBitmap(tagKVDEVMODE* /*devmode*/, tagUIInstanceInfo* /*data*/) { return 1; }
