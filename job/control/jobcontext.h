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

// The printer data file named by the header (always NUL-terminated).
inline LPCSTR JcDataFile(const JobContext* c) { return c->docHeader.dataFileName; }

// Which heap a block comes from.
enum class JcHeap { Slot, Page, Object };

// Internal operations of the job control.
LPVOID JcAlloc(JobContext* context, JcHeap heap, SIZE_T bytes);
void JcFree(LPVOID block);
void JcReportError(JobContext* context, WORD code);
// Binds the page module of a row; 1 on success.
BOOL JcBindPageModule(JobContext* context, LONG row);
enum class JcRelease { Keep, End, Abort };
void JcReleasePageModules(JobContext* context, JcRelease kind);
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
