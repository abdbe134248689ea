// Paper geometry of the ink-jet devmode: paper sizes, margin sets, printable
// areas, physical margins, the zoom onto an output paper and the agreement
// between paper and paper source. All sizes are dots (1/360 inch) unless a
// name says otherwise.
#include <algorithm>
#include <cstring>

#include "ui/services/kvgeometry_internal.h"
#include "ui/services/kvuisvc.h"

namespace kv::ui {

// The first record with the id wins if there are duplicates. The index is written only on a hit,
// so a caller sees its own preset value after a miss.
const tagDATPAPER* FindPaper(const tagUIInstanceInfo* data, int id, int* index) {
  if (!data || !data->papers) return nullptr;
  for (int i = 0; i < data->paperCount; ++i)
    if (data->papers[i].id == id) {
      if (index) *index = i;
      return &data->papers[i];
    }
  return nullptr;
}

const PTR_USERPAPERSTRUCT* FindUserPaper(const tagUIInstanceInfo* data, int id, int* index) {
  if (!data || !data->userPapers) return nullptr;
  // The table may be announced by two different counts. Only slots covered by both are searched.
  int slots = std::min<int>(data->userPaperCount, data->cfgHeader.userPaperSlots);
  for (int i = 0; i < slots; ++i)
    if (data->userPapers[i].paper.id == id) {
      if (index) *index = i;
      return &data->userPapers[i];
    }
  return nullptr;
}

// The index found here is also the source's position in the paper masks, see MaskBits.
const tagDATBIN* FindBin(const tagUIInstanceInfo* data, int id, int* index) {
  if (!data || !data->bins) return nullptr;
  for (int i = 0; i < data->binCount; ++i)
    if (data->bins[i].id == id) {
      if (index) *index = i;
      return &data->bins[i];
    }
  return nullptr;
}

// Converts 0.1 mm to dots and rounds towards zero: 2100 gives 756000 / 254 = 2976. The product is
// formed in 64 bits because it could overflow a LONG.
LONG MmToDots(LONG v) { return static_cast<LONG>(static_cast<int64_t>(v) * 360 / 254); }
// Converts 0.01 inch to dots: 850 gives 3060.
LONG InchToDots(LONG v) { return static_cast<LONG>(static_cast<int64_t>(v) * 360 / 100); }

// A size in the unit of a flag word: bit 0 0.1 mm, else 0.01 inch.
// Sizes from a devmode are kept within what the geometry can add up.
LONG UnitToDots(LONG v, DWORD unit) {
  // Only bit 0 counts, so a unit of 2 means inches. The clamp to 1048576 dots either way also
  // keeps the narrowing to LONG from losing bits.
  int64_t dots = static_cast<int64_t>(v) * 360 / ((unit & 1) ? 254 : 100);
  return static_cast<LONG>(std::clamp<int64_t>(dots, -(1 << 20), 1 << 20));
}

POINT CustomSize(const tagKVDEVMODE* dm) {
  return POINT{UnitToDots(dm->userPaperWidth, dm->userPaperUnit), UnitToDots(dm->userPaperLength, dm->userPaperUnit)};
}

POINT UserPaperSize(const PTR_USERPAPERSTRUCT* u) {
  return POINT{UnitToDots(u->paper.width, u->paper.family), UnitToDots(u->paper.length, u->paper.family)};
}

// A source mask bit for source index k; 0 for an index the mask cannot hold.
WORD MaskBits(WORD bits, int k) {
  // Each source owns two neighbouring bits, so a 16-bit mask has room for eight sources. For k =
  // 3, bits 1 gives 0x40 and bits 3 gives 0xC0.
  if (k < 0 || k >= 8) return 0;
  return static_cast<WORD>(bits << (2 * k));
}

// A zero divisor yields 0 instead of a fault.
int Div(int64_t a, int64_t b) { return b == 0 ? 0 : static_cast<int>(a / b); }

// Checks that each paper size, margin and source limit lies between 0 and 1048576 dots, so sums
// and differences of a few of them stay far inside a LONG. The caller must pass a non-null data
// block whose tables match their counts.
bool DatGeometryOk(const tagUIInstanceInfo* data) {
  constexpr LONG kMax = 1 << 20;
  auto ok = [](LONG v) { return v >= 0 && v <= kMax; };
  for (int i = 0; i < data->paperCount; ++i) {
    const tagDATPAPER& p = data->papers[i];
    if (!ok(p.width) || !ok(p.length)) return false;
    for (int k = 0; k < 4; ++k)
      if (!ok(p.margin1[k]) || !ok(p.margin2[k])) return false;
  }
  for (int i = 0; i < data->binCount; ++i) {
    const tagDATBIN& b = data->bins[i];
    if (!ok(b.maxWidth) || !ok(b.maxLength) || !ok(b.minWidth) || !ok(b.minLength) || !ok(b.maxPrintWidth))
      return false;
  }
  return true;
}

}  // namespace kv::ui

