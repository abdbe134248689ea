// The KVDD item interface: its entry points, the frame of every item call,
// and the items of copies, orientation, paper, source, margins and source
// options; the string item.
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "ui/services/items_internal.h"
#include "ui/services/kvuievents.h"

using namespace kv::ui;
using namespace kv::ui::items;

namespace {

// Selects the handler in Frame and decides whether changes to the devmode are kept: only a
// successful kSet keeps them.
enum class Kind { kGet, kRange, kSet };

// Frame asks this first, so an unknown item is reported as unsupported even when the info pointer
// is null. A new item has to be added here before any handler sees it.
bool Supported(DWORD item) {
  switch (item) {
    case 10: case 20: case 30: case 40: case 50: case 60: case 70: case 80:
    case 200: case 201: case 203: case 204: case 205: case 206:
    case 210: case 211: case 212: case 213: case 214: case 215:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Paper (items 30 and 203).

struct PaperData {
  // The sizes and margins are in the unit that Tenths returns, and id is the paper number. The get
  // of items 30 and 203 writes the members in this order.
  LONG width, length, printWidth, printLength, left, top, id;
};

// Uses the loaded model data, so the caller must have had success from c.Data() first.
PaperData CurrentPaper(Call& c) {
  tagKVDEVMODE* dm = c.dm;
  DEVMODEW* pub = KVPublic(dm);
  POINT size{0, 0};
  Get_CurPaperSizeSub(pub, dm->dm.dmPaperSize, &size, &c.data);
  RECT m{0, 0, 0, 0};
  Get_CurPaperMargin2(pub, &c.data, &m, dm->dm.dmPaperSize);
  PaperData p{};
  // A custom size is returned as the user entered it, without a detour through dots. The printable
  // size and the margins below still come from the dot values.
  if (dm->dm.dmPaperSize == KV_PAPER_CUSTOM && (dm->userPaperUnit & 1)) {
    p.width = dm->userPaperWidth;
    p.length = dm->userPaperLength;
  } else {
    p.width = Tenths(size.x);
    p.length = Tenths(size.y);
  }
  // The subtraction is done in 64 bits so that it cannot overflow a LONG before the conversion.
  p.printWidth = Tenths(int64_t{size.x} - m.right - m.left);
  p.printLength = Tenths(int64_t{size.y} - m.bottom - m.top);
  p.left = Tenths(m.left);
  p.top = Tenths(m.top);
  p.id = dm->dm.dmPaperSize;
  return p;
}

// The custom-size limits of the selected source, read with the custom paper
// in the devmode for the two lookups.
void CustomLimits(Call& c, POINT* largest, POINT* smallest) {
  const SHORT paper = c.dm->dm.dmPaperSize;
  c.dm->dm.dmPaperSize = KV_PAPER_CUSTOM;
  Get_MaxPrintable(c.dm, c.printer, largest);
  Get_MinPrintable(c.dm, c.printer, smallest);
  // Without this the devmode would keep the custom paper after a mere range query.
  c.dm->dm.dmPaperSize = paper;
}

LONG PaperRange(Call& c, LPVOID data, bool wide) {
  // The wide form is item 203 with LONG fields, the other is item 30 with WORD fields. Their list
  // pointers sit at different offsets, directly after the count.
  const size_t listAt = wide ? 28 : 10;
  WORD* list = Load<WORD*>(data, listAt);
  INT count = Get_PhyPaperIndexs(c.dm, list, c.printer);
  if (count == 0) return KVDD_NO_PRINTER;
  if (wide) Store<LONG>(data, 24, count);
  else StoreWord(data, 8, count);
  // A null list asks for the count alone, and the limit fields of the record are then left as the
  // caller passed them.
  if (list) {
    POINT largest{}, smallest{};
    CustomLimits(c, &largest, &smallest);
    if (wide) {
      Store<LONG>(data, 8, largest.x);
      Store<LONG>(data, 12, largest.y);
      Store<LONG>(data, 16, smallest.x);
      Store<LONG>(data, 20, smallest.y);
    } else {
      StoreWord(data, 0, Cap16(largest.x));
      StoreWord(data, 2, Cap16(largest.y));
      StoreWord(data, 4, smallest.x);
      StoreWord(data, 6, smallest.y);
    }
  }
  return KVDD_OK;
}

// Fields are written step by step, and some refusals come after the first writes. The caller
// therefore has to discard the devmode on an error, as Frame does.
LONG PaperSet(Call& c, LONG width, LONG length, WORD id, bool wide) {
  tagKVDEVMODE* dm = c.dm;
  // Only a paper the selected source feeds (none when the source is not in
  // the table).
  const WORD bit = c.SourceBit();
  int index = -1;
  const tagDATPAPER* paper = FindPaper(&c.data, id, &index);
  if (!paper || !(paper->sourceMask & bit)) return KVDD_BAD_VALUE;
  dm->dm.dmPaperSize = static_cast<SHORT>(id);
  dm->paperIndex = index;
  if (dm->dm.dmFields & DM_PAPERLENGTH) {
    dm->dm.dmPaperLength = static_cast<SHORT>(Cap16(Tenths(paper->length)));
    dm->dm.dmPaperWidth = static_cast<SHORT>(Cap16(Tenths(paper->width)));
  } else {
    dm->dm.dmPaperLength = dm->dm.dmPaperWidth = 0;
  }
  dm->paperLengthDots = paper->length;
  dm->paperWidthDots = paper->width;
  for (int i = 0; i < 4; ++i) dm->physMargin[i] = paper->margin1[i];
  // For any other paper the table supplies the size, and the width and length arguments are
  // ignored.
  if (id != KV_PAPER_CUSTOM) {
    SetPhysicalMargin(dm, &c.data);
    return KVDD_OK;
  }
  // The low three bits are replaced by 1: 0x0E becomes 0x09. CurrentPaper tests bit 0 to decide
  // whether the stored user size applies.
  dm->userPaperUnit = (dm->userPaperUnit & ~7u) | 1u;
  POINT largest{}, smallest{};
  CustomLimits(c, &largest, &smallest);
  // Both limits are inclusive. They depend on the source, so the same size can be valid for one
  // source and refused for another.
  if (width < smallest.x || width > largest.x || length < smallest.y || length > largest.y) return KVDD_BAD_VALUE;
  dm->paperLengthDots = DotsOf(length);
  dm->paperWidthDots = DotsOf(width);
  // A length above 32767, such as 40000, does not fit the SHORT of the public devmode. The public
  // sizes are then zeroed and their field bits cleared, and the real size is kept in the userPaper
  // fields. Item 30 cannot get here because it loads its length as a SHORT.
  if (wide && length > 0x7FFF) {
    dm->dm.dmPaperLength = dm->dm.dmPaperWidth = 0;
    dm->dm.dmFields &= ~static_cast<DWORD>(DM_PAPERLENGTH | DM_PAPERWIDTH);
  } else {
    dm->dm.dmPaperLength = static_cast<SHORT>(Cap16(length));
    dm->dm.dmPaperWidth = static_cast<SHORT>(Cap16(width));
    dm->dm.dmFields |= DM_PAPERLENGTH | DM_PAPERWIDTH;
  }
  dm->userPaperLength = length;
  dm->userPaperWidth = width;
  SetPhysicalMargin(dm, &c.data);
  return KVDD_OK;
}

// ---------------------------------------------------------------------------
// Items.

LONG ItemGet(Call& c, DWORD item, LPVOID data) {
  tagKVDEVMODE* dm = c.dm;
  switch (item) {
    case 10: StoreWord(data, 0, dm->dm.dmCopies); return KVDD_OK;
    case 20: StoreWord(data, 0, dm->dm.dmOrientation); return KVDD_OK;
    case 40: StoreWord(data, 0, dm->dm.dmDefaultSource); return KVDD_OK;
    case 50: StoreWord(data, 0, dm->dm.dmColor); return KVDD_OK;
    case 30:
    case 203: {
      if (!c.Data()) return KVDD_NO_PRINTER;
      const PaperData p = CurrentPaper(c);
      if (item == 30) {
        const LONG v[7] = {p.width, p.length, p.printWidth, p.printLength, p.left, p.top, p.id};
        for (int i = 0; i < 7; ++i) StoreWord(data, 2 * i, Cap16(v[i]));
      } else {
        // The wide record starts with 1 and its size, nine LONGs or 36 bytes, and holds the values
        // uncapped. The words of item 30 go through Cap16 instead.
        const LONG v[9] = {1, 36, p.width, p.length, p.printWidth, p.printLength, p.left, p.top, p.id};
        for (int i = 0; i < 9; ++i) Store<LONG>(data, 4 * i, v[i]);
      }
      return KVDD_OK;
    }
    case 80: {
      if (!c.Data()) return KVDD_NO_PRINTER;
      const DWORD f = c.SourceFlags() & KVBIN_MARGIN_MASK;
      // These three values leave the margin mode open, so the devmode decides. For 0x300 and 0x400
      // the source fixes the answer, whatever the devmode holds.
      if (f == 0 || f == 0x100 || f == 0x200) StoreWord(data, 0, dm->marginMode != 1 ? 1 : 0);
      else if (f == 0x300) StoreWord(data, 0, 1);
      else if (f == 0x400) StoreWord(data, 0, 0);
      else return KVDD_UNSUPPORTED;
      return KVDD_OK;
    }
    case 204:
    case 205: {
      // Only bits 0 and 1 are replaced. The remaining bits come from the caller's record, which
      // must therefore be initialised even for a get.
      LONG bits = Load<LONG>(data, 8) & ~3;
      if (item == 204) bits |= (dm->marginMode != 1 ? 1 : 0) | (((dm->sourceFlags >> 4) & 1) << 1);
      else bits |= ((dm->sourceFlags >> 9) & 1) | (((dm->sourceFlags >> 8) & 1) << 1);
      Store<LONG>(data, 0, 1);
      Store<LONG>(data, 4, 12);
      Store<LONG>(data, 8, bits);
      return KVDD_OK;
    }
    case 210: StoreWord(data, 0, dm->sourceOption == 1 ? 1 : 0); return KVDD_OK;
    case 213: {
      if (!c.Data()) return KVDD_NO_PRINTER;
      return GetStringEx(static_cast<tagKVDM_STRING_1*>(data), dm, &c.data, c.printer);
    }
    default:
      if (!c.Data()) return KVDD_NO_PRINTER;
      return PresetGet(c, item, data);
  }
}

LONG ItemRange(Call& c, DWORD item, LPVOID data) {
  switch (item) {
    case 10: StoreWord(data, 0, 9999); return KVDD_OK;
    case 20: case 213: return KVDD_UNSUPPORTED;
    case 50: StoreWord(data, 0, 2); return KVDD_OK;
    case 30: return PaperRange(c, data, false);
    // Paper and source ranges are answered before the data check below, because their helpers work
    // from the devmode and the printer handle.
    case 203: return PaperRange(c, data, true);
    case 40: {
      WORD* list = Load<WORD*>(data, 4);
      INT count = Get_BinIndexs(c.dm, c.printer, list);
      if (count == 0) return KVDD_NO_PRINTER;
      StoreWord(data, 0, count);
      StoreWord(data, 2, 2);
      return KVDD_OK;
    }
    default:
      break;
  }
  if (!c.Data()) return KVDD_NO_PRINTER;
  const DWORD flags = c.SourceFlags();
  switch (item) {
    case 80: {
      const DWORD f = flags & KVBIN_MARGIN_MASK;
      if (f <= 0x300) StoreWord(data, 0, 1);
      else if (f == 0x400) StoreWord(data, 0, 0);
      return KVDD_OK;
    }
    case 204:
    case 205: {
      LONG bits = Load<LONG>(data, 8) & ~3;
      if (item == 204)
        bits |= ((flags & KVBIN_MARGIN_MASK) <= 0x300 ? 1 : 0) |
                ((c.data.datHeader->capabilities & 0x10) && !(flags & KVBIN_FIRST_MARGINS) ? 2 : 0);
      else if (flags & KVBIN_NO_TOP_BOTTOM)
        bits |= 3;
      Store<LONG>(data, 0, 1);
      Store<LONG>(data, 4, 12);
      Store<LONG>(data, 8, bits);
      return KVDD_OK;
    }
    case 210: StoreWord(data, 0, (flags & KVBIN_ORDER_MASK) != 0x40 ? 1 : 0); return KVDD_OK;
    default: return PresetRange(c, item, data);
  }
}

LONG ItemSet(Call& c, DWORD item, LPVOID data) {
  tagKVDEVMODE* dm = c.dm;
  // For the items passed by value, data is the number itself and must not be dereferenced. For the
  // others it points to a record and this value is not used.
  const LONG value = ValueOf(data);
  switch (item) {
    case 10: dm->dm.dmCopies = static_cast<SHORT>(value); return KVDD_OK;
    case 20:
      if (value != DMORIENT_PORTRAIT && value != DMORIENT_LANDSCAPE) return KVDD_BAD_VALUE;
      dm->dm.dmOrientation = static_cast<SHORT>(value);
      return KVDD_OK;
    // Colour has no set of its own. It changes together with a preset, through items 70, 200, 206
    // and 214.
    case 50: case 213: return KVDD_UNSUPPORTED;
    default: break;
  }
  if (!c.Data()) return KVDD_NO_PRINTER;
  const DWORD flags = c.SourceFlags();
  switch (item) {
    case 30:
      return PaperSet(c, Load<SHORT>(data, 0), Load<SHORT>(data, 2), Load<WORD>(data, 4), false);
    case 203:
      if (Load<LONG>(data, 0) != 1 || Load<LONG>(data, 4) != 20) return KVDD_BAD_VALUE;
      return PaperSet(c, Load<LONG>(data, 8), Load<LONG>(data, 12), Load<WORD>(data, 16), true);
    case 40: {
      dm->dm.dmDefaultSource = static_cast<SHORT>(value);
      int k = -1;
      // The lookup also yields the table position, which binIndex and the source bit below need.
      // An unknown source is refused after its number was stored, so the caller has to undo that.
      if (!FindBin(&c.data, dm->dm.dmDefaultSource, &k)) return KVDD_BAD_VALUE;
      dm->binIndex = k;
      const WORD bit = MaskBits(1, k);
      int index = -1;
      const tagDATPAPER* paper = FindPaper(&c.data, dm->dm.dmPaperSize, &index);
      // The current paper is kept if the new source feeds it. Otherwise the first paper in the
      // table with that source bit is taken, and if there is none the paper stays as it was.
      if (paper && (paper->sourceMask & bit)) {
        dm->paperIndex = index;
      } else {
        for (int i = 0; i < c.data.paperCount; ++i)
          if (c.data.papers[i].sourceMask & bit) {
            dm->dm.dmPaperSize = static_cast<SHORT>(c.data.papers[i].id);
            Get_NewPaper(dm, dm->dm.dmPaperSize, &c.data);
            break;
          }
      }
      // The order matters: CheckBinAPI may force the margin mode and clear the margin set, and the
      // margins must be computed from the result.
      CheckBinAPI(dm, &c.data);
      SetPhysicalMargin(dm, &c.data);
      return KVDD_OK;
    }
    case 80: {
      if (dm->marginMode != 1 && dm->marginMode != 2) return KVDD_BAD_VALUE;
      const DWORD f = flags & KVBIN_MARGIN_MASK;
      if (f == 0 || f == 0x100 || f == 0x200) {
        // Where the mode is open, any nonzero value selects 2. A source with a fixed mode accepts
        // only the exact value that matches it.
        dm->marginMode = value ? 2 : 1;
      } else if (f == 0x300) {
        if (value != 1) return KVDD_BAD_VALUE;
        dm->marginMode = 2;
      } else if (f == 0x400) {
        if (value != 0) return KVDD_BAD_VALUE;
        dm->marginMode = 1;
      } else {
        return KVDD_UNSUPPORTED;
      }
      SetPhysicalMargin(dm, &c.data);
      return KVDD_OK;
    }
    case 204:
    case 205: {
      if (Load<LONG>(data, 0) != 1 || Load<LONG>(data, 4) != 12) return KVDD_BAD_VALUE;
      const LONG bits = Load<LONG>(data, 8);
      if (item == 204) {
        if ((flags & KVBIN_MARGIN_MASK) <= 0x300) {
          if (bits & 1) dm->marginMode = 2;
          // The bit is cleared first, so a request without bit 1 turns it off on any model. Only
          // turning it on needs the capability.
          dm->sourceFlags = static_cast<WORD>(dm->sourceFlags & ~0x10u);
          if (bits & 2) {
            if (!(c.data.datHeader->capabilities & 0x10)) return KVDD_BAD_VALUE;
            dm->sourceFlags = static_cast<WORD>(dm->sourceFlags | 0x10u);
          }
        } else if (bits & 1) {
          return KVDD_BAD_VALUE;
        }
        // The margins follow the margin mode and margin set.
        SetPhysicalMargin(dm, &c.data);
      } else if (dm->sourceFlags & 1) {
        WORD s = dm->sourceFlags;
        // Bit 0 wins when both bits are given. With sourceFlags 0x101, bits 1 gives 0x281; from
        // there bits 2 gives 0x101 again, and bits 0 gives 0x081, since 0x80 is not in that last
        // mask.
        if (bits & 1) s = static_cast<WORD>((s & ~0x100u) | 0x280u);
        else if (bits & 2) s = static_cast<WORD>((s & ~0x280u) | 0x100u);
        else s = static_cast<WORD>(s & ~0x300u);
        dm->sourceFlags = s;
      }
      return KVDD_OK;
    }
    case 210:
      // A source with this order value refuses 1 and accepts other values without storing
      // anything.
      if ((flags & KVBIN_ORDER_MASK) == 0x40) return value == 1 ? KVDD_BAD_VALUE : KVDD_OK;
      dm->sourceOption = value == 1 ? 1 : 0;
      return KVDD_OK;
    default:
      return PresetSet(c, item, data);
  }
}

// The frame of every item call: the printer of the record opened for the
// call, the devmode restored when a set fails (and after every read).
LONG Frame(tag_KVDM_Info* info, DWORD item, LPVOID data, Kind kind) {
  if (!Supported(item)) return KVDD_UNSUPPORTED;
  if (!info) return KVDD_NO_PRINTER;
  // Every item but the values of a set reads or writes a record.
  const bool byValue = kind == Kind::kSet && (item == 10 || item == 20 || item == 40 || item == 80 || item == 201 ||
                                              item == 210 || item == 212 || item == 215);
  // The items listed above may have null here, since null is simply the value 0.
  if (!byValue && !data) return KVDD_BAD_VALUE;
  char name[257];
  // The name may fill all 256 bytes without a terminator, so the copy has one more byte that is
  // set to zero.
  std::memcpy(name, info->printerName, 256);
  name[256] = '\0';
  HANDLE printer = nullptr;
  if (!OpenPrinterA(name, &printer, nullptr)) return KVDD_NO_PRINTER;
  // The devmode lies inside the caller's block at the given offset, so the handlers change it in
  // place.
  auto* dm = reinterpret_cast<tagKVDEVMODE*>(reinterpret_cast<BYTE*>(info) + info->devmodeOffset);
  alignas(8) tagKVDEVMODE before;
  // The copy is needed because handlers write before all their checks are done. It covers the
  // whole tagKVDEVMODE, and any field added to that structure is restored with it.
  std::memcpy(&before, dm, sizeof before);
  LONG r;
  {
    // The inner block ends the life of the Call before ClosePrinter, so it never outlives the
    // handle it was given.
    Call c(dm, printer);
    r = kind == Kind::kGet ? ItemGet(c, item, data) : kind == Kind::kRange ? ItemRange(c, item, data)
                                                                           : ItemSet(c, item, data);
  }
  if (r != KVDD_OK || kind != Kind::kSet) std::memcpy(dm, &before, sizeof before);
  ClosePrinter(printer);
  return r;
}

}  // namespace

namespace kv::ui::items {

bool TakeResolutions(Call& c) {
  // Nothing is written unless the record exists, so false leaves the resolution fields unchanged.
  // Both the public fields and the driver's own fields are filled, and they must stay equal.
  const tagDATMEDRES* mr = c.MedRes(c.dm->preset.MedResIndex);
  if (!mr) return false;
  c.dm->dm.dmPrintQuality = static_cast<SHORT>(mr->resolutionX);
  c.dm->resolutionX = mr->resolutionX;
  c.dm->dm.dmYResolution = static_cast<SHORT>(mr->resolutionY);
  c.dm->resolutionY = mr->resolutionY;
  return true;
}

// Call this after the preset itself was edited or replaced. From then on item 70 reports a custom
// preset, because the group is no longer 1.
void MarkCustom(tagKVDEVMODE* dm) {
  dm->preset.PresetNo = KV_PRESET_CUSTOM;
  dm->presetGroup = 2;
}

}  // namespace kv::ui::items

void CheckBinAPI(tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  // An index outside the table makes the call do nothing, so binIndex must be set before this is
  // called.
  if (!dm || !data || dm->binIndex < 0 || dm->binIndex >= data->binCount) return;
  const DWORD flags = data->bins[dm->binIndex].flags;
  // Collation starts from 0 and does not survive a change of source. The margin mode and the
  // source option differ: they keep their value unless the source flags force one.
  dm->dm.dmCollate = 0;
  switch (flags & KVBIN_MARGIN_MASK) {
    case 0x100: case 0x300: dm->marginMode = 2; break;
    case 0x200: case 0x400: dm->marginMode = 1; break;
    default: break;
  }
  switch (flags & KVBIN_COLLATE_MASK) {
    case 1: case 3: dm->dm.dmCollate = 1; break;
    case 2: case 4: dm->dm.dmCollate = 0; break;
    default: break;
  }
  switch (flags & KVBIN_ORDER_MASK) {
    case 0x10: case 0x30: dm->sourceOption = 1; break;
    case 0x20: case 0x40: dm->sourceOption = 0; break;
    default: break;
  }
  if (flags & KVBIN_NO_TOP_BOTTOM) {
    dm->rotate180 = 0;
    // This bit decides whether the set of item 205 has any effect, so it must follow the source in
    // both directions.
    dm->sourceFlags = static_cast<WORD>(dm->sourceFlags | 1u);
  } else {
    dm->sourceFlags = static_cast<WORD>(dm->sourceFlags & ~1u);
  }
  if (flags & KVBIN_FIRST_MARGINS) dm->sourceFlags = static_cast<WORD>(dm->sourceFlags & ~0x10u);
  // These flags only switch something off. A source without them leaves the current setting alone,
  // whereas the side-margin bit below is written either way.
  if (flags & KVBIN_NO_LAYOUT) dm->layoutMode = 1;
  if (flags & KVBIN_NO_OUTPUT_PAPER) dm->outputFlags = 0;
  if (flags & KVBIN_NO_WATERMARK) dm->wmFlags = static_cast<WORD>(dm->wmFlags & ~1u);
  if (flags & KVBIN_NO_SIDE_MARGINS) dm->sourceFlags = static_cast<WORD>(dm->sourceFlags | 2u);
  else dm->sourceFlags = static_cast<WORD>(dm->sourceFlags & ~2u);
}

LONG ChangeSourceAPI(tagKVDEVMODE* dm, HANDLE printer) {
  if (!dm) return KVDD_BAD_VALUE;
  Call c(dm, printer);
  if (!c.Data()) return KVDD_NO_PRINTER;
  // Applies the source already in the devmode again, passing its number in the pointer as the set
  // expects. No copy is restored here: if the source is unknown, the set has only stored the same
  // number once more.
  return ItemSet(c, 40, reinterpret_cast<LPVOID>(static_cast<intptr_t>(dm->dm.dmDefaultSource)));
}

// Lists the papers that the selected source feeds, in table order, and returns their count. A null
// list only counts; 0 also covers a null devmode and missing model data.
INT Get_PhyPaperIndexs(tagKVDEVMODE* dm, WORD* list, HANDLE printer) {
  if (!dm) return 0;
  Call c(dm, printer);
  if (!c.Data()) return 0;
  const WORD bit = c.SourceBit();
  INT n = 0;
  for (int i = 0; i < c.data.paperCount; ++i)
    if (c.data.papers[i].sourceMask & bit) {
      if (list) list[n] = c.data.papers[i].id;
      ++n;
    }
  return n;
}

LONG GetStringEx(tagKVDM_STRING_1* record, tagKVDEVMODE* dm, tagUIInstanceInfo* data, HANDLE printer) {
  if (!record || record->version != 1 || record->size != KVDM_STRING_SIZE) return KVDD_BAD_VALUE;
  char path[KV_PATH_MAX];
  if (!Get_UIRcName2(printer, path)) return KVDD_NO_PRINTER;
  // Opened as a data file, the module serves only for its resources and none of its code runs.
  // From here on each path must reach FreeLibrary, which is why the cases set r and break instead
  // of returning.
  HMODULE resources = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!resources) return KVDD_NO_PRINTER;
  // Starting with zeros means that a string missing from the resources gives an empty text and
  // length 0, not an error.
  char text[KV_PATH_MAX] = {};
  LONG r = KVDD_OK;
  switch (record->kind) {
    case 1:
      LoadStringA(resources, static_cast<UINT>(record->identifier), text, 257);
      break;
    case 2:
    case 3: {
      if (!data) {
        r = KVDD_NO_PRINTER;
        break;
      }
      // Source names start at resource 1500 and media names at 1100, so a media with nameOffset 7
      // uses string 1107. The value -1 marks an identifier that is not in the table.
      int id = -1;
      if (record->kind == 2) {
        if (const tagDATBIN* bin = kv::ui::FindBin(data, record->identifier)) id = bin->nameOffset + 1500;
      } else {
        for (int i = 0; i < data->mediaCount; ++i)
          if (data->media[i].mediaId == record->identifier) id = data->media[i].nameOffset + 1100;
      }
      if (id < 0) r = KVDD_BAD_VALUE;
      else LoadStringA(resources, static_cast<UINT>(id), text, 257);
      break;
    }
    case 4:
      // A missing help name is reported as an empty text with KVDD_OK.
      if (!Get_HelpName2(printer, text)) text[0] = '\0';
      break;
    case 5: {
      // The temporary folder the user chose, when it is a writable folder.
      char driver[256], key[KV_PATH_MAX];
      HKEY h = nullptr;
      // One byte is held back because a registry string may be stored without its terminator. The
      // zero written to the last byte below then ends it in any case.
      DWORD type = 0, size = KV_PATH_MAX - 1;
      // The steps run in order and stop at the first failure, so h stays null unless the key was
      // opened. A key name cut short by snprintf is rejected, and a size of 2 means at least one
      // character and its terminator.
      bool chosen = GetModelName(printer, driver) &&
                    std::snprintf(key, sizeof key, "%s%s", KV_PRINTER_KEY, driver) < static_cast<int>(sizeof key) &&
                    RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &h) == ERROR_SUCCESS &&
                    RegQueryValueExA(h, "TempFilePath", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) ==
                        ERROR_SUCCESS &&
                    type == REG_SZ && size >= 2;
      if (h) RegCloseKey(h);
      text[KV_PATH_MAX - 1] = '\0';
      const DWORD a = chosen ? GetFileAttributesA(text) : INVALID_FILE_ATTRIBUTES;
      if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_READONLY)) {
        DWORD n = GetTempPathA(KV_PATH_MAX, text);
        // GetTempPathA returns 0 on failure and the needed size when the buffer is too small. In
        // both cases the Windows directory is used.
        if (n == 0 || n >= KV_PATH_MAX) GetWindowsDirectoryA(text, KV_PATH_MAX);
      }
      break;
    }
    default:
      r = KVDD_BAD_VALUE;
      break;
  }
  FreeLibrary(resources);
  (void)dm;
  if (r != KVDD_OK) return r;
  // The length does not include the terminator, while the copy does. A caller can pass a null text
  // to learn the length, and then needs a buffer of length + 1 bytes.
  record->length = static_cast<LONG>(std::strlen(text));
  if (record->text) std::memcpy(record->text, text, std::strlen(text) + 1);
  return KVDD_OK;
}

