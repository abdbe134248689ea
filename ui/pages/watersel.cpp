// The watermark group of the Layout page: the list of the watermark file's
// marks (built-in ones first, then the user's) with an entry for none, the
// chosen mark's settings in the devmode, the watermark library's settings
// and add/delete dialogs, the placement of the mark on the page and the
// default colours of the built-in marks.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ui/pages/kvlayout.h"
#include "ui/pages/kvpreview.h"

namespace {

constexpr int kList = 2422, kSettings = 2414, kAddDelete = 2409, kColourList = 2823;
constexpr UINT kNoneString = 1880;

void ReadError() { MessageBoxA(nullptr, "Open Error For Read .Wat", "Read Error", MB_OK); }

void Enable(HWND window, int id, bool on) {
  if (HWND c = GetDlgItem(window, id)) EnableWindow(c, on ? TRUE : FALSE);
}

// The file's records into data->watRecords (30 of them, counts in the data);
// false with no records and the user count 0.
bool ReadRecords(tagUIInstanceInfo* data, PTR_WMHEADER_99* header) {
  KVUIFree(data->watRecords);
  data->watRecords = nullptr;
  char path[KV_PATH_MAX];
  if (Get_WATName2(data->printer, path)) data->watRecords = KVLoadWatRecords(path, header);
  if (!data->watRecords) {
    data->watUserCount = 0;
    return false;
  }
  data->watBuiltInCount = static_cast<INT>(header->BuiltInCount);
  data->watUserCount = static_cast<INT>(header->UserCount);
  data->watTotalCount = data->watBuiltInCount + data->watUserCount;
  return true;
}

void DropRecords(tagUIInstanceInfo* data) {
  KVUIFree(data->watRecords);
  data->watRecords = nullptr;
}

// The files a record names that the watermark dialogs made for it: its
// thumbnail and a text mark's picture, ".SWB" and ".WBF" files of the driver
// files folder. A user's own bitmap and the built-in marks' bitmaps are not
// among them.
std::vector<std::string> MarkFiles(const tagWATERSET* records, int count, const std::string& folder) {
  std::vector<std::string> files;
  auto take = [&](const char* field, size_t size) {
    const std::string path(field, strnlen(field, size));
    // A file right inside the folder, with one of the two extensions.
    if (folder.empty() || path.size() <= folder.size() + 4 || path.find_first_of("/:", folder.size()) != std::string::npos ||
        path.find('\\', folder.size()) != std::string::npos ||
        lstrcmpiA(path.substr(0, folder.size()).c_str(), folder.c_str()) != 0)
      return;
    const char* ext = path.c_str() + path.size() - 4;
    if (lstrcmpiA(ext, ".SWB") == 0 || lstrcmpiA(ext, ".WBF") == 0) files.push_back(path);
  };
  for (int i = 0; records && i < count; ++i) {
    take(records[i].Thumb, sizeof records[i].Thumb);
    if (!records[i].IsBitmap && !records[i].BuiltIn) take(records[i].Source, sizeof records[i].Source);
  }
  return files;
}

// Deletes the mark files that `gone` names and `kept` does not.
void DeleteMarkFiles(const std::vector<std::string>& gone, const std::vector<std::string>& kept) {
  for (const std::string& f : gone) {
    bool named = false;
    for (const std::string& k : kept) named = named || lstrcmpiA(f.c_str(), k.c_str()) == 0;
    if (!named) DeleteFileA(f.c_str());
  }
}

// The colour-list entry of a built-in mark's letter (0 black).
int ColourEntry(char letter) {
  switch (letter) {
    case 'B': return 1;
    case 'A': return 2;
    case 'L': return 3;
    case 'F': return 4;
    case 'R': return 5;
    case 'Y': return 6;
    default: return 0;
  }
}

}  // namespace

INT DispLayWMData(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (!dm || !data) return 0;
  HWND list = GetDlgItem(page, kList);
  char none[64];
  KVLoadString(data->resModule, kNoneString, none, sizeof none);
  PTR_WMHEADER_99 header{};
  const bool read = ReadRecords(data, &header);
  if (list) {
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    LRESULT at = SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(none));
    SendMessageA(list, CB_SETITEMDATA, static_cast<WPARAM>(at), 0);
  }
  if (!read) {
    if (list) SendMessageA(list, CB_SETCURSEL, 0, 0);
    Enable(page, kSettings, false);
    Enable(page, kAddDelete, false);
    return 0;
  }
  if (list) {
    for (int i = 0; i < data->watTotalCount; ++i) {
      char name[KV_WATERMARK_NAME_MAX + 2];
      KVWatName(data->watRecords[i], name, sizeof name);
      LRESULT at = SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
      SendMessageA(list, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(i + 1));
    }
    SendMessageA(list, CB_SETCURSEL, (dm->wmFlags & 1) ? static_cast<WPARAM>(dm->wmIndex) + 1 : 0, 0);
  }
  DropRecords(data);
  return 1;
}