using namespace kv::ui;

namespace {

tagKVDEVMODE* Kv(DEVMODEW* dm) { return KVPrivate(dm); }

// The four margins are stored in the order of a RECT: left, top, right, bottom.
RECT First(const tagDATPAPER& p) { return RECT{p.margin1[0], p.margin1[1], p.margin1[2], p.margin1[3]}; }
RECT Second(const tagDATPAPER& p) { return RECT{p.margin2[0], p.margin2[1], p.margin2[2], p.margin2[3]}; }

// Makes margins symmetric: left and right the larger of the two; top and
// bottom likewise, or for paper type 3 against the top margin c of the
// first paper of the DAT file.
void Symmetric(RECT* r, WORD paperType, const tagUIInstanceInfo* data, bool topBottom = true) {
  // The larger side is used for both, so the printable area can only shrink, never reach into a
  // margin.
  LONG lr = std::max(r->left, r->right);
  r->left = r->right = lr;
  if (!topBottom) return;
  if (paperType == 3) {
    // Example with c = 40: a bottom of 30 is raised to 40 and the top stays. A bottom of 60 stays,
    // and the top grows by the 20 it lies above c.
    LONG c = (data && data->paperCount > 0) ? data->papers[0].margin1[1] : 0;
    if (r->bottom < c) r->bottom = c;
    else r->top += r->bottom - c;
  } else {
    LONG tb = std::max(r->top, r->bottom);
    r->top = r->bottom = tb;
  }
}

// The right margin grows when the printable width would exceed the limit.
void CapWidth(RECT* r, LONG width, LONG maxWidth) {
  // The left margin stays fixed. With width 3000, margins of 50 and 50 and a limit of 2880, the
  // printable width is 2900, so the right margin becomes 70.
  LONG printable = width - r->left - r->right;
  if (printable > maxWidth) r->right += printable - maxWidth;
}

// The size of a paper id without the 71-dot widening; false when unknown.
bool PaperSize(tagKVDEVMODE* dm, tagUIInstanceInfo* data, int id, POINT* size) {
  // The custom id is tested first because its size comes from the devmode, even if the DAT file
  // has a record with that id.
  if (id == KV_PAPER_CUSTOM) {
    *size = CustomSize(dm);
    return true;
  }
  if (const tagDATPAPER* p = FindPaper(data, id)) {
    *size = POINT{p->width, p->length};
    return true;
  }
  if (const PTR_USERPAPERSTRUCT* u = FindUserPaper(data, id)) {
    *size = UserPaperSize(u);
    return true;
  }
  return false;
}

}  // namespace

// Gives the full paper size, with the widening included, and returns 0 without touching the size
// when the id is unknown.
INT Get_CurPaperSizeSub(DEVMODEW* devmode, INT paperId, POINT* size, tagUIInstanceInfo* data) {
  tagKVDEVMODE* dm = Kv(devmode);
  if (!dm || !size) return 0;
  if (paperId == KV_PAPER_CUSTOM) {
    // If the output paper is custom too, the size is rebuilt from the stored output printable area
    // plus the margins of the first DAT paper. The flag word must equal 1 exactly here; other bits
    // set send the case to the plain custom size.
    if (dm->outputFlags == 1 && dm->outputPaper == KV_PAPER_CUSTOM && data && data->paperCount > 0) {
      const tagDATPAPER& first = data->papers[0];
      RECT m = (dm->sourceFlags & 0x10) ? Second(first) : First(first);
      *size = POINT{dm->outputPrintWidth + m.left + m.right, dm->outputPrintLength + m.top + m.bottom};
    } else {
      *size = CustomSize(dm);
    }
  } else if (const tagDATPAPER* p = FindPaper(data, paperId)) {
    *size = POINT{p->width, p->length};
  } else if (const PTR_USERPAPERSTRUCT* u = FindUserPaper(data, paperId)) {
    *size = UserPaperSize(u);
  } else {
    return 0;
  }
  // Source flag 0x2 widens the paper by 71 dots, about 5 mm.
  if (dm->sourceFlags & 0x2) size->x += 71;
  return 1;
}

