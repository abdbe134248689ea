// The printer-interface library kvui's entries that the spooler, the
// applications and the programs bind by name: the devmode and capability
// entries, the property sheets and printer properties, and the records
// their callers fill in.
#pragma once

#include <windows.h>
#include <compstui.h>
#include <winspool.h>

// What the spooler asks before it prints a job.
#ifndef KV_HAVE_DEVQUERYPRINT_INFO
#define KV_HAVE_DEVQUERYPRINT_INFO
typedef struct _DEVQUERYPRINT_INFO {
  WORD cbSize;
  WORD Level;
  HANDLE hPrinter;
  DEVMODEW* pDevMode;
  LPWSTR pszErrorStr;
  DWORD cchErrorStr;
  DWORD cchNeeded;
} DEVQUERYPRINT_INFO, *PDEVQUERYPRINT_INFO;
#endif

// What the document properties are asked for.
#ifndef KV_HAVE_DOCUMENTPROPERTYHEADER
#define KV_HAVE_DOCUMENTPROPERTYHEADER
typedef struct _DOCUMENTPROPERTYHEADER {
  WORD cbSize;
  WORD Reserved;
  HANDLE hPrinter;
  LPWSTR pszPrinterName;
  DEVMODEW* pdmIn;
  DEVMODEW* pdmOut;
  DWORD cbOut;
  DWORD fMode;
} DOCUMENTPROPERTYHEADER, *PDOCUMENTPROPERTYHEADER;
#endif

// What the printer properties are asked for.
#ifndef KV_HAVE_DEVICEPROPERTYHEADER
#define KV_HAVE_DEVICEPROPERTYHEADER
typedef struct _DEVICEPROPERTYHEADER {
  WORD cbSize;
  WORD Flags;
  HANDLE hPrinter;
  LPWSTR pszPrinterName;
} DEVICEPROPERTYHEADER, *PDEVICEPROPERTYHEADER;
#define DPS_NOPERMISSION 0x0001
#endif

extern "C" {
BOOL WINAPI DllInitialize(HINSTANCE module, DWORD reason, LPVOID context);
BOOL WINAPI DevQueryPrintEx(DEVQUERYPRINT_INFO* info);
DWORD WINAPI DrvDeviceCapabilities(HANDLE printer, LPWSTR deviceName, WORD index, LPVOID output,
                                         DEVMODEW* in);
BOOL WINAPI DrvConvertDevMode(LPWSTR printerName, DEVMODEW* in, DEVMODEW* out, LONG* needed, DWORD mode);
LONG WINAPI DrvDocumentProperties(HWND window, HANDLE printer, LPWSTR deviceName, DEVMODEW* out, DEVMODEW* in,
                                        DWORD mode);
// The types other modules bind them with.
typedef LONG(WINAPI* PFN_DrvDocumentProperties)(HWND window, HANDLE printer, LPWSTR deviceName, DEVMODEW* out,
                                                DEVMODEW* in, DWORD mode);
typedef BOOL(WINAPI* PFN_DevQueryPrintEx)(DEVQUERYPRINT_INFO* info);
typedef DWORD(WINAPI* PFN_DrvDeviceCapabilities)(HANDLE printer, LPWSTR deviceName, WORD index, LPVOID output,
                                                 DEVMODEW* in);
typedef BOOL(WINAPI* PFN_DrvConvertDevMode)(LPWSTR printerName, DEVMODEW* in, DEVMODEW* out, LONG* needed,
                                            DWORD mode);
}
// The property sheets and the printer properties.
extern "C" {
LONG WINAPI DrvDocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam);
LONG WINAPI DrvDevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam);
BOOL WINAPI PrinterProperties(HWND window, HANDLE printer);
LONG WINAPI DrvAdvancedDocumentProperties(HWND window, HANDLE printer, LPWSTR deviceName, DEVMODEW* out,
                                                DEVMODEW* in);
typedef BOOL(WINAPI* PFN_PrinterProperties)(HWND window, HANDLE printer);
typedef LONG(WINAPI* PFN_DrvAdvancedDocumentProperties)(HWND window, HANDLE printer, LPWSTR deviceName,
                                                        DEVMODEW* out, DEVMODEW* in);
}