// ---------------------------------------------------------------------------
// Entry points.

KVAPI BOOL WINAPI KVDD_GetOrgDevMode(tag_KVDM_Info* info, DEVMODEW* out) {
  if (!info || !out) return FALSE;
  char name[257];
  std::memcpy(name, info->printerName, 256);
  name[256] = '\0';
  HANDLE printer = nullptr;
  if (!OpenPrinterA(name, &printer, nullptr)) return FALSE;
  auto* dm = reinterpret_cast<tagKVDEVMODE*>(out);
  // The buffer must hold a whole tagKVDEVMODE, not just the public DEVMODEW, because all of it is
  // cleared here. The driver name is stored after that and before InitKRCQDM runs on the same
  // block.
  std::memset(dm, 0, sizeof *dm);
  WCHAR driver[32];
  BOOL ok = KVGetPrinterInfo(printer, driver);
  if (ok) {
    std::memcpy(dm->driverName, driver, sizeof driver);
    ok = InitKRCQDM(out, printer) == 1;
  }
  ClosePrinter(printer);
  return ok;
}

KVAPI LONG WINAPI KVDD_GetDrivInfo(tag_KVDM_Info* info, tag_KVDM_DriverInfo* out) {
  if (!info) return 0;
  if (!out) return 34;
  out->size = sizeof *out;
  size_t n = strnlen(info->driverInfo, sizeof info->driverInfo);
  // The text is cut to leave one byte free. With the buffer zeroed first, it is terminated even
  // when the source fills its field.
  if (n >= sizeof out->text) n = sizeof out->text - 1;
  std::memset(out->text, 0, sizeof out->text);
  std::memcpy(out->text, info->driverInfo, n);
  return 34;
}

