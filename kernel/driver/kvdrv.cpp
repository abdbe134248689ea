// Driver entry, the hook table, module loading and the dispatch of every
// hook to the module of the driver mode.
#include <cstring>

#include "common/kvcommon.h"
#include "common/kvengcommon.h"
#include "kernel/driver/kvdrv.h"
#include "kernel/driver/kvpage.h"

namespace kvdrv {
namespace {


// Connects the graphics engine to the driver's loadable modules: DrvEnableDriver hands over the
// hook table, and the hooks here find their KVPDEV block, check it and call through a module's
// entry table. InitKernelModule fills those tables, and the mode bits in modeWord choose among
// three page modules. The block carries the shared state: module slots, output channel and the
// document flags in optionWord. Modules must be loaded before DrvEnableSurface, which opens the
// channel that the document and page hooks write to and flush. Teardown runs the other way,
// surface first and then the block with its modules.
constexpr ULONG kPathBytes = 520;

void Fail87() { EngSetLastError(ERROR_INVALID_PARAMETER); }

ULONG Mode(const KVPDEV* p) { return p->modeWord & KVMODE_MASK; }

// Modes other than 1 to 3 give -1, so a caller must test the sign before using the result as an
// index.
int ModeSlot(ULONG mode) {
  switch (mode) {
    case 1: return KVSLOT_MODE1;
    case 2: return KVSLOT_MODE2;
    case 3: return KVSLOT_MODE3;
    default: return -1;
  }
}

// The entry of the current mode's module, or null (error 87 set) for an
// impossible mode or an empty slot.
template <typename F>
F ModeEntry(KVPDEV* p, int index) {
  int slot = ModeSlot(Mode(p));
  F f = slot < 0 ? nullptr : reinterpret_cast<F>(p->slot[slot].table.entry[index]);
  if (!f) Fail87();
  return f;
}

// Works on a fixed slot whatever the mode is. The slot number is not checked, so it must be one of
// the KVSLOT constants. An empty entry sets error 87 here, and callers need not set it again.
template <typename F>
F SlotEntry(KVPDEV* p, int slot, int index) {
  F f = reinterpret_cast<F>(p->slot[slot].table.entry[index]);
  if (!f) Fail87();
  return f;
}

struct ModuleInfo {
  int slot;
  int key;
};

// Pairs the slot that holds a module with the key that names it in the data file. On false, info
// is left unset and must not be read.
bool ModuleOf(int type, ModuleInfo* info) {
  switch (type) {
    case KVMT_IMAGEPAGE: *info = {KVSLOT_MODE1, KVKEY_IMAGEPAGE}; return true;
    case KVMT_PRINTERPAGE: *info = {KVSLOT_MODE2, KVKEY_PRINTERPAGE}; return true;
    case KVMT_JOURNAL: *info = {KVSLOT_MODE3, KVKEY_JOURNAL}; return true;
    case KVMT_RESOURCE: *info = {KVSLOT_RESOURCE, KVKEY_RESOURCE}; return true;
    case KVMT_COMPRESS: *info = {KVSLOT_COMPRESS, KVKEY_COMPRESS}; return true;
    case KVMT_COLOR: *info = {KVSLOT_COLOR, KVKEY_COLOR}; return true;
    case KVMT_OUTPUT: *info = {KVSLOT_OUTPUT, KVKEY_OUTPUT}; return true;
    default: return false;
  }
}

// Clears handle and entry table together, so the null tests on either one see an empty slot.
void ClearSlot(KvModuleSlot* s) { std::memset(s, 0, sizeof *s); }

// Resetting the pointer allows repeated calls; DrvDisablePDEV can reach this twice in one run.
void FreeTTSubst(KVPDEV* p) {
  if (p->pTTSubstTable) {
    EngFreeMem(p->pTTSubstTable);
    p->pTTSubstTable = nullptr;
  }
}


}  // namespace

// ---------------------------------------------------------------------------

KVPDEV* ValidBlock(DHPDEV dhpdev) {
  // The engine's handle is the address of the block itself. A non-null handle must point to
  // readable memory, because the magic is read through it.
  KVPDEV* p = reinterpret_cast<KVPDEV*>(dhpdev);
  return p && p->magic == KVPDEV_MAGIC ? p : nullptr;
}

KVPDEV* SurfaceBlock(SURFOBJ* pso) { return pso ? ValidBlock(pso->dhpdev) : nullptr; }

// Loads one module into its slot and returns 1, or 0 on failure. It needs pdev->hdev, since the
// module's name comes from the printer data file.
int InitKernelModule(KVPDEV* pdev, int type, ULONG_PTR* extra) {
  ModuleInfo info;
  if (!pdev || !ModuleOf(type, &info)) return 0;
  // This range test depends on the three page module types having consecutive values. For them the
  // caller must take the value that KvEnable returns, so a null extra is refused before anything
  // is loaded.
  if (type >= KVMT_IMAGEPAGE && type <= KVMT_JOURNAL) {
    if (!extra) return 0;
    *extra = 0;
  }
  KvModuleSlot* slot = &pdev->slot[info.slot];
  PWSTR path = static_cast<PWSTR>(EngAllocMem(FL_ZERO_MEMORY, kPathBytes, KV_POOL_TAG));
  if (!path) return 0;
  // The length is passed in characters, not bytes: 520 / 2 = 260, terminator included.
  if (!KVGetModuleName(pdev->hdev, info.key, path, kPathBytes / sizeof(WCHAR))) {
    EngFreeMem(path);
    return 0;
  }
  // The resource module is mapped as data, the others are loaded as code. Each kind has its own
  // release call, and ReleaseModules keeps to the same split.
  slot->hModule = type == KVMT_RESOURCE ? EngLoadModule(path) : EngLoadImage(path);
  EngFreeMem(path);
  if (!slot->hModule) return 0;
  if (type == KVMT_RESOURCE) return 1;

  if (type == KVMT_COMPRESS) {
    PVOID size = EngFindImageProcAddress(slot->hModule, const_cast<LPSTR>("KVGetCompressBufferSize"));
    PVOID comp = EngFindImageProcAddress(slot->hModule, const_cast<LPSTR>("KVCompressImage"));
    // The compress module has no KvEnable; its two functions are looked up by name and stored at
    // fixed indices. One without the other is treated as a failed load.
    if (!size || !comp) {
      EngUnloadImage(slot->hModule);
      ClearSlot(slot);
      return 0;
    }
    slot->table.entry[KVCMP_GETBUFFERSIZE] = reinterpret_cast<KvModuleFn>(size);
    slot->table.entry[KVCMP_COMPRESSIMAGE] = reinterpret_cast<KvModuleFn>(comp);
    return 1;
  }
  auto enable = reinterpret_cast<PFN_KvEnable>(EngFindImageProcAddress(slot->hModule, const_cast<LPSTR>("KvEnable")));
  if (!enable) {
    EngUnloadImage(slot->hModule);
    // Without this, ReleaseModules would find the stale handle and unload the image a second time.
    ClearSlot(slot);
    return 0;
  }
  // The module writes its own functions into the slot's table. The returned value is only passed
  // on; a 0 still counts as a successful load.
  ULONG_PTR more = enable(&slot->table);
  if (extra) *extra = more;
  return 1;
}

void ReleaseModules(KVPDEV* p) {
  for (int s : {KVSLOT_MODE1, KVSLOT_COMPRESS, KVSLOT_MODE2, KVSLOT_MODE3, KVSLOT_OUTPUT, KVSLOT_COLOR}) {
    if (p->slot[s].hModule) EngUnloadImage(p->slot[s].hModule);
    ClearSlot(&p->slot[s]);
  }
  // Kept out of the loop because this handle came from EngLoadModule and needs EngFreeModule.
  if (p->slot[KVSLOT_RESOURCE].hModule) EngFreeModule(p->slot[KVSLOT_RESOURCE].hModule);
  ClearSlot(&p->slot[KVSLOT_RESOURCE]);
}

// ---------------------------------------------------------------------------
// Hooks of this file.

void DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  KVPDEV* p = ValidBlock(dhpdev);
  if (!p) return Fail87();
  // InitKernelModule uses the handle stored here to find the printer data file.
  p->hdev = hdev;
}

