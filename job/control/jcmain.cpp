// Job control entry points: the job context, its heaps and flags, the
// binding of the page modules and the error reports.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <windows.h>

#include "common/journal/jnldoccheck.h"
#include "common/modname/kvmodname.h"
#include "job/control/glyphs.h"
#include "job/control/kvjob.h"
#include "job/control/pagejournal.h"
#include "job/control/sheet.h"

namespace {

// Every heap block carries the handle of its heap in front of it, so that
// one release frees a block of any heap. The prefix keeps the block aligned.
constexpr SIZE_T kBlockPrefix = 16;

// The slot heap holds the four page journals of a sheet.
constexpr SIZE_T kSlotHeapInitial = sizeof(PageJournal) + kBlockPrefix;
constexpr SIZE_T kSlotHeapMaximum = 4 * (sizeof(PageJournal) + kBlockPrefix + 64);
constexpr SIZE_T kPageHeapInitial = 1u << 20;
constexpr SIZE_T kPageHeapMaximum = 64u << 20;
constexpr SIZE_T kObjectHeapInitial = 4096;
constexpr SIZE_T kObjectHeapMaximum = 32u << 20;

constexpr WORD kModelRecordType = 514;

void MemoryBox() { MessageBoxA(nullptr, "Memory error!", "KAVRO", MB_OK); }

WORD FlipOrientation(WORD o) { return o == 1 ? 2 : 1; }

// Copies the header: the fixed part, then as much of the private part as
// its size word names, never more than the private part's room.
void CopyHeader(JobContext* c, const BYTE* header) {
  const auto* from = reinterpret_cast<const kv::jnl::JnlDocHeader*>(header);
  kv::jnl::JnlDocHeader& to = c->docHeader;
  std::memcpy(&to, from, offsetof(kv::jnl::JnlDocHeader, devmodePrivate));
  // The context starts out zeroed, so private bytes beyond the copied size stay zero.
  DWORD privateSize = from->Devmode().privateSize;
  if (privateSize > sizeof to.devmodePrivate) privateSize = sizeof to.devmodePrivate;
  std::memcpy(to.devmodePrivate, from->devmodePrivate, privateSize);
  // The data file path is used as a string: keep it terminated.
  to.dataFileName[sizeof to.dataFileName - 1] = 0;
}

}  // namespace

// Edits the header in place and must run once per loaded header: a second call would turn the
// orientation and swap the sheet sides back.
void JcEditLayoutHeader(JobContext* c) {
  WORD layout = c->docHeader.Devmode().layoutFlags;
  if (layout & 0x8) {
    if (c->docHeader.Devmode().layoutKind != 3) {
      c->docHeader.dmOrientation = FlipOrientation(c->docHeader.dmOrientation);
      DWORD w = c->docHeader.sheetWidth;
      c->docHeader.sheetWidth = c->docHeader.sheetHeight;
      c->docHeader.sheetHeight = w;
      if (c->docHeader.Devmode().overlayForm == 2) c->docHeader.Devmode().arrangement = 4;
    } else if (c->docHeader.Devmode().overlayForm == 2) {
      c->docHeader.Devmode().arrangement = 0;
    }
  }
  // This turn leaves the sheet sides alone. With 0x8 and 0x40 both set and layoutKind 1,
  // orientation 1 becomes 2 and then 1 again, while width and height stay swapped.
  if (layout & 0x40) c->docHeader.dmOrientation = FlipOrientation(c->docHeader.dmOrientation);
}

