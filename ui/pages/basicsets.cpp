// The Basic page's controls refreshed from the current settings: mode
// radios, the slider and its labels, the media and preset lists, the mode
// and ink pictures; their owner drawing; and the preview-before-printing
// flag of the registry.
#include <cstdio>
#include <cstring>

#include "ui/pages/kvbasic.h"

namespace {

// Brings the page's controls into line with the current preset and paints those the dialog draws
// itself. The number in data->curPreset gives the preset group, which decides the radio, the
// slider and the picture. The setters leave picture ids in the page's KVBASICSTATE and the drawing
// functions read them later, so a setter must run before the paint that shows its result.
// SetManualData goes by the checked radio, not the preset, so SetModeRadio has to come first. The
// preview flag lives in the page state and is mirrored in the registry under the driver's key.
BOOL Checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }

HMODULE ResOf(HWND page) {
  _CBSTRUC* cb = KVPageRecord(page);
  return cb ? cb->hResModule : nullptr;
}

// The name of a user preset, always ended.
void PresetName(const PTR_PRESETSTRUCT& p, char* out) {
  // The stored name may fill its 16 bytes without a terminator, so out needs room for 17.
  std::memcpy(out, p.Name, 16);
  out[16] = '\0';
}

// The per-driver key of the record's printer.
bool DriverKey(HWND page, const tagKVDEVMODE* dm, char* path, size_t size, char* driver) {
  // The model name of the record's printer is tried first; the driver name in dm stands in when
  // there is no record or the lookup fails. The driver buffer must hold 256 bytes.
  _CBSTRUC* cb = KVPageRecord(page);
  driver[0] = '\0';
  if (!cb || !GetModelName(cb->hPrinter, driver)) {
    if (!dm) return false;
    WCHAR name[33] = {};
    std::memcpy(name, dm->driverName, sizeof dm->driverName);
    WideCharToMultiByte(CP_ACP, 0, name, -1, driver, 255, nullptr, nullptr);
    driver[255] = '\0';
  }
  // snprintf returns the length the whole path needs, so a path that would be cut short counts as
  // a failure, as does an empty driver name.
  return driver[0] && std::snprintf(path, size, "SOFTWARE\\KAVRO\\PRINTER\\%s", driver) < static_cast<int>(size);
}

}  // namespace

// Besides setting the controls this writes the group into dm->presetGroup, so a mere refresh also
// changes the print settings. Numbers that fit neither range tested below, user presets among
// them, count as custom. With g.a 10, g.k 5 and g.b 20, preset 7 is automatic, 12 custom, 17 Qfx
// and 20 custom again.
void SetModeRadio(HWND page, tagUIInstanceInfo* data, tagKVDEVMODE* dm) {
  KVEnable(page, kBaQfxRadio, data->curPreset.Color != 0);
  const KVGroups g = KVGroupsOf(data);
  const INT no = data->curPreset.PresetNo;
  int radio;
  bool slider = false, combo = true, noise = false, detail = false;
  if (no < g.a) {
    radio = kBaAutoRadio;
    dm->presetGroup = kModeAuto;
    slider = true;
    combo = false;
  } else if (no >= g.a + g.k && no < g.b) {
    radio = kBaQfxRadio;
    dm->presetGroup = kModeQfx;
    noise = true;
  } else {
    radio = kBaCustomRadio;
    dm->presetGroup = kModeCustom;
    detail = true;
  }
  CheckRadioButton(page, kBaAutoRadio, kBaCustomRadio, radio);
  for (int id : {kBaSliderLeft, kBaSliderRight, kBaSlider}) KVShow(page, id, slider);
  KVShow(page, kBaPresetCombo, combo);
  KVShow(page, kBaNoise, noise);
  KVShow(page, kBaDetail, detail);
}