void DrvDisablePDEV(DHPDEV dhpdev) {
  KVPDEV* p = ValidBlock(dhpdev);
  if (!p) return Fail87();
  if (p->hPalette) {
    EngDeletePalette(p->hPalette);
    p->hPalette = nullptr;
  }
  if ((p->modeWord & KVMODE_DEVFONTS) && (p->optionWord & KVOPT_TTSUBST)) FreeTTSubst(p);
  int slot = ModeSlot(Mode(p));
  if (slot >= 0) {
    // The entry is read directly, not through ModeEntry, so a module without this function does
    // not set error 87. The call must come before ReleaseModules, which unloads the module's code.
    if (auto disable = reinterpret_cast<PFN_KvDisablePDEV>(p->slot[slot].table.entry[KVMOD_DISABLEPDEV])) disable(p);
  }
  // Also frees a table that is still present when the option bits tested above are off.
  FreeTTSubst(p);
  ReleaseModules(p);
  // The handle is copied out because p cannot be read after EngFreeMem, and the driver's own
  // module is let go last.
  HANDLE own = p->hOwnModule;
  p->magic = 0;
  EngFreeMem(p);
  if (own) EngFreeModule(own);
}

HSURF DrvEnableSurface(DHPDEV dhpdev) {
  KVPDEV* p = ValidBlock(dhpdev);
  if (!p) {
    Fail87();
    return nullptr;
  }
  // All three entries are looked up before the printer is started, so a missing one cannot leave a
  // channel open.
  auto start = SlotEntry<PFN_KVOUTStartPrinter>(p, KVSLOT_OUTPUT, KVOUT_INDEX_START);
  auto end = SlotEntry<PFN_KVOUTEndPrinter>(p, KVSLOT_OUTPUT, KVOUT_INDEX_END);
  auto enable = ModeEntry<PFN_KvEnableSurface>(p, KVMOD_ENABLESURFACE);
  if (!start || !end || !enable) return nullptr;
  KVOUTREQ request;
  std::memset(&request, 0, sizeof request);
  request.hPrinter = p->hPrinter;
  if (start(&request, &p->channel) != KVOUT_OK) {
    p->channel = nullptr;
    Fail87();
    return nullptr;
  }
  HSURF surface = enable(p);
  if (!surface) {
    // No surface, no document: the channel is not left open.
    end(p->channel);
    p->channel = nullptr;
    Fail87();
  }
  return surface;
}

