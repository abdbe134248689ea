// The Layout page of the document sheet: how the pages of a document are
// put on paper (normal, two or four pages per sheet with their order and
// border lines, or a poster of 2 x 2, 3 x 3 or 4 x 4 sheets), the output
// size, duplex and booklet printing and the watermark. The source, the
// output paper's type, the status monitor and the data folder decide what
// may be chosen; every change is followed by the geometry and the preview.
#include <algorithm>

#include "ui/pages/kvlayout.h"
#include "ui/pages/kvpaper.h"
#include "ui/services/kvuievents.h"

namespace {

// The controls of template 902.
enum : int {
  kPreview = 2401,
  kPrinterPicture = 2402,
  kOutputLabel = 2403,
  kPaperLabel = 2404,
  kPaperList = 2405,
  kRatio = 2406,
  kRatioSpin = 2407,
  kRatioUnit = 2408,
  kAddDelete = 2409,
  kTwoUp = 2410,
  kFourUp = 2411,
  kLayoutLabel = 2412,
  kOrder = 2413,
  kSettings = 2414,
  kBorder = 2415,
  kNoOutput = 2417,
  kFit = 2418,
  kFree = 2419,
  kRatioLabel = 2420,
  kWatermarkLabel = 2421,
  kWatermarks = 2422,
  kPosterSettings = 2423,
  // The ids inside a radio group must stay consecutive: KVRadio is given the first and last id of
  // a group (kNormal to kPoster, kTwoUp to kFourUp, kPoster2 to kPoster4), and PosterSize and
  // SetNupControls do arithmetic on the poster ids.
  kNormal = 2424,
  kNup = 2425,
  kPoster = 2426,
  kPoster2 = 2427,
  kPoster3 = 2428,
  kPoster4 = 2429,
  kVersion = 2430,
  kOutputCheck = 2431,
  kDuplexLabel = 2432,
  kDuplex = 2433,
  kBinding = 2434,
  kBooklet = 2435,
  kMulti = 2436,
};

// Border lines are bit 8 of layoutFlags, clear of the low four bits that PagesPerSheet tests and
// resets, so a change of page order leaves the border choice alone.
constexpr WORD kBorderBit = 0x100;

const WORD kLockList[] = {kOutputLabel, kNoOutput, kFit,     kFree,         kPaperLabel,  kPaperList, kRatioLabel,
                          kRatio,       kRatioSpin, kRatioUnit, kPreview,   kTwoUp,       kFourUp,    kBorder,
                          kOrder,       kLayoutLabel, kSettings, kWatermarks, kWatermarkLabel, kMulti, kNup,
                          kPoster,      kAddDelete, kPoster2, kPoster3,     kPoster4,     kPosterSettings, kDuplex,
                          kBooklet,     kBinding,   kOutputCheck};
const KVPAGEDESC kDesc{KV_PAGE_LAYOUT, 768, aLayDlgHelpIDs, kLockList, sizeof kLockList / sizeof kLockList[0]};

// Pairs of control id and tip number, searched through KVTTAnswer in Notify. The ratio edit and
// its spin control share number 3806. The count is taken from the array size, so a new pair needs
// no other change.
const KVTIPENTRY kTips[] = {
    {kPreview, 3202},  {kPaperList, 3807}, {kRatio, 3806},        {kRatioSpin, 3806},     {kAddDelete, 3818},
    {kTwoUp, 3801},    {kFourUp, 3802},    {kOrder, 3809},        {kSettings, 3810},      {kBorder, 3808},
    {kNoOutput, 3803}, {kFit, 3804},       {kFree, 3805},         {kWatermarks, 3800},    {kPosterSettings, 3817},
    {kNormal, 3811},   {kNup, 3812},       {kPoster, 3813},       {kPoster2, 3814},       {kPoster3, 3815},
    {kPoster4, 3816},  {kOutputCheck, 3819}, {kDuplex, 3820},     {kBinding, 3821},       {kBooklet, 3822},
    {kMulti, 3823},
};

bool Permitted(HWND page) { return KVHasPermission(KVPageRecord(page)) != FALSE; }

// Enabled only with the user's permission.
void Allow(HWND page, int id, bool on) { KVEnable(page, id, on && Permitted(page)); }

// May be null, so callers test the result before they touch the page state.
tagUIPAGESTATE* State(HWND page) { return KVPageState(KVPageRecord(page)); }

// Null for a missing table or an index outside 0 to binCount - 1; with three sources, 3 already
// fails. CheckBin2 then changes nothing, while SetNupControls goes on as for a source without a
// layout restriction.
const tagDATBIN* CurrentSource(const tagKVDEVMODE* dm, const tagUIInstanceInfo* data) {
  if (!dm || !data || !data->bins || dm->binIndex < 0 || dm->binIndex >= data->binCount) return nullptr;
  return &data->bins[dm->binIndex];
}

bool Duplexing(const tagKVDEVMODE* dm) { return dm->dm.dmDuplex == DMDUP_VERTICAL || dm->dm.dmDuplex == DMDUP_HORIZONTAL; }

// The status monitor's answer: duplex can be offered with 3 or 4.
bool DuplexAnswered(HANDLE printer) {
  // The answer is not kept, so each refresh of the duplex controls asks the monitor again. The
  // buffer merely has to exist for the call; its content is not read here.
  char buffer[KV_PATH_MAX] = {};
  const INT r = MakeSTMParameter(buffer, printer, KV_STM_PROBE, nullptr);
  return r == 3 || r == 4;
}

void Preview(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) { NewPreview(page, dm, data, kPreview); }

// The common tail of the layout and duplex handlers.
void GeometryRefresh(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  // CheckBin2 comes last and can still change the devmode, for example reset layoutMode to 1 or
  // clear the output flags. Callers therefore draw the preview after this function, not before it.
  SetPhysicalMargin(dm, data);
  CalZoomExtRate(KVPublic(dm), data);
  CheckBin2(page, dm, data);
}

// The end of a change of the layout mode: the printable areas of the new
// layout, the geometry and the preview.
void Relaid(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  // The poster handlers skip this step and call GeometryRefresh directly; the normal and
  // pages-per-sheet modes come through here.
  KVRefreshPrintables(dm, data);
  GeometryRefresh(page, dm, data);
  Preview(page, dm, data);
}

// Duplex from the binding side: a top binding (2) goes with dmDuplex 2, a
// left or right one (0, 1) with 3, the pairs the devmode keeps when it is
// read again.
void DuplexFromBinding(tagKVDEVMODE* dm) { dm->dm.dmDuplex = dm->bindingEdge == 2 ? DMDUP_VERTICAL : DMDUP_HORIZONTAL; }

// The binding margin kept within the model's limits for the side.
void ClampBindingMargin(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (tagUIPAGESTATE* s = State(page)) {
    // Set_BLMargin takes the side and unit from the page state, not from its arguments, so both
    // are copied from the devmode before the call. A unit with bit 0 set gives 1, any other gives
    // 2: 0x3 becomes 1, 0x2 becomes 2.
    s->paper.BindingPosEdit = dm->bindingEdge;
    s->paper.BindingUnits = (dm->bindingGutterUnit & 0x1) ? 1 : 2;
  }
  dm->bindingGutter = Set_BLMargin(page, data, dm, dm->bindingGutter);
}

void PagesPerSheet(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data, int id) {
  // SendMessage returns after the receiver has handled the message, so the receiver runs while the
  // devmode still holds the old layoutMode.
  if (tagUIPAGESTATE* s = State(page); s && s->NotifyWindow)
    SendMessageA(s->NotifyWindow, WM_USER + 104, reinterpret_cast<WPARAM>(page), 0);
  KVRadio(page, kNormal, kPoster, kNup);
  KVRadio(page, kTwoUp, kFourUp, id);
  Allow(page, kBorder, true);
  Allow(page, kOrder, true);
  if (id == kTwoUp) {
    dm->layoutMode = 2;
    ModifyNUP(dm, data);
  } else {
    // Order value 2 is reset when two-up changes to four-up, and the border bit is kept: 0x102
    // becomes 0x100. The test needs the old layoutMode, so it must stay ahead of the assignment
    // below.
    if (dm->layoutMode == 2 && (dm->layoutFlags & 0xF) == 2) dm->layoutFlags = static_cast<WORD>(dm->layoutFlags & ~0xFu);
    dm->layoutMode = 3;
  }
  Relaid(page, dm, data);
}

void PosterSize(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data, int id) {
  // One bit for each sheet of the poster: 4 bits for 2 x 2, 9 for 3 x 3, 16 for 4 x 4. Choosing a
  // size selects all its sheets again, whatever was set before.
  static const LONG kTiles[3] = {0xF, 0x1FF, 0xFFFF};
  const int k = id - kPoster2;
  KVRadio(page, kPoster2, kPoster4, id);
  KVRadio(page, kNormal, kPoster, kPoster);
  // Poster modes are negative: kPoster3 gives k = 1, so layoutMode becomes -2 and posterSetting
  // 0x1FF. SetNupControls does the reverse to find the button.
  dm->layoutMode = static_cast<SHORT>(-1 - k);
  dm->posterSetting = kTiles[k];
  GeometryRefresh(page, dm, data);
  Preview(page, dm, data);
}

void DuplexCheck(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  // Switching on takes dmDuplex from the binding side already stored and fits the margin to that
  // side; switching off also ends a booklet, which cannot exist without duplex. Both branches
  // finish the devmode before margins and ratio are computed from it.
  if (KVChecked(page, kDuplex)) {
    DuplexFromBinding(dm);
    Allow(page, kBinding, true);
    Allow(page, kBooklet, true);
    ClampBindingMargin(page, dm, data);
    dm->sourceOption = 0;
    dm->rotate180 = 0;
    dm->dm.dmCollate = DMCOLLATE_TRUE;
  } else {
    dm->dm.dmDuplex = DMDUP_SIMPLEX;
    // marginMode returns to 1 only if a booklet was active; leaving plain duplex keeps the mode as
    // it stands.
    if (dm->duplexFlags & 0x1) {
      dm->duplexFlags = static_cast<WORD>(dm->duplexFlags & ~0x1u);
      dm->marginMode = 1;
    }
    KVCheck(page, kBooklet, false);
    KVEnable(page, kBinding, false);
    KVEnable(page, kBooklet, false);
    dm->dm.dmCollate = DMCOLLATE_FALSE;
  }
  SetPhysicalMargin(dm, data);
  CalZoomExtRate(KVPublic(dm), data);
  // Has to precede the preview, because with duplex on it turns a poster mode (-1 to -3) into 1
  // and hides the poster controls.
  SetNupControls(page, dm, data);
  Preview(page, dm, data);
}

void BookletCheck(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (KVChecked(page, kBooklet)) {
    dm->duplexFlags = static_cast<WORD>(dm->duplexFlags | 0x1);
    // Runs ahead of ClampBindingMargin, which reads bindingEdge to decide which side's limits
    // apply.
    Check_BindingPos(KVPublic(dm), data);
  } else {
    dm->duplexFlags = static_cast<WORD>(dm->duplexFlags & ~0x1u);
    dm->marginMode = 1;
  }
  ClampBindingMargin(page, dm, data);
  SetPhysicalMargin(dm, data);
  CalZoomExtRate(KVPublic(dm), data);
  // With the booklet bit set this forces layoutMode 1, removes the border lines and disables the
  // multi-page box; with it cleared the box is offered again if the paper type and the user's
  // permission allow it.
  SetNupControls(page, dm, data);
  Preview(page, dm, data);
}

// The watermark list and buttons bring the file up to date once per page.
void WatermarkReady(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data, bool refill) {
  // WatDataReady is cleared by InitLayoutUIDlg and set here after loading, so later calls return
  // at once. Without a page state nothing is loaded.
  tagUIPAGESTATE* s = State(page);
  if (!s || s->layout.WatDataReady) return;
  HCURSOR old = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  InitWatData(page, dm, data);
  if (refill) DispLayWMData(page, dm, data);
  s->layout.WatDataReady = 1;
  SetCursor(old);
}

void WatermarkDialog(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data, int id) {
  // No refill is requested, since the list is filled after the dialog anyway. That happens after a
  // zero answer too; just the button states and the preview are skipped then.
  WatermarkReady(page, dm, data, false);
  const INT answered = WaterMarkDLL(page, data, dm, id);
  DispLayWMData(page, dm, data);
  if (!answered) return;
  if (dm->wmFlags & 0x1) {
    Allow(page, kSettings, true);
  } else {
    KVEnable(page, kSettings, false);
    // A disabled control that keeps the focus would leave the dialog without keyboard input, so
    // the focus moves from the settings button to the list.
    if (HWND list = GetDlgItem(page, kWatermarks)) SetFocus(list);
  }
  Preview(page, dm, data);
}

BOOL Command(HWND page, _CBSTRUC* cb, WPARAM wParam) {
  tagKVDEVMODE* dm = cb->lpDevmode;
  tagUIInstanceInfo* data = cb->lpInstance;
  const int id = LOWORD(wParam);
  // Cases that break share the preview at the end of the function. Cases that return leave the
  // redraw to their handler, so a new case must pick one of the two ways.
  switch (id) {
    case kPaperList: LayoutZoomCombo(page, dm, data, wParam); return TRUE;
    case kRatio: LayoutZoomEdit(page, dm, data, wParam); return TRUE;
    case kSettings:
    case kAddDelete: WatermarkDialog(page, dm, data, id); return TRUE;
    case kTwoUp:
    case kFourUp: PagesPerSheet(page, dm, data, id); return TRUE;
    case kOrder: LayoutPageDialog(page, dm, data); break;
    case kBorder:
      dm->layoutFlags = static_cast<WORD>(KVChecked(page, kBorder) ? dm->layoutFlags | kBorderBit
                                                                    : dm->layoutFlags & ~kBorderBit);
      break;
    case kFit: LayoutZoomOn(page, dm, data); return TRUE;
    case kFree: LayoutZoomFree(page, dm, data); return TRUE;
    case kWatermarks:
      // Any notification from the list triggers the load, not just a selection change, so the data
      // is in place before WaterMarkCheck handles a choice.
      WatermarkReady(page, dm, data, true);
      if (HIWORD(wParam) == CBN_SELCHANGE) WaterMarkCheck(page, dm, data, wParam);
      return TRUE;
    case kPosterSettings: LayoutPosterDialog(page, dm, data); break;
    case kNup: PrintNupLayout(page, dm, data); return TRUE;
    case kPoster: PrintPosterLayout(page, dm, data); return TRUE;
    case kPoster2:
    case kPoster3:
    case kPoster4: PosterSize(page, dm, data, id); return TRUE;
    case kOutputCheck:
      if (KVChecked(page, kOutputCheck)) {
        LayoutZoomOn(page, dm, data);
        KVEnable(page, kFit, true);
        KVEnable(page, kFree, true);
      } else {
        LayoutZoomOff(page, dm, data);
        KVEnable(page, kFit, false);
        KVEnable(page, kFree, false);
      }
      return TRUE;
    case kDuplex: DuplexCheck(page, dm, data); return TRUE;
    case kBinding:
      LayoutBookletDialog(page, dm, data);
      // OpenDialog drops the dialog's answer, so dmDuplex is derived again after OK and Cancel
      // alike and always matches the binding side.
      DuplexFromBinding(dm);
      break;
    case kBooklet: BookletCheck(page, dm, data); return TRUE;
    case kMulti:
      // Checking the box starts with pages per sheet and offers posters as the alternative, unless
      // duplex is on. Clearing it returns to one page per sheet.
      if (KVChecked(page, kMulti)) {
        PrintNupLayout(page, dm, data);
        Allow(page, kNup, true);
        Allow(page, kPoster, !Duplexing(dm));
      } else {
        PrintNormalLayout(page, dm, data);
        KVEnable(page, kNup, false);
        KVEnable(page, kPoster, false);
      }
      return TRUE;
    default: return FALSE;
  }
  Preview(page, dm, data);
  return TRUE;
}

BOOL Notify(HWND page, _CBSTRUC* cb, NMHDR* n) {
  tagKVDEVMODE* dm = cb->lpDevmode;
  tagUIInstanceInfo* data = cb->lpInstance;
  if (KVTTAnswer(n, cb->hResModule, KV_TT_LAYOUT, kTips, sizeof kTips / sizeof kTips[0])) return TRUE;
  int code = 0;
  // The spin control can report through WM_NOTIFY or through WM_VSCROLL; both ways end in
  // LayoutZoomSpin with a scroll code.
  if (n->idFrom == static_cast<UINT_PTR>(kRatioSpin) && KVSpinNotify(page, reinterpret_cast<LPARAM>(n), &code)) {
    LayoutZoomSpin(page, dm, data, static_cast<WPARAM>(code));
    return TRUE;
  }
  switch (n->code) {
    case PSN_SETACTIVE:
      // Settings such as the source may have changed while another page was shown, so the source's
      // rules are applied again on each activation.
      CheckBin2(page, dm, data);
      SetExtPrintSize2(page, dm, data);
      if (tagUIPAGESTATE* s = KVPageState(cb)) s->ActivationFlag = 0;
      // A result of 0 accepts the activation; -1 would refuse it.
      SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
      return TRUE;
    case PSN_APPLY:
      UnLoadWaterBitmap(dm, data);
      // With bit 0 set and bit 1 clear the ratio is read from the edit box once more, so the text
      // standing there at this moment counts. It is kept within 10 to 400: 500 is stored as 400,
      // and an empty or unreadable box as 10. This must precede KVPageApply.
      if ((dm->outputFlags & 0x1) && !(dm->outputFlags & 0x2)) {
        BOOL ok = FALSE;
        const int v = static_cast<int>(GetDlgItemInt(page, kRatio, &ok, TRUE));
        dm->zoomPercent = static_cast<WORD>(std::clamp(ok ? v : 0, 10, 400));
      }
      KVPageApply(page, cb, KV_PAGE_LAYOUT);
      return TRUE;
    case PSN_RESET:
      UnLoadWaterBitmap(dm, data);
      // FALSE lets the window procedure pass the message on to KVPageCommon after the bitmap has
      // been released.
      return FALSE;
  }
  return FALSE;
}

}  // namespace

