// The Detail dialog (template 2100): the print-quality settings (media,
// resolution, halftone, QW and Fqw weaving, bidirectional and mirror
// printing, the Fd and CRIT checks) of the current settings record, the
// colour group (detailcolor.cpp), and Save as a user preset. Every change
// is a search for the media/resolution record of the new choice followed by
// CheckDetail. OK keeps the edits (as custom settings unless they were just
// saved), Cancel restores the record and the devmode as they were.
#include <cstring>

#include "ui/pages/kvdetail.h"

namespace {

constexpr WORD kFqwRemoved = 0x4, kFdRemoved = 0x8;  // DAT capability byte 4

BOOL Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

const tagDATMEDRES* Record(const KVDetail& d) { return KVMedRes(d.data, d.data->curPreset.MedResIndex); }

WORD Caps(const KVDetail& d) { return d.data->datHeader ? d.data->datHeader->capabilities : 0; }

// The first search of a sequence that finds a record, or -1.
struct Query {
  INT media, resolution, fd, flags;
};
// Callers put the closest match first and loosen it step by step, with -1 for a field that may
// take any value. The ink colour is not loosened, so the record found is one for the ink in use.
INT FirstOf(const KVDetail& d, std::initializer_list<Query> queries) {
  for (const Query& q : queries) {
    const INT r = SearchMedRes(d.data, -1, d.data->curPreset.Color, q.media, q.resolution, q.fd, q.flags);
    if (r >= 0) return r;
  }
  return -1;
}

// DrawPicture reads the id from the dialog state, so it is stored before the control is
// invalidated. Mode 2, for example, gives picture 1352. An unchanged id causes no repaint, which
// spares the picture a flicker.
void SetHTBmp(const KVDetail& d) {
  const INT id = 1350 + d.data->curPreset.HalftoneMode;
  if (id != d.st->HalftonePictureId) {
    d.st->HalftonePictureId = id;
    if (HWND c = GetDlgItem(d.dialog, kDtHalftonePicture)) InvalidateRect(c, nullptr, TRUE);
  }
}

void SetCheck(HWND dialog, int id, bool on) { CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }

// With both set, OptionBits2 gets the same change. QW and Fqw ask for that, while bidirectional
// and mirror printing touch OptionBits alone.
void SetPrintBit(PTR_PRESETSTRUCT& cur, WORD bit, bool on, bool both) {
  cur.OptionBits = static_cast<WORD>(on ? cur.OptionBits | bit : cur.OptionBits & ~bit);
  if (both) cur.OptionBits2 = static_cast<WORD>(on ? cur.OptionBits2 | bit : cur.OptionBits2 & ~bit);
}

// Refreshes the controls from the current settings without searching for a record. It can still
// change the settings: SetHTData replaces a halftone mode that is not on offer, and CheckCRIT
// clears its option bit in photo-enhance mode.
void UpdateDetail(const KVDetail& d) {
  SetColor(d);
  SetResData(d);
  SetMediaType(d);
  FillInkOption(d);
  SetHTData(d);
  CheckHS(d);
  CheckQW(d);
  KVEnable(d.dialog, kDtMirror, TRUE);
  CheckMirror(d.dialog, d.data, 1);
  CheckFD(d);
  CheckCRIT(d);
  InitColBalance(d);
  SetIntent(d);
  // SetColorAdjustControl enables the controls it shows, so SetColorAdjustMode has to come later:
  // it ends in EnableColBalance, which disables the channels that do not apply, such as channels 2
  // to 5 with black ink.
  SetColorAdjustControl(d);
  SetColorAdjustMode(d);
  SetQFXTone(d);
  SetQFXEffect(d);
  InitEffectLevel(d);
  SetQFXControl(d);
}

void InitDetailDlg(const KVDetail& d) {
  PTR_PRESETSTRUCT& cur = d.data->curPreset;
  // Two copies are needed because Cancel restores two things: the devmode from this backup and the
  // current settings from Saved. Both are taken before the lines below change the settings.
  std::memcpy(d.cb->lpDetailBackup, d.dm, KVDM_TOTALSIZE);
  d.st->Saved = cur;
  const KVGroups g = KVGroupsOf(d.data);
  // These settings take over the noise value that End remembers on OK; other presets keep the
  // value stored with them. Saved was copied one line earlier, so Cancel still brings back the old
  // value.
  if (cur.PresetNo == KV_PRESET_CUSTOM || cur.PresetNo < g.b) cur.QfxNoise = d.st->QfxNoiseMemo;
  cur.QfxColorFlags = 0;
  cur.PresetNo = KV_PRESET_CUSTOM;
  d.st->SettingsSaved = 0;
  for (int i = 0; i < 6; ++i) {
    // Channels 3 to 5 are held in the dialog with the opposite sign to the settings: Adjust[4] = 7
    // becomes -7 here. End turns them round again, so the two places must change together.
    d.st->AdjValue[i] = i < 3 ? cur.Adjust[i] : -cur.Adjust[i];
    // The sign shown follows the value (no minus typed yet).
    d.st->AdjFlags[i] = static_cast<WORD>((d.st->AdjFlags[i] & ~kAdjMinus) | (d.st->AdjValue[i] < 0 ? kAdjMinus : 0));
  }
  KVShow(d.dialog, kDtIcm, FALSE);
  KVEnable(d.dialog, kDtIcm, FALSE);
  SetGamma(d);
  ShowGammaCombo(d);
  if (!ChkSysDirAtt(d.dm)) KVEnable(d.dialog, kDtSave, FALSE);
  UpdateDetail(d);
}

// The information box of a resolution chosen from the list, when the
// resource module has both its strings.
void KVALERTDISP(const KVDetail& d) {
  char caption[256], text[512];
  KVLoadString(d.cb->hResModule, 1280, caption, sizeof caption);
  KVLoadString(d.cb->hResModule, 1281, text, sizeof text);
  if (caption[0] && text[0]) MessageBoxA(d.dialog, text, caption, MB_OK | MB_ICONINFORMATION);
}

void Apply(const KVDetail& d, INT record, INT strict) {
  if (record >= 0) CheckDetail(d.dm, d.data, record, d.data->curPreset.Color, strict);
}

void ExtsetTypeCombo(const KVDetail& d, WPARAM wParam) {
  // Scrolling through the open list changes nothing; the choice counts when
  // the list closes or the focus moves.
  if (HIWORD(wParam) == CBN_SELCHANGE) return;
  d.st->SettingsSaved = 0;
  const LONG_PTR m = KVComboData(GetDlgItem(d.dialog, kDtMedia));
  const tagDATMEDRES* r = Record(d);
  if (m < 0 || !r || m == d.data->curPreset.MediaIndex) return;
  const INT media = static_cast<INT>(m);
  // The new media with the present resolution is tried first. If there is no such record, one with
  // the new media and any resolution is taken, and the resolution changes with it.
  Apply(d, FirstOf(d, {{media, r->resNameIndex, -1, -1}, {media, -1, -1, -1}}), 1);
  SetResData(d);
  FillInkOption(d);
  SetHTData(d);
  CheckQW(d);
  CheckHS(d);
  CheckFD(d);
  CheckCRIT(d);
  CheckMirror(d.dialog, d.data, 1);
}

void ExtsetResCombo(const KVDetail& d, WPARAM wParam) {
  if (HIWORD(wParam) != CBN_SELCHANGE) return;
  d.st->SettingsSaved = 0;
  const LONG_PTR v = KVComboData(GetDlgItem(d.dialog, kDtResolution));
  const tagDATMEDRES* r = Record(d);
  if (v < 0 || !r || v == r->resNameIndex) return;
  const INT res = static_cast<INT>(v);
  // The media is kept if it has a record at this resolution. Otherwise another media may be taken,
  // which is why SetMediaType is called afterwards.
  const INT found = FirstOf(d, {{r->mediaIndex, res, -1, -1}, {-1, res, -1, -1}});
  if (const tagDATMEDRES* n = KVMedRes(d.data, found); n && (n->flags & 0x20000)) KVALERTDISP(d);
  Apply(d, found, 1);
  SetMediaType(d);
  FillInkOption(d);
  SetHTData(d);
  CheckHS(d);
  CheckFD(d);
  CheckCRIT(d);
  CheckQW(d);
  CheckMirror(d.dialog, d.data, 1);
}

// The four searches of an option check: the record's flags with one group
// replaced by `want`, then `want` alone, each with the record's Fd and any.
INT OptionSearch(const KVDetail& d, const tagDATMEDRES& r, DWORD mask, DWORD want) {
  // Replacing the group keeps the record's other flags. With flags 0x51, mask 0xC0 and want 0x80,
  // replaced is 0x11 | 0x80 = 0x91 and alone is 0x80. The searches for alone run last, as they may
  // give up the other options to reach the wanted state.
  const INT replaced = static_cast<INT>((r.flags & ~mask) | want), alone = static_cast<INT>(want);
  return FirstOf(d, {{r.mediaIndex, r.resNameIndex, r.fdKey, replaced},
                     {r.mediaIndex, r.resNameIndex, -1, replaced},
                     {r.mediaIndex, r.resNameIndex, r.fdKey, alone},
                     {r.mediaIndex, r.resNameIndex, -1, alone}});
}

void QualityRefresh(const KVDetail& d) {
  FillInkOption(d);
  SetHTData(d);
  CheckQW(d);
  CheckFD(d);
  CheckHS(d);
  CheckCRIT(d);
}

// A check whose record group is fixed by the DAT file and for which no record
// of the other state exists goes back to the record's state.
void ExtsetQwCheck(const KVDetail& d) {
  d.st->SettingsSaved = 0;
  const tagDATMEDRES* r = Record(d);
  bool on = Checked(d.dialog, kDtQw);
  // Flag 0x40 marks a record with QW on, 0x80 one with QW off. If neither is set, the record
  // leaves the choice free and no search is made.
  if (r && (r->flags & 0xC0)) {
    const INT found = OptionSearch(d, *r, 0xC0, on ? 0x40 : 0x80);
    if (found >= 0) Apply(d, found, 0);
    else on = (r->flags & 0x40) != 0;
  }
  SetCheck(d.dialog, kDtQw, on);
  // Written after the search, so that a choice sent back to the record's state is stored that way
  // too. It also has to precede QualityRefresh, whose CheckQW ticks the box from this bit.
  SetPrintBit(d.data->curPreset, 0x1, on, true);
  QualityRefresh(d);
}

void ExtsetFqwCheck(const KVDetail& d) {
  d.st->SettingsSaved = 0;
  const tagDATMEDRES* r = Record(d);
  bool on = Checked(d.dialog, kDtFqw);
  const DWORD want = on ? 0x10 : 0x20;
  if (r && !on && (r->flags & 0x400)) {
    // Unticking Fqw on a record with flag 0x400 searches among records with Fd key 1, whatever key
    // the current record has. Flags 0x412 become 0x402 | 0x20 = 0x422, and the second search asks
    // for 0x20 by itself.
    const INT replaced = static_cast<INT>((r->flags & ~0x30u) | want);
    const INT found = FirstOf(d, {{r->mediaIndex, r->resNameIndex, 1, replaced},
                                  {r->mediaIndex, r->resNameIndex, 1, static_cast<INT>(want)}});
    if (found >= 0) Apply(d, found, 0);
    else on = (r->flags & 0x10) != 0;
  } else if (r && (r->flags & 0x30)) {
    const INT found = OptionSearch(d, *r, 0x30, want);
    if (found >= 0) Apply(d, found, 0);
    else on = (r->flags & 0x10) != 0;
  }
  SetCheck(d.dialog, kDtFqw, on);
  SetPrintBit(d.data->curPreset, 0x2, on, true);
  QualityRefresh(d);
}

void ExtsetBidCheck(const KVDetail& d) {
  d.st->SettingsSaved = 0;
  const tagDATMEDRES* r = Record(d);
  bool on = Checked(d.dialog, kDtBidir);
  if (r && (r->flags & 0x3)) {
    const INT found = OptionSearch(d, *r, 0x3, on ? 0x1 : 0x2);
    if (found >= 0) Apply(d, found, 0);
    else on = (r->flags & 0x1) != 0;
  }
  SetCheck(d.dialog, kDtBidir, on);
  SetPrintBit(d.data->curPreset, 0x4, on, false);
  FillInkOption(d);
  SetHTData(d);
  CheckQW(d);
  CheckFD(d);
  CheckCRIT(d);
}

// The Fd choice is kept in the record and not in an option bit, so a tick means moving to a record
// with the other Fd key. When no search finds one, nothing is applied and CheckFD sets the box
// again from the data still in force.
void ExtsetFdCheck(const KVDetail& d) {
  d.st->SettingsSaved = 0;
  const tagDATMEDRES* r = Record(d);
  if (r) {
    const INT f = Checked(d.dialog, kDtFd) ? 1 : 0;
    Apply(d, FirstOf(d, {{r->mediaIndex, r->resNameIndex, f, static_cast<INT>(r->flags)},
                         {r->mediaIndex, r->resNameIndex, f, -1},
                         {r->mediaIndex, -1, f, -1}}),
          0);
  }
  SetMediaType(d);
  SetResData(d);
  FillInkOption(d);
  SetHTData(d);
  CheckHS(d);
  CheckFD(d);
  CheckQW(d);
  CheckCRIT(d);
}

void ExtsetSaveButton(const KVDetail& d) {
  DialogBoxParamA(d.cb->hResModule, MAKEINTRESOURCEA(KV_TEMPLATE_SAVE), d.dialog, SaveDlgProc,
                  reinterpret_cast<LPARAM>(d.cb));
  // The Save dialog may have deleted or renumbered user presets.
  PTR_PRESETSTRUCT& saved = d.st->Saved;
  const KVGroups g = KVGroupsOf(d.data);
  if (saved.PresetNo == KV_PRESET_CUSTOM || saved.PresetNo < g.b) return;
  char name[17] = {};
  std::memcpy(name, saved.Name, 16);
  const INT n = SearchPreset(d.data, -1, kFindUser, saved.Color, saved.MediaIndex, reinterpret_cast<INT_PTR>(name), -1);
  if (n >= 0) {
    // The preset still exists, perhaps under another number. The number goes into Saved, so that
    // Cancel returns to the same preset.
    saved.PresetNo = static_cast<WORD>(n);
    return;
  }
  // The user preset is gone, so Cancel falls back on the preset that kFindAuto finds for the same
  // ink and media. If there is none either, the saved values stay. In both cases they count as
  // custom.
  const INT a = SearchPreset(d.data, -1, kFindAuto, saved.Color, saved.MediaIndex, -1, -1);
  if (const PTR_PRESETSTRUCT* p = KVPreset(d.data, a)) saved = *p;
  saved.PresetNo = KV_PRESET_CUSTOM;
}

// A second call does nothing, because the pointer is cleared: End frees the copy, and WM_DESTROY
// comes through here again. The dialog keeps just the locked address, so GlobalHandle is needed to
// get back the handle.
void FreeBackup(_CBSTRUC* cb) {
  if (!cb->lpDetailBackup) return;
  HGLOBAL h = GlobalHandle(cb->lpDetailBackup);
  GlobalUnlock(h);
  GlobalFree(h);
  cb->lpDetailBackup = nullptr;
}

void End(const KVDetail& d, bool ok) {
  KVTTRemoveHook(KV_TT_DETAIL);
  PTR_PRESETSTRUCT& cur = d.data->curPreset;
  if (ok) {
    for (int i = 0; i < 6; ++i) {
      // Turns the dialog values back into settings: a minus in front of a zero counts as 0, and
      // channels 3 to 5 change sign, so -7 in channel 4 is stored as 7.
      const LONG v = d.st->AdjValue[i] == kAdjMinusZero ? 0 : d.st->AdjValue[i];
      cur.Adjust[i] = static_cast<SHORT>(i < 3 ? v : -v);
    }
    // A preset number is kept if SettingsSaved is still set when OK is pressed. Edits such as a
    // new media or resolution clear it.
    if (d.st->SettingsSaved == 0) cur.PresetNo = KV_PRESET_CUSTOM;
    d.st->QfxNoiseMemo = cur.QfxNoise;
  } else if (d.cb->lpDetailBackup) {
    std::memcpy(d.dm, d.cb->lpDetailBackup, KVDM_TOTALSIZE);
    cur = d.st->Saved;
  }
  FreeBackup(d.cb);
  EndDialog(d.dialog, ok ? 1 : 0);
}

void DrawPicture(const KVDetail& d, const DRAWITEMSTRUCT* item) {
  INT id = 0;
  switch (item->CtlID) {
    case kDtColorPicture: id = d.st->ColorPictureId; break;
    case 2126: id = 7404; break;
    case 2129: id = 7407; break;
    case 2131: id = 7401; break;
    case 2132: id = 7408; break;
    case kDtHalftonePicture: id = d.st->HalftonePictureId; break;
    case 2136: id = 7406; break;
    case 2138: id = 7402; break;
    case 2151: id = 7412; break;
    case 2152: id = 7409; break;
    case kDtFdPicture: id = 7405; break;
    case 2156: id = 7413; break;
    case 2157: id = 7414; break;
    case 2187: id = 7419; break;
    default: return;
  }
  KVDrawCentred(item, LoadBitmapA(d.cb->hResModule, MAKEINTRESOURCEA(id)));
}

constexpr KVTIPENTRY kTips[] = {
    {2128, 3100}, {2125, 3101}, {2117, 3102}, {2114, 3103}, {2134, 3104}, {2130, 3105}, {2178, 3106},
    {2137, 3107}, {2139, 3108}, {2154, 3109}, {2119, 3110}, {2080, 3111}, {2090, 3111}, {2081, 3112},
    {2091, 3112}, {2082, 3113}, {2092, 3113}, {2083, 3114}, {2093, 3114}, {2084, 3115}, {2094, 3115},
    {2085, 3116}, {2095, 3116}, {2070, 3117}, {2071, 3118}, {2072, 3119}, {2073, 3120}, {2074, 3121},
    {2075, 3122}, {2111, 3123}, {2109, 3124}, {2110, 3125}, {2112, 3128}, {2180, 3132}, {2122, 3134},
    {2113, 3135}, {2102, 3136}, {2105, 3137}, {2104, 3138}, {2184, 3139}, {2186, 3140}};

}  // namespace

