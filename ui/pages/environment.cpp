// The environment dialog (template 2500): the folder for the driver's
// temporary files, chosen with a drive list and a folder list of its own,
// the status monitor switch, two job options and the status monitor's
// settings. It edits the sheet's copy only; the Utility page stores the
// folder and the monitor switch when the sheet is applied. The process's
// current folder, which the folder list moves while the user navigates, is
// restored when the dialog closes.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ui/pages/kvutility.h"
#include "ui/services/kvuievents.h"

namespace {

// Lets the user walk drives and folders by moving the process's current folder and refilling an
// owner-drawn list from it. Init fills the controls from the page state and devmode, and Command
// routes clicks to DriveChosen, FolderOpened or Accept. Each list item carries its depth and kind
// in its item data; SelectedPath and FolderOpened rebuild paths from these, and DriveDirDrawItem
// takes indent and picture from them. Accept copies the edits back, while Cancel leaves them. The
// EnvDialog made at WM_INITDIALOG hangs on the page state and is freed at WM_DESTROY.
enum : int {
  kOption = 2501,
  kPathText = 2503,
  kHelp = 2504,
  kDrives = 2505,
  kFolders = 2506,
  kWork = 2507,
  kMonitor = 2508,
  kFlag = 2511,
  kMonitorSettings = 2512,
};
// Kinds kept in the high word of an item's data; the low word is the depth, or the drive number in
// the drive list. The values also select pictures by subtraction: kCurrentFolder 12 less
// kSubfolder 10 gives FolderBitmaps[2], so renumbering them changes the drawing.
enum : WORD { kFixedDrive = 3, kSubfolder = 10, kPathFolder = 11, kCurrentFolder = 12 };

const KVTIPENTRY kTips[] = {{2501, 3400}, {2506, 3401}, {2505, 3402}, {2508, 3403},
                            {2512, 3405}, {2511, 3406}, {2513, 3407}};

// The dialog's own state while it is open.
struct EnvDialog {
  // Stays empty when the folder could not be read; both places that restore it test the first
  // character for that.
  char savedFolder[MAX_PATH] = {};  // the process's current folder at opening
};

// Null when the page has no state, which EnvDlgProc treats like a dialog without an EnvDialog.
KVUTILITYSTATE* Utility(HWND dialog) {
  tagUIPAGESTATE* state = KVPageState(KVPageRecord(dialog));
  return state ? &state->utility : nullptr;
}

// Serves list boxes and combo boxes alike, since the caller passes the matching pair of length and
// text messages. A bad index makes the length negative and gives an empty string.
std::string ItemText(HWND list, UINT getLength, UINT getText, WPARAM index) {
  const LRESULT n = SendMessageA(list, getLength, index, 0);
  if (n < 0) return {};
  // One byte more than the length, because the text message also writes the terminating null.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  SendMessageA(list, getText, index, reinterpret_cast<LPARAM>(text.data()));
  // Cuts off that null, and any surplus where the control reported a length greater than the text.
  text.resize(std::strlen(text.c_str()));
  return text;
}
std::string ListText(HWND list, int index) { return ItemText(list, LB_GETTEXTLEN, LB_GETTEXT, static_cast<WPARAM>(index)); }
std::string WindowText(HWND w) {
  char text[MAX_PATH + 2] = {};
  GetWindowTextA(w, text, sizeof text);
  return text;
}

// The cast to unsigned char matters: tolower is undefined for negative values, which accented ANSI
// letters have where char is signed.
void Lower(std::string* s) {
  for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Init and Accept share this test, so the switch is stored under the same condition that lets Init
// show its value.
bool IsMonitorState(INT s) { return s == 2 || s == 3 || s == 4; }

// Tests bit 0x0800 of the capabilities. Without an instance or header the monitor counts as
// present.
bool MonitorRemoved(const _CBSTRUC* cb) {
  const tagDATHEADER* h = cb->lpInstance ? cb->lpInstance->datHeader : nullptr;
  return h && ((h->capabilities >> 8) & 0x08);
}

std::string CurrentFolder() {
  char folder[MAX_PATH] = {};
  const DWORD n = GetCurrentDirectoryA(sizeof folder, folder);
  // When the buffer is too small the call returns the size needed instead of failing with 0, so
  // both ends of the range are checked.
  return n > 0 && n < sizeof folder ? std::string(folder) : std::string();
}

}  // namespace

// Uses the work list box as scratch space: Windows lists the drives there, and the fixed ones are
// copied to the combo box. The drive argument counts from 0 for a, so 2 selects c; a number that
// matches no listed drive selects nothing.
void DriveListInitialize(HWND combo, HWND work, HWND /*dialog*/, INT drive) {
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  SendMessageA(work, LB_RESETCONTENT, 0, 0);
  SendMessageA(work, LB_DIR, DDL_DRIVES | DDL_EXCLUSIVE, reinterpret_cast<LPARAM>("*"));
  const LRESULT count = SendMessageA(work, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const std::string entry = ListText(work, static_cast<int>(i));
    // Drives arrive in the form "[-c-]", so the letter is at index 2.
    if (entry.size() < 4 || entry[0] != '[') continue;
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(entry[2])));
    if (letter < 'a' || letter > 'z') continue;
    const char root[4] = {letter, ':', '\\', '\0'};
    if (GetDriveTypeA(root) != DRIVE_FIXED) continue;
    char text[8];
    // DriveChosen takes the first two characters of this text as the drive, so it must keep
    // starting with letter and colon.
    std::snprintf(text, sizeof text, "%c%s", letter, ":  ");
    const LRESULT at = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (at < 0) continue;
    // For drive c this stores 2 in the low word and 3 in the high word. The index comes from the
    // insertion, not the loop, as skipped entries make the two differ.
    SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), MAKELONG(letter - 'a', kFixedDrive));
    if (letter - 'a' == drive) SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
  }
}

