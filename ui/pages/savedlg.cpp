// The Save-settings dialog: stores the current settings as a user preset
// under a name, or deletes a user preset; the user presets live in the
// preset table, in the UCF file and, while current, in the settings record.
#include <cstring>

#include "ui/pages/kvpages.h"

namespace {

constexpr int kList = 2601, kName = 2602, kSave = 2603, kDelete = 2604;
constexpr size_t kNameBytes = 16;

const KVTIPENTRY kSaveTips[] = {{IDCANCEL, 3604}, {kList, 3600}, {kName, 3601}, {kSave, 3602}, {kDelete, 3603}};

// A preset's name as a terminated string.
void NameOf(const PTR_PRESETSTRUCT& p, char* out) {
  std::memcpy(out, p.Name, kNameBytes);
  out[kNameBytes] = '\0';
}

bool Blank(const char* text) {
  for (const char* p = text; *p; ++p)
    if (*p != ' ' && *p != '\t') return false;
  return true;
}

void EnableItem(HWND dialog, int id, BOOL on) { EnableWindow(GetDlgItem(dialog, id), on); }

// The slot of the user preset in use with that name, or -1.
INT FindUserPreset(tagUIInstanceInfo* data, const char* name) {
  return SearchPreset(data, -1, 3, -1, -1, reinterpret_cast<INT_PTR>(name), -1);
}

// The name in the edit, cut to a preset name.
void EditName(HWND dialog, char* name) {
  char text[256] = {};
  GetDlgItemTextA(dialog, kName, text, sizeof text);
  CheckStringName(text, static_cast<INT>(kNameBytes));
  std::memcpy(name, text, kNameBytes + 1);
}

void FillList(HWND dialog, tagUIInstanceInfo* data) {
  HWND list = GetDlgItem(dialog, kList);
  const INT b = KVFirstUserSlot(data);
  for (INT n = b; data->presets && n < b + data->userPresetCount; ++n) {
    char name[kNameBytes + 1];
    NameOf(data->presets[n], name);
    LRESULT item = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    if (item >= 0) SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(item), n);
  }
}

// Selects the list item of slot n (-1: none).
void SelectSlot(HWND dialog, INT slot) {
  HWND list = GetDlgItem(dialog, kList);
  LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i)
    if (SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0) == slot) {
      SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
      return;
    }
  SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

void OnNameChange(HWND dialog, _CBSTRUC* cb) {
  tagUIInstanceInfo* data = cb->lpInstance;
  SendDlgItemMessageA(dialog, kList, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  char text[256] = {};
  GetDlgItemTextA(dialog, kName, text, sizeof text);
  if (Blank(text)) {
    EnableItem(dialog, kSave, FALSE);
    EnableItem(dialog, kDelete, FALSE);
    return;
  }
  EnableItem(dialog, kSave, TRUE);
  // The names of the custom and QFX kinds are the model's own.
  const INT a = data->groupCount[0], b = KVFirstUserSlot(data);
  for (INT n = a; data->presets && n < b; ++n) {
    char kind[256];
    KVLoadString(cb->hResModule, 1600u + data->presets[n].GroupKey, kind, sizeof kind);
    if (kind[0] && std::strcmp(kind, text) == 0) {
      EnableItem(dialog, kSave, FALSE);
      EnableItem(dialog, kDelete, FALSE);
      break;
    }
  }
  if (std::strlen(text) > kNameBytes) {
    CheckStringName(text, static_cast<INT>(kNameBytes));
    // Setting the text comes back here with the short name.
    SetDlgItemTextA(dialog, kName, text);
    SendDlgItemMessageA(dialog, kName, EM_SETSEL, kNameBytes, kNameBytes);
    return;
  }
  INT slot = FindUserPreset(data, text);
  EnableItem(dialog, kDelete, slot >= 0);
  if (slot >= 0) SelectSlot(dialog, slot);
}

void OnListChange(HWND dialog) {
  HWND list = GetDlgItem(dialog, kList);
  LRESULT item = SendMessageA(list, LB_GETCURSEL, 0, 0);
  if (item < 0) return;
  char name[256] = {};
  if (SendMessageA(list, LB_GETTEXTLEN, static_cast<WPARAM>(item), 0) >= static_cast<LRESULT>(sizeof name)) return;
  SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(name));
  // The edit's change handling selects the preset again.
  SetDlgItemTextA(dialog, kName, name);
  EnableItem(dialog, kDelete, TRUE);
}