// Fetches both margin sets of a paper and adapts them to the current source. When no record can be
// found the outputs stay as they were, so callers should clear them first, as Get_CurPaperMargin2
// does.
void Get_PaperMarginSub2(DEVMODEW* devmode, tagUIInstanceInfo* data, RECT* first, RECT* second, SHORT paperId,
                         WORD* paperType) {
  tagKVDEVMODE* dm = Kv(devmode);
  if (!dm || !data || !first || !second) return;
  // The default of -1 makes MaskBits return 0 when the source is unknown.
  int k = -1;
  const tagDATBIN* bin = FindBin(data, dm->dm.dmDefaultSource, &k);
  bool limited = bin != nullptr;
  LONG maxWidth = bin ? bin->maxPrintWidth + ((dm->sourceFlags & 0x2) ? 71 : 0) : 0;
  bool secondOnly = bin && (bin->flags & KVBIN_SECOND_MARGINS);

  const tagDATPAPER* record = nullptr;
  LONG width = 0;
  if (paperId != KV_PAPER_CUSTOM) {
    if ((record = FindPaper(data, paperId))) {
      width = record->width;
    } else if (const PTR_USERPAPERSTRUCT* u = FindUserPaper(data, paperId)) {
      record = &u->paper;
      width = UserPaperSize(u).x;
    }
  }
  // An unknown id is treated like custom paper: margins from the custom record, width from the
  // devmode.
  if (!record) {
    record = FindPaper(data, KV_PAPER_CUSTOM);
    width = CustomSize(dm).x;
  }
  if (!record) return;
  *first = First(*record);
  *second = Second(*record);
  if (paperType) *paperType = record->paperType;
  // Flag 0x1 clears top and bottom, 0x2 clears left and right, and 0x4 clears all four. This comes
  // before the width limit, which may make the right margin positive again.
  if (dm->sourceFlags & 0x5) first->top = first->bottom = second->top = second->bottom = 0;
  if (dm->sourceFlags & 0x6) first->left = first->right = second->left = second->right = 0;
  // The limit applies only if the paper may be fed from this source. From source index 8 on the
  // mask is 0 and nothing is capped.
  if (limited && (record->sourceMask & MaskBits(1, k))) {
    CapWidth(first, width, maxWidth);
    CapWidth(second, width, maxWidth);
  }
  // This has to come last so that the first set takes over the second one after clearing and
  // capping.
  if (secondOnly) *first = *second;
}

// Picks one margin set by source flag 0x10 and then applies the symmetric mode and the rotation.
// If no paper record is found, the margins come out as 0.
void Get_CurPaperMargin2(DEVMODEW* devmode, tagUIInstanceInfo* data, RECT* margins, SHORT paperId) {
  tagKVDEVMODE* dm = Kv(devmode);
  if (!dm || !margins) return;
  RECT first{}, second{};
  WORD type = 0;
  Get_PaperMarginSub2(devmode, data, &first, &second, paperId, &type);
  *margins = (dm->sourceFlags & 0x10) ? second : first;
  // Symmetry is worked out on the unrotated sheet. For paper type 3 top and bottom may still
  // differ afterwards, so swapping first would give another result.
  if (dm->marginMode == 2) Symmetric(margins, type, data);
  if (dm->rotate180 == 1) {
    std::swap(margins->left, margins->right);
    std::swap(margins->top, margins->bottom);
  }
}