// Lists the elements of the path one step deeper each, then the subfolders below the last. For
// "c:\work\tmp" the items are "c:\", "work" and "tmp" at depths 0, 1 and 2, with subfolders at
// depth 3. A null folder is handled as an empty path.
void DirectoryListInitialize(HWND list, HWND work, LPCSTR folder) {
  std::string path = folder ? folder : "";
  // "c:\" becomes "c:", so that the search pattern and the full names below can add their own
  // backslash without doubling it.
  if (path.size() > 1 && path.back() == '\\') path.pop_back();
  SendMessageA(list, WM_SETREDRAW, FALSE, 0);
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  SendMessageA(work, LB_RESETCONTENT, 0, 0);
  Lower(&path);
  // The list box's window text serves as storage for the shown path; FolderOpened reads it back to
  // build its target.
  SetWindowTextA(list, path.c_str());
  // The path's elements: the first keeps its backslash ("c:\").
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = path.find('\\', start);
    std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (parts.empty()) part += "\\";
    if (!part.empty() && part != "\\") parts.push_back(part);
    else if (parts.empty()) parts.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // At least 0, since the first pass of the loop adds an element even for an empty path.
  const int last = static_cast<int>(parts.size()) - 1;
  for (int i = 0; i <= last; ++i) {
    // Elements must stay in path order at the head of the list: the selection below uses the depth
    // as an index, and SelectedPath walks upward through them. A sorting list box would break
    // both.
    const LRESULT at = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(parts[static_cast<size_t>(i)].c_str()));
    SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(at), MAKELONG(i, i == last ? kCurrentFolder : kPathFolder));
  }
  // Its writable subfolders.
  char pattern[MAX_PATH + 8];
  std::snprintf(pattern, sizeof pattern, "%s\\*.*", path.c_str());
  // The exclusive flag keeps plain files out, and hidden folders are included. Folders come back
  // in square brackets.
  SendMessageA(work, LB_DIR, DDL_EXCLUSIVE | DDL_DIRECTORY | DDL_HIDDEN, reinterpret_cast<LPARAM>(pattern));
  const LRESULT count = SendMessageA(work, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    std::string entry = ListText(work, static_cast<int>(i));
    if (entry.size() < 3 || entry.front() != '[' || entry.back() != ']') continue;
    // "[tmp]" becomes "tmp". The next test drops "..", and with it any folder whose name begins
    // with a dot.
    entry = entry.substr(1, entry.size() - 2);
    if (entry.empty() || entry[0] == '.' ) continue;
    char full[2 * MAX_PATH];
    std::snprintf(full, sizeof full, "%s\\%s", path.c_str(), entry.c_str());
    const DWORD a = GetFileAttributesA(full);
    // Folders whose attributes cannot be read are left out along with the read-only ones.
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_READONLY)) continue;
    const LRESULT at = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
    SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(at), MAKELONG(last + 1, kSubfolder));
  }
  SendMessageA(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
  RECT client{};
  GetClientRect(list, &client);
  const LRESULT itemHeight = SendMessageA(list, LB_GETITEMHEIGHT, 0, 0);
  const LRESULT items = SendMessageA(list, LB_GETCOUNT, 0, 0);
  // Scrolls only when the items do not fit, putting the current folder's parent at the top: with
  // last at 5 the top item is 4.
  if (itemHeight > 0 && items * itemHeight > client.bottom - client.top)
    SendMessageA(list, LB_SETTOPINDEX, static_cast<WPARAM>(last > 1 ? last - 1 : 0), 0);
  // Selecting by message sends no LBN_SELCHANGE, so callers must refresh the path text themselves
  // with UpdateDirText.
  SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(last < 0 ? 0 : last), 0);
}

