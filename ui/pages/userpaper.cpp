// The user paper dialog (template 2550): the width and length of the custom
// size, and the user's own named paper sizes kept in the printer's UCF
// file. Sizes are kept within the limits of the current source, in one of
// four units: 0.1 mm or 0.01 inch, or the 100 times coarser 1 cm or 1 inch.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ui/pages/kvpages.h"
#include "ui/pages/kvpaper.h"
#include "ui/services/kvgeometry_internal.h"

namespace {

enum : int {
  kList = 2551,
  kName = 2552,
  kSave = 2553,
  kDelete = 2554,
  kLength = 2555,
  kWidth = 2556,
  kWidthSpin = 2557,
  kLengthSpin = 2558,
  kMm = 2559,
  kInch = 2560,
  kWidthRange = 2561,
  kLengthRange = 2562,
  kCheckA = 2564,
  kCheckB = 2565,
  kCm = 2566,
  kInches = 2567,
  kHelp = 2569,
};

// Unit flags: 0.1 mm, 0.01 inch, shown 100 times coarser.
constexpr INT kUnitMm = 0x1, kUnitInch = 0x2, kUnitCoarse = 0x4;
// Item data of the custom entry; a user paper's entry carries its index instead.
constexpr LPARAM kCustomItem = 100;
// Longest name in bytes; NameChanged shortens what is typed beyond it.
constexpr int kNameBytes = 24;

// Stays all zero without a source, and clamping to it then turns every size into 0.
struct Limits {
  LONG minWidth = 0, maxWidth = 0, minLength = 0, maxLength = 0;
};

// Adding half the divisor rounds to the nearest unit: 2100 (210 mm) gives 210127 / 254 = 827. The
// 64-bit product cannot overflow.
LONG MmToInch(LONG v) { return static_cast<LONG>((static_cast<int64_t>(v) * 100 + 127) / 254); }
// Rounding makes the way back inexact: 827 gives 210108 / 100 = 2101, not 2100.
LONG InchToMm(LONG v) { return static_cast<LONG>((static_cast<int64_t>(v) * 254 + 50) / 100); }

// A short-lived view of the dialog's records, built anew for each message by DialogOf; it owns
// nothing. Its methods use `data` without a check, so a caller must have tested it first.
struct Dialog {
  HWND w;
  _CBSTRUC* cb;
  tagKVDEVMODE* dm;
  tagUIInstanceInfo* data;
  KVPAPERSTATE* state;

  HWND Item(int id) const { return GetDlgItem(w, id); }
  void Enable(int id, bool on) const {
    if (HWND c = Item(id)) EnableWindow(c, on ? TRUE : FALSE);
  }
  // Capped at the number of slots, so that loops over the papers stay inside the array even if the
  // count is larger.
  int Users() const {
    return data->userPapers ? std::min<int>(data->userPaperCount, data->cfgHeader.userPaperSlots) : 0;
  }
  // The source is looked up by the document's dmDefaultSource first; failing that, binIndex is
  // used if it is in range. The result may be null.
  const tagDATBIN* Source() const {
    if (const tagDATBIN* b = kv::ui::FindBin(data, dm->dm.dmDefaultSource)) return b;
    return data->bins && dm->binIndex >= 0 && dm->binIndex < data->binCount ? &data->bins[dm->binIndex] : nullptr;
  }
  // Follows the same two ways as Source, so both name the same source; -1 when there is none.
  int SourceIndex() const {
    int i = -1;
    if (kv::ui::FindBin(data, dm->dm.dmDefaultSource, &i)) return i;
    return Source() ? dm->binIndex : -1;
  }
  // Whether the current source feeds user paper k.
  bool Feeds(int k) const { return (data->userPapers[k].paper.sourceMask & kv::ui::MaskBits(1, SourceIndex())) != 0; }
  // The source's limits in the unit shown, or in its fine form.
  Limits Bounds(bool fine = false) const {
    Limits l;
    const tagDATBIN* b = Source();
    if (!b) return l;
    auto convert = [&](LONG v) {
      // The source's limits are kept in 0.1 mm. A minimum of 900 becomes 354 in 0.01 inch and 3 in
      // whole inches, since the division drops the rest; `fine` stops at 354.
      if (state->UserUnits & kUnitInch) v = MmToInch(v);
      if (!fine && (state->UserUnits & kUnitCoarse)) v /= 100;
      return v;
    };
    l.minWidth = convert(b->minWidth);
    l.maxWidth = convert(b->maxWidth);
    l.minLength = convert(b->minLength);
    l.maxLength = convert(b->maxLength);
    return l;
  }
};

// On false *d is untouched. True does not vouch for d->data, which the caller has to test.
bool DialogOf(HWND w, Dialog* d) {
  _CBSTRUC* cb = KVPageRecord(w);
  tagUIPAGESTATE* state = KVPageState(cb);
  if (!cb || !cb->lpDevmode || !state) return false;
  *d = Dialog{w, cb, cb->lpDevmode, cb->lpInstance, &state->paper};
  return true;
}

void CustomName(const Dialog& d, char* name, int size) { KVLoadString(d.cb->hResModule, KV_PAPER_CUSTOM, name, size); }

// The dialog's own writes to its edits are not the user's changes.
void WriteEdit(const Dialog& d, int id, const char* text) {
  // Setting the text sends EN_CHANGE before the call returns, so the guard is still up when
  // Command handles it.
  d.state->EditGuard = 1;
  SetDlgItemTextA(d.w, id, text);
  d.state->EditGuard = 0;
}
void WriteNumber(const Dialog& d, int id, LONG v) {
  char text[16];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(v));
  WriteEdit(d, id, text);
}
// The value of an edit; false when it holds no number.
bool ReadNumber(const Dialog& d, int id, LONG* v) {
  BOOL ok = FALSE;
  *v = static_cast<LONG>(static_cast<INT>(GetDlgItemInt(d.w, id, &ok, TRUE)));
  // Text that is no number leaves 0 in *v. Callers that ignore the result therefore end at the
  // lower limit after clamping, while ClampEdit picks the upper one.
  return ok != FALSE;
}

