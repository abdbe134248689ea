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
