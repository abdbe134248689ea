// The current settings against the model data: presets and groups, the
// media/resolution record and its governing index record, custom settings
// built from one record (CheckDetail) and the mirror rule; and the small
// control helpers the Basic page and the Detail dialog share.
#include <cstring>

#include "ui/pages/kvbasic.h"

// Presets are numbered group after group, so b, the sum of the three counts, is also the first
// user preset number. Counts of 4, 3 and 2 give b = 9.
KVGroups KVGroupsOf(const tagUIInstanceInfo* data) {
  KVGroups g{0, 0, 0, 0};
  if (!data) return g;
  g.a = data->groupCount[0];
  g.k = data->groupCount[1];
  g.q = data->groupCount[2];
  g.b = g.a + g.k + g.q;
  return g;
}

const tagDATMEDRES* KVMedRes(const tagUIInstanceInfo* data, INT index) {
  if (!data || !data->medRes || index < 0 || index >= data->medResCount) return nullptr;
  return &data->medRes[index];
}

const tagDATMEDRESIDX* KVGoverning(const tagUIInstanceInfo* data) {
  const tagDATMEDRES* r = data ? KVMedRes(data, data->curPreset.MedResIndex) : nullptr;
  if (!r || !data->medResIdx) return nullptr;
  const INT g = data->curPreset.Color == 1 ? r->colorIdx : r->blackIdx;
  // Each record points to one index record for colour and one for black. An index beyond the table
  // means there is no governing record, and callers must expect null.
  return g < data->medResIdxCount ? &data->medResIdx[g] : nullptr;
}

const PTR_PRESETSTRUCT* KVPreset(const tagUIInstanceInfo* data, INT number) {
  if (!data || !data->presets || number < 0 || number >= data->presetSlotCount) return nullptr;
  return &data->presets[number];
}

void KVTakePreset(tagUIInstanceInfo* data, INT number) {
  if (const PTR_PRESETSTRUCT* p = KVPreset(data, number)) {
    data->curPreset = *p;
    // The copy brings along whatever number the table entry holds, so the real slot number is
    // written afterwards. An invalid number leaves the current settings untouched.
    data->curPreset.PresetNo = static_cast<WORD>(number);
  }
}

INT KVGroupOf(const tagUIInstanceInfo* data, INT number) {
  const KVGroups g = KVGroupsOf(data);
  // The custom marker is tested first so that it is never compared with the ranges as if it were a
  // slot.
  if (number < 0 || number == KV_PRESET_CUSTOM) return 0;
  if (number < g.a) return 1;
  if (number < g.a + g.k) return 2;
  if (number < g.b) return 3;
  if (number < g.b + data->userPresetCount) return 4;
  return 0;
}

