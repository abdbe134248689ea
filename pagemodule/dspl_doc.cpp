// The page-module table, and the document, page and band lifecycle.
#include <cstring>

#include <utility>

#include "common/journal/jnldoccheck.h"
#include "contracts/kvout.h"
#include "common/modname/kvmodname.h"
#include "pagemodule/dspl.h"
#include "platform/memory/kvmemory.h"
#include "platform/modules/kvmodules.h"

namespace {

// Runs a print job's document, page and band lifecycle on top of a raster engine and a band-output
// module, both loaded at run time. A document start allocates one zeroed table, hangs it in the
// job context, loads the modules and binds their entry points; a failure after that allocation
// unwinds through the same release. Page start creates the engine page on first use and sets its
// transform, and the band calls then walk the sheet while the engine hands its data to KVDataOut.
// Document end or abort closes the page and the band instance and gives the table back.
void* Alloc(SIZE_T n) { return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, n); }
void Free(void* p) {
  if (p) GlobalFree(p);
}

// Resolves the key to a path with the help of the job's data file name and loads that path. Null
// stands for an unresolved name as well as a failed load, so callers have one value to test. The
// handle belongs to the caller, who gives it back through FreeModule.
HMODULE LoadKey(JobContext* c, WORD key) {
  char path[KV_MODULE_PATH_MAX];
  if (!KVGetModuleName(0, key, path, c->docHeader.dataFileName)) return nullptr;
  return LoadLibraryA(path);
}

// Takes the handle by reference and nulls it, so a second call on the same field does nothing.
void FreeModule(HMODULE& h) {
  if (h) FreeLibrary(h);
  h = nullptr;
}

// Gives back everything a document start or a document took.
void Release(JobContext* c, DsplTable* t) {
  // The drawing buffers and module handles are reachable just through the table, so they go before
  // the table itself. The row is cleared so that the job context keeps no pointer to freed memory.
  DsplFreeDrawing(t);
  // The raster module is unloaded only when this table loaded it; DsplStartDoc sets ownRaster for
  // that.
  if (t->ownRaster) FreeModule(t->hRaster);
  FreeModule(t->hPattern);
  FreeModule(t->hBand);
  FreeModule(t->hUi);
  Free(t);
  c->pageModuleTable[kDsplRow] = nullptr;
}

// Loads resource `type` `id` of the resource module and copies it.
BYTE* LoadResourceCopy(HMODULE module, WORD type, WORD id, DWORD* size) {
  *size = 0;
  if (!module) return nullptr;
  HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(type));
  if (!info) return nullptr;
  DWORD n = SizeofResource(module, info);
  HGLOBAL data = LoadResource(module, info);
  const void* bytes = data ? LockResource(data) : nullptr;
  // An empty resource counts as missing. The size is still 0 here, as on the other null returns.
  if (!bytes || n == 0) return nullptr;
  // The copy is independent of the module's lifetime, and the caller releases it with Free.
  auto* copy = static_cast<BYTE*>(Alloc(n));
  if (!copy) return nullptr;
  std::memcpy(copy, bytes, n);
  *size = n;
  return copy;
}

// Rows of a page-printer band: about 0x155555 pixels per band, a multiple
// of the band unit; a width of 0 gets one unit.
LONG PagePrinterRows(LONG width) {
  // Width 4800 gives 1398101 / 4800 = 291 rows, cut down to 256. Width 30000 gives 46, which is
  // less than one unit, so 64 is returned. A negative width turns into a huge unsigned number, the
  // quotient is 0 and the result is again 64.
  DWORD w = DWORD(width);
  DWORD rows = w ? 0x155555u / w : 0;
  if (rows > 64) return LONG(rows & ~63u);
  return 64;
}

