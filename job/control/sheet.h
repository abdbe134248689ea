// Sheets: sending pages, placing them and the page loop that plays a sheet
// band by band into the bound page module.
#pragma once

#include <atomic>
#include <cstdint>

#include <windows.h>

#include "job/control/jobcontext.h"

class PageJournal;

// Prints the pending partial sheet; 1 when nothing is pending.
BOOL JcFlushPendingSheet(JobContext* context);
// Places the logical page of a slot on the sheet.
void JcPlaceSlot(JobContext* context, DWORD slot, PageJournal* journal, DWORD placementCode);
// The placement code of the document's sheets (N-up order).
DWORD JcPlacementCode(const JobContext* context);
// Slot of the k-th page of an N-up sheet.
DWORD JcSlotOfPage(const JobContext* context, DWORD k);
// Sets the poster tile offset and index of a journal.
void JcSetTileOffset(JobContext* context, PageJournal* journal, DWORD tile);
// The edges of a poster's tiles from the overlap word, in dots at the
// resolution across: the overlap of neighbouring tiles and the border of
// each (bit 0x2; `wide` gives the wide pair), and the width the cut line
// adds to the overlap (bit 0x1).
struct JcPosterEdges {
  int64_t overlap;
  int64_t border;
  int64_t cutLine;
};
JcPosterEdges JcPosterEdgesOf(const JobContext* context, bool wide);
// The tiles across (and down) a poster: 1 without a poster.
DWORD JcPosterSide(const JobContext* context);
// Prints one sheet of `slots` slots (tile index `tile`): 1 on success.
BOOL JcPageLoop(JobContext* context, DWORD slots, DWORD tile);
// Replays one slot into the current band: 1 on success.
BOOL JcBandReplay(JobContext* context, PageJournal* journal);

// A cancel request that a preview render takes from another thread: the
// page loop, the parse and the replay stop at their next check when it is
// set (NULL for none).
void JcSetCancelSource(JobContext* context, const std::atomic<bool>* flag);
// The job is to stop now (the cancel bit, or the context's cancel source).
bool JcCancelRequested(const JobContext* context);

// The complexity sum of a sheet's first `slots` slots, and the size of its
// page heap: (sum + 1) MB, lowered in 4 MB steps while above the available
// physical memory, 1 MB once that falls below 4 MB. The page loop and the
// preview's render both size their heap by it.
uint64_t JcSheetComplexity(JobContext* context, DWORD slots);
SIZE_T JcPageHeapSize(uint64_t complexity);
// The same rule for `available` bytes of free memory.
SIZE_T JcPageHeapSizeFor(uint64_t complexity, uint64_t available);

// Page checks.
DWORD JcPageComplexity(JobContext* context, PageJournal* journal);
BOOL JcPageIsMono(JobContext* context, PageJournal* journal);
BOOL JcPageIsBlank(JobContext* context, PageJournal* journal);

// The longest the pause poll waits for an unreadable status before it goes
// on (polls of 1000 ms).
inline constexpr DWORD kJcPauseBusyPolls = 5;
// Waits between pause polls (1000 ms; tests replace it).
extern void (*g_jcPauseWait)(DWORD milliseconds);
