// The output-size group of the Layout page: printing the document onto
// another paper than its own, fitted to it or at a free ratio of 10 to 400
// percent; the list of the papers the current source feeds, the ratio edit
// and its up-down control.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/pages/kvlayout.h"
#include "ui/services/kvgeometry_internal.h"

namespace {

// Keeps the output half of the devmode (mode bits, output paper, ratio, printable sizes) in step
// with the page's controls. LayoutZoomOn and LayoutZoomFree switch the mode on and end in
// ModeTail, which recomputes the sizes before it refills the list and draws the preview;
// LayoutZoomOff makes the output paper the document paper again. SetExtPrintSize2 stores each
// paper's position, model papers first and user papers after them, as item data, and PaperAt turns
// that position back into a paper. The list must be enabled, as SetZoomControl does, before
// SetExtPrintSize2 selects an entry in it.
constexpr int kCheck = 2431, kNone = 2417, kFit = 2418, kFree = 2419, kPaperLabel = 2404, kPaperList = 2405;
constexpr int kRatioLabel = 2420, kRatio = 2406, kRatioSpin = 2407, kRatioUnit = 2408;
constexpr int kNormal = 2424, kMulti = 2436, kNup = 2425, kPoster = 2426;
// Bits of outputFlags. Fit and free exclude each other, and the mode bit goes with either; the
// mode bit alone means that no way of fitting has been chosen yet.
constexpr WORD kMode = 0x1, kFitBit = 0x2, kFreeBit = 0x8;

// The direct-feed bit of the current source in the papers' source masks
// (0 when the source is not in the model's table).
WORD SourceFilter(const tagKVDEVMODE* dm, const tagUIInstanceInfo* data) {
  int index = -1;
  if (!kv::ui::FindBin(data, dm->dm.dmDefaultSource, &index) || index < 0 || !data->datHeader ||
      index >= data->datHeader->binCount)
    return 0;
  // The result is ANDed with a paper's sourceMask, so a filter of 0 matches no paper at all.
  return kv::ui::MaskBits(1, index);
}

// The paper at a position of the combined list: model paper p, or user
// paper p - PaperCount.
const tagDATPAPER* PaperAt(const tagUIInstanceInfo* data, INT p, WORD* id) {
  // The id is written only on a hit; on nullptr the caller's value stays as it was.
  if (p >= 0 && p < data->paperCount && data->papers) {
    *id = data->papers[p].id;
    return &data->papers[p];
  }
  const INT k = p - data->paperCount;
  if (k >= 0 && k < data->userPaperCount && data->userPapers) {
    *id = data->userPapers[k].paper.id;
    return &data->userPapers[k].paper;
  }
  return nullptr;
}

// A size in 0.1 mm from the unit of a custom or user paper (bit 0 0.1 mm,
// else 0.01 inch).
POINT TenthsOfMm(int64_t w, int64_t l, DWORD unit) {
  if (unit & 0x1) return POINT{static_cast<LONG>(w), static_cast<LONG>(l)};
  // A hundredth of an inch is 2.54 tenths of a millimetre, and the 50 rounds to the nearest: 850
  // (8.5 inch) gives (215900 + 50) / 100 = 2159. The 64-bit operands keep the product from
  // overflowing.
  return POINT{static_cast<LONG>((w * 254 + 50) / 100), static_cast<LONG>((l * 254 + 50) / 100)};
}

// The ratio the edit shows (a text that is not a number reads as 0).
int RatioValue(HWND page, BOOL* ok = nullptr) {
  BOOL read = FALSE;
  const int v = static_cast<int>(GetDlgItemInt(page, kRatio, &read, TRUE));
  if (ok) *ok = read;
  // 0 lies below the lowest ratio of 10, so the callers' range checks also catch a text that is no
  // number.
  return read ? v : 0;
}

void ShowRatio(HWND page, const tagKVDEVMODE* dm) {
  // The WORD goes through SHORT so that a stored 0xFFFF shows as -1 and not as 65535.
  SetDlgItemInt(page, kRatio, static_cast<UINT>(static_cast<int>(static_cast<SHORT>(dm->zoomPercent))), TRUE);
}

void Preview(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) { NewPreview(page, dm, data, KV_PREVIEW_LAYOUT); }

// Papers of type 2 and 3 take only the normal layout.
void PaperTypeRule(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data, bool uncheckMulti) {
  const WORD type = GetPaperType(KVPublic(dm), data);
  if (type != 2 && type != 3) return;
  // The multi-page check box lies outside the radio range 2424 to 2426, so KVRadio does not reach
  // it and it is cleared on its own. Other paper types return above without a change to the
  // controls.
  dm->layoutMode = 1;
  KVRadio(page, kNormal, kPoster, kNormal);
  if (uncheckMulti) KVCheck(page, kMulti, false);
  for (int id : {kMulti, kNup, kPoster}) KVEnable(page, id, false);
  dm->layoutFlags = static_cast<WORD>(dm->layoutFlags & ~0x100u);
}

// What every change of the mode ends with.
void ModeTail(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  // The printable sizes follow the papers just set, so they are refreshed before the margins and
  // the ratio are worked out. The preview comes last, because SetExtPrintSize2 may still replace
  // an output paper that the source does not feed.
  KVRefreshPrintables(dm, data);
  SetPhysicalMargin(dm, data);
  CalZoomExtRate(KVPublic(dm), data);
  CheckBin2(page, dm, data);
  SetExtPrintSize2(page, dm, data);
  if (dm->duplexFlags & 0x1) Check_BindingPos(KVPublic(dm), data);
  Preview(page, dm, data);
}

// An output paper without a mode (from the output paper dialog) starts
// again from the first model paper.
void FirstPaperWithoutMode(tagKVDEVMODE* dm, tagUIInstanceInfo* data, WORD otherBit) {
  // The callers have already returned if their own bit is set, so testing the other one proves
  // that neither is. Flags of 0x1 start again from paper 0; 0x9, a change from free to fit, keeps
  // the papers, and so does 0x0.
  if (!(dm->outputFlags & kMode) || (dm->outputFlags & otherBit) || !data->papers || data->paperCount <= 0) return;
  dm->paperIndex = 0;
  dm->dm.dmPaperSize = static_cast<SHORT>(data->papers[0].id);
  dm->outputPaper = data->papers[0].id;
}

}  // namespace