// TRUE when the printable area's shape agrees with the orientation. An area of 2000 by 3000 gives
// TRUE for portrait and FALSE for landscape; a square one counts as upright in portrait only. A
// null devmode yields TRUE.
BOOL KVPageUpright(tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (!dm) return TRUE;
  const POINT size = PrnPrintable(KVPublic(dm), data, static_cast<SHORT>(dm->outputPaper), 1);
  return (dm->dm.dmOrientation == DMORIENT_LANDSCAPE ? size.y < size.x : size.y >= size.x) ? TRUE : FALSE;
}

// Applies the current source's flags to the watermark, output size, layout and duplex groups in
// turn. It corrects the devmode as well as the controls, so a forbidden setting is dropped and not
// merely greyed out.
void CheckBin2(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  const tagDATBIN* bin = CurrentSource(dm, data);
  if (!bin) return;
  const DWORD flags = bin->flags;
  // Watermark.
  if (!(flags & KVBIN_NO_WATERMARK) && ChkSysDirAtt(dm)) {
    for (int id : {kWatermarkLabel, kWatermarks, kAddDelete}) Allow(page, id, true);
    Allow(page, kSettings, (dm->wmFlags & 0x1) != 0);
  } else {
    // The list goes back to its first entry together with the clearing of wmFlags bit 0 below, so
    // the control and the devmode agree.
    if (HWND list = GetDlgItem(page, kWatermarks)) SendMessageA(list, CB_SETCURSEL, 0, 0);
    for (int id : {kWatermarks, kSettings, kWatermarkLabel, kAddDelete}) KVEnable(page, id, false);
    dm->wmFlags = static_cast<WORD>(dm->wmFlags & ~0x1u);
  }
  // Output size.
  if (flags & KVBIN_NO_OUTPUT_PAPER) {
    KVCheck(page, kOutputCheck, false);
    for (int id : {kOutputCheck, kFit, kFree, kPaperLabel, kPaperList, kRatio, kRatioSpin, kRatioUnit, kRatioLabel})
      KVEnable(page, id, false);
    // Clears the low four bits together, among them the two that PSN_APPLY tests, so no ratio is
    // read from the emptied edit box later.
    dm->outputFlags = static_cast<WORD>(dm->outputFlags & ~0xFu);
    KVRadio(page, kNoOutput, kFree, kNoOutput);
    SetDlgItemTextA(page, kRatio, "");
    KVEnable(page, kNoOutput, false);
  } else {
    Allow(page, kOutputCheck, true);
    SetZoomControl(page, dm, data);
  }
  // Layout.
  if (flags & KVBIN_NO_LAYOUT) {
    // Any pages-per-sheet or poster mode is given up here; SetNupControls returns early for such a
    // source and relies on this having been done.
    dm->layoutMode = 1;
    KVRadio(page, kNormal, kPoster, kNormal);
    KVCheck(page, kMulti, false);
    for (int id : {kMulti, kNup, kPoster}) KVEnable(page, id, false);
    dm->layoutFlags = static_cast<WORD>(dm->layoutFlags & ~kBorderBit);
    Layout_DisableAll(page);
  } else {
    const WORD type = GetPaperType(KVPublic(dm), data);
    // Just the box is handled here. For paper types 2 and 3 the mode itself is reset in
    // SetNupControls.
    Allow(page, kMulti, type != 2 && type != 3);
  }
  // Duplex.
  if (flags & KVBIN_DUPLEX) {
    // The order of the tests spares the monitor query when the page has no duplex box or the user
    // has no permission. If a test fails, the controls stay as they are; SetDuplexControls deals
    // with a negative answer.
    if (GetDlgItem(page, kDuplex) && Permitted(page) && DuplexAnswered(data->printer)) {
      KVEnable(page, kDuplex, true);
      if (Duplexing(dm)) {
        KVEnable(page, kBinding, true);
        KVEnable(page, kBooklet, true);
      }
    }
  } else {
    // Without duplex support the booklet bit has to go as well, because a booklet depends on
    // two-sided printing.
    dm->dm.dmDuplex = DMDUP_SIMPLEX;
    KVCheck(page, kDuplex, false);
    KVEnable(page, kDuplex, false);
    dm->duplexFlags = static_cast<WORD>(dm->duplexFlags & ~0x1u);
    KVCheck(page, kBooklet, false);
    KVEnable(page, kBinding, false);
    KVEnable(page, kBooklet, false);
  }
}