void CheckUnitRadio(const Dialog& d) {
  const INT u = d.state->UserUnits;
  // Without any flag the 0.1 mm button is checked.
  const int on = (u & kUnitInch) ? ((u & kUnitCoarse) ? kInches : kInch) : ((u & kUnitCoarse) ? kCm : kMm);
  for (int id : {kMm, kCm, kInch, kInches}) CheckDlgButton(d.w, id, id == on ? BST_CHECKED : BST_UNCHECKED);
}

void ShowRanges(const Dialog& d) {
  const Limits l = d.Bounds();
  char text[64];
  MakeWidthLimitString(text, sizeof text, l.minWidth, l.maxWidth);
  SetDlgItemTextA(d.w, kWidthRange, text);
  MakeHeightLimitString(text, sizeof text, l.minLength, l.maxLength);
  SetDlgItemTextA(d.w, kLengthRange, text);
}

// Sizes kept in a fine unit, shown in the unit of `unit`.
void ShowSizes(const Dialog& d, LONG width, LONG length, INT unit) {
  // Set before anything is shown, as CheckUnitRadio and ShowRanges read it. A unit without the mm
  // flag, 0 included, counts as inch.
  d.state->UserUnits = ((unit & kUnitMm) ? kUnitMm : kUnitInch) | (unit & kUnitCoarse);
  const LONG scale = (unit & kUnitCoarse) ? 100 : 1;
  // Whole units only: 2159 in 0.1 mm is shown as 21 in cm.
  WriteNumber(d, kWidth, width / scale);
  WriteNumber(d, kLength, length / scale);
  CheckUnitRadio(d);
  ShowRanges(d);
}

void ShowCustomSize(const Dialog& d) {
  ShowSizes(d, d.dm->userPaperWidth, d.dm->userPaperLength, static_cast<INT>(d.dm->userPaperUnit));
}

// The order is relied on throughout: the custom size is at position 0 and user paper k at position
// k + 1.
void FillList(const Dialog& d) {
  HWND list = d.Item(kList);
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  char name[128];
  CustomName(d, name, sizeof name);
  LRESULT i = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(i), kCustomItem);
  for (int k = 0; k < d.Users(); ++k) {
    // One byte longer than the field, because a stored name may fill it without a terminating
    // zero.
    char text[sizeof d.data->userPapers[k].name + 1] = {};
    std::memcpy(text, d.data->userPapers[k].name, sizeof d.data->userPapers[k].name);
    i = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(i), k);
  }
}

void ReadName(const Dialog& d, char* name, int size) {
  name[0] = '\0';
  GetDlgItemTextA(d.w, kName, name, size);
}

