// The Basic page (template 900): how the job prints, in three modes
// (automatic presets on a slider, photo presets, custom settings edited in
// the Detail dialog or saved as user presets), the media kind, colour or
// black ink, the mode picture, the page preview, the ink meter, the version
// line, the preview-before-printing check and the support button.
#include <cstring>

#include "ui/pages/kvbasic.h"
#include "ui/pages/kvinkmeter.h"

namespace {

constexpr WORD kLock[] = {2003, 2030, 2032, 2002, 2001, 2006, 2004, 2040, 2041, 2008, 2009, 2005,
                          2011, 2007, 2031, 2015, 2019, 2020, 2014, 2017, 2018, 2012, 2021, 2022, 2047};
const KVPAGEDESC kDesc{KV_PAGE_BASIC, 256, BasicDlgHelpIDs, kLock, sizeof kLock / sizeof kLock[0]};

BOOL Checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }

// The refresh that follows most changes.
void Refresh(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data, bool modeRadio, bool paper) {
  // The preset list passes modeRadio as false because it takes the mode from the radio buttons.
  // The media list passes paper as false because its own selection has just been made.
  if (modeRadio) SetModeRadio(page, data, dm);
  CheckTrackbarData(page, data);
  if (paper) SetPaperKind(page, data, dm);
  SetManualData(page, data, dm, FALSE);
  SetModeBitmap(page, data);
  SetColorBitmap(page, data);
  NewPreview(page, dm, data, kBaPreview);
}

// Every control of the page from the current settings, as the page opens
// and after the Detail dialog.
void ShowSettings(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  // The preview is left to the callers: InitBasicUIDlg and RunDetail both call NewPreview
  // afterwards.
  SetPaperKind(page, data, dm);
  SetModeRadio(page, data, dm);
  SetManualData(page, data, dm, FALSE);
  CheckTrackbarData(page, data);
  SetModeBitmap(page, data);
  SetColorBitmap(page, data);
}

// The tooltip answers of the page: 2003 depends on the mode, 2002 falls back
// to string 3000, 2048 keeps its text.
BOOL TooltipAnswer(HWND page, NMHDR* header, const _CBSTRUC* cb) {
  WCHAR probe[8];
  // LoadStringW returns 0 for a missing string, so a short buffer is enough to test whether 3012
  // exists.
  const WORD slider = LoadStringW(cb->hResModule, 3012, probe, 8) > 0 ? 3012 : 3000;
  const WORD preset = cb->lpDevmode && cb->lpDevmode->presetGroup == kModeQfx ? 3011 : 3001;
  const KVTIPENTRY map[] = {{2001, 3002}, {2002, slider}, {2003, preset}, {2004, 3004}, {2012, 3010},
                            {2015, 3009}, {2016, 3202},   {2030, 3000},   {2031, 3003}, {2032, 3008},
                            {2040, 3005}, {2041, 3006},   {2048, KV_TIP_KEEP}};
  (void)page;
  return KVTTAnswer(header, cb->hResModule, KV_TT_BASIC, map, sizeof map / sizeof map[0]);
}