void DrvDisableSurface(DHPDEV dhpdev) {
  KVPDEV* p = ValidBlock(dhpdev);
  if (!p) return Fail87();
  // The page module shuts down while the channel is still open; only then is the channel ended.
  // Setting it to null keeps a second call from ending it again.
  if (auto disable = ModeEntry<PFN_KvDisableSurface>(p, KVMOD_DISABLESURFACE)) disable(p);
  if (p->channel) {
    if (auto end = SlotEntry<PFN_KVOUTEndPrinter>(p, KVSLOT_OUTPUT, KVOUT_INDEX_END)) end(p->channel);
    p->channel = nullptr;
  }
}

BOOL DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew) {
  KVPDEV* o = ValidBlock(dhpdevOld);
  KVPDEV* n = ValidBlock(dhpdevNew);
  if (!o || !n) {
    Fail87();
    return FALSE;
  }
  // The new block inherits the started flag, and the pending flag makes DrvStartDoc send a reset
  // record. If no document had started, the pending flag alone still leads to a normal start
  // record.
  if (o->optionWord & KVOPT_DOCSTARTED) n->optionWord |= KVOPT_DOCSTARTED;
  n->optionWord |= KVOPT_RESETPENDING;
  return TRUE;
}

BOOL DrvStartPage(SURFOBJ* pso) {
  KVPDEV* p = SurfaceBlock(pso);
  if (!p) {
    Fail87();
    return FALSE;
  }
  auto f = ModeEntry<PFN_KvSurfaceCall>(p, KVMOD_STARTPAGE);
  return f ? f(pso) : FALSE;
}