// First brings layoutMode in line with duplex, booklet and paper type, then sets the controls from
// the result. The order matters: the switch further down must see the corrected mode, not the one
// the caller left.
void SetNupControls(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (!dm || !data) return;
  const tagDATBIN* bin = CurrentSource(dm, data);
  if (bin && (bin->flags & KVBIN_NO_LAYOUT)) return;
  const _CBSTRUC* cb = KVPageRecord(page);
  if (Duplexing(dm)) {
    KVEnable(page, kPoster, false);
    // Posters cannot be combined with duplex and fall back to one page per sheet; modes 2 and 3
    // stay valid.
    if (dm->layoutMode <= -1 && dm->layoutMode >= -3) dm->layoutMode = 1;
  }
  if (dm->duplexFlags & 0x1) {
    dm->layoutFlags = static_cast<WORD>(dm->layoutFlags & ~kBorderBit);
    dm->layoutMode = 1;
  }
  const WORD type = GetPaperType(KVPublic(dm), data);
  if (type == 2 || type == 3) {
    dm->layoutMode = 1;
    KVRadio(page, kNormal, kPoster, kNormal);
    KVCheck(page, kMulti, false);
    for (int id : {kMulti, kNup, kPoster}) KVEnable(page, id, false);
    dm->layoutFlags = static_cast<WORD>(dm->layoutFlags & ~kBorderBit);
    Layout_DisableAll(page);
  } else if (dm->layoutMode == 1) {
    KVRadio(page, kNormal, kPoster, kNormal);
    KVCheck(page, kMulti, false);
    // A booklet excludes other layouts, so the box stays disabled until the booklet is switched
    // off.
    if (dm->duplexFlags & 0x1) KVEnable(page, kMulti, false);
    else Allow(page, kMulti, true);
    KVEnable(page, kNup, false);
    KVEnable(page, kPoster, false);
    Layout_DisableAll(page);
  } else {
    KVCheck(page, kMulti, true);
    Allow(page, kMulti, true);
    Allow(page, kNup, true);
    Allow(page, kPoster, !Duplexing(dm));
  }
  // Mode 1 needs no case, because the branches above have already hidden both halves of the layout
  // group.
  switch (dm->layoutMode) {
    case 2:
    case 3:
      KVRadio(page, kNormal, kPoster, kNup);
      Layout_DisablePoster(page, cb);
      KVRadio(page, kTwoUp, kFourUp, dm->layoutMode == 2 ? kTwoUp : kFourUp);
      break;
    case -1:
    case -2:
    case -3:
      KVRadio(page, kNormal, kPoster, kPoster);
      Layout_DisableNUP(page, cb);
      // Undoes the mapping of PosterSize: mode -2 gives 2427 - 1 + 2 = 2428, which is kPoster3.
      KVRadio(page, kPoster2, kPoster4, kPoster2 - 1 - dm->layoutMode);
      break;
    default: break;
  }
  KVCheck(page, kBorder, (dm->layoutFlags & kBorderBit) != 0);
}