// Works out height / rows rounded down, plus one: 256 rows and height 7000 give 7256 / 256 = 28
// bands, and an exact multiple such as 512 gives 3. The sum is taken in 64 bits and the result
// held between 1 and 0xFFFF, because it is returned as a WORD and DsplStartPage reads 0 as
// failure.
WORD BandCountFor(LONG rows, LONG height) {
  if (rows <= 0) return 1;
  int64_t n = (int64_t(rows) + height) / rows;
  return WORD(n < 1 ? 1 : n > 0xFFFF ? 0xFFFF : n);
}

// The numbers 1, 2 and 20 must be those the structures were created with. Null pointers are
// skipped, so a partly built set can be passed.
void DestroyJobStructs(DsplTable* t, void* s1, void* s2, void* s20) {
  if (!t->destroyStruct) return;
  if (s1) t->destroyStruct(1, s1);
  if (s2) t->destroyStruct(2, s2);
  if (s20) t->destroyStruct(20, s20);
}

// The structures go first because destroyStruct lives in the UI module, which Release unloads. The
// table is freed on return, so callers must leave at once with the FALSE given here.
BOOL StartDocFail(JobContext* c, DsplTable* t, void* s1 = nullptr, void* s2 = nullptr, void* s20 = nullptr) {
  DestroyJobStructs(t, s1, s2, s20);
  Release(c, t);
  return FALSE;
}

}  // namespace

// Codes 1 to 16 read the table at code - 1, so 13 reads entry 12, 0xF0. Codes outside that range
// get 0xF0 too, the same value DsplResetDrawing sets beside its mix of 0x0D0D.
BYTE DsplRop3FromRop2(BYTE rop2) {
  static const BYTE kTable[16] = {0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F,
                                  0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF};
  return rop2 >= 1 && rop2 <= 16 ? kTable[rop2 - 1] : 0xF0;
}

void DsplFillSlots(DsplTable* t) {
  PageModuleTable& s = t->table;
  s.DsplStartDoc = DsplStartDoc;
  s.DsplEndDoc = DsplEndDoc;
  s.DsplAbortDoc = DsplAbortDoc;
  s.DsplStartPage = DsplStartPage;
  s.DsplEndPage = DsplEndPage;
  s.DsplNextBand = DsplNextBand;
  s.DsplBeginPath = DsplBeginPath;
  s.DsplEndPath = DsplEndPath;
  s.DsplTextRect16 = DsplTextRect16;
  s.DsplTextRect32 = DsplTextRect32;
  s.DsplGlyph16 = DsplGlyph16;
  s.DsplGlyph32 = DsplGlyph32;
  s.DsplFreeGlyph = DsplFreeGlyph;
  s.DsplDrawOutput = DsplDrawOutput;
  s.DsplImageA = DsplImageA;
  s.DsplImageB = DsplImageB;
  s.DsplBandPage = DsplBandPage;
  s.DsplClip = DsplClip;
  s.DsplSetPen = DsplSetPen;
  s.DsplSetBrush = DsplSetBrush;
  s.DsplSetTextColor = DsplSetTextColor;
  s.DsplSetMix = DsplSetMix;
  s.DsplPageHook = DsplPageHook;
  s.glyphEntryLimit = 500;
  s.glyphByteLimit = 0x500000;
  s.glyphReserved = 0;
  s.maxGlyphWidth = 248;
  s.maxGlyphHeight = 248;
  // DsplStartPage passes this count to the engine as its number of glyph slots. Keep it in step
  // with glyphEntryLimit above, or callers may use slots the engine was not asked to provide.
  t->engineGlyphs = 500;
}

BOOL DsplBindEngine(DsplTable* t, HMODULE raster, HMODULE pattern) {
  if (!raster || !pattern) return FALSE;
  t->getPattern = reinterpret_cast<PFN_GetHatchPtnOrLineStyle>(GetProcAddress(pattern, "GetHatchPtnOrLineStyle"));
  if (!t->getPattern) return FALSE;
  // The engine table is filled as a plain array of 53 pointers, so its fields must stay in the
  // order of kRastOrdinals and hold nothing else in that range. One missing entry fails the whole
  // binding, which lets later code call through the table without testing.
  auto** slots = reinterpret_cast<FARPROC*>(&t->rx);
  for (int i = 0; i < 53; ++i) {
    slots[i] = GetProcAddress(raster, MAKEINTRESOURCEA(kRastOrdinals[i]));
    if (!slots[i]) return FALSE;
  }
  return TRUE;
}