namespace {

// The folder of the list's selection: the selected item below the path
// elements above it; a bare drive keeps its backslash.
std::string SelectedPath(HWND dialog) {
  HWND list = GetDlgItem(dialog, kFolders);
  const LRESULT sel = SendMessageA(list, LB_GETCURSEL, 0, 0);
  if (sel < 0) return {};
  std::vector<std::string> parts;
  // Walks up from the selection and skips sibling subfolders by their kind. With "c:\", "work",
  // "logs", "old" and "old" selected, it collects "old", "work", "c:\" and joins them in reverse
  // to "c:\work\old".
  for (LRESULT i = sel; i >= 0; --i) {
    const WORD kind = HIWORD(SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0));
    if (i == sel || kind == kPathFolder || kind == kCurrentFolder) parts.push_back(ListText(list, static_cast<int>(i)));
  }
  std::string path;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    path += *it;
    if (path.empty() || path.back() != '\\') path += '\\';
  }
  if (!path.empty()) path.pop_back();
  // The line above also strips the backslash of a bare drive, and "c:" alone would mean the
  // current folder on that drive rather than its root.
  if (path.size() == 2 && path[1] == ':') path += '\\';
  return path;
}

// Refills the folder list from the process's current folder.
void ShowCurrentFolder(HWND dialog, bool toTop) {
  // Reads the folder back from the system instead of taking it from the caller; if that fails, the
  // list keeps its contents.
  const std::string folder = CurrentFolder();
  if (folder.empty()) return;
  DirectoryListInitialize(GetDlgItem(dialog, kFolders), GetDlgItem(dialog, kWork), folder.c_str());
  // Must follow the refill, which sets a scroll position of its own.
  if (toTop) SendDlgItemMessageA(dialog, kFolders, LB_SETTOPINDEX, 0, 0);
  UpdateDirText(dialog);
}

void DriveChosen(HWND dialog) {
  HWND combo = GetDlgItem(dialog, kDrives);
  const LRESULT sel = SendMessageA(combo, CB_GETCURSEL, 0, 0);
  if (sel < 0) return;
  const std::string text = ItemText(combo, CB_GETLBTEXTLEN, CB_GETLBTEXT, static_cast<WPARAM>(sel));
  if (text.size() < 2) return;
  const std::string previous = CurrentFolder();
  // The item text "c:  " is cut to "c:" and becomes "c:\".
  const std::string root = text.substr(0, 2) + "\\";
  // A root that was entered but cannot be read back counts as a failure too, and the earlier
  // folder is then restored.
  if (SetCurrentDirectoryA(root.c_str()) && !CurrentFolder().empty()) ShowCurrentFolder(dialog, true);
  else if (!previous.empty()) SetCurrentDirectoryA(previous.c_str());
}