void SetDuplexControls(HWND page, tagKVDEVMODE* dm, HANDLE printer) {
  // A page without the duplex box returns before the monitor is asked, and its devmode is left
  // alone.
  if (!dm || !GetDlgItem(page, kDuplex)) return;
  if (DuplexAnswered(printer)) {
    if (Duplexing(dm)) {
      KVCheck(page, kDuplex, true);
      Allow(page, kBinding, true);
      Allow(page, kBooklet, true);
    } else {
      // Simplex and the booklet bit must not stand together, so the bit is cleared before the
      // booklet box is set from it below.
      dm->duplexFlags = static_cast<WORD>(dm->duplexFlags & ~0x1u);
      KVCheck(page, kDuplex, false);
      KVEnable(page, kBinding, false);
      KVEnable(page, kBooklet, false);
    }
    KVCheck(page, kBooklet, (dm->duplexFlags & 0x1) != 0);
  } else {
    dm->duplexFlags = static_cast<WORD>(dm->duplexFlags & ~0x1u);
    // When the monitor does not offer duplex, the stored setting is dropped too, so an earlier
    // choice does not come back if duplex is answered later.
    dm->dm.dmDuplex = DMDUP_SIMPLEX;
    KVCheck(page, kDuplex, false);
    for (int id : {kDuplex, kBinding, kBooklet}) KVEnable(page, id, false);
  }
}