bool KVDetailOf(HWND dialog, KVDetail* d) {
  _CBSTRUC* cb = KVPageRecord(dialog);
  if (!cb || !cb->lpInstance || !cb->lpDevmode) return false;
  *d = KVDetail{dialog, cb, cb->lpDevmode, cb->lpInstance, KVBasicState(cb)};
  return d->st != nullptr;
}

// A media is listed if at least one record has it with the current ink. Its flag 0x8 hides it when
// source flag 0x4 is set. The item data is the media index, which ExtsetTypeCombo reads back.
void SetMediaType(const KVDetail& d) {
  HWND combo = GetDlgItem(d.dialog, kDtMedia);
  if (!combo) return;
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  for (INT m = 0; d.data->media && m < d.data->mediaCount; ++m) {
    if (SearchMedRes(d.data, -1, d.data->curPreset.Color, m, -1, -1, -1) < 0) continue;
    if ((d.dm->sourceFlags & 0x4) && (d.data->media[m].flags & 0x8)) continue;
    KVComboAdd(combo, d.cb->hResModule, 1100u + static_cast<UINT>(d.data->media[m].nameOffset), m);
  }
  if (const tagDATMEDRES* r = Record(d)) KVComboSelectData(combo, r->mediaIndex);
}

// Lists the resolutions that the current media has with the current ink. The test of flag 0x40000
// looks at the first record found for a resolution, not at later ones.
void SetResData(const KVDetail& d) {
  HWND combo = GetDlgItem(d.dialog, kDtResolution);
  const tagDATMEDRES* cur = Record(d);
  if (!combo || !cur) return;
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  for (INT r = 0; d.data->strIds && r < d.data->strIdCount; ++r) {
    const tagDATMEDRES* found =
        KVMedRes(d.data, SearchMedRes(d.data, -1, d.data->curPreset.Color, cur->mediaIndex, r, -1, -1));
    if (!found || ((found->flags & 0x40000) && (d.dm->sourceFlags & 0x4))) continue;
    KVComboAdd(combo, d.cb->hResModule, 1200u + static_cast<UINT>(d.data->strIds[r].offset), r);
  }
  KVComboSelectData(combo, cur->resNameIndex);
}