// The slider runs over the presets that share the current one's group, ink, media and kind, and
// its position is the current preset's AutoKey. It is hidden when there is no preset, when AutoKey
// is 0 or when the search finds nothing.
void CheckTrackbarData(HWND page, tagUIInstanceInfo* data) {
  const PTR_PRESETSTRUCT* p = KVPreset(data, data->curPreset.PresetNo);
  const INT s = p ? p->AutoKey : 0;
  auto hide = [page] {
    for (int id : {kBaSlider, kBaSliderLeft, kBaSliderRight}) KVShow(page, id, FALSE);
  };
  // A missing preset also gives 0 here, so p can be used without a test from this point on.
  if (s == 0) return hide();
  INT type;
  // The automatic group is searched with -1, which puts no limit on the kind; the other two groups
  // count presets of the same GroupKey.
  INT_PTR kind = -1;
  switch (KVGroupOf(data, data->curPreset.PresetNo)) {
    case 1: type = kFindAuto; break;
    case 2: type = kFindCustom; kind = p->GroupKey; break;
    case 3: type = kFindQfx; kind = p->GroupKey; break;
    default: return hide();
  }
  INT n = 0;
  for (INT hit = -1; (hit = SearchPreset(data, hit + 1, type, p->Color, p->MediaIndex, kind, -1)) >= 0;) {
    ++n;
    // Ends the loop should the search keep returning hits, as there cannot be more matches than
    // preset slots.
    if (n > data->presetSlotCount) break;
  }
  if (n == 0) return hide();
  if (HWND slider = GetDlgItem(page, kBaSlider)) {
    SendMessageA(slider, WM_USER, kSlRange, MAKELONG(1, n));
    SendMessageA(slider, WM_USER, kSlStep, 1);
    // Ticks are set at the inner positions alone: a range of 5 gets them at 2, 3 and 4, a range of
    // 2 gets none.
    for (INT t = 2; t < n; ++t) SendMessageA(slider, WM_USER, kSlTick, t);
    SendMessageA(slider, WM_USER, kSlSetPos, s);
  }
  HMODULE res = ResOf(page);
  char text[256];
  // EmptyMark picks a matching pair of end labels: 3 loads string 1703 for the left and 1713 for
  // the right.
  KVLoadString(res, 1700u + p->EmptyMark, text, sizeof text);
  SetDlgItemTextA(page, kBaSliderLeft, text);
  KVLoadString(res, 1710u + p->EmptyMark, text, sizeof text);
  SetDlgItemTextA(page, kBaSliderRight, text);
  for (int id : {kBaSlider, kBaSliderLeft, kBaSliderRight}) KVShow(page, id, TRUE);
}

// Rebuilds the media list for the current ink and then selects the media of the current preset, or
// of the media record in the custom mode, which has no preset to ask.
void SetPaperKind(HWND page, tagUIInstanceInfo* data, tagKVDEVMODE* dm) {
  HWND combo = GetDlgItem(page, kBaMediaCombo);
  if (!combo) return;
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  const PTR_PRESETSTRUCT& cur = data->curPreset;
  const bool custom = cur.PresetNo == KV_PRESET_CUSTOM;
  HMODULE res = ResOf(page);
  for (INT i = 0; data->media && i < data->mediaCount; ++i) {
    // A media kind is offered when the DAT file has a record of it for the
    // ink, or (with a preset current) a preset of the ink prints on it:
    // choosing it then finds a preset or the closest record.
    bool offered = SearchMedRes(data, -1, cur.Color, i, -1, -1, -1) >= 0;
    if (!offered && !custom) offered = SearchPreset(data, -1, kFindAny, cur.Color, i, -1, -1) >= 0;
    if (!offered) continue;
    // Media with flag 0x8 are left out while source flag 0x4 is set, even if a record or preset
    // exists for them.
    if ((data->media[i].flags & 0x8) && (dm->sourceFlags & 0x4)) continue;
    // The item data is the media index, because skipped kinds make the list position differ from
    // it; the selection below searches by this value.
    KVComboAdd(combo, res, 1100u + static_cast<UINT>(data->media[i].nameOffset), i);
  }
  INT media = -1;
  if (custom) {
    if (const tagDATMEDRES* r = KVMedRes(data, cur.MedResIndex)) media = r->mediaIndex;
  } else if (const PTR_PRESETSTRUCT* p = KVPreset(data, cur.PresetNo)) {
    media = p->MediaIndex;
  }
  KVComboSelectData(combo, media);
}