// Opens the double-clicked item by making it the process's current folder and refilling the list
// from there. If the folder cannot be entered, list and path stay as they are.
void FolderOpened(HWND dialog) {
  HWND list = GetDlgItem(dialog, kFolders);
  const LRESULT sel = SendMessageA(list, LB_GETCURSEL, 0, 0);
  if (sel < 0) return;
  const DWORD data = static_cast<DWORD>(SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
  const WORD kind = HIWORD(data), depth = LOWORD(data);
  if (kind == kCurrentFolder) return;
  const std::string shown = WindowText(list);
  std::string target;
  if (kind == kPathFolder && depth > 0) {
    // The shown path cut after that element.
    size_t at = 0;
    // Finds the backslash that ends the element. With "c:\work\tmp" and depth 1 it stops at 2,
    // then at 7, and the cut leaves "c:\work".
    for (WORD k = 0; k <= depth && at != std::string::npos; ++k) at = shown.find('\\', at + (k ? 1 : 0));
    target = at == std::string::npos ? shown : shown.substr(0, at);
  } else if (kind == kSubfolder) {
    // Below the folder the list shows, wherever the current folder is.
    target = shown + (shown.empty() || shown.back() == '\\' ? "" : "\\") + ListText(list, static_cast<int>(sel));
  } else {
    // The drive element at depth 0 is used as shown, because its text "c:\" already carries the
    // backslash a root needs.
    target = ListText(list, static_cast<int>(sel));
  }
  if (SetCurrentDirectoryA(target.c_str())) ShowCurrentFolder(dialog, false);
}

// Clears each handle after deleting it, so the second call at WM_DESTROY, after Close has run,
// finds nothing left to delete.
void DeleteBitmaps(KVUTILITYSTATE* u) {
  for (HBITMAP& b : u->DriveBitmaps)
    if (b) DeleteObject(b), b = nullptr;
  for (HBITMAP& b : u->FolderBitmaps)
    if (b) DeleteObject(b), b = nullptr;
}

// Shared by OK and Cancel. The EnvDialog is not freed here; WM_DESTROY still reads it and then
// deletes it.
void Close(HWND dialog, KVUTILITYSTATE* u, EnvDialog* d, INT_PTR result) {
  DeleteBitmaps(u);
  KVTTRemoveHook(KV_TT_ENVIRONMENT);
  if (d->savedFolder[0]) SetCurrentDirectoryA(d->savedFolder);
  EndDialog(dialog, result);
}

void Init(HWND dialog, _CBSTRUC* cb, EnvDialog* d) {
  KVUTILITYSTATE* u = &KVPageState(cb)->utility;
  tagKVDEVMODE* dm = cb->lpDevmode;
  // Must come before the SetCurrentDirectoryA call below, or the dialog's starting folder would be
  // restored instead of the process's own.
  std::snprintf(d->savedFolder, sizeof d->savedFolder, "%s", CurrentFolder().c_str());
  // A working copy: clicks on the option change this value, and Accept writes it to the devmode,
  // so Cancel drops the change.
  u->ExtOptionsEdit = dm->defaultOptions;
  char line[260];
  const INT s = MakeSTMParameter(line, cb->hPrinter, KV_STM_PROBE, nullptr);
  CheckDlgButton(dialog, kOption, (u->ExtOptionsEdit & 0x100) ? BST_CHECKED : BST_UNCHECKED);
  HWND monitor = GetDlgItem(dialog, kMonitor);
  if (MonitorRemoved(cb)) {
    ShowWindow(monitor, SW_HIDE);
    EnableWindow(monitor, FALSE);
  } else {
    ShowWindow(monitor, SW_SHOW);
    EnableWindow(monitor, TRUE);
    if (IsMonitorState(s)) {
      CheckDlgButton(dialog, kMonitor, (u->PmFlags & 1) ? BST_CHECKED : BST_UNCHECKED);
    } else {
      CheckDlgButton(dialog, kMonitor, BST_UNCHECKED);
      EnableWindow(monitor, FALSE);
    }
    char driver[64];
    KVDriverNameA(dm, driver, sizeof driver);
    // Only greys the switch; its check mark still shows the stored setting, and Accept writes the
    // same value back.
    if (!ChkRegKey_Att(driver, nullptr)) EnableWindow(monitor, FALSE);
  }
  CheckDlgButton(dialog, kFlag, (dm->statusFlags & 1) ? BST_CHECKED : BST_UNCHECKED);
  const INT settings = KVMonitorStartState(cb->hPrinter, KV_STM_ENVIRONMENT);
  EnableWindow(GetDlgItem(dialog, kMonitorSettings), settings == 3 || settings == 4);
  // The resource numbers 2 to 6 and 10 to 12 equal the item kinds that DriveDirDrawItem maps to
  // these slots. A picture that fails to load stays null and its item is drawn without one.
  for (int i = 0; i < 5; ++i) u->DriveBitmaps[i] = LoadBitmapA(cb->hResModule, MAKEINTRESOURCEA(2 + i));
  for (int i = 0; i < 3; ++i) u->FolderBitmaps[i] = LoadBitmapA(cb->hResModule, MAKEINTRESOURCEA(10 + i));

  std::string path = u->TempPathEdit;
  // A path ending in a colon would name the drive's current folder, not its root.
  if (!path.empty() && path.back() == ':') path += '\\';
  if (SetCurrentDirectoryA(path.c_str())) {
    Lower(&path);
    // Relies on the lower-casing just above: "d:\temp" gives 3, while a capital letter would give
    // a negative number.
    DriveListInitialize(GetDlgItem(dialog, kDrives), GetDlgItem(dialog, kWork), dialog, path[0] - 'a');
  }
  DirectoryListInitialize(GetDlgItem(dialog, kFolders), GetDlgItem(dialog, kWork), path.c_str());
  UpdateDirText(dialog);
  // Runs after the monitor settings button was set, so that a failed check overrides the enabling
  // above.
  if (!ChkRegAtt())
    for (int id : {kDrives, kFolders, kMonitorSettings}) EnableWindow(GetDlgItem(dialog, id), FALSE);
  JnlDoCreateDialogTooltip(dialog);
}

void Accept(HWND dialog, _CBSTRUC* cb, EnvDialog* d) {
  KVUTILITYSTATE* u = &KVPageState(cb)->utility;
  // The folder as the spooler side will read it (a drive's root keeps its
  // backslash); one it would not use is refused.
  const std::string path = SelectedPath(dialog);
  // Checked before anything is stored, so a refusal leaves the dialog open and the settings
  // unchanged. The length must be below the buffer size to leave room for the terminating null.
  if (path.size() >= sizeof u->TempPathEdit || !KVTempFolderAcceptable(path.c_str())) {
    KVMessage(dialog, cb, 8098, 8014, MB_ICONERROR);
    return;
  }
  std::snprintf(u->TempPathEdit, sizeof u->TempPathEdit, "%s", path.c_str());
  u->TempPathChosen = TRUE;
  tagKVDEVMODE* dm = cb->lpDevmode;
  dm->defaultOptions = u->ExtOptionsEdit;
  char line[260];
  // Without a usable monitor the box was hidden or shown unchecked, so its state says nothing
  // about the setting; PmFlags then keeps its stored bit.
  if (!MonitorRemoved(cb) && IsMonitorState(MakeSTMParameter(line, cb->hPrinter, KV_STM_PROBE, nullptr))) {
    if (IsDlgButtonChecked(dialog, kMonitor) == BST_CHECKED) u->PmFlags = static_cast<WORD>(u->PmFlags | 1);
    else u->PmFlags = static_cast<WORD>(u->PmFlags & ~1u);
  }
  if (IsDlgButtonChecked(dialog, kFlag) == BST_CHECKED) dm->statusFlags = static_cast<WORD>(dm->statusFlags | 1);
  else dm->statusFlags = static_cast<WORD>(dm->statusFlags & ~1u);
  Close(dialog, u, d, 1);
}

void Command(HWND dialog, _CBSTRUC* cb, EnvDialog* d, int id, int code) {
  KVUTILITYSTATE* u = &KVPageState(cb)->utility;
  switch (id) {
    case kDrives:
      if (code == CBN_SELCHANGE) DriveChosen(dialog);
      break;
    case kFolders:
      // A double click moves the current folder, whereas a single click only updates the path
      // text. Accept therefore takes the folder from the selection, not from the current folder.
      if (code == LBN_DBLCLK) FolderOpened(dialog);
      else if (code == LBN_SELCHANGE) UpdateDirText(dialog);
      break;
    case kOption:
      if (IsDlgButtonChecked(dialog, kOption) == BST_CHECKED) u->ExtOptionsEdit = static_cast<WORD>(u->ExtOptionsEdit | 0x100);
      else u->ExtOptionsEdit = static_cast<WORD>(u->ExtOptionsEdit & ~0x100u);
      break;
    case kHelp:
      KVHelpTopic(dialog, cb, 2304);
      break;
    case kMonitorSettings: {
      char line[260];
      const INT s = MakeSTMParameter(line, cb->hPrinter, KV_STM_ENVIRONMENT, nullptr);
      // The command line is run only for states 3 and 4, as the test stops early otherwise.
      // WinExec reports success with a value above 31.
      if ((s != 3 && s != 4) || WinExec(line, SW_SHOW) < 32) KVMessage(dialog, cb, 8013, 8014, MB_ICONERROR);
      break;
    }
    case IDOK:
      Accept(dialog, cb, d);
      break;
    case IDCANCEL:
      Close(dialog, u, d, 0);
      break;
  }
}

}  // namespace