namespace {

void EditHeader(JobContext* c, DWORD flags) {
  WORD layout = c->docHeader.Devmode().layoutFlags;
  if ((layout & 0x8) && (layout & 0x80)) c->renderFlags |= JCR_NUP_FRAME;
  JcEditLayoutHeader(c);
  c->optionFlags |= flags & JCO_CALLER_MASK;

  WORD family = c->docHeader.Devmode().printMethod;
  if (family == 3 && (layout & 0x4) && (c->optionFlags & 0x1)) {
    // The orientation is the one JcEditLayoutHeader left. Bit 0x10 is toggled when binding and
    // orientation disagree: bindingEdge 1 on a portrait sheet compares true with false and flips
    // the bit, on a landscape sheet it stays.
    bool landscape = c->docHeader.dmOrientation == 2;
    bool differs;
    if (c->docHeader.Devmode().layoutKind != 2)
      differs = (c->docHeader.Devmode().bindingEdge == 1) != landscape;
    else
      differs = (c->docHeader.Devmode().bookletOption == 3) != landscape;
    if (differs) {
      layout = static_cast<WORD>(c->docHeader.Devmode().layoutFlags ^ 0x10);
      c->docHeader.Devmode().layoutFlags = layout;
    }
  }

  DWORD exFlags = c->docHeader.Devmode().exFlags;
  DWORD overlap = c->docHeader.Devmode().posterOverlap;
  if (exFlags & 0x1) c->renderFlags |= JCR_POSTER;
  if (overlap & 0x1) c->renderFlags |= JCR_POSTER_MARKS;
  if (overlap & 0x4) c->optionFlags |= JCO_POSTER_WIDE;
  // Read as a signed 16-bit value, so a stored 0xFFFE is -2 and gives 9 tiles. Modes outside -1 to
  // -3 give one tile.
  switch (static_cast<int16_t>(c->docHeader.Devmode().posterMode)) {
    case -1: c->tileCount = 4; break;
    case -2: c->tileCount = 9; break;
    case -3: c->tileCount = 16; break;
    default: c->tileCount = 1; break;
  }
  if (exFlags & 0x8) c->renderFlags |= JCR_TRIM_MARKS;
  if (c->docHeader.Devmode().overlayForm == 1) c->renderFlags |= JCR_PAGE_HOOK;
  if (c->docHeader.Devmode().layoutFlags & 0x100) {
    c->renderFlags |= JCR_STAMP;
    if (c->docHeader.Devmode().stampMark.flags & 0x1) c->renderFlags |= JCR_STAMP_BEHIND;
  }
  if (family == 3) c->renderFlags |= JCR_INKJET;
  if (c->extension) c->renderFlags |= JCR_BANDED;
}

// The model record comes from the resource module, which must be loaded by now. If the record
// cannot be loaded or is too short, the flags that depend on it stay clear.
void SetEnhanceAndModelFlags(JobContext* c) {
  DWORD exFlags = c->docHeader.Devmode().exFlags;
  if (c->docHeader.Devmode().colorManagement == 2 || (exFlags & 0x200)) {
    c->renderFlags |= JCR_ENHANCE;
    c->optionFlags |= JCO_ENHANCE;
    if (exFlags & 0x200) c->optionFlags |= JCO_ENHANCE_ALL;
  }
  bool monoBit = (c->docHeader.Devmode().deviceOptions & 0x8) != 0;
  bool monoColour = c->docHeader.dmColor == 1;
  bool blankBit = (c->docHeader.Devmode().deviceOptions & 0x100) != 0;
  if (!monoBit && !monoColour && !blankBit) return;
  BYTE* model = static_cast<BYTE*>(KVLoadResource(c->resourceModule, c->docHeader.printerId, kModelRecordType));
  if (!model) return;
  DWORD size = static_cast<DWORD>(GlobalSize(model));
  // Byte 81 is the last one read below, so the record needs at least 82 bytes.
  if (size >= 82) {
    bool hook = c->docHeader.Devmode().overlayForm == 0;
    if (monoBit && hook) {
      if (model[80] & 0x80)
        c->renderFlags |= JCR_COLOUR_CHECK;
      else if (!(c->docHeader.Devmode().layoutFlags & 0x4000))
        c->renderFlags |= JCR_AUTO_MONO;
    }
    if (monoColour && (model[81] & 0x4)) c->renderFlags |= JCR_MONO_OUTPUT;
    // Bytes 78 and 79 form a little-endian word, so mask 0x200 tests bit 0x2 of byte 79.
    if (blankBit && ((model[78] | (model[79] << 8)) & 0x200)) c->renderFlags |= JCR_SKIP_BLANK;
  }
  KVFreeResource(model);
}

void FreeContext(JobContext* c) {
  c->~JobContext();
  GlobalFree(c);
}

// Ends the document: prints the pending sheet, releases the page modules
// with `kind`, frees the libraries, heaps and the context.
BOOL FinishDoc(JobContext* c, JcRelease kind) {
  // Comes first, while the modules, heaps and journals that the sheet may need still exist.
  BOOL result = JcFlushPendingSheet(c);
  // A document of which a sheet failed did not print.
  if (c->failedSheets) result = FALSE;
  for (int i = 0; i < 4; ++i) {
    if (c->slotJournal[i]) {
      JcDestroyJournal(c, c->slotJournal[i]);
      c->slotJournal[i] = nullptr;
    }
  }
  // The end and abort callbacks run code in the page module libraries and receive the context, so
  // the order is callbacks, libraries, heaps, context.
  JcReleasePageModules(c, kind);
  JcReleaseLibraries(c);
  JcDestroyHeaps(c);
  FreeContext(c);
  return result;
}

}  // namespace