void KVRefreshPrintables(tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  // The last argument picks the side: 0 measures the document paper, 1 the output paper. Both
  // results depend on the ids in the devmode, so this has to run after either of them changes.
  const POINT doc = PrnPrintable(KVPublic(dm), data, dm->dm.dmPaperSize, 0);
  const POINT out = PrnPrintable(KVPublic(dm), data, static_cast<SHORT>(dm->outputPaper), 1);
  dm->docPrintWidth = doc.x;
  dm->docPrintLength = doc.y;
  dm->outputPrintWidth = out.x;
  dm->outputPrintLength = out.y;
}

// Reads outputFlags and writes only to the controls, never to the devmode. The ratio is shown in
// both modes, but its controls are enabled only for the free one.
void SetZoomControl(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* /*data*/) {
  if (!dm) return;
  if (dm->outputFlags & (kFitBit | kFreeBit)) {
    const bool free = (dm->outputFlags & kFreeBit) != 0;
    KVCheck(page, kCheck, true);
    KVEnable(page, kFit, true);
    KVEnable(page, kFree, true);
    KVRadio(page, kNone, kFree, free ? kFree : kFit);
    for (int id : {kRatioLabel, kRatio, kRatioSpin, kRatioUnit}) KVEnable(page, id, free);
    KVEnable(page, kPaperLabel, true);
    KVEnable(page, kPaperList, true);
    ShowRatio(page, dm);
  } else {
    KVRadio(page, kNone, kFree, kNone);
    KVCheck(page, kCheck, false);
    for (int id : {kFit, kFree, kPaperLabel, kPaperList, kRatioLabel, kRatio, kRatioSpin, kRatioUnit})
      KVEnable(page, id, false);
    SetDlgItemTextA(page, kRatio, "");
    // The emptied list has to be filled again by SetExtPrintSize2 when a mode is switched on.
    if (HWND list = GetDlgItem(page, kPaperList)) SendMessageA(list, CB_RESETCONTENT, 0, 0);
  }
}

