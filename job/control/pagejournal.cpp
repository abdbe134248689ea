// Page journals: the mapped page file, the record factory and the parse
// into a list of journal objects.
#include "job/control/pagejournal.h"

#include <atomic>
#include <cstring>
#include <new>

#include "job/control/glyphs.h"
#include "job/control/imagegroup.h"
#include "job/control/jnlobjects.h"
#include "job/control/sheet.h"

// ---------------------------------------------------------------------------
// ChunkedPtrList

ChunkedPtrList::ChunkedPtrList(DWORD blockCells) : cells_(blockCells < 2 ? 2 : blockCells) {}

// The chain is walked twice because the elements must be deleted while their cells can still be
// read. `left` stops the first walk at the last element, since the last block may be only partly
// filled.
ChunkedPtrList::~ChunkedPtrList() {
  DWORD left = count_;
  for (void** b = first_; b && left; b = static_cast<void**>(b[0]))
    for (DWORD cell = 1; cell < cells_ && left; ++cell, --left) delete static_cast<JournalObject*>(b[cell]);
  void** b = first_;
  while (b) {
    // The link lives in the block itself, so it is read before the block is freed.
    void** next = static_cast<void**>(b[0]);
    GlobalFree(b);
    b = next;
  }
}

DWORD ChunkedPtrList::Blocks() const {
  DWORD n = 0;
  for (void** b = first_; b; b = static_cast<void**>(b[0])) ++n;
  return n;
}

// A block holds `cells_ - 1` elements because cell 0 is the link. With 4096 cells, index 5000 lies
// in block 5000 / 4095 = 1, and `Get` reads cell 5000 % 4095 + 1 = 906 there.
void** ChunkedPtrList::BlockOf(DWORD index) {
  const DWORD number = index / (cells_ - 1);
  void** b = first_;
  DWORD at = 0;
  // Links only run forward, so the remembered block helps only for the same or a later block; an
  // earlier index starts again from the first.
  if (seenBlock_ && seenNumber_ <= number) {
    b = seenBlock_;
    at = seenNumber_;
  }
  while (b && at < number) {
    b = static_cast<void**>(b[0]);
    ++at;
  }
  if (b) {
    seenBlock_ = b;
    seenNumber_ = number;
  }
  return b;
}

// Takes over the object only on TRUE. On FALSE the list is unchanged and the caller still has to
// delete the object.
BOOL ChunkedPtrList::Add(JournalObject* object) {
  if (!last_ || lastUsed_ == cells_ - 1) {
    // GPTR zeroes the block, so its link cell is null and ends the chain until another block is
    // added.
    void** b = static_cast<void**>(GlobalAlloc(GPTR, static_cast<SIZE_T>(cells_) * sizeof(void*)));
    if (!b) return FALSE;
    if (last_) last_[0] = b; else first_ = b;
    last_ = b;
    lastUsed_ = 0;
  }
  last_[++lastUsed_] = object;
  ++count_;
  return TRUE;
}

JournalObject* ChunkedPtrList::Get(DWORD index) {
  if (index >= count_) return nullptr;
  cursor_ = index;
  void** b = BlockOf(index);
  return b ? static_cast<JournalObject*>(b[index % (cells_ - 1) + 1]) : nullptr;
}

// Returns null once the cursor reaches the count. After `Get(i)` the first `Next` returns element
// i again, because `Get` leaves the cursor on the element and not behind it.
JournalObject* ChunkedPtrList::Next() {
  if (cursor_ >= count_) return nullptr;
  // Walks block by block without searching from the first.
  static_assert(sizeof(void*) >= sizeof(DWORD));
  JournalObject* o = Get(cursor_);
  ++cursor_;
  return o;
}

// ---------------------------------------------------------------------------
// PageJournal

PageJournal::PageJournal(JobContext* c, LPCSTR name, BOOL deleteFlag, BYTE** cell, ChunkedPtrList* list)
    : context(c), fileName{}, baseCell(cell), objectList(list), arena(c) {
  if (name) {
    // Copies at most 259 characters into the zeroed array, so the name always stays terminated.
    std::strncpy(fileName, name, sizeof(fileName) - 1);
  }
  if (deleteFlag) journalFlags |= PJ_DELETE_FILES;
  if (list) journalFlags |= PJ_CALLER_LIST;
  if (c->renderFlags & JCR_PREVIEW) {
    rotation = 1;
  } else {
    // Example: a nonzero paper code with orientation 1 and layout bit 0x10 clear gives 3; with the
    // bit set it gives 4.
    bool turned = c->docHeader.paperCode != 0;
    bool portrait = c->docHeader.dmOrientation == 1;
    bool f = (c->docHeader.Devmode().layoutFlags & 0x10) != 0;
    if (!turned)
      rotation = portrait ? (f ? 2 : 1) : (f ? 3 : 4);
    else
      rotation = portrait ? (f ? 4 : 3) : (f ? 2 : 1);
  }
}

