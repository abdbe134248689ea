// The dialogs' entry points: the caller's arguments are copied into the
// dialog's state (the caller's array is never changed), the resource module
// is chosen, the modal dialog runs, and after OK a new record array is
// handed back.
#include <cstring>
#include <type_traits>

#include "watermark/dialogs.h"

namespace kv::mark {

// Runs either dialog on a private WmArguments and decides who owns the record array afterwards.
// Enter fills the state, RunAddDelete or RunSettings works on it by reference, and the entry point
// then reads the result out of the same object. On success the array passes to the caller and
// count and selected are written back; on the other paths the copy is freed, null is returned and
// both stay as they were.
bool RunAddDelete(HWND owner, WmArguments& a, int* userCount);
bool RunSettings(HWND owner, WmArguments& a);

namespace {

// Copies the arguments; false (nothing held) when no resource module exists.
bool Enter(WmArguments& a, HINSTANCE resources, tagWATERSET* records, SHORT* count, SHORT* selected, INT maxUser,
           LONG paperWidth, LONG paperHeight, LONG left, LONG top, LONG right, LONG bottom, tagWMDLGINFO* info) {
  if (records && count && *count > 0) {
    a.count = *count;
    a.records = NewRecords(static_cast<size_t>(a.count));
    if (!a.records) return false;
    std::memcpy(a.records, records, sizeof(tagWATERSET) * static_cast<size_t>(a.count));
    // A caller without a selected pointer starts with nothing chosen.
    a.selected = selected ? *selected : -1;
    // An index outside the array chooses nothing.
    if (a.selected < -1 || a.selected >= a.count) a.selected = -1;
  } else if (records) {
    // Reached when count is null, zero or negative: the block is still not null, which lets
    // WaterAddDeleteDlg tell an empty list from no list.
    a.records = NewRecords(0);
    if (!a.records) return false;
    a.count = 0;
    a.selected = -1;
  }
  // Taken after the range check, so both fields start out equal.
  a.selectedAtEntry = a.selected;
  // Only the low 16 bits count: 65537 becomes 1.
  a.maxUser = static_cast<SHORT>(maxUser);
  a.paperWidth = paperWidth;
  a.paperHeight = paperHeight;
  a.margins[0] = left;
  a.margins[1] = top;
  a.margins[2] = right;
  a.margins[3] = bottom;
  if (info) {
    a.helpFile = FieldText(info->HelpFile, sizeof info->HelpFile);
    a.options = info->Options;
  }
  // GetModuleHandleA finds only a module that is already loaded and adds no reference, so there is
  // nothing to release later.
  a.resources = resources ? resources : GetModuleHandleA(kResourceModuleName);
  if (!a.resources) {
    FreeRecords(a.records);
    a.records = nullptr;
    return false;
  }
  return true;
}

}  // namespace

}  // namespace kv::mark

using namespace kv::mark;

tagWATERSET* WINAPI WaterAddDeleteDlg(HWND owner, HINSTANCE resources, tagWATERSET* records, SHORT* count,
                                      SHORT* selected, INT maxUser, LONG paperWidth, LONG paperHeight, LONG left,
                                      LONG top, LONG right, LONG bottom, DWORD, tagWMDLGINFO* info) {
  WmArguments a;
  if (!Enter(a, resources, records, count, selected, maxUser, paperWidth, paperHeight, left, top, right, bottom, info))
    return nullptr;
  int users = 0;
  // Noted before the run, which can change a.records: a caller who passed no array gets null even
  // after OK.
  const bool hadArray = a.records != nullptr;
  bool ok = RunAddDelete(owner, a, &users);
  if (ok && hadArray && a.records) {
    if (count) *count = static_cast<SHORT>(a.count);
    if (selected) *selected = static_cast<SHORT>(a.selected);
    return a.records;
  }
  FreeRecords(a.records);
  return nullptr;
}
static_assert(std::is_same_v<decltype(&WaterAddDeleteDlg), PFN_WaterAddDeleteDlg>);

tagWATERSET* WINAPI WatermarkDialog(HWND owner, HINSTANCE resources, tagWATERSET* records, SHORT* count,
                                    SHORT* selected, INT maxUser, LONG paperWidth, LONG paperHeight, LONG left,
                                    LONG top, LONG right, LONG bottom, DWORD, tagWMDLGINFO* info) {
  WmArguments a;
  if (!Enter(a, resources, records, count, selected, maxUser, paperWidth, paperHeight, left, top, right, bottom, info))
    return nullptr;
  bool ok = RunSettings(owner, a);
  // There is no hadArray test here: an array that RunSettings leaves in a.records is returned even
  // if the caller passed none.
  if (ok && a.records) {
    if (count) *count = static_cast<SHORT>(a.count);
    if (selected) *selected = static_cast<SHORT>(a.selected);
    return a.records;
  }
  FreeRecords(a.records);
  return nullptr;
}
// Ties the signature to the pointer type, so that a change to just one of them stops the build.
static_assert(std::is_same_v<decltype(&WatermarkDialog), PFN_WatermarkDialog>);
