// The job control's records that the page module reads and writes: the job
// context and the page-module table. The job control owns their definition;
// until its header is at hand this is the same layout.
#pragma once

#if __has_include("job/control/jobcontext.h")
#include "job/control/jobcontext.h"
#else
#include <cstdint>

#include <windows.h>

class PPSMSharedMemory;
class PageJournal;
class GlyphIndex;
class GlyphCache;

#define DSPL_MORE_BANDS 1
#define DSPL_LAST_BAND 2

struct DsplBandSize {
  DWORD unitRows;
  DWORD unitsPerBand;
};

typedef BOOL (*PFN_DsplStartDoc)(struct JobContext* context);
typedef BOOL (*PFN_DsplEndDoc)(struct JobContext* context);
typedef BOOL (*PFN_DsplAbortDoc)(struct JobContext* context);
typedef DWORD (*PFN_DsplStartPage)(struct JobContext* context, DsplBandSize* bandSize);
typedef BOOL (*PFN_DsplEndPage)(struct JobContext* context);
typedef DWORD (*PFN_DsplNextBand)(struct JobContext* context, RECT* band, DWORD units);
typedef BOOL (*PFN_DsplBeginPath)(struct JobContext* context, const BYTE* record);
typedef BOOL (*PFN_DsplEndPath)(struct JobContext* context, const BYTE* record);
typedef BOOL (*PFN_DsplTextRect)(struct JobContext* context, const BYTE* record, const BYTE* extra, const BYTE* opaque,
                                 const BYTE* glyphRun);
typedef BOOL (*PFN_DsplGlyph)(struct JobContext* context, const BYTE* record, BYTE* glyph);
typedef BOOL (*PFN_DsplFreeGlyph)(struct JobContext* context, const BYTE* record, DWORD slot);
typedef BOOL (*PFN_DsplDrawOutput)(struct JobContext* context, const BYTE* record, const BYTE* points);
typedef BOOL (*PFN_DsplImage)(struct JobContext* context, const BYTE* record, const BYTE* source, const BYTE* sourceRect,
                              const BYTE* mask, const BYTE* maskOrigin);
typedef BOOL (*PFN_DsplBandPage)(struct JobContext* context, const POINT* origin);
typedef BOOL (*PFN_DsplClip)(struct JobContext* context, const BYTE* record);
typedef BOOL (*PFN_DsplSetState)(struct JobContext* context, const BYTE* record);
typedef BOOL (*PFN_DsplPageHook)(struct JobContext* context, const POINT* origin, DWORD phase);
typedef BOOL (*PFN_DsplCancelJob)(struct JobContext* context);

struct PageModuleTable {
  PFN_DsplStartDoc DsplStartDoc;
  PFN_DsplEndDoc DsplEndDoc;
  PFN_DsplAbortDoc DsplAbortDoc;
  PFN_DsplStartPage DsplStartPage;
  PFN_DsplEndPage DsplEndPage;
  PFN_DsplNextBand DsplNextBand;
  PFN_DsplBeginPath DsplBeginPath;
  PFN_DsplEndPath DsplEndPath;
  PFN_DsplTextRect DsplTextRect16;
  PFN_DsplTextRect DsplTextRect32;
  PFN_DsplGlyph DsplGlyph16;
  PFN_DsplGlyph DsplGlyph32;
  PFN_DsplFreeGlyph DsplFreeGlyph;
  PFN_DsplDrawOutput DsplDrawOutput;
  PFN_DsplImage DsplImageA;
  PFN_DsplImage DsplImageB;
  PFN_DsplBandPage DsplBandPage;
  PFN_DsplClip DsplClip;
  PFN_DsplSetState DsplSetPen;
  PFN_DsplSetState DsplSetBrush;
  PFN_DsplSetState DsplSetTextColor;
  PFN_DsplSetState DsplSetMix;
  PFN_DsplPageHook DsplPageHook;
  uint32_t glyphEntryLimit;
  uint32_t glyphByteLimit;
  uint32_t glyphReserved;
  uint32_t maxGlyphWidth;
  uint32_t maxGlyphHeight;
  GlyphCache* glyphCache;
};

#define JCR_BANDED 0x00020000u
#define JCR_COLOUR_CHECK 0x10000000u
#define JCR_SHEET_COLOUR 0x20000000u

struct JobContext {
  BYTE docHeader[1200];
  void* channel;
  DWORD pageCount;
  HMODULE resourceModule;
  HMODULE rasterEngineModule;
  HMODULE patternModule;
  PageModuleTable* pageModuleTable[4];
  DWORD renderFlags;
  DWORD optionFlags;
  void* extension;
  HMODULE pageModuleLibrary[4];
  LONG currentRow;
  DWORD currentSlot;
  PageJournal* slotJournal[4];
  GlyphIndex* glyphIndex;
  HANDLE slotHeap;
  HANDLE pageHeap;
  HANDLE objectHeap;
  LONG pathDepth;
  LONG penHalfWidth;
  void* openPath;
  DWORD pathState;
  RECT pathBounds;
  DWORD boundedCount;
  DWORD bandCount;
  DWORD moduleWordA;
  DWORD moduleWordB;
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
  BYTE* slotBase[4];
};
#endif