// Computes paper size minus margins. Mode 0 asks for the document paper and any other mode for the
// output paper. A size of 2976 by 4209 with margins of 40 all round gives 2896 by 4129.
POINT PrnPrintable(DEVMODEW* devmode, tagUIInstanceInfo* data, SHORT paperId, SHORT mode) {
  tagKVDEVMODE* dm = Kv(devmode);
  POINT result{0, 0};
  if (!dm) return result;
  RECT m{};
  Get_CurPaperMargin2(devmode, data, &m, paperId);
  POINT size{};
  // A paper found nowhere has no printable area.
  if (!PaperSize(dm, data, paperId, &size)) return result;
  // With output flags 0xA the whole document paper counts as printable, matching the zero margins
  // SetPhysicalMargin stores for that case.
  if (mode == 0 && (dm->outputFlags & 0xA)) result = size;
  else result = POINT{size.x - m.left - m.right, size.y - m.top - m.bottom};
  // PaperSize leaves the widening out, so it is added once here.
  if (dm->sourceFlags & 0x2) result.x += 71;
  return result;
}

// Fills two sets of margins in the devmode: physMargin for the document paper and outputMargin for
// the output paper. A paper without a record leaves its set unchanged.
void SetPhysicalMargin(tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  if (!dm || !data) return;
  const tagDATBIN* bin = FindBin(data, dm->dm.dmDefaultSource);
  bool limited = bin != nullptr;
  LONG maxWidth = bin ? bin->maxPrintWidth + ((dm->sourceFlags & 0x6) ? 71 : 0) : 0;
  bool secondOnly = bin && (bin->flags & KVBIN_SECOND_MARGINS);

  if (dm->outputFlags & 0xA) {
    for (int i = 0; i < 4; ++i) dm->physMargin[i] = 0;
  } else {
    const tagDATPAPER* paper = FindPaper(data, dm->dm.dmPaperSize);
    const PTR_USERPAPERSTRUCT* user = paper ? nullptr : FindUserPaper(data, dm->dm.dmPaperSize);
    const tagDATPAPER* record = paper ? paper : (user ? &user->paper : nullptr);
    if (record) {
      RECT r{};
      // Flag 0x1 takes precedence over the choice of set: the sides come from the first set and
      // top and bottom are 0, even for a source that otherwise uses the second set.
      if (dm->sourceFlags & 0x1) r = RECT{record->margin1[0], 0, record->margin1[2], 0};
      else if (!(dm->sourceFlags & 0x10) && !secondOnly) r = First(*record);
      else r = Second(*record);
      if (dm->sourceFlags & 0x6) r.left = r.right = 0;
      if (dm->sourceFlags & 0x4) r.top = r.bottom = 0;
      LONG width = 0;
      if (user) width = UserPaperSize(user).x;
      else if (record->id == KV_PAPER_CUSTOM) width = CustomSize(dm).x;
      else width = record->width;
      // User papers are always capped when the source is known, DAT papers only when output flag
      // 0x1 is clear. Capping precedes symmetry, so the enlarged right margin is copied to the
      // left.
      if (limited && (user || !(dm->outputFlags & 0x1))) CapWidth(&r, width, maxWidth);
      if (dm->marginMode == 2) Symmetric(&r, record->paperType, data);
      dm->physMargin[0] = r.left;
      dm->physMargin[1] = r.top;
      dm->physMargin[2] = r.right;
      dm->physMargin[3] = r.bottom;
    }
  }

  const tagDATPAPER* out = FindPaper(data, dm->outputPaper);
  const PTR_USERPAPERSTRUCT* outUser = out ? nullptr : FindUserPaper(data, dm->outputPaper);
  const tagDATPAPER* outRecord = out ? out : (outUser ? &outUser->paper : nullptr);
  if (!outRecord) return;
  RECT r{};
  r = (dm->sourceFlags & 0x10) ? Second(*outRecord) : First(*outRecord);
  LONG width = outUser ? UserPaperSize(outUser).x
                       : (outRecord->id == KV_PAPER_CUSTOM ? CustomSize(dm).x : outRecord->width);
  if (limited) CapWidth(&r, width, maxWidth);
  dm->outputMargin[0] = r.left;
  dm->outputMargin[1] = r.top;
  dm->outputMargin[2] = r.right;
  dm->outputMargin[3] = r.bottom;
}

