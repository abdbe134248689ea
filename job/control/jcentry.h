// The job control's entry points as other modules bind them by ordinal:
// 1 JCStartDoc, 2 JCEndDoc, 3 JCAbortDoc, 4 JCSendPage. The context and the
// preview memory cross the module boundary as plain addresses; both sides
// call and define the entries with exactly these types.
#pragma once

#include "platform/base/kvbase.h"

typedef void* (*PFN_JCStartDoc)(void* docHeader, void* privatePart, void* channel, void* preview, DWORD flags);
typedef BOOL (*PFN_JCEndDoc)(void* context);
typedef BOOL (*PFN_JCAbortDoc)(void* context);
typedef BOOL (*PFN_JCSendPage)(void* context, LPCSTR pagePath, DWORD deleteFlag, DWORD tileMask);

// The preview interface, bound by name by the preview program. Its records
// are declared in jcp.h; the program needs only these types.
struct JcpHandle;
struct JcpModulePaths;
struct JcpWatermark;
struct JcpRenderTarget;
extern "C" {
typedef JcpHandle* (*PFN_JCPInit)(const JcpModulePaths* paths);
typedef void (*PFN_JCPFree)(JcpHandle* handle);
typedef BOOL (*PFN_JCPDuplicateHandle)(JcpHandle* handle, JcpHandle** copy);
typedef DWORD (*PFN_JCPAnalyzePage)(JcpHandle* handle, LPCSTR pagePath);
typedef BOOL (*PFN_JCPGetPageData)(JcpHandle* handle, DWORD sheet, LONG* record);
typedef BOOL (*PFN_JCPGetObjectCount)(JcpHandle* handle, DWORD any);
typedef BOOL (*PFN_JCPGetObjectList)(JcpHandle* handle, DWORD any, DWORD* out);
typedef BOOL (*PFN_JCPGetObject)(JcpHandle* handle, DWORD a, DWORD b, DWORD c, DWORD d);
typedef BOOL (*PFN_JCPSetObject)(JcpHandle* handle, DWORD a, DWORD b, DWORD c);
typedef BOOL (*PFN_JCPGetWatermark)(JcpHandle* handle, JcpWatermark* record);
typedef BOOL (*PFN_JCPSetWatermark)(JcpHandle* handle, const JcpWatermark* record);
typedef BOOL (*PFN_JCPGetPagePrint)(JcpHandle* handle, DWORD sheet, DWORD* print);
typedef BOOL (*PFN_JCPSetPagePrint)(JcpHandle* handle, DWORD sheet, DWORD print);
typedef BOOL (*PFN_JCPRenderRect)(JcpHandle* handle, DWORD sheet, const JcpRenderTarget* target, DWORD unused,
                                  LONG left, LONG top, LONG right, LONG bottom, float scale);
typedef BOOL (*PFN_JCPRenderRectEx)(JcpHandle* handle, DWORD sheet, const JcpRenderTarget* target, DWORD unused,
                                    LONG left, LONG top, LONG right, LONG bottom, float scale, DWORD wholePoster);
typedef void (*PFN_JCPCancelRender)(JcpHandle* handle);
typedef BOOL (*PFN_JCPGetRenderProgress)(JcpHandle* handle, DWORD* pair);
}