void Layout_DisableAll(HWND page) {
  for (int id : {kTwoUp, kFourUp, kPoster2, kPoster3, kPoster4, kBorder, kOrder, kPosterSettings}) {
    KVShow(page, id, false);
    // Hiding alone is not enough, since a hidden control can still be reached by its keyboard
    // mnemonic.
    KVEnable(page, id, false);
  }
}

// One half of the layout group shown (and enabled when permitted), the
// other hidden and disabled.
static void LayoutHalves(HWND page, const _CBSTRUC* cb, bool posters) {
  // The two halves take turns in the same group, so each call sets both; the user's permission
  // affects enabling, not visibility.
  const bool permitted = KVHasPermission(cb) != FALSE;
  for (int id : {kTwoUp, kFourUp, kBorder, kOrder}) {
    KVShow(page, id, !posters);
    KVEnable(page, id, !posters && permitted);
  }
  for (int id : {kPoster2, kPoster3, kPoster4, kPosterSettings}) {
    KVShow(page, id, posters);
    KVEnable(page, id, posters && permitted);
  }
}

// The name tells which half disappears: passing true shows the poster controls in place of the
// pages-per-sheet ones.
void Layout_DisableNUP(HWND page, const _CBSTRUC* cb) { LayoutHalves(page, cb, true); }