// Refills the list with the papers the source feeds, makes sure that the output paper is one of
// them, and selects it. A missing list control skips only the list work; the output paper is still
// checked and replaced.
void SetExtPrintSize2(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (!dm || !data) return;
  HWND list = GetDlgItem(page, kPaperList);
  if (list) SendMessageA(list, CB_RESETCONTENT, 0, 0);
  const WORD filter = SourceFilter(dm, data);
  int added = 0;
  for (int i = 0; i < data->paperCount && data->papers; ++i) {
    if (!(data->papers[i].sourceMask & filter)) continue;
    // Counted even without a list, since the user papers' places below start after the model
    // papers shown.
    ++added;
    if (!list) continue;
    char name[KV_PAPERNAME_CHARS];
    KVLoadString(data->resModule, data->papers[i].id, name, sizeof name);
    const LRESULT at = SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    // The position in the whole table is stored, not the row, because papers left out by the
    // filter make the two differ.
    SendMessageA(list, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(i));
  }
  for (int k = 0; k < data->userPaperCount && data->userPapers && list; ++k) {
    if (!(data->userPapers[k].paper.sourceMask & filter)) continue;
    // The stored name may fill its field without a terminator; the extra zeroed byte supplies one.
    char name[sizeof data->userPapers[k].name + 1] = {};
    std::memcpy(name, data->userPapers[k].name, sizeof data->userPapers[k].name);
    const LRESULT at = SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    SendMessageA(list, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(data->paperCount + k));
  }
  // The output paper: a model paper the source feeds, else a user paper.
  int position = -1, user = -1;
  // The id alone is not enough: a paper that the source does not feed is not in the list and
  // cannot stay the output paper.
  for (int i = 0; i < data->paperCount && data->papers && position < 0; ++i)
    if (data->papers[i].id == dm->outputPaper && (data->papers[i].sourceMask & filter)) position = i;
  for (int k = 0; k < data->userPaperCount && data->userPapers && position < 0 && user < 0; ++k)
    if (data->userPapers[k].paper.id == dm->outputPaper && (data->userPapers[k].paper.sourceMask & filter)) user = k;
  if (position < 0 && user < 0) {
    // The fallback takes the first model paper fed and does not look at user papers. If the source
    // feeds none, the output paper keeps its old id.
    for (int i = 0; i < data->paperCount && data->papers; ++i)
      if (data->papers[i].sourceMask & filter) {
        dm->outputPaper = data->papers[i].id;
        position = i;
        break;
      }
    // The output paper may have changed, so its ratio to the document is worked out again. The
    // edit is enabled in free mode only, and elsewhere its text is left alone.
    CalZoomExtRate(KVPublic(dm), data);
    if (HWND ratio = GetDlgItem(page, kRatio); ratio && IsWindowEnabled(ratio)) ShowRatio(page, dm);
  }
  if (!list || !IsWindowEnabled(list) || (position < 0 && user < 0)) return;
  // Select the output paper's entry by its name, searching from its place.
  char name[KV_PAPERNAME_CHARS] = {};
  // CB_SELECTSTRING starts after the given row and matches beginnings of names. Starting just
  // before the paper's own row keeps an earlier, longer name with the same beginning from being
  // selected; -1 starts at the top.
  int after = -1;
  if (position >= 0) {
    KVLoadString(data->resModule, data->papers[position].id, name, sizeof name);
    int shown = 0;
    for (int i = 0; i < position; ++i) shown += (data->papers[i].sourceMask & filter) ? 1 : 0;
    // With papers 0, 2 and 3 fed and position 3, two rows come before it, so the search starts
    // after row 1 and meets row 2 first.
    after = shown - 1;
  } else {
    std::memcpy(name, data->userPapers[user].name, std::min(sizeof name - 1, sizeof data->userPapers[user].name));
    // User papers follow the model papers: with five of those shown and one fed user paper before
    // this one, shown is 6 and the search starts after row 5.
    int shown = added;
    for (int k = 0; k < user; ++k) shown += (data->userPapers[k].paper.sourceMask & filter) ? 1 : 0;
    after = shown - 1;
  }
  SendMessageA(list, CB_SELECTSTRING, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(name));
}