// Rebuilds the current settings as custom ones around one record. For the options, the record's
// own flags win over the governing record's state. States that only suggest a value are applied
// when strict is set; otherwise the present choice survives. An invalid index changes nothing.
void CheckDetail(tagKVDEVMODE* /*devmode*/, tagUIInstanceInfo* data, INT index, INT color, INT strict) {
  const tagDATMEDRES* r = KVMedRes(data, index);
  if (!r) return;
  PTR_PRESETSTRUCT& cur = data->curPreset;
  cur.MedResIndex = static_cast<WORD>(index);
  cur.PresetNo = KV_PRESET_CUSTOM;
  cur.Color = static_cast<WORD>(color);
  cur.ColorChannel = static_cast<WORD>(color == 1 ? 6 : 3);
  cur.MediaIndex = r->mediaIndex;
  cur.QualityCode = r->qualityCode;
  const DWORD flags = r->flags;
  const INT gi = color == 1 ? r->colorIdx : r->blackIdx;
  const tagDATMEDRESIDX* g = data->medResIdx && gi < data->medResIdxCount ? &data->medResIdx[gi] : nullptr;
  WORD bits = cur.OptionBits, bits2 = cur.OptionBits2;
  auto both = [&](WORD bit, bool on) {
    bits = static_cast<WORD>(on ? bits | bit : bits & ~bit);
    bits2 = static_cast<WORD>(on ? bits2 | bit : bits2 & ~bit);
  };
  if (g) {
    cur.InkSet = g->inkSet;
    // Halftone methods 0..3 are offered by bits 8, 2, 4 and 1.
    static constexpr WORD kOffered[4] = {0x8, 0x2, 0x4, 0x1};
    // If the current method is not offered, the first offered one in the order 3, 1, 2, 0 replaces
    // it. With halftoneModes 0xA, method 3 (bit 1) is missing, so method 1 (bit 2) is taken. If
    // none is offered, the method stays.
    if (cur.HalftoneMode <= 3 && !(g->halftoneModes & kOffered[cur.HalftoneMode])) {
      for (WORD m : {3, 1, 2, 0})
        if (g->halftoneModes & kOffered[m]) {
          cur.HalftoneMode = m;
          break;
        }
    }
  }
  // Without a governing record 0xFFFF matches none of the states tested below, so only the
  // record's flags can change the options.
  const WORD bidir = g ? g->optionControl[0] : 0xFFFF, qw = g ? g->optionControl[1] : 0xFFFF,
             fqw = g ? g->optionControl[2] : 0xFFFF;
  // QW: the record's own bits, else the governing record's state.
  if (flags & 0x40) both(0x1, true);
  else if (flags & 0x80) both(0x1, false);
  else if (qw == 1) both(0x1, true);
  else if (qw == 2) both(0x1, false);
  else if (strict && qw == 0) both(0x1, true);
  else if (strict && qw == 3) both(0x1, false);
  // Fqw.
  if (flags & 0x10) both(0x2, true);
  else if (flags & 0x20) both(0x2, false);
  else if (fqw == 1 || fqw == 4) both(0x2, true);
  else if (fqw == 3 || fqw == 5) both(0x2, false);
  else if (strict && fqw == 0) both(0x2, true);
  else if (strict && fqw == 2) both(0x2, false);
  // Bidirectional printing, in the first word only.
  auto first = [&](WORD bit, bool on) { bits = static_cast<WORD>(on ? bits | bit : bits & ~bit); };
  if (flags & 0x1) first(0x4, true);
  else if (flags & 0x2) first(0x4, false);
  else if (bidir == 1) first(0x4, true);
  else if (bidir == 2) first(0x4, false);
  else if (strict && bidir == 0) first(0x4, true);
  else if (strict && bidir == 3) first(0x4, false);
  // Both weave bits are cleared first, so at most one of them is set afterwards and neither
  // remains from the previous record.
  bits = static_cast<WORD>(bits & ~0xC0u);
  if (flags & KVMR_WEAVE_SET) bits |= 0x40;
  else if (flags & KVMR_WEAVE_CLEAR) bits |= 0x80;
  cur.OptionBits = bits;
  cur.OptionBits2 = bits2;
  if (color != 1) {
    cur.ColorManagement = 0;
    cur.ColorMatching = 0;
  }
}

// State 0 leaves mirroring to the user, 1 forces it on and 2 forces it off; other states change
// nothing. The option bit is forced even without a check box, which is looked up only when control
// is 1.
void CheckMirror(HWND window, tagUIInstanceInfo* data, INT control) {
  const tagDATMEDRESIDX* g = KVGoverning(data);
  if (!g) return;
  PTR_PRESETSTRUCT& cur = data->curPreset;
  HWND check = control == 1 ? GetDlgItem(window, 2139) : nullptr;
  switch (g->optionControl[3]) {
    case 0:
      if (check) {
        EnableWindow(check, TRUE);
        SendMessageA(check, BM_SETCHECK, (cur.OptionBits & 0x8) ? BST_CHECKED : BST_UNCHECKED, 0);
      }
      break;
    case 1:
      cur.OptionBits = static_cast<WORD>(cur.OptionBits | 0x8);
      if (check) {
        EnableWindow(check, FALSE);
        SendMessageA(check, BM_SETCHECK, BST_CHECKED, 0);
      }
      break;
    case 2:
      cur.OptionBits = static_cast<WORD>(cur.OptionBits & ~0x8u);
      if (check) {
        EnableWindow(check, FALSE);
        SendMessageA(check, BM_SETCHECK, BST_UNCHECKED, 0);
      }
      break;
  }
}