// All bytes become 0xFF, so ordinary colours, widths and codes compare unequal and are sent again.
// This is needed whenever the engine's state changes behind the setters, as after a restore.
void DsplInvalidateCaches(DsplTable* t) { std::memset(&t->cache, 0xFF, sizeof t->cache); }

// Pops the engine states that DsplEndPath saved for clip paths. On a failure the depth drops to 0,
// so the same restores are not tried again. The caches are left alone: a caller that goes on
// drawing must invalidate them.
bool DsplRestoreAll(DsplTable* t) {
  bool ok = true;
  while (t->savedDepth > 0) {
    --t->savedDepth;
    if (!EngineOk(t->rx.restore(t->page))) {
      ok = false;
      t->savedDepth = 0;
      break;
    }
  }
  return ok;
}

void DsplResetDrawing(DsplTable* t) {
  DsplInvalidateCaches(t);
  // The depth is zeroed without telling the engine, so saved states must already be popped.
  // DsplBandPage does that just before, and DsplEndPage does it before the next page starts.
  t->savedDepth = 0;
  t->rop3Fore = 0xF0;
  t->rop3Back = 0xF0;
  t->mix = 0x0D0D;
  t->pen.styleFlags = 0;
  t->pen.width = 1;
  t->pen.miter = 10;
  t->pen.color = 0;
  t->pen.second = 0xFFFFFF;
  t->pen.styleCount = 0;
  // The pattern must be freed before the assignment below wipes its pointer.
  if (t->brush.pattern) GlobalFree(t->brush.pattern);
  t->brush = DsplBrush{};
  t->brush.second = 0xFFFFFF;
  t->textColor = 0;
  t->openFigures = 0;
  t->figureRecords = 0;
  // Clip states: 1 after a rectangle clip, 2 after a clip path, 3 after a reset or restore.
  // DsplClip skips a repeated rectangle in state 1 alone.
  t->clipState = 3;
  t->clipRectValid = FALSE;
  t->currentValid = FALSE;
  t->lastKind = 0;
  t->spanFill = t->spanHas = FALSE;
  // State 1 restarts the band walk at the first band. DsplBandPage, which runs in the middle of a
  // walk, puts its own state back afterwards.
  t->bandState = 1;
}

void DsplFreeDrawing(DsplTable* t) {
  if (t->pen.styleBuffer) GlobalFree(t->pen.styleBuffer);
  t->pen.styleBuffer = nullptr;
  t->pen.styleCapacity = 0;
  t->pen.styleCount = 0;
  if (t->brush.pattern) GlobalFree(t->brush.pattern);
  t->brush.pattern = nullptr;
  if (t->imageScratch) GlobalFree(t->imageScratch);
  t->imageScratch = nullptr;
  t->imageScratchBytes = 0;
  if (t->imageStage) GlobalFree(t->imageStage);
  t->imageStage = nullptr;
  t->imageStageBytes = 0;
  // The held record describes rows inside the scratch buffer freed above, so it has to be dropped
  // with it.
  t->imageHeld.bits = nullptr;
}

