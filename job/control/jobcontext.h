// The job context of the job control: one per document, from JCStartDoc to
// JCEndDoc or JCAbortDoc. The page modules read and write it too.
#pragma once

#include <atomic>
#include <cstdint>

#include <windows.h>

#include "job/control/pagemodule.h"

class PPSMSharedMemory;
class PageJournal;
class GlyphIndex;

// Size of the document header copy at the start of the context.
inline constexpr DWORD kJcDocHeaderSize = 1200;
// The header's fixed part, and the offset of the u16 that gives the size of
// the private devmode part that follows it.
inline constexpr DWORD kJcDocFixedSize = 640;
inline constexpr DWORD kJcPrivateSizeOffset = 640;
inline constexpr DWORD kJcPrivateMax = kJcDocHeaderSize - kJcDocFixedSize;  // 560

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
#define JCE_BLANK_SCAN 0x00000100u
#define JCE_REPORTED 0x80000000u

// Message codes of the message program.
#define JC_MSG_MEMORY 21002
#define JC_MSG_TEMPFILE 21003
#define JC_MSG_DATA 21004
#define JC_MSG_OUTPUT 21006

// Page-module rows.
#define JC_ROW_PRN_PAGE 0
#define JC_ROW_DRV_PAGE 1
#define JC_ROW_PRN_MONO 2
#define JC_ROW_DRV_MONO 3

struct JobContext {
  BYTE docHeader[kJcDocHeaderSize];  // copy of the document header, edited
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
  // A cancel request that a preview render takes from another thread, or
  // NULL (the print path polls the preview memory instead).
  const std::atomic<bool>* cancelSource;
};

// Header fields the job control reads (byte offsets in docHeader).
namespace jch {
inline constexpr DWORD kPrinterId = 0;
inline constexpr DWORD kPaperCode = 2;
inline constexpr DWORD kPrintableWidth = 4;
inline constexpr DWORD kPrintableHeight = 8;
inline constexpr DWORD kSheetWidth = 12;
inline constexpr DWORD kSheetHeight = 16;
inline constexpr DWORD kGlyphCapacity = 28;
inline constexpr DWORD kOrientation = 36;
inline constexpr DWORD kColorMode = 44;
inline constexpr DWORD kGlyphReset = 50;
inline constexpr DWORD kDataFile = 56;  // char[260]
inline constexpr DWORD kDataFileSize = 260;
inline constexpr DWORD kFamily = 646;
inline constexpr DWORD kResolutionX = 652;
inline constexpr DWORD kResolutionY = 654;
inline constexpr DWORD kLayoutFlags = 658;
inline constexpr DWORD kNupCode = 682;
inline constexpr DWORD kOrderCode = 684;
inline constexpr DWORD kBindEdge2 = 686;
inline constexpr DWORD kBindEdge = 688;
inline constexpr DWORD kMonoBits = 700;
inline constexpr DWORD kBlankBits = 701;
inline constexpr DWORD kPageHookMode = 702;
inline constexpr DWORD kEnhanceMode = 776;
inline constexpr DWORD kColorSetting = 780;
inline constexpr DWORD kStampRender = 802;
inline constexpr DWORD kStampBits = 804;
inline constexpr DWORD kStampColor = 1072;
inline constexpr DWORD kStampColorUsed = 1082;
inline constexpr DWORD kExFlags = 1120;
inline constexpr DWORD kPosterCode = 1124;
inline constexpr DWORD kPosterOverlap = 1132;
}  // namespace jch

inline WORD JcHeaderU16(const JobContext* c, DWORD offset) {
  return static_cast<WORD>(c->docHeader[offset] | (c->docHeader[offset + 1] << 8));
}
inline DWORD JcHeaderU32(const JobContext* c, DWORD offset) {
  return static_cast<DWORD>(c->docHeader[offset]) | (static_cast<DWORD>(c->docHeader[offset + 1]) << 8) |
         (static_cast<DWORD>(c->docHeader[offset + 2]) << 16) | (static_cast<DWORD>(c->docHeader[offset + 3]) << 24);
}
inline void JcSetHeaderU16(JobContext* c, DWORD offset, WORD v) {
  c->docHeader[offset] = static_cast<BYTE>(v);
  c->docHeader[offset + 1] = static_cast<BYTE>(v >> 8);
}
inline void JcSetHeaderU32(JobContext* c, DWORD offset, DWORD v) {
  for (int i = 0; i < 4; ++i) c->docHeader[offset + i] = static_cast<BYTE>(v >> (8 * i));
}
// The printer data file named by the header (always NUL-terminated).
inline LPCSTR JcDataFile(const JobContext* c) { return reinterpret_cast<LPCSTR>(c->docHeader + jch::kDataFile); }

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