// ---------------------------------------------------------------------------
// Control helpers.

LRESULT KVComboAddText(HWND combo, const char* text, LPARAM data) {
  LRESULT i = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  // A negative result is an error code, not an index, so no data is attached and the caller gets
  // the code back.
  if (i >= 0) SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(i), data);
  return i;
}

void KVComboAdd(HWND combo, HMODULE module, UINT string, LPARAM data) {
  char text[256];
  KVLoadString(module, string, text, sizeof text);
  KVComboAddText(combo, text, data);
}

BOOL KVComboSelectText(HWND combo, const char* text) {
  const LRESULT n = SendMessageA(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    char item[256] = {};
    // The length excludes the terminator, so texts up to 255 characters fit. Longer ones are
    // skipped, as CB_GETLBTEXT takes no buffer size.
    if (SendMessageA(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) >= static_cast<LRESULT>(sizeof item)) continue;
    SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
    if (std::strcmp(item, text) == 0) {
      SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
      return TRUE;
    }
  }
  return FALSE;
}

LONG_PTR KVComboData(HWND combo) {
  const LRESULT i = SendMessageA(combo, CB_GETCURSEL, 0, 0);
  // -1 stands for no selection, so item data should not be negative if callers are to tell the two
  // apart.
  if (i < 0) return -1;
  return static_cast<LONG_PTR>(SendMessageA(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0));
}

BOOL KVComboSelectData(HWND combo, LONG_PTR data) {
  const LRESULT n = SendMessageA(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i)
    if (static_cast<LONG_PTR>(SendMessageA(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)) == data) {
      SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
      return TRUE;
    }
  return FALSE;
}

BOOL KVPointOnControl(HWND window, int id, LPARAM lParam) {
  // The signed casts keep coordinates left of or above the client area negative. The point is then
  // converted because GetWindowRect works in screen coordinates.
  POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
  ClientToScreen(window, &pt);
  HWND control = GetDlgItem(window, id);
  RECT r;
  if (!control || !IsWindowVisible(control) || !GetWindowRect(control, &r)) return FALSE;
  return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom;
}

void KVShow(HWND dialog, int id, BOOL show) {
  if (HWND c = GetDlgItem(dialog, id)) ShowWindow(c, show ? SW_SHOW : SW_HIDE);
}

void KVEnable(HWND dialog, int id, BOOL enable) {
  if (HWND c = GetDlgItem(dialog, id)) EnableWindow(c, enable);
}

// Takes over the bitmap: past the null check it is deleted whether or not this action draws, so
// the caller must pass one it can give up.
void KVDrawCentred(const DRAWITEMSTRUCT* item, HBITMAP bitmap) {
  if (!item || !bitmap) return;
  if (item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)) {
    BITMAP bm{};
    GetObjectA(bitmap, sizeof bm, &bm);
    HDC memory = CreateCompatibleDC(item->hDC);
    HGDIOBJ old = SelectObject(memory, bitmap);
    const RECT& r = item->rcItem;
    // Half the spare space goes on each side: a 40 pixel bitmap in a 100 pixel item starts 30
    // pixels in. A larger bitmap gets a negative offset.
    const int x = r.left + (r.right - r.left - bm.bmWidth) / 2, y = r.top + (r.bottom - r.top - bm.bmHeight) / 2;
    BitBlt(item->hDC, x, y, bm.bmWidth, bm.bmHeight, memory, 0, 0, SRCCOPY);
    // The bitmap must leave the memory DC before it is deleted below, since GDI does not delete a
    // selected bitmap.
    SelectObject(memory, old);
    DeleteDC(memory);
  }
  DeleteObject(bitmap);
}