// Blanks the text when nothing is selected, since SelectedPath is then empty.
void UpdateDirText(HWND dialog) { SetDlgItemTextA(dialog, kPathText, SelectedPath(dialog).c_str()); }

// Draws the picture with the given colour replaced by dc's current background colour, so the
// caller must set that background first. The bitmap must not be selected into another device
// context during the call.
void KV_TransparentBlt(HDC dc, int x, int y, HBITMAP bitmap, COLORREF colour) {
  if (!dc || !bitmap) return;
  BITMAP bm{};
  GetObjectA(bitmap, sizeof bm, &bm);
  const int w = bm.bmWidth, h = bm.bmHeight;
  HDC source = CreateCompatibleDC(dc);
  HDC mask = CreateCompatibleDC(dc);
  HDC work = CreateCompatibleDC(dc);
  HBITMAP maskBits = CreateBitmap(w, h, 1, 1, nullptr);
  HBITMAP workBits = CreateCompatibleBitmap(dc, w, h);
  HGDIOBJ oldSource = SelectObject(source, bitmap);
  HGDIOBJ oldMask = SelectObject(mask, maskBits);
  HGDIOBJ oldWork = SelectObject(work, workBits);
  // White in the mask where the picture has the transparent colour (the
  // colour is given to both contexts of the copy).
  SetBkColor(source, colour);
  SetBkColor(mask, colour);
  BitBlt(mask, 0, 0, w, h, source, 0, 0, SRCCOPY);
  BitBlt(work, 0, 0, w, h, source, 0, 0, SRCCOPY);
  HBRUSH brush = CreateSolidBrush(GetBkColor(dc));
  HGDIOBJ oldBrush = SelectObject(work, brush);
  // Copying a one-bit mask to a colour context turns its white into the background colour and its
  // black into the text colour. White and black here keep the mask exact for the raster operation.
  SetBkColor(work, RGB(255, 255, 255));
  SetTextColor(work, RGB(0, 0, 0));
  // Takes the brush where the mask is white and keeps the picture where it is black, so the
  // transparent area gets the background colour.
  BitBlt(work, 0, 0, w, h, mask, 0, 0, 0xE20746);
  BitBlt(dc, x, y, w, h, work, 0, 0, SRCCOPY);
  SelectObject(work, oldBrush);
  DeleteObject(brush);
  // The old bitmaps go back in before the deletes below, because GDI does not delete a bitmap that
  // is still selected.
  SelectObject(work, oldWork);
  SelectObject(mask, oldMask);
  SelectObject(source, oldSource);
  DeleteObject(workBits);
  DeleteObject(maskBits);
  DeleteDC(work);
  DeleteDC(mask);
  DeleteDC(source);
}