void SetHTData(const KVDetail& d) {
  HWND combo = GetDlgItem(d.dialog, kDtHalftone);
  if (!combo) return;
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  const tagDATMEDRESIDX* g = KVGoverning(d.data);
  const WORD modes = g ? g->halftoneModes : 0;
  auto name = [&](INT entry, char* text, int size) {
    text[0] = '\0';
    if (d.data->halftones && entry < d.data->halftoneCount)
      KVLoadString(d.cb->hResModule, 1300u + d.data->halftones[entry].nameOffset, text, size);
  };
  char text[256];
  static constexpr struct {
    WORD bit;
    INT value;
  } kOrder[] = {{0x8, 0}, {0x2, 1}, {0x4, 2}, {0x1, 3}};
  // Items are added in the order of the table, and bits and values do not run in step: modes 0x9
  // adds value 0 for bit 0x8, then value 3 for bit 0x1.
  for (const auto& o : kOrder)
    if (modes & o.bit) {
      name(o.value, text, sizeof text);
      KVComboAddText(combo, text, o.value);
    }
  PTR_PRESETSTRUCT& cur = d.data->curPreset;
  bool selected = false;
  for (INT e = 0; d.data->halftones && e < d.data->halftoneCount && !selected; ++e)
    if (d.data->halftones[e].modeKey == cur.HalftoneMode) {
      name(e, text, sizeof text);
      selected = KVComboSelectText(combo, text);
    }
  const LRESULT count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
  // The current mode is not on offer, so the last item is selected and its value written to the
  // settings. Callers therefore cannot treat this method as a mere display update. SetHTBmp
  // follows, to show the picture of the mode finally chosen.
  if (!selected && count > 0) {
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(count - 1), 0);
    cur.HalftoneMode = static_cast<WORD>(KVComboData(combo));
  }
  SetHTBmp(d);
}