BOOL DrvSendPage(SURFOBJ* pso) {
  KVPDEV* p = SurfaceBlock(pso);
  if (!p) {
    Fail87();
    return FALSE;
  }
  // A bitmap surface is sent by the mode 1 module whatever the mode bits say, and a failure there
  // ends the page before the flush.
  if (pso->iType == STYPE_BITMAP) {
    auto f = SlotEntry<PFN_KvSurfaceCall>(p, KVSLOT_MODE1, KVMOD_SENDPAGE);
    if (!f) return FALSE;
    if (!f(pso)) {
      Fail87();
      return FALSE;
    }
  }
  // The result of this call is dropped; for modes 2 and 3 on a device surface the flush below
  // decides the page's result.
  if (Mode(p) == 3) {
    if (auto f = SlotEntry<PFN_KvSurfaceCall>(p, KVSLOT_MODE3, KVMOD_SENDPAGE)) f(pso);
  }
  auto flush = SlotEntry<PFN_KVOUTFlushPrinter>(p, KVSLOT_OUTPUT, KVOUT_INDEX_FLUSH);
  return flush ? static_cast<BOOL>(flush(p->channel)) : FALSE;
}

BOOL DrvStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId) {
  KVPDEV* p = SurfaceBlock(pso);
  if (!p) {
    Fail87();
    return FALSE;
  }
  const ULONG mode = Mode(p);
  if (ModeSlot(mode) < 0) {
    Fail87();
    return FALSE;
  }
  // Must be set before SendStartDocRecord, which copies it into the record.
  p->glyphCacheCapacity = KV_GLYPHCACHE_CAPACITY;
  if (pwszDocName && pwszDocName[0]) {
    // If the conversion fails, the block keeps the name it had. A long name is cut to leave the
    // final zero in place, and the converted string is freed here.
    if (PCHAR name = KVUnicodeToMultiByte(pwszDocName)) {
      std::memset(p->documentName, 0, sizeof p->documentName);
      std::strncpy(p->documentName, name, sizeof p->documentName - 1);
      EngFreeMem(name);
    }
  }
  const ULONG opt = p->optionWord;
  int first;
  // A document not yet started gets a start record; a started one with a pending reset gets a
  // reset record.
  if (!(opt & KVOPT_DOCSTARTED))
    first = 1;
  else if (opt & KVOPT_RESETPENDING)
    first = 0;
  else {
    Fail87();  // a second start without a reset
    return FALSE;
  }
  // The document goes on when its record fails: a write that failed leaves
  // the channel unhealthy, so the first page's flush fails the document.
  SendStartDocRecord(p, first);
  // Clearing the pending flag makes each reset good for one start; a further start without a new
  // reset is refused above.
  p->optionWord = (p->optionWord | KVOPT_DOCSTARTED) & ~KVOPT_RESETPENDING;
  // Mode 1 has no start call of its own, and the substitution table is not loaded for it.
  if (mode == 1) return TRUE;
  if ((p->modeWord & KVMODE_DEVFONTS) && (p->optionWord & KVOPT_TTSUBST)) {
    if (!LoadTTSubstTable(p)) {
      // A failed load does not stop the document: any partial table is dropped and the option is
      // switched off, so printing goes on without substitution.
      FreeTTSubst(p);
      p->optionWord &= ~KVOPT_TTSUBST;
    }
  }
  auto f = ModeEntry<PFN_KvStartDoc>(p, KVMOD_STARTDOC);
  return f ? f(pso, pwszDocName, dwJobId) : FALSE;
}

BOOL DrvEndDoc(SURFOBJ* pso, FLONG fl) {
  KVPDEV* p = SurfaceBlock(pso);
  if (!p) {
    Fail87();
    return FALSE;
  }
  if ((p->modeWord & KVMODE_DEVFONTS) && (p->optionWord & KVOPT_TTSUBST)) FreeTTSubst(p);
  const ULONG mode = Mode(p);
  // As at the start of the document, mode 1 gets no call. Results of the module call and the flush
  // are both ignored, and the hook returns TRUE.
  if (mode == 2 || mode == 3) {
    if (auto f = ModeEntry<PFN_KvEndDoc>(p, KVMOD_ENDDOC)) f(pso, fl);
  }
  if (auto flush = SlotEntry<PFN_KVOUTFlushPrinter>(p, KVSLOT_OUTPUT, KVOUT_INDEX_FLUSH)) flush(p->channel);
  // With the flag cleared, the next DrvStartDoc on this block sends a start record again.
  p->optionWord &= ~KVOPT_DOCSTARTED;
  return TRUE;
}