// Paints one row of the drive or folder list, with combo telling which. A negative itemID, as sent
// for focus on an empty list, draws nothing.
void DriveDirDrawItem(const DRAWITEMSTRUCT* item, INT combo, tagKVDEVMODE* /*devmode*/, tagUIInstanceInfo* data) {
  if (!item || !item->hDC || static_cast<int>(item->itemID) < 0) return;
  // The cast needs data to be the instance inside a tagUIInstanceSheet; any other instance would
  // give a wrong address for the pictures.
  const KVUTILITYSTATE* u = data ? &reinterpret_cast<tagUIInstanceSheet*>(data)->page.utility : nullptr;
  if (item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)) {
    char text[MAX_PATH] = {};
    KVListItemText(item, text, sizeof text);
    const DWORD itemData = static_cast<DWORD>(item->itemData);
    const WORD kind = HIWORD(itemData), depth = LOWORD(itemData);
    HBITMAP picture = nullptr;
    if (u && combo && kind >= 2 && kind <= 6) picture = u->DriveBitmaps[kind - 2];
    if (u && !combo && kind >= kSubfolder && kind <= kCurrentFolder) picture = u->FolderBitmaps[kind - kSubfolder];
    const bool selected = (item->itemState & ODS_SELECTED) != 0;
    HDC dc = item->hDC;
    const COLORREF oldText = SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    const COLORREF oldBack = SetBkColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const RECT& r = item->rcItem;
    HBRUSH back = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
    // The whole row gets the window colour, even when selected; the highlight covers just the text
    // box and the picture's transparent parts.
    FillRect(dc, &r, back);
    DeleteObject(back);
    // Four pixels a level plus a margin of four: depth 2 starts at 12. In the drive list the low
    // word is a drive number, so no indent is taken from it.
    const int indent = combo ? 0 : depth * 4 + 4;
    BITMAP bm{};
    if (picture) GetObjectA(picture, sizeof bm, &bm);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    const int textX = r.left + indent + bm.bmWidth + 4;
    SIZE extent{};
    GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &extent);
    const RECT textBox{textX - 1, r.top, textX + extent.cx + 1, r.bottom};
    ExtTextOutA(dc, textX, (r.top + r.bottom - tm.tmHeight) / 2, ETO_OPAQUE | ETO_CLIPPED, &textBox, text,
                static_cast<UINT>(std::strlen(text)), nullptr);
    // Pure blue is the transparent colour. The call must precede the restoring of the background
    // below, which it uses as its fill.
    if (picture) KV_TransparentBlt(dc, r.left + indent, (r.top + r.bottom - bm.bmHeight) / 2, picture, RGB(0, 0, 0xFF));
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBack);
  }
  // DrawFocusRect inverts pixels, so a focus change alone toggles the rectangle, while a full
  // repaint of a focused row needs it drawn again.
  if ((item->itemAction & ODA_FOCUS) || (item->itemState & ODS_FOCUS)) DrawFocusRect(item->hDC, &item->rcItem);
}

