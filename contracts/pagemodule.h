// The page module's function table: the contract between the job control and
// every page module it binds (the page module and the outside page
// modules of the page-printer rows).
//
// A page module's export ordinal 1 receives the JobContext, allocates its
// table (a block that begins with PageModuleTable and continues with the
// module's own state), stores it in its row's cell of
// JobContext::pageModuleTable and returns nonzero. The job control then calls
// the slots below; every slot takes the JobContext first and finds the table
// through it. Slots answer nonzero for success and 0 for failure.
#pragma once

#include <cstdint>

#include <windows.h>

#include "common/modname/kvmodname.h"

struct JobContext;
class GlyphCache;

// Results of DsplNextBand.
#define DSPL_MORE_BANDS 1
#define DSPL_LAST_BAND 2

// The pair that DsplStartPage writes: rows of one band unit, and the number
// of units per band.
struct DsplBandSize {
  DWORD unitRows;
  DWORD unitsPerBand;
};

typedef BOOL (*PFN_DsplStartDoc)(JobContext* context);
typedef BOOL (*PFN_DsplEndDoc)(JobContext* context);
typedef BOOL (*PFN_DsplAbortDoc)(JobContext* context);
// Returns the band count of the page (0 on failure).
typedef DWORD (*PFN_DsplStartPage)(JobContext* context, DsplBandSize* bandSize);
typedef BOOL (*PFN_DsplEndPage)(JobContext* context);
// Fills the band rectangle; returns DSPL_MORE_BANDS, DSPL_LAST_BAND or 0.
typedef DWORD (*PFN_DsplNextBand)(JobContext* context, RECT* band, DWORD units);
// Path and clip records: the record as it lies in the page journal.
typedef BOOL (*PFN_DsplBeginPath)(JobContext* context, const BYTE* record);
typedef BOOL (*PFN_DsplEndPath)(JobContext* context, const BYTE* record);
// Text: the record, its extra block, opaque part and glyph run (NULL when
// absent).
typedef BOOL (*PFN_DsplTextRect)(JobContext* context, const BYTE* record, const BYTE* extra, const BYTE* opaque,
                                 const BYTE* glyphRun);
// Glyphs: the record head and the glyph payload (JnlGlyphHeader and bits).
// The payload's id word carries the cache entry (0: draw without keeping;
// bit 15: the module holds the glyph already).
typedef BOOL (*PFN_DsplGlyph)(JobContext* context, const BYTE* record, BYTE* glyph);
// Drops the glyph the module keeps in cache entry `slot` (1-based). The
// job control passes no record.
typedef BOOL (*PFN_DsplFreeGlyph)(JobContext* context, const BYTE* record, DWORD slot);
// Path data: the record head and its points.
typedef BOOL (*PFN_DsplDrawOutput)(JobContext* context, const BYTE* record, const BYTE* points);
// Bit-block transfers: the record head, the source bitmap (JnlBitmapHeader,
// table and bits) or NULL, the source rectangle inside the record or NULL,
// the mask bitmap or NULL, the mask origin inside the record or NULL.
typedef BOOL (*PFN_DsplImage)(JobContext* context, const BYTE* record, const BYTE* source, const BYTE* sourceRect,
                              const BYTE* mask, const BYTE* maskOrigin);
// Moves the page's origin to the logical page's offset on the sheet.
typedef BOOL (*PFN_DsplBandPage)(JobContext* context, const POINT* origin);
typedef BOOL (*PFN_DsplClip)(JobContext* context, const BYTE* record);
typedef BOOL (*PFN_DsplSetState)(JobContext* context, const BYTE* record);
// Called with phase 0 at the start and 1 at the end of a logical page.
typedef BOOL (*PFN_DsplPageHook)(JobContext* context, const POINT* origin, DWORD phase);

// Export of a page module's library, looked up by name: stops the band output
// in the middle of a page when the user cancels.
typedef BOOL (*PFN_DsplCancelJob)(JobContext* context);

// Slot numbers, in table order.
enum PageModuleSlot {
  kSlotStartDoc = 0,
  kSlotEndDoc = 1,
  kSlotAbortDoc = 2,
  kSlotStartPage = 3,
  kSlotEndPage = 4,
  kSlotNextBand = 5,
  kSlotBeginPath = 6,
  kSlotEndPath = 7,
  kSlotTextRect16 = 8,
  kSlotTextRect32 = 9,
  kSlotGlyph16 = 10,
  kSlotGlyph32 = 11,
  kSlotFreeGlyph = 12,
  kSlotDrawOutput = 13,
  kSlotImageA = 14,
  kSlotImageB = 15,
  kSlotBandPage = 16,
  kSlotClip = 17,
  kSlotSetPen = 18,
  kSlotSetBrush = 19,
  kSlotSetTextColor = 20,
  kSlotSetMix = 21,
  kSlotPageHook = 22,
  kPageModuleSlots = 23,
};

struct PageModuleTable {
  // The 23 operation slots.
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

  // Data words for the job control.
  uint32_t glyphEntryLimit;  // most glyphs the module keeps realised (500)
  uint32_t glyphByteLimit;   // most bytes of such glyphs (0x500000)
  uint32_t glyphReserved;    // 0
  uint32_t maxGlyphWidth;    // larger glyphs are drawn without caching (248)
  uint32_t maxGlyphHeight;   // (248)
  // Written by the job control: the glyph cache of this table.
  GlyphCache* glyphCache;
  // The module's own state follows in the module's block.
};

// The default data words of the page module.
inline constexpr uint32_t kDsplGlyphEntryLimit = 500;
inline constexpr uint32_t kDsplGlyphByteLimit = 0x500000;
inline constexpr uint32_t kDsplMaxGlyphExtent = 248;

// Key numbers of the page-module rows in the printer data file's user-mode
// section.
inline constexpr WORD kPageModuleRowKeys[4] = {kKeyPrnPageModule, kKeyDrvPageModule, kKeyPrnMonoModule,
                                               kKeyDrvMonoModule};

// The preview entries of the page module, by ordinal: 100 UMRPStart, 101
// UMRPEnd, 102 UMRPStartRect, 103 UMRPEndRect. The rectangle entries take a
// UmrpTarget: the caller's 32-bit bitmap, the rectangle's offset on the sheet
// and the scale.
struct UmrpTarget {
  BYTE* buffer;
  DWORD size;
  LONG xOffset;
  LONG yOffset;
  float scale;
};
typedef BOOL (*PFN_UMRPStart)(JobContext* context);
typedef BOOL (*PFN_UMRPEnd)(JobContext* context);
typedef BOOL (*PFN_UMRPRect)(JobContext* context, void* target);
