// Global memory and private heaps.
//
// Global (and local) blocks live in one process-wide handle table. A fixed
// block's handle is its address; a moveable block has a handle of its own,
// and GlobalLock gives its address, which stays the same while the block is
// locked. Private heaps keep their blocks, honour a maximum size (0 means the
// heap grows without limit) and free everything when destroyed.
//
// Tests count the live blocks of each kind and can make the N-th allocation
// fail (kvmemory_control.h), so that every caller's clean-up path can be
// reached; the platform's other allocators (the engine's pool memory) share
// the same knob.
#pragma once

#include "platform/base/kvbase.h"

// Global and local memory flags.
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_NOCOMPACT 0x0010u
#define GMEM_NODISCARD 0x0020u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_MODIFY 0x0080u
#define GMEM_DISCARDABLE 0x0100u
#define GMEM_NOT_BANKED 0x1000u
#define GMEM_SHARE 0x2000u
#define GMEM_DDESHARE 0x2000u
#define GMEM_LOWER GMEM_NOT_BANKED
#define GMEM_VALID_FLAGS 0x7F72u
#define GMEM_INVALID_HANDLE 0x8000u
#define GMEM_DISCARDED 0x4000u
#define GMEM_LOCKCOUNT 0x00FFu
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

#define LMEM_FIXED 0x0000u
#define LMEM_MOVEABLE 0x0002u
#define LMEM_NOCOMPACT 0x0010u
#define LMEM_NODISCARD 0x0020u
#define LMEM_ZEROINIT 0x0040u
#define LMEM_MODIFY 0x0080u
#define LMEM_DISCARDABLE 0x0F00u
#define LMEM_DISCARDED 0x4000u
#define LMEM_INVALID_HANDLE 0x8000u
#define LMEM_LOCKCOUNT 0x00FFu
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// Heap flags.
#define HEAP_NO_SERIALIZE 0x00000001u
#define HEAP_GROWABLE 0x00000002u
#define HEAP_GENERATE_EXCEPTIONS 0x00000004u
#define HEAP_ZERO_MEMORY 0x00000008u
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010u
#define HEAP_CREATE_ENABLE_EXECUTE 0x00040000u

#ifndef ERROR_DISCARDED
#define ERROR_DISCARDED 157L
#endif
#ifndef ERROR_NOT_LOCKED
#define ERROR_NOT_LOCKED 158L
#endif

typedef struct _MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  SIZE_T dwTotalPhys;
  SIZE_T dwAvailPhys;
  SIZE_T dwTotalPageFile;
  SIZE_T dwAvailPageFile;
  SIZE_T dwTotalVirtual;
  SIZE_T dwAvailVirtual;
} MEMORYSTATUS, *LPMEMORYSTATUS;

typedef struct _MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;

// Global memory.
KVAPI HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
KVAPI HGLOBAL WINAPI GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
KVAPI HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);
KVAPI LPVOID WINAPI GlobalLock(HGLOBAL hMem);
KVAPI BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
KVAPI HGLOBAL WINAPI GlobalHandle(LPCVOID pMem);
KVAPI SIZE_T WINAPI GlobalSize(HGLOBAL hMem);
KVAPI UINT WINAPI GlobalFlags(HGLOBAL hMem);
KVAPI void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer);
KVAPI BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer);

// Local memory: the same table, counted apart.
KVAPI HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
KVAPI HLOCAL WINAPI LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags);
KVAPI HLOCAL WINAPI LocalFree(HLOCAL hMem);
KVAPI LPVOID WINAPI LocalLock(HLOCAL hMem);
KVAPI BOOL WINAPI LocalUnlock(HLOCAL hMem);
KVAPI HLOCAL WINAPI LocalHandle(LPCVOID pMem);
KVAPI SIZE_T WINAPI LocalSize(HLOCAL hMem);
KVAPI UINT WINAPI LocalFlags(HLOCAL hMem);

// Private heaps. Every heap is serialised; HEAP_NO_SERIALIZE and
// HEAP_GENERATE_EXCEPTIONS are accepted and ignored.
KVAPI HANDLE WINAPI HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize);
KVAPI BOOL WINAPI HeapDestroy(HANDLE hHeap);
KVAPI LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
KVAPI LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
KVAPI BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
KVAPI SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);
KVAPI SIZE_T WINAPI HeapCompact(HANDLE hHeap, DWORD dwFlags);
KVAPI BOOL WINAPI HeapValidate(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);
KVAPI HANDLE WINAPI GetProcessHeap(void);