void Layout_DisablePoster(HWND page, const _CBSTRUC* cb) { LayoutHalves(page, cb, false); }

void PrintNormalLayout(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  dm->layoutMode = 1;
  KVRadio(page, kNormal, kPoster, kNormal);
  Layout_DisableAll(page);
  dm->layoutFlags = static_cast<WORD>(dm->layoutFlags & ~kBorderBit);
  Relaid(page, dm, data);
}

void PrintNupLayout(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  KVRadio(page, kNormal, kPoster, kNup);
  Layout_DisablePoster(page, KVPageRecord(page));
  // Four-up is kept if it was already set; any other mode, normal or poster, becomes two-up.
  if (dm->layoutMode == 3) {
    KVRadio(page, kTwoUp, kFourUp, kFourUp);
  } else {
    KVRadio(page, kTwoUp, kFourUp, kTwoUp);
    dm->layoutMode = 2;
  }
  Allow(page, kBorder, true);
  Allow(page, kOrder, true);
  KVCheck(page, kBorder, (dm->layoutFlags & kBorderBit) != 0);
  if (dm->layoutMode == 2) ModifyNUP(dm, data);
  Relaid(page, dm, data);
}

void PrintPosterLayout(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  KVRadio(page, kNormal, kPoster, kPoster);
  Layout_DisableNUP(page, KVPageRecord(page));
  // A poster started from here begins as 2 x 2 with all four sheets; a larger size chosen earlier
  // is not remembered.
  dm->layoutMode = -1;
  dm->posterSetting = 0xF;
  KVRadio(page, kPoster2, kPoster4, kPoster2);
  dm->layoutFlags = static_cast<WORD>(dm->layoutFlags & ~kBorderBit);
  GeometryRefresh(page, dm, data);
  Preview(page, dm, data);
}

