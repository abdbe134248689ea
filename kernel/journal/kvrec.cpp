// The journal module's entry, device and surface, documents and pages.
#include "kernel/journal/kvrec.h"

#include <cstring>

#include "kernel/journal/kvjnl.h"

namespace kvrec {

// Carries the module through the life of a device: enabling fills in the engine's device
// description and palette, the surface is created with its hooks, and document and page calls
// bracket the drawing. Shared state sits in the JnlModuleState behind the KVPDEV, which the
// document and page calls reach through the surface's dhpdev. Starting a page replaces the pen and
// brush records with the page defaults, so that repeat suppression compares against what a reader
// of the stream holds. Ending a page writes the object count as a complexity and frees those
// records.
const COLORINFO DefColorInfo = {
    {6380, 3350, 0}, {2345, 6075, 0}, {1410, 932, 0}, {2000, 2450, 0}, {5210, 2100, 0}, {4750, 5100, 0},
    {3127, 3290, 0}, 12500, 12500, 12500, 585, 120, 0, 0, 0, 10000,
};

namespace {

// Colour output: the driver mode's colour bit.
constexpr WORD kManualColorFull = 0x2;
constexpr WORD kExtraBlackText = 0x40;
constexpr FLONG kSurfaceHooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_STROKEPATH | HOOK_FILLPATH |
                                HOOK_STROKEANDFILLPATH | HOOK_LINETO | HOOK_COPYBITS;
// 0x1 + 0x2 + 0x8 + 0x20 + 0x40 + 0x80 + 0x100 + 0x400 = 0x5EB, so a change to the hook set stops
// the build until this number follows it.
static_assert(kSurfaceHooks == 0x5EB);

bool ChannelWrite(void* context, const void* data, uint32_t size) {
  return WriteBytes(static_cast<KVPDEV*>(context), data, size);
}

// The pointers are nulled after the free because page start, page end and device disable call this
// in turn, often with nothing left to free.
void FreePageState(JnlModuleState* s) {
  if (s->currentPen) EngFreeMem(s->currentPen);
  if (s->currentBrush) EngFreeMem(s->currentBrush);
  s->currentPen = nullptr;
  s->currentBrush = nullptr;
}

}  // namespace

KVPDEV* DeviceOf(SURFOBJ* pso) {
  if (!pso) return nullptr;
  auto* p = reinterpret_cast<KVPDEV*>(pso->dhpdev);
  // The magic number keeps a surface whose dhpdev is not a driver block from being used as one;
  // callers treat null as failure.
  return (p && p->magic == KVPDEV_MAGIC) ? p : nullptr;
}

bool WriteBytes(KVPDEV* p, const void* data, uint32_t size) {
  // An empty write succeeds even when no channel is open, since there is nothing to send.
  if (size == 0) return true;
  auto write = reinterpret_cast<PFN_KVOUTWriteBYTE>(p->slot[KVSLOT_OUTPUT].table.entry[KVOUT_INDEX_WRITEBYTE]);
  return write && p->channel && write(p->channel, data, size) != 0;
}

kv::jnl::JnlSink SinkOf(KVPDEV* p) { return kv::jnl::JnlSink{p, &ChannelWrite}; }

BOOL JnlEnablePDEV(KVPDEV* p, tagKVPAGEDEVMODE* dm, GDIINFO* gdi, DEVINFO* devinfo) {
  if (!p || !dm || !gdi || !devinfo) return FALSE;
  JnlModuleState* s = State(p);
  const bool colour = (p->modeWord & KVMODE_COLOR) != 0;
  if (!colour && (dm->extraOptions & kExtraBlackText)) s->stateFlags |= JNLF_BLACKTEXT;
  const bool full = (dm->manualColor & kManualColorFull) != 0;
  gdi->cBitsPixel = 24;
  gdi->cPlanes = 1;
  gdi->ulNumColors = full ? 0xFFFFFF : 16;
  gdi->ulNumPalReg = 0;
  gdi->ciDevice = DefColorInfo;
  gdi->ulDevicePelsDPI = 0;
  gdi->ulPrimaryOrder = PRIMARY_ORDER_ABC;
  gdi->ulHTPatternSize = HT_PATSIZE_16x16_M;
  gdi->ulHTOutputFormat = full ? HT_FORMAT_24BPP : HT_FORMAT_1BPP;
  gdi->flHTFlags = HT_FLAG_HAS_BLACK_DYE;
  // The new palette is made before the old one is deleted, so a failure here leaves the block with
  // the palette it had.
  HPALETTE pal = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  if (!pal) return FALSE;
  // The driver deletes the palette of the block when the device goes.
  if (p->hPalette) EngDeletePalette(p->hPalette);
  p->hPalette = pal;
  devinfo->hpalDefault = pal;
  devinfo->flGraphicsCaps |= GCAPS_DITHERONREALIZE;
  devinfo->iDitherFormat = BMF_24BPP;
  return TRUE;
}

void JnlDisablePDEV(KVPDEV* p) {
  if (!p) return;
  JnlModuleState* s = State(p);
  FreeGlyphCache(p);
  if (s->greyImage) EngFreeMem(s->greyImage);
  s->greyImage = nullptr;
  s->greyImageSize = 0;
  s->greyRowBytes = 0;
  // A page that was never sent leaves its state records behind.
  FreePageState(s);
}

HSURF JnlEnableSurface(KVPDEV* p) {
  if (!p) return nullptr;
  SIZEL size{p->printableWidth, p->printableHeight};
  HSURF surface = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(p), size, BMF_24BPP);
  if (!surface) return nullptr;
  // The handle is stored in the state only after the association succeeds; until then this
  // function owns the surface and must delete it itself.
  if (!EngAssociateSurface(surface, p->hdev, kSurfaceHooks)) {
    EngDeleteSurface(surface);
    return nullptr;
  }
  State(p)->surface = surface;
  return surface;
}

