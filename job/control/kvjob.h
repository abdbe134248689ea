// Entry points of the job control library kvjob, and the common operations
// it shares with the page module.
#pragma once

#include <windows.h>

#include "job/control/jobcontext.h"

extern "C" {

// Ordinal 1. `header` is the 1200-byte document header; its printer data
// file path (byte 56) is the installed driver's, written by the spooler side
// (the modules and programs that kvjob starts are named by that file's keys).
// `extension` is the ink-jet devmode or NULL; `flags` bits 0 to 3 are passed
// on to the page module.
JobContext* JCStartDoc(void* header, void* extension, void* channel, PPSMSharedMemory* previewMemory, DWORD flags);
// Ordinal 2: prints what is pending and frees the context.
BOOL JCEndDoc(JobContext* context);
// Ordinal 3: the same on the abort path.
BOOL JCAbortDoc(JobContext* context);
// Ordinal 4: one stored page. Nonzero to go on, 0 when the job is to be
// cancelled.
BOOL JCSendPage(JobContext* context, LPCSTR pageFile, DWORD deleteFlag, DWORD tileMask);

// A copy of resource (id, type) of a module in zero-filled fixed global
// memory, or NULL. Freed with KVFreeResource.
LPVOID KVLoadResource(HMODULE module, WORD id, WORD type);
BOOL KVFreeResource(LPVOID copy);
// The resource module named by key 1 of the data file, or NULL.
HMODULE KVLoadResourceModule(LPCSTR dataFile);
void KVFreeResourceModule(HMODULE module);
// Height << 16 | width of a string in a device font scaled to one target
// (exactly one of the two is nonzero), or 0.
DWORD KVGetTextExtent(HMODULE module, WORD metricsId, DWORD targetWidth, DWORD targetHeight, LPCSTR text,
                      LPBYTE charSet, LPWORD singleWidth, LPWORD doubleWidth);

}  // extern "C"