static void OpenDialog(HWND page, int templateId, DLGPROC procedure) {
  _CBSTRUC* cb = KVPageRecord(page);
  if (!cb) return;
  // The dialog is modal and receives the page record as its parameter, so its changes to the
  // shared devmode are visible to the caller as soon as this returns.
  DialogBoxParamA(cb->hResModule, MAKEINTRESOURCEA(templateId), page, procedure, reinterpret_cast<LPARAM>(cb));
}

void LayoutPageDialog(HWND page, tagKVDEVMODE*, tagUIInstanceInfo*) { OpenDialog(page, KV_TEMPLATE_PAGEORDER, PageUIDlgProc); }

void LayoutBookletDialog(HWND page, tagKVDEVMODE*, tagUIInstanceInfo*) {
  OpenDialog(page, KV_TEMPLATE_BOOKLET, BookletUIDlgProc);
}

void LayoutPosterDialog(HWND page, tagKVDEVMODE*, tagUIInstanceInfo*) { OpenDialog(page, KV_TEMPLATE_POSTER, PosterUIDlgProc); }

void DrawLayControl(HWND page, const DRAWITEMSTRUCT* item, tagKVDEVMODE* dm) {
  _CBSTRUC* cb = KVPageRecord(page);
  if (!item || !cb) return;
  switch (item->CtlID) {
    case kWatermarks: DrawWaterMarkItem(item, cb->lpInstance); break;
    // Draws the whole preview control and ignores the item's own rectangle and device context.
    case kPreview: NewPreview(page, dm, cb->lpInstance, kPreview); break;
    case kPrinterPicture: KVDrawItemBitmap(item, cb->hResModule, 7300); break;
    default: break;
  }
}