void JnlDisableSurface(KVPDEV* p) {
  if (!p) return;
  JnlModuleState* s = State(p);
  if (s->surface) EngDeleteSurface(s->surface);
  s->surface = nullptr;
}

BOOL JnlResetPDEV(DHPDEV, DHPDEV) { return TRUE; }

BOOL JnlStartDoc(SURFOBJ* pso, LPWSTR, DWORD) {
  KVPDEV* p = DeviceOf(pso);
  if (!p) return FALSE;
  if (p->optionWord & KVOPT_GLYPHCACHE) {
    JnlModuleState* s = State(p);
    // A document that was started but not ended would still own a cache block, and the allocation
    // below would overwrite its pointer.
    FreeGlyphCache(p);
    s->glyphCache = static_cast<GlyphEntry*>(
        EngAllocMem(FL_ZERO_MEMORY, static_cast<ULONG>(sizeof(GlyphEntry) * kGlyphCacheEntries), KV_POOL_TAG));
    if (!s->glyphCache) {
      // Running out of memory costs the cache, not the document: with the option off, the job goes
      // on and TRUE is returned.
      p->optionWord &= ~KVOPT_GLYPHCACHE;
      return TRUE;
    }
    ResetGlyphCache(p);
  }
  return TRUE;
}

BOOL JnlEndDoc(SURFOBJ* pso, FLONG) {
  KVPDEV* p = DeviceOf(pso);
  if (!p) return FALSE;
  FreeGlyphCache(p);
  return TRUE;
}

BOOL JnlStartPage(SURFOBJ* pso) {
  KVPDEV* p = DeviceOf(pso);
  if (!p) return FALSE;
  JnlModuleState* s = State(p);
  // Frees what a page that was started but not sent left behind, before the pointers are set again
  // below.
  FreePageState(s);
  if (!kv::jnl::WriteStartPage(SinkOf(p))) return FALSE;
  s->objectCount = 0;
  s->pageFlags = 0;
  for (LONG& v : s->clipRect) v = -1;
  s->lastClipId = 0;
  s->stateFlags &= ~JNLF_CLIPPATH;
  s->stateFlags |= JNLF_NODEVTEXT;
  if ((p->modeWord & KVMODE_GLYPHRESTART) && (p->optionWord & KVOPT_GLYPHCACHE)) ResetGlyphCache(p);
  // The page defaults every reader starts a page with.
  s->currentPen = MakePenRecord(DefaultPen());
  s->currentBrush = MakeSolidBrushRecord(kv::jnl::kDefaultBrushColor);
  s->currentTextColor = kv::jnl::kDefaultTextColor;
  s->currentMix = kv::jnl::kDefaultMix;
  // A missing default record fails the page even though its start record is already in the stream.
  return (s->currentPen && s->currentBrush) ? TRUE : FALSE;
}

BOOL JnlSendPage(SURFOBJ* pso) {
  KVPDEV* p = DeviceOf(pso);
  if (!p) return FALSE;
  JnlModuleState* s = State(p);
  bool ok = kv::jnl::WriteEndPage(SinkOf(p), s->pageFlags, kv::jnl::JnlComplexity(s->objectCount));
  FreePageState(s);
  return ok ? TRUE : FALSE;
}

}  // namespace kvrec
