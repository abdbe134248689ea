// The job context of the job control: one per document, from JCStartDoc to
// JCEndDoc or JCAbortDoc. The job control allocates it; the page modules read
// and write it through the page-module table's slots.
#pragma once

#include <atomic>
#include <cstdint>

#include <windows.h>

#include "common/journal/jnlformat.h"
#include "contracts/pagemodule.h"

class PPSMSharedMemory;
class PageJournal;
class GlyphIndex;

// renderFlags.
#define JCR_PARSED 0x00000001u
#define JCR_NUP_FRAME 0x00000100u
#define JCR_STAMP 0x00000200u
#define JCR_STAMP_BEHIND 0x00000400u
#define JCR_PAGE_HOOK 0x00000800u
#define JCR_ENHANCE 0x00001000u
#define JCR_AUTO_MONO 0x00002000u
#define JCR_SKIP_BLANK 0x00004000u
#define JCR_MONO_OUTPUT 0x00008000u
#define JCR_INKJET 0x00010000u
#define JCR_BANDED 0x00020000u
#define JCR_LAST_BAND 0x00040000u
#define JCR_POSTER 0x00100000u
#define JCR_POSTER_MARKS 0x00200000u
#define JCR_PREVIEW 0x00400000u
#define JCR_TRIM_MARKS 0x00800000u
#define JCR_CANCEL 0x01000000u
#define JCR_COLOUR_CHECK 0x10000000u
#define JCR_SHEET_COLOUR 0x20000000u

// optionFlags (bits 0 to 3 are the caller's flags).
#define JCO_CALLER_MASK 0x0000000Fu
#define JCO_ENHANCE 0x00000010u
#define JCO_ENHANCE_ALL 0x00000020u
#define JCO_POSTER_WIDE 0x00000040u

// errorBits.
#define JCE_MEMORY 0x00000001u
#define JCE_TEMPFILE 0x00000002u
#define JCE_OUTPUT 0x00000004u
#define JCE_DATA 0x00000008u
// A stamp could not be read and was left off its page; the page printed.
#define JCE_STAMP 0x00000010u
#define JCE_BLANK_SCAN 0x00000100u
#define JCE_REPORTED 0x80000000u

// Page-module rows.
#define JC_ROW_PRN_PAGE 0
#define JC_ROW_DRV_PAGE 1
#define JC_ROW_PRN_MONO 2
#define JC_ROW_DRV_MONO 3

struct JobContext {
  kv::jnl::JnlDocHeader docHeader;  // copy of the document header, edited
  void* channel;                     // output channel record of the job
  DWORD pageCount;                   // pages handed to JCSendPage
  HMODULE resourceModule;
  HMODULE rasterEngineModule;  // preview only
  HMODULE patternModule;       // preview only
  PageModuleTable* pageModuleTable[4];
  DWORD renderFlags;
  DWORD optionFlags;
  void* extension;  // the ink-jet devmode, or NULL
  HMODULE pageModuleLibrary[4];
  LONG currentRow;   // -1 when none is bound
  DWORD currentSlot;
  PageJournal* slotJournal[4];
  GlyphIndex* glyphIndex;
  HANDLE slotHeap;
  HANDLE pageHeap;
  HANDLE objectHeap;
  LONG pathDepth;
  LONG penHalfWidth;
  void* openPath;  // the begin-path object whose path is open
  DWORD pathState;
  RECT pathBounds;
  DWORD boundedCount;
  DWORD bandCount;
  DWORD moduleWordA;  // widest glyph the bound module caches
  DWORD moduleWordB;  // tallest glyph the bound module caches
  DWORD errorBits;
  PPSMSharedMemory* previewMemory;
  DWORD previewProgress1[2];
  DWORD playedCount;
  DWORD listCount;
  DWORD parsePosition;
  DWORD streamLength;
  DWORD previewProgress2[2];
  DWORD tileCount;
  DWORD bandClass;
  BYTE* slotBase[4];  // base of the mapped page file of each slot
  BOOL stampDone;     // a stamp has been drawn in this document
  DWORD failedSheets; // sheets of this document whose page loop failed
  // A cancel request that a preview render takes from another thread, or
  // NULL (the print path polls the preview memory instead).
  const std::atomic<bool>* cancelSource;
};

