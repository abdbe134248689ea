// The two watermark dialogs: their states, the entry points' shared steps,
// the record arrays in global memory, and the tooltips and context help.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "watermark/geometry.h"
#include "watermark/mark_internal.h"

extern "C" {
tagWATERSET* WINAPI WatermarkDialog(HWND owner, HINSTANCE resources, tagWATERSET* records, SHORT* count,
                                    SHORT* selected, INT maxUser, LONG paperWidth, LONG paperHeight, LONG left,
                                    LONG top, LONG right, LONG bottom, DWORD unused, tagWMDLGINFO* info);
tagWATERSET* WINAPI WaterAddDeleteDlg(HWND owner, HINSTANCE resources, tagWATERSET* records, SHORT* count,
                                      SHORT* selected, INT maxUser, LONG paperWidth, LONG paperHeight, LONG left,
                                      LONG top, LONG right, LONG bottom, DWORD unused, tagWMDLGINFO* info);
}

namespace kv::mark {

constexpr int kSettingsTemplate = 2800;
constexpr int kAddDeleteTemplate = 2900;
// The resource module looked for when the caller passes none.
constexpr const char* kResourceModuleName = "kvmark1.so";

// Record arrays: moveable, zero-filled global memory locked for its life.
tagWATERSET* NewRecords(size_t count);
void FreeRecords(tagWATERSET* records);

// The copied arguments both dialogs start from.
struct WmArguments {
  HINSTANCE resources = nullptr;
  tagWATERSET* records = nullptr;  // the dialog's own copy
  int count = 0;
  int selected = -1;
  int selectedAtEntry = -1;
  int maxUser = 0;
  LONG paperWidth = 0, paperHeight = 0;
  LONG margins[4] = {0, 0, 0, 0};
  std::string helpFile;
  WORD options = 0;
};

// A string of the resource module.
std::string ResString(HINSTANCE resources, UINT id);
// Asks for a bitmap file with the common open dialog (title: string 8035);
// false when the user cancelled.
bool BrowseForBitmap(HWND owner, HINSTANCE resources, char (&file)[MAX_PATH]);
// A message box with caption and text strings of the resource module.
int ResMessage(HWND owner, HINSTANCE resources, UINT caption, UINT text, UINT flags = MB_OK);
// The record's name, text, source and thumbnail (bounded).
inline std::string RecName(const tagWATERSET& r) { return FieldText(r.Name, sizeof r.Name); }
inline std::string RecText(const tagWATERSET& r) { return FieldText(r.Text, sizeof r.Text); }
inline std::string RecSource(const tagWATERSET& r) { return FieldText(r.Source, sizeof r.Source); }
inline std::string RecThumb(const tagWATERSET& r) { return FieldText(r.Thumb, sizeof r.Thumb); }
std::string DlgText(HWND dlg, int id);
// True for an empty text or one of blanks only.
bool IsBlank(const std::string& s);
// Cuts a text to at most n bytes without splitting a double-byte character.
std::string WmTruncateText(const std::string& s, size_t n);
// The thumbnail folder: the folder of the first record's thumbnail path.
std::string ThumbFolder(const WmArguments& a);

// Tooltips and context help (kind 0: settings, 1: add/delete).
BOOL WmCreateTooltips(HWND dlg, HINSTANCE resources, int kind);
void WmOnTooltipNotify(NMHDR* header, HINSTANCE resources, int kind);
void WmRemoveTooltipHook(int kind);
// WM_HELP and WM_CONTEXTMENU of a dialog of that kind.
void WmContextHelp(HWND dlg, UINT msg, WPARAM wp, LPARAM lp, const std::string& helpFile, int kind);
// For tests: the tooltip window of the calling thread's slot, and the slot.
HWND WmTooltipWindow(int kind);
int WmClaimTooltipSlot();

INT_PTR CALLBACK WaterAddDeleteDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
INT_PTR CALLBACK WatermarkDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace kv::mark
