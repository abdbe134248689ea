// Sheet decorations: drawn by synthesising records in memory and playing them
// through the ordinary journal objects, in the logical page's coordinates.
#pragma once

#include <windows.h>

#include "job/control/jobcontext.h"

class PageJournal;

// Clip to the whole page, then the page module's page hook (phase 0 at the
// start, 1 at the end of a page). The hook's result.
BOOL JcPageHook(JobContext* context, PageJournal* journal, DWORD phase);
// Each returns 1, or 0 when its records could not be made (errorBits 0x1).
BOOL JcWhiteOut(JobContext* context, PageJournal* journal);
BOOL JcPageFrame(JobContext* context, PageJournal* journal);
BOOL JcTileCutLines(JobContext* context, PageJournal* journal);
// Poster assembly marks (wide overlap): a white border and eight marks.
BOOL JcAssemblyMarks(JobContext* context, PageJournal* journal);
BOOL JcTrimLines(JobContext* context, PageJournal* journal);