// Stores index and size of the given paper, then recomputes margins and printable areas. Those
// later steps read dmPaperSize and outputPaper, not paperId, so the caller must have set these
// fields first for the results to agree.
void Get_NewPaper(tagKVDEVMODE* dm, SHORT paperId, tagUIInstanceInfo* data) {
  if (!dm || !data) return;
  int index = 0;
  if (const tagDATPAPER* p = (paperId != KV_PAPER_CUSTOM) ? FindPaper(data, paperId, &index) : nullptr) {
    dm->paperIndex = index;
    dm->paperWidthDots = p->width;
    dm->paperLengthDots = p->length;
  } else if (const PTR_USERPAPERSTRUCT* u = FindUserPaper(data, paperId, &index)) {
    // Paper indexes run through the DAT papers first and the user slots after them. With 12 DAT
    // papers, user slot 2 gets index 14; BinChg_PapSizeSet undoes this.
    dm->paperIndex = data->paperCount + index;
    POINT s = UserPaperSize(u);
    dm->paperWidthDots = s.x;
    dm->paperLengthDots = s.y;
  } else {
    if (FindPaper(data, KV_PAPER_CUSTOM, &index)) dm->paperIndex = index;
    // Bit 1 of the devmode's unit selects inches. UnitToDots looks at bit 0, so the unit is
    // reduced to exactly 1 or 2.
    DWORD unit = (dm->userPaperUnit & 2) ? 2 : 1;
    dm->paperWidthDots = UnitToDots(dm->userPaperWidth, unit);
    dm->paperLengthDots = UnitToDots(dm->userPaperLength, unit);
  }
  if (dm->sourceFlags & 0x2) dm->paperWidthDots += 71;
  SetPhysicalMargin(dm, data);
  POINT doc = PrnPrintable(KVPublic(dm), data, dm->dm.dmPaperSize, 0);
  dm->docPrintWidth = doc.x;
  dm->docPrintLength = doc.y;
  POINT out = PrnPrintable(KVPublic(dm), data, static_cast<SHORT>(dm->outputPaper), 1);
  dm->outputPrintWidth = out.x;
  dm->outputPrintLength = out.y;
}

namespace {

// Public size and dots of a size in a unit (custom and user papers).
void SetFromUnitSize(tagKVDEVMODE* dm, LONG width, LONG length, DWORD unit) {
  // The public devmode fields are in 0.1 mm. Inch sizes are rounded to the nearest: 850 gives
  // 215950 / 100 = 2159.
  auto tenths = [unit](LONG v) -> LONG {
    return (unit & 1) ? v : static_cast<LONG>((static_cast<int64_t>(v) * 254 + 50) / 100);
  };
  LONG w = tenths(width), l = tenths(length);
  // The public fields are signed 16-bit numbers. If either side exceeds 32767, both are cleared
  // and withdrawn from dmFields; the size in dots is still set below.
  if (w > 0x7FFF || l > 0x7FFF) {
    dm->dm.dmFields &= ~static_cast<DWORD>(DM_PAPERWIDTH | DM_PAPERLENGTH);
    dm->dm.dmPaperWidth = 0;
    dm->dm.dmPaperLength = 0;
  } else {
    dm->dm.dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
  }
  dm->paperWidthDots = UnitToDots(width, unit);
  dm->paperLengthDots = UnitToDots(length, unit);
  if (dm->dm.dmFields & DM_PAPERLENGTH) {
    dm->dm.dmPaperWidth = static_cast<SHORT>(w);
    dm->dm.dmPaperLength = static_cast<SHORT>(l);
  }
}

}  // namespace