// Returns zeroed memory just past the prefix, where the heap handle is kept for JcFree. A full or
// absent slot heap and an absent object heap give null without a report; a failed HeapAlloc or an
// absent page heap sets JCE_MEMORY and reports. The heaps are not serialised, so one thread at a
// time may use a context's heaps.
LPVOID JcAlloc(JobContext* c, JcHeap which, SIZE_T bytes) {
  if (!c) return nullptr;
  HANDLE heap = nullptr;
  switch (which) {
    case JcHeap::Slot:
      heap = c->slotHeap;
      // The slot heap is small and fixed: nothing is taken when it is full.
      if (!heap || HeapCompact(heap, HEAP_NO_SERIALIZE) == 0) return nullptr;
      break;
    case JcHeap::Page:
      heap = c->pageHeap;
      break;
    case JcHeap::Object:
      heap = c->objectHeap;
      if (!heap) return nullptr;
      break;
  }
  BYTE* block = heap ? static_cast<BYTE*>(HeapAlloc(heap, HEAP_NO_SERIALIZE | HEAP_ZERO_MEMORY, bytes + kBlockPrefix))
                     : nullptr;
  if (!block) {
    c->errorBits |= JCE_MEMORY;
    JcReportError(c, JC_MSG_MEMORY);
    return nullptr;
  }
  *reinterpret_cast<HANDLE*>(block) = heap;
  return block + kBlockPrefix;
}

// Takes addresses from JcAlloc or JcArena::Take and no others, since the heap handle is read from
// the bytes in front. That heap must still exist.
void JcFree(LPVOID p) {
  if (!p) return;
  BYTE* block = static_cast<BYTE*>(p) - kBlockPrefix;
  HANDLE heap = *reinterpret_cast<HANDLE*>(block);
  if (!heap) return;  // a piece of an arena, freed with it
  HeapFree(heap, HEAP_NO_SERIALIZE, block);
}

namespace {
constexpr SIZE_T kArenaBlock = 64u << 10;
constexpr SIZE_T kArenaPieceMax = kArenaBlock / 8;
}  // namespace

// Cuts zeroed pieces from 64 KB page-heap blocks. A piece takes a 16-byte prefix plus its size
// rounded up to 16, so 20 bytes use 16 + 32 = 48. A request above 8 KB gets a heap block of its
// own, which the arena does not track: it lives until JcFree or the end of the page heap.
LPVOID JcArena::Take(SIZE_T bytes) {
  const SIZE_T need = kBlockPrefix + ((bytes + kBlockPrefix - 1) & ~(kBlockPrefix - 1));
  if (bytes > kArenaPieceMax) return JcAlloc(context_, JcHeap::Page, bytes);
  // A block that cannot hold the piece is retired with its tail unused. The new block links back
  // to it, which gives Clear and the destructor a chain from newest to oldest.
  if (!block_ || used_ + need > kArenaBlock) {
    auto* b = static_cast<BYTE*>(JcAlloc(context_, JcHeap::Page, kArenaBlock));
    if (!b) return nullptr;
    *reinterpret_cast<BYTE**>(b) = block_;
    block_ = b;
    used_ = kBlockPrefix;  // the link, in a prefix's room
  }
  // The block is zero-filled and never handed out twice: the piece's prefix
  // (no heap) and its bytes are zero.
  BYTE* piece = block_ + used_;
  used_ += need;
  return piece + kBlockPrefix;
}

// Keeps the newest block and frees the older ones, so the next pieces need no allocation until
// that block is full. Pieces handed out before become invalid.
void JcArena::Clear() {
  if (!block_) return;
  BYTE*& before = *reinterpret_cast<BYTE**>(block_);
  while (before) {
    BYTE* next = *reinterpret_cast<BYTE**>(before);
    JcFree(before);
    before = next;
  }
  // Take relies on zeroed bytes, prefix included, so the part handed out is wiped; the bytes past
  // `used_` were not given to anyone.
  std::memset(block_ + kBlockPrefix, 0, used_ - kBlockPrefix);
  used_ = kBlockPrefix;
}

JcArena::~JcArena() {
  while (block_) {
    BYTE* before = *reinterpret_cast<BYTE**>(block_);
    JcFree(block_);
    block_ = before;
  }
}