void Apply(HWND page, _CBSTRUC* cb) {
  tagKVDEVMODE* dm = cb->lpDevmode;
  tagUIInstanceInfo* data = cb->lpInstance;
  KVBASICSTATE* st = KVBasicState(cb);
  UnLoadWaterBitmap(dm, data);
  SavePreviewFlag(page, data, dm);
  // The whole preset goes over first. The single fields set below come after it, so their values
  // are the ones that stay.
  SetDevmodePreset(dm, &data->curPreset);
  const KVGroups g = KVGroupsOf(data);
  const INT no = data->curPreset.PresetNo;
  // The noise check box is stored for the built-in groups and for custom settings. With a user
  // preset, numbered g.b or above, the memo is not applied.
  if (no < g.b || no == KV_PRESET_CUSTOM) dm->preset.QfxNoise = st->QfxNoiseMemo;
  dm->dm.dmColor = static_cast<short>(data->curPreset.Color != 0 ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME);
  // Without a valid media/resolution record the resolution and quality fields stay as they are, so
  // the public and private copies change together or not at all.
  if (const tagDATMEDRES* r = KVMedRes(data, data->curPreset.MedResIndex)) {
    dm->dm.dmPrintQuality = static_cast<short>(r->resolutionX);
    dm->dm.dmYResolution = static_cast<short>(r->resolutionY);
    dm->preset.QualityCode = r->qualityCode;
    dm->resolutionX = static_cast<SHORT>(r->resolutionX);
    dm->resolutionY = static_cast<SHORT>(r->resolutionY);
  }
  if (data->media && data->curPreset.MediaIndex < data->mediaCount)
    dm->mediaId = static_cast<SHORT>(data->media[data->curPreset.MediaIndex].mediaId);
  // Comes last, when the devmode already holds the values set above.
  KVPageApply(page, cb, KV_PAGE_BASIC);
}

void RunDetail(HWND page, _CBSTRUC* cb) {
  tagKVDEVMODE* dm = cb->lpDevmode;
  tagUIInstanceInfo* data = cb->lpInstance;
  DialogBoxParamA(cb->hResModule, MAKEINTRESOURCEA(KV_TEMPLATE_DETAIL), page, DetailDlgProc,
                  reinterpret_cast<LPARAM>(cb));
  // The dialog's result is not looked at. Both ways of closing it lead to a full redisplay from
  // the current settings.
  ShowSettings(page, dm, data);
  DrawModeControl(page, dm, 0);
  NewPreview(page, dm, data, kBaPreview);
}

// A click on a slider end label moves the slider to that end.
void LabelClick(HWND page, LPARAM lParam) {
  HWND slider = GetDlgItem(page, kBaSlider);
  for (int id : {kBaSliderLeft, kBaSliderRight}) {
    // KVPointOnControl also refuses a hidden label, so a click where one would be does nothing.
    if (!slider || !KVPointOnControl(page, id, lParam)) continue;
    SendMessageA(slider, WM_USER, kSlMoveEnd, id == kBaSliderLeft ? 0 : 1);
    if (GetFocus() != slider) SetFocus(slider);
  }
}

}  // namespace

// Needs the page record that KVPageInit sets up, as it uses the record without a check. LoadCfgDat
// comes before the group counts and preset searches, and FreeBasicUIDlg is its counterpart when
// the page is destroyed.
void InitBasicUIDlg(HWND page, tagKVDEVMODE* dm) {
  _CBSTRUC* cb = KVPageRecord(page);
  tagUIInstanceInfo* data = cb->lpInstance;
  KVBASICSTATE* st = KVBasicState(cb);
  LoadCfgDat(page);
  KVInkSetKind(page, data);
  GetDevmodePreset(dm, &data->curPreset);
  // The memo must be read here, before KVTakePreset below replaces the whole of curPreset,
  // including the noise value that came from the devmode.
  st->QfxNoiseMemo = data->curPreset.QfxNoise;
  CheckDlgButton(page, kBaNoise, st->QfxNoiseMemo == 1 ? BST_CHECKED : BST_UNCHECKED);
  const KVGroups g = KVGroupsOf(data);
  if (data->curPreset.PresetNo != KV_PRESET_CUSTOM && data->curPreset.PresetNo >= g.b) {
    // A user preset: find it again by name (it may have been deleted or moved).
    char name[17] = {};
    // The copy takes 16 bytes and the 17th stays zero, so a name that fills its field is still
    // terminated.
    std::memcpy(name, data->curPreset.Name, 16);
    const INT found = SearchPreset(data, -1, kFindUser, -1, -1, reinterpret_cast<INT_PTR>(name), -1);
    data->curPreset.PresetNo = static_cast<WORD>(found >= 0 ? found : KV_PRESET_CUSTOM);
  }
  // Loads the preset again from the table, so the table's values replace those read from the
  // devmode.
  if (data->curPreset.PresetNo != KV_PRESET_CUSTOM) KVTakePreset(data, data->curPreset.PresetNo);
  KVReadPreviewFlag(page, dm);
  ShowSettings(page, dm, data);
  NewPreview(page, dm, data, kBaPreview);
  SetProblemSolver(page, dm);
}