void LayoutZoomOn(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (!dm || !data || (dm->outputFlags & kFitBit)) return;
  // Has to run before the flags change, because it decides by the old ones.
  FirstPaperWithoutMode(dm, data, kFreeBit);
  // Free gives way to fit: 0x9 becomes 0x3, and so does 0x0.
  dm->outputFlags = static_cast<WORD>((dm->outputFlags & ~kFreeBit) | kMode | kFitBit);
  PaperTypeRule(page, dm, data, true);
  ModeTail(page, dm, data);
}

void LayoutZoomFree(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (!dm || !data || (dm->outputFlags & kFreeBit)) return;
  FirstPaperWithoutMode(dm, data, kFitBit);
  dm->outputFlags = static_cast<WORD>((dm->outputFlags & ~kFitBit) | kMode | kFreeBit);
  PaperTypeRule(page, dm, data, true);
  CalZoomExtRate(KVPublic(dm), data);
  // Taken as signed, so a ratio that reads as negative becomes 10 and not 400; 5 also becomes 10,
  // and 650 becomes 400.
  dm->zoomPercent = static_cast<WORD>(std::clamp<int>(static_cast<SHORT>(dm->zoomPercent), 10, 400));
  ModeTail(page, dm, data);
}

// The source mask of the document paper, found by its position in the combined list. A position
// outside both tables falls back to the model's custom paper; 0 means that no source matches.
WORD GetPaperConform(const tagKVDEVMODE* dm, const tagUIInstanceInfo* data) {
  if (!dm || !data) return 0;
  const INT p = dm->paperIndex;
  if (p >= 0 && p < data->paperCount && data->papers) return data->papers[p].sourceMask;
  const INT k = p - data->paperCount;
  if (k >= 0 && k < data->userPaperCount && data->userPapers) return data->userPapers[k].paper.sourceMask;
  const tagDATPAPER* custom = kv::ui::FindPaper(data, KV_PAPER_CUSTOM);
  return custom ? custom->sourceMask : 0;
}