// An empty text counts as blank too.
bool Blank(const char* text) {
  for (const char* p = text; *p; ++p)
    if (*p != ' ' && *p != '\t') return false;
  return true;
}

// The name a model paper is known by in short: up to its first blank that
// a digit, a blank or the end follows.
void ShortForm(char* text) {
  // "A4 210 x 297 mm" becomes "A4", while "Letter Plus" stays whole because a letter follows its
  // blank.
  for (char* p = text; *p; ++p)
    if (*p == ' ' && ((p[1] >= '0' && p[1] <= '9') || p[1] == ' ' || p[1] == '\0')) {
      *p = '\0';
      return;
    }
}

// A name that is, or looks like, the name of one of the model's papers.
bool Reserved(const Dialog& d, const char* name) {
  char own[129];
  std::snprintf(own, sizeof own, "%s", name);
  ShortForm(own);
  for (int j = 0; d.data->papers && j < d.data->paperCount; ++j) {
    char paper[256], shortPaper[256];
    KVLoadString(d.cb->hResModule, d.data->papers[j].id, paper, sizeof paper);
    std::memcpy(shortPaper, paper, sizeof paper);
    ShortForm(shortPaper);
    // A paper without a text in the resources would otherwise match an empty name.
    if (!paper[0]) continue;
    // With a model paper "A4 210 x 297 mm", the full name, "A4" and also "A4 2" are refused, the
    // last because its own short form is "A4".
    if (std::strcmp(name, paper) == 0 || std::strcmp(name, shortPaper) == 0 || std::strcmp(own, shortPaper) == 0)
      return true;
  }
  return false;
}

// The user paper of a name, or -1.
int PaperNamed(const Dialog& d, const char* name) {
  // Compares case and all, over no more than the stored field; the first match wins.
  for (int k = 0; k < d.Users(); ++k)
    if (std::strncmp(d.data->userPapers[k].name, name, sizeof d.data->userPapers[k].name) == 0) return k;
  return -1;
}

// Runs after the changes that turn Save on and OK off, and corrects them for two names. Under the
// custom name nothing can be saved or deleted, but OK is allowed, so a typed size can be taken as
// the custom size. A blank name only turns off Save and Delete; for other names the buttons stay
// as they are.
void CheckSaveName(const Dialog& d) {
  char name[129], custom[128];
  ReadName(d, name, sizeof name);
  CustomName(d, custom, sizeof custom);
  if (std::strcmp(name, custom) == 0) {
    d.Enable(kSave, false);
    d.Enable(kDelete, false);
    d.Enable(IDOK, true);
  } else if (Blank(name)) {
    d.Enable(kSave, false);
    d.Enable(kDelete, false);
  }
}

// User paper k in the dialog: its name, sizes and unit, its list entry.
void ShowUserPaper(const Dialog& d, int k) {
  const PTR_USERPAPERSTRUCT& u = d.data->userPapers[k];
  char name[sizeof u.name + 1] = {};
  std::memcpy(name, u.name, sizeof u.name);
  d.Enable(kDelete, true);
  // Written under the guard, or the new text would come back as a NameChanged and end up here
  // again.
  WriteEdit(d, kName, name);
  d.Enable(kSave, false);
  d.Enable(IDOK, true);
  // For a user paper the family field holds the unit flags it was saved with.
  ShowSizes(d, u.paper.width, u.paper.length, u.paper.family);
  // Selecting by message sends no LBN_SELCHANGE, so ListChosen is not entered again.
  SendMessageA(d.Item(kList), LB_SETCURSEL, static_cast<WPARAM>(k + 1), 0);
}

void ShowCustomEntry(const Dialog& d) {
  char custom[128];
  CustomName(d, custom, sizeof custom);
  WriteEdit(d, kName, custom);
  d.Enable(kSave, false);
  d.Enable(kDelete, false);
  d.Enable(IDOK, true);
  // The sizes come from the document's settings, so values typed but not confirmed are replaced.
  ShowCustomSize(d);
  SendMessageA(d.Item(kList), LB_SETCURSEL, 0, 0);
}

