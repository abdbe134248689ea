// The page-printer devmode: defaults, merge of a caller's devmode, migration
// from version 1.00, validation against the model and its options, and the
// device property.
#include <cstring>

#include "common/kvcommon.h"
#include "common/kvengcommon.h"
#include "kernel/driver/kvpage.h"

namespace kvdrv {

// Brings a page-printer devmode and the 853-byte device property into a state that the model and
// its installed options support. Defaults come from a resource, KVMergeDevmode lays a caller's
// devmode over them, and ValidateDevModeWith then corrects the result in place, taking
// replacements from the defaults or the model record. Its steps are ordered because later ones
// read what earlier ones settled: paper before zoom, duplex before page merge, and AdjustDevmode
// last. Validation also writes sizes into the form table it is given. KVValidateProperty rebuilds
// the property's lists, units first, since the source check relies on them.
const BYTE* ModelView::TableAt(ULONG offset, ULONG entrySize, ULONG* count) const {
  if (!p || offset == 0 || offset >= size || entrySize == 0) {
    *count = 0;
    return nullptr;
  }
  // Only whole entries count: with 10 bytes left and entries of 4 bytes, a requested count of 5 is
  // cut to 2.
  ULONG max = (size - offset) / entrySize;
  if (*count > max) *count = max;
  return *count ? p + offset : nullptr;
}

const BYTE* ModelView::Table(ULONG offWord, ULONG entrySize, ULONG* count) const {
  return TableAt(W(offWord), entrySize, count);
}

namespace {

// Stamped after a merge so that dst describes its own layout and not the version and sizes of the
// source.
void SetCurrentVersion(tagKVPAGEDEVMODE* dst) {
  dst->dmPublic.dmSize = KVPAGEDM_PUBLIC_SIZE;
  dst->dmPublic.dmDriverExtra = KVPAGEDM_PRIVATE_SIZE;
  dst->dmPublic.dmSpecVersion = KVPAGEDM_SPEC_VERSION;
  dst->dmPublic.dmDriverVersion = KVPAGEDM_DRIVER_VERSION;
}

BYTE* Bytes(tagKVPAGEDEVMODE* dm) { return reinterpret_cast<BYTE*>(dm); }

}  // namespace

int MergeFrom100to110(tagKVPAGEDEVMODE* dst, const BYTE* s, ULONG srcSize) {
  // The old layout is read up to byte 669.
  if (!dst || !s || srcSize < 670) return 0;
  BYTE* d = Bytes(dst);
  // Bytes that no copy below writes, such as 248 to 255 and 366 to 379, keep what dst held, so dst
  // has to be filled with defaults before the migration.
  std::memcpy(d, s, 248);
  std::memcpy(d + 256, s + 248, 4);
  std::memcpy(d + 260, s + 252, 22);
  // These two fields change places: the four bytes at old offset 274 go to 284, and the two bytes
  // at 278 go to 282 in front of them.
  std::memcpy(d + 284, s + 274, 4);
  std::memcpy(d + 282, s + 278, 2);
  std::memcpy(d + 288, s + 280, 2);
  std::memcpy(d + 290, s + 282, 2);
  std::memcpy(d + 292, s + 292, 16);
  std::memcpy(d + 308, s + 308, 48);
  std::memcpy(d + 356, s + 356, 6);
  std::memset(d + 362, 0, 4);
  std::memcpy(d + 380, s + 354, 286);
  std::memcpy(d + 668, s + 640, 30);
  std::memset(d + 756, 0, 2);
  return 1;
}

int MergeOldDevmode(tagKVPAGEDEVMODE* dst, const DEVMODEW* src) {
  // Only version 1.00 is migrated. Any other older version, or a 1.00 devmode too short to read,
  // contributes nothing and dst keeps its values, yet the result is still 1.
  if (src->dmDriverVersion == 0x100)
    MergeFrom100to110(dst, reinterpret_cast<const BYTE*>(src), ULONG{src->dmSize} + src->dmDriverExtra);
  // The migration has copied the old header over dst, so the current sizes and versions must be
  // put back afterwards.
  SetCurrentVersion(dst);
  return 1;
}

int KVMergeDevmode(tagKVPAGEDEVMODE* dst, const DEVMODEW* src, int publicOnly) {
  if (!dst || !src) return 0;
  if (src->dmDriverVersion < KVPAGEDM_DRIVER_VERSION) return MergeOldDevmode(dst, src);
  const DWORD fields = src->dmFields;
  const WORD size = src->dmSize;
  // A public field is taken only if its bit is set and the source's dmSize reaches the field's
  // end. The orientation occupies bytes 76 and 77, so it needs a size of at least 78.
  auto take = [&](DWORD bit, WORD cover) { return (fields & bit) && size >= cover; };
  if (take(DM_ORIENTATION, 78)) dst->dmPublic.dmOrientation = src->dmOrientation;
  if (take(DM_PAPERSIZE, 80)) dst->dmPublic.dmPaperSize = src->dmPaperSize;
  if (take(DM_COPIES, 88)) dst->dmPublic.dmCopies = src->dmCopies;
  if (take(DM_DEFAULTSOURCE, 90)) dst->dmPublic.dmDefaultSource = src->dmDefaultSource;
  if (take(DM_COLOR, 94)) dst->dmPublic.dmColor = src->dmColor;
  // Either bit brings in both dimensions, so that length and width stay a pair from the same
  // source.
  if (((fields & (DM_PAPERLENGTH | DM_PAPERWIDTH)) != 0) && size >= 84) {
    dst->dmPublic.dmPaperLength = src->dmPaperLength;
    dst->dmPublic.dmPaperWidth = src->dmPaperWidth;
  }
  if (take(DM_DUPLEX, 96)) dst->dmPublic.dmDuplex = src->dmDuplex;
  if (take(DM_COLLATE, 102)) dst->dmPublic.dmCollate = src->dmCollate;
  dst->dmPublic.dmFields |= fields & (DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DEFAULTSOURCE | DM_COLOR | DM_DUPLEX |
                          DM_COLLATE | DM_PAPERLENGTH | DM_PAPERWIDTH);
  SetCurrentVersion(dst);
  // The private part is copied only when its length matches this layout exactly. It starts behind
  // the source's own dmSize, which may differ from the public size used in dst.
  if (!publicOnly && src->dmDriverExtra == KVPAGEDM_PRIVATE_SIZE)
    std::memcpy(Bytes(dst) + KVPAGEDM_PUBLIC_SIZE, reinterpret_cast<const BYTE*>(src) + size, KVPAGEDM_PRIVATE_SIZE);
  return 1;
}

int KVGetDefDevmode(HANDLE res, LONG printerId, tagKVPAGEDEVMODE* out) {
  ULONG size = 0;
  PBYTE data = static_cast<PBYTE>(KVGetResource(res, printerId, KVRT_DEFDEVDATA, &size));
  if (!data) return 0;
  // The resource holds the default devmode first and the default property directly behind it,
  // which is why KVGetDefProperty starts reading at KVPAGEDM_SIZE. out must have room for the
  // whole devmode.
  std::memcpy(out, data, KVPAGEDM_SIZE);
  EngFreeMem(data);
  return 1;
}

int KVGetDefProperty(HANDLE res, BYTE* out, LONG printerId) {
  ULONG size = 0;
  PBYTE data = static_cast<PBYTE>(KVGetResource(res, printerId, KVRT_DEFDEVDATA, &size));
  if (!data) return 0;
  std::memcpy(out, data + KVPAGEDM_SIZE, KVDEVPROPERTY_SIZE);
  EngFreeMem(data);
  return 1;
}

// Request 1 copies the printer's devmode, 2 the driver name and 3 the printer name; any other
// request returns 0. The buffer must hold KVPAGEDM_SIZE bytes for the devmode and 64 bytes for a
// name.
int KVGetSplData(HANDLE hPrinter, void* buffer, int request) {
  if (!buffer) return 0;
  DWORD needed = 0;
  // This sizing call is expected to fail for lack of a buffer; any other error ends the request.
  if (!EngGetPrinter(hPrinter, 2, nullptr, 0, &needed) && EngGetLastError() != ERROR_INSUFFICIENT_BUFFER) return 0;
  if (needed < sizeof(PRINTER_INFO_2W)) return 0;
  PBYTE info = static_cast<PBYTE>(EngAllocMem(FL_ZERO_MEMORY, needed, KV_POOL_TAG));
  if (!info) return 0;
  int ok = 0;
  if (EngGetPrinter(hPrinter, 2, info, needed, &needed)) {
    const PRINTER_INFO_2W* pi = reinterpret_cast<const PRINTER_INFO_2W*>(info);
    if (request == 1) {
      // A devmode of another total length belongs to a different layout and is not copied.
      if (pi->pDevMode && ULONG{pi->pDevMode->dmSize} + pi->pDevMode->dmDriverExtra == KVPAGEDM_SIZE) {
        std::memcpy(buffer, pi->pDevMode, KVPAGEDM_SIZE);
        ok = 1;
      }
    } else if (request == 2 || request == 3) {
      PCWSTR name = request == 2 ? pi->pDriverName : pi->pPrinterName;
      // The length is in bytes, and 2 more are needed for the terminator, so names of up to 31
      // characters fit.
      if (name && KVWStrlen(name) + 2 <= 64) {
        std::memcpy(buffer, name, KVWStrlen(name) + 2);
        ok = 1;
      }
    }
  }
  EngFreeMem(info);
  return ok;
}

// Returns 0 on success, the system's error code when a query fails, and -1 when the size does not
// fit or memory runs out. The size reported through sizeOut stays 0 in every failing case.
LONG KVGetPrinterData(HANDLE hPrinter, PCWSTR valueName, BYTE* buffer, ULONG bufferSize, ULONG* sizeOut) {
  if (sizeOut) *sizeOut = 0;
  DWORD type = 0, needed = 0;
  BYTE probe[4] = {};
  LPWSTR name = const_cast<LPWSTR>(valueName);
  // The probe on the stack saves an allocation for small values and tells the size of larger ones,
  // which come back as ERROR_MORE_DATA.
  DWORD r = EngGetPrinterData(hPrinter, name, &type, probe, sizeof probe, &needed);
  if (r == ERROR_SUCCESS) {
    // A value of four bytes or less came with the probe.
    if (needed > bufferSize) return -1;
    if (KVWStrcmp(valueName, u"KVDeviceProperty") == 0 && needed != KVDEVPROPERTY_SIZE) return -1;
    std::memcpy(buffer, probe, needed);
    if (sizeOut) *sizeOut = needed;
    return 0;
  }
  if (r != ERROR_MORE_DATA) return static_cast<LONG>(r);
  // The property is read at fixed offsets up to its last byte, so a stored value of another length
  // is refused.
  if (KVWStrcmp(valueName, u"KVDeviceProperty") == 0 && needed != KVDEVPROPERTY_SIZE) return -1;
  // The value must fit the caller's buffer.
  if (needed > bufferSize || needed == 0) return -1;
  PBYTE data = static_cast<PBYTE>(EngAllocMem(FL_ZERO_MEMORY, needed, KV_POOL_TAG));
  if (!data) return -1;
  DWORD got = 0;
  r = EngGetPrinterData(hPrinter, name, &type, data, needed, &got);
  LONG result = static_cast<LONG>(r);
  if (r == ERROR_SUCCESS) {
    // The value can change between the two queries, so the size actually delivered is checked
    // again before the copy.
    if (got > bufferSize) {
      result = -1;
    } else {
      std::memcpy(buffer, data, got);
      if (sizeOut) *sizeOut = got;
    }
  }
  EngFreeMem(data);
  return result;
}

// ---------------------------------------------------------------------------
// Sources, destinations, fonts of the model.

namespace {

// The model's own source list: count and 16-byte entries.
const BYTE* ModelSources(const ModelView& m, ULONG* count) {
  // Model word 186 leads to an 8-byte header with the entry count at 4 and the offset of the
  // entries at 6. A header that does not fit in the record counts as an empty list.
  const ULONG header = m.W(186);
  if (header == 0 || header + 8 > m.size) {
    *count = 0;
    return nullptr;
  }
  *count = m.W(header + 4);
  return m.TableAt(m.W(header + 6), 16, count);
}

bool InModelSources(const ModelView& m, WORD source) {
  ULONG n = 0;
  const BYTE* t = ModelSources(m, &n);
  for (ULONG i = 0; i < n; ++i)
    if (kv::LoadLE16(t + 16 * i) == source) return true;
  return false;
}

ULONG AddedSourceCount(const BYTE* property) {
  ULONG n = PropW(property, prop::AddedSourceCount);
  // The property keeps six added source ids, so a larger stored count must not lead the loops past
  // them.
  return n > 6 ? 6 : n;
}

bool DestinationSupported(const ModelView& m, WORD tray) {
  // Each pair names the words that hold a list's offset and its number of groups; a tray found in
  // either list is supported.
  const ULONG lists[2][2] = {{190, 152}, {192, 154}};
  for (const auto& l : lists) {
    ULONG off = m.W(l[0]);
    const ULONG groups = m.W(l[1]);
    if (off == 0) continue;
    for (ULONG g = 0; g < groups && off + 8 <= m.size; ++g) {
      const ULONG n = m.W(off + 4);
      for (ULONG i = 0; i < n && off + 8 + 2 * i + 2 <= m.size; ++i)
        if (m.W(off + 8 + 2 * i) == tray) return true;
      // Groups vary in length, with an 8-byte header followed by n words, so the next one can be
      // reached only by stepping over this one: three trays make 14 bytes.
      off += 8 + 2 * n;
    }
  }
  return false;
}

bool InIdTable(const ModelView& m, ULONG offWord, ULONG countWord, ULONG entrySize, WORD id) {
  // Works for tables of any entry size, as long as the id is the first word of each entry. Table
  // cuts the count to the record, and a missing table means that no id is found.
  ULONG n = m.W(countWord);
  const BYTE* t = m.Table(offWord, entrySize, &n);
  for (ULONG i = 0; i < n; ++i)
    if (kv::LoadLE16(t + entrySize * i) == id) return true;
  return false;
}

// True when the font id stands in the font list resource `listId`.
bool FontInList(HANDLE res, WORD listId, WORD fontId) {
  if (!listId) return false;
  ULONG size = 0;
  PBYTE list = static_cast<PBYTE>(KVGetResource(res, listId, KVRT_FONTLIST, &size));
  if (!list) return false;
  bool found = false;
  if (size >= 2) {
    ULONG n = kv::LoadLE16(list);
    // The count in the resource is limited to the 32-byte entries that really follow it: 66 bytes
    // hold at most (66 - 2) / 32 = 2. The loop ends through found instead of returning, so that
    // the list is freed.
    if (n > (size - 2) / 32) n = (size - 2) / 32;
    for (ULONG i = 0; i < n && !found; ++i) found = kv::LoadLE16(list + 2 + 32 * i) == fontId;
  }
  EngFreeMem(list);
  return found;
}

bool StampFontKnown(const ValidationInput& in, WORD fontId) {
  // The font lists of the model itself are searched first, then those of the font cards recorded
  // in the property.
  ULONG n = in.model.W(138);
  const BYTE* ids = in.model.Table(176, 2, &n);
  for (ULONG i = 0; i < n; ++i)
    if (FontInList(in.res, kv::LoadLE16(ids + 2 * i), fontId)) return true;
  ULONG cards = PropW(in.property, prop::FontCardCount);
  if (cards > KV_MAX_FONTCARDS) cards = KV_MAX_FONTCARDS;
  for (ULONG i = 0; i < cards; ++i)
    if (FontInList(in.res, PropW(in.property, prop::FontCardIds + 2 * i), fontId)) return true;
  return false;
}

bool IsUserOrCustom(WORD paper) { return paper == 256 || paper >= 1000; }

// The form holds the paper (256 and custom ids always count as held).
bool FormHeld(const BYTE* forms, WORD paper) { return IsUserOrCustom(paper) || FindForm(forms, paper) != nullptr; }

// Stricter than FormHeld: the output paper must really stand in the table, custom ids included,
// and must not be flagged as outside the model's limits.
bool OutputFormHeld(const BYTE* forms, WORD paper) {
  const KVFORM* f = FindForm(forms, paper);
  return f && !(f->flags & KVFORM_OUTSIDE);
}

// A value in base resolution as 0.1 mm (unit 1) or 0.01 inch (unit 0).
LONG FromBase(ULONG v, ULONG base, WORD unit) {
  if (base == 0) return 0;
  // Half the base is added so that the division rounds to nearest: 4960 dots at 600 per inch give
  // 2100 in 0.1 mm and 827 in 0.01 inch.
  return static_cast<LONG>(unit == 1 ? (v * 254 + base / 2) / base : (v * 100 + base / 2) / base);
}

// The limits are converted to the unit of the value instead of the reverse, so a size already
// within range is left exactly as it was. An axis whose maximum lies below its minimum is not
// clamped.
void ClampSize(const ModelView& m, WORD unit, WORD* width, WORD* length) {
  ULONG limits[4];
  ModelLimits(m, limits);
  const ULONG bx = m.W(44), by = m.W(46);
  const LONG minW = FromBase(limits[0], bx, unit), minL = FromBase(limits[1], by, unit);
  const LONG maxW = FromBase(limits[2], bx, unit), maxL = FromBase(limits[3], by, unit);
  LONG w = *width, l = *length;
  if (maxW >= minW) w = w < minW ? minW : (w > maxW ? maxW : w);
  if (maxL >= minL) l = l < minL ? minL : (l > maxL ? maxL : l);
  *width = static_cast<WORD>(w);
  *length = static_cast<WORD>(l);
}

// Unit 1 is already 0.1 mm; otherwise the value is in 0.01 inch, so 1100 becomes 2794.
LONG ToTenthMm(WORD unit, WORD v) { return unit == 1 ? v : static_cast<LONG>(v) * 254 / 100; }

void SetFormSize(KVFORM* f, LONG w, LONG l) {
  f->width = w;
  f->height = l;
  f->left = 50;
  f->top = 50;
  f->right = w > 50 ? w - 50 : 0;
  f->bottom = l > 50 ? l - 50 : 0;
}

void ValidateFreeSize(const ValidationInput& in, tagKVPAGEDEVMODE* dm) {
  if (dm->userSizeUnit != 0) dm->userSizeUnit = 1;
  WORD w = dm->userWidth, l = dm->userLength;
  ClampSize(in.model, dm->userSizeUnit, &w, &l);
  dm->userWidth = w;
  dm->userLength = l;
  const WORD count = FormCount(in.forms);
  if (count) {
    // The last entry is the user size by the table's layout. Writing the clamped size there lets
    // later look-ups by number see the same values as the devmode.
    KVFORM* user = FormAt(in.forms, count - 1u);
    SetFormSize(user, ToTenthMm(dm->userSizeUnit, dm->userWidth), ToTenthMm(dm->userSizeUnit, dm->userLength));
  }
  if ((dm->layoutFlags & 1) && IsUserOrCustom(dm->outputPaper)) {
    if (dm->outputUserUnit != 0) dm->outputUserUnit = 1;
    w = dm->outputUserWidth;
    l = dm->outputUserLength;
    ClampSize(in.model, dm->outputUserUnit, &w, &l);
    dm->outputUserWidth = w;
    dm->outputUserLength = l;
    // The first entry with this number is changed, which is the one FindForm returns.
    for (ULONG i = 0; i < count; ++i) {
      KVFORM* f = FormAt(in.forms, i);
      if (f->number == dm->outputPaper) {
        SetFormSize(f, ToTenthMm(dm->outputUserUnit, dm->outputUserWidth),
                    ToTenthMm(dm->outputUserUnit, dm->outputUserLength));
        break;
      }
    }
  }
}

void ValidatePaper(const ValidationInput& in, tagKVPAGEDEVMODE* dm) {
  const DWORD f = dm->dmPublic.dmFields;
  // Paper 0 and paper 256 both stand for a free size. The public dimensions are in 0.1 mm, so the
  // private unit is set to 1 along with them, and negative values become 0.
  if (dm->dmPublic.dmPaperSize == 0 || dm->dmPublic.dmPaperSize == 256) {
    if (f & DM_PAPERSIZE) dm->dmPublic.dmPaperSize = 256;
    if (f & (DM_PAPERLENGTH | DM_PAPERWIDTH)) {
      dm->userSizeUnit = 1;
      dm->userWidth = static_cast<WORD>(dm->dmPublic.dmPaperWidth > 0 ? dm->dmPublic.dmPaperWidth : 0);
      dm->userLength = static_cast<WORD>(dm->dmPublic.dmPaperLength > 0 ? dm->dmPublic.dmPaperLength : 0);
    }
  }
  const WORD model = in.model.W(72);
  // A paper that is not flagged in dmFields, or that the form table lacks, gives way to the
  // model's default paper.
  if (!(f & DM_PAPERSIZE) || !FormHeld(in.forms, static_cast<WORD>(dm->dmPublic.dmPaperSize)))
    dm->dmPublic.dmPaperSize = static_cast<SHORT>(model);
  // A form name outranks the paper number. It is first looked up among the model's papers, whose
  // id must also be in the form table, then among the table's own names; without a hit the model's
  // default paper is used.
  if (f & DM_FORMNAME) {
    WCHAR name[33] = {};
    std::memcpy(name, reinterpret_cast<const BYTE*>(dm) + 102, sizeof(WCHAR) * 32);
    const int set = IsMotherLang(in.model.W(42)) ? 0 : 1;
    WORD id = KVGetPaperID(in.res, in.paper, in.paperSize, name, set);
    if (!id || !FindForm(in.forms, id)) id = KVGetFormId(in.forms, name);
    dm->dmPublic.dmPaperSize = static_cast<SHORT>(id ? id : model);
  }
  // This must come before the look-up below, because it resizes the entry from which the public
  // width and length are then copied.
  ValidateFreeSize(in, dm);
  const KVFORM* form = FindForm(in.forms, static_cast<WORD>(dm->dmPublic.dmPaperSize));
  if (form) {
    // Name, width and length are all rewritten from the chosen entry so that they agree with the
    // paper number. Clearing 64 bytes and copying 31 characters leaves the name terminated.
    std::memset(reinterpret_cast<BYTE*>(dm) + 102, 0, 64);
    std::memcpy(reinterpret_cast<BYTE*>(dm) + 102, reinterpret_cast<const BYTE*>(form) + 28, sizeof(WCHAR) * 31);
    dm->dmPublic.dmPaperWidth = static_cast<SHORT>(form->width);
    dm->dmPublic.dmPaperLength = static_cast<SHORT>(form->height);
  }
}

void ValidateZoom(const ValidationInput& in, tagKVPAGEDEVMODE* dm) {
  if ((dm->layoutFlags & 1) && OutputFormHeld(in.forms, dm->outputPaper)) {
    // With bit 2 set the caller's zoom is kept and only its average is tested: 30 and 60 average
    // 45, so both become 50.
    if (dm->layoutFlags & 2) {
      const ULONG f = (ULONG{dm->zoomX} + dm->zoomY) / 2;
      if (f < 50) dm->zoomX = dm->zoomY = 50;
      else if (f > 200) dm->zoomX = dm->zoomY = 200;
      return;
    }
    const WORD doc = static_cast<WORD>(dm->dmPublic.dmPaperSize);
    WORD zoom[2] = {100, 100};
    // Two ordinary papers are compared through the form table; as soon as one of them is a free or
    // custom size, the dimensions are taken from the devmode.
    if (!IsUserOrCustom(doc) && !IsUserOrCustom(dm->outputPaper)) {
      KVGetZoomRatio(in.forms, dm->outputPaper, doc, zoom);
    } else {
      LONG w = 0, l = 0;
      if (!IsUserOrCustom(dm->outputPaper)) {
        KVGetFormMMSize(dm->outputPaper, in.forms, &w, &l);
      } else if (dm->outputPaper == 256) {
        w = ToTenthMm(dm->userSizeUnit, dm->userWidth);
        l = ToTenthMm(dm->userSizeUnit, dm->userLength);
      } else {
        w = ToTenthMm(dm->outputUserUnit, dm->outputUserWidth);
        l = ToTenthMm(dm->outputUserUnit, dm->outputUserLength);
      }
      // ValidatePaper has already filled these public dimensions from the form, so they are valid
      // for ordinary and free sizes alike.
      const LONG dw = dm->dmPublic.dmPaperWidth, dl = dm->dmPublic.dmPaperLength;
      zoom[0] = static_cast<WORD>(dw > 0 ? w * 100 / dw : 100);
      zoom[1] = static_cast<WORD>(dl > 0 ? l * 100 / dl : 100);
    }
    dm->zoomX = zoom[0];
    dm->zoomY = zoom[1];
    return;
  }
  // Without zoom, or without a usable output paper, both zoom bits are dropped and the output goes
  // to the document's paper at 100 percent.
  dm->layoutFlags &= static_cast<WORD>(~3u);
  dm->zoomX = dm->zoomY = 100;
  dm->outputPaper = static_cast<WORD>(dm->dmPublic.dmPaperSize);
}

void ValidateDuplex(const ValidationInput& in, tagKVPAGEDEVMODE* dm) {
  // Bit 1 of the hardware byte tells whether duplex is available. Without it the field bit is
  // removed as well, so the devmode no longer claims the setting.
  if (!(in.property[prop::Hardware] & 1)) {
    dm->dmPublic.dmFields &= ~static_cast<DWORD>(DM_DUPLEX);
    dm->dmPublic.dmDuplex = 1;
  } else {
    // A value out of range becomes simplex, which is then a valid setting.
    if (dm->dmPublic.dmDuplex < 1 || dm->dmPublic.dmDuplex > 3) dm->dmPublic.dmDuplex = 1;
    dm->dmPublic.dmFields |= DM_DUPLEX;
  }
  if (dm->dmPublic.dmDuplex == 1) {
    dm->layoutFlags &= static_cast<WORD>(~0x24u);
    return;
  }
  // ValidatePageMerge relies on this bit to accept layout kind 2.
  dm->layoutFlags |= 4;
  const bool portrait = dm->dmPublic.dmOrientation != 2;
  if (dm->bindingEdge > 2) dm->bindingEdge = portrait ? 0 : 1;
  const WORD maxMargin = in.model.W(62);
  if (dm->bindingMargin > maxMargin) dm->bindingMargin = 0;
  if (dm->bindingMargin2 > maxMargin) dm->bindingMargin2 = 0;
  // Layout kind 2 dictates the edge. Otherwise duplex mode and orientation together rule out one
  // value: portrait with dmDuplex 2 turns edge 1 into 0, and portrait with 3 turns edge 0 into 1.
  // Edge 2 is left alone.
  if (dm->layoutKind == 2) {
    dm->bindingEdge = portrait ? (dm->bookletOption == 1 ? 2 : 0) : 1;
  } else if ((portrait && dm->dmPublic.dmDuplex == 2) || (!portrait && dm->dmPublic.dmDuplex == 3)) {
    if (dm->bindingEdge == 1) dm->bindingEdge = 0;
  } else if (dm->bindingEdge == 0) {
    dm->bindingEdge = 1;
  }
}

void ValidatePageMerge(tagKVPAGEDEVMODE* dm) {
  if (dm->colorPrintMode == 0) dm->layoutFlags &= static_cast<WORD>(~8u);
  // Bit 0x80 has no meaning without bit 8 and is cleared with it.
  if (!(dm->layoutFlags & 8)) {
    dm->layoutFlags &= static_cast<WORD>(~0x80u);
    return;
  }
  const bool portrait = dm->dmPublic.dmOrientation != 2;
  switch (dm->layoutKind) {
    case 1:
      // Portrait accepts 4 and 5, landscape only 6: portrait with 6 becomes 4, and landscape with
      // 5 becomes 6.
      if (dm->arrangement < 4 || dm->arrangement > 6) dm->arrangement = portrait ? 4 : 6;
      else if (portrait && dm->arrangement == 6) dm->arrangement = 4;
      else if (!portrait) dm->arrangement = 6;
      break;
    case 3:
      if (dm->arrangement >= 4) dm->arrangement = 0;
      break;
    case 2:
      // Arrangement, booklet option and binding edge are kept in step here. Portrait ends with
      // arrangement 4 and either option 1 with edge 2 or option 0 with edge 0; landscape uses
      // arrangement 6 with edge 1.
      if (dm->layoutFlags & 4) {
        if (portrait) {
          if (dm->arrangement < 4 || dm->arrangement > 6) {
            dm->arrangement = 4;
            dm->bookletOption = 1;
            dm->bindingEdge = 2;
          } else if (dm->arrangement == 6) {
            dm->arrangement = 4;
            dm->bookletOption = 0;
            dm->bindingEdge = 0;
          } else if (dm->arrangement == 5) {
            dm->arrangement = 4;
          }
          if (dm->bookletOption > 1) {
            dm->bookletOption = 1;
            dm->bindingEdge = 2;
          }
        } else if (dm->arrangement != 6) {
          dm->arrangement = 6;
          dm->bookletOption = 2;
          dm->bindingEdge = 1;
        } else if (dm->bookletOption < 2) {
          dm->bookletOption = 2;
          dm->bindingEdge = 1;
        }
        break;
      }
      // Layout kind 2 without duplex is handled like an unknown kind, so page merge is switched
      // off.
      [[fallthrough]];
    default:
      dm->layoutFlags &= static_cast<WORD>(~0x88u);
  }
}

SHORT Block16(const tagKVPAGEDEVMODE* dm, int block, int off) {
  // Three blocks of 16 bytes start at devmode offset 308; the last word of the last block is at
  // 308 + 32 + 14 = 354.
  return kv::LoadLES16(reinterpret_cast<const BYTE*>(dm) + 308 + 16 * block + off);
}
void SetBlock16(tagKVPAGEDEVMODE* dm, int block, int off, SHORT v) {
  kv::StoreLE16(reinterpret_cast<BYTE*>(dm) + 308 + 16 * block + off, static_cast<uint16_t>(v));
}

void ValidateManualSetting(const ValidationInput& in, tagKVPAGEDEVMODE* dm) {
  const tagKVPAGEDEVMODE& d = *in.defaults;
  // The manual fields mirror the public colour and the resolution, so this has to run after both
  // have been validated.
  dm->manualColor = static_cast<WORD>(dm->dmPublic.dmColor);
  dm->manualResolutionX = dm->resolutionX;
  dm->manualResolutionY = dm->resolutionY;
  if (dm->colorPrintMode != 0 && dm->colorPrintMode != 2 && dm->colorPrintMode != 3)
    dm->colorPrintMode = d.colorPrintMode;
  if (dm->manualDither < 1 || dm->manualDither > 4) dm->manualDither = d.manualDither;
  if (dm->manualHalftone < 1 || dm->manualHalftone > 5) dm->manualHalftone = d.manualHalftone;
  if (dm->colorManagement != 1 && dm->colorManagement != 2 && dm->colorManagement != 4)
    dm->colorManagement = d.colorManagement;
  if (dm->colorMatching > 4) dm->colorMatching = d.colorMatching;
  // Each block has six adjustments within 25 either way, then a word that must be 1 or 2 and one
  // from 2 to 4. A bad word is replaced by the word at the same place in the defaults.
  for (int b = 0; b < 3; ++b) {
    for (int k = 0; k < 6; ++k) {
      SHORT v = Block16(dm, b, 2 * k);
      if (v < -25 || v > 25) SetBlock16(dm, b, 2 * k, Block16(&d, b, 2 * k));
    }
    SHORT v12 = Block16(dm, b, 12), v14 = Block16(dm, b, 14);
    if (v12 != 1 && v12 != 2) SetBlock16(dm, b, 12, Block16(&d, b, 12));
    if (v14 < 2 || v14 > 4) SetBlock16(dm, b, 14, Block16(&d, b, 14));
  }
  if (dm->colorManagement == 2) {
    dm->colorMatching = 4;
    if (dm->cmValue362 < -1 || dm->cmValue362 > 4) dm->cmValue362 = d.cmValue362;
    if (dm->cmValue372 < -1 || dm->cmValue372 > 3) dm->cmValue372 = d.cmValue372;
    if (dm->cmValue376 < 1 || dm->cmValue376 > 3) dm->cmValue376 = d.cmValue376;
  } else if (dm->colorManagement == 4) {
    dm->colorMatching = 1;
  }
  // The six adjustments count only under colour management 1; the other modes reset them to
  // neutral.
  if (dm->colorManagement != 1)
    for (int b = 0; b < 3; ++b)
      for (int k = 0; k < 6; ++k) SetBlock16(dm, b, 2 * k, 0);
  static const SHORT kMatch[5][3] = {{2, 2, 2}, {4, 4, 4}, {3, 3, 3}, {4, 3, 3}, {4, 4, 3}};
  // The default itself may be out of range: it is not used as an index then.
  if (dm->colorMatching > 4) dm->colorMatching = 0;
  // The last word of each block follows from colorMatching: 3 gives 4, 3, 3 for the three blocks.
  // Colour management 2 has forced row 4 and colour management 4 has forced row 1.
  for (int b = 0; b < 3; ++b) SetBlock16(dm, b, 14, kMatch[dm->colorMatching][b]);
  if (!(in.model.B(85) & 0x08)) dm->layoutFlags |= 2;
  if (!(in.model.B(84) & 0x02)) dm->layoutFlags &= static_cast<WORD>(~8u);
  if (!(in.model.B(84) & 0x04)) dm->layoutFlags &= static_cast<WORD>(~0x10u);
  if (dm->rasterOption > 2) dm->rasterOption = 0;
  // Colour management 4 fixes the table at 22, and otherwise a model without bit 1 in byte 81 gets
  // 15. Only management 1 leaves a choice, between 15, 18 and 22.
  if (dm->colorManagement == 4) {
    dm->colorTable370 = 22;
  } else if (!(in.model.B(81) & 1)) {
    dm->colorTable370 = 15;
  } else if (dm->colorManagement == 1) {
    const WORD t = dm->colorTable370;
    if (t != 15 && t != 18 && t != 22) dm->colorTable370 = d.colorTable370;
  } else {
    dm->colorTable370 = 18;
  }
}

void ValidateStampMark(const ValidationInput& in, tagKVPAGEDEVMODE* dm) {
  KVSTAMPMARK& s = dm->stampMark;
  const KVSTAMPMARK& d = in.defaults->stampMark;
  // Bit 0x200 depends on the stamp bit 0x100, so it cannot stay set alone.
  if (!(dm->layoutFlags & 0x100)) {
    dm->layoutFlags &= static_cast<WORD>(~0x200u);
    return;
  }
  if (s.fontKind > 1) s.fontKind = d.fontKind;
  // The path is terminated before it is read as a string.
  s.bitmapPath[sizeof s.bitmapPath - 1] = 0;
  // A font that no list contains, or an empty path, turns the stamp off and leaves its other
  // values as they are. Font kind 0 needs no font and skips the search.
  if ((s.fontKind != 0 && !StampFontKnown(in, s.fontId)) || s.bitmapPath[0] == 0) {
    dm->layoutFlags &= static_cast<WORD>(~0x300u);
    return;
  }
  // A colour keeps its three colour bytes.
  s.color &= 0xFFFFFF;
  if (s.density > 100) s.density = d.density;
  if (s.position > 4) s.position = d.position;
  if (s.angle < -180 || s.angle > 180) s.angle = d.angle;
  if (s.size > 100) s.size = d.size;
  if (s.offsetX < -50 || s.offsetX > 50) s.offsetX = d.offsetX;
  if (s.offsetY < -50 || s.offsetY > 50) s.offsetY = d.offsetY;
}

}  // namespace

bool SourceSupported(const ModelView& model, const BYTE* property, WORD source) {
  ULONG modelCount = 0;
  ModelSources(model, &modelCount);
  if (InModelSources(model, source)) {
    // Sources 263 and 264 count as the model's own only when more than two sources exist in all:
    // two in the model plus one added are enough. Otherwise they can still be accepted through the
    // added list below.
    if (source != 263 && source != 264) return true;
    if (modelCount + AddedSourceCount(property) > 2) return true;
  }
  if (PropW(property, prop::UnitCount) > 0) {
    const ULONG n = AddedSourceCount(property);
    for (ULONG i = 0; i < n; ++i)
      if (PropW(property, prop::AddedSources + 2 * i) == source) return true;
  }
  return false;
}

void AdjustDevmode(const ValidationInput& in, tagKVPAGEDEVMODE* dm) {
  const SHORT color = dm->dmPublic.dmColor;
  // The print method and its raster settings are derived from the colour choice and
  // colorPrintMode, so values the caller put there can be overwritten.
  if (color == 2 && dm->colorOption == 1) {
    if (dm->colorPrintMode == 0) {
      dm->printMethod = 0;
      dm->rasterCode = 21;
      dm->printOptions = 0;
    } else if (dm->colorPrintMode == 3) {
      dm->printMethod = 3;
    } else {
      dm->printMethod = 2;
      dm->rasterCode = 30;
      if (!(dm->deviceOptions & 2) || dm->rasterOption == 0) dm->printOptions = 0;
      if (dm->rasterOption == 1) {
        dm->printOptions = 0;
        dm->overlayForm = 0;
      }
    }
  } else if (color == 2) {
    dm->printMethod = 2;
    dm->rasterCode = 30;
    dm->rasterOption = 1;
    dm->printOptions = 0;
    SetBlock16(dm, 0, 14, 4);
    SetBlock16(dm, 1, 14, 4);
    dm->colorMatching = 4;
    SetBlock16(dm, 2, 14, 3);
    const WORD r = dm->resolutionClass == 1 ? 600 : 300;
    dm->resolutionX = dm->resolutionY = dm->manualResolutionX = dm->manualResolutionY = r;
    if (dm->paperType == 4)
      for (int b = 0; b < 3; ++b) SetBlock16(dm, b, 12, 1);
  } else if (color == 1) {
    dm->printMethod = dm->colorPrintMode ? 2 : 0;
  }
  // This model bit overrides whatever the branches above chose, so it must stand before the test
  // for method 0.
  if (in.model.B(79) & 0x04) dm->printMethod = 2;
  // Print method 0 goes without page merge, stamp and overlay, so their flags are taken back here.
  if (dm->printMethod == 0) {
    dm->layoutFlags &= static_cast<WORD>(~(0x8u | 0x100u | 0x200u | 0x1000u));
    dm->overlayForm = 0;
  }
  // The bit is always worked out anew, after the stamp and the overlay may have been dropped
  // above, so a value left from an earlier pass cannot survive.
  dm->exFlags &= static_cast<WORD>(~2u);
  if (in.networkPrinter &&
      (((dm->layoutFlags & 0x100) && !(dm->stampMark.flags & 0x08)) || dm->overlayForm != 0))
    dm->exFlags |= 2;
}

void ValidateDevModeWith(const ValidationInput& in, tagKVPAGEDEVMODE* dm) {
  // Without defaults or a property there is nothing to check against, and dm is left unchanged.
  if (!in.defaults || !in.property || !dm) return;
  const tagKVPAGEDEVMODE& d = *in.defaults;
  // Read once, before any step changes dmFields. A public value is kept only if it is in range and
  // its bit is set here; otherwise the default replaces it.
  const DWORD f = dm->dmPublic.dmFields;
  // 1. Public fields.
  if ((dm->dmPublic.dmOrientation != 1 && dm->dmPublic.dmOrientation != 2) || !(f & DM_ORIENTATION))
    dm->dmPublic.dmOrientation = d.dmPublic.dmOrientation;
  if (dm->dmPublic.dmCopies <= 0 || dm->dmPublic.dmCopies > static_cast<LONG>(in.model.W(56)) || !(f & DM_COPIES))
    dm->dmPublic.dmCopies = d.dmPublic.dmCopies;
  if ((dm->dmPublic.dmColor != 1 && dm->dmPublic.dmColor != 2) || !(f & DM_COLOR)) dm->dmPublic.dmColor = d.dmPublic.dmColor;
  if ((dm->dmPublic.dmCollate != 0 && dm->dmPublic.dmCollate != 1) || !(f & DM_COLLATE)) dm->dmPublic.dmCollate = d.dmPublic.dmCollate;
  if (dm->dmPublic.dmScale < 50 || dm->dmPublic.dmScale > 200 || !(f & DM_SCALE)) dm->dmPublic.dmScale = d.dmPublic.dmScale;
  // 2. Source; 3. destination.
  if (!(f & DM_DEFAULTSOURCE) || !SourceSupported(in.model, in.property, static_cast<WORD>(dm->dmPublic.dmDefaultSource)))
    dm->dmPublic.dmDefaultSource = static_cast<SHORT>(in.model.W(68));
  if (!DestinationSupported(in.model, dm->destination)) dm->destination = in.model.W(70);
  // 4, 5. Paper and the user size.
  ValidatePaper(in, dm);
  // 6. Media, paper kind, colour and resolution class.
  if (!InIdTable(in.model, 184, 146, 4, dm->paperType)) dm->paperType = d.paperType;
  if (!InIdTable(in.model, 204, 166, 10, dm->paperKind)) dm->paperKind = d.paperKind;
  if (dm->colorOption > 1) dm->colorOption = d.colorOption;
  if (dm->resolutionClass > 1) dm->resolutionClass = d.resolutionClass;
  // 7. Resolution.
  {
    ULONG n = in.model.W(136);
    const BYTE* shifts = in.model.Table(172, 2, &n);
    const WORD bx = in.model.W(44), by = in.model.W(46);
    bool matched = false;
    for (ULONG i = 0; i < n && !matched; ++i) {
      // A supported resolution is the base resolution shifted right: base 600 with shift 1 gives
      // 300. The horizontal value selects the entry, and the vertical one is derived again from
      // the same shift.
      const WORD s = kv::LoadLE16(shifts + 2 * i) & 15;
      if ((bx >> s) == dm->resolutionX) {
        dm->resolutionX = static_cast<WORD>(bx >> s);
        dm->resolutionY = static_cast<WORD>(by >> s);
        matched = true;
      }
    }
    if (!matched) {
      // An unsupported resolution falls back to the first shift in the model's list, or to the
      // full base resolution when the list is empty.
      const WORD s = n ? (kv::LoadLE16(shifts) & 15) : 0;
      dm->resolutionX = dm->resolutionY = static_cast<WORD>(by >> s);
    }
  }
  // 8. Panel.
  if (!(in.model.B(84) & 1)) dm->deviceOptions &= static_cast<WORD>(~1u);
  {
    const ULONG off = in.model.W(196);
    if (off && off + 8 <= in.model.size) {
      // Four signed words hold the minimum and maximum of the two panel values, in that order. A
      // model without this block leaves both values unchecked.
      const SHORT r0 = kv::LoadLES16(in.model.p + off), r1 = kv::LoadLES16(in.model.p + off + 2);
      const SHORT r2 = kv::LoadLES16(in.model.p + off + 4), r3 = kv::LoadLES16(in.model.p + off + 6);
      const SHORT v1 = static_cast<SHORT>(dm->panelValue1), v2 = static_cast<SHORT>(dm->panelValue2);
      if (v1 < r0 || v1 > r1) dm->panelValue1 = d.panelValue1;
      if (v2 < r2 || v2 > r3) dm->panelValue2 = d.panelValue2;
    }
  }
  // 9. Layout.
  ValidateZoom(in, dm);
  ValidateDuplex(in, dm);
  ValidatePageMerge(dm);
  if (dm->layoutFlags & 0x800) dm->layoutFlags &= static_cast<WORD>(~0x200u);
  {
    // Depending on the model, the request comes from the public collate field or from a private
    // flag.
    const bool wanted = (in.model.B(85) & 0x10) ? dm->dmPublic.dmCollate == 1 : (dm->exFlags & 0x20) != 0;
    const DWORD need = in.model.D(126);
    // It is granted with the hardware bit or with enough memory; a requirement of 0 means that
    // memory alone does not qualify.
    const bool storage = (in.property[prop::Hardware] & 4) ||
                         (need != 0 && kv::LoadLE32(in.property + prop::Memory) >= need);
    if (wanted && storage) dm->layoutFlags |= 0x4000;
    else dm->layoutFlags &= static_cast<WORD>(~0x4000u);
  }
  // 10. Overlay; 11. fonts.
  if (dm->overlayForm > 3) dm->overlayForm = d.overlayForm;
  if (dm->overlayForm == 2 && dm->overlayOption > 1) dm->overlayOption = d.overlayOption;
  dm->fontFlags |= 6;
  // Both font bits have just been set, and overlay form 2 then takes bit 4 away again.
  if (dm->overlayForm == 2) dm->fontFlags &= static_cast<WORD>(~4u);
  // 12. Stamp; 13. manual settings; 14. adjustment.
  ValidateStampMark(in, dm);
  ValidateManualSetting(in, dm);
  AdjustDevmode(in, dm);
}

void KVValidateDevMode(HANDLE res, const ModelView& model, tagKVPAGEDEVMODE* dm, const BYTE* property,
                       HANDLE hPrinter, BYTE* forms, const BYTE* paper, ULONG paperSize) {
  tagKVPAGEDEVMODE defaults;
  // The defaults are needed for every replacement value, so without them dm is returned as it
  // came.
  if (!KVGetDefDevmode(res, model.W(2), &defaults)) return;
  ValidationInput in;
  in.res = res;
  in.model = model;
  in.defaults = &defaults;
  in.property = property;
  in.forms = forms;
  in.paper = paper;
  in.paperSize = paperSize;
  DWORD needed = 0;
  // The printer information only decides whether this is a network printer. If it cannot be read,
  // the flag stays false and validation goes on.
  EngGetPrinter(hPrinter, 2, nullptr, 0, &needed);
  if (needed >= sizeof(PRINTER_INFO_2W)) {
    PBYTE info = static_cast<PBYTE>(EngAllocMem(FL_ZERO_MEMORY, needed, KV_POOL_TAG));
    if (info && EngGetPrinter(hPrinter, 2, info, needed, &needed)) {
      const PRINTER_INFO_2W* pi = reinterpret_cast<const PRINTER_INFO_2W*>(info);
      // A network printer needs both a server name that is not empty and the network attribute,
      // 0x10.
      in.networkPrinter = pi->pServerName && pi->pServerName[0] && (pi->Attributes & 0x10);
    }
    if (info) EngFreeMem(info);
  }
  ValidateDevModeWith(in, dm);
}

void KVValidateProperty(HANDLE res, const ModelView& model, BYTE* property, const BYTE* forms) {
  // 1. Option units and the sources they add.
  ULONG groups = model.W(150);
  const ULONG groupList = model.W(188);
  WORD units = PropW(property, prop::UnitCount);
  if (units > 3 || units > groups) {
    // An impossible unit count voids everything that depends on it: the count, the unit ids and
    // the six added sources, 47 + 12 - 37 = 22 bytes in one run.
    std::memset(property + prop::UnitCount, 0, prop::AddedSources + 12 - prop::UnitCount);
  } else {
    // Ids that the model does not know are dropped and the rest move up. The added sources are
    // collected afresh from the groups of the kept units, so stored ones are not relied on.
    WORD kept = 0, added = 0;
    WORD ids[3] = {}, sources[6] = {};
    for (ULONG u = 0; u < units; ++u) {
      const WORD id = PropW(property, prop::UnitIds + 2 * u);
      bool found = false;
      ULONG off = groupList;
      for (ULONG g = 0; g < groups && off && off + 8 <= model.size && !found; ++g, off += 8) {
        if (model.W(off) != id) continue;
        found = true;
        ULONG n = model.W(off + 4);
        const BYTE* src = model.TableAt(model.W(off + 6), 16, &n);
        for (ULONG i = 0; i < n && added < 6; ++i) sources[added++] = kv::LoadLE16(src + 16 * i);
      }
      if (found) ids[kept++] = id;
    }
    PropSetW(property, prop::UnitCount, kept);
    // All slots are written, so those behind the kept entries become 0.
    for (int i = 0; i < 3; ++i) PropSetW(property, prop::UnitIds + 2 * i, ids[i]);
    PropSetW(property, prop::AddedSourceCount, added);
    for (int i = 0; i < 6; ++i) PropSetW(property, prop::AddedSources + 2 * i, sources[i]);
  }
  // 2. Option slots and cards.
  const ULONG slots = model.B(88);
  struct Kind { ULONG countOff, idsOff, tableWord, countWord; } kinds[2] = {
      {prop::FontCardCount, prop::FontCardIds, 178, 140}, {prop::CardCount2, prop::CardIds2, 200, 162}};
  auto clearBoth = [&] {
    for (const Kind& k : kinds) {
      PropSetW(property, k.countOff, 0);
      std::memset(property + k.idsOff, 0, 10);
    }
  };
  const ULONG c1 = PropW(property, prop::FontCardCount), c2 = PropW(property, prop::CardCount2);
  // Both kinds of card share the same slots, and each list has room for five ids. With two slots,
  // one font card and two others make 3, so both lists are cleared.
  if (slots == 0 || (c1 == 0 && c2 == 0) || c1 + c2 > slots || c1 > 5 || c2 > 5) {
    clearBoth();
  } else {
    for (const Kind& k : kinds) {
      WORD left[5] = {};
      WORD n = 0;
      ULONG count = PropW(property, k.countOff);
      for (ULONG i = 0; i < count; ++i) {
        const WORD id = PropW(property, k.idsOff + 2 * i);
        // Zero ids and ids missing from the model's table for this kind are left out, and the
        // remaining ones close up.
        if (id && InIdTable(model, k.tableWord, k.countWord, 8, id)) left[n++] = id;
      }
      PropSetW(property, k.countOff, n);
      for (int i = 0; i < 5; ++i) PropSetW(property, k.idsOff + 2 * i, left[i]);
    }
    if (ULONG{PropW(property, prop::FontCardCount)} + PropW(property, prop::CardCount2) > slots) clearBoth();
  }
  // 3. Memory.
  {
    ULONG n = model.W(160);
    const BYTE* sizes = model.Table(198, 4, &n);
    const DWORD memory = kv::LoadLE32(property + prop::Memory);
    bool ok = false;
    for (ULONG i = 0; i < n && !ok; ++i) ok = kv::LoadLE32(sizes + 4 * i) == memory;
    // A memory size that the model does not list becomes the first listed size, or 0 when there is
    // no list.
    if (!ok) kv::StoreLE32(property + prop::Memory, n ? kv::LoadLE32(sizes) : 0);
  }
  // 4. Paper sources.
  ULONG modelSources = 0;
  ModelSources(model, &modelSources);
  ULONG total = modelSources;
  // The total takes in the sources of every option group of the model, whether or not its unit is
  // installed.
  for (ULONG g = 0, off = groupList; g < groups && off && off + 8 <= model.size; ++g, off += 8) total += model.W(off + 4);
  PropSetW(property, prop::SourceCount, static_cast<WORD>(total));
  // Only the model's own sources and those of installed units have entries to examine, and the
  // property holds at most ten.
  ULONG scan = modelSources + AddedSourceCount(property);
  if (scan > prop::MaxSources) scan = prop::MaxSources;
  BYTE kept[prop::MaxSources * prop::SourceEntry] = {};
  ULONG nKept = 0;
  const int set = GETACP() == kv::LoadLE32(property + prop::CodePage) ? 0 : 1;
  for (ULONG i = 0; i < scan; ++i) {
    BYTE* e = property + prop::Sources + prop::SourceEntry * i;
    const WORD source = kv::LoadLE16(e), paper = kv::LoadLE16(e + 2);
    // This check reads the added sources rebuilt in step 1, so that step has to come first.
    if (source == 263 || source == 264 || !SourceSupported(model, property, source)) continue;
    BYTE* k = kept + prop::SourceEntry * nKept++;
    std::memcpy(k, e, prop::SourceEntry);
    WCHAR name[33] = {};
    // An entry is the source id, the paper id and a 32-character name. The characters are loaded
    // one by one because the entries start at an odd offset in the property.
    for (int c = 0; c < 32; ++c) name[c] = static_cast<WCHAR>(kv::LoadLE16(e + 4 + 2 * c));
    // A paper that is outside the limits, or a name that the form table does not know, loses its
    // assignment: the paper id becomes 0 and the name is replaced by string 0.
    if (!OutputFormHeld(forms, paper) || KVGetFormId(forms, name) == 0) {
      kv::StoreLE16(k + 2, 0);
      WCHAR text[32] = {};
      KVLoadString(res, 0, text, 32, set);
      std::memset(k + 4, 0, 64);
      for (int c = 0; c < 31 && text[c]; ++c) kv::StoreLE16(k + 4 + 2 * c, text[c]);
    }
  }
  // The whole zeroed buffer is copied back, which also clears the entries behind the kept ones.
  // Its 680 bytes from offset 107 end just before the hardware byte at 787.
  std::memcpy(property + prop::Sources, kept, sizeof kept);
  PropSetW(property, prop::ValidSourceCount, static_cast<WORD>(nKept));
}

}  // namespace kvdrv