// Works in a fixed order: geometry, modules, entry points, job structures, opening the band
// instance. What has been taken so far sits in the table or in s1, s2 and s20, so StartDocFail can
// undo it from any step. After TRUE the document must be finished with DsplEndDoc or DsplAbortDoc.
extern "C" BOOL DsplStartDoc(JobContext* c) {
  if (!c) return FALSE;
  // The sizes and resolutions below are computed with: none out of range.
  if (!kv::jnl::DocHeaderProblem(c->docHeader).empty()) return FALSE;
  auto* t = static_cast<DsplTable*>(Alloc(sizeof(DsplTable)));
  if (!t) return FALSE;
  c->pageModuleTable[kDsplRow] = &t->table;
  DsplFillSlots(t);
  t->ownRaster = TRUE;

  // Geometry.
  t->rotated = c->docHeader.paperCode != 0;
  LONG w = LONG(c->docHeader.sheetWidth), h = LONG(c->docHeader.sheetHeight);
  // The two swaps cancel each other: a 4800 by 6800 sheet that is both turned and rotated ends up
  // 4800 by 6800 again.
  if (c->docHeader.dmOrientation != 1) std::swap(w, h);
  if (t->rotated) std::swap(w, h);
  t->width = w;
  t->height = h;
  t->xres = c->docHeader.Devmode().resolutionX;
  t->yres = c->docHeader.Devmode().resolutionY;
  t->unitRows = kBandUnitRows;
  t->pagePrinter = (c->docHeader.printerId & kPrinterIdPagePrinter) != 0;

  // Modules.
  t->hRaster = LoadKey(c, kKeyIMMDModule);
  if (!t->hRaster) return StartDocFail(c, t);
  t->hPattern = LoadKey(c, kKeyPtnGenModule);
  if (!t->hPattern) return StartDocFail(c, t);
  // Page printers wait with this module, because structure 20 may name a different one further
  // down.
  if (!t->pagePrinter) {
    t->hBand = LoadKey(c, kKeyOutputModuleI);
    if (!t->hBand) return StartDocFail(c, t);
  }
  t->hUi = LoadKey(c, kKeyUIModuleI);
  if (!t->hUi) return StartDocFail(c, t);
  if (!DsplBindEngine(t, t->hRaster, t->hPattern)) return StartDocFail(c, t);

  // Bands.
  t->pageOpen = FALSE;
  t->page = nullptr;
  t->bandCount = 1;
  // The overlap is a margin in pixels on all sides of the engine page: DsplStartPage adds it twice
  // to width and height, and PageTransform shifts the drawing by it.
  t->overlap = 0;
  if (t->pagePrinter) {
    t->bandCount = BandCountFor(PagePrinterRows(t->width), t->height);
    t->overlap = 8;
  } else {
    t->overlap = t->xres == 600 ? 20 : 10;
  }

  t->createStruct = reinterpret_cast<PFN_CreateStruct>(GetProcAddress(t->hUi, MAKEINTRESOURCEA(100)));
  t->destroyStruct = reinterpret_cast<PFN_DestroyStruct>(GetProcAddress(t->hUi, MAKEINTRESOURCEA(101)));
  if (!t->createStruct || !t->destroyStruct) return StartDocFail(c, t);

  const LPCSTR dataFile = c->docHeader.dataFileName;
  const LPCSTR printer = c->docHeader.printerName;
  // The band-output module writes through the channel's write operation.
  ULONG_PTR writeOp =
      c->channel ? reinterpret_cast<ULONG_PTR>(static_cast<KVOUTCHNL*>(c->channel)->KVOUTWriteBYTE) : 0;
  ULONG_PTR pair[2] = {ULONG_PTR(c->channel), ULONG_PTR(c->optionFlags & 0xF)};
  void* s1 = nullptr;
  void* s2 = nullptr;
  void* s20 = nullptr;
  DWORD modelId = 0;
  if (t->pagePrinter) {
    s1 = t->createStruct(1, static_cast<tagKVDEVMODE*>(c->extension), dataFile, printer, writeOp, pair);
    if (!s1) return StartDocFail(c, t);
    s2 = t->createStruct(2, static_cast<tagKVDEVMODE*>(c->extension), dataFile, printer, writeOp, pair);
    if (!s2) return StartDocFail(c, t, s1);
    // Structure 10 comes back as a number inside the pointer, not as memory, so it is not
    // destroyed. Its halves are split below: 0x00120034 gives 0x0012 and 0x0034.
    modelId = DWORD(ULONG_PTR(t->createStruct(10, static_cast<tagKVDEVMODE*>(c->extension), dataFile, nullptr, 0, nullptr)));
    t->modelValue = 0xFFFF;
    s20 = t->createStruct(20, static_cast<tagKVDEVMODE*>(c->extension), dataFile, nullptr, 0, nullptr);
    // Structure 20 is optional. When present it is the path of the band module; when null, the
    // general lookup further down supplies the module.
    if (s20) {
      t->hBand = LoadLibraryA(static_cast<LPCSTR>(s20));
      if (!t->hBand) return StartDocFail(c, t, s1, s2, s20);
    }
  } else {
    DWORD size = 0;
    BYTE* rec = LoadResourceCopy(c->resourceModule, 514, c->docHeader.printerId, &size);
    // Bytes 4 and 5 are read below, so a record needs at least 6 bytes.
    if (!rec || size < 6) {
      Free(rec);
      return StartDocFail(c, t);
    }
    // Low byte first: 0x03 followed by 0x80 gives 0x8003.
    t->modelValue = WORD(rec[4] | rec[5] << 8);
    Free(rec);
    s1 = t->createStruct(1, static_cast<tagKVDEVMODE*>(c->extension), dataFile, printer, writeOp, pair);
    if (!s1) return StartDocFail(c, t);
    s2 = t->createStruct(2, static_cast<tagKVDEVMODE*>(c->extension), dataFile, printer, writeOp, pair);
    if (!s2) return StartDocFail(c, t, s1);
    modelId = DWORD(ULONG_PTR(t->createStruct(10, static_cast<tagKVDEVMODE*>(c->extension), dataFile, nullptr, 0, nullptr)));
  }
  if (!t->hBand) {
    t->hBand = LoadKey(c, kKeyOutputModuleI);
    if (!t->hBand) return StartDocFail(c, t, s1, s2, s20);
  }
  t->bandOpen = reinterpret_cast<PFN_BandOpen>(GetProcAddress(t->hBand, MAKEINTRESOURCEA(10)));
  t->bandEndDoc = reinterpret_cast<PFN_BandInstance>(GetProcAddress(t->hBand, MAKEINTRESOURCEA(14)));
  t->bandPage = reinterpret_cast<PFN_BandStartPage>(GetProcAddress(t->hBand, MAKEINTRESOURCEA(11)));
  t->bandEndPage = reinterpret_cast<PFN_BandInstance>(GetProcAddress(t->hBand, MAKEINTRESOURCEA(13)));
  t->bandOut = reinterpret_cast<PFN_BandOut>(GetProcAddress(t->hBand, MAKEINTRESOURCEA(12)));
  // All five entries are demanded here because later calls, such as the one in DsplEndPage, use
  // them without a test.
  if (!t->bandOpen || !t->bandEndDoc || !t->bandPage || !t->bandEndPage || !t->bandOut)
    return StartDocFail(c, t, s1, s2, s20);
  t->modelHigh = WORD(modelId >> 16);
  t->modelLow = WORD(modelId);
  if (t->bandOpen(&t->bandInstance, s1, s2) < 0) {
    t->bandInstance = nullptr;
    return StartDocFail(c, t, s1, s2, s20);
  }
  // The structures are needed only up to bandOpen, so they are given back on success too, while
  // the UI module is still loaded.
  DestroyJobStructs(t, s1, s2, s20);
  t->previewTarget = nullptr;
  t->previewScale = 0;
  t->previewScaled = FALSE;
  return TRUE;
}

