// Records that the printer-interface library's CreateStruct hands to the
// page module, which passes them on to the band-output module (in memory
// only), and the types the page module binds CreateStruct and DestroyStruct
// with.
#pragma once

#include "common/devmode/kvdevmode.h"
#include "platform/base/kvbase.h"

struct tagPRTSTRUCT3 {
  WORD version;
  LONG seven;
  LONG printFormat;
  LONG resolutionX, resolutionY;
  LONG outResolutionX, outResolutionY;
  LONG paperWidth, paperLength;
  LONG printWidth1, printLength1;
  LONG printWidth2, printLength2;
  LONG leftShift;
  LONG topMargin;
  LONG mediaCode;
  LONG htBits;
  LONG copies;
  DWORD weaveOption;
  DWORD exOption;
  LONG reserved80;
  LONG sourceId;
  LONG paperId;
  WORD weaveId;
};
struct tagOPTION {
  char* halftoneModule;        // 260-byte block
  char* weaveModule;           // 260-byte block
  char** resourceNames;        // n pointers, then n strings of 260 bytes
  LONG resourceCount;
  ULONG_PTR value;
  ULONG_PTR value2;
};

typedef LPVOID(WINAPI* PFN_CreateStruct)(DWORD kind, tagKVDEVMODE* devmode, LPCSTR dataFile, LPCSTR printerName,
                                         ULONG_PTR value, ULONG_PTR* pair);
typedef BOOL(WINAPI* PFN_DestroyStruct)(DWORD kind, LPVOID record);
