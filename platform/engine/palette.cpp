// Palettes and colour translation objects.
#include <atomic>
#include <new>

#include "platform/engine/engknob.h"
#include "platform/engine/engobj.h"
#include "platform/memory/kvmemory_control.h"

namespace kv::engine {
namespace {

// Keeps palettes behind handles and translates colours between them. An EPalette converts between
// its own colour values and 8-bit red, green and blue, and an EXlate joins two palettes by going
// through that common form. Build has to run before Xlate and again after either palette changes,
// because it fills the table and flags that Xlate and the XLATEOBJ calls read. Palette handles are
// object addresses, checked against a registry before use.
Registry& Palettes() {
  static auto* r = new Registry;
  return *r;
}

// Position of the lowest set bit: 0xF800 gives 11. Zero is answered first because the loop would
// never end on it.
int Shift(ULONG mask) {
  if (!mask) return 0;
  int s = 0;
  while (!(mask & 1)) mask >>= 1, s++;
  return s;
}
// Counts the run of ones that starts at the lowest set bit, so 0xF800 gives 5; a gap in the mask
// ends the count.
int Bits(ULONG mask) {
  mask >>= Shift(mask);
  int n = 0;
  while (mask & 1) mask >>= 1, n++;
  return n;
}
// Keeps the top bits of the value: 200 under mask 0xF800 is 200 >> 3 = 25, placed as 0xC800. A
// field wider than eight bits gets zeros below the value.
ULONG PackField(BYTE v, ULONG mask) {
  int bits = Bits(mask);
  if (bits == 0) return 0;
  ULONG f = bits >= 8 ? (static_cast<ULONG>(v) << (bits - 8)) : (v >> (8 - bits));
  return (f << Shift(mask)) & mask;
}
// Scales instead of shifting, so a full field gives 255: in five bits 31 becomes 255 and 25
// becomes 205.
BYTE UnpackField(ULONG c, ULONG mask) {
  int bits = Bits(mask);
  if (bits == 0) return 0;
  ULONG f = (c & mask) >> Shift(mask);
  ULONG max = (bits >= 32) ? 0xFFFFFFFFu : ((1u << bits) - 1);
  return static_cast<BYTE>(f * 255 / max);
}

}  // namespace

ULONG EPalette::FromRgb(BYTE r, BYTE g, BYTE b) const {
  switch (mode) {
    case PAL_RGB:
      return r | (g << 8) | (b << 16);
    case PAL_BGR:
      return b | (g << 8) | (static_cast<ULONG>(r) << 16);
    case PAL_BITFIELDS:
      return PackField(r, maskR) | PackField(g, maskG) | PackField(b, maskB);
    // Finds the nearest entry by squared distance; -1 means none has been seen yet. Ties keep the
    // lower index, and an empty palette gives 0. With black and white, grey 100 is 30000 from
    // black and 72075 from white, so black wins.
    case PAL_INDEXED: {
      ULONG best = 0;
      long bestD = -1;
      for (ULONG i = 0; i < colors.size(); i++) {
        long dr = long(colors[i] & 0xFF) - r, dg = long((colors[i] >> 8) & 0xFF) - g,
             db = long((colors[i] >> 16) & 0xFF) - b;
        long d = dr * dr + dg * dg + db * db;
        if (bestD < 0 || d < bestD) bestD = d, best = i;
        if (d == 0) break;
      }
      return best;
    }
    default:
      return r | (g << 8) | (b << 16);
  }
}

void EPalette::ToRgb(ULONG c, BYTE* r, BYTE* g, BYTE* b) const {
  switch (mode) {
    case PAL_BGR:
      *b = c & 0xFF, *g = (c >> 8) & 0xFF, *r = (c >> 16) & 0xFF;
      return;
    case PAL_BITFIELDS:
      *r = UnpackField(c, maskR), *g = UnpackField(c, maskG), *b = UnpackField(c, maskB);
      return;
    case PAL_INDEXED: {
      // An index past the end takes the last entry, and an empty palette gives black.
      ULONG e = colors.empty() ? 0 : colors[c < colors.size() ? c : colors.size() - 1];
      *r = e & 0xFF, *g = (e >> 8) & 0xFF, *b = (e >> 16) & 0xFF;
      return;
    }
    default:  // PAL_RGB
      *r = c & 0xFF, *g = (c >> 8) & 0xFF, *b = (c >> 16) & 0xFF;
      return;
  }
}

EPalette* PaletteFromHandle(HPALETTE h) {
  return Palettes().Has(h) ? reinterpret_cast<EPalette*>(h) : nullptr;
}

// Plain RGB and BGR carry no data, so there the mode alone decides. Bitfields with the masks of
// RGB still differ from PAL_RGB and take the full conversion.
static bool SamePalette(const EPalette& a, const EPalette& b) {
  if (a.mode != b.mode) return false;
  if (a.mode == PAL_BITFIELDS) return a.maskR == b.maskR && a.maskG == b.maskG && a.maskB == b.maskB;
  if (a.mode == PAL_INDEXED) return a.colors == b.colors;
  return true;
}

void EXlate::Build() {
  static std::atomic<ULONG> uniq{1};
  // Each build takes a new number, so a driver that caches by iUniq sees that the translation
  // changed.
  xo.iUniq = uniq++;
  xo.iSrcType = static_cast<USHORT>(src.mode);
  xo.iDstType = static_cast<USHORT>(dst.mode);
  table.clear();
  if (src.mode == PAL_INDEXED) {
    for (ULONG c : src.colors) table.push_back(dst.FromRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
    xo.flXlate = XO_TABLE;
    xo.cEntries = static_cast<ULONG>(table.size());
    // Points into the table, so the table must not change except through another Build, which sets
    // this again.
    xo.pulXlate = table.empty() ? nullptr : table.data();
    bool identity = dst.mode == PAL_INDEXED && SamePalette(src, dst);
    // Only the flag changes: the table and its count stay set, and Xlate goes on reading the table
    // for an indexed source.
    if (identity) xo.flXlate = XO_TRIVIAL;
  } else {
    xo.flXlate = SamePalette(src, dst) ? XO_TRIVIAL : 0;
    xo.cEntries = 0;
    xo.pulXlate = nullptr;
  }
}

// An indexed source uses the table, with indexes past the end clamped to its last entry. Other
// sources go through RGB: red 0x0000FF in PAL_RGB becomes 0xFF0000 in PAL_BGR.
ULONG EXlate::Xlate(ULONG c) const {
  if (src.mode == PAL_INDEXED) {
    if (table.empty()) return 0;
    return table[c < table.size() ? c : table.size() - 1];
  }
  // Besides saving work, this keeps fields wider than eight bits exact, which the way through RGB
  // would cut.
  if (xo.flXlate & XO_TRIVIAL) return c;
  BYTE r, g, b;
  src.ToRgb(c, &r, &g, &b);
  return dst.FromRgb(r, g, b);
}

}  // namespace kv::engine

using namespace kv::engine;

// Accepts exactly one of the four modes. An indexed palette may have no colours, and then
// pulColors may be null; the masks are read for bitfields alone.
KVAPI HPALETTE WINAPI EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed,
                                       FLONG flGreen, FLONG flBlue) {
  if (iMode != PAL_INDEXED && iMode != PAL_BITFIELDS && iMode != PAL_RGB && iMode != PAL_BGR) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (iMode == PAL_INDEXED && cColors && !pulColors) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (iMode == PAL_INDEXED && cColors > 65536) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (AllocationShouldFail()) {
    EngSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* p = new (std::nothrow) EPalette;
  if (!p) return nullptr;
  p->mode = iMode;
  // The colours are copied, so the caller's array is not needed afterwards.
  if (iMode == PAL_INDEXED) p->colors.assign(pulColors, pulColors + cColors);
  if (iMode == PAL_BITFIELDS) p->maskR = flRed, p->maskG = flGreen, p->maskB = flBlue;
  Palettes().Add(p);
  return reinterpret_cast<HPALETTE>(p);
}

KVAPI BOOL WINAPI EngDeletePalette(HPALETTE hpal) {
  EPalette* p = PaletteFromHandle(hpal);
  if (!p) {
    EngSetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Palettes().Remove(p);
  delete p;
  return TRUE;
}

// The vector belongs to the translation object and is valid until its next Build. Null means the
// source is not indexed or has no colours.
KVAPI PULONG WINAPI XLATEOBJ_piVector(XLATEOBJ* pxlo) {
  if (!pxlo) return nullptr;
  EXlate* x = EXlate::From(pxlo);
  if (x->src.mode != PAL_INDEXED || x->table.empty()) return nullptr;
  return x->table.data();
}

KVAPI ULONG WINAPI XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor) {
  // No translation object means no translation.
  if (!pxlo) return iColor;
  return EXlate::From(pxlo)->Xlate(iColor);
}

// Answers either the three channel masks or the colours of one side. A null pPal asks for the
// count alone; otherwise at most cPal values are copied and their number returned, so 16 asked of
// 256 gives 16.
KVAPI ULONG WINAPI XLATEOBJ_cGetPalette(XLATEOBJ* pxlo, ULONG iPal, ULONG cPal, ULONG* pPal) {
  if (!pxlo) return 0;
  EXlate* x = EXlate::From(pxlo);
  const EPalette* p = nullptr;
  if (iPal == XO_SRCPALETTE || iPal == XO_SRCBITFIELDS) p = &x->src;
  else if (iPal == XO_DESTPALETTE || iPal == XO_DESTDCPALETTE || iPal == XO_DESTBITFIELDS) p = &x->dst;
  if (!p) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (iPal == XO_SRCBITFIELDS || iPal == XO_DESTBITFIELDS) {
    if (p->mode != PAL_BITFIELDS && p->mode != PAL_RGB && p->mode != PAL_BGR) return 0;
    ULONG m[3];
    // RGB and BGR store no masks, so their fixed ones are supplied and a driver can treat the
    // three modes alike.
    if (p->mode == PAL_BITFIELDS) m[0] = p->maskR, m[1] = p->maskG, m[2] = p->maskB;
    else if (p->mode == PAL_RGB) m[0] = 0xFF, m[1] = 0xFF00, m[2] = 0xFF0000;
    else m[0] = 0xFF0000, m[1] = 0xFF00, m[2] = 0xFF;
    if (!pPal) return 3;
    ULONG n = cPal < 3 ? cPal : 3;
    for (ULONG i = 0; i < n; i++) pPal[i] = m[i];
    return n;
  }
  if (p->mode != PAL_INDEXED) return 0;
  ULONG count = static_cast<ULONG>(p->colors.size());
  if (!pPal) return count;
  ULONG n = cPal < count ? cPal : count;
  for (ULONG i = 0; i < n; i++) pPal[i] = p->colors[i];
  return n;
}