// The engine page and the band instance are closed first, since their code lives in modules that
// Release unloads. A failed page deletion is reported but does not stop the cleanup, and the table
// is gone on return.
static BOOL EndDocument(JobContext* c, DsplTable* t) {
  BOOL ok = TRUE;
  if (t->page && !EngineOk(t->rx.deletePage(t->page))) ok = FALSE;
  t->page = nullptr;
  if (t->bandEndDoc && t->bandInstance) t->bandEndDoc(t->bandInstance);
  t->bandInstance = nullptr;
  Release(c, t);
  return ok;
}

extern "C" BOOL DsplEndDoc(JobContext* c) {
  DsplTable* t = Dspl(c);
  if (!t) return FALSE;
  return EndDocument(c, t);
}

extern "C" BOOL DsplAbortDoc(JobContext* c) {
  DsplTable* t = Dspl(c);
  if (!t) return FALSE;
  BOOL ok = TRUE;
  if (t->pageOpen) {
    if (!EngineOk(t->rx.abortPage(t->page))) ok = FALSE;
    t->pageOpen = FALSE;
  }
  // EndDocument stands first in the condition so that it runs even when aborting the page failed.
  return EndDocument(c, t) && ok;
}

static void PageTransform(DsplTable* t, WORD orientation, bool turn) {
  const LONG ov = t->overlap, w = t->width, h = t->height;
  // Codes: 1 upright, 2 turned by 180 degrees, 3 and 4 quarter turns.
  WORD code;
  // Rotated paper moves the choice by a quarter turn: orientation 1 without the extra turn gives 1
  // normally and 3 when rotated. The extra turn swaps 1 with 2, and 3 with 4.
  if (!t->rotated)
    code = orientation == 1 ? (turn ? 2 : 1) : (turn ? 3 : 4);
  else
    code = orientation == 1 ? (turn ? 4 : 3) : (turn ? 2 : 1);
  // A row {a, b, c, d, e, f} maps x to a*x + c*y + e and y to b*x + d*y + f. With w 4800, h 6800
  // and overlap 8, code 2 sends (0, 0) to (4807, 6807) and (4799, 6799) to (8, 8).
  LONG m[4][6] = {{1, 0, 0, 1, ov, ov},
                  {-1, 0, 0, -1, w + ov - 1, h + ov - 1},
                  {0, 1, -1, 0, w + ov - 1, ov},
                  {0, -1, 1, 0, ov, h + ov - 1}};
  std::memcpy(t->xform, m[code - 1], sizeof t->xform);
  t->orientCode = code;
}