INT_PTR CALLBACK EnvDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    _CBSTRUC* cb = KVDialogInit(dialog, lParam);
    if (!cb || !cb->lpInstance || !cb->lpDevmode) return TRUE;
    auto* d = new EnvDialog;
    // Stored before Init runs, because filling the controls can send messages back to this
    // procedure, which ignores them without an EnvDialog.
    KVPageState(cb)->utility.EnvironmentDialog = d;
    Init(dialog, cb, d);
    return TRUE;
  }
  _CBSTRUC* cb = KVPageRecord(dialog);
  KVUTILITYSTATE* u = Utility(dialog);
  auto* d = u ? static_cast<EnvDialog*>(u->EnvironmentDialog) : nullptr;
  // Covers messages before WM_INITDIALOG, after WM_DESTROY, and in a dialog whose setup stopped
  // for lack of an instance or devmode.
  if (!cb || !d) return FALSE;
  switch (message) {
    case WM_COMMAND:
      Command(dialog, cb, d, LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (!item) return FALSE;
      if (item->CtlType == ODT_COMBOBOX) DriveDirDrawItem(item, 1, cb->lpDevmode, cb->lpInstance);
      else if (item->CtlType == ODT_LISTBOX) DriveDirDrawItem(item, 0, cb->lpDevmode, cb->lpInstance);
      return TRUE;
    }
    case WM_MEASUREITEM: {
      auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      if (!m || m->CtlID != kDrives) return FALSE;
      m->itemHeight = static_cast<UINT>(GetTextHeight(GetDlgItem(dialog, kDrives)));
      return TRUE;
    }
    case WM_NOTIFY:
      if (KVTTAnswer(reinterpret_cast<NMHDR*>(lParam), cb->hResModule, KV_TT_ENVIRONMENT, kTips,
                     sizeof kTips / sizeof kTips[0]))
        return TRUE;
      return FALSE;
    case WM_HELP:
    case WM_CONTEXTMENU:
      KVContextHelp(dialog, message, lParam, cb, JNLDlgHelpIDs);
      return TRUE;
    case WM_DESTROY:
      // A dialog closed by its owner still gives the folder back.
      if (d->savedFolder[0]) SetCurrentDirectoryA(d->savedFolder);
      DeleteBitmaps(u);
      // Cleared so that messages arriving after this one find no EnvDialog instead of a freed one.
      u->EnvironmentDialog = nullptr;
      delete d;
      return FALSE;
  }
  return FALSE;
}