// Takes the combined paper index, DAT papers first, and updates the size fields only. The paper id
// and index in the devmode are left to the caller.
void BinChg_PapSizeSet(DEVMODEW* devmode, tagUIInstanceInfo* data, INT p) {
  tagKVDEVMODE* dm = Kv(devmode);
  if (!dm || !data || p < 0) return;
  if (p < data->paperCount) {
    const tagDATPAPER& paper = data->papers[p];
    if (paper.id == KV_PAPER_CUSTOM) {
      SetFromUnitSize(dm, dm->userPaperWidth, dm->userPaperLength, dm->userPaperUnit);
    } else {
      dm->paperWidthDots = paper.width;
      dm->paperLengthDots = paper.length;
      // The public size is refreshed only if the devmode already carries one. Dots are rounded to
      // 0.1 mm: 2976 gives 756084 / 360 = 2100.
      if (dm->dm.dmFields & DM_PAPERLENGTH) {
        dm->dm.dmPaperWidth = static_cast<SHORT>((static_cast<int64_t>(paper.width) * 254 + 180) / 360);
        dm->dm.dmPaperLength = static_cast<SHORT>((static_cast<int64_t>(paper.length) * 254 + 180) / 360);
      }
    }
  } else {
    int slot = p - data->paperCount;
    if (!data->userPapers || slot >= data->cfgHeader.userPaperSlots) return;
    const PTR_USERPAPERSTRUCT& u = data->userPapers[slot];
    SetFromUnitSize(dm, u.paper.width, u.paper.length, u.paper.family);
  }
  if (dm->sourceFlags & 0x2) dm->paperWidthDots += 71;
}

// Finds the first DAT paper the source can feed. Mode 1 always selects it, while mode 0 selects it
// only in place of custom paper and also copies its size into the custom size. Without a suitable
// paper the devmode is unchanged.
void SelectDefPaper(HWND /*window*/, tagUIInstanceInfo* data, DEVMODEW* devmode, INT mode, char* name,
                    INT sourceIndex) {
  tagKVDEVMODE* dm = Kv(devmode);
  if (!dm || !data || sourceIndex < 0 || sourceIndex >= data->binCount) return;
  const tagDATBIN& bin = data->bins[sourceIndex];
  // Bit value 1 stands for the paper's plain use with the source. When a separate output paper is
  // active and the source permits it, either of the two bits will do.
  WORD mask = (!(bin.flags & KVBIN_NO_OUTPUT_PAPER) && (dm->outputFlags & 1)) ? MaskBits(3, sourceIndex)
                                                                               : MaskBits(1, sourceIndex);
  int j = -1;
  for (int i = 0; i < data->paperCount; ++i)
    if (data->papers[i].sourceMask & mask) {
      j = i;
      break;
    }
  if (j < 0) return;
  const tagDATPAPER& paper = data->papers[j];
  if (mode == 1 || (mode == 0 && dm->dm.dmPaperSize == KV_PAPER_CUSTOM)) {
    dm->paperIndex = j;
    dm->dm.dmPaperSize = static_cast<SHORT>(paper.id);
    // Without a separate output paper, the output paper follows the document paper.
    if (!(dm->outputFlags & 1)) dm->outputPaper = paper.id;
    if (name) {
      name[0] = '\0';
      // The paper id doubles as the string resource id. The name buffer must hold 256 bytes and
      // stays empty if there is no resource module.
      if (data->resModule) LoadStringA(data->resModule, paper.id, name, 256);
    }
    BinChg_PapSizeSet(devmode, data, j);
    // The zoom is recalculated only now because it reads the paper id stored above.
    if (dm->outputFlags & 1) {
      CalZoomExtRate(devmode, data);
      CheckZoomRate(nullptr, devmode, data, 0);
    }
  }
  if (mode == 0) {
    // Converts dots back to the custom size's unit, rounding down: 3060 dots give 850 hundredths
    // of an inch, 2976 dots give 2099 tenths of a millimetre.
    int c = (dm->userPaperUnit & 2) ? 100 : 254;
    dm->userPaperLength = static_cast<LONG>(static_cast<int64_t>(paper.length) * c / 360);
    dm->userPaperWidth = static_cast<LONG>(static_cast<int64_t>(paper.width) * c / 360);
  }
}

