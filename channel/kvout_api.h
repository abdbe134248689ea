// The channel's operations (both builds).
#pragma once

#include "contracts/kvout.h"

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

// The framed packet walk: packets are a 16-bit little-endian header (low 15
// bits the payload length) and their payload; a zero where a header is due
// is a 4-byte marker. Only payloads are emitted. The state carries a packet's
// remaining bytes and up to three bytes of a header or marker that the input
// cut, so the walk can go on with the next input.
struct KvFrameState {
  DWORD packetLeft;
  BYTE carry[4];
  DWORD carryCount;
};
typedef bool (*KvFrameEmit)(void* context, const BYTE* data, DWORD count, DWORD* written);
bool KvFramedWalk(KvFrameState* state, const BYTE* data, DWORD count, KvFrameEmit emit, void* context);

// The module-wide spool type word of the kernel build (for its tests).
DWORD KvOutSpoolType();