void LayoutZoomOff(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (!dm || !data || !(dm->outputFlags & kMode)) return;
  dm->outputFlags = static_cast<WORD>(dm->outputFlags & ~0xFu);
  // A document paper the source cannot feed gives way to the output paper.
  if (!(GetPaperConform(dm, data) & SourceFilter(dm, data))) {
    HWND list = GetDlgItem(page, kPaperList);
    // The selected row is read here, before CheckBin2 runs, and names the paper that takes over.
    // Without a selection the document paper stays.
    const LRESULT selected = list ? SendMessageA(list, CB_GETCURSEL, 0, 0) : CB_ERR;
    const LRESULT item = selected != CB_ERR ? SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(selected), 0) : CB_ERR;
    WORD id = 0;
    const tagDATPAPER* paper = item != CB_ERR ? PaperAt(data, static_cast<INT>(item), &id) : nullptr;
    if (paper) {
      dm->paperIndex = static_cast<LONG>(item);
      dm->dm.dmPaperSize = static_cast<SHORT>(dm->outputPaper);
      const bool lengths = (dm->dm.dmFields & DM_PAPERLENGTH) != 0;
      // A model paper's size is already in dots; the custom and user branches below replace it
      // with converted sizes.
      POINT dots{paper->width, paper->length}, tenths{0, 0};
      if (dm->outputPaper == KV_PAPER_CUSTOM) {
        dots = kv::ui::CustomSize(dm);
        tenths = TenthsOfMm(dm->userPaperWidth, dm->userPaperLength, dm->userPaperUnit);
      } else if (item < data->paperCount) {
        // Dots are 1/360 inch, so 3060 dots (8.5 inch) give 3060 * 254 / 360 = 2159 tenths of a
        // millimetre.
        tenths = POINT{static_cast<LONG>(int64_t{paper->width} * 254 / 360),
                       static_cast<LONG>(int64_t{paper->length} * 254 / 360)};
      } else {
        dots = kv::ui::UserPaperSize(&data->userPapers[item - data->paperCount]);
        // For a user paper the family field carries the unit of its size.
        tenths = TenthsOfMm(paper->width, paper->length, paper->family);
      }
      dm->paperWidthDots = dots.x;
      dm->paperLengthDots = dots.y;
      if (lengths) {
        // The public fields are 16 bits wide; a longer paper stops at 32767 and does not wrap to a
        // negative size.
        dm->dm.dmPaperWidth = static_cast<SHORT>(std::clamp<LONG>(tenths.x, 0, 32767));
        dm->dm.dmPaperLength = static_cast<SHORT>(std::clamp<LONG>(tenths.y, 0, 32767));
      }
      // The width was set afresh above, so the addition does not pile up over repeated switches.
      if (dm->sourceFlags & 0x2) dm->paperWidthDots += 71;
    }
  }
  // With the mode off the two papers are the same. This comes after the exchange above, so that it
  // copies the final document paper.
  dm->outputPaper = static_cast<WORD>(dm->dm.dmPaperSize);
  PaperTypeRule(page, dm, data, false);
  const POINT out = PrnPrintable(KVPublic(dm), data, dm->dm.dmPaperSize, 1);
  dm->outputPrintWidth = out.x;
  dm->outputPrintLength = out.y;
  dm->zoomPercent = 100;
  const POINT doc = PrnPrintable(KVPublic(dm), data, dm->dm.dmPaperSize, 0);
  dm->docPrintWidth = doc.x;
  dm->docPrintLength = doc.y;
  SetPhysicalMargin(dm, data);
  CheckBin2(page, dm, data);
  if (dm->duplexFlags & 0x1) Check_BindingPos(KVPublic(dm), data);
  Preview(page, dm, data);
}

// Takes a new output paper from the list and recomputes only the output side; the document's own
// printable size is left as it is.
void LayoutZoomCombo(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data, WPARAM wParam) {
  if (!dm || !data || HIWORD(wParam) != CBN_SELCHANGE) return;
  HWND list = GetDlgItem(page, kPaperList);
  const LRESULT selected = list ? SendMessageA(list, CB_GETCURSEL, 0, 0) : CB_ERR;
  const LRESULT item = selected != CB_ERR ? SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(selected), 0) : CB_ERR;
  WORD id = 0;
  if (item == CB_ERR || !PaperAt(data, static_cast<INT>(item), &id)) return;
  dm->outputPaper = id;
  const POINT out = PrnPrintable(KVPublic(dm), data, static_cast<SHORT>(id), 1);
  dm->outputPrintWidth = out.x;
  dm->outputPrintLength = out.y;
  // A free ratio belongs to the user and survives a change of paper; a fitted one has to follow
  // the new paper.
  if (!KVChecked(page, kFree)) {
    CalZoomExtRate(KVPublic(dm), data);
    ShowRatio(page, dm);
  }
  PaperTypeRule(page, dm, data, true);
  if (dm->duplexFlags & 0x1) Check_BindingPos(KVPublic(dm), data);
  Preview(page, dm, data);
}