void FreeBasicUIDlg(HWND page) {
  _CBSTRUC* cb = KVPageRecord(page);
  if (cb) FreeCfgDat(cb->lpInstance);
}

// Acts only when the checked button differs from presetGroup. A click on the mode already in use
// returns without a refresh.
void BasicAutoRadio(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  PTR_PRESETSTRUCT& cur = data->curPreset;
  KVBASICSTATE* st = KVBasicState(KVPageRecord(page));
  auto search = [&](INT type) {
    // Tries the current media first and then any media. If both fail, curPreset stays as it is,
    // although the caller still switches the mode.
    INT n = SearchPreset(data, -1, type, cur.Color, cur.MediaIndex, -1, -1);
    if (n < 0) n = SearchPreset(data, -1, type, cur.Color, -1, -1, -1);
    if (n >= 0) KVTakePreset(data, n);
  };
  if (Checked(page, kBaAutoRadio) && dm->presetGroup != kModeAuto) {
    search(kFindAuto);
    dm->presetGroup = kModeAuto;
  } else if (Checked(page, kBaQfxRadio) && dm->presetGroup != kModeQfx) {
    search(kFindQfx);
    dm->presetGroup = kModeQfx;
    if (st && st->QfxNoiseMemo == 1) CheckDlgButton(page, kBaNoise, BST_CHECKED);
  } else if (Checked(page, kBaCustomRadio) && dm->presetGroup != kModeCustom) {
    // Only the number changes, so the settings of the preset in use become the starting point for
    // the custom ones.
    cur.PresetNo = KV_PRESET_CUSTOM;
    dm->presetGroup = kModeCustom;
  } else {
    return;
  }
  Refresh(page, dm, data, true, true);
}

void BasicAutoSlider(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  HWND slider = GetDlgItem(page, kBaSlider);
  const INT p = slider ? static_cast<INT>(SendMessageA(slider, WM_USER, kSlGetPos, 0)) : 0;
  PTR_PRESETSTRUCT& cur = data->curPreset;
  const KVGroups g = KVGroupsOf(data);
  // Custom settings and user presets ignore the slider; it moves only within the built-in groups.
  if (cur.PresetNo == KV_PRESET_CUSTOM || cur.PresetNo >= g.b) return;
  INT n;
  // The preset's number tells its group: with a = 4, k = 3 and q = 2, numbers 0 to 3 are searched
  // as kFindAuto, 4 to 6 as kFindCustom, and 7 and 8 as kFindQfx. The last two also keep the
  // current GroupKey. If nothing matches position p, the current preset stays.
  if (cur.PresetNo < g.a) n = SearchPreset(data, -1, kFindAuto, cur.Color, cur.MediaIndex, -1, p);
  else if (cur.PresetNo < g.a + g.k) n = SearchPreset(data, -1, kFindCustom, cur.Color, cur.MediaIndex, cur.GroupKey, p);
  else n = SearchPreset(data, -1, kFindQfx, cur.Color, cur.MediaIndex, cur.GroupKey, p);
  if (n >= 0) KVTakePreset(data, n);
  SetModeBitmap(page, data);
  NewPreview(page, dm, data, kBaPreview);
}