// Returns 0 when the paper fits the current source and 1 when it does not, the reverse of
// CheckPapConform. A nonzero mode tests the second of the source's two bits. A bin index outside 0
// to 7 gives an empty mask and so 1.
INT CheckPaperSize(tagKVDEVMODE* dm, tagUIInstanceInfo* data, WORD mode) {
  if (!dm || !data) return 1;
  WORD mask = MaskBits(mode ? 2 : 1, dm->binIndex);
  if (const tagDATPAPER* p = FindPaper(data, dm->dm.dmPaperSize))
    if (p->sourceMask & mask) return 0;
  if (const PTR_USERPAPERSTRUCT* u = FindUserPaper(data, dm->dm.dmPaperSize))
    if (u->paper.sourceMask & mask) return 0;
  return 1;
}

// Tells whether the custom size lies within the source's limits, bounds included.
INT CheckPapSize_BinLim(INT sourceIndex, tagUIInstanceInfo* data, DEVMODEW* devmode) {
  tagKVDEVMODE* dm = Kv(devmode);
  if (!dm || !data || sourceIndex < 0 || sourceIndex >= data->binCount) return 0;
  const tagDATBIN& bin = data->bins[sourceIndex];
  bool inch = (dm->userPaperUnit & 2) != 0;
  auto limit = [inch](LONG v) -> LONG {
    // The limits are taken as 0.1 mm and rounded to 0.01 inch when the custom size uses inches:
    // 2100 gives 210127 / 254 = 827.
    return inch ? static_cast<LONG>((static_cast<int64_t>(v) * 100 + 127) / 254) : v;
  };
  return (dm->userPaperWidth >= limit(bin.minWidth) && dm->userPaperWidth <= limit(bin.maxWidth) &&
          dm->userPaperLength >= limit(bin.minLength) && dm->userPaperLength <= limit(bin.maxLength))
             ? 1
             : 0;
}

INT CheckPapConform(INT sourceIndex, tagUIInstanceInfo* data, DEVMODEW* devmode) {
  tagKVDEVMODE* dm = Kv(devmode);
  if (!dm || !data || sourceIndex < 0 || sourceIndex >= data->binCount) return 0;
  const tagDATBIN& bin = data->bins[sourceIndex];
  WORD mask = (!(bin.flags & KVBIN_NO_OUTPUT_PAPER) && (dm->outputFlags & 0xA)) ? MaskBits(3, sourceIndex)
                                                                                 : MaskBits(1, sourceIndex);
  // A DAT paper with this id decides alone. User papers are consulted only when there is none, and
  // an unknown paper does not conform.
  if (const tagDATPAPER* p = FindPaper(data, dm->dm.dmPaperSize)) return (p->sourceMask & mask) ? 1 : 0;
  if (const PTR_USERPAPERSTRUCT* u = FindUserPaper(data, dm->dm.dmPaperSize))
    return (u->paper.sourceMask & mask) ? 1 : 0;
  return 0;
}

// Returns 0 when the source or the settings rule it out, 1 when it is possible and 2 when the
// selected medium forbids it.
INT Check_Enable4SideTriming(tagUIInstanceInfo* data, DEVMODEW* /*devmode*/, INT sourceIndex) {
  if (!data || sourceIndex < 0 || sourceIndex >= data->binCount) return 0;
  if (!(data->bins[sourceIndex].flags & KVBIN_BORDERLESS)) return 0;
  int record = -1;
  // A custom preset carries its own record index; any other number is looked up in the preset
  // table. Out of range, the index stays -1 and the option bit at the end decides.
  if (data->curPreset.PresetNo == KV_PRESET_CUSTOM) record = data->curPreset.MedResIndex;
  else if (data->presets && data->curPreset.PresetNo < data->presetSlotCount)
    record = data->presets[data->curPreset.PresetNo].MedResIndex;
  if (record >= 0 && record < data->medResCount && (data->medRes[record].flags & KVMR_TRIM_CHECK)) {
    int media = data->medRes[record].mediaIndex;
    // A media index past the table forbids nothing.
    bool forbids = media < data->mediaCount && (data->media[media].flags & 0x8);
    return forbids ? 2 : 1;
  }
  return (data->curPreset.OptionBits & 1) ? 0 : 1;
}