// Starts the error program with its path, two fixed words, the message code, 0 and the data file's
// name, and does not wait for it. When no program path is found, or the path ends in a separator,
// the report is dropped and the caller goes on.
void JcReportError(JobContext* c, WORD code) {
  if (!c) return;
  char program[KV_MODULE_PATH_MAX] = {};
  LPCSTR dataFile = JcDataFile(c);
  if (!KVGetModuleName(0, kKeyDispMsgModule, program, dataFile)) return;
  // The program's path must name a file.
  const char* name = program;
  for (const char* p = program; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  if (!*name) return;
  const char* dataName = dataFile;
  for (const char* p = dataFile; *p; ++p)
    if (*p == '\\' || *p == '/') dataName = p + 1;
  std::string line;
  auto append = [&line](const char* token) {
    if (!line.empty()) line += ' ';
    bool quote = std::strpbrk(token, " \t") != nullptr;
    if (quote) line += '"';
    line += token;
    if (quote) line += '"';
  };
  char number[8];
  std::snprintf(number, sizeof(number), "%u", static_cast<unsigned>(code));
  append(program);
  append("BRIMOLA");
  append("NULL");
  append(number);
  append("0");
  append(dataName);
  WinExec(line.c_str(), SW_SHOWNORMAL);
}

// A maximum of 0 lets this heap grow, unlike the page heap of JCStartDoc, which is capped at 64
// MB. An existing heap is kept and `initial` is ignored.
BOOL JcCreatePageHeap(JobContext* c, SIZE_T initial) {
  if (c->pageHeap) return TRUE;
  c->pageHeap = HeapCreate(HEAP_NO_SERIALIZE, initial, 0);
  return c->pageHeap != nullptr;
}

void JcDestroyPageHeap(JobContext* c) {
  if (c->pageHeap) HeapDestroy(c->pageHeap);
  c->pageHeap = nullptr;
}

void JcDestroyHeaps(JobContext* c) {
  for (HANDLE* h : {&c->slotHeap, &c->pageHeap, &c->objectHeap}) {
    if (*h) HeapDestroy(*h);
    *h = nullptr;
  }
}

void JcDropGlyphCaches(JobContext* c) {
  for (PageModuleTable* t : c->pageModuleTable) {
    if (!t || !t->glyphCache) continue;
    delete t->glyphCache;
    t->glyphCache = nullptr;
  }
}

// End and Abort call the module's matching entry and unbind its table; Keep leaves the tables
// bound. Whatever the kind, the glyph caches and the shared index go, and JcAttachGlyphs builds
// them anew. The caches go first because they are reached through the tables. Libraries stay
// loaded, so a row can be bound again without LoadLibraryA.
void JcReleasePageModules(JobContext* c, JcRelease kind) {
  JcDropGlyphCaches(c);
  for (int row = 0; row < 4; ++row) {
    PageModuleTable* t = c->pageModuleTable[row];
    if (!t) continue;
    if (kind == JcRelease::End) {
      if (t->DsplEndDoc) t->DsplEndDoc(c);
      c->pageModuleTable[row] = nullptr;
    } else if (kind == JcRelease::Abort) {
      if (t->DsplAbortDoc) t->DsplAbortDoc(c);
      c->pageModuleTable[row] = nullptr;
    }
  }
  if (c->glyphIndex) {
    delete c->glyphIndex;
    c->glyphIndex = nullptr;
  }
}

void JcReleaseLibraries(JobContext* c) {
  for (int row = 0; row < 4; ++row) {
    if (c->pageModuleLibrary[row]) FreeLibrary(c->pageModuleLibrary[row]);
    c->pageModuleLibrary[row] = nullptr;
  }
  KVFreeResourceModule(c->resourceModule);
  c->resourceModule = nullptr;
}

BOOL JcBindPageModule(JobContext* c, LONG row) {
  if (row < 0 || row > 3) return FALSE;
  // A change of row ends the modules bound so far; staying on the row with the restart bit set
  // drops just the glyph data. On the first call currentRow is -1 and no module has to end.
  if (c->currentRow != -1 && c->currentRow != row)
    JcReleasePageModules(c, JcRelease::End);
  else if (c->docHeader.glyphCacheRestart & 0x1)
    JcReleasePageModules(c, JcRelease::Keep);
  c->currentRow = row;
  PageModuleTable* t = c->pageModuleTable[row];
  if (!t) {
    if (!c->pageModuleLibrary[row]) {
      char path[292] = {};
      if (!KVGetModuleName(0, kPageModuleRowKeys[row], path, JcDataFile(c))) return FALSE;
      c->pageModuleLibrary[row] = LoadLibraryA(path);
      if (!c->pageModuleLibrary[row]) return FALSE;
    }
    // The module's entry 1 fills pageModuleTable[row] through the context it is given. The slot is
    // therefore read again afterwards, and a null slot counts as failure.
    auto start = reinterpret_cast<PFN_DsplStartDoc>(GetProcAddress(c->pageModuleLibrary[row], MAKEINTRESOURCEA(1)));
    if (!start || !start(c)) return FALSE;
    t = c->pageModuleTable[row];
    if (!t) return FALSE;
  }
  return JcAttachGlyphs(c, t);
}

// The index is shared by the rows, while a cache belongs to one module table. If the cache cannot
// be created, the index stays in the context for JcReleasePageModules to free.
BOOL JcAttachGlyphs(JobContext* c, PageModuleTable* t) {
  c->moduleWordA = t->maxGlyphWidth;
  c->moduleWordB = t->maxGlyphHeight;
  if (!c->glyphIndex) {
    c->glyphIndex = new (std::nothrow) GlyphIndex(c->docHeader.glyphCacheCapacity);
    if (!c->glyphIndex) return FALSE;
  }
  if (!t->glyphCache) {
    t->glyphCache = new (std::nothrow) GlyphCache(c, t, t->glyphEntryLimit, t->glyphByteLimit);
    if (!t->glyphCache) return FALSE;
  }
  return TRUE;
}

extern "C" {

// Returns a context that the caller must hand to JCEndDoc or JCAbortDoc, or null after undoing
// what was set up.
JobContext* JCStartDoc(void* header, void* extension, void* channel, PPSMSharedMemory* previewMemory, DWORD flags) {
  if (!header) return nullptr;
  void* block = GlobalAlloc(GPTR, sizeof(JobContext));
  if (!block) {
    MemoryBox();
    return nullptr;
  }
  JobContext* c = new (block) JobContext{};
  c->previewMemory = previewMemory;
  CopyHeader(c, static_cast<const BYTE*>(header));
  // A header field out of range refuses the document: the spooler side says
  // which, from the same check.
  if (!kv::jnl::DocHeaderProblem(c->docHeader).empty()) {
    JcReportError(c, JC_MSG_DATA);
    FreeContext(c);
    return nullptr;
  }
  c->slotHeap = HeapCreate(HEAP_NO_SERIALIZE, kSlotHeapInitial, kSlotHeapMaximum);
  if (c->slotHeap) c->objectHeap = HeapCreate(HEAP_NO_SERIALIZE, kObjectHeapInitial, kObjectHeapMaximum);
  if (!c->slotHeap || !c->objectHeap) {
    JcDestroyHeaps(c);
    JcReportError(c, JC_MSG_MEMORY);
    FreeContext(c);
    return nullptr;
  }
  // Set before EditHeader, which derives JCR_BANDED from it; a banded job then gets no page heap
  // here.
  c->extension = extension;
  c->resourceModule = KVLoadResourceModule(JcDataFile(c));
  if (!c->resourceModule) {
    JcDestroyHeaps(c);
    JcReportError(c, JC_MSG_DATA);
    FreeContext(c);
    return nullptr;
  }
  c->channel = channel;
  EditHeader(c, flags);
  if (!(c->renderFlags & JCR_BANDED)) {
    c->pageHeap = HeapCreate(HEAP_NO_SERIALIZE, kPageHeapInitial, kPageHeapMaximum);
    if (!c->pageHeap) {
      JcDestroyHeaps(c);
      JcReportError(c, JC_MSG_MEMORY);
      KVFreeResourceModule(c->resourceModule);
      FreeContext(c);
      return nullptr;
    }
  }
  SetEnhanceAndModelFlags(c);
  // Row 0 is a valid module, so the zeroed field has to become -1 to mean that none is bound.
  c->currentRow = -1;
  return c;
}

// A null context counts as done. After an output error the document is aborted instead, so the
// modules get their abort entry. The context is freed either way and must not be used again.
BOOL JCEndDoc(JobContext* c) {
  if (!c) return TRUE;
  if (c->errorBits & JCE_OUTPUT) return JCAbortDoc(c);
  return FinishDoc(c, JcRelease::End);
}

BOOL JCAbortDoc(JobContext* c) {
  if (!c) return TRUE;
  return FinishDoc(c, JcRelease::Abort);
}

}  // extern "C"