// ComboDropState tracks the open list: 1 while it is dropped down, 2 once the choice is cancelled,
// then back to 0. A cancel therefore goes from 1 to 2 and is cleared by either CBN_CLOSEUP or a
// late CBN_SELCHANGE, whichever comes first, and each of them refills the closed list.
void BasicManualCombo(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data, WPARAM wParam) {
  KVBASICSTATE* st = KVBasicState(KVPageRecord(page));
  HWND combo = GetDlgItem(page, kBaPresetCombo);
  if (!st || !combo) return;
  switch (HIWORD(wParam)) {
    case CBN_DROPDOWN:
      SetManualData(page, data, dm, TRUE);
      st->ComboDropState = 1;
      return;
    case CBN_SELENDCANCEL:
      SetManualData(page, data, dm, FALSE);
      if (st->ComboDropState == 1) st->ComboDropState = 2;
      return;
    case CBN_CLOSEUP:
      if (st->ComboDropState == 2) {
        st->ComboDropState = 0;
        SetManualData(page, data, dm, FALSE);
      }
      return;
    case CBN_SELCHANGE: break;
    default: return;
  }
  const LONG_PTR v = KVComboData(combo);
  // A negative value means that nothing is selected, and the custom entry has no preset to load.
  if (v == KV_PRESET_CUSTOM || v < 0) return;
  if (st->ComboDropState == 2) {
    // The selection was cancelled while the list was open: not taken.
    st->ComboDropState = 0;
    SetManualData(page, data, dm, FALSE);
    return;
  }
  PTR_PRESETSTRUCT& cur = data->curPreset;
  const KVGroups g = KVGroupsOf(data);
  INT n = -1;
  // The item data has two meanings. Below g.b it is a group key that must be searched for; from
  // g.b up it is the number of a user preset. With g.b = 9, a value of 2 is looked up as key 2,
  // while 10 is taken directly as preset 10.
  if (v < g.b) {
    const bool qfx = Checked(page, kBaQfxRadio);
    const INT type = qfx ? kFindQfx : kFindCustom;
    n = SearchPreset(data, -1, type, cur.Color, cur.MediaIndex, static_cast<INT_PTR>(v), -1);
    // This second search accepts any media, so the media can change with the preset. That is why
    // the refresh below includes the media list.
    if (n < 0) n = SearchPreset(data, -1, type, cur.Color, -1, static_cast<INT_PTR>(v), -1);
    dm->presetGroup = qfx ? kModeQfx : kModeCustom;
  } else {
    n = static_cast<INT>(v);
  }
  if (n >= 0) KVTakePreset(data, n);
  Refresh(page, dm, data, false, true);
}

void BasicPaperCombo(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data, WPARAM wParam) {
  if (HIWORD(wParam) != CBN_SELCHANGE) return;
  const LONG_PTR v = KVComboData(GetDlgItem(page, kBaMediaCombo));
  if (v < 0) return;
  const INT m = static_cast<INT>(v);
  PTR_PRESETSTRUCT& cur = data->curPreset;
  // Must be saved before KVTakePreset or CheckDetail replaces MedResIndex. It supplies the old
  // resolution for the search and later shows whether the record changed.
  const INT oldRecord = cur.MedResIndex;
  const KVGroups g = KVGroupsOf(data);
  if (cur.PresetNo != KV_PRESET_CUSTOM) {
    INT n = -1;
    // A user preset belongs to group 4 and has no case here, so n stays -1 and choosing another
    // media turns it into custom settings.
    switch (KVGroupOf(data, cur.PresetNo)) {
      case 1: n = SearchPreset(data, -1, kFindAuto, cur.Color, m, -1, -1); break;
      case 2: n = SearchPreset(data, -1, kFindCustom, cur.Color, m, cur.GroupKey, -1); break;
      case 3:
        n = SearchPreset(data, -1, kFindQfx, cur.Color, m, cur.GroupKey, -1);
        if (n < 0) CheckRadioButton(page, kBaAutoRadio, kBaCustomRadio, kBaCustomRadio);
        break;
    }
    if (n >= 0) KVTakePreset(data, n);
    else cur.PresetNo = KV_PRESET_CUSTOM;
  }
  (void)g;
  // A separate test rather than an else, because the block above may just have fallen back to
  // custom settings.
  if (cur.PresetNo == KV_PRESET_CUSTOM) {
    const tagDATMEDRES* old = KVMedRes(data, oldRecord);
    const INT res = old ? old->resNameIndex : -1, fd = old ? old->fdKey : -1;
    // Looks for the nearest record on the new media: first the same resolution name, then the same
    // fdKey, then anything for that media and colour. If all three fail, the old record and media
    // remain.
    INT r = SearchMedRes(data, -1, cur.Color, m, res, -1, -1);
    if (r < 0) r = SearchMedRes(data, -1, cur.Color, m, -1, fd, -1);
    if (r < 0) r = SearchMedRes(data, -1, cur.Color, m, -1, -1, -1);
    if (r >= 0) CheckDetail(dm, data, r, cur.Color, 1);
  }
  // The mirror rule belongs to the record, so it is applied again only when the record changed.
  // The 0 says that this page has no mirror check box to update.
  if (cur.MedResIndex != oldRecord) CheckMirror(page, data, 0);
  Refresh(page, dm, data, true, false);
}