// Counts papers having at least one bit of the mask. The total is a combined index limit that
// affects only the user papers: with 12 DAT papers and a total of 15, at most the first three
// slots are counted.
INT CountSupportPaperNum(INT total, INT mask, tagUIInstanceInfo* data) {
  if (!data) return 0;
  int count = 0;
  for (int i = 0; i < data->paperCount; ++i)
    if (data->papers[i].sourceMask & mask) ++count;
  int slots = std::min<int>(data->userPaperCount, data->cfgHeader.userPaperSlots);
  for (int i = data->paperCount; i < total && i - data->paperCount < slots; ++i)
    if (data->userPapers[i - data->paperCount].paper.sourceMask & mask) ++count;
  return count;
}

// Works from the four printable sizes already stored in the devmode, so they must be current;
// CalZoomExtRate refreshes them first.
void CalZoomExtRate2(tagKVDEVMODE* dm) {
  if (!dm || !(dm->outputFlags & 2)) return;
  // A document without a printable area keeps its zoom.
  if (dm->docPrintWidth == 0 || dm->docPrintLength == 0) return;
  // Adding half the divisor rounds to the nearest percent: output 2000 over document 3000 gives
  // 201500 / 3000 = 67.
  SHORT x = static_cast<SHORT>(Div(static_cast<int64_t>(dm->outputPrintWidth) * 100 + dm->docPrintWidth / 2,
                                   dm->docPrintWidth));
  SHORT y = static_cast<SHORT>(Div(static_cast<int64_t>(dm->outputPrintLength) * 100 + dm->docPrintLength / 2,
                                   dm->docPrintLength));
  // The smaller rate wins so that the page fits in both directions.
  dm->zoomPercent = static_cast<WORD>(std::min(x, y));
}

void CalZoomExtRate(DEVMODEW* devmode, tagUIInstanceInfo* data) {
  tagKVDEVMODE* dm = Kv(devmode);
  if (!dm) return;
  POINT doc = PrnPrintable(devmode, data, dm->dm.dmPaperSize, 0);
  POINT out = PrnPrintable(devmode, data, static_cast<SHORT>(dm->outputPaper), 1);
  dm->docPrintWidth = doc.x;
  dm->docPrintLength = doc.y;
  dm->outputPrintWidth = out.x;
  dm->outputPrintLength = out.y;
  CalZoomExtRate2(dm);
}

INT CheckZoomRate(HWND /*window*/, DEVMODEW* /*devmode*/, tagUIInstanceInfo* /*data*/, INT /*flag*/) { return 0; }

WORD GetPaperType(DEVMODEW* devmode, tagUIInstanceInfo* data) {
  tagKVDEVMODE* dm = Kv(devmode);
  if (!dm) return 0;
  // User papers have ids above KV_PAPER_USER_FIRST and take the type of the custom record. A paper
  // without a record has type 0.
  int id = dm->outputPaper > KV_PAPER_USER_FIRST ? KV_PAPER_CUSTOM : dm->outputPaper;
  const tagDATPAPER* p = FindPaper(data, id);
  return p ? p->paperType : 0;
}

// Keeps the binding edge in step with the shape of the output's printable area. Edge 2 belongs to
// the area that is not upright, 0 and 1 to the upright one. Returning to upright always gives 0,
// so an earlier 1 is not restored.
void Check_BindingPos(DEVMODEW* devmode, tagUIInstanceInfo* data) {
  tagKVDEVMODE* dm = Kv(devmode);
  if (!dm) return;
  POINT p = PrnPrintable(devmode, data, static_cast<SHORT>(dm->outputPaper), 1);
  bool upright;
  // A square area counts as upright in portrait but not in landscape. An unknown orientation
  // leaves the edge alone.
  if (dm->dm.dmOrientation == DMORIENT_PORTRAIT) upright = p.y >= p.x;
  else if (dm->dm.dmOrientation == DMORIENT_LANDSCAPE) upright = p.y < p.x;
  else return;
  if (upright) {
    if (dm->bindingEdge == 2) dm->bindingEdge = 0;
  } else if (dm->bindingEdge == 0 || dm->bindingEdge == 1) {
    dm->bindingEdge = 2;
  }
}

void Copy_pt(RECT* dst, const RECT* src) {
  if (dst && src) *dst = *src;
}