void ListChosen(const Dialog& d) {
  HWND list = d.Item(kList);
  int position = static_cast<int>(SendMessageA(list, LB_GETCURSEL, 0, 0));
  if (position < 0) return;
  // A paper the source cannot feed is not taken: back to the last one.
  if (position > 0 && (position - 1 >= d.Users() || !d.Feeds(position - 1))) {
    // The last choice is tested again, as it may no longer be feedable either; the custom size is
    // the final resort and needs no test.
    position = d.state->UserPaperSel;
    if (position > 0 && (position - 1 >= d.Users() || !d.Feeds(position - 1))) position = 0;
    SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(position), 0);
  }
  d.state->UserPaperSel = position;
  if (position > 0) ShowUserPaper(d, position - 1);
  else ShowCustomEntry(d);
}

void NameChanged(const Dialog& d) {
  // The typed name no longer stands for the selected entry, so the selection is dropped.
  SendMessageA(d.Item(kList), LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  char name[129];
  ReadName(d, name, sizeof name);
  // Writing the shortened text moves the caret to the start, hence the EM_SETSEL that puts it back
  // at the end.
  if (std::strlen(name) > static_cast<size_t>(kNameBytes)) {
    CheckStringName(name, kNameBytes);
    WriteEdit(d, kName, name);
    SendMessageA(d.Item(kName), EM_SETSEL, kNameBytes, kNameBytes);
  }
  if (Blank(name)) {
    d.Enable(kSave, false);
    d.Enable(kDelete, false);
    return;
  }
  // The state for a new name: it can be saved, and OK waits until it has been. The tests below
  // override this for reserved and known names.
  d.Enable(kSave, true);
  d.Enable(IDOK, false);
  if (Reserved(d, name)) {
    d.Enable(kSave, false);
    d.Enable(IDOK, false);
    d.Enable(kDelete, false);
    return;
  }
  const int k = PaperNamed(d, name);
  // Typing the full name of a stored paper acts like choosing it: its sizes are loaded, Save goes
  // off and OK on.
  if (k >= 0) {
    ShowUserPaper(d, k);
  } else {
    d.Enable(kDelete, false);
  }
}

// The sizes in the edits, each within the limits (text that is no number
// takes the upper limit).
void ClampEdit(const Dialog& d, int id) {
  // The limits are in the unit shown, the same as the number in the edit.
  const Limits l = d.Bounds();
  const LONG low = id == kWidth ? l.minWidth : l.minLength, high = id == kWidth ? l.maxWidth : l.maxLength;
  LONG v = 0;
  if (!ReadNumber(d, id, &v)) v = high;
  // std::clamp needs low <= high; should the limits be the wrong way round, the lower one is used
  // for both.
  v = std::clamp(v, low, std::max(low, high));
  WriteNumber(d, id, v);
}

void SizeChanged(const Dialog& d, int id, WORD code) {
  // Sizes written by the dialog itself also arrive here, and the guard keeps them from dropping
  // the selection.
  if (code == EN_CHANGE && !d.state->EditGuard) {
    SendMessageA(d.Item(kList), LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    d.Enable(kSave, true);
    d.Enable(IDOK, false);
  } else if (code == EN_KILLFOCUS) {
    // Clamping waits until the edit is left, so that the "2" typed on the way to "210" is not
    // raised to the minimum.
    ClampEdit(d, id);
  }
  CheckSaveName(d);
}

void SpinStep(const Dialog& d, int edit, int code) {
  // The step counts as a change by the user. With the guard down and the text set directly instead
  // of through WriteEdit, SizeChanged sees it and offers Save.
  d.state->EditGuard = 0;
  const Limits l = d.Bounds();
  const LONG low = edit == kWidth ? l.minWidth : l.minLength, high = edit == kWidth ? l.maxWidth : l.maxLength;
  LONG v = 0;
  ReadNumber(d, edit, &v);
  // Steps only from a value within the limits, and never past them. With limits 90 to 215, up from
  // 215 does nothing, and neither does up from 50. Other scroll codes end here too.
  if (code == SB_LINEUP && v >= low && v < high) ++v;
  else if (code == SB_LINEDOWN && v > low && v <= high) --v;
  else return;
  char text[16];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(v));
  SetDlgItemTextA(d.w, edit, text);
}

// A unit radio (or the two re-check controls with `unit` 0): the sizes are
// converted, kept within the limits and shown again.
void UnitChosen(const Dialog& d, INT unit) {
  const INT current = d.state->UserUnits;
  // Clicking the unit already in use must not mark the paper as changed; 0 always goes through.
  if (unit && unit == current) return;
  d.Enable(kSave, true);
  d.Enable(IDOK, false);
  SendMessageA(d.Item(kList), LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  LONG width = 0, length = 0;
  ReadNumber(d, kWidth, &width);
  ReadNumber(d, kLength, &length);
  // The system is converted first and the coarseness after it. From 0.1 mm to whole inches 2100
  // becomes 827, then 8. On the way back 8 is converted while still coarse, to 20, and then
  // multiplied to 2000.
  if (unit) {
    const bool toInch = (unit & kUnitInch) != 0, fromInch = (current & kUnitInch) != 0;
    if (toInch && !fromInch) {
      width = MmToInch(width);
      length = MmToInch(length);
    } else if (!toInch && fromInch) {
      width = InchToMm(width);
      length = InchToMm(length);
    }
    const bool toCoarse = (unit & kUnitCoarse) != 0, fromCoarse = (current & kUnitCoarse) != 0;
    if (fromCoarse && !toCoarse) {
      width *= 100;
      length *= 100;
    } else if (!fromCoarse && toCoarse) {
      width /= 100;
      length /= 100;
    }
    // Has to be set before Bounds, CheckUnitRadio and ShowRanges below, which all read it.
    d.state->UserUnits = unit;
  }
  CheckUnitRadio(d);
  const Limits l = d.Bounds();
  // The converted sizes may have left the limits by rounding, and typed ones may not have been
  // clamped yet.
  WriteNumber(d, kWidth, std::clamp(width, l.minWidth, std::max(l.minWidth, l.maxWidth)));
  WriteNumber(d, kLength, std::clamp(length, l.minLength, std::max(l.minLength, l.maxLength)));
  ShowRanges(d);
  CheckSaveName(d);
}

// The sizes of the edits in the fine unit, within the source's limits.
void FineSizes(const Dialog& d, LONG* width, LONG* length) {
  ReadNumber(d, kWidth, width);
  ReadNumber(d, kLength, length);
  // The product is formed in 64 bits and held to the 32-bit range, since any number may have been
  // typed.
  if (d.state->UserUnits & kUnitCoarse) {
    *width = static_cast<LONG>(std::clamp<int64_t>(static_cast<int64_t>(*width) * 100, INT32_MIN, INT32_MAX));
    *length = static_cast<LONG>(std::clamp<int64_t>(static_cast<int64_t>(*length) * 100, INT32_MIN, INT32_MAX));
  }
  // The fine limits matter after a coarse entry: 3 inches gives 300, which is raised to 354 when
  // the source's minimum is 900 in 0.1 mm.
  const Limits l = d.Bounds(true);
  *width = std::clamp(*width, l.minWidth, std::max(l.minWidth, l.maxWidth));
  *length = std::clamp(*length, l.minLength, std::max(l.minLength, l.maxLength));
}

int Ask(const Dialog& d, UINT text, UINT type) { return KVMessage(d.w, d.cb, text, 8028, type); }

// Stores the sizes under the typed name, overwriting the paper of that name or taking the next
// slot, and writes the UCF file at once. Cancelling the dialog later does not undo it.
void Save(const Dialog& d) {
  tagUIInstanceInfo* data = d.data;
  if (!data->userPapers) return;
  char name[129], custom[128];
  ReadName(d, name, sizeof name);
  CheckStringName(name, kNameBytes);
  CustomName(d, custom, sizeof custom);
  // The custom size's name belongs to the first list entry and cannot name a stored paper.
  if (std::strcmp(name, custom) == 0) {
    Ask(d, 8027, MB_OK);
    return;
  }
  int k = PaperNamed(d, name);
  const bool overwrite = k >= 0;
  if (overwrite) {
    // Anything but OK leaves the stored paper as it was.
    if (Ask(d, 8030, MB_OKCANCEL) != IDOK) return;
  } else {
    if (data->userPaperCount >= data->cfgHeader.userPaperSlots) {
      Ask(d, 8029, MB_OK);
      return;
    }
    // Used slots lie together from 0, which Delete preserves, so the count is also the index of
    // the first free one.
    k = data->userPaperCount;
  }
  PTR_USERPAPERSTRUCT& u = data->userPapers[k];
  LONG width = 0, length = 0;
  FineSizes(d, &width, &length);
  // Width, length and family must be stored before CheckUserPS_BIN runs below, because it reads
  // them from the slot.
  u.paper.width = width;
  u.paper.length = length;
  u.paper.family = static_cast<BYTE>((d.state->UserUnits & kUnitInch ? kUnitInch : kUnitMm) |
                                     (d.state->UserUnits & kUnitCoarse));
  WORD mask = 0;
  // At most the first eight sources get a bit in the mask.
  for (int i = 0; i < data->binCount && i < 8; ++i)
    if (CheckUserPS_BIN(data, i, k)) mask |= kv::ui::MaskBits(1, i);
  const tagDATPAPER* customPaper = kv::ui::FindPaper(data, KV_PAPER_CUSTOM);
  // A source also has to accept the model's custom paper. If the model has none, the mask is 0 and
  // no source feeds the new paper.
  u.paper.sourceMask = static_cast<WORD>(mask & (customPaper ? customPaper->sourceMask : 0));
  HWND list = d.Item(kList);
  if (overwrite) {
    SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(k + 1), 0);
  } else {
    std::memset(u.name, 0, sizeof u.name);
    // Copies at most one byte less than the field, so the zero fill above always leaves a
    // terminator.
    std::memcpy(u.name, name, std::min(std::strlen(name), sizeof u.name - 1));
    u.state = KV_SLOT_DEFINED;
    u.slotNo = static_cast<WORD>(k);
    const LRESULT i = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(i), k);
    SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
    // Raised only once the slot is filled, because Users() and the loops built on it go by this
    // count.
    ++data->userPaperCount;
    SetFocus(list);
  }
  d.state->UserPaperSel = k + 1;
  WriteUcfFile(d.dm, data, d.cb->hPrinter);
  d.Enable(kDelete, true);
  d.Enable(IDOK, true);
  d.Enable(kSave, false);
}