void BasicColorRadio(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  const INT c = Checked(page, kBaBlackRadio) ? 0 : 1;
  PTR_PRESETSTRUCT& cur = data->curPreset;
  if (c == cur.Color) return;
  dm->preset.Color = static_cast<WORD>(c);
  if (cur.PresetNo != KV_PRESET_CUSTOM) {
    INT n = -1;
    switch (KVGroupOf(data, cur.PresetNo)) {
      // Passing AutoKey as the last argument, where BasicAutoSlider passes the slider position,
      // asks for the same step in the other colour.
      case 1: n = SearchPreset(data, -1, kFindAuto, c, cur.MediaIndex, -1, cur.AutoKey); break;
      case 2: n = SearchPreset(data, -1, kFindCustom, c, cur.MediaIndex, cur.GroupKey, -1); break;
      case 3:
        n = SearchPreset(data, -1, kFindQfx, c, cur.MediaIndex, cur.GroupKey, -1);
        // A photo preset with no counterpart in the new colour may be replaced by an automatic one
        // with the same group key.
        if (n < 0) n = SearchPreset(data, -1, kFindAuto, c, cur.MediaIndex, cur.GroupKey, -1);
        break;
    }
    if (n >= 0) KVTakePreset(data, n);
    else cur.PresetNo = KV_PRESET_CUSTOM;
  }
  if (cur.PresetNo == KV_PRESET_CUSTOM) {
    if (const tagDATMEDRES* r = KVMedRes(data, cur.MedResIndex)) {
      // A record can name its counterpart in the other colour directly; 0xFFFF means there is
      // none. The searches below then loosen step by step from the same resolution name to any
      // media at all.
      const WORD d = c == 1 ? r->colorAlt : r->blackAlt;
      INT found = d == 0xFFFF ? -1 : d;
      if (found < 0) {
        found = SearchMedRes(data, -1, c, r->mediaIndex, r->resNameIndex, -1, -1);
        if (found < 0) found = SearchMedRes(data, -1, c, r->mediaIndex, -1, r->fdKey, -1);
        if (found < 0) found = SearchMedRes(data, -1, c, r->mediaIndex, -1, -1, -1);
        if (found < 0) found = SearchMedRes(data, -1, c, -1, -1, -1, -1);
      }
      if (found >= 0) CheckDetail(dm, data, found, c, 1);
    }
  }
  SetModeRadio(page, data, dm);
  CheckTrackbarData(page, data);
  SetPaperKind(page, data, dm);
  SetManualData(page, data, dm, FALSE);
  // The steps around this call are those of Refresh; this one is added because the colour has
  // changed, and cur.Color is final by now.
  SetColorMatchingArgColor(data);
  SetModeBitmap(page, data);
  SetColorBitmap(page, data);
  NewPreview(page, dm, data, kBaPreview);
}