// Values 0 and 3 of optionControl[1] open QW to the user, 1 and 2 lock it, and other values leave
// the control as it was. Source flag 0x4 locks it after that, whatever the value.
void CheckQW(const KVDetail& d) {
  const tagDATMEDRESIDX* g = KVGoverning(d.data);
  const tagDATMEDRES* r = Record(d);
  const PTR_PRESETSTRUCT& cur = d.data->curPreset;
  const bool restricted = (d.dm->sourceFlags & 0x4) != 0;
  if (g) {
    const WORD qw = g->optionControl[1];
    if (qw == 0 || qw == 3) KVEnable(d.dialog, kDtQw, TRUE);
    else if (qw == 1 || qw == 2) KVEnable(d.dialog, kDtQw, FALSE);
  }
  if (restricted) KVEnable(d.dialog, kDtQw, FALSE);
  SetCheck(d.dialog, kDtQw, (cur.OptionBits & 0x1) != 0);
  // Hiding wins over the option control of the governing entry. If it does not apply, values 0 and
  // 2 make Fqw available, 1 and 3 show it locked, and 4 and 5 hide it.
  if ((restricted && r && (r->flags & 0x80000)) || (Caps(d) & kFqwRemoved)) {
    KVShow(d.dialog, kDtFqw, FALSE);
    KVEnable(d.dialog, kDtFqw, FALSE);
  } else if (g) {
    const WORD fqw = g->optionControl[2];
    if (fqw == 0 || fqw == 2 || fqw == 1 || fqw == 3) {
      KVShow(d.dialog, kDtFqw, TRUE);
      KVEnable(d.dialog, kDtFqw, fqw == 0 || fqw == 2);
    } else if (fqw == 4 || fqw == 5) {
      KVShow(d.dialog, kDtFqw, FALSE);
      KVEnable(d.dialog, kDtFqw, FALSE);
    }
  }
  SetCheck(d.dialog, kDtFqw, (cur.OptionBits & 0x2) != 0);
}

