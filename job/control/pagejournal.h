// A stored page on its way to the printer: the page file mapped into
// memory, placed on the sheet and, when it is played band by band, parsed
// once into a list of journal objects.
#pragma once

#include <cstdint>

#include <windows.h>

#include "job/control/jnlobjects.h"
#include "job/control/jobcontext.h"

class JournalObject;
class GlyphData;

// Size of the page header in front of the records.
inline constexpr DWORD kPageHeaderSize = 372;

// A list of pointers in linked blocks of N cells: cell 0 of a block links
// to the next block, cells 1 to N - 1 hold elements.
class ChunkedPtrList {
 public:
  explicit ChunkedPtrList(DWORD blockCells);
  ~ChunkedPtrList();  // destroys every element, then frees the blocks
  ChunkedPtrList(const ChunkedPtrList&) = delete;
  ChunkedPtrList& operator=(const ChunkedPtrList&) = delete;

  BOOL Add(JournalObject* object);
  JournalObject* Get(DWORD index);  // moves the cursor there
  JournalObject* Next();            // the element at the cursor, then advance
  DWORD Count() const { return count_; }
  DWORD BlockCells() const { return cells_; }
  DWORD Blocks() const;

 private:
  void** BlockOf(DWORD index);
  DWORD count_ = 0;
  DWORD cursor_ = 0;
  DWORD cells_;
  void** first_ = nullptr;
  void** last_ = nullptr;
  DWORD lastUsed_ = 0;  // cells of the last block in use
  // The block of the last look-up and its number: walking the list in
  // order reaches each block from the one before, not from the first.
  void** seenBlock_ = nullptr;
  DWORD seenNumber_ = 0;
};

// journalFlags.
#define PJ_PLACED 0x1u
#define PJ_DELETE_FILES 0x2u
#define PJ_SKIP_BAND 0x4u
#define PJ_CALLER_LIST 0x8u
#define PJ_PARSED 0x10u
// The page could not be parsed whole (a data or memory error): it is not
// parsed again and plays nothing.
#define PJ_PARSE_FAILED 0x20u

class PageJournal {
 public:
  // `fileName` NULL or empty: an empty slot. `list`: a list owned by the
  // caller, used instead of parsing.
  PageJournal(JobContext* context, LPCSTR fileName, BOOL deleteFlag, BYTE** baseCell, ChunkedPtrList* list);
  ~PageJournal();
  PageJournal(const PageJournal&) = delete;
  PageJournal& operator=(const PageJournal&) = delete;

  bool Empty() const { return fileName[0] == 0; }
  BOOL Open();
  BOOL Parse();
  void SetPageOffset(LONG x, LONG y);
  BOOL GetPageOffset(POINT* offset) const;
  LONG Rotation() const { return rotation; }
  // The binding shift of the page header (byte 368); FALSE when the file
  // cannot be opened.
  BOOL BindingShift(LONG* shift);
  // The record stream: its bytes behind the header.
  DWORD StreamLength() const { return fileSize > kPageHeaderSize ? fileSize - kPageHeaderSize : 0; }
  // Keeps a glyph definition that a later one replaced, until the journal
  // goes (earlier objects of the page may still draw it on a later tile).
  void Retire(GlyphData* glyph);
  // The slot of the sheet this journal's base cell belongs to.
  int Slot() const;
  // After a parse that stopped: the objects made so far, and what took
  // them, go.
  void DropPartialList();

  JobContext* context;
  char fileName[260];
  HANDLE fileHandle = nullptr;
  HANDLE mappingHandle = nullptr;
  BYTE* view = nullptr;
  BYTE** baseCell;
  DWORD fileSize = 0;
  LONG renderCode = 3;
  POINT pageOffset{};
  ChunkedPtrList* objectList;
  DWORD objectBits = 0;
  DWORD journalFlags = 0;
  RECT bandRect{};
  POINT pageMargin{};
  RECT clipRect{};
  RECT frameRect{};
  void* imageGroup = nullptr;
  POINT tileOffset{};
  DWORD tileIndex = 0;
  LONG rotation = 1;
  GlyphData* retired = nullptr;
  bool stampOwner = false;  // this page carried the document's first stamp
  // The memory of the parsed objects; it goes after them.
  JcArena arena;
};

// Outcome of the record factory.
// The object for the record at `position` of the journal's record stream,
// in `arena` when it is given.
JournalObject* JcCreateObject(PageJournal* journal, DWORD position, JcRecordStatus* status, JcArena* arena = nullptr);

// Creates a journal in the slot heap (NULL on failure), destroys and frees one.
PageJournal* JcNewJournal(JobContext* context, LPCSTR fileName, BOOL deleteFlag, int slot);
void JcDestroyJournal(JobContext* context, PageJournal* journal);