// Fills the preset list for the checked mode; in the automatic mode it stays empty. The item data
// has two meanings: a GroupKey for a built-in kind, but a preset number for a user preset or the
// custom entry.
void SetManualData(HWND page, tagUIInstanceInfo* data, tagKVDEVMODE* dm, BOOL dropped) {
  HWND combo = GetDlgItem(page, kBaPresetCombo);
  if (!combo) return;
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  HMODULE res = ResOf(page);
  const PTR_PRESETSTRUCT& cur = data->curPreset;
  const KVGroups g = KVGroupsOf(data);
  char text[256];
  // The kinds of one group for the ink and media, each once.
  auto addKinds = [&](INT type, bool sourceTest) {
    bool any = false;
    // Restarting one past the last hit walks through the matching presets in order.
    for (INT hit = -1; (hit = SearchPreset(data, hit + 1, type, cur.Color, cur.MediaIndex, -1, -1)) >= 0;) {
      const PTR_PRESETSTRUCT* p = KVPreset(data, hit);
      if (!p) break;
      // With paper source 259 selected, presets marked 0x10 are not offered. The test applies to
      // the custom group; the Qfx call turns it off.
      if (sourceTest && dm->dm.dmDefaultSource == 259 && (p->Reserved66 & 0x10)) continue;
      bool listed = false;
      // Several presets can share a GroupKey, so the keys already in the list are compared before
      // another entry is added.
      const LRESULT count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
      for (LRESULT i = 0; i < count && !listed; ++i)
        listed = SendMessageA(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == p->GroupKey;
      if (listed) continue;
      KVLoadString(res, 1600u + p->GroupKey, text, sizeof text);
      KVComboAddText(combo, text, p->GroupKey);
      any = true;
    }
    return any;
  };
  // The current name: the kind's for built-in presets, its own for user presets.
  auto currentName = [&](char* out, size_t size) {
    if (cur.PresetNo < g.b) {
      KVLoadString(res, 1600u + cur.GroupKey, out, static_cast<int>(size));
    } else {
      PresetName(cur, out);
    }
  };
  if (Checked(page, kBaCustomRadio)) {
    bool any = addKinds(kFindCustom, true);
    // User presets go in from the highest number down: with g.b 20 and three of them the order is
    // 22, 21, 20. DrawManualPreset relies on this to find the first one for its dotted line.
    for (INT n = g.b + data->userPresetCount - 1; n >= g.b; --n) {
      const PTR_PRESETSTRUCT* p = KVPreset(data, n);
      if (!p) continue;
      char name[17];
      PresetName(*p, name);
      KVComboAddText(combo, name, n);
      any = true;
    }
    if (!any) KVComboAdd(combo, res, 1650, KV_PRESET_CUSTOM);
    if (cur.PresetNo < g.a || cur.PresetNo == KV_PRESET_CUSTOM) {
      // While the list is closed, an extra entry shows that no listed preset is in force; once it
      // is dropped down, the first real choice is selected instead.
      if (!dropped) {
        KVLoadString(res, 1650, text, sizeof text);
        const LRESULT i = KVComboAddText(combo, text, KV_PRESET_CUSTOM);
        SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
      } else {
        SendMessageA(combo, CB_SETCURSEL, 0, 0);
      }
    } else {
      char name[256];
      currentName(name, sizeof name);
      // Selection goes by text because the item data of built-in and user presets cannot be
      // compared with one number; currentName builds the text the same way as the entries.
      KVComboSelectText(combo, name);
    }
  } else if (Checked(page, kBaQfxRadio)) {
    addKinds(kFindQfx, false);
    char name[256];
    currentName(name, sizeof name);
    KVComboSelectText(combo, name);
  }
}

void SetModeBitmap(HWND page, tagUIInstanceInfo* data) {
  KVBASICSTATE* st = KVBasicState(KVPageRecord(page));
  if (!st) return;
  const PTR_PRESETSTRUCT& cur = data->curPreset;
  // Colour value 1 uses the first three pictures of a row, other values the next three.
  const INT k = cur.Color == 1 ? 0 : 3;
  const bool mirror = (cur.OptionBits & 0x8) != 0;
  INT id;
  switch (KVGroupOf(data, cur.PresetNo)) {
    case 1: {
      INT r = 0;
      if (const tagDATMEDRES* m = KVMedRes(data, cur.MedResIndex))
        if (data->strIds && m->resNameIndex < data->strIdCount) r = data->strIds[m->resNameIndex].offset;
      // The second picture is for resolution names with an offset of 2 or more. Unmirrored, with
      // Color 0 and offset 2, the id is 7420 + 1 + 3 = 7424; without a record the offset counts as
      // 0.
      id = (mirror ? 7426 : 7420) + (r >= 2 ? 1 : 0) + k;
      break;
    }
    case 2:
    case 3:
      // The kind is added to a base for ink and mirroring: GroupKey 5 with Color 1 and mirroring
      // gives 1045.
      id = cur.GroupKey + (cur.Color == 1 ? (mirror ? 1040 : 1000) : (mirror ? 1080 : 1020));
      break;
    default: id = (mirror ? 7428 : 7422) + k; break;
  }
  // An unchanged id causes no repaint, which spares flicker when the page is refreshed.
  if (id != st->ModePictureId) {
    st->ModePictureId = id;
    if (HWND c = GetDlgItem(page, kBaModePicture)) InvalidateRect(c, nullptr, TRUE);
  }
}

void SetColorBitmap(HWND page, tagUIInstanceInfo* data) {
  KVBASICSTATE* st = KVBasicState(KVPageRecord(page));
  const bool colour = data->curPreset.Color != 0;
  CheckRadioButton(page, kBaColorRadio, kBaBlackRadio, colour ? kBaColorRadio : kBaBlackRadio);
  // The id is stored without invalidating a control, so the caller has to see to the repaint.
  if (st) st->ColorPictureId = colour ? 7416 : 7415;
}

void DrawBasicControl(HWND page, const DRAWITEMSTRUCT* item, tagKVDEVMODE* dm) {
  _CBSTRUC* cb = KVPageRecord(page);
  if (!item || !cb || item->CtlType != ODT_BUTTON) return;
  switch (item->CtlID) {
    case kBaModePicture: {
      HBITMAP bitmap = nullptr;
      if (KVBASICSTATE* st = KVBasicState(cb))
        CreateDIBPalette(st->ModePictureId, dm, &bitmap, item->hDC, cb->lpInstance, 1);
      // The bitmap is handed over with this call and must not be deleted here afterwards;
      // DrawModeControl clears its pointer for the same reason.
      KVDrawCentred(item, bitmap);
      // The mode's picture and the page preview change together.
      NewPreview(page, dm, cb->lpInstance, kBaPreview);
      break;
    }
    case kBaFixedPicture:
      KVDrawCentred(item, LoadBitmapA(cb->hResModule, MAKEINTRESOURCEA(7300)));
      break;
    case kBaPreview: NewPreview(page, dm, cb->lpInstance, kBaPreview); break;
  }
}

// Paints the mode picture at once instead of waiting for WM_DRAWITEM, by filling in the fields of
// a draw item itself and passing it to the same drawing routine.
void DrawModeControl(HWND page, tagKVDEVMODE* dm, INT flag) {
  _CBSTRUC* cb = KVPageRecord(page);
  KVBASICSTATE* st = KVBasicState(cb);
  HWND control = GetDlgItem(page, kBaModePicture);
  if (!st || !control) return;
  HDC dc = GetDC(control);
  HBITMAP bitmap = nullptr;
  if (dc && CreateDIBPalette(st->ModePictureId, dm, &bitmap, dc, cb->lpInstance, flag) && bitmap) {
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.itemAction = ODA_DRAWENTIRE;
    item.hDC = dc;
    GetClientRect(control, &item.rcItem);
    KVDrawCentred(&item, bitmap);
    // Ownership has gone to KVDrawCentred, so the DeleteObject below is left for a bitmap that was
    // made but not drawn.
    bitmap = nullptr;
  }
  if (bitmap) DeleteObject(bitmap);
  if (dc) ReleaseDC(control, dc);
}

void DrawManualPreset(HWND page, const DRAWITEMSTRUCT* item, tagKVDEVMODE* /*dm*/) {
  _CBSTRUC* cb = KVPageRecord(page);
  if (!item || !cb || item->CtlType != ODT_COMBOBOX ||
      (item->CtlID != static_cast<UINT>(kBaPresetCombo) && item->CtlID != static_cast<UINT>(kBaMediaCombo)))
    return;
  const bool selected = (item->itemState & ODS_SELECTED) != 0, disabled = (item->itemState & ODS_DISABLED) != 0;
  HDC dc = item->hDC;
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : disabled ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  char text[256] = {};
  // An item id of -1 means an empty list, and the text length excludes the terminator, so up to
  // 255 characters fit. Longer texts are drawn blank rather than overrunning the buffer.
  if (item->itemID != static_cast<UINT>(-1) &&
      SendMessageA(item->hwndItem, CB_GETLBTEXTLEN, item->itemID, 0) < static_cast<LRESULT>(sizeof text))
    SendMessageA(item->hwndItem, CB_GETLBTEXT, item->itemID, reinterpret_cast<LPARAM>(text));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  const RECT& r = item->rcItem;
  // A quarter of the base width is one horizontal dialog unit, so the text is indented by two: 4
  // pixels for a base width of 8.
  const int x = r.left + (LOWORD(GetDialogBaseUnits()) / 4) * 2;
  const int y = r.top + (r.bottom - r.top - tm.tmHeight) / 2;
  // ETO_OPAQUE fills the whole item with the background colour, so even an empty text erases what
  // was there.
  ExtTextOutA(dc, x, y, ETO_CLIPPED | ETO_OPAQUE, &r, text, static_cast<UINT>(std::strlen(text)), nullptr);
  if (item->CtlID == static_cast<UINT>(kBaPresetCombo) && item->itemID != static_cast<UINT>(-1) &&
      !(item->itemState & ODS_COMBOBOXEDIT) && SendMessageA(item->hwndItem, CB_GETDROPPEDSTATE, 0, 0)) {
    // A dotted line above the first user preset of the open list.
    const KVGroups g = KVGroupsOf(cb->lpInstance);
    // The highest user preset number comes first in the list: with g.b 20 and three presets it is
    // 22, and 22 + 1 equals 20 + 3.
    if (static_cast<INT>(item->itemData) + 1 == g.b + cb->lpInstance->userPresetCount)
      for (int px = r.left; px < r.right; px += 2) SetPixel(dc, px, r.top, RGB(0, 0, 0));
  }
}

void SavePreviewFlag(HWND page, tagUIInstanceInfo* data, tagKVDEVMODE* dm) {
  tagUIPAGESTATE* state = KVPageState(KVPageRecord(page));
  if (!state) return;
  // A reference into the page state, so the flag takes effect there even when the registry key
  // cannot be found or opened for writing.
  WORD& flags = state->utility.PmFlags;
  if (Checked(page, kBaPreviewCheck)) {
    flags = static_cast<WORD>(flags | 0x2);
    // The preview draws the job's watermark from the watermark file.
    InitWatData(page, dm, data);
  } else {
    flags = static_cast<WORD>(flags & ~0x2u);
  }
  char path[KV_PATH_MAX], driver[256];
  if (!DriverKey(page, dm, path, sizeof path, driver)) return;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) return;
  RegSetValueExA(key, "PMFlag", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&flags), sizeof flags);
  RegCloseKey(key);
}