// Returns the number of bands, with 0 for failure. The engine page is created for the first page
// and kept for the following ones until the document ends.
extern "C" DWORD DsplStartPage(JobContext* c, DsplBandSize* size) {
  DsplTable* t = Dspl(c);
  if (!t) return 0;
  if (!t->page) {
    t->page = t->rx.createPage(t->width + 2 * t->overlap, t->height + 2 * t->overlap, kBandUnitRows, t->xres,
                               t->modelValue);
    if (!t->page) {
      // Without an engine page the document cannot go on, so this failure ends it entirely and the
      // job's row is null afterwards. The failures further down leave the document in place.
      if (t->bandEndDoc && t->bandInstance) t->bandEndDoc(t->bandInstance);
      t->bandInstance = nullptr;
      Release(c, t);
      return 0;
    }
    if (!EngineOk(t->rx.glyphSlots(t->engineGlyphs, t->page))) return 0;
  }
  if (t->pagePrinter) {
    const LPCSTR dataFile = c->docHeader.dataFileName;
    const LPCSTR printer = c->docHeader.printerName;
    void* s0 = t->createStruct(0, static_cast<tagKVDEVMODE*>(c->extension), dataFile, printer, 0, nullptr);
    t->pageMode = (c->renderFlags & JCR_BANDED) ? 2 : 3;
    t->bandCount = BandCountFor(PagePrinterRows(t->width), t->height);
    LONG rc = t->bandPage(t->bandInstance, s0);
    // Destroyed before the result is tested, so a failed page start does not leak it.
    if (s0) t->destroyStruct(0, s0);
    if (rc < 0) return 0;
  } else {
    t->pageMode = 3;
    if (c->docHeader.Devmode().layoutFlags & kLayoutMirror) t->pageMode |= 0x8000;
  }
  if (!EngineOk(t->rx.startPage(t->pageMode, t->page))) return 0;
  t->pageOpen = TRUE;
  t->bandWalked = FALSE;
  // Page printers carry the model value 0xFFFF and so fall outside this range.
  if ((c->renderFlags & JCR_COLOUR_CHECK) && t->modelValue >= 0x8003 && t->modelValue <= 0xFFFE) {
    if (!EngineOk(t->rx.colorSetting((c->renderFlags & JCR_SHEET_COLOUR) ? 0 : 1, t->page))) return 0;
  }
  t->imageHeld.bits = nullptr;  // a new page's pictures may lie where the last page's did
  PageTransform(t, c->docHeader.dmOrientation, (c->docHeader.Devmode().layoutFlags & kLayoutTurn180) != 0);
  if (!EngineOk(t->rx.transform(t->xform, t->page))) return 0;
  t->originX = t->originY = 0;
  DsplResetDrawing(t);

  // Codes 1 and 2 stack the bands along the sheet's height, 3 and 4 along its width.
  LONG extent = t->orientCode <= 2 ? LONG(c->docHeader.sheetHeight) : LONG(c->docHeader.sheetWidth);
  LONG bh = LONG((int64_t(extent) + t->overlap) / (t->bandCount ? t->bandCount : 1));
  DWORD units;
  if (bh < kBandUnitRows) {
    bh = kBandUnitRows;
    units = 1;
  } else {
    // Rounds up to whole units. An extent of 6800 with overlap 8 and 27 bands gives 252 rows,
    // which a unit of 64 turns into 256 rows, or 4 units.
    bh = (bh + kBandUnitRows - 1) / kBandUnitRows * kBandUnitRows;
    units = DWORD(bh / kBandUnitRows);
  }
  t->bandHeight = bh;
  if (size) {
    size->unitRows = kBandUnitRows;
    size->unitsPerBand = units;
  }
  return t->bandCount;
}