void CheckHS(const KVDetail& d) {
  if (const tagDATMEDRESIDX* g = KVGoverning(d.data)) {
    const WORD s = g->optionControl[0];
    if (s == 0 || s == 3) KVEnable(d.dialog, kDtBidir, TRUE);
    else if (s == 1 || s == 2) KVEnable(d.dialog, kDtBidir, FALSE);
  }
  SetCheck(d.dialog, kDtBidir, (d.data->curPreset.OptionBits & 0x4) != 0);
}

void CheckFD(const KVDetail& d) {
  if (Caps(d) & kFdRemoved) {
    KVShow(d.dialog, kDtFd, FALSE);
    KVShow(d.dialog, kDtFdPicture, FALSE);
  }
  const tagDATMEDRESIDX* g = KVGoverning(d.data);
  const tagDATMEDRES* r = Record(d);
  if (!g || !r) return;
  // State 0 leaves the choice open and shows the record's own key. States 1 and 2 lock the box to
  // on and off, whatever key the record has.
  switch (g->fdState) {
    case 0:
      KVEnable(d.dialog, kDtFd, TRUE);
      SetCheck(d.dialog, kDtFd, r->fdKey == 1);
      break;
    case 1:
      SetCheck(d.dialog, kDtFd, true);
      KVEnable(d.dialog, kDtFd, FALSE);
      break;
    case 2:
      SetCheck(d.dialog, kDtFd, false);
      KVEnable(d.dialog, kDtFd, FALSE);
      break;
  }
}

