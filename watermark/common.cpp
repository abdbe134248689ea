// What both watermark dialogs share: record arrays, resource strings and
// message boxes, text helpers.
#include <cstring>

#include "watermark/dialogs.h"

namespace kv::mark {

// Helpers that pass the dialogs' records around as plain locked pointers and wrap the Win32 calls
// both dialogs make. No handle is kept beside a record array: FreeRecords gets it back from the
// pointer, so it must be given the start of the block, as NewRecords returned it.
tagWATERSET* NewRecords(size_t count) {
  // An array of no records is still a block, so that an emptied list is
  // told apart from a cancelled dialog.
  HGLOBAL h = GlobalAlloc(GHND, (count ? count : 1) * sizeof(tagWATERSET));
  if (!h) return nullptr;
  void* p = GlobalLock(h);
  if (!p) GlobalFree(h);
  return static_cast<tagWATERSET*>(p);
}

void FreeRecords(tagWATERSET* records) {
  if (!records) return;
  HGLOBAL h = GlobalHandle(records);
  if (!h) return;
  GlobalUnlock(h);
  GlobalFree(h);
}

std::string ResString(HINSTANCE resources, UINT id) {
  char buffer[512] = {};
  // A missing string gives n = 0 and so an empty result; a long one is cut to 511 bytes.
  int n = LoadStringA(resources, id, buffer, sizeof buffer);
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

bool BrowseForBitmap(HWND owner, HINSTANCE resources, char (&file)[MAX_PATH]) {
  file[0] = '\0';
  char title[64] = {};
  SetField(title, sizeof title, ResString(resources, 8035));
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  // The list must end in two zero bytes; the literal's own terminator is the second.
  ofn.lpstrFilter = "BMP Files(*.bmp)\0*.bmp\0DIB Files(*.dib)\0*.dib\0All Files(*.*)\0*.*\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrInitialDir = "";
  ofn.lpstrTitle = title;
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  ofn.lpstrDefExt = "bmp";
  return GetOpenFileNameA(&ofn) != 0;
}

int ResMessage(HWND owner, HINSTANCE resources, UINT caption, UINT text, UINT flags) {
  return MessageBoxA(owner, ResString(resources, text).c_str(), ResString(resources, caption).c_str(), flags);
}

std::string DlgText(HWND dlg, int id) {
  char buffer[512] = {};
  GetDlgItemTextA(dlg, id, buffer, sizeof buffer);
  return buffer;
}

bool IsBlank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

std::string WmTruncateText(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  size_t i = 0;
  while (i < n) {
    // With n = 3 and two double-byte characters, the second would end at byte 4, so the loop stops
    // at i = 2.
    size_t step = IsDBCSLeadByte(static_cast<BYTE>(s[i])) ? 2 : 1;
    if (i + step > n) break;
    i += step;
  }
  return s.substr(0, i);
}

std::string ThumbFolder(const WmArguments& a) {
  // Without records the empty path makes WmGetFolder fall back to the Windows folder.
  return WmGetFolder(a.records && a.count > 0 ? RecThumb(a.records[0]) : std::string());
}

}  // namespace kv::mark
