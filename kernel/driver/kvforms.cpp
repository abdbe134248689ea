// The driver's form table: the spooler's forms that the model can take,
// numbered as devmodes number papers, with the user-size entry last.
#include <cstring>

#include "common/kvcommon.h"
#include "common/kvengcommon.h"
#include "kernel/driver/kvpage.h"

namespace kvdrv {

// Turns the spooler's form list into one flat table of 96-byte entries and answers look-ups in it
// by number or name. KVGetFormBase enumerates the forms, BuildFormBase filters them with
// KVIsUsableForm and fills them through KVFillForm, and a user-size entry numbered 256 closes the
// table. _AddedFormBase builds a second table that puts a devmode's own sizes in front of that
// closing entry, which is found by its position. Look-ups scan from the front, so the first of two
// equal numbers wins. A newly built table belongs to the caller, who has to free it.
void ModelLimits(const ModelView& model, ULONG limits[4]) {
  const ULONG off = model.W(182);
  for (int i = 0; i < 4; ++i) limits[i] = off ? model.W(off + 2 * i) : 0;
}

namespace {

// The limits in thousandths of a millimetre.
void LimitsMicro(const ModelView& m, LONG out[4]) {
  ULONG l[4];
  ModelLimits(m, l);
  // The limits are words in base-resolution dots, so the product with 25400 stays below 2^32. At
  // 600 dots per inch, 4960 dots give 4960 * 25400 / 600 = 209973, rounded down; a zero resolution
  // gives 0 instead of a division by zero.
  const ULONG bx = m.W(44), by = m.W(46);
  out[0] = bx ? static_cast<LONG>(l[0] * 25400 / bx) : 0;
  out[1] = by ? static_cast<LONG>(l[1] * 25400 / by) : 0;
  out[2] = bx ? static_cast<LONG>(l[2] * 25400 / bx) : 0;
  out[3] = by ? static_cast<LONG>(l[3] * 25400 / by) : 0;
}

// The slack of 50 absorbs the rounding in LimitsMicro: a form 210000 wide still counts as inside a
// maximum of 209973.
WORD LimitFlag(const LONG lim[4], LONG w, LONG h) {
  return (w < lim[0] - 50 || w > lim[2] + 50 || h < lim[1] - 50 || h > lim[3] + 50) ? KVFORM_OUTSIDE
                                                                                     : KVFORM_INSIDE;
}

// The entry's name from a wide string, at most max characters.
void CopyName(KVFORM* e, PCWSTR src, int max) {
  // All 32 characters are cleared first, so a max of 31 leaves a terminator and a null src gives
  // an empty name.
  BYTE* dst = reinterpret_cast<BYTE*>(e) + 28;
  std::memset(dst, 0, 32 * sizeof(WCHAR));
  for (int i = 0; i < max && src && src[i]; ++i) std::memcpy(dst + 2 * i, &src[i], 2);
}

LONG Floor0(LONG v) { return v > 0 ? v : 0; }

int StringSet(const ModelView& m) { return IsMotherLang(m.W(42)) ? 0 : 1; }

}  // namespace

int KVIsUsableForm(const FORM_INFO_1W* form, const ModelView& model) {
  if (!form) return 0;
  // This one size, 257 by 364 mm, passes before the limits and the name are looked at.
  if (form->Size.cx == 257000 && form->Size.cy == 364000) return 1;
  LONG lim[4];
  LimitsMicro(model, lim);
  // Only the minimum is tested: a form above the maximum stays in the table and KVFillForm flags
  // it as outside. KVWStrlen counts bytes, hence the halving, and the name must leave room for a
  // terminator in 32 characters.
  return form->Size.cx >= lim[0] - 50 && form->Size.cy >= lim[1] - 50 && form->pName &&
         KVWStrlen(form->pName) / 2 < 32;
}

int KVFillForm(HANDLE res, const FORM_INFO_1W* form, BYTE* table, const ModelView& model, WORD number,
               const BYTE* paper, ULONG paperSize, ULONG index, int stringSet) {
  if (!form || !table) return 0;
  WCHAR name527[33] = {};
  KVLoadString(res, static_cast<WORD>(KVGetPaperInfo(paper, paperSize, 527, 1, 0)), name527, 33, stringSet);
  LONG lim[4];
  LimitsMicro(model, lim);
  KVFORM* e = FormAt(table, index);
  const LONG w = form->Size.cx, h = form->Size.cy;
  // The model's own paper of the form's size.
  WORD match = 0;
  ULONG n = model.W(142);
  const BYTE* codes = model.Table(180, 4, &n);
  // Several papers can share one size. A form that carries the name of paper 527 is matched only
  // to a paper whose own name is the same; other forms take the first paper of equal size.
  const bool is527Name = name527[0] && form->pName && KVWStrcmp(form->pName, name527) == 0;
  for (ULONG i = 0; i + 1 < n; ++i) {
    const WORD u = kv::LoadLE16(codes + 4 * i);
    const ULONG size = static_cast<ULONG>(KVGetPaperInfo(paper, paperSize, u, 0, 0));
    if (!size) break;
    // Paper sizes come packed as width in the high word and height in the low word, in 0.1 mm,
    // while the form is in micrometres: 210000 by 297000 is compared as 2100 and 2970.
    if ((size >> 16) != static_cast<WORD>(w / 100) || (size & 0xFFFF) != static_cast<WORD>(h / 100)) continue;
    if (is527Name) {
      WCHAR own[33] = {};
      KVLoadString(res, static_cast<WORD>(KVGetPaperInfo(paper, paperSize, u, 1, 0)), own, 33, stringSet);
      if (KVWStrcmp(own, name527) != 0) continue;
    }
    match = u;
    break;
  }
  e->number = number;
  e->flags |= LimitFlag(lim, w, h);
  e->width = w / 100;
  e->height = h / 100;
  e->printerPaper = match ? match : 256;
  const RECTL& a = form->ImageableArea;
  // An imageable area that comes closer than 5 mm to the origin or to the model's maximum is
  // replaced by a plain 5 mm border around the form.
  if (a.left < 5000 || a.top < 5000 || a.right > lim[2] - 5000 || a.bottom > lim[3] - 5000) {
    e->left = 50;
    e->top = 50;
    e->right = Floor0(e->width - 50);
    e->bottom = Floor0(e->height - 50);
  } else {
    e->left = a.left / 100;
    e->top = a.top / 100;
    e->right = a.right / 100;
    e->bottom = a.bottom / 100;
  }
  WCHAR local[32] = {};
  // The model's own name for a matched paper is preferred; without a match, or with an empty
  // string, the spooler's name is kept.
  if (match) KVLoadString(res, static_cast<WORD>(KVGetPaperInfo(paper, paperSize, match, 1, 0)), local, 32, stringSet);
  if (local[0]) CopyName(e, local, 31);
  else CopyName(e, form->pName, 31);
  return 1;
}

BYTE* BuildFormBase(HANDLE res, const FORM_INFO_1W* forms, ULONG count, const ModelView& model) {
  if (count > 0x10000) return nullptr;
  // Room for the count word, one entry for each form and the user entry: 2 + 96 * count + 96. The
  // bound on count above keeps this product within 32 bits.
  BYTE* table = static_cast<BYTE*>(EngAllocMem(FL_ZERO_MEMORY, count * 96 + 98, KV_POOL_TAG));
  if (!table) return nullptr;
  ULONG paperSize = 0;
  PBYTE paper = static_cast<PBYTE>(KVGetResource(res, KVRID_PAPERTABLE, KVRT_PAPERTABLE, &paperSize));
  if (!paper) {
    EngFreeMem(table);
    return nullptr;
  }
  const int set = StringSet(model);
  ULONG filled = 0;
  ULONG number = 1;
  // The number advances for skipped forms too, so it follows the position in the spooler's list,
  // while filled is the packed index in the table.
  for (ULONG i = 0; i < count && filled < 255; ++i, ++number) {
    if (!KVIsUsableForm(&forms[i], model)) continue;
    // A usable form that reaches 48 is numbered 50, and the count goes on from there.
    if (number == 48) number = 50;
    if (!KVFillForm(res, &forms[i], table, model, static_cast<WORD>(number), paper, paperSize, filled, set)) {
      EngFreeMem(paper);
      EngFreeMem(table);
      return nullptr;
    }
    ++filled;
  }
  KVFORM* user = FormAt(table, filled);
  user->number = 256;
  user->printerPaper = 256;
  // The user entry starts with the size of paper 9, which is A4 in devmode numbering, until a
  // devmode supplies another one.
  const ULONG size9 = static_cast<ULONG>(KVGetPaperInfo(paper, paperSize, 9, 0, 0));
  user->width = static_cast<LONG>(size9 >> 16);
  user->height = static_cast<LONG>(size9 & 0xFFFF);
  user->left = 50;
  user->top = 50;
  user->right = Floor0(user->width - 50);
  user->bottom = Floor0(user->height - 50);
  WCHAR name[32] = {};
  KVLoadString(res, 20, name, 32, set);
  CopyName(user, name, 31);
  kv::StoreLE16(table, static_cast<WORD>(filled + 1));
  EngFreeMem(paper);
  return table;
}

BYTE* KVGetFormBase(HANDLE res, HANDLE hPrinter, const ModelView& model) {
  DWORD needed = 0, returned = 0;
  // The first call only asks for the buffer size; the second fills the buffer. The returned count
  // is then checked against the bytes available before the entries are read as an array.
  EngEnumForms(hPrinter, 1, nullptr, 0, &needed, &returned);
  if (needed == 0) return nullptr;
  PBYTE buffer = static_cast<PBYTE>(EngAllocMem(FL_ZERO_MEMORY, needed, KV_POOL_TAG));
  if (!buffer) return nullptr;
  BYTE* table = nullptr;
  if (EngEnumForms(hPrinter, 1, buffer, needed, &needed, &returned) &&
      ULONG{returned} * sizeof(FORM_INFO_1W) <= needed)
    table = BuildFormBase(res, reinterpret_cast<const FORM_INFO_1W*>(buffer), returned, model);
  EngFreeMem(buffer);
  return table;
}

BYTE* _AddedFormBase(const BYTE* table, const ModelView& model, const tagKVPAGEDEVMODE* dm, const BYTE* paper,
                     ULONG paperSize) {
  const WORD count = FormCount(table);
  if (!count || !dm) return nullptr;
  // Two more entries than the source table are enough, since at most one document size and one
  // output size are added. The source table is left untouched.
  BYTE* added = static_cast<BYTE*>(EngAllocMem(FL_ZERO_MEMORY, (count + 2u) * 96 + 2, KV_POOL_TAG));
  if (!added) return nullptr;
  std::memcpy(added + 2, table + 2, (count - 1u) * 96);
  const ULONG unit = paperSize >= 6 ? kv::LoadLE16(paper + 4) : 0;
  auto tenth = [&](ULONG v) { return unit ? static_cast<LONG>(v * 254 / unit) : 0; };
  ULONG l[4];
  ModelLimits(model, l);
  const LONG lim[4] = {tenth(l[0]), tenth(l[1]), tenth(l[2]), tenth(l[3])};
  const LONG ml = tenth(model.W(48)), mt = tenth(model.W(50)), mr = tenth(model.W(52)), mb = tenth(model.W(54));
  ULONG next = count - 1u;
  auto add = [&](WORD number, LONG w, LONG h, const WCHAR* name, int nameMax) {
    KVFORM* e = FormAt(added, next++);
    e->number = number;
    e->printerPaper = 256;
    e->width = w;
    e->height = h;
    e->left = ml;
    e->top = mt;
    e->right = Floor0(w - mr);
    e->bottom = Floor0(h - mb);
    // The limits are compared in 0.1 mm.
    e->flags = static_cast<WORD>(((w < lim[0] || w > lim[2] || h < lim[1] || h > lim[3]) ? KVFORM_OUTSIDE
                                                                                        : KVFORM_INSIDE) |
                                 KVFORM_ADDED);
    CopyName(e, name, nameMax);
  };
  const WORD docPaper = static_cast<WORD>(dm->dmPublic.dmPaperSize);
  if (docPaper == 256 || docPaper >= 1000) {
    WCHAR name[33] = {};
    std::memcpy(name, reinterpret_cast<const BYTE*>(dm) + 102, 32 * sizeof(WCHAR));
    add(docPaper, dm->dmPublic.dmPaperWidth, dm->dmPublic.dmPaperLength, name, 31);
  }
  if (dm->outputPaper == 256 || dm->outputPaper >= 1000) {
    LONG w = dm->outputUserWidth, h = dm->outputUserLength;
    // A unit other than 1 means 0.01 inch, converted here to 0.1 mm: 850 becomes 850 * 254 / 100 =
    // 2159.
    if (dm->outputUserUnit != 1) {
      w = w * 254 / 100;
      h = h * 254 / 100;
    }
    const WCHAR mark[2] = {1, 0};
    add(dm->outputPaper, w, h, mark, 1);
  }
  // Nothing was added, so null tells the caller to go on with the original table.
  if (next == count - 1u) {
    EngFreeMem(added);
    return nullptr;
  }
  std::memcpy(FormAt(added, next), FormAt(table, count - 1u), 96);
  kv::StoreLE16(added, static_cast<WORD>(next + 1));
  return added;
}

const KVFORM* FindForm(const BYTE* table, WORD number) {
  const WORD n = FormCount(table);
  for (ULONG i = 0; i < n; ++i)
    if (FormAt(table, i)->number == number) return FormAt(table, i);
  return nullptr;
}

WORD KVGetFormId(const BYTE* table, PCWSTR name) {
  const WORD n = FormCount(table);
  if (!name) return 0;
  for (ULONG i = 0; i < n; ++i) {
    WCHAR own[33] = {};
    // The copy is one character longer than the stored name, so the comparison ends even when all
    // 32 characters are in use.
    std::memcpy(own, reinterpret_cast<const BYTE*>(FormAt(table, i)) + 28, 64);
    if (KVWStrcmp(own, name) == 0) return FormAt(table, i)->number;
  }
  return 0;
}

WORD KVGetPrnFormId(WORD number, const BYTE* table) {
  const KVFORM* f = FindForm(table, number);
  return f ? f->printerPaper : 0;
}

int KVGetFormMMSize(WORD number, const BYTE* table, LONG* width, LONG* height) {
  const KVFORM* f = FindForm(table, number);
  if (!f) return 0;
  if (width) *width = f->width;
  if (height) *height = f->height;
  return 1;
}

int KVGetFormName(WORD number, const BYTE* table, PWSTR name) {
  const KVFORM* f = FindForm(table, number);
  if (!f || !name) return 0;
  // The caller's buffer must hold 32 characters, since the whole field is copied whatever the
  // name's length.
  std::memcpy(name, reinterpret_cast<const BYTE*>(f) + 28, 64);
  name[31] = 0;
  return 1;
}

BYTE* KVCheckUserDefinePaperSize(BYTE* table, const tagKVPAGEDEVMODE* dm) {
  if (!table || dm->dmPublic.dmPaperSize != 256) return table;
  const WORD n = FormCount(table);
  for (ULONG i = 0; i < n; ++i) {
    KVFORM* f = FormAt(table, i);
    if (f->number == 256) {
      f->width = dm->dmPublic.dmPaperWidth;
      f->height = dm->dmPublic.dmPaperLength;
      break;
    }
  }
  return table;
}

int KVGetZoomRatio(const BYTE* table, WORD outputPaper, WORD docPaper, WORD* zoom) {
  LONG ow = 0, ol = 0, dw = 0, dl = 0;
  KVGetFormMMSize(outputPaper, table, &ow, &ol);
  KVGetFormMMSize(docPaper, table, &dw, &dl);
  // Percentages are rounded down: from a width of 2100 to 2970 gives 141. A document form that is
  // not in the table leaves 0 here and yields 100.
  zoom[0] = static_cast<WORD>(dw > 0 ? ow * 100 / dw : 100);
  zoom[1] = static_cast<WORD>(dl > 0 ? ol * 100 / dl : 100);
  return 1;
}

}  // namespace kvdrv