BOOL DrvStartBanding(SURFOBJ* pso, POINTL* pptl) {
  KVPDEV* p = SurfaceBlock(pso);
  if (!p) {
    Fail87();
    return FALSE;
  }
  // Banding belongs to the mode 1 module, so its slot is used directly; if it is empty the hook
  // fails with error 87.
  auto f = SlotEntry<PFN_KvBandCall>(p, KVSLOT_MODE1, KVMOD_STARTBANDING);
  return f ? f(pso, pptl) : FALSE;
}

BOOL DrvNextBand(SURFOBJ* pso, POINTL* pptl) {
  KVPDEV* p = SurfaceBlock(pso);
  if (!p) {
    Fail87();
    return FALSE;
  }
  auto f = SlotEntry<PFN_KvBandCall>(p, KVSLOT_MODE1, KVMOD_NEXTBAND);
  return f ? f(pso, pptl) : FALSE;
}

ULONG DrvDitherColor(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul) {
  KVPDEV* p = ValidBlock(dhpdev);
  if (!p || Mode(p) != 1) return DCR_SOLID;
  // Read directly so that a missing function sets no error; the answer then is DCR_SOLID, as for
  // the other modes.
  auto f = reinterpret_cast<PFN_DrvDitherColor>(p->slot[KVSLOT_MODE1].table.entry[KVMOD_DITHERCOLOR]);
  return f ? f(dhpdev, iMode, rgb, pul) : DCR_SOLID;
}

// The pso argument only selects the block, so a hook that also passes that surface on must name it
// again in the argument list. The macro declares p and f and returns, so it has to be the whole
// rest of a BOOL function.
#define KV_FORWARD(index, type, pso, ...)        \
  KVPDEV* p = SurfaceBlock(pso);                 \
  if (!p) {                                      \
    Fail87();                                    \
    return FALSE;                                \
  }                                              \
  auto f = ModeEntry<type>(p, index);            \
  return f ? f(__VA_ARGS__) : FALSE

BOOL DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask, XLATEOBJ* pxlo,
                     ULONG iHatch) {
  // The block is found through the target surface, while the brush object leads the forwarded
  // arguments.
  KV_FORWARD(KVMOD_REALIZEBRUSH, PFN_DrvRealizeBrush, psoTarget, pbo, psoTarget, psoPattern, psoMask, pxlo, iHatch);
}

BOOL DrvLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* prclBounds,
               MIX mix) {
  KV_FORWARD(KVMOD_LINETO, PFN_DrvLineTo, pso, pso, pco, pbo, x1, y1, x2, y2, prclBounds, mix);
}

BOOL DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                   LINEATTRS* plineattrs, MIX mix) {
  KV_FORWARD(KVMOD_STROKEPATH, PFN_DrvStrokePath, pso, pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
}

BOOL DrvFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                 FLONG flOptions) {
  KV_FORWARD(KVMOD_FILLPATH, PFN_DrvFillPath, pso, pso, ppo, pco, pbo, pptlBrushOrg, mix, flOptions);
}

BOOL DrvStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                          LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                          FLONG flOptions) {
  KV_FORWARD(KVMOD_STROKEANDFILLPATH, PFN_DrvStrokeAndFillPath, pso, pso, ppo, pco, pxo, pboStroke, plineattrs,
             pboFill, pptlBrushOrg, mixFill, flOptions);
}

BOOL DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
               POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
  KV_FORWARD(KVMOD_BITBLT, PFN_DrvBitBlt, psoTrg, psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo,
             pptlBrush, rop4);
}

BOOL DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                   COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                   ULONG iMode) {
  KV_FORWARD(KVMOD_STRETCHBLT, PFN_DrvStretchBlt, psoDest, psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg,
             prclDest, prclSrc, pptlMask, iMode);
}

