// The last-error slot: one per thread, shared by every module of the process
// because they all link this one platform library.
#include "platform/base/kvbase.h"

namespace {
thread_local DWORD t_lastError = 0;
}

KVAPI DWORD WINAPI GetLastError(void) { return t_lastError; }

KVAPI void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }
