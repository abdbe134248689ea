// The output channel: a buffered byte channel to the print spooler, built
// once for user mode (kvoutu, sink WritePrinter) and once for kernel mode
// (kvoutk, sink EngWritePrinter).
#pragma once

#include "platform/base/kvbase.h"

struct KVOUTCHNL;

// Open request, zero-filled by the caller.
struct KVOUTREQ {
  DWORD flags;  // bit 0 framed (physical-page) mode; bit 1 bytes go to the printer
  DWORD reserved0[2];
  HANDLE hPrinter;
  DWORD reserved1[4];
};
constexpr DWORD KVOUTREQ_FRAMED = 0x1;
constexpr DWORD KVOUTREQ_PRINTER = 0x2;

// Channel state bits.
constexpr DWORD KVOUT_HEALTHY = 0x00000001;
constexpr DWORD KVOUT_PRINTER_ON = 0x40000000;
constexpr DWORD KVOUT_FRAMED = 0x80000000;

constexpr DWORD KVOUT_USER_BUFFER = 4096;
constexpr DWORD KVOUT_KERNEL_BUFFER = 2048;

// Results of starting and ending.
constexpr SHORT KVOUT_OK = 1;
constexpr SHORT KVOUT_NO_PRINTER = -1;
constexpr SHORT KVOUT_NO_MEMORY = -5;
constexpr SHORT KVOUT_END_FAILED = -1;

typedef SHORT (*PFN_KVOUTStartPrinter)(const KVOUTREQ* request, KVOUTCHNL** channel);
typedef SHORT (*PFN_KVOUTEndPrinter)(KVOUTCHNL* channel);
typedef SHORT (*PFN_KVOUTAbortPrinter)(KVOUTCHNL* channel);
typedef DWORD (*PFN_KVOUTWriteBYTE)(KVOUTCHNL* channel, const void* data, DWORD count);
typedef DWORD (*PFN_KVOUTWriteStr)(KVOUTCHNL* channel, const char* text);
typedef DWORD (*PFN_KVOUTWriteChar)(KVOUTCHNL* channel, DWORD byte);
typedef DWORD (*PFN_KVOUTPrintf)(KVOUTCHNL* channel, const char* format, ...);
typedef DWORD (*PFN_KVOUTFlushPrinter)(KVOUTCHNL* channel);
typedef DWORD (*PFN_KVOUTStartPhyPage)(KVOUTCHNL* channel);
typedef DWORD (*PFN_KVOUTEndPhyPage)(KVOUTCHNL* channel);
typedef DWORD (*PFN_KVOUTSetSpoolType)(DWORD spoolType);
// A user of the channel may take over the sink: hook(context, bytes, n, written).
typedef BOOL (*PFN_KVOUTWriteHook)(void* context, const void* data, DWORD count, DWORD* written);

struct KVOUTCHNL {
  HANDLE hPrinter;
  DWORD bufferSize;
  DWORD buffered;
  DWORD reserved0;
  BYTE* buffer;
  DWORD state;
  PFN_KVOUTStartPrinter KVOUTStartPrinter;
  PFN_KVOUTEndPrinter KVOUTEndPrinter;
  PFN_KVOUTAbortPrinter KVOUTAbortPrinter;
  PFN_KVOUTWriteBYTE KVOUTWriteBYTE;
  PFN_KVOUTWriteStr KVOUTWriteStr;
  PFN_KVOUTWriteChar KVOUTWriteChar;
  PFN_KVOUTPrintf KVOUTPrintf;
  PFN_KVOUTFlushPrinter KVOUTFlushPrinter;
  BYTE reserved1[32];
  PFN_KVOUTWriteHook writeHook;
  void* writeHookContext;
  HANDLE hCapture;
  PFN_KVOUTStartPhyPage KVOUTStartPhyPage;
  PFN_KVOUTEndPhyPage KVOUTEndPhyPage;
  DWORD packetLeft;
  // Framed mode: bytes of a packet header or marker that a flush cut.
  BYTE frameCarry[4];
  DWORD frameCarryCount;
  BYTE reserved2[32];
};

// Kernel-module table indices of kvoutk.
enum KvOutIndex {
  KVOUT_INDEX_START = 0,
  KVOUT_INDEX_END = 1,
  KVOUT_INDEX_ABORT = 2,
  KVOUT_INDEX_WRITEBYTE = 3,
  KVOUT_INDEX_WRITESTR = 4,
  KVOUT_INDEX_WRITECHAR = 5,
  KVOUT_INDEX_FLUSH = 6,
  KVOUT_INDEX_PRINTF = 7,
  KVOUT_INDEX_SETSPOOLTYPE = 10,
};