// The info pointer is not used and may be null. Each item that Supported accepts has a level here,
// so a new item belongs in both switches.
KVAPI LONG WINAPI KVDD_GetCmdLevel(tag_KVDM_Info* /*info*/, DWORD item) {
  switch (item) {
    case 10: case 30: case 40: case 50: case 60: case 70: case 203: case 204: case 210: return 2;
    case 20: return 1;
    case 80: case 200: case 201: case 205: case 206: case 211: case 212: case 213: case 214: case 215: return 3;
    default: return -1;
  }
}

KVAPI LONG WINAPI KVDD_GetRange(tag_KVDM_Info* info, DWORD item, LPVOID data) {
  return Frame(info, item, data, Kind::kRange);
}

KVAPI LONG WINAPI KVDD_GetData(tag_KVDM_Info* info, DWORD item, LPVOID data) {
  return Frame(info, item, data, Kind::kGet);
}

// The only item entry point whose changes stay in the caller's devmode, and only when it returns
// KVDD_OK. For items such as 10 or 20 the value is passed in data itself.
KVAPI LONG WINAPI KVDD_SetData(tag_KVDM_Info* info, DWORD item, LPVOID data) {
  return Frame(info, item, data, Kind::kSet);
}

// These checks stop the build if an entry point no longer matches the function pointer type
// declared for it. A caller using the old type would otherwise fail only at run time.
static_assert(std::is_same_v<decltype(&KVDD_GetOrgDevMode), PFN_KVDD_GetOrgDevMode>);
static_assert(std::is_same_v<decltype(&KVDD_GetDrivInfo), PFN_KVDD_GetDrivInfo>);
static_assert(std::is_same_v<decltype(&KVDD_GetCmdLevel), PFN_KVDD_GetCmdLevel>);
static_assert(std::is_same_v<decltype(&KVDD_GetRange), PFN_KVDD_Item>);
static_assert(std::is_same_v<decltype(&KVDD_GetData), PFN_KVDD_Item>);
static_assert(std::is_same_v<decltype(&KVDD_SetData), PFN_KVDD_Item>);
