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