// In photo-enhance mode the option is cleared in the settings, not just locked. Leaving the mode
// unlocks the box but does not bring the tick back. Callers run this after ColorManagement has its
// new value.
void CheckCRIT(const KVDetail& d) {
  PTR_PRESETSTRUCT& cur = d.data->curPreset;
  if (cur.ColorManagement == kAdjQfx) {
    KVEnable(d.dialog, kDtCrit, FALSE);
    cur.Option48 = static_cast<WORD>(cur.Option48 & ~0x1u);
  } else {
    KVEnable(d.dialog, kDtCrit, TRUE);
  }
  SetCheck(d.dialog, kDtCrit, (cur.Option48 & 0x1) != 0);
}

INT_PTR CALLBACK DetailDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  KVDetail d{};
  if (message == WM_INITDIALOG) {
    KVDialogInit(dialog, lParam);
    if (!KVDetailOf(dialog, &d)) {
      EndDialog(dialog, 0);
      return FALSE;
    }
    HGLOBAL h = GlobalAlloc(GHND, KVDM_TOTALSIZE);
    void* backup = h ? GlobalLock(h) : nullptr;
    if (!backup) {
      // Without the copy Cancel could not restore anything: the dialog does
      // not open.
      if (h) GlobalFree(h);
      EndDialog(dialog, 0);
      return FALSE;
    }
    d.cb->lpDetailBackup = static_cast<tagKVDEVMODE*>(backup);
    InitDetailDlg(d);
    DetDoCreateDialogTooltip(dialog);
    return FALSE;
  }
  if (!KVDetailOf(dialog, &d)) return FALSE;
  switch (message) {
    case WM_DESTROY:
      // Closed without OK or Cancel: nothing of the copy is left behind.
      FreeBackup(d.cb);
      return FALSE;
    case WM_HELP:
    case WM_CONTEXTMENU:
      KVContextHelp(dialog, message, lParam, d.cb, DetailDlgHelpIDs);
      return FALSE;
    case WM_NOTIFY:
      KVTTAnswer(reinterpret_cast<NMHDR*>(lParam), d.cb->hResModule, KV_TT_DETAIL, kTips,
                 sizeof kTips / sizeof kTips[0]);
      return FALSE;
    case WM_HSCROLL:
      if (GetDlgCtrlID(reinterpret_cast<HWND>(static_cast<LONG_PTR>(HIWORD(lParam)))) == kDtLevel)
        ExtsetEffectLevel(d);
      else
        ExtsetColAdjSlider(d, lParam);
      return FALSE;
    case WM_LBUTTONDOWN:
    // The second of two quick clicks arrives as a double click. Handling both messages keeps a
    // user who clicks fast from losing steps.
    case WM_LBUTTONDBLCLK: {
      // The arrow pictures move the level slider one step.
      HWND slider = GetDlgItem(dialog, kDtLevel);
      for (int id : {kDtLevelLeft, kDtLevelRight}) {
        if (!slider || !KVPointOnControl(dialog, id, lParam)) continue;
        SendMessageA(slider, WM_USER, kSlMoveEnd, id == kDtLevelLeft ? 0 : 1);
        if (GetFocus() != slider) SetFocus(slider);
      }
      return FALSE;
    }
    case WM_QUERYNEWPALETTE:
      if (HWND c = GetDlgItem(dialog, kDtSample)) InvalidateRect(c, nullptr, FALSE);
      return FALSE;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      // KVDetailColorDraw gets the first look and claims the sign buttons and the sample picture;
      // DrawPicture takes the other buttons.
      if (item && item->CtlType == ODT_BUTTON && !KVDetailColorDraw(d, item)) DrawPicture(d, item);
      return FALSE;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(dialog, &ps);
      EndPaint(dialog, &ps);
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: End(d, true); return TRUE;
        case IDCANCEL: End(d, false); return TRUE;
        case kDtHelp: KVHelpTopic(dialog, d.cb, 1280); return FALSE;
        case kDtSave:
          if (HIWORD(wParam) == BN_CLICKED) ExtsetSaveButton(d);
          return FALSE;
        case kDtMedia: ExtsetTypeCombo(d, wParam); return FALSE;
        case kDtResolution: ExtsetResCombo(d, wParam); return FALSE;
        case kDtQw: ExtsetQwCheck(d); return FALSE;
        case kDtFqw: ExtsetFqwCheck(d); return FALSE;
        case kDtBidir: ExtsetBidCheck(d); return FALSE;
        case kDtMirror:
          d.st->SettingsSaved = 0;
          SetPrintBit(d.data->curPreset, 0x8, Checked(dialog, kDtMirror), false);
          return FALSE;
        case kDtFd: ExtsetFdCheck(d); return FALSE;
        case kDtHalftone:
          if (HIWORD(wParam) == CBN_SELCHANGE) {
            d.st->SettingsSaved = 0;
            const LONG_PTR v = KVComboData(GetDlgItem(dialog, kDtHalftone));
            if (v >= 0) d.data->curPreset.HalftoneMode = static_cast<WORD>(v);
            SetHTBmp(d);
          }
          return FALSE;
        case kDtCrit:
          SetPrintBit(d.data->curPreset, 0, false, false);
          d.data->curPreset.Option48 = static_cast<WORD>(Checked(dialog, kDtCrit) ? d.data->curPreset.Option48 | 0x1
                                                                                   : d.data->curPreset.Option48 & ~0x1u);
          return FALSE;
      }
      KVDetailColorCommand(d, wParam);
      return FALSE;
  }
  return FALSE;
}
