// The boundary between the preview program and the preview window module:
// the window module's three exports, the messages the program sends to the
// preview window, and the callback table through which the window reads
// pages, renders sheets and gives the user's answer. Both sides use exactly
// these types.
#pragma once

#include <windows.h>

#include "contracts/jcentry.h"

// Posted: wParam = sheets announced so far (1, 2, ...), lParam = 0; with
// wParam = lParam = PREVIEW_SHEETS_ALL every sheet has been announced.
#define WM_PREVIEW_SHEETS (WM_USER + 10)
// Sent: the job has started printing or was closed; the window closes.
#define WM_PREVIEW_CLOSE (WM_USER + 21)
#define PREVIEW_SHEETS_ALL 0xFFFFFFFFu

// Sizes of the records that cross the table.
#define PV_PATHS_SIZE (4 * MAX_PATH)   // watermark file, watermark library, UI resources, help file
#define PV_DRVDATA_SIZE 1608           // a job's driver-data block
#define PV_PAGEDATA_WORDS 44           // a sheet's page data
#define PV_PAGERECT_WORDS 9
#define PV_WATERSET_SIZE 810           // a record of the watermark file

// A list of the window module's own job-control handles, opaque to it.
struct PvHandleSet;

extern "C" {
typedef LONG (*PFN_PvSetAnswer)(PvHandleSet* set, LONG answer);  // 0 cancel, 1 print
typedef BOOL (*PFN_PvGetPaths)(PvHandleSet* set, LPSTR paths);
typedef BOOL (*PFN_PvGetDriverData)(PvHandleSet* set, LPVOID buffer);
typedef BOOL (*PFN_PvGetPageData)(PvHandleSet* set, DWORD sheet, LONG* record);
typedef BOOL (*PFN_PvSetPagePrint)(PvHandleSet* set, DWORD sheet, DWORD print);
typedef LONG (*PFN_PvGetObjectCount)(PvHandleSet* set, DWORD sheet);
typedef BOOL (*PFN_PvGetObjectList)(PvHandleSet* set, DWORD sheet, DWORD* count, DWORD* list);
typedef BOOL (*PFN_PvGetPageRect)(PvHandleSet* set, DWORD sheet, DWORD unused1, DWORD unused2, LONG* rect);
typedef LONG (*PFN_PvReserved)(PvHandleSet* set);
typedef BOOL (*PFN_PvGetWatermark)(PvHandleSet* set, LPVOID waterset);
typedef BOOL (*PFN_PvSetWatermark)(PvHandleSet* set, LPCVOID waterset);
// The scale is in 1/10000.
typedef BOOL (*PFN_PvRenderRect)(PvHandleSet* set, DWORD sheet, DWORD reserved, const JcpRenderTarget* target,
                                 LONG left, LONG top, LONG right, LONG bottom, LONG scale);
typedef BOOL (*PFN_PvCreateHandleSet)(PvHandleSet* set, PvHandleSet** created);
typedef BOOL (*PFN_PvFreeHandleSet)(PvHandleSet* set);
typedef void (*PFN_PvCancelRender)(PvHandleSet* set);
typedef BOOL (*PFN_PvIsRendering)(PvHandleSet* set, DWORD* progress);
typedef BOOL (*PFN_PvGetPageDriverData)(PvHandleSet* set, DWORD sheet, LPVOID buffer);
typedef BOOL (*PFN_PvRenderRectEx)(PvHandleSet* set, DWORD sheet, DWORD reserved, const JcpRenderTarget* target,
                                   LONG left, LONG top, LONG right, LONG bottom, LONG scale, DWORD wholePoster);
}

struct PreviewCallbacks {
  void* reserved;
  PFN_PvSetAnswer PvSetAnswer;
  PFN_PvGetPaths PvGetPaths;
  PFN_PvGetDriverData PvGetDriverData;
  PFN_PvGetPageData PvGetPageData;
  PFN_PvSetPagePrint PvSetPagePrint;
  PFN_PvGetObjectCount PvGetObjectCount;
  PFN_PvGetObjectList PvGetObjectList;
  PFN_PvGetPageRect PvGetPageRect;
  PFN_PvReserved PvReserved;
  PFN_PvGetWatermark PvGetWatermark;
  PFN_PvSetWatermark PvSetWatermark;
  PFN_PvRenderRect PvRenderRect;
  PFN_PvCreateHandleSet PvCreateHandleSet;
  PFN_PvFreeHandleSet PvFreeHandleSet;
  PFN_PvCancelRender PvCancelRender;
  PFN_PvIsRendering PvIsRendering;
  PFN_PvGetPageDriverData PvGetPageDriverData;
  PFN_PvRenderRectEx PvRenderRectEx;
};
static_assert(sizeof(PreviewCallbacks) == 19 * sizeof(void*));

// The window module's exports, looked up by name.
extern "C" {
typedef DWORD (*PFN_GetDLLVersion)(void);
// Creates the preview window on the calling thread; its handle, or NULL.
typedef HWND (*PFN_InitPreview)(DWORD zero, const PreviewCallbacks* callbacks, LONG watermarkSupport);
// Runs the window until it closes.
typedef void (*PFN_StartPreview)(void);
}