// Moves the band rectangle one step in sheet coordinates, in the direction the orientation code
// asks for. State 1 is the first band, 2 a following one, 3 means the last was given. With code 1,
// 256 rows, overlap 8 and H 600 the bands are 0 to 248, 248 to 504 and 504 to 600; code 2 runs
// from the bottom up with 352 to 600, 96 to 352 and 0 to 96.
DWORD DsplWalkBand(DsplTable* t, LONG W, LONG H, DWORD rows32, RECT* out, DWORD* unitsOut) {
  const LONG ov = t->overlap;
  // The cap leaves room in a LONG for adding a band's rows to a page coordinate.
  const LONG rows = LONG(rows32 > 0x7FFFFFF ? 0x7FFFFFF : rows32);
  RECT r = t->band;
  bool last = false;
  if (t->bandState == 3) {
    *out = RECT{0, 0, 0, 0};
    *unitsOut = 0;
    return DSPL_MORE_BANDS;
  }
  if (t->bandState == 1) {
    switch (t->orientCode) {
      case 1:
        r = RECT{0, 0, W, rows - ov};
        if (H < rows - ov) { r.bottom = H; last = true; }
        break;
      case 2:
        r = RECT{0, ov + H - rows, W, H};
        if (r.top < 0) { r.top = 0; last = true; }
        break;
      case 3:
        r = RECT{0, 0, rows - ov, H};
        if (W < rows - ov) { r.right = W; last = true; }
        break;
      default:
        r = RECT{ov + W - rows, 0, W, H};
        if (r.left < 0) { r.left = 0; last = true; }
        break;
    }
  } else {
    switch (t->orientCode) {
      case 1:
        r.top = r.bottom;
        r.bottom = r.top + rows;
        if (r.bottom >= H) { r.bottom = H; last = true; }
        break;
      case 2:
        r.bottom = r.top;
        r.top = r.bottom - rows;
        if (r.top <= 0) { r.top = 0; last = true; }
        break;
      case 3:
        r.left = r.right;
        r.right = r.left + rows;
        if (r.right >= W) { r.right = W; last = true; }
        break;
      default:
        r.right = r.left;
        r.left = r.right - rows;
        if (r.left <= 0) { r.left = 0; last = true; }
        break;
    }
  }
  // The first band reports its full row count, since it also holds the overlap before the sheet.
  // Later ones report what is left after cutting: 96 rows with a unit of 64 are 2 units.
  LONG extent = t->bandState == 1 ? rows : (t->orientCode <= 2 ? r.bottom - r.top : r.right - r.left);
  if (extent < 0) extent = 0;
  *unitsOut = DWORD((extent + kBandUnitRows - 1) / kBandUnitRows);
  t->band = r;
  *out = r;
  t->bandState = last ? 3 : 2;
  return last ? DSPL_LAST_BAND : DSPL_MORE_BANDS;
}

