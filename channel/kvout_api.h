// The channel's operations (both builds).
#pragma once

#include "channel/kvout.h"

extern "C" {
SHORT KVOUTStartPrinter(const KVOUTREQ* request, KVOUTCHNL** channel);
SHORT KVOUTEndPrinter(KVOUTCHNL* channel);
SHORT KVOUTAbortPrinter(KVOUTCHNL* channel);
DWORD KVOUTWriteBYTE(KVOUTCHNL* channel, const void* data, DWORD count);
DWORD KVOUTWriteStr(KVOUTCHNL* channel, const char* text);
DWORD KVOUTWriteChar(KVOUTCHNL* channel, DWORD byte);
DWORD KVOUTPrintf(KVOUTCHNL* channel, const char* format, ...);
DWORD KVOUTFlushPrinter(KVOUTCHNL* channel);
DWORD KVOUTStartPhyPage(KVOUTCHNL* channel);
DWORD KVOUTEndPhyPage(KVOUTCHNL* channel);
DWORD KVOUTSetSpoolType(DWORD spoolType);
}

// The module-wide spool type word of the kernel build (for its tests).
DWORD KvOutSpoolType();