void KVReadPreviewFlag(HWND page, tagKVDEVMODE* dm) {
  tagUIPAGESTATE* state = KVPageState(KVPageRecord(page));
  char path[KV_PATH_MAX], driver[256];
  HKEY key = nullptr;
  // Without a page state or a readable driver key the box is cleared and disabled, and PmFlags
  // keeps its value.
  if (!state || !DriverKey(page, dm, path, sizeof path, driver) || !ChkRegKey_Att(driver, nullptr) ||
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    CheckDlgButton(page, kBaPreviewCheck, BST_UNCHECKED);
    KVEnable(page, kBaPreviewCheck, FALSE);
    return;
  }
  WORD flags = 0;
  DWORD size = sizeof flags, type = 0;
  // A missing, empty or too long value gives 0x1, which leaves the preview bit 0x2 off. A single
  // stored byte is accepted, since flags starts at zero.
  if (RegQueryValueExA(key, "PMFlag", nullptr, &type, reinterpret_cast<BYTE*>(&flags), &size) != ERROR_SUCCESS ||
      size < 1)
    flags = 0x1;
  state->utility.PmFlags = flags;
  CheckDlgButton(page, kBaPreviewCheck, (flags & 0x2) ? BST_CHECKED : BST_UNCHECKED);
  RegCloseKey(key);
}