extern "C" DWORD DsplNextBand(JobContext* c, RECT* band, DWORD units) {
  DsplTable* t = Dspl(c);
  if (!t || !band) return 0;
  // A unit count of 0 asks for the height DsplStartPage worked out.
  DWORD rows = units ? units * kBandUnitRows : DWORD(t->bandHeight);
  if (!DsplRestoreAll(t)) return 0;
  DWORD bandUnits = 0;
  DWORD result = DsplWalkBand(t, LONG(c->docHeader.sheetWidth), LONG(c->docHeader.sheetHeight), rows, band,
                              &bandUnits);
  if (!EngineOk(t->rx.nextBand(bandUnits, KVDataOut, c, t->page))) return 0;
  t->bandWalked = TRUE;
  // DsplImageB compares this serial to tell whether converted picture rows stem from this band or
  // the one before.
  ++t->bandSerial;
  DsplInvalidateCaches(t);
  return result;
}

extern "C" BOOL DsplBandPage(JobContext* c, const POINT* origin) {
  DsplTable* t = Dspl(c);
  if (!t) return FALSE;
  if (!DsplRestoreAll(t)) return FALSE;
  t->openFigures = t->figureRecords = 0;
  DsplInvalidateCaches(t);
  LONG ox = origin ? origin->x : 0, oy = origin ? origin->y : 0;
  t->bandOrigin = POINT{ox, oy};
  const LONG* m = t->xform;
  // The engine shifts relative to its present origin, so the part already applied is taken off. In
  // the upright case, origin y -248 followed by -504 sends -248 and then -256.
  int64_t dx = int64_t(m[2]) * oy + int64_t(m[0]) * ox - t->originX;
  int64_t dy = int64_t(m[3]) * oy + int64_t(m[1]) * ox - t->originY;
  LONG sx = LONG(dx), sy = LONG(dy);
  if (t->previewScaled) {
    sx = LONG(double(dx) * t->previewScale);
    sy = LONG(double(dy) * t->previewScale);
  }
  if (!EngineOk(t->rx.shift(sx, sy, t->page))) return FALSE;
  // The unscaled distance is added up, not the scaled one sent, so the next difference stays in
  // page units.
  t->originX += LONG(dx);
  t->originY += LONG(dy);
  // The reset below would set the state to 1 and start the band walk over.
  WORD state = t->bandState;
  DsplResetDrawing(t);
  t->bandState = state;
  return TRUE;
}

// The engine delivers its remaining output first, and only then is the band module told that the
// page is over. The engine page object stays for the next page.
extern "C" BOOL DsplEndPage(JobContext* c) {
  DsplTable* t = Dspl(c);
  if (!t) return FALSE;
  if (!DsplRestoreAll(t)) return FALSE;
  if (!EngineOk(t->rx.endPage(KVDataOut, c, t->page))) return FALSE;
  t->pageOpen = FALSE;
  t->bandWalked = FALSE;
  t->imageHeld.bits = nullptr;
  return t->bandEndPage(t->bandInstance) >= 0;
}

// Does nothing and reports success, so the table slot can be called like the others.
extern "C" BOOL DsplPageHook(JobContext*, const POINT*, DWORD) { return TRUE; }
