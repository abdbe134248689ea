// Starting programs.
//
// Every function here starts a program from an argument vector (posix_spawn,
// never through a shell). A Windows command line is split by the Windows
// rules (SplitCommandLine below); the program is the first element (or the
// application name given to CreateProcessA), a Windows path that MapPath
// turns into the native file of exactly that name: no search along a PATH,
// no extension added, no guessing where an unquoted path with blanks ends.
// The program must be an executable file. The child gets KV_ROOT (this
// process's root), its command line (for GetCommandLineA) and no handles of
// ours (only standard input, output and error stay open).
//
// A process handle is signalled when the child ends; GetExitCodeProcess
// gives STILL_ACTIVE (259) before, then its exit status (a child ended by a
// signal n gives 128 + n). Children that nobody waits for are reaped.
//
// ShellExecuteA and FindExecutableA run a program itself, and open a
// document with the program registered for its extension in the registry
// (HKEY_CLASSES_ROOT\.ext names a class; the key
// HKEY_CLASSES_ROOT\<class>\shell\<verb>\command holds its command line,
// where %1 or %L stands for the document). The registered line is split
// into arguments before the document's path is put in, so the path is
// always one argument.
#pragma once


#include "platform/base/kvbase.h"

#ifndef SW_HIDE
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10
#endif

#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESIZE 0x00000002u
#define STARTF_USEPOSITION 0x00000004u
#define STARTF_USESTDHANDLES 0x00000100u

#define DEBUG_PROCESS 0x00000001u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define IDLE_PRIORITY_CLASS 0x00000040u
#define HIGH_PRIORITY_CLASS 0x00000080u
#define CREATE_NEW_PROCESS_GROUP 0x00000200u
#define CREATE_NO_WINDOW 0x08000000u
#ifndef CREATE_SUSPENDED
#define CREATE_SUSPENDED 0x00000004u
#endif
#ifndef STILL_ACTIVE
#define STILL_ACTIVE 259u
#endif

// Results of ShellExecuteA and FindExecutableA (32 or below is a failure).
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_SHARE 26
#define SE_ERR_ASSOCINCOMPLETE 27
#define SE_ERR_NOASSOC 31

typedef struct _STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// Starts the program of a command line; above 31 when it started, else 0
// (out of memory), ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND or
// ERROR_BAD_FORMAT (not an executable).
KVAPI UINT WINAPI WinExec(LPCSTR lpCmdLine, UINT uCmdShow);

// No handles are inherited whatever bInheritHandles says; CREATE_SUSPENDED
// is refused (ERROR_NOT_SUPPORTED); lpEnvironment, when given, is the
// child's whole environment (KV_ROOT is added to it); lpCurrentDirectory is
// the child's working folder (a Windows path).
KVAPI BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                                 LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                                 BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                                 LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                                 LPPROCESS_INFORMATION lpProcessInformation);
KVAPI BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
KVAPI DWORD WINAPI GetProcessId(HANDLE Process);
// The processors (bits 0 to 63) this process may run on and those the
// machine has online; only for GetCurrentProcess() (another process:
// ERROR_ACCESS_DENIED).
KVAPI BOOL WINAPI GetProcessAffinityMask(HANDLE hProcess, DWORD_PTR* lpProcessAffinityMask,
                                         DWORD_PTR* lpSystemAffinityMask);
// Copies nSize bytes from lpBaseAddress to lpBuffer through the system,
// without touching the source pages from this thread; only for
// GetCurrentProcess() (another process: ERROR_ACCESS_DENIED). A range that
// is not all readable copies what comes before the first page that is not
// and fails with ERROR_PARTIAL_COPY; lpNumberOfBytesRead (optional) gets
// the bytes copied.
KVAPI BOOL WINAPI ReadProcessMemory(HANDLE hProcess, LPCVOID lpBaseAddress, LPVOID lpBuffer, SIZE_T nSize,
                                    SIZE_T* lpNumberOfBytesRead);

// The default verb (NULL or "open") of a program runs it with lpParameters
// as its command-line arguments (other verbs: SE_ERR_NOASSOC); a document
// is opened with the command registered for the verb (SE_ERR_NOASSOC when
// there is none). Returns a value above 32 on success.
KVAPI HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                                     LPCSTR lpDirectory, INT nShowCmd);
// The program that opens lpFile (its full Windows path into lpResult,
// MAX_PATH bytes): the file itself when it is a program, else the program
// registered for its extension; SE_ERR_FNF when the file does not exist,
// SE_ERR_NOASSOC when no program is registered.
KVAPI HINSTANCE WINAPI FindExecutableA(LPCSTR lpFile, LPCSTR lpDirectory, LPSTR lpResult);

// The command line this process was started with: the one our parent gave
// (when it started us through these functions), the one a host program set
// with SetCommandLine, or else one made from our argument vector.
KVAPI LPSTR WINAPI GetCommandLineA(void);