INT InitLayoutUIDlg(HWND page) {
  _CBSTRUC* cb = KVPageRecord(page);
  if (!cb) return 1;
  // The steps run from data to picture: configuration first, then the source's rules, the output
  // size, layout and duplex, and the preview once these have corrected the devmode. WM_DESTROY
  // calls FreeCfgDat.
  LoadCfgDat(page);
  tagKVDEVMODE* dm = cb->lpDevmode;
  tagUIInstanceInfo* data = cb->lpInstance;
  CheckBin2(page, dm, data);
  SetExtPrintSize2(page, dm, data);
  SetNupControls(page, dm, data);
  SetDuplexControls(page, dm, cb->hPrinter);
  Preview(page, dm, data);
  if (tagUIPAGESTATE* s = KVPageState(cb)) s->layout.WatDataReady = 0;
  return 1;
}

KVAPI INT_PTR CALLBACK LayoutUIDlgProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    _CBSTRUC* cb = KVPageInit(page, lParam);
    if (!cb || !cb->lpInstance) return TRUE;
    tagUIPAGESTATE* state = KVPageState(cb);
    DrawVersionInfo(page, cb->hPrinter, state->VersionText, sizeof state->VersionText, kVersion, cb->hResModule);
    InitLayoutUIDlg(page);
    LayDoCreateDialogTooltip(page);
    // The model decides whether the list is filled now or at its first use.
    const tagDATHEADER* dat = cb->lpInstance->datHeader;
    // With capability bit 0x200 the list waits for WatermarkReady; without it, or without a
    // header, it is filled at once. WatDataReady stays 0 either way, so the first use still runs
    // InitWatData.
    if (!dat || !(dat->capabilities & 0x200)) DispLayWMData(page, cb->lpDevmode, cb->lpInstance);
    return TRUE;
  }
  _CBSTRUC* cb = KVPageRecord(page);
  if (!cb || !cb->lpInstance) return FALSE;
  switch (message) {
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      DrawLayControl(page, item, cb->lpDevmode);
      if (item && item->CtlID == static_cast<UINT>(kPaperList)) DrawPrnSize(page, item, cb->lpDevmode, cb->lpInstance);
      // Drawing any owner-drawn item also brings the layout and duplex controls up to date, so
      // both functions must stay cheap to repeat and may alter the devmode during painting.
      SetNupControls(page, cb->lpDevmode, cb->lpInstance);
      SetDuplexControls(page, cb->lpDevmode, cb->hPrinter);
      return TRUE;
    }
    case WM_MEASUREITEM:
      LayoutMeasureItem(page, reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_NOTIFY:
      if (auto* n = reinterpret_cast<NMHDR*>(lParam); n && Notify(page, cb, n)) return TRUE;
      break;
    case WM_VSCROLL:
      // lParam holds the handle of the control that scrolled; other sources go on to KVPageCommon.
      if (reinterpret_cast<HWND>(lParam) == GetDlgItem(page, kRatioSpin)) {
        LayoutZoomSpin(page, cb->lpDevmode, cb->lpInstance, wParam);
        return TRUE;
      }
      break;
    case WM_COMMAND:
      // The result is returned directly, so a command that Command does not know never reaches
      // KVPageCommon.
      return Command(page, cb, wParam);
    case WM_DESTROY:
      SetTTInstanceIndex();
      FreeCfgDat(cb->lpInstance);
      return FALSE;
  }
  return KVPageCommon(page, message, wParam, lParam, kDesc);
}