// Stores the current settings under the edit's name; true when the dialog
// ends.
bool OnSave(HWND dialog, _CBSTRUC* cb) {
  tagUIInstanceInfo* data = cb->lpInstance;
  tagUIPAGESTATE* state = KVPageState(cb);
  if (!data->presets) return false;
  char name[kNameBytes + 1];
  EditName(dialog, name);
  const INT b = KVFirstUserSlot(data);
  INT slot = FindUserPreset(data, name);
  if (slot < 0) {
    if (data->userPresetCount >= data->cfgHeader.userPresetSlots) {
      KVMessage(dialog, cb, 8017, 8018, MB_OK);
      return false;
    }
    // The new preset comes first; the others move one slot up.
    for (INT n = b + data->userPresetCount - 1; n >= b; --n) {
      data->presets[n + 1] = data->presets[n];
      data->presets[n + 1].PresetNo = static_cast<WORD>(n + 1);
    }
    slot = b;
    ++data->userPresetCount;
  } else if (KVMessage(dialog, cb, 8021, 8022, MB_OKCANCEL) != IDOK) {
    return false;
  }
  PTR_PRESETSTRUCT& p = data->presets[slot];
  p = data->curPreset;
  std::memset(p.Name, 0, sizeof p.Name);
  std::memcpy(p.Name, name, std::strlen(name));
  p.PresetNo = static_cast<WORD>(slot);
  p.AutoKey = 0;
  p.EmptyMark = 0xFFFF;
  p.State = KV_SLOT_DEFINED;
  // The colour balance as the Detail dialog holds it; the three inks are
  // stored with their sign turned.
  if (state)
    for (int i = 0; i < 6; ++i)
      p.Adjust[i] = static_cast<SHORT>(i < 3 ? state->basic.AdjValue[i] : -state->basic.AdjValue[i]);
  data->curPreset = p;
  if (state) state->basic.SettingsSaved = 1;
  WriteUcfFile(cb->lpDevmode, data, cb->hPrinter);
  return true;
}

// Deletes the user preset the edit names: the dialog's result, or -1 to
// stay.
INT_PTR OnDelete(HWND dialog, _CBSTRUC* cb) {
  tagUIInstanceInfo* data = cb->lpInstance;
  if (!data->presets || KVMessage(dialog, cb, 8019, 8020, MB_OKCANCEL) != IDOK) return -1;
  char name[kNameBytes + 1];
  EditName(dialog, name);
  const INT slot = FindUserPreset(data, name);
  if (slot < 0) return -1;
  const INT b = KVFirstUserSlot(data), last = b + data->userPresetCount - 1;
  for (INT n = slot; n < last; ++n) {
    data->presets[n] = data->presets[n + 1];
    data->presets[n].PresetNo = static_cast<WORD>(n);
  }
  PTR_PRESETSTRUCT& freed = data->presets[last];
  std::memset(&freed, 0, sizeof freed);
  freed.PresetNo = static_cast<WORD>(last);
  freed.EmptyMark = 0xFFFF;
  freed.State = KV_SLOT_EMPTY;
  --data->userPresetCount;
  WriteUcfFile(cb->lpDevmode, data, cb->hPrinter);
  const INT current = data->curPreset.PresetNo;
  if (current == slot) {
    data->curPreset.PresetNo = KV_PRESET_CUSTOM;
    return 1;
  }
  if (current > slot && current <= last) data->curPreset.PresetNo = static_cast<WORD>(current - 1);
  return 0;
}

}  // namespace

INT_PTR CALLBACK SaveDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    _CBSTRUC* cb = KVDialogInit(dialog, lParam);
    if (!cb || !cb->lpInstance) {
      EndDialog(dialog, 0);
      return TRUE;
    }
    FillList(dialog, cb->lpInstance);
    EnableItem(dialog, kSave, FALSE);
    EnableItem(dialog, kDelete, FALSE);
    UserDoCreateDialogTooltip(dialog);
    return TRUE;
  }
  _CBSTRUC* cb = KVPageRecord(dialog);
  if (!cb) return FALSE;
  switch (message) {
    case WM_DESTROY:
      KVTTRemoveHook(KV_TT_SAVE);
      return FALSE;
    case WM_NOTIFY:
      return KVTTAnswer(reinterpret_cast<NMHDR*>(lParam), cb->hResModule, KV_TT_SAVE, kSaveTips,
                        sizeof kSaveTips / sizeof *kSaveTips);
    case WM_COMMAND: {
      const int id = LOWORD(wParam), code = HIWORD(wParam);
      switch (id) {
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
        case kList:
          if (code == LBN_SELCHANGE) OnListChange(dialog);
          return TRUE;
        case kName:
          if (code == EN_CHANGE) OnNameChange(dialog, cb);
          return TRUE;
        case kSave:
          if (OnSave(dialog, cb)) EndDialog(dialog, 1);
          return TRUE;
        case kDelete: {
          INT_PTR r = OnDelete(dialog, cb);
          if (r >= 0) EndDialog(dialog, r);
          return TRUE;
        }
      }
      return FALSE;
    }
  }
  return FALSE;
}
