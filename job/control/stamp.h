// The stamp overlay: a bitmap from a BMP file drawn over or under a page.
#pragma once

#include <windows.h>

#include "job/control/jobcontext.h"

class PageJournal;

// Draws the stamp of the page held by `journal` (its page header's stamp
// block). Always 1: failures set the context's error bits, and the page is
// printed either way.
BOOL JcDrawStamp(JobContext* context, PageJournal* journal);
