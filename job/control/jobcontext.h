// The job control's own operations on its job context (the context itself
// is in contracts/jobcontext.h, shared with the page modules).
#pragma once

#include <cstdint>

#include <windows.h>

#include "contracts/jobcontext.h"

// Message codes of the message program.
#define JC_MSG_MEMORY 21002
#define JC_MSG_TEMPFILE 21003
#define JC_MSG_DATA 21004
#define JC_MSG_OUTPUT 21006
#define JC_MSG_STAMP 21007  // a stamp left off its page

// The printer data file named by the header (always NUL-terminated).
inline LPCSTR JcDataFile(const JobContext* c) { return c->docHeader.dataFileName; }

// Which heap a block comes from.
enum class JcHeap { Slot, Page, Object };

// Internal operations of the job control.
LPVOID JcAlloc(JobContext* context, JcHeap heap, SIZE_T bytes);
void JcFree(LPVOID block);

// Memory for the many small objects of a page journal: large zero-filled
// blocks of the page heap handed out piece by piece and given back together
// when the arena goes. A piece carries no heap in front of it, so that
// JcFree leaves it alone; a request too large for a piece is a block of the
// page heap of its own, which JcFree frees.
class JcArena {
 public:
  explicit JcArena(JobContext* context) : context_(context) {}
  ~JcArena();
  JcArena(const JcArena&) = delete;
  JcArena& operator=(const JcArena&) = delete;
  // Zero-filled, aligned as JcAlloc's blocks; NULL when the heap is full.
  LPVOID Take(SIZE_T bytes);
  // Takes every piece back (their objects must be gone); the newest block,
  // zero-filled again, serves the next ones.
  void Clear();

 private:
  JobContext* context_;
  BYTE* block_ = nullptr;  // the newest block; its first word is the one before
  SIZE_T used_ = 0;
};
void JcReportError(JobContext* context, WORD code);
// Binds the page module of a row; 1 on success.
BOOL JcBindPageModule(JobContext* context, LONG row);
// The glyph limits of a bound table into the context, the document's glyph
// index and the table's glyph cache when they are missing; 1 on success.
BOOL JcAttachGlyphs(JobContext* context, PageModuleTable* table);
enum class JcRelease { Keep, End, Abort };
// Keep: the glyph caches and the glyph index go, the tables stay; End and
// Abort also end the tables' documents.
void JcReleasePageModules(JobContext* context, JcRelease kind);
// The glyph caches of every table go (the glyph index stays).
void JcDropGlyphCaches(JobContext* context);
void JcReleaseLibraries(JobContext* context);
void JcDestroyHeaps(JobContext* context);
// The bound row's table, or NULL.
inline PageModuleTable* JcTable(const JobContext* c) {
  return c->currentRow >= 0 && c->currentRow < 4 ? c->pageModuleTable[c->currentRow] : nullptr;
}
// Creates the page heap of a sheet (initial size in bytes, no maximum).
BOOL JcCreatePageHeap(JobContext* context, SIZE_T initial);
void JcDestroyPageHeap(JobContext* context);
// The layout edits of a document header copy (2-up sheets turned and their
// width and height exchanged, the order code of the page hook's modes,
// the turn of option bit 6), the same for printing and for the preview.
void JcEditLayoutHeader(JobContext* context);