PageJournal::~PageJournal() {
  // The group's canvas points into the objects' bitmaps and the mapped view:
  // it goes first.
  delete static_cast<ImageGroup*>(imageGroup);
  imageGroup = nullptr;
  if (view) UnmapViewOfFile(view);
  // The cell is cleared only while it still holds this journal's view, so an address another
  // journal has stored there since survives.
  if (baseCell && *baseCell == view) *baseCell = nullptr;
  view = nullptr;
  if (mappingHandle) CloseHandle(mappingHandle);
  if (fileHandle && fileHandle != INVALID_HANDLE_VALUE) CloseHandle(fileHandle);
  if (objectList && !(journalFlags & PJ_CALLER_LIST)) delete objectList;
  objectList = nullptr;
  while (retired) {
    GlyphData* next = retired->next;
    delete retired;
    retired = next;
  }
}

// Takes ownership and pushes the glyph on the front of the chain that the destructor deletes. Its
// `next` is overwritten, so it must no longer be linked into another chain through that field.
void PageJournal::Retire(GlyphData* glyph) {
  glyph->next = retired;
  retired = glyph;
}

// Finds the slot by comparing the address of the cell, not its content, so it works before the
// file is opened. A journal with a null or foreign cell gives -1.
int PageJournal::Slot() const {
  for (int i = 0; i < 4; ++i)
    if (baseCell == &context->slotBase[i]) return i;
  return -1;
}

// The flag matters even for an offset of 0, 0: the page loop calls `JcPlaceSlot` only for journals
// without it.
void PageJournal::SetPageOffset(LONG x, LONG y) {
  pageOffset = POINT{x, y};
  journalFlags |= PJ_PLACED;
}

// The result tells whether the offset is nonzero, not whether the page was placed; `offset` is
// filled in either case.
BOOL PageJournal::GetPageOffset(POINT* offset) const {
  if (offset) *offset = pageOffset;
  return pageOffset.x != 0 || pageOffset.y != 0;
}

BOOL PageJournal::BindingShift(LONG* shift) {
  if (!Open()) return FALSE;
  // Bytes 368 to 371 are the last of the 372-byte header, and `Open` refuses shorter files, so the
  // read stays inside the view.
  std::memcpy(shift, view + 368, sizeof(*shift));
  return TRUE;
}

