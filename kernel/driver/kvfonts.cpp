// Device fonts of the page-printer family: the device-font table of the
// block, the engine's font queries and the TrueType substitution table.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/kvcommon.h"
#include "common/kvengcommon.h"
#include "kernel/driver/kvpage.h"

namespace kvdrv {

// Serialises the first build of a glyph set. DrvQueryFontTree acquires it without testing for
// null, so it must exist before a query that finds no set built yet.
HSEMAPHORE hGlyphSetSemaphore = nullptr;
// Holds the set built for code page 437. Both sets are shared by the devices of the driver, built
// on first demand and handed to the engine by pointer, so neither may be replaced or freed while a
// font query can still use it.
PVOID pAnsiGlyphSet = nullptr;
// Holds the set of the system's double-byte code page, which may be 932, 936, 949 or 950.
PVOID pSJGlyphSet = nullptr;

// Takes no semaphore, so the caller must know that no font query is running. The pointers are
// cleared, which makes a second call harmless and lets a later query build the sets again.
void FreeGlyphSets() {
  if (pAnsiGlyphSet) EngFreeMem(pAnsiGlyphSet);
  if (pSJGlyphSet) EngFreeMem(pSJGlyphSet);
  pAnsiGlyphSet = pSJGlyphSet = nullptr;
}

namespace {

// The semaphore and the glyph sets live as long as the driver is loaded.
struct GlyphSetOwner {
  ~GlyphSetOwner() {
    FreeGlyphSets();
    if (hGlyphSetSemaphore) EngDeleteSemaphore(hGlyphSetSemaphore);
    hGlyphSetSemaphore = nullptr;
  }
} glyphSetOwner;

// A face whose glyphSetKind has this value asks for the double-byte set in DrvQueryFontTree.
constexpr WORD kDoubleByteKind = 20;
constexpr int KVRT_METRICS = 517;
constexpr int KVRT_IFIMETRICS = 519;
constexpr int KVRT_GLYPHSET = 520;

void Fail87() { EngSetLastError(ERROR_INVALID_PARAMETER); }

bool DoubleByteCodePage(UINT cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950; }

// Reads a little-endian value at a byte offset of a resource. A field that does not fit inside the
// record reads as 0, which KVPFMtoIFI treats as an absent block.
LONG I32(const BYTE* p, ULONG size, ULONG off) { return off + 4 <= size ? kv::LoadLES32(p + off) : 0; }
SHORT I16(const BYTE* p, ULONG size, ULONG off) { return off + 2 <= size ? kv::LoadLES16(p + off) : 0; }

// Offset of the metrics resource's extension (after the width table).
ULONG ExtensionOffset(const BYTE* m, ULONG size) {
  // Returns 0 for a record shorter than the fixed 58 bytes. Bit 0 of byte 26 announces a width
  // table of 16-bit entries, one per character from first to last plus one more. With first 32 and
  // last 255 that is 225 entries or 450 bytes, so the extension starts at 508.
  if (size < 58) return 0;
  ULONG off = 58;
  if (m[26] & 1) {
    const int first = m[32], last = m[33];
    if (last >= first) off += static_cast<ULONG>(last - first + 2) * 2;
  }
  return off;
}

// Adds the fonts of one font list; false on a missing resource or a full table.
bool AddFontList(KVPDEV* p, WORD listId, ULONG* next) {
  // *next is the 1-based number of the next free face and carries over from list to list, so faces
  // are numbered in the order the lists are added.
  HANDLE res = p->slot[KVSLOT_RESOURCE].hModule;
  ULONG size = 0;
  PBYTE list = static_cast<PBYTE>(KVGetResource(res, listId, KVRT_FONTLIST, &size));
  if (!list) return false;
  bool ok = true;
  ULONG n = size >= 2 ? kv::LoadLE16(list) : 0;
  // The stored count is cut to the 32-byte entries that really fit behind the 2-byte count, so the
  // loop cannot read past the list.
  if (n > (size - 2) / 32) n = size >= 2 ? (size - 2) / 32 : 0;
  for (ULONG i = 0; i < n && ok; ++i) {
    const BYTE* e = list + 2 + 32 * i;
    const WORD fontId = kv::LoadLE16(e);
    const BYTE charSet = e[4];
    // Fonts in the device's own character set are left out when the system code page differs from
    // the device's. Other fonts are taken in either case, and a device character set of 0 turns
    // the filter off.
    const bool take = GETACP() == p->codePage || charSet != p->charSet || p->charSet == 0;
    if (!take) continue;
    // A font in the device's non-zero character set becomes two faces, horizontal and vertical.
    // Room for both is checked before either is added, so a pair is not split when the table fills
    // up.
    const bool twin = p->charSet != 0 && charSet == p->charSet;
    if (*next + (twin ? 1 : 0) > KV_MAX_DEVFONTS) {
      ok = false;
      break;
    }
    ULONG msize = 0;
    PBYTE metrics = static_cast<PBYTE>(KVGetResource(res, fontId, KVRT_METRICS, &msize));
    if (!metrics) {
      ok = false;
      break;
    }
    for (int v = 0; v < (twin ? 2 : 1); ++v) {
      KVDEVFONT* f = &p->deviceFont[*next - 1];
      std::memset(f, 0, sizeof *f);
      f->index = static_cast<LONG>(*next);
      f->fontId = fontId;
      // The two faces share one metrics resource but have separate IFIMETRICS records: font 12
      // uses record 12 for the horizontal face and 2012 for the vertical one.
      f->ifiId = static_cast<WORD>(v ? fontId + 2000 : fontId);
      f->vertical = v;
      KVPFMtoIFI(p->deviceFont, p->baseResolutionX, p->baseResolutionY, metrics, msize, static_cast<int>(*next));
      ++*next;
    }
    EngFreeMem(metrics);
  }
  EngFreeMem(list);
  return ok;
}

}  // namespace

// Takes the size, glyph-set kind and selection string of face `number` from its metrics record. An
// early return leaves the remaining fields as they were, which is zero when AddFontList calls it.
void KVPFMtoIFI(KVDEVFONT* fonts, LONG, LONG baseY, const BYTE* m, ULONG size, int number) {
  KVDEVFONT* f = &fonts[number - 1];
  const ULONG ext = ExtensionOffset(m, size);
  if (!ext) return;
  // The extension stores offsets counted from the start of the record, not from the extension
  // itself.
  const LONG extentBlock = I32(m, size, ext + 4);
  const LONG deviceBlock = I32(m, size, ext + 24);
  if (extentBlock <= 0 || deviceBlock <= 0) return;
  const LONG vres = size >= 6 ? kv::LoadLE16(m + 4) : 0;
  const LONG extent = I16(m, size, static_cast<ULONG>(extentBlock) + 10);
  // Scales the extent from the font's own resolution to the device's base resolution. An extent of
  // 1200 at 300 with a base of 600 gives 2400. The product is formed in 64 bits, and a font
  // resolution of 0 gives size 0.
  f->size = vres ? static_cast<LONG>(int64_t{baseY} * extent / vres) : 0;
  f->glyphSetKind = static_cast<WORD>(I16(m, size, static_cast<ULONG>(deviceBlock) + 12));
  const LONG sel = I32(m, size, static_cast<ULONG>(deviceBlock) + 20);
  if (sel <= 0) return;
  LONG n = I16(m, size, static_cast<ULONG>(sel) + 4);
  if (n < 0) n = 0;
  // The length is limited twice, to 100 bytes and then to what is left of the record. The test of
  // `from` must come before the subtraction, which would otherwise wrap.
  if (n > 100) n = 100;
  const ULONG from = static_cast<ULONG>(sel) + 6;
  if (from > size) return;
  if (static_cast<ULONG>(n) > size - from) n = static_cast<LONG>(size - from);
  f->selectionLength = static_cast<WORD>(n);
  std::memcpy(f->selection, m + from, static_cast<size_t>(n));
}

// Builds the face table, model fonts first and then font cards, and returns the number of faces. A
// 0 means that a list failed or that there were no fonts. After a failure deviceFontCount still
// covers the faces already added, so FaceOf accepts them.
int KVLoadIFIMetrics(KVPDEV* p, const BYTE* model, ULONG modelSize, int withModelLists) {
  const ModelView mv{model, modelSize};
  ULONG next = 1;
  p->deviceFontCount = p->modelFontCount = p->cardFontCount = 0;
  if (withModelLists) {
    ULONG n = mv.W(138);
    const BYTE* ids = mv.Table(176, 2, &n);
    for (ULONG i = 0; i < n; ++i) {
      if (!AddFontList(p, kv::LoadLE16(ids + 2 * i), &next)) {
        p->deviceFontCount = next - 1;
        return 0;
      }
    }
  }
  // Fixed before the cards are read, because cardFontCount is later derived as the difference from
  // this number.
  p->modelFontCount = p->deviceFontCount = next - 1;
  const ULONG cards = p->fontCardCount < KV_MAX_FONTCARDS ? p->fontCardCount : KV_MAX_FONTCARDS;
  for (ULONG i = 0; i < cards; ++i) {
    if (!AddFontList(p, static_cast<WORD>(p->fontListId[i]), &next)) {
      p->deviceFontCount = next - 1;
      return 0;
    }
    p->deviceFontCount = next - 1;
  }
  p->cardFontCount = p->deviceFontCount - p->modelFontCount;
  return static_cast<int>(p->deviceFontCount);
}

// The result points into the loaded resource module and is not a copy: callers must not free it,
// and it is valid only while that module stays loaded.
PIFIMETRICS GetIFIMetrics(HANDLE res, WORD ifiId) {
  ULONG size = 0;
  PVOID data = res ? EngFindResource(res, ifiId, KVRT_IFIMETRICS, &size) : nullptr;
  // Only a whole record is handed out.
  return data && size >= sizeof(IFIMETRICS) ? static_cast<PIFIMETRICS>(data) : nullptr;
}

// Builds one set and publishes it in its global. DrvQueryFontTree calls it with the semaphore held
// and after checking that the slot is empty, since an earlier pointer would be overwritten without
// being freed.
int KVCreateGlyphSet(KVPDEV* p, int doubleByte) {
  const UINT acp = GETACP();
  const bool dbcs = doubleByte && DoubleByteCodePage(acp);
  const UINT cp = dbcs ? acp : 437;
  ULONG size = 0;
  PVOID data = EngFindResource(p->slot[KVSLOT_RESOURCE].hModule, static_cast<int>(cp), KVRT_GLYPHSET, &size);
  if (!data || size < 16) return 0;
  const BYTE* img = static_cast<const BYTE*>(data);
  const ULONG runs = kv::LoadLE32(img + 12);
  // Bounding the run count by the 8-byte records behind the 16-byte header also keeps the later 8
  // * runs from wrapping.
  if (runs == 0 || runs > (size - 16) / 8) return 0;
  // The image's runs hold no pointers: the set is rebuilt in the native
  // layout, each run pointing at its handles behind the runs.
  ULONG handles = 0;
  for (ULONG i = 0; i < runs; ++i) handles += kv::LoadLE16(img + 16 + 8 * i + 2);
  const ULONG handleBytes = handles * 4;
  if (handleBytes > size - 16 - 8 * runs) return 0;
  // One allocation holds the header, the runs and then the handles. A handle takes 4 bytes in the
  // image but sizeof(HGLYPH) here, so the two sizes are computed separately.
  const ULONG head = static_cast<ULONG>(offsetof(FD_GLYPHSET, awcrun) + runs * sizeof(WCRUN));
  const ULONG total = head + handles * static_cast<ULONG>(sizeof(HGLYPH));
  FD_GLYPHSET* set = static_cast<FD_GLYPHSET*>(EngAllocMem(FL_ZERO_MEMORY, total, KV_POOL_TAG));
  if (!set) return 0;
  set->cjThis = total;
  set->flAccel = kv::LoadLE32(img + 4);
  set->cGlyphsSupported = kv::LoadLE32(img + 8);
  set->cRuns = runs;
  HGLYPH* out = reinterpret_cast<HGLYPH*>(reinterpret_cast<BYTE*>(set) + head);
  const BYTE* in = img + 16 + 8 * runs;
  // `out` and `in` advance together across the runs, so each run's phg is set to the first of its
  // own handles before they are copied.
  for (ULONG i = 0; i < runs; ++i) {
    WCRUN& r = set->awcrun[i];
    r.wcLow = kv::LoadLE16(img + 16 + 8 * i);
    r.cGlyphs = kv::LoadLE16(img + 16 + 8 * i + 2);
    r.phg = out;
    for (ULONG g = 0; g < r.cGlyphs; ++g) *out++ = kv::LoadLE32(in + 4 * g);
    in += 4 * r.cGlyphs;
  }
  // A set built for code page 437 is the single-byte set, whoever asked.
  // Published for the readers that test the pointer before the semaphore.
  __atomic_store_n(dbcs ? &pSJGlyphSet : &pAnsiGlyphSet, static_cast<PVOID>(set), __ATOMIC_RELEASE);
  return 1;
}

// Turns records of two 32-byte multibyte names into records of two 64-byte wide names behind a
// 16-bit count. Three records take 194 bytes in the resource and 386 in the result, which the
// caller owns.
PVOID KVConvertSubstTblRes(const BYTE* res, ULONG size) {
  if (!res || size < 2) return nullptr;
  ULONG n = kv::LoadLE16(res);
  if (n > (size - 2) / 64) n = (size - 2) / 64;
  BYTE* table = static_cast<BYTE*>(EngAllocMem(FL_ZERO_MEMORY, n * 128 + 2, KV_POOL_TAG));
  if (!table) return nullptr;
  kv::StoreLE16(table, static_cast<WORD>(n));
  for (ULONG i = 0; i < n; ++i) {
    for (int half = 0; half < 2; ++half) {
      // The extra byte terminates a name that fills all 32 bytes of its field.
      char name[33] = {};
      std::memcpy(name, res + 2 + 64 * i + 32 * half, 32);
      // An empty name, or one that fails to convert, leaves its half of the record zero and does
      // not fail the whole table.
      if (!name[0]) continue;
      PWSTR wide = KVMultiByteToUnicode(name);
      if (!wide) continue;
      BYTE* dst = table + 2 + 128 * i + 64 * half;
      // Stops at 31 characters so that the last of the 32 stays zero and ends the string.
      for (int c = 0; c < 31 && wide[c]; ++c) kv::StoreLE16(dst + 2 * c, wide[c]);
      EngFreeMem(wide);
    }
  }
  return table;
}

// Prefers the table stored with the printer and falls back to the model's resource only when the
// stored count cannot be read. The old table goes first, so after a failure the block holds null
// and not a stale pointer.
int LoadTTSubstTable(KVPDEV* p) {
  if (p->pTTSubstTable) {
    EngFreeMem(p->pTTSubstTable);
    p->pTTSubstTable = nullptr;
  }
  BYTE count[4] = {};
  ULONG got = 0;
  if (KVGetPrinterData(p->hPrinter, u"KVNumberTTSTable", count, sizeof count, &got) == 0 && got == 4) {
    const ULONG n = kv::LoadLE32(count);
    // A stored count of 0 ends the load with no table; the resource is not consulted.
    if (n == 0) return 0;
    // The size comes from the data: the entry count is bounded so that
    // n x 128 + 2 cannot wrap.
    if (n > 0xFFFF) return 0;
    BYTE* table = static_cast<BYTE*>(EngAllocMem(FL_ZERO_MEMORY, n * 128 + 2, KV_POOL_TAG));
    if (!table) return 0;
    // The stored data holds just the records, so the count is put in front to give the layout that
    // KVConvertSubstTblRes produces.
    kv::StoreLE16(table, static_cast<WORD>(n));
    ULONG read = 0;
    if (KVGetPrinterData(p->hPrinter, u"KVTTSTable", table + 2, n * 128, &read) != 0 || read != n * 128) {
      EngFreeMem(table);
      return 0;
    }
    p->pTTSubstTable = table;
    return 1;
  }
  ULONG size = 0;
  PBYTE res = static_cast<PBYTE>(
      KVGetResource(p->slot[KVSLOT_RESOURCE].hModule, static_cast<int>(p->modelFontWord), KVRT_TTSUBST, &size));
  if (!res) return 0;
  p->pTTSubstTable = KVConvertSubstTblRes(res, size);
  EngFreeMem(res);
  return p->pTTSubstTable ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Font hooks.

namespace {

// Faces are numbered from 1, as AddFontList assigned them. A null block is accepted, so callers
// can pass the result of ValidBlock untested, and the index comparison rejects a slot whose entry
// does not carry its own number.
KVDEVFONT* FaceOf(KVPDEV* p, ULONG face) {
  if (!p || face < 1 || face > p->deviceFontCount || face > KV_MAX_DEVFONTS) return nullptr;
  KVDEVFONT* f = &p->deviceFont[face - 1];
  return f->index == static_cast<LONG>(face) ? f : nullptr;
}

// A point through the font's transform, in 28.4 device units.
bool ToDevice(XFORMOBJ* xo, LONG x, LONG y, POINTFIX* out) {
  POINTL in{x, y};
  return XFORMOBJ_bApplyXform(xo, XF_LTOFX, 1, &in, out) != FALSE;
}
// The length of a transformed vector does not depend on the rotation of the text, so widths and
// heights are measured this way.
double Length(const POINTFIX& v) { return std::sqrt(double(v.x) * v.x + double(v.y) * v.y); }
// Rounds up to a whole pixel in 28.4 units, 16 to the pixel: 33 becomes 48, while 32 stays 32.
LONG RoundUp16(double v) { return (static_cast<LONG>(std::ceil(v)) + 15) & ~15; }
// Rounds to the nearest whole pixel: 39 becomes 32 and 40 becomes 48.
LONG Round16(double v) { return (static_cast<LONG>(std::lround(v)) + 8) & ~15; }
LONG RoundUpLength(XFORMOBJ* xo, LONG x, LONG y) {
  POINTFIX p;
  return ToDevice(xo, x, y, &p) ? RoundUp16(Length(p)) : 0;
}

// What the metric hooks need about one face, filled by Prepare. It owns nothing: ifi points into
// the resource module and xo belongs to the engine's font object, so it is used only within the
// one call.
struct FontState {
  KVPDEV* p = nullptr;
  KVDEVFONT* face = nullptr;
  PIFIMETRICS ifi = nullptr;
  XFORMOBJ* xo = nullptr;
  bool dbcs = false;
  LONG ascent = 0, descent = 0;
};

bool Prepare(DHPDEV dhpdev, FONTOBJ* pfo, FontState* s) {
  s->p = ValidBlock(dhpdev);
  if (!s->p || !pfo) return false;
  s->face = FaceOf(s->p, pfo->iFace);
  if (!s->face) return false;
  s->ifi = GetIFIMetrics(s->p->slot[KVSLOT_RESOURCE].hModule, s->face->ifiId);
  if (!s->ifi) return false;
  s->xo = FONTOBJ_pxoGetXform(pfo);
  if (!s->xo) return false;
  // Here dbcs means that the face is in the device's own non-zero character set; the system code
  // page plays no part.
  s->dbcs = s->p->charSet != 0 && s->ifi->jWinCharSet == s->p->charSet;
  const LONG a = s->ifi->fwdWinAscender, d = s->ifi->fwdWinDescender;
  if (s->dbcs && (s->p->optionWord & KVOPT_DEVFONTOPTION)) {
    // With this option the cell height is kept but divided again in the ratio 1024 to 144. An
    // ascender of 900 and a descender of 268 add up to 1168 and become 1024 and 144. A negative
    // sum counts as 0.
    s->ascent = static_cast<LONG>(KVrdiv(static_cast<ULONG>(a + d > 0 ? a + d : 0) * 1024, 1168));
    s->descent = static_cast<LONG>(KVrdiv(static_cast<ULONG>(a + d > 0 ? a + d : 0) * 144, 1168));
  } else {
    s->ascent = a;
    s->descent = d;
  }
  return true;
}

}  // namespace

PIFIMETRICS DrvQueryFont(DHPDEV dhpdev, ULONG_PTR, ULONG iFace, ULONG_PTR* pid) {
  KVPDEV* p = ValidBlock(dhpdev);
  KVDEVFONT* f = FaceOf(p, iFace);
  PIFIMETRICS ifi = f ? GetIFIMetrics(p->slot[KVSLOT_RESOURCE].hModule, f->ifiId) : nullptr;
  if (!ifi) {
    Fail87();
    return nullptr;
  }
  if (pid) *pid = 0;
  return ifi;
}

PVOID DrvQueryFontTree(DHPDEV dhpdev, ULONG_PTR, ULONG iFace, ULONG iMode, ULONG_PTR* pid) {
  KVPDEV* p = ValidBlock(dhpdev);
  KVDEVFONT* f = FaceOf(p, iFace);
  if (!f) {
    Fail87();
    return nullptr;
  }
  if (pid) *pid = 0;
  // This error tells the engine that the font has no kerning pairs, as distinct from a failed
  // query.
  if (iMode == QFT_KERNPAIRS) {
    EngSetLastError(ERROR_NO_DATA);
    return nullptr;
  }
  if (iMode != QFT_GLYPHSET) {
    Fail87();
    return nullptr;
  }
  const bool wantDouble = f->glyphSetKind == kDoubleByteKind;
  // Without a double-byte code page the single-byte set serves every face,
  // so it is built once and not again for each query.
  const bool dbcs = wantDouble && DoubleByteCodePage(GETACP());
  PVOID* slot = dbcs ? &pSJGlyphSet : &pAnsiGlyphSet;
  // The acquire load pairs with the release store in KVCreateGlyphSet, so a thread that sees the
  // pointer also sees the finished set and can skip the semaphore.
  PVOID set = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (!set) {
    EngAcquireSemaphore(hGlyphSetSemaphore);
    // Another thread may have built the set while this one waited. Without the second look it
    // would be built again and the first one leaked.
    set = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (!set && KVCreateGlyphSet(p, dbcs ? 1 : 0)) set = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    EngReleaseSemaphore(hGlyphSetSemaphore);
    if (!set) {
      Fail87();
      return nullptr;
    }
  }
  return set;
}

// Answers two modes, the extents of the whole font and the metrics of one glyph, and returns -1
// for others. No glyph bitmap is produced, so a successful glyph query returns 0 bytes.
LONG DrvQueryFontData(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH hg, GLYPHDATA* pgd, PVOID pv, ULONG cjSize) {
  FontState s;
  if (!Prepare(dhpdev, pfo, &s)) {
    Fail87();
    return -1;
  }
  const IFIMETRICS& ifi = *s.ifi;
  if (iMode == QFD_MAXEXTENTS) {
    // A null buffer asks only for the size.
    if (!pv) return static_cast<LONG>(sizeof(FD_DEVICEMETRICS));
    if (cjSize < sizeof(FD_DEVICEMETRICS)) {
      EngSetLastError(ERROR_INSUFFICIENT_BUFFER);
      return -1;
    }
    FD_DEVICEMETRICS dm{};
    POINTFIX base, side;
    // A long vector of 1000 units keeps the rounding error of the direction small. The side vector
    // is negative because device y grows downwards. The divisor is the length rounded up to a
    // pixel, so the result can fall slightly short of 1: a length of 1000 is divided by 1008.
    ToDevice(s.xo, 1000, 0, &base);
    ToDevice(s.xo, 0, -1000, &side);
    const double lb = RoundUp16(Length(base)), ls = RoundUp16(Length(side));
    dm.pteBase.x = static_cast<FLOATL>(lb ? base.x / lb : 0);
    dm.pteBase.y = static_cast<FLOATL>(lb ? base.y / lb : 0);
    dm.pteSide.x = static_cast<FLOATL>(ls ? side.x / ls : 0);
    dm.pteSide.y = static_cast<FLOATL>(ls ? side.y / ls : 0);
    dm.cxMax = static_cast<ULONG>(RoundUpLength(s.xo, ifi.fwdMaxCharInc, 0) >> 4);
    const bool proportional = (ifi.jWinPitchAndFamily & 2) != 0;
    // A 0 tells the engine that advances differ between glyphs; a fixed-pitch face reports its one
    // width in pixels.
    dm.lD = (proportional || s.dbcs) ? 0 : static_cast<LONG>(dm.cxMax);
    POINTFIX a, d;
    ToDevice(s.xo, 0, s.ascent, &a);
    ToDevice(s.xo, 0, s.descent, &d);
    dm.fxMaxAscender = Round16(Length(a));
    dm.fxMaxDescender = Round16(Length(d));
    const bool scaled = s.dbcs && (s.p->optionWord & KVOPT_DEVFONTOPTION);
    // Font positions count upwards and device positions downwards, hence the negation. A position
    // of -100 with a size of 50 gives 50. When the cell was divided again in Prepare, the new
    // descent is added.
    const LONG under = (scaled ? s.descent : 0) - ifi.fwdUnderscorePosition - ifi.fwdUnderscoreSize;
    const LONG strike = (scaled ? s.descent : 0) - ifi.fwdStrikeoutPosition - ifi.fwdStrikeoutSize;
    POINTFIX u, so;
    ToDevice(s.xo, 0, under, &u);
    ToDevice(s.xo, 0, strike, &so);
    dm.ptlUnderline1 = {u.x >> 4, u.y >> 4};
    dm.ptlStrikeOut = {so.x >> 4, so.y >> 4};
    dm.ptlULThickness = {0, ifi.fwdUnderscoreSize};
    dm.ptlSOThickness = {0, ifi.fwdStrikeoutSize};
    std::memcpy(pv, &dm, sizeof dm);
    return static_cast<LONG>(sizeof dm);
  }
  if (iMode != QFD_GLYPHANDBITMAP || !pgd) return -1;
  // 1. Width.
  LONG w = ifi.fwdAveCharWidth;
  if (s.dbcs) {
    w = ifi.fwdMaxCharInc;
  } else if (ifi.jWinPitchAndFamily & 2) {
    ULONG msize = 0;
    PVOID m = EngFindResource(s.p->slot[KVSLOT_RESOURCE].hModule, s.face->fontId, 517, &msize);
    const BYTE* mb = static_cast<const BYTE*>(m);
    if (mb && msize >= 58) {
      const ULONG first = mb[32], last = mb[33];
      ULONG g = static_cast<ULONG>(hg);
      // Glyphs outside the table take the default character. If that has no entry either, the
      // average width set above remains.
      if (g >= 256 || g < first || g > last) g = ifi.chDefaultChar;
      if (g >= first && g <= last + 1 && 58 + 2 * (g - first) + 2 <= msize) w = kv::LoadLE16(mb + 58 + 2 * (g - first));
    }
  }
  // Single-byte characters of a double-byte face take half the full cell.
  if (s.dbcs && hg < 256) w /= 2;
  // 2-3.
  POINTFIX adv;
  ToDevice(s.xo, w, 0, &adv);
  LONG t = RoundUp16(Length(adv));
  // A full-width advance is kept to an even number of pixels: 25 pixels (400) become 24 (384).
  if (s.dbcs && ((t >> 4) & 1) && hg >= 256) t -= 16;
  std::memset(pgd, 0, sizeof *pgd);
  pgd->hg = hg;
  pgd->fxD = t;
  pgd->fxA = 0;
  pgd->fxAB = t;
  pgd->ptqD.x.u.HighPart = Round16(adv.x);
  pgd->ptqD.y.u.HighPart = Round16(adv.y);
  // Lengths carry no sign, so the sign is put on here: ink top is positive above the baseline and
  // ink bottom negative below it.
  pgd->fxInkTop = RoundUpLength(s.xo, 0, s.ascent);
  pgd->fxInkBottom = -RoundUpLength(s.xo, 0, -s.descent);
  const LONG pts[4][2] = {{0, -s.ascent}, {0, s.descent}, {w, -s.ascent}, {w, s.descent}};
  RECTL box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  // Rotation can turn any corner of the cell into the leftmost or topmost, so the box is gathered
  // from all four.
  for (const auto& q : pts) {
    POINTFIX d;
    ToDevice(s.xo, q[0], q[1], &d);
    const LONG x = d.x >> 4, y = d.y >> 4;
    box.left = std::min(box.left, x);
    box.top = std::min(box.top, y);
    box.right = std::max(box.right, x);
    box.bottom = std::max(box.bottom, y);
  }
  if (KVGetOrientation(s.xo) == 0 && box.right - box.left != ((-pgd->fxInkBottom) >> 4)) box.right -= 1;
  pgd->rclInk = box;
  return 0;
}

BOOL DrvQueryAdvanceWidths(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH* phg, PVOID pvWidths, ULONG cGlyphs) {
  if (iMode > 1) {
    Fail87();
    return FALSE;
  }
  // Once the mode is accepted, a failure is reported as FALSE in mode 0 and as -1 in mode 1.
  const BOOL failed = iMode == 0 ? FALSE : static_cast<BOOL>(-1);
  if (cGlyphs == 0) return TRUE;
  FontState s;
  if (!Prepare(dhpdev, pfo, &s) || !phg || !pvWidths) {
    Fail87();
    return failed;
  }
  const IFIMETRICS& ifi = *s.ifi;
  // An aspect of 0 is replaced by 1 to avoid a division by zero, and the 64-bit type keeps the
  // products below from overflowing.
  const int64_t ry = s.p->resolutionY, ay = ifi.ptlAspect.y ? ifi.ptlAspect.y : 1;
  const LONG lo = static_cast<LONG>(ry * ifi.fwdLowestPPEm / ay);
  const LONG hi = static_cast<LONG>(ry * s.face->size / ay);
  USHORT* widths = static_cast<USHORT*>(pvWidths);
  if (ifi.jWinPitchAndFamily & 2) {
    ULONG msize = 0;
    const BYTE* m = static_cast<const BYTE*>(EngFindResource(s.p->slot[KVSLOT_RESOURCE].hModule, s.face->fontId, 517, &msize));
    if (!m || msize < 58 || ifi.fwdUnitsPerEm <= 0) return failed;
    // The em height in pixels is held between the face's limits; the upper one is ignored when it
    // lies below the lower.
    LONG e = RoundUpLength(s.xo, 0, ifi.fwdUnitsPerEm) >> 4;
    if (e < lo) e = lo;
    if (hi >= lo && e > hi) e = hi;
    const ULONG first = m[32], last = m[33];
    for (ULONG i = 0; i < cGlyphs; ++i) {
      ULONG g = static_cast<ULONG>(phg[i]);
      if (g < first || g > last) g = ifi.chDefaultChar;
      LONG tw = 0;
      if (g >= first && 58 + 2 * (g - first) + 2 <= msize) tw = kv::LoadLE16(m + 58 + 2 * (g - first));
      // The division drops fractions of a pixel before the change to 28.4 units: an em of 50
      // pixels and a width of 600 in 1000 give 30 pixels, stored as 480.
      widths[i] = static_cast<USHORT>((int64_t{e} * tw / ifi.fwdUnitsPerEm) * 16);
    }
    return TRUE;
  }
  LONG w = RoundUpLength(s.xo, ifi.fwdMaxCharInc / 2, 0) >> 4;
  if (w < lo) w = lo;
  if (s.dbcs) {
    // Clearing the lowest bit keeps full-width advances even, as DrvQueryFontData does, and the
    // upper limit is made even for the same reason.
    LONG full = (RoundUpLength(s.xo, ifi.fwdMaxCharInc, 0) >> 4) & ~1;
    if (full > hi) full = hi & ~1;
    for (ULONG i = 0; i < cGlyphs; ++i) widths[i] = static_cast<USHORT>((phg[i] > 255 ? full : w) * 16);
  } else {
    const LONG v = std::min(w, hi);
    for (ULONG i = 0; i < cGlyphs; ++i) widths[i] = static_cast<USHORT>(v * 16);
  }
  return TRUE;
}

}  // namespace kvdrv

namespace kvdrv {
// The engine hands glyphs to the drawing modules in its mode 1.
ULONG DrvGetGlyphMode(DHPDEV, FONTOBJ*) { return FO_GLYPHBITS; }
}  // namespace kvdrv