void Delete(const Dialog& d) {
  tagKVDEVMODE* dm = d.dm;
  tagUIInstanceInfo* data = d.data;
  char name[129];
  ReadName(d, name, sizeof name);
  // The paper is found by the name in the edit, not by the list's selection.
  const int k = PaperNamed(d, name);
  if (k < 0 || Ask(d, 8019, MB_OKCANCEL) != IDOK) return;
  const WORD id = data->userPapers[k].paper.id;
  // A document set to the deleted paper falls back to the custom size, as its id would no longer
  // stand for that paper.
  if (dm->dm.dmPaperSize == static_cast<SHORT>(id)) dm->dm.dmPaperSize = KV_PAPER_CUSTOM;
  // With bit 0 clear the output paper follows the document's paper; with it set it has its own
  // value, which changes only if it was the deleted paper.
  if (!(dm->outputFlags & 0x1)) dm->outputPaper = static_cast<WORD>(dm->dm.dmPaperSize);
  else if (dm->outputPaper == id) dm->outputPaper = KV_PAPER_CUSTOM;
  // The papers behind it move down a slot; the freed slot goes last.
  const int slots = data->cfgHeader.userPaperSlots;
  // Copied out first, because the shift overwrites it. With four slots holding A, B and C,
  // deleting B leaves A, C, the empty slot and then the freed one.
  PTR_USERPAPERSTRUCT freed = data->userPapers[k];
  for (int i = k; i + 1 < slots; ++i) data->userPapers[i] = data->userPapers[i + 1];
  // The entry's paper.id is kept. Save does not write an id, so the next paper stored in this slot
  // takes over the one already there.
  freed.state = KV_SLOT_EMPTY;
  freed.slotNo = 0xFFFF;
  std::memset(freed.name, 0, sizeof freed.name);
  data->userPapers[slots - 1] = freed;
  --data->userPaperCount;
  WriteUcfFile(dm, data, d.cb->hPrinter);
  // The positions behind the deleted paper have shifted, so the whole list is built again.
  FillList(d);
  d.state->UserPaperSel = 0;
  char custom[128];
  CustomName(d, custom, sizeof custom);
  WriteEdit(d, kName, custom);
  ShowCustomSize(d);
  d.Enable(kSave, false);
  d.Enable(kDelete, false);
  d.Enable(IDOK, true);
}

