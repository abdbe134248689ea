// File mappings and named shared memory.
//
// A mapping is made on an open file (CreateFileA handle) or, with
// INVALID_HANDLE_VALUE, on the paging file: then it is memory of its own,
// zero-filled, and shared between processes when it has a name.
//
// Named mappings (and named mutexes, platform/sync/kvsync.h) are POSIX shared
// memory objects, created owner-only and exclusively, and removed when the
// last process holding them lets go, or when every process holding them has
// died (platform/ipc/kvshm.h tells how names are formed and how holders are
// counted). A name may belong to one kind of object only: a name in use by a
// mutex gives ERROR_INVALID_HANDLE for a mapping, and the other way round.
// A file mapping cannot have a name here (ERROR_NOT_SUPPORTED): mappings
// shared under a name are paging-file mappings.
//
// Views: offsets are multiples of the allocation granularity (64 KiB,
// ERROR_MAPPED_ALIGNMENT otherwise); a view may not reach past the end of
// the mapping (ERROR_ACCESS_DENIED). A view keeps its mapping alive after
// the mapping's handle is closed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/kvbase.h"


#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_WRITECOPY 0x08u
#define SEC_FILE 0x00800000u
#define SEC_IMAGE 0x01000000u
#define SEC_RESERVE 0x04000000u
#define SEC_COMMIT 0x08000000u
#define SEC_NOCACHE 0x10000000u

#define SECTION_QUERY 0x0001u
#define SECTION_MAP_WRITE 0x0002u
#define SECTION_MAP_READ 0x0004u
#define SECTION_MAP_EXECUTE 0x0008u
#define SECTION_EXTEND_SIZE 0x0010u
#define SECTION_ALL_ACCESS \
  (STANDARD_RIGHTS_REQUIRED | SECTION_QUERY | SECTION_MAP_WRITE | SECTION_MAP_READ | SECTION_MAP_EXECUTE | \
   SECTION_EXTEND_SIZE)

#define FILE_MAP_COPY SECTION_QUERY
#define FILE_MAP_WRITE SECTION_MAP_WRITE
#define FILE_MAP_READ SECTION_MAP_READ
#define FILE_MAP_ALL_ACCESS SECTION_ALL_ACCESS

#ifndef ERROR_FILE_INVALID
#define ERROR_FILE_INVALID 1006L
#endif
#ifndef ERROR_MAPPED_ALIGNMENT
#define ERROR_MAPPED_ALIGNMENT 1132L
#endif
#ifndef ERROR_NOT_LOCKED
#define ERROR_NOT_LOCKED 158L
#endif
#ifndef ERROR_INVALID_ADDRESS
#define ERROR_INVALID_ADDRESS 487L
#endif

KVAPI HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes, DWORD flProtect,
                                       DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName);
KVAPI HANDLE WINAPI OpenFileMappingA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
KVAPI LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                                  DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
KVAPI BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress);
KVAPI BOOL WINAPI FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush);
// No page is ever locked here, so this only does what the call does for
// pages that are not locked: it takes the pages of the range out of the
// process's working set, and reports FALSE with ERROR_NOT_LOCKED. Pages of
// a shared view of a mapping leave (the section keeps their contents and
// the next touch brings them back); those of a copy-on-write view and of
// private memory have nowhere else to live and stay.
KVAPI BOOL WINAPI VirtualUnlock(LPVOID lpAddress, SIZE_T dwSize);
