// What the spooler and the user-mode graphics calls ask of a printer
// driver's printer-interface library (its configuration file, the
// DRIVER_INFO_2 pConfigFile): document events around CreateDC, ResetDC and
// the documents of a printer device context, printer events when a printer
// is installed or connected, and the upgrade of a printer to a new driver.
//
// The graphics calls load the library of the printer behind a device
// context and call its "DrvDocumentEvent" (when it has one) with the events
// below, in this order: CREATEDCPRE and CREATEDCPOST around CreateDC,
// RESETDCPRE and RESETDCPOST around ResetDC, STARTDOCPRE before and
// STARTDOCPOST (with the new job's id) after the document starts,
// ENDDOCPRE and ENDDOCPOST around EndDoc, ABORTDOC before AbortDoc, DELETEDC
// at DeleteDC. A pre event that answers DOCUMENTEVENT_FAILURE makes the call
// fail. The spooler calls "DrvPrinterEvent" when a printer is added
// (PRINTER_EVENT_INITIALIZE) or a connection to one is made
// (PRINTER_EVENT_ADD_CONNECTION), and "DrvUpgradePrinter" for every printer
// of a driver that is registered again.
#pragma once

#include "platform/base/kvbase.h"
#include "platform/base/kvwingdi.h"

// Document events.
#define DOCUMENTEVENT_FIRST 1
#define DOCUMENTEVENT_CREATEDCPRE 1
#define DOCUMENTEVENT_CREATEDCPOST 2
#define DOCUMENTEVENT_RESETDCPRE 3
#define DOCUMENTEVENT_RESETDCPOST 4
#define DOCUMENTEVENT_STARTDOC 5
#define DOCUMENTEVENT_STARTDOCPRE 5
#define DOCUMENTEVENT_STARTPAGE 6
#define DOCUMENTEVENT_ENDPAGE 7
#define DOCUMENTEVENT_ENDDOC 8
#define DOCUMENTEVENT_ENDDOCPRE 8
#define DOCUMENTEVENT_ABORTDOC 9
#define DOCUMENTEVENT_DELETEDC 10
#define DOCUMENTEVENT_ESCAPE 11
#define DOCUMENTEVENT_ENDDOCPOST 12
#define DOCUMENTEVENT_STARTDOCPOST 13
#define DOCUMENTEVENT_LAST 14

// Answers of DrvDocumentEvent.
#define DOCUMENTEVENT_SUCCESS 1
#define DOCUMENTEVENT_UNSUPPORTED 0
#define DOCUMENTEVENT_FAILURE (-1)

// The input of CREATEDCPRE. Its output is a DEVMODEW*: a devmode the library
// wants the context made with (or NULL), which stays the library's until
// CREATEDCPOST hands it back (the input of CREATEDCPOST is the address of
// that pointer). RESETDCPRE takes the address of the caller's devmode
// pointer and gives a DEVMODEW* in the same way; RESETDCPOST takes the
// address of the pointer RESETDCPRE gave. STARTDOCPRE takes the address of
// the caller's DOCINFOW pointer, STARTDOCPOST the address of the job id (a
// LONG).
typedef struct _DOCEVENT_CREATEDCPRE {
  LPWSTR pszDriver;
  LPWSTR pszDevice;
  DEVMODEW* pdm;
  BOOL bIC;
} DOCEVENT_CREATEDCPRE, *PDCEVENT_CREATEDCPRE;

// Printer events.
#define PRINTER_EVENT_CONFIGURATION_CHANGE 0
#define PRINTER_EVENT_ADD_CONNECTION 1
#define PRINTER_EVENT_DELETE_CONNECTION 2
#define PRINTER_EVENT_INITIALIZE 3
#define PRINTER_EVENT_DELETE 4
#define PRINTER_EVENT_CACHE_REFRESH 5
#define PRINTER_EVENT_CACHE_DELETE 6
#define PRINTER_EVENT_ATTRIBUTES_CHANGED 7

// Flags of a printer event.
#define PRINTER_EVENT_FLAG_NO_UI 0x00000001u

// The upgrade record of DrvUpgradePrinter (level 1).
typedef struct _DRIVER_UPGRADE_INFO_1 {
  LPSTR pPrinterName;
  LPSTR pOldDriverDirectory;
} DRIVER_UPGRADE_INFO_1, *PDRIVER_UPGRADE_INFO_1;

// The entries as the callers bind them.
extern "C" {
typedef int(WINAPI* PFN_DrvDocumentEvent)(HANDLE hPrinter, HDC hdc, int iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut,
                                          PVOID pvOut);
typedef BOOL(WINAPI* PFN_DrvPrinterEvent)(LPWSTR pPrinterName, int DriverEvent, DWORD Flags, LPARAM lParam);
typedef BOOL(WINAPI* PFN_DrvUpgradePrinter)(DWORD Level, LPBYTE pDriverUpgradeInfo);
}