BOOL DrvCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                 POINTL* pptlSrc) {
  // Exactly one side is the device surface, the other an engine bitmap.
  SURFOBJ* device = nullptr;
  if (psoDest && psoSrc) {
    if (psoDest->iType == STYPE_DEVICE && psoSrc->iType == STYPE_BITMAP) device = psoDest;
    else if (psoSrc->iType == STYPE_DEVICE && psoDest->iType == STYPE_BITMAP) device = psoSrc;
  }
  // For any other pairing, such as bitmap to bitmap, device stays null and the macro fails the
  // call with error 87.
  KV_FORWARD(KVMOD_COPYBITS, PFN_DrvCopyBits, device, psoDest, psoSrc, pco, pxlo, prclDest, pptlSrc);
}

BOOL DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
  KVPDEV* p = SurfaceBlock(pso);
  if (!p || !pstro || !pfo || !pco) {
    Fail87();
    return FALSE;
  }
  // Faces are numbered from 1, so with 5 device fonts face 5 passes and face 6 is refused. Fonts
  // that are not device fonts skip this test.
  if ((pfo->flFontType & DEVICE_FONTTYPE) &&
      (!(p->modeWord & KVMODE_DEVFONTS) || pfo->iFace > p->deviceFontCount)) {
    Fail87();
    return FALSE;
  }
  auto f = ModeEntry<PFN_DrvTextOut>(p, KVMOD_TEXTOUT);
  return f ? f(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix) : FALSE;
}

// The font hooks are in kvfonts.cpp.

#define KV_HOOK(index, fn) {index, reinterpret_cast<PFN>(&fn)}
// Each entry carries its own DDI index, so their order here is free. The size must agree with the
// count given in DrvEnableDriver; with a line removed and the size kept, the last entry would be
// zero, which reads as index 0 with a null function.
const DRVFN gadrvfn[28] = {
    KV_HOOK(0, DrvEnablePDEV),   KV_HOOK(1, DrvCompletePDEV),    KV_HOOK(2, DrvDisablePDEV),
    KV_HOOK(3, DrvEnableSurface), KV_HOOK(4, DrvDisableSurface), KV_HOOK(7, DrvResetPDEV),
    KV_HOOK(12, DrvRealizeBrush), KV_HOOK(13, DrvDitherColor),   KV_HOOK(31, DrvLineTo),
    KV_HOOK(14, DrvStrokePath),  KV_HOOK(15, DrvFillPath),       KV_HOOK(16, DrvStrokeAndFillPath),
    KV_HOOK(18, DrvBitBlt),      KV_HOOK(19, DrvCopyBits),       KV_HOOK(20, DrvStretchBlt),
    KV_HOOK(23, DrvTextOut),     KV_HOOK(24, DrvEscape),         KV_HOOK(26, DrvQueryFont),
    KV_HOOK(27, DrvQueryFontTree), KV_HOOK(28, DrvQueryFontData), KV_HOOK(32, DrvSendPage),
    KV_HOOK(33, DrvStartPage),   KV_HOOK(34, DrvEndDoc),         KV_HOOK(35, DrvStartDoc),
    KV_HOOK(37, DrvGetGlyphMode), KV_HOOK(57, DrvStartBanding),  KV_HOOK(58, DrvNextBand),
    KV_HOOK(53, DrvQueryAdvanceWidths),
};

}  // namespace kvdrv

// The engine looks this entry point up by name, hence the C linkage. Bad arguments are refused
// before pded is written.
extern "C" BOOL WINAPI DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded) {
  // The record must hold the hook table pointer at its native width.
  if (iEngineVersion < KVDRV_DDI_VERSION || cj < sizeof(DRVENABLEDATA) || !pded) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  pded->iDriverVersion = KVDRV_DDI_VERSION;
  pded->c = 28;
  // The engine keeps using this pointer after the call, which works because the table is static
  // data. The cast is needed because the DDI field is not const.
  pded->pdrvfn = const_cast<DRVFN*>(kvdrv::gadrvfn);
  // The shared glyph sets are built once per driver load and kept: a set
  // built for an earlier enable stays in use.
  if (!kvdrv::hGlyphSetSemaphore) kvdrv::hGlyphSetSemaphore = EngCreateSemaphore();
  return TRUE;
}