void WaterMarkCheck(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data, WPARAM /*wParam*/) {
  if (!dm || !data) return;
  HWND list = GetDlgItem(page, kList);
  const LRESULT s = list ? SendMessageA(list, CB_GETCURSEL, 0, 0) : CB_ERR;
  if (s == CB_ERR || s == 0) {
    Enable(page, kSettings, false);
    dm->wmFlags = static_cast<WORD>(dm->wmFlags & ~1u);
    if (s == CB_ERR && list) SetFocus(list);
  } else {
    dm->wmIndex = 0;
    Enable(page, kSettings, true);
    dm->wmFlags = static_cast<WORD>(dm->wmFlags | 1);
    SetWaterMarkPos(data->printer, dm, data);
    if (data->watTotalCount != 0) {
      dm->wmIndex = static_cast<WORD>(s - 1);
      LoadExData(dm->wmIndex, dm, data, data->printer);
      char path[KV_PATH_MAX];
      if (!LoadWatMark(dm->wmIndex, data->watName, path, dm, data, data->printer))
        SetDefaultWatMark(page, dm, data, FALSE);
    } else {
      KVLoadString(data->resModule, kNoneString, data->watName, sizeof data->watName);
    }
  }
  // The preview may fall back to the first mark; the list then shows it.
  const WORD chosen = dm->wmIndex;
  NewPreview(page, dm, data, KV_PREVIEW_LAYOUT);
  if (dm->wmIndex != chosen) DispLayWMData(page, dm, data);
}

INT WaterMarkDLL(HWND page, tagUIInstanceInfo* data, tagKVDEVMODE* dm, int controlId) {
  if (!dm || !data) return 0;
  PTR_WMHEADER_99 header{};
  if (!ReadRecords(data, &header)) {
    ReadError();
    return 0;
  }
  SHORT count = static_cast<SHORT>(data->watTotalCount);
  SHORT selected = (dm->wmFlags & 1) ? static_cast<SHORT>(dm->wmIndex) : -1;
  // The paper and margins as the document lies on it.
  POINT size{};
  Get_CurPaperSizeSub(KVPublic(dm), dm->dm.dmPaperSize, &size, data);
  LONG w = size.x, l = size.y;
  LONG m[4] = {dm->physMargin[0], dm->physMargin[1], dm->physMargin[2], dm->physMargin[3]};
  if (dm->dm.dmOrientation == DMORIENT_LANDSCAPE) {
    std::swap(w, l);
    const LONG turned[4] = {m[1], m[2], m[3], m[0]};
    std::memcpy(m, turned, sizeof m);
  }
  if (dm->rotate180 == 1) {
    std::swap(m[0], m[2]);
    std::swap(m[1], m[3]);
  }
  tagWMDLGINFO help{};
  char driver[256] = {};
  KVDevmodeDriverName(dm, driver);
  GetHelpPathEx(help.HelpFile, driver, data->printer);
  help.Options = dm->preset.Color == 0 ? WMOPT_NOCOLOR : 0;
  // The user's marks may fill the file's slots, never more.
  const INT maxUser =
      static_cast<INT>(std::min<DWORD>(DWORD{header.DatWord}, static_cast<DWORD>(KV_WATERMARK_RECORDS - data->watBuiltInCount)));

  HMODULE library = KVLoadWatermarkLibrary(data->printer);
  auto dialog = library ? reinterpret_cast<PFN_WatermarkDialog>(GetProcAddress(
                              library, controlId == kSettings ? "WatermarkDialog" : "WaterAddDeleteDlg"))
                        : nullptr;
  tagWATERSET* answer = dialog ? dialog(page, data->resModule, data->watRecords, &count, &selected, maxUser, w, l,
                                        m[0], m[1], m[2], m[3], 0, &help)
                               : nullptr;
  if (!answer) {
    DropRecords(data);
    if (library) FreeLibrary(library);
    return 0;
  }
  count = static_cast<SHORT>(std::clamp<int>(count, data->watBuiltInCount, KV_WATERMARK_RECORDS));
  // The new records are stored first; only then do the files that no record
  // names any more go. A failed write leaves the file, its marks' files and
  // the devmode as they were, and removes what the dialog made.
  char files[KV_PATH_MAX] = {};
  if (!driver[0]) GetModelName(data->printer, driver);
  const std::string folder = driver[0] && GetKVFilesPath(driver, files) ? files : "";
  const std::vector<std::string> before = MarkFiles(data->watRecords, data->watTotalCount, folder);
  const std::vector<std::string> after = MarkFiles(answer, count, folder);
  const INT oldTotal = data->watTotalCount, oldUsers = data->watUserCount;
  data->watTotalCount = count;
  data->watUserCount = count - data->watBuiltInCount;
  header.UserCount = static_cast<DWORD>(data->watUserCount);
  tagWATERSET* read = data->watRecords;
  data->watRecords = answer;
  const INT saved = SaveWaterSet(dm, data, &header, data->printer);
  data->watRecords = nullptr;
  if (saved) {
    DeleteMarkFiles(before, after);
  } else {
    DeleteMarkFiles(after, before);
    data->watTotalCount = oldTotal;
    data->watUserCount = oldUsers;
    KVUIFree(answer);
    KVUIFree(read);
    FreeLibrary(library);
    return 0;
  }
  if (selected >= 0 && selected < count) {
    const tagWATERSET& r = answer[selected];
    dm->wmIndex = static_cast<WORD>(selected);
    dm->wmDensity = static_cast<WORD>(r.Density);
    for (int k = 0; k < 4; ++k) dm->wmRect[k] = r.Rect[k];
    dm->wmSize = static_cast<WORD>(r.Size);
    std::memcpy(dm->wmColor, r.Color, 3);
    dm->wmRatio = CalcDefMRatio(answer, selected, dm);
    dm->wmFlags = KVWatFlagsWithKind(static_cast<WORD>(r.Flags), r.IsBitmap != 0);
  } else if (selected == -1) {
    dm->wmFlags = static_cast<WORD>(dm->wmFlags & ~1u);
  }
  KVUIFree(answer);
  KVUIFree(read);
  FreeLibrary(library);
  return 1;
}

