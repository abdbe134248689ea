// The preview interface of the job control: a preview handle owns a private
// job context built from the job's own devmode file, an index file that maps
// sheet numbers to page files, and the page module's preview entries.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include <windows.h>

#include "common/splfiles/splfiles.h"
#include "contracts/jcentry.h"
#include "contracts/jobdata.h"
#include "job/control/jobcontext.h"

class PageJournal;

// The printer-interface library's job data, bound by name. The records are
// the library's; the preview reads them as bytes at their fixed offsets
// and binds the entries with the library's own types.
struct tagKVDEVMODE;
// The ink-jet devmode that the devmode file's private part holds.
inline constexpr DWORD kJcpInkjetDevmodeSize = 578;

// One entry of the preview index file, after the magic. The path is the
// full page-file path (the page records carry paths of up to 259
// characters).
struct KV_PACKED JcpIndexEntry {
  uint32_t sheetNumber;
  char path[MAX_PATH];
  uint32_t blank;
};
KV_CHECK_SIZE(JcpIndexEntry, 268);

// The locks and files a primary handle shares with its duplicates.
struct JcpShared {
  std::mutex indexLock;   // the index file and every page-file edit
  std::mutex renderLock;  // rendering and page-data computation
  HANDLE indexFile = INVALID_HANDLE_VALUE;
  char indexPath[MAX_PATH] = {};
};

struct JcpHandle {
  SplStampBlock stamp;  // stamp block of the first analysed page
  char pageDirectory[MAX_PATH];
  DWORD flags;  // JCPH_*
  DWORD pagesInSheet;
  DWORD lastSheet;
  DWORD pagesPerSheet;  // 0 until the first page's devmode was read
  DWORD tileCount;
  BYTE* privatePart;  // owned by the primary handle
  DWORD privateSize;
  WORD orientation;  // document orientation before layout rotation
  HMODULE pageModule;
  JobContext* context;
  PFN_UMRPStart start;
  PFN_UMRPEnd end;
  PFN_UMRPRect startRect;
  PFN_UMRPRect endRect;
  char interfaceLibrary[MAX_PATH];
  LONG margins[4];
  LONG edgeOffset;
  JcpShared* shared;
  // A duplicate's resource, raster engine and pattern modules as copied; the
  // ones it loads itself later are its own.
  HMODULE copiedModules[3];
  // Set by JCPCancelRender, cleared when a render starts.
  std::atomic<bool> cancel;
  // The parsed journal of each sheet slot and its page file, kept between
  // renders while the slot holds the same page: zooming and scrolling a
  // sheet parse each page once. Their objects live in the context's page
  // heap, their glyphs in its glyph index; all go together.
  PageJournal* cached[4];
  char cachedNames[4][MAX_PATH];
  // Pages that renders have parsed.
  DWORD parses;
  // The current render, for JCPGetRenderProgress on another thread: its
  // slots (0 when nothing renders), the slots played, whether the slot
  // playing is parsed by this render, and the last pair reported (done in
  // the high word, total in the low one).
  std::atomic<DWORD> renderSlots;
  std::atomic<DWORD> slotsDone;
  std::atomic<bool> slotParsing;
  std::atomic<uint64_t> reported;
};

#define JCPH_DUPLICATE 0x1u
#define JCPH_FIRST_PAGE 0x2u

// Checks a page-file header before the file is used or edited: the magic, a
// whole header, a devmode name that is a bare file name.
bool JcpPageHeaderValid(const SplPageHeader& header, DWORD fileSize);
// Reads the entries of the handle's index file (false when unreadable).
bool JcpReadIndex(JcpHandle* handle, JcpIndexEntry** entries, DWORD* count);

extern "C" {
#define KV_JCP_DECLARE(name, ordinal, result, parameters) result name parameters;
KV_JCP_ENTRIES(KV_JCP_DECLARE)
#undef KV_JCP_DECLARE
}  // extern "C"

// True when the page file exists and its header passes JcpPageHeaderValid.
bool JcpCheckPageFile(LPCSTR path);

// The sheet's entries in the index, in order (at most `max`); the tile
// index of the first. False when the sheet is not in the index.
bool JcpSheetEntries(JcpHandle* handle, DWORD sheet, JcpIndexEntry* out, DWORD max, DWORD* count, DWORD* tile);
// Lets go of the handle's cached journals, the page heap that holds their
// objects and the glyph index that holds their glyphs.
void JcpDropCachedJournals(JcpHandle* handle);
// Poster overlap margins m1 and m2 of a preview document.
void JcpPosterMargins(const JobContext* context, LONG* m1, LONG* m2);