// Typing only limits the length of the text; the ratio reaches the devmode when the edit loses the
// focus.
void LayoutZoomEdit(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data, WPARAM wParam) {
  if (!dm || !data) return;
  HWND edit = GetDlgItem(page, kRatio);
  if (!edit) return;
  if (HIWORD(wParam) == EN_CHANGE) {
    // At most three digits: a fourth character goes again.
    char text[32] = {};
    const int n = GetWindowTextA(edit, text, sizeof text);
    if (n >= 4) {
      DWORD start = 0, end = 0;
      SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
      const int caret = std::clamp<int>(static_cast<int>(end), 1, n);
      // Drops the character before the caret and moves the terminator along: a 9 typed into 120
      // gives 1920 with the caret at 2, and the three bytes of "20" move down to restore 120.
      std::memmove(text + caret - 1, text + caret, static_cast<size_t>(n - caret + 1));
      SetWindowTextA(edit, text);
      SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(caret - 1), static_cast<LPARAM>(caret - 1));
    }
  } else if (HIWORD(wParam) == EN_KILLFOCUS) {
    BOOL number = FALSE;
    int v = RatioValue(page, &number);
    // An empty text reads as 0, so it draws the message and shows 10 first; the next test then
    // replaces that with 100. A typed 7 ends as 10, and 950 as 400.
    if (v > 400 || v < 10) {
      v = v > 400 ? 400 : 10;
      KVMessage(nullptr, KVPageRecord(page), 8032, 8031, MB_OK);
      SetDlgItemInt(page, kRatio, static_cast<UINT>(v), TRUE);
    }
    if (!number) {
      v = 100;
      SetDlgItemInt(page, kRatio, 100, TRUE);
    }
    dm->zoomPercent = static_cast<WORD>(v);
    Preview(page, dm, data);
  }
}

// Steps by one within 10 to 400. A value outside that range, a text that is no number and the fit
// mode all leave the ratio alone.
void LayoutZoomSpin(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data, WPARAM wParam) {
  if (!dm || !data) return;
  int v = RatioValue(page);
  const bool fit = (dm->outputFlags & kFitBit) != 0;
  switch (LOWORD(wParam)) {
    case SB_LINEUP:
      if (v >= 10 && v <= 399 && !fit) ++v;
      else return;
      break;
    case SB_LINEDOWN:
      if (v >= 11 && v <= 400 && !fit) --v;
      else return;
      break;
    default:
      return;
  }
  dm->zoomPercent = static_cast<WORD>(v);
  SetDlgItemInt(page, kRatio, static_cast<UINT>(v), TRUE);
  Preview(page, dm, data);
}

void DrawPrnSize(HWND page, const DRAWITEMSTRUCT* item, tagKVDEVMODE* /*dm*/, tagUIInstanceInfo* data) {
  if (!item || item->itemID == static_cast<UINT>(-1) || !data) return;
  // The custom size's entry closes the model's papers when user papers
  // follow.
  bool separator = false;
  // The entry is recognised by its text, compared with the custom paper's name from the resources.
  if (KVItemInDroppedList(item) && data->userPaperCount > 0) {
    char text[KV_PAPERNAME_CHARS], custom[KV_PAPERNAME_CHARS];
    KVListItemText(item, text, sizeof text);
    KVLoadString(data->resModule, KV_PAPER_CUSTOM, custom, sizeof custom);
    separator = std::strcmp(text, custom) == 0;
  }
  (void)page;
  KVDrawListItem(item, separator ? KV_ITEM_SEPARATOR : 0u);
}

void LayoutMeasureItem(HWND page, MEASUREITEMSTRUCT* item) {
  if (!item || (item->CtlID != static_cast<UINT>(kPaperList) && item->CtlID != static_cast<UINT>(KV_WATERMARK_LIST)))
    return;
  item->itemHeight = static_cast<UINT>(GetTextHeight(GetDlgItem(page, static_cast<int>(item->CtlID))));
}
