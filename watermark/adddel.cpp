// The add/delete dialog: the user's own watermarks are made, changed and
// deleted here. A mark is changed only once all its new files exist; files
// made during the dialog are deleted again on Cancel. The files of changed
// or deleted marks stay: the caller deletes them once it has stored the
// records that no longer name them.
#include <algorithm>
#include <cstring>

#include "watermark/dialogs.h"

namespace kv::mark {

namespace {

constexpr int kList = 2901, kName = 2902, kField = 2903, kBrowse = 2904, kTextMode = 2868, kBitmapMode = 2869;
constexpr int kAdd = 2908, kDelete = 2910, kClose = 2909, kHelp = 2928;
constexpr int kPathLabel = 2907, kTextLabel = 2911;

// Paths waiting to be deleted. Nothing is removed from disk while a path is queued; that happens
// in WmDeleteQueuedFiles.
struct WmFileList {
  std::vector<std::string> paths;
};

// An empty path, which MakeThumb returns when no thumbnail path was filled in, is ignored, and so
// is a path already queued. Callers can therefore queue results without testing them.
void WmQueueFile(const std::string& path, WmFileList& list) {
  if (path.empty() || std::find(list.paths.begin(), list.paths.end(), path) != list.paths.end()) return;
  list.paths.push_back(path);
}

// Results of the deletions are ignored, so a file that is already gone or still open does not stop
// the rest. The list ends up empty and a second call does nothing.
void WmDeleteQueuedFiles(WmFileList& list) {
  for (const std::string& p : list.paths) DeleteFileA(p.c_str());
  list.paths.clear();
}

// Lives on the stack of RunAddDelete for the whole modal dialog; the window keeps a pointer to it
// in DWLP_USER.
struct WmAddDeleteState {
  // Working copy of the caller's arguments. Its records array is replaced, and the old one freed,
  // on every successful add or delete, so no pointer into it may be kept across those calls.
  WmArguments a;
  // The user's records are the last userCount entries of the array. It must change together with
  // a.count.
  int userCount = 0;
  // True while name and text mirror each other: typing in one edit box fills the other. It starts
  // when a box gets the focus in text mode with both boxes empty.
  bool linked = false;
  // The edit box that last got the focus. While linked it tells which box is the origin and which
  // the copy, so the change handlers do not copy back and forth endlessly.
  int focusId = 0;
  // Set once the mark that was selected at opening has been deleted, so that OK does not fall back
  // on its old index.
  bool chosenDeleted = false;
  // Index of the mark selected when the dialog opened, moved down as marks before it are deleted.
  int tracked = -1;
  // Files made during this dialog. Cancel deletes them all; OK deletes those that no record names.
  WmFileList onCancel;
};

WmAddDeleteState* StateOf(HWND dlg) { return reinterpret_cast<WmAddDeleteState*>(GetWindowLongPtrA(dlg, DWLP_USER)); }

bool TextMode(HWND dlg) { return IsDlgButtonChecked(dlg, kTextMode) == BST_CHECKED; }
void Enable(HWND dlg, int id, bool on) { EnableWindow(GetDlgItem(dlg, id), on ? TRUE : FALSE); }

// Also the index of the first user record. With 12 records of which 4 are the user's, it is 8;
// adding one gives 13 - 5, still 8, because both counts move together.
int BuiltInCount(const WmAddDeleteState& s) { return s.a.count - s.userCount; }

bool IsBuiltInName(const WmAddDeleteState& s, const std::string& name) {
  for (int i = 0; i < BuiltInCount(s); ++i)
    if (RecName(s.a.records[i]) == name) return true;
  return false;
}

// Returns an index into the records array, not a list entry. The search starts behind the built-in
// records, so a built-in name is not found here.
int FindUserRecord(const WmAddDeleteState& s, const std::string& name) {
  for (int i = BuiltInCount(s); i < s.a.count; ++i)
    if (RecName(s.a.records[i]) == name) return i;
  return -1;
}

// Compares the whole text with case, whereas the list box's own string search ignores case.
int ListFind(HWND dlg, const std::string& text) {
  int n = static_cast<int>(SendDlgItemMessageA(dlg, kList, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    char buffer[256] = {};
    // LB_GETTEXT takes no buffer size, so the length is checked first. 255 characters still fit
    // with the terminator; an entry of 256 or more is skipped and cannot be found.
    if (SendDlgItemMessageA(dlg, kList, LB_GETTEXTLEN, i, 0) >= (LRESULT)sizeof buffer) continue;
    SendDlgItemMessageA(dlg, kList, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buffer));
    if (text == buffer) return i;
  }
  return -1;
}

// Translates a list position to a record index through the item data. The two differ even in an
// unsorted list, since the built-in records are not listed: with 8 of them, entry 0 can be record
// 8.
int ListRecord(HWND dlg, int entry) {
  if (entry < 0) return -1;
  return static_cast<int>(SendDlgItemMessageA(dlg, kList, LB_GETITEMDATA, entry, 0));
}

int ListEntryOf(HWND dlg, int record) {
  int n = static_cast<int>(SendDlgItemMessageA(dlg, kList, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i)
    if (ListRecord(dlg, i) == record) return i;
  return -1;
}

// Returns -1 when nothing is selected, so callers must check the range before indexing.
int SelectedRecord(HWND dlg) {
  int sel = static_cast<int>(SendDlgItemMessageA(dlg, kList, LB_GETCURSEL, 0, 0));
  return sel == LB_ERR ? -1 : ListRecord(dlg, sel);
}

// Must run again after a deletion, because the item data of later entries would still hold the old
// record indexes.
void FillList(HWND dlg, WmAddDeleteState& s) {
  SendDlgItemMessageA(dlg, kList, LB_RESETCONTENT, 0, 0);
  for (int i = BuiltInCount(s); i < s.a.count; ++i) {
    std::string name = RecName(s.a.records[i]);
    LRESULT at = SendDlgItemMessageA(dlg, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    // LB_ADDSTRING returns the position the list chose, or a negative error code, in which case
    // there is no entry to tag.
    if (at >= 0) SendDlgItemMessageA(dlg, kList, LB_SETITEMDATA, at, i);
  }
}

// The buttons are switched before the field is filled, because filling it can raise EN_CHANGE and
// OnFieldChange picks its length limit from the checked mode. Both buttons are set by hand, since
// CheckDlgButton does not clear the other one.
void ShowMode(HWND dlg, bool text, const std::string& fill) {
  CheckDlgButton(dlg, kTextMode, text ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dlg, kBitmapMode, text ? BST_UNCHECKED : BST_CHECKED);
  ShowWindow(GetDlgItem(dlg, kTextLabel), text ? SW_SHOW : SW_HIDE);
  ShowWindow(GetDlgItem(dlg, kPathLabel), text ? SW_HIDE : SW_SHOW);
  Enable(dlg, kBrowse, !text);
  Enable(dlg, kField, true);
  SetDlgItemTextA(dlg, kField, fill.c_str());
}

// The mode and field of a record as a list selection shows them.
void ShowRecord(HWND dlg, const tagWATERSET& r) {
  if (r.IsBitmap) ShowMode(dlg, false, RecSource(r));
  else ShowMode(dlg, true, RecText(r));
}

// Returns to the empty text-mode state. The focus goes to the name last, when both boxes are
// empty, so its EN_SETFOCUS turns mirroring on.
void WmResetAddDelete(HWND dlg) {
  SendDlgItemMessageA(dlg, kList, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  ShowMode(dlg, true, "");
  Enable(dlg, kAdd, false);
  Enable(dlg, kDelete, false);
  SetDlgItemTextA(dlg, kName, "");
  SetDlgItemTextA(dlg, kField, "");
  SetFocus(GetDlgItem(dlg, kName));
}

// Replacing the text puts the caret at the start; it is moved back to the end so that the user can
// go on typing.
void SetCut(HWND dlg, int id, const std::string& text) {
  SetDlgItemTextA(dlg, id, text.c_str());
  SendDlgItemMessageA(dlg, id, EM_SETSEL, text.size(), text.size());
}

// Keeps selection, buttons and field in step with the name. It also runs for changes made by code:
// setting the name from OnFieldChange or from a list selection comes through here too.
void OnNameChange(HWND dlg, WmAddDeleteState& s) {
  std::string name = DlgText(dlg, kName);
  if (IsBuiltInName(s, name)) {
    Enable(dlg, kAdd, false);
    Enable(dlg, kDelete, false);
    // The mirror is kept up even for a refused name, so that the field still matches when the user
    // types on.
    if (s.linked && s.focusId == kName) SetDlgItemTextA(dlg, kField, name.c_str());
    return;
  }
  int sel = static_cast<int>(SendDlgItemMessageA(dlg, kList, LB_GETCURSEL, 0, 0));
  if (sel != LB_ERR) {
    // The name was edited away from the selected mark, so it now stands for a new one and the
    // selection is dropped. When a list selection itself sets the name, the two match and the
    // selection stays.
    if (ListFind(dlg, name) != sel) {
      SendDlgItemMessageA(dlg, kList, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
      Enable(dlg, kDelete, false);
    }
  } else if (!(s.linked && s.focusId == kField)) {
    // Typing the full name of an existing mark selects it and shows its content. This is skipped
    // when the name is just a copy of the text being typed, as ShowRecord would overwrite that
    // text.
    int found = ListFind(dlg, name);
    if (found >= 0) {
      SendDlgItemMessageA(dlg, kList, LB_SETCURSEL, found, 0);
      Enable(dlg, kDelete, true);
      int r = ListRecord(dlg, found);
      if (r >= 0 && r < s.a.count) ShowRecord(dlg, s.a.records[r]);
      return;
    }
    Enable(dlg, kDelete, false);
  }
  if (!IsBlank(name)) {
    // In that mirrored case OnFieldChange has already decided about the Add button, and its
    // decision must stand.
    if (!(s.linked && s.focusId == kField)) Enable(dlg, kAdd, true);
    // SetCut raises another change, which re-enters this handler with a name that is no longer too
    // long.
    if (name.size() > 30) {
      name = WmTruncateText(name, 30);
      SetCut(dlg, kName, name);
    }
    if (s.linked && s.focusId == kName) SetDlgItemTextA(dlg, kField, name.c_str());
    else if (IsBlank(DlgText(dlg, kField))) Enable(dlg, kAdd, false);
  } else {
    Enable(dlg, kAdd, false);
    if (s.linked && s.focusId == kName) SetDlgItemTextA(dlg, kField, "");
  }
}

// The counterpart of OnNameChange for the text or bitmap path. Add needs both boxes filled and a
// name that is not built in.
void OnFieldChange(HWND dlg, WmAddDeleteState& s) {
  std::string name = DlgText(dlg, kName);
  std::string text = DlgText(dlg, kField);
  if (IsBuiltInName(s, name)) {
    Enable(dlg, kAdd, false);
    Enable(dlg, kDelete, false);
    return;
  }
  if (!IsBlank(text)) {
    Enable(dlg, kAdd, true);
    // The limit depends on the mode: 62 characters for mark text, the same cut WmAddOrReplaceMark
    // makes, and 255 for a bitmap path.
    const size_t limit = TextMode(dlg) ? 62 : 255;
    if (text.size() > limit) {
      text = WmTruncateText(text, limit);
      SetCut(dlg, kField, text);
    }
    if (s.linked && s.focusId == kField) {
      // Set before the name is filled in, because that runs OnNameChange, which leaves the Add
      // button alone while the field is the origin. A text that is already a listed name keeps Add
      // off.
      Enable(dlg, kAdd, ListFind(dlg, text) < 0);
      Enable(dlg, kDelete, false);
      // The name takes the first part of the text: a text of 40 characters is cut to 29 for the
      // name, while the field keeps all 40.
      SetDlgItemTextA(dlg, kName, WmTruncateText(text, 29).c_str());
    } else if (IsBlank(name)) {
      Enable(dlg, kAdd, false);
    } else if (SendDlgItemMessageA(dlg, kList, LB_GETCURSEL, 0, 0) != LB_ERR) {
      Enable(dlg, kAdd, true);
    }
  } else {
    Enable(dlg, kAdd, false);
    if (s.linked && s.focusId == kField) SetDlgItemTextA(dlg, kName, "");
  }
}

// Clears the whole record first, so whatever is not set here starts as zero. The caller still has
// to supply content, look, files and rectangle.
void WmInitNewMark(tagWATERSET& r, int index, const std::string& name) {
  std::memset(&r, 0, sizeof r);
  r.Index = static_cast<SHORT>(index);
  SetField(r.Name, sizeof r.Name, WmTruncateText(name, 30));
  r.Density = 20;
  r.Size = 50;
  r.Position = 0;
  r.Flags = 1;
}

// Leaves Text, Source, Thumb and Rect alone, so the text may be set before or after. It must run
// before MakeTextFiles, which draws the bitmap from the record.
void WmSetTextDefaults(tagWATERSET& r) {
  BYTE font[92];
  DefaultMarkFont(font, FALSE);
  std::memcpy(r.Font, font, sizeof r.Font);
  // The 92 bytes of font data are split over two fields: Font is filled from the start and
  // Reserved from offset 60.
  std::memcpy(r.Reserved, font + 60, sizeof r.Reserved);
  r.IsBitmap = 0;
  r.BuiltIn = 0;
  r.Color[0] = 0;
  r.Color[1] = 0;
  r.Color[2] = 255;
  r.Angle = -0.5235987755982989;
  r.Circle = r.Frame = 0;
}

// Unlike the text defaults this also clears Text, so a mark turned from text into bitmap keeps no
// old wording.
void WmSetBitmapDefaults(tagWATERSET& r) {
  BYTE font[92];
  DefaultMarkFont(font, TRUE);
  std::memcpy(r.Font, font, sizeof r.Font);
  std::memcpy(r.Reserved, font + 60, sizeof r.Reserved);
  r.IsBitmap = 1;
  r.BuiltIn = 0;
  r.Color[0] = r.Color[1] = r.Color[2] = 0;
  r.Angle = 0;
  r.Circle = r.Frame = 0;
  std::memset(r.Text, 0, sizeof r.Text);
}

// Reads a bitmap, telling the user why it failed.
bool ReadMarkDib(HWND dlg, const WmAddDeleteState& s, const std::string& path, LPBITMAPINFOHEADER* dib) {
  DWORD size = 0;
  WORD status = ReadDib(path.c_str(), dib, &size);
  if (status == WMDIB_OK) return true;
  if (status == WMDIB_TOOLARGE) ResMessage(dlg, s.a.resources, 8025, 8052);
  else ResMessage(dlg, s.a.resources, 8036, 8038);
  return false;
}

// Tries a real open instead of looking at attributes, so a file that is locked or not permitted
// also counts as unreadable. The length test leaves room for the terminator within MAX_PATH.
bool OpensForReading(const std::string& path) {
  if (path.empty() || path.size() >= MAX_PATH) return false;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// Opens and reads the bitmap file of the field for a bitmap mark.
bool LoadFieldBitmap(HWND dlg, const WmAddDeleteState& s, const std::string& path, LPBITMAPINFOHEADER* dib) {
  // A file that cannot be opened empties the field; one that opens but is no usable bitmap leaves
  // the path there. On success the caller owns the bitmap and must free it with FreeDib.
  if (!OpensForReading(path)) {
    ResMessage(dlg, s.a.resources, 8036, 8037);
    SetDlgItemTextA(dlg, kField, "");
    return false;
  }
  return ReadMarkDib(dlg, s, path, dib);
}

std::string MakeThumb(HWND dlg, const BITMAPINFOHEADER* dib, int bits, const std::string& source, BOOL unique,
                      const std::string& folder) {
  // The buffer starts empty, so if no path is written into it the result is an empty string.
  char path[MAX_PATH] = {};
  CreateSmallDIB(dlg, dib, bits, path, source.c_str(), unique, folder.c_str());
  return path;
}

// Writes a new ".WBF" for the record's text and its thumbnail; false, with
// nothing left behind, when the bitmap cannot be written or read back.
bool MakeTextFiles(HWND dlg, WmAddDeleteState& s, tagWATERSET& r, const std::string& folder, LONG rectOut[4]) {
  std::string wbf = WmMakeUniqueFile(folder, "WAT", "WBF");
  if (wbf.empty() || !CreateTextWatermarkBitmap(r, wbf.c_str())) {
    if (!wbf.empty()) DeleteFileA(wbf.c_str());
    ResMessage(dlg, s.a.resources, 8036, 8039);
    return false;
  }
  LPBITMAPINFOHEADER dib = nullptr;
  if (!ReadMarkDib(dlg, s, wbf, &dib)) {
    DeleteFileA(wbf.c_str());
    return false;
  }
  // Queued only now: the failure paths above delete the file themselves. From here on Cancel
  // removes it.
  WmQueueFile(wbf, s.onCancel);
  std::string thumb = MakeThumb(dlg, dib, 1, wbf, FALSE, folder);
  WmQueueFile(thumb, s.onCancel);
  // Only a new mark asks for the rectangle. A replaced one passes null and keeps the position it
  // had.
  if (rectOut)
    WmDefaultBitmapRect(s.a.paperWidth, s.a.paperHeight, s.a.margins[0], s.a.margins[1], s.a.margins[2],
                        s.a.margins[3], DibWidth(dib), static_cast<LONG>(DibHeight(dib)), rectOut);
  FreeDib(dib);
  SetField(r.Source, sizeof r.Source, wbf);
  SetField(r.Thumb, sizeof r.Thumb, thumb);
  return true;
}

void SelectWholeName(HWND dlg) {
  SendDlgItemMessageA(dlg, kName, EM_SETSEL, 0, -1);
  SetFocus(GetDlgItem(dlg, kName));
}

}  // namespace

BOOL WmAddOrReplaceMark(HWND dlg, WmAddDeleteState& s);

// Replaces the user mark with the typed name, or appends a new one. FALSE means that the array and
// its records are unchanged and, where a message applies, it has been shown. OnOk uses it too, so
// it checks everything again instead of relying on the button states.
BOOL WmAddOrReplaceMark(HWND dlg, WmAddDeleteState& s) {
  const std::string name = WmTruncateText(DlgText(dlg, kName), 30);
  const std::string field = DlgText(dlg, kField);
  const bool text = TextMode(dlg);
  const std::string folder = ThumbFolder(s.a);
  if (IsBuiltInName(s, name)) {
    ResMessage(dlg, s.a.resources, 8036, 8065);
    return FALSE;
  }
  int found = FindUserRecord(s, name);
  if (found >= 0) {
    // The record changes only once its new files exist.
    tagWATERSET r = s.a.records[found];
    int entry = ListEntryOf(dlg, found);
    // LB_SETCURSEL sends no LBN_SELCHANGE, so the name and field just typed are not overwritten
    // with the stored ones.
    if (entry >= 0) SendDlgItemMessageA(dlg, kList, LB_SETCURSEL, entry, 0);
    s.a.selected = found;
    // Asks only if the content differs from the stored one; Cancel leaves the record as it was.
    if (field != (text ? RecText(r) : RecSource(r)) &&
        ResMessage(dlg, s.a.resources, 8018, 8021, MB_OKCANCEL) == IDCANCEL)
      return FALSE;
    SelectWholeName(dlg);
    // Defaults are applied only when the kind changes between text and bitmap. A mark that keeps
    // its kind keeps its font, colour and angle.
    const bool wasText = !r.IsBitmap && !r.BuiltIn;
    if (!text) {
      LPBITMAPINFOHEADER dib = nullptr;
      if (!LoadFieldBitmap(dlg, s, field, &dib)) return FALSE;
      std::string thumb = MakeThumb(dlg, dib, 8, field, SmallDibExists(field.c_str(), folder.c_str()), folder);
      // Just the thumbnail is queued. The bitmap itself is the user's own file and must survive
      // Cancel.
      WmQueueFile(thumb, s.onCancel);
      FreeDib(dib);
      if (wasText) WmSetBitmapDefaults(r);
      SetField(r.Source, sizeof r.Source, field);
      SetField(r.Thumb, sizeof r.Thumb, thumb);
      StoreSourceStamp(r);
      r.Flags = 1;
      r.IsBitmap = 1;
      s.a.records[found] = r;
      return TRUE;
    }
    if (!wasText) WmSetTextDefaults(r);
    r.Flags = 1;
    // Text and look must be complete before MakeTextFiles, since the bitmap is drawn from this
    // copy of the record.
    SetField(r.Text, sizeof r.Text, WmTruncateText(field, 62));
    if (!MakeTextFiles(dlg, s, r, folder, nullptr)) return FALSE;
    StoreSourceStamp(r);
    r.IsBitmap = 0;
    r.Flags = 1;
    s.a.records[found] = r;
    return TRUE;
  }

  if (s.userCount >= s.a.maxUser) {
    ResMessage(dlg, s.a.resources, 8036, 8053);
    return FALSE;
  }
  // The new record and its files first; the list takes it once they exist.
  const int index = s.a.count;
  tagWATERSET r;
  WmInitNewMark(r, index, name);
  LONG rect[4] = {0, 0, 0, 0};
  if (!text) {
    LPBITMAPINFOHEADER dib = nullptr;
    if (!LoadFieldBitmap(dlg, s, field, &dib)) return FALSE;
    const std::string thumb =
        MakeThumb(dlg, dib, 8, field, SmallDibExists(field.c_str(), folder.c_str()), folder);
    WmQueueFile(thumb, s.onCancel);
    WmDefaultBitmapRect(s.a.paperWidth, s.a.paperHeight, s.a.margins[0], s.a.margins[1], s.a.margins[2],
                        s.a.margins[3], DibWidth(dib), static_cast<LONG>(DibHeight(dib)), rect);
    FreeDib(dib);
    SetField(r.Source, sizeof r.Source, field);
    SetField(r.Thumb, sizeof r.Thumb, thumb);
    std::memcpy(r.Rect, rect, sizeof rect);
    // Does not touch Source, Thumb or Rect, so it may follow them.
    WmSetBitmapDefaults(r);
  } else {
    SetField(r.Text, sizeof r.Text, WmTruncateText(field, 62));
    WmSetTextDefaults(r);
    if (!MakeTextFiles(dlg, s, r, folder, rect)) return FALSE;
    std::memcpy(r.Rect, rect, sizeof rect);
  }
  StoreSourceStamp(r);
  // The larger array is filled before the old one is freed. If it cannot be allocated the records
  // stay intact, and the files already made remain queued for EndWith.
  tagWATERSET* grown = NewRecords(static_cast<size_t>(s.a.count) + 1);
  if (!grown) return FALSE;
  if (s.a.count) std::memcpy(grown, s.a.records, sizeof(tagWATERSET) * s.a.count);
  FreeRecords(s.a.records);
  s.a.records = grown;
  s.a.records[index] = r;
  LRESULT at = SendDlgItemMessageA(dlg, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(RecName(r).c_str()));
  if (at >= 0) {
    // A new mark goes to the end of the array, so the item data of the existing entries stays
    // valid and the list need not be refilled.
    SendDlgItemMessageA(dlg, kList, LB_SETITEMDATA, at, index);
    SendDlgItemMessageA(dlg, kList, LB_SETCURSEL, at, 0);
  }
  SelectWholeName(dlg);
  ++s.userCount;
  ++s.a.count;
  return TRUE;
}

namespace {

// Removes the selected user mark from the array. Its files are neither deleted nor queued here.
void OnDelete(HWND dlg, WmAddDeleteState& s) {
  // Read before the boxes are emptied, because clearing the name runs OnNameChange, which drops
  // the list selection.
  const int index = SelectedRecord(dlg);
  // No selection gives -1, which is below the built-in count and therefore ends here as well.
  if (index < BuiltInCount(s) || index >= s.a.count) return;
  if (ResMessage(dlg, s.a.resources, 8020, 8019, MB_OKCANCEL) != IDOK) return;
  SetDlgItemTextA(dlg, kName, "");
  SetDlgItemTextA(dlg, kField, "");
  Enable(dlg, kDelete, false);
  tagWATERSET* shrunk = NewRecords(static_cast<size_t>(s.a.count) - 1);
  if (!shrunk) return;
  int k = 0;
  for (int i = 0; i < s.a.count; ++i) {
    if (i == index) continue;
    shrunk[k] = s.a.records[i];
    // Index must equal the position in the array, so the records behind the gap are renumbered:
    // after deleting 5, the old 6 becomes 5.
    shrunk[k].Index = static_cast<SHORT>(k);
    ++k;
  }
  FreeRecords(s.a.records);
  s.a.records = shrunk;
  --s.userCount;
  --s.a.count;
  // With tracked at 9, deleting 8 moves it to 8, deleting 9 sets the flag, and deleting 10 changes
  // nothing.
  if (index == s.tracked) s.chosenDeleted = true;
  else if (index < s.tracked) --s.tracked;
  FillList(dlg, s);
  SetFocus(GetDlgItem(dlg, kList));
  WmResetAddDelete(dlg);
}

void OnBrowse(HWND dlg, WmAddDeleteState& s) {
  char file[MAX_PATH];
  if (BrowseForBitmap(dlg, s.a.resources, file)) SetDlgItemTextA(dlg, kField, file);
}

// The single way out for OK and Cancel. Paths are compared without case, as Windows file names
// are. Replacing a text mark twice, for example, leaves the first pair of files unnamed, and OK
// deletes it.
void EndWith(HWND dlg, WmAddDeleteState& s, bool ok) {
  // After OK the files the records name are the caller's to store; those
  // made here that no record names any more (a look replaced again) go.
  if (ok) {
    WmFileList unnamed;
    for (const std::string& p : s.onCancel.paths) {
      bool named = false;
      for (int i = 0; i < s.a.count && !named; ++i)
        named = lstrcmpiA(RecThumb(s.a.records[i]).c_str(), p.c_str()) == 0 ||
                lstrcmpiA(RecSource(s.a.records[i]).c_str(), p.c_str()) == 0;
      if (!named) WmQueueFile(p, unnamed);
    }
    WmDeleteQueuedFiles(unnamed);
    s.onCancel.paths.clear();
  } else {
    WmDeleteQueuedFiles(s.onCancel);
  }
  WmRemoveTooltipHook(1);
  EndDialog(dlg, ok ? 1 : 0);
}

// With both boxes filled, OK first does what Add does and stays open if that fails. One filled box
// is refused with a message; two empty ones just close the dialog.
void OnOk(HWND dlg, WmAddDeleteState& s) {
  const int sel = SelectedRecord(dlg);
  const std::string name = DlgText(dlg, kName);
  const std::string field = DlgText(dlg, kField);
  bool added = false;
  if (!IsBlank(name) && !IsBlank(field)) {
    if (!WmAddOrReplaceMark(dlg, s)) {
      Enable(dlg, kAdd, true);
      SetFocus(GetDlgItem(dlg, kList));
      return;
    }
    added = true;
    // The mark just added or replaced is the chosen one.
    s.a.selected = SelectedRecord(dlg);
  } else if (!IsBlank(name)) {
    ResMessage(dlg, s.a.resources, 8036, 8067);
    return;
  } else if (!IsBlank(field)) {
    ResMessage(dlg, s.a.resources, 8036, 8066);
    return;
  }
  // With nothing added, the list selection wins. Otherwise the mark chosen at opening stays
  // chosen, at its moved index, or -1 if it was deleted.
  if (!added) s.a.selected = sel >= 0 ? sel : (s.chosenDeleted ? -1 : s.tracked);
  EndWith(dlg, s, true);
}

}  // namespace

INT_PTR CALLBACK WaterAddDeleteDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when DWLP_USER is still zero; they
  // get the default handling.
  WmAddDeleteState* s = msg == WM_INITDIALOG ? reinterpret_cast<WmAddDeleteState*>(lp) : StateOf(dlg);
  if (!s) return FALSE;
  switch (msg) {
    case WM_INITDIALOG:
      // Must come first: filling the controls below sends WM_COMMAND back to this procedure, which
      // needs the state.
      SetWindowLongPtrA(dlg, DWLP_USER, lp);
      s->linked = false;
      s->focusId = 0;
      s->chosenDeleted = false;
      s->tracked = s->a.selected;
      FillList(dlg, *s);
      // Runs after linked was cleared, since setting the focus here may turn it on again.
      WmResetAddDelete(dlg);
      WmCreateTooltips(dlg, s->a.resources, 1);
      // FALSE keeps the focus that WmResetAddDelete has set; TRUE would let the dialog manager
      // move it.
      return FALSE;
    case WM_NOTIFY:
      WmOnTooltipNotify(reinterpret_cast<NMHDR*>(lp), s->a.resources, 1);
      return FALSE;
    case WM_HELP:
    case WM_CONTEXTMENU:
      WmContextHelp(dlg, msg, wp, lp, s->a.helpFile, 1);
      return TRUE;
    case WM_CLOSE:
      EndWith(dlg, *s, false);
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wp), code = HIWORD(wp);
      switch (id) {
        case kName:
          if (code == EN_SETFOCUS) {
            if (TextMode(dlg) && DlgText(dlg, kName).empty() && DlgText(dlg, kField).empty()) s->linked = true;
            s->focusId = kName;
          } else if (code == EN_KILLFOCUS) {
            // Mirroring ends when the box is left, so the user can then change one box without the
            // other.
            if (s->linked) {
              s->linked = false;
              s->focusId = 0;
            }
          } else if (code == EN_CHANGE) {
            OnNameChange(dlg, *s);
          }
          return TRUE;
        case kField:
          if (code == EN_SETFOCUS) {
            if (TextMode(dlg) && DlgText(dlg, kName).empty() && DlgText(dlg, kField).empty()) s->linked = true;
            s->focusId = kField;
          } else if (code == EN_KILLFOCUS) {
            s->linked = false;
          } else if (code == EN_CHANGE) {
            OnFieldChange(dlg, *s);
          }
          return TRUE;
        case kList:
          if (code == LBN_SELCHANGE) {
            int r = SelectedRecord(dlg);
            if (r >= 0 && r < s->a.count) {
              SetDlgItemTextA(dlg, kName, RecName(s->a.records[r]).c_str());
              ShowRecord(dlg, s->a.records[r]);
              Enable(dlg, kDelete, true);
              // Comes last because setting the name and field above can enable Add through their
              // change handlers.
              Enable(dlg, kAdd, false);
            }
          }
          return TRUE;
        case kTextMode:
        case kBitmapMode:
          if (code == BN_CLICKED) {
            int r = SelectedRecord(dlg);
            const tagWATERSET* rec = r >= 0 && r < s->a.count ? &s->a.records[r] : nullptr;
            // Switching the mode shows the selected mark's content again only if it is of that
            // kind; otherwise the field starts empty.
            if (id == kTextMode) ShowMode(dlg, true, rec && !rec->IsBitmap ? RecText(*rec) : std::string());
            else ShowMode(dlg, false, rec && rec->IsBitmap ? RecSource(*rec) : std::string());
          }
          return TRUE;
        case kBrowse:
          if (code == BN_CLICKED) OnBrowse(dlg, *s);
          return TRUE;
        case kAdd:
          if (code == BN_CLICKED) {
            if (WmAddOrReplaceMark(dlg, *s)) {
              Enable(dlg, kAdd, false);
              Enable(dlg, kDelete, false);
              // The name is now wholly selected and has the focus, so typing replaces it. Linking
              // makes the old text follow, although neither box is empty.
              if (TextMode(dlg)) s->linked = true;
            } else {
              Enable(dlg, kAdd, true);
              SetFocus(GetDlgItem(dlg, kList));
            }
          }
          return TRUE;
        case kDelete:
          if (code == BN_CLICKED) OnDelete(dlg, *s);
          return TRUE;
        case kHelp:
          if (code == BN_CLICKED) WinHelpA(dlg, s->a.helpFile.c_str(), HELP_CONTEXT, 5632);
          return TRUE;
        case IDOK:
        // Close keeps the changes just as OK does; IDCANCEL and WM_CLOSE discard the new files.
        case kClose:
          if (code == BN_CLICKED) OnOk(dlg, *s);
          return TRUE;
        case IDCANCEL:
          EndWith(dlg, *s, false);
          return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}

// Runs the add/delete dialog on the copied arguments; true after OK.
bool RunAddDelete(HWND owner, WmArguments& a, int* userCount) {
  WmAddDeleteState s;
  s.a = a;
  for (int i = 0; i < s.a.count; ++i)
    if (!s.a.records[i].BuiltIn) ++s.userCount;
  // Built-in records come first: the user's are the last userCount ones.
  INT_PTR r = DialogBoxParamA(s.a.resources, MAKEINTRESOURCEA(kAddDeleteTemplate), owner, WaterAddDeleteDlgProc,
                              reinterpret_cast<LPARAM>(&s));
  // Copied back after Cancel too, because adding or deleting may have freed the array that the
  // caller's pointer referred to.
  a = s.a;
  *userCount = s.userCount;
  return r == 1;
}

}  // namespace kv::mark
