// Entry points of the progress meter, bound by ordinal.
#include "platform/base/kvbase.h"
#include "platform/modules/kvmodules.h"

extern "C" {
// C linkage carries no parameter types, so a signature changed here but not in kvprog.cpp still
// links and goes wrong only at the call.
DWORD PMInit(LPCSTR printer, LPCSTR port, DWORD a, DWORD b);
void PMTerm(DWORD session);
DWORD PMOpen(DWORD session, DWORD one, const DWORD* jobId);
void PMClose(DWORD session, DWORD meter);
void PMSetItem(DWORD session, DWORD meter, DWORD item, const void* value);
DWORD PMUpdateItem(DWORD session, DWORD meter, DWORD item, DWORD one);
// Returns 1 after copying four bytes to value, or 0 if value is null or size is below 4; got may
// be null.
DWORD PMGetItem(DWORD session, DWORD meter, DWORD item, void* value, DWORD size, DWORD* got);
}

KV_EXPORT_TABLE(KV_EXPORT_ENTRY(1, PMInit), KV_EXPORT_ENTRY(2, PMTerm), KV_EXPORT_ENTRY(100, PMOpen),
                KV_EXPORT_ENTRY(101, PMClose), KV_EXPORT_ENTRY(200, PMSetItem), KV_EXPORT_ENTRY(201, PMUpdateItem),
                KV_EXPORT_ENTRY(202, PMGetItem));