// Returns the value the dialog ends with: the index of the chosen user paper, or -1 for the custom
// size, which is then stored in the document's settings.
INT_PTR Ok(const Dialog& d) {
  KVTTRemoveHook(KV_TT_USERPAPER);
  const int position = static_cast<int>(SendMessageA(d.Item(kList), LB_GETCURSEL, 0, 0));
  if (position > 0) return position - 1;
  LONG width = 0, length = 0;
  FineSizes(d, &width, &length);
  d.dm->userPaperWidth = width;
  d.dm->userPaperLength = length;
  // The sizes are stored fine even under a coarse unit: 21 cm is kept as 2100 with the coarse flag
  // set, and ShowSizes divides again.
  d.dm->userPaperUnit = static_cast<DWORD>(d.state->UserUnits);
  return -1;
}

void Init(const Dialog& d) {
  tagKVDEVMODE* dm = d.dm;
  // Kept for Cancel, which writes it back.
  d.state->SavedUnits = static_cast<INT>(dm->userPaperUnit);
  d.state->EditGuard = 0;
  ShowCustomSize(d);
  char custom[128];
  CustomName(d, custom, sizeof custom);
  WriteEdit(d, kName, custom);
  d.Enable(kSave, false);
  FillList(d);
  if (!ChkSysDirAtt(dm)) {
    // Named papers need a folder the driver can write.
    d.Enable(kName, false);
    d.Enable(kList, false);
  }
  // A freshly filled list has no selection, which is recorded as position 0, the custom size.
  const LRESULT sel = SendMessageA(d.Item(kList), LB_GETCURSEL, 0, 0);
  d.state->UserPaperSel = sel < 0 ? 0 : static_cast<INT>(sel);
  d.Enable(kDelete, false);
  CheckSaveName(d);
  // The controls' own range is left wide open, as SpinStep applies the limits of the source and
  // the unit.
  for (int id : {kWidthSpin, kLengthSpin})
    if (HWND spin = d.Item(id)) SendMessageA(spin, UDM_SETRANGE32, 0, 0x7FFFFFFF);
  // The hook installed here is removed on both ways out, in Ok and under IDCANCEL.
  PapusrDoCreateDialogTooltip(d.w);
}

// The list's items: papers the source cannot feed in light grey, the custom
// size parted from the user's papers by a dotted line.
void DrawUserPaper(const Dialog& d, const DRAWITEMSTRUCT* item) {
  // An itemID of -1 is sent for a list without items, where there is nothing to draw.
  if (static_cast<int>(item->CtlID) != kList || static_cast<int>(item->itemID) < 0) return;
  const int position = static_cast<int>(item->itemID);
  UINT flags = 0;
  if (position == 0) flags |= KV_ITEM_SEPARATOR;
  else if (position - 1 < d.Users() && !d.Feeds(position - 1)) flags |= KV_ITEM_GREY;
  KVDrawListItem(item, flags);
}

BOOL PapusrOnWMNotify(const Dialog& d, NMHDR* header) {
  static const KVTIPENTRY kMap[] = {{kList, 3500}, {kName, 3501}, {kSave, 3506}, {kDelete, 3507},
                                    {kLength, 3503}, {kLengthSpin, 3503}, {kWidth, 3502}, {kWidthSpin, 3502},
                                    {kMm, 3504}, {kInch, 3505}, {kCm, 3508}, {kInches, 3509},
                                    {kCheckA, 3510}, {kCheckB, 3511}};
  return KVTTAnswer(header, d.cb->hResModule, KV_TT_USERPAPER, kMap, sizeof kMap / sizeof kMap[0]);
}

void Command(const Dialog& d, int id, WORD code) {
  switch (id) {
    case kList:
      if (code == LBN_SELCHANGE) ListChosen(d);
      break;
    case kName:
      if (code == EN_CHANGE) {
        // For the name edit the guard is used up by the one change it covers; the size edits only
        // read it.
        if (d.state->EditGuard) d.state->EditGuard = 0;
        else NameChanged(d);
      }
      break;
    case kWidth:
    case kLength:
      SizeChanged(d, id, code);
      break;
    case kMm: if (code == BN_CLICKED) UnitChosen(d, kUnitMm); break;
    case kCm: if (code == BN_CLICKED) UnitChosen(d, kUnitMm | kUnitCoarse); break;
    case kInch: if (code == BN_CLICKED) UnitChosen(d, kUnitInch); break;
    case kInches: if (code == BN_CLICKED) UnitChosen(d, kUnitInch | kUnitCoarse); break;
    case kCheckA:
    case kCheckB:
      // Unit 0 converts nothing: the sizes are read, clamped and shown again in the current unit.
      if (code == BN_CLICKED) UnitChosen(d, 0);
      break;
    case kSave:
      if (code == BN_CLICKED) Save(d);
      break;
    case kDelete:
      if (code == BN_CLICKED) Delete(d);
      break;
    case kHelp:
      if (code == BN_CLICKED) KVHelpTopic(d.w, d.cb, 5888);
      break;
    case IDOK:
      EndDialog(d.w, Ok(d));
      break;
    case IDCANCEL:
      KVTTRemoveHook(KV_TT_USERPAPER);
      // Ok is the only other place that writes the custom size's fields, so the unit is all there
      // is to put back. The result -1 is the same as for a confirmed custom size.
      d.dm->userPaperUnit = static_cast<DWORD>(d.state->SavedUnits);
      EndDialog(d.w, -1);
      break;
  }
}

}  // namespace