extern "C" INT_PTR CALLBACK BasicUIDlgProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  // Handled apart from the switch because KVPageInit creates the record that the other messages
  // need. A message that arrives earlier finds no record and gets FALSE.
  if (message == WM_INITDIALOG) {
    _CBSTRUC* cb = KVPageInit(page, lParam);
    if (!cb || !cb->lpInstance) return TRUE;
    cb->lpInstance->resModule = cb->hResModule;
    InitBasicUIDlg(page, cb->lpDevmode);
    tagUIPAGESTATE* state = KVPageState(cb);
    DrawVersionInfo(page, cb->hPrinter, state->VersionText, sizeof state->VersionText, kBaVersion, cb->hResModule);
    KVInkStart(page, cb);
    BaDoCreateDialogTooltip(page);
    return TRUE;
  }
  _CBSTRUC* cb = KVPageRecord(page);
  if (!cb || !cb->lpInstance) return FALSE;
  tagKVDEVMODE* dm = cb->lpDevmode;
  tagUIInstanceInfo* data = cb->lpInstance;
  switch (message) {
    case WM_TIMER:
      if (wParam == KV_INK_TIMER) KVInkTimer(page, cb);
      return TRUE;
    case WM_DESTROY:
      // The ink meter stops before FreeBasicUIDlg releases the model data it was started with.
      KVInkStop(page);
      SetTTInstanceIndex();
      FreeBasicUIDlg(page);
      return FALSE;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      DrawBasicControl(page, item, dm);
      DrawManualPreset(page, item, dm);
      return TRUE;
    }
    case WM_MEASUREITEM: {
      auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      if (m && (m->CtlID == kBaPresetCombo || m->CtlID == kBaMediaCombo)) {
        m->itemHeight = static_cast<UINT>(GetTextHeight(page));
        return TRUE;
      }
      return FALSE;
    }
    case WM_HSCROLL:
      if (GetDlgCtrlID(reinterpret_cast<HWND>(static_cast<LONG_PTR>(HIWORD(lParam)))) == kBaSlider)
        BasicAutoSlider(page, dm, data);
      return TRUE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      LabelClick(page, lParam);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kBaDetail:
          if (HIWORD(wParam) == BN_CLICKED) RunDetail(page, cb);
          return TRUE;
        case kBaPresetCombo: BasicManualCombo(page, dm, data, wParam); return TRUE;
        case kBaMediaCombo: BasicPaperCombo(page, dm, data, wParam); return TRUE;
        case kBaNoise:
          // Only the memo changes here; Apply copies it to the devmode.
          if (KVBASICSTATE* st = KVBasicState(cb)) st->QfxNoiseMemo = IsDlgButtonChecked(page, kBaNoise) == BST_CHECKED;
          return TRUE;
        case kBaAutoRadio:
        case kBaQfxRadio:
        case kBaCustomRadio: BasicAutoRadio(page, dm, data); return TRUE;
        case kBaColorRadio:
        case kBaBlackRadio: BasicColorRadio(page, dm, data); return TRUE;
        case kBaSolver:
          if (HIWORD(wParam) == BN_CLICKED) CallPSolver(page, dm, data);
          return TRUE;
      }
      return FALSE;
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<NMHDR*>(lParam);
      // Tooltip requests arrive as WM_NOTIFY too, so they are answered before the property sheet
      // codes are tested.
      if (TooltipAnswer(page, n, cb)) return TRUE;
      if (n && n->code == PSN_SETACTIVE) {
        NewPreview(page, dm, data, kBaPreview);
        SetPaperKind(page, data, dm);
        if (tagUIPAGESTATE* state = KVPageState(cb)) state->ActivationFlag = 0;
        // A dialog procedure returns its notification result through DWLP_MSGRESULT; 0 accepts the
        // activation.
        SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
        return TRUE;
      }
      if (n && n->code == PSN_APPLY) {
        Apply(page, cb);
        return TRUE;
      }
      if (n && n->code == PSN_RESET) {
        UnLoadWaterBitmap(dm, data);
        return FALSE;
      }
      break;
    }
  }
  // Reached by messages without a case and by notifications that break out of the switch. Cases
  // that return FALSE themselves do not get here.
  return KVPageCommon(page, message, wParam, lParam, kDesc);
}
