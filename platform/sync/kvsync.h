// Threads, waits, events, semaphores, mutexes and critical sections.
//
// Threads are POSIX threads. There is no forced termination of a thread:
// a thread ends by returning from its start routine or by ExitThread, so
// callers stop threads cooperatively (a flag, an event).
//
// Waits: every object of this part is a waitable kernel object in the
// process's handle table (threads, processes, events, semaphores, mutexes).
// WaitForSingleObject and WaitForMultipleObjects return WAIT_OBJECT_0 + i,
// WAIT_ABANDONED_0 + i (a mutex whose owner ended while holding it; the
// waiter now owns it), WAIT_TIMEOUT or WAIT_FAILED with the last error set.
// Timeouts are measured on the monotonic clock. The pseudo handles of
// GetCurrentThread and GetCurrentProcess cannot be waited on (a wait on
// oneself never ends): such a wait fails with ERROR_INVALID_HANDLE.
//
// Mutexes: an unnamed mutex lives in this process. A named mutex is a
// robust, process-shared, recursive pthread mutex in a POSIX shared memory
// object (see platform/ipc/kvipc.h for how names are formed and when the
// object goes away). A mutex belongs to the thread that took it; when that
// thread (or, for a named mutex, its process) ends while owning it, the next
// wait returns WAIT_ABANDONED and owns it. Events are unnamed (a name gives
// ERROR_NOT_SUPPORTED); so are semaphores.
#pragma once

#include <pthread.h>

#include "platform/base/kvbase.h"


#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64u

#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu

#define MUTANT_QUERY_STATE 0x0001u
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | MUTANT_QUERY_STATE)
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3u)
#define SEMAPHORE_MODIFY_STATE 0x0002u
#define SEMAPHORE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3u)

#ifndef ERROR_TOO_MANY_POSTS
#define ERROR_TOO_MANY_POSTS 298L
#endif
#ifndef ERROR_SEM_IS_SET
#define ERROR_SEM_IS_SET 102L
#endif

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

// A critical section of ours: a recursive mutex of this process.
typedef struct _RTL_CRITICAL_SECTION {
  pthread_mutex_t Lock;
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION, RTL_CRITICAL_SECTION, *PRTL_CRITICAL_SECTION;

// Threads.
KVAPI HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                 LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                                 LPDWORD lpThreadId);
KVAPI DWORD WINAPI ResumeThread(HANDLE hThread);
KVAPI BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
KVAPI void WINAPI ExitThread(DWORD dwExitCode);
KVAPI DWORD WINAPI GetCurrentThreadId(void);
KVAPI DWORD WINAPI GetCurrentProcessId(void);
KVAPI HANDLE WINAPI GetCurrentThread(void);
KVAPI HANDLE WINAPI GetCurrentProcess(void);
KVAPI DWORD WINAPI GetThreadId(HANDLE Thread);

// Thread-local storage.
KVAPI DWORD WINAPI TlsAlloc(void);
KVAPI LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex);
KVAPI BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue);
KVAPI BOOL WINAPI TlsFree(DWORD dwTlsIndex);

// Waits.
KVAPI DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
KVAPI DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                          DWORD dwMilliseconds);

// Events.
KVAPI HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                                 LPCSTR lpName);
KVAPI BOOL WINAPI SetEvent(HANDLE hEvent);
KVAPI BOOL WINAPI ResetEvent(HANDLE hEvent);

// Semaphores.
KVAPI HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                                     LONG lMaximumCount, LPCSTR lpName);
KVAPI BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);

// Mutexes (named ones are shared between processes).
KVAPI HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
KVAPI HANDLE WINAPI OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
KVAPI BOOL WINAPI ReleaseMutex(HANDLE hMutex);

// Critical sections.
KVAPI void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
KVAPI BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
KVAPI void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
KVAPI BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
KVAPI void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
KVAPI void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Atomic operations on 32-bit values (sequentially consistent).
KVAPI LONG WINAPI InterlockedIncrement(LONG volatile* Addend);
KVAPI LONG WINAPI InterlockedDecrement(LONG volatile* Addend);
KVAPI LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value);
KVAPI LONG WINAPI InterlockedExchangeAdd(LONG volatile* Addend, LONG Value);
KVAPI LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comperand);
KVAPI PVOID WINAPI InterlockedExchangePointer(PVOID volatile* Target, PVOID Value);
KVAPI PVOID WINAPI InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange, PVOID Comperand);