void MakeWidthLimitString(char* text, size_t size, LONG lower, LONG upper) {
  // Both numbers are right-aligned in eight places, so the columns of the two ranges line up.
  if (text && size) std::snprintf(text, size, "[%8ld ... %8ld]", static_cast<long>(lower), static_cast<long>(upper));
}

void MakeHeightLimitString(char* text, size_t size, LONG lower, LONG upper) {
  MakeWidthLimitString(text, size, lower, upper);
}

INT CheckUserPS_BIN(const tagUIInstanceInfo* data, INT sourceIndex, INT paper) {
  // The index is checked against the slots, not the count, because Save tests a new paper before
  // it raises the count.
  if (!data || !data->bins || !data->userPapers || sourceIndex < 0 || sourceIndex >= data->binCount || paper < 0 ||
      paper >= data->cfgHeader.userPaperSlots)
    return 0;
  const tagDATBIN& b = data->bins[sourceIndex];
  const tagDATPAPER& u = data->userPapers[paper].paper;
  // Saved sizes are always fine, so only the inch flag matters here. A source maximum of 2159
  // becomes 850, and a paper 827 wide fits.
  auto limit = [&u](LONG v) { return (u.family & kUnitInch) ? MmToInch(v) : v; };
  return u.width >= limit(b.minWidth) && u.width <= limit(b.maxWidth) && u.length >= limit(b.minLength) &&
                 u.length <= limit(b.maxLength)
             ? 1
             : 0;
}

INT_PTR CALLBACK UserDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    KVDialogInit(window, lParam);
    Dialog d{};
    // Without instance data the dialog still opens, but its controls are left unfilled.
    if (DialogOf(window, &d) && d.data) Init(d);
    return TRUE;
  }
  Dialog d{};
  // Some messages, such as WM_MEASUREITEM for the list, can arrive before WM_INITDIALOG; with no
  // record yet they are left to the default handling.
  if (!DialogOf(window, &d) || !d.data) return FALSE;
  switch (message) {
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      if (!item || item->CtlID != kList) return FALSE;
      item->itemHeight = static_cast<UINT>(GetTextHeight(d.Item(kList)));
      return TRUE;
    }
    case WM_DRAWITEM:
      if (const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)) DrawUserPaper(d, item);
      return TRUE;
    case WM_COMMAND:
      Command(d, LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_VSCROLL: {
      HWND from = reinterpret_cast<HWND>(lParam);
      // A spin control's clicks may come as WM_VSCROLL or as a notification below; both end in
      // SpinStep.
      if (from == d.Item(kWidthSpin)) SpinStep(d, kWidth, LOWORD(wParam));
      else if (from == d.Item(kLengthSpin)) SpinStep(d, kLength, LOWORD(wParam));
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<NMHDR*>(lParam);
      if (!n) return FALSE;
      // Tooltip requests are tried first; what they do not claim may still be a spin control's
      // notification.
      if (PapusrOnWMNotify(d, n)) return TRUE;
      int code = 0;
      if ((n->idFrom == kWidthSpin || n->idFrom == kLengthSpin) && KVSpinNotify(window, lParam, &code)) {
        SpinStep(d, n->idFrom == kWidthSpin ? kWidth : kLength, code);
        return TRUE;
      }
      return FALSE;
    }
    case WM_HELP:
    case WM_CONTEXTMENU:
      KVContextHelp(window, message, lParam, d.cb, UserPapSetDlgHelpIDs);
      return TRUE;
  }
  return FALSE;
}
