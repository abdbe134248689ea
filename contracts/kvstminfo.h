// The status-monitor information module (key STM3ModuleI of the printer
// data file): which status-monitor programs and which bidirectional library
// serve a printer. The printer-interface library asks it for every monitor
// request.
#pragma once

#include <windows.h>

// What KSM_GetInfo writes into the caller's buffer: the string fields point
// into the same buffer, behind the record. Program names are file names in
// the driver folder; the library is a file name in the system folder.
typedef struct tagKSMInfo {
  LPSTR installArgument;     // argument of "/I:" for the event program
  LPSTR utilityProgram;      // monitor request 2
  LPSTR environmentProgram;  // monitor request 3
  LPSTR jobProgram;          // monitor requests 7 and 8
  LPSTR eventProgram;        // monitor requests 0 and 1
  LPVOID reserved;           // not read
  DWORD mode;                // 1 or 2
  LPSTR bidiLibrary;         // monitor request 6
} KSMInfo;

// The level of information the printer-interface library asks for.
#define KSM_INFO_LEVEL 2

// KSM_GetInfo (printer name, driver name, level, buffer or NULL, buffer
// size, out: the size it needs): with a NULL or short buffer it only stores
// the size; otherwise it fills the buffer and answers -1 (failure), 0 (no
// status monitor for this printer), 2, or another value (a monitor is there;
// the record's mode tells more).
extern "C" {
typedef LONG(WINAPI* PFN_KSM_GetInfo)(LPCSTR printerName, LPCSTR driverName, DWORD level, LPVOID buffer, DWORD size,
                                      LPDWORD needed);
}
