// The spooler's entry points of the job handler.
#pragma once

#include "platform/base/kvbase.h"

#include "spool/spljob.h"

// How long the end of a document waits for a preview program that was
// asked for but never showed up, and how long closing waits for a thread.
inline constexpr DWORD kPreviewStartLimit = 60000;
inline constexpr DWORD kCloseJoinLimit = 30000;

extern "C" {
HANDLE WINAPI DrvSplStartDoc(HANDLE printer, DWORD jobId);
BOOL WINAPI DrvSplWritePrinter(HANDLE job, LPVOID buffer, DWORD count, LPDWORD consumed);
BOOL WINAPI DrvSplStartPage(HANDLE job);
BOOL WINAPI DrvSplEndPage(HANDLE job);
void WINAPI DrvSplEndDoc(HANDLE job);
void WINAPI DrvSplClose(HANDLE job);
void WINAPI DrvSplAbort(HANDLE job);
}

BOOL InitDevmode(SplJob* job, const uint8_t* record, DWORD privateSize, bool first);
void SplReleaseJob(SplJob* job);