// Does its work once; later calls return at the existing view. The members are set only after
// every step has succeeded, so a failed call leaves no handle behind and may be repeated. An empty
// slot returns FALSE without setting an error bit.
BOOL PageJournal::Open() {
  if (view) return TRUE;
  if (Empty()) return FALSE;
  bool banded = (context->renderFlags & JCR_BANDED) != 0;
  bool preview = (context->renderFlags & JCR_PREVIEW) != 0;
  DWORD share = banded ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : 0;
  DWORD attributes = FILE_ATTRIBUTE_TEMPORARY | (banded ? 0 : FILE_FLAG_SEQUENTIAL_SCAN);
  HANDLE f = CreateFileA(fileName, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, attributes, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    context->errorBits |= JCE_DATA;
    return FALSE;
  }
  DWORD high = 0;
  DWORD size = GetFileSize(f, &high);
  // INVALID_FILE_SIZE can also be the low half of a real size, so the last error decides. A
  // nonzero high half means 4 GB or more, which `fileSize` cannot hold.
  if ((size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || high != 0) {
    CloseHandle(f);
    context->errorBits |= JCE_DATA;
    return FALSE;
  }
  if (size < kPageHeaderSize) {
    // Too short to hold a page header: nothing of it can be read.
    CloseHandle(f);
    context->errorBits |= JCE_DATA;
    return FALSE;
  }
  // In a preview the mapping is copy-on-write: changes made through the view stay in memory.
  // Otherwise they reach the page file.
  HANDLE m = CreateFileMappingA(f, nullptr, preview ? PAGE_WRITECOPY : PAGE_READWRITE, 0, 0, nullptr);
  BYTE* v = m ? static_cast<BYTE*>(MapViewOfFile(m, preview ? FILE_MAP_COPY : FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
  if (!v) {
    if (m) CloseHandle(m);
    CloseHandle(f);
    context->errorBits |= JCE_MEMORY;
    return FALSE;
  }
  fileHandle = f;
  mappingHandle = m;
  view = v;
  fileSize = size;
  if (baseCell) *baseCell = v;
  return TRUE;
}

void PageJournal::DropPartialList() {
  // The objects made so far go, and with them the image group that took
  // some of them and the path state they left.
  delete static_cast<ImageGroup*>(imageGroup);
  imageGroup = nullptr;
  delete objectList;
  objectList = nullptr;
  context->openPath = nullptr;
  context->pathDepth = 0;
  context->boundedCount = 0;
}

// An existing list, whether parsed earlier or supplied by the caller, is used as it is. A data or
// memory error while records are read sets PJ_PARSE_FAILED and blocks later attempts; failing to
// open the file or to allocate the list does not.
BOOL PageJournal::Parse() {
  if (journalFlags & PJ_PARSE_FAILED) return FALSE;
  if (!Open()) return FALSE;
  if (objectList) return TRUE;
  JobContext* c = context;
  DWORD cells = 4096;
  // Bit 0x2 is tested first, so a class of 0x3 gets 32768 cells a block, like 0x2 alone; 0x1 alone
  // gets 16384.
  if (c->bandClass & 0x2) cells *= 8; else if (c->bandClass & 0x1) cells *= 4;
  objectList = new (std::nothrow) ChunkedPtrList(cells);
  if (!objectList) {
    c->errorBits |= JCE_MEMORY;
    return FALSE;
  }
  c->renderFlags = (c->renderFlags & ~0xFFu) | JCR_PARSED;
  c->boundedCount = 0;
  c->pathState &= ~(JCP_CLIP_PATH_ENDED | JCP_LONG_PATH);
  c->openPath = nullptr;
  c->penHalfWidth = 5;
  // The preview reads the parse's position from another thread.
  std::atomic_ref<DWORD> parsed(c->parsePosition);
  parsed.store(0, std::memory_order_relaxed);
  std::atomic_ref<DWORD>(c->streamLength).store(StreamLength(), std::memory_order_relaxed);
  DWORD position = 0;
  const DWORD length = StreamLength();
  // A page whose records cannot all be read leaves no list: a list exists
  // only when it holds the whole page, so that no band plays part of one.
  auto fail = [&](DWORD error) {
    c->errorBits |= error;
    journalFlags |= PJ_PARSE_FAILED;
    DropPartialList();
    return FALSE;
  };
  while (position < length) {
    if (JcCancelRequested(c)) {
      // A cancelled parse may be asked again: it is no data error.
      DropPartialList();
      return FALSE;
    }
    JcRecordStatus status;
    JournalObject* o = JcCreateObject(this, position, &status, &arena);
    if (!o) return fail(status == JcRecordStatus::NoMemory ? JCE_MEMORY : JCE_DATA);
    if (!o->Prepare()) {
      delete o;
      return fail(JCE_DATA);
    }
    if (!objectList->Add(o)) {
      delete o;
      return fail(JCE_MEMORY);
    }
    // The list already owns the object here; the image group is only handed the same pointer.
    const BYTE kind = o->Record()[0];
    if (imageGroup && (kind == kv::jnl::JNL_BITBLT16 || kind == kv::jnl::JNL_BITBLT32))
      static_cast<ImageGroup*>(imageGroup)->Add(static_cast<JnlImageObject*>(o));
    position += o->recordSize;
    parsed.store(position, std::memory_order_relaxed);
    objectBits |= o->objectFlags;
  }
  journalFlags |= PJ_PARSED;
  // Objects that need bounds take them from the next source in the list. For needs, source B,
  // needs, source D, the buffer is {B, D}: the first object reads entry 0, the third entry 1. An
  // object behind the last source keeps its own bounds.
  if (c->boundedCount > 0) {
    RECT* rects = static_cast<RECT*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(c->boundedCount) * sizeof(RECT)));
    if (!rects) {
      // Without the buffer the objects keep their own bounds.
      return TRUE;
    }
    DWORD n = 0;
    for (DWORD i = 0; i < objectList->Count(); ++i) {
      JournalObject* o = objectList->Get(i);
      // The check against `boundedCount` keeps the writes inside the buffer even if more objects
      // carry the flag than were counted.
      if ((o->objectFlags & JOF_BOUNDS_SOURCE) && n < c->boundedCount) rects[n++] = o->bounds;
    }
    DWORD cursor = 0;
    for (DWORD i = 0; i < objectList->Count(); ++i) {
      JournalObject* o = objectList->Get(i);
      if ((o->objectFlags & JOF_NEEDS_BOUNDS) && cursor < n) o->bounds = rects[cursor];
      if (o->objectFlags & JOF_BOUNDS_SOURCE) ++cursor;
    }
    GlobalFree(rects);
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// Record factory

JournalObject* JcCreateObject(PageJournal* j, DWORD position, JcRecordStatus* status, JcArena* arena) {
  *status = JcRecordStatus::Ok;
  JobContext* c = j->context;
  // The length is 0 until the journal is open, so a call before `Open` ends as Malformed.
  DWORD length = j->StreamLength();
  if (!j->view || position >= length) {
    *status = JcRecordStatus::Malformed;
    return nullptr;
  }
  // Stream positions start behind the header, so position 0 becomes file offset 372. The bytes
  // left in the stream go along as the limit for the record.
  return JcMakeObject(c, kPageHeaderSize + position, j->baseCell, length - position, status, arena);
}

// `slot` must be 0 to 3, as it indexes `slotBase` unchecked. The journal is built in place in the
// slot heap, so it has to end through `JcDestroyJournal` and not through `delete`.
PageJournal* JcNewJournal(JobContext* c, LPCSTR fileName, BOOL deleteFlag, int slot) {
  void* block = JcAlloc(c, JcHeap::Slot, sizeof(PageJournal));
  if (!block) return nullptr;
  return new (block) PageJournal(c, fileName, deleteFlag, &c->slotBase[slot], nullptr);
}

void JcDestroyJournal(JobContext*, PageJournal* j) {
  if (!j) return;
  j->~PageJournal();
  JcFree(j);
}