INT SaveWaterSet(tagKVDEVMODE* /*dm*/, tagUIInstanceInfo* data, PTR_WMHEADER_99* header, HANDLE printer) {
  if (!data || !header || !data->watRecords) return 0;
  char path[KV_PATH_MAX];
  if (!Get_WATName2(printer, path) ||
      !KVWriteWatFile(path, header, data->watRecords, std::min(data->watTotalCount, KV_WATERMARK_RECORDS))) {
    ReadError();
    return 0;
  }
  return 1;
}

INT SetWaterMarkPos(HANDLE printer, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (!dm || !data) return 0;
  PTR_WMHEADER_99 header{};
  if (!ReadRecords(data, &header)) {
    ReadError();
    return 0;
  }
  const int i = dm->wmIndex;
  // A mark the file does not hold has no place.
  if (i >= data->watTotalCount) {
    DropRecords(data);
    return 0;
  }
  tagWATERSET& r = data->watRecords[i];
  if (dm->wmRatio == 0) dm->wmRatio = CalcDefMRatio(data->watRecords, i, dm);
  LONG old[4];
  std::memcpy(old, r.Rect, sizeof old);
  SetDefWMPos(dm, data->watRecords, i);
  // The file is written again only when the placement changed.
  if (std::memcmp(old, r.Rect, sizeof old) != 0) SaveWaterSet(dm, data, &header, printer);
  for (int k = 0; k < 4; ++k) dm->wmRect[k] = r.Rect[k];
  DropRecords(data);
  return 1;
}

INT SetDefaultWatMark(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data, BOOL withBitmap) {
  if (!dm || !data) return 0;
  dm->wmIndex = 0;
  dm->wmSize = 50;
  SetDefaultMarkColor(withBitmap ? page : nullptr, dm, data);
  dm->wmDensity = data->watBuiltInCount ? 20 : 100;
  char name[72], path[KV_PATH_MAX];
  if (!withBitmap) return LoadWatMark(0, name, path, dm, data, data->printer);
  LoadWatMarkWithDib(page, 0, name, path, dm, data);
  return data->watDib ? 1 : 0;
}

void SetDefaultMarkColor(HWND window, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (!dm || !data) return;
  std::memset(dm->wmColor, 0, sizeof dm->wmColor);
  const bool builtIn = dm->wmIndex < data->watBuiltInCount;
  if (builtIn) std::memcpy(dm->wmColor, KVMarkColor(data->resModule, dm->wmIndex), 3);
  HWND colours = window ? GetDlgItem(window, kColourList) : nullptr;
  if (!colours) return;
  EnableWindow(colours, builtIn ? TRUE : FALSE);
  const int entry = builtIn ? ColourEntry(KVMarkLetter(data->resModule, dm->wmIndex)) : 0;
  SendMessageA(colours, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
}

void DrawWaterMarkItem(const DRAWITEMSTRUCT* item, tagUIInstanceInfo* data) {
  if (!item || !data || item->itemID == static_cast<UINT>(-1)) return;
  // The last built-in mark closes its group when user marks follow.
  const bool separator = KVItemInDroppedList(item) && data->watBuiltInCount > 0 && data->watUserCount > 0 &&
                         item->itemID == static_cast<UINT>(data->watBuiltInCount);
  KVDrawListItem(item, separator ? KV_ITEM_SEPARATOR : 0u);
}
