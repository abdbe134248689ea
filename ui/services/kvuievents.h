// The document and printer events of the printer-interface library, the
// registry layout of the driver and its printers, the per-job hand-shake
// with the spooler side and the programs the library starts; and the small
// routines the property pages share (text conversions, text height).
#pragma once

#include <winddiui.h>

#include "ui/services/kvuisvc.h"

// ---------------------------------------------------------------------------
// Registry layout. Under HKEY_LOCAL_MACHINE: the per-driver key
// KV_PRINTER_KEY + driver name, with the values "TempFilePath" (REG_SZ),
// "KVFilesPath" (REG_SZ, the driver files folder with a trailing
// backslash), "PMFlag" (REG_BINARY, 2 bytes) and the per-job hand-shake
// values "KAVROPPEXESMNAME<job id>"; below it the per-printer key, named by
// the printer name with every backslash turned into a comma, with the
// status values of the status client. Both keys and the driver files folder
// are made with an access list that lets every user read and write them
// (not delete them, change their list or owner).

#define KV_PRINTER_KEY "SOFTWARE\\KAVRO\\PRINTER\\"

// The PM flags of "PMFlag" and of a job's hand-shake value; other bits are
// carried along.
#define KV_PM_MONITOR 0x0001u  // the status monitor watches the job
#define KV_PM_PREVIEW 0x0002u  // the job is shown in the preview program first

// The per-job hand-shake value "KAVROPPEXESMNAME%u" (the decimal job id):
// whichever of this library (at STARTDOCPOST) and the spooler side (at its
// start of the job) comes first writes it with "PMFlag", the other takes its
// flags and deletes it.
typedef struct KV_PACKED tagJobHandshake {
  WORD flags;            // 0: PM flags of the job
  SYSTEMTIME submitted;  // 2: the job's JOB_INFO_1 Submitted time
} JobHandshake;
KV_CHECK_SIZE(JobHandshake, 18);

// The rights of the access list of the shared keys, and the list itself as
// security attributes for keys and for folders and files.
#define KV_SHARED_KEY_RIGHTS                                                                           \
  (KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | \
   READ_CONTROL)
// The access with which this library opens the shared keys to change them.
#define KV_SHARED_KEY_ACCESS (KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY)
SECURITY_ATTRIBUTES* KVSharedKeySecurity();
SECURITY_ATTRIBUTES* KVSharedFileSecurity();

// The Program Files folder (MAX_PATH characters); unchanged when the
// system's key cannot be opened.
void GetProgramFilesPath(LPSTR path);
// Creates the folders and keys of a driver and printer and writes the
// missing defaults of "KVFilesPath" and "PMFlag" ("TempFilePath" has none:
// the spooler's own folder of the job is the default); 1.
INT SetTempPath(LPCSTR driverName, LPCSTR printerName);
// Deletes "TempFilePath", "KVFilesPath" and "PMFlag" of the printer's
// driver; 0 when its driver information cannot be read.
INT RefreshRegData(HANDLE printer);
// The PM flags of a job (see JobHandshake): 1, or 0 when neither the job's
// hand-shake value nor "PMFlag" is there or the key cannot be opened.
INT CheckStatusBit(LPCSTR driverName, WORD* flags, PDWORD jobId, HANDLE printer);

// ---------------------------------------------------------------------------
// Started programs.

// Monitor requests of MakeSTMParameter.
#define KV_STM_INITIALIZE 0     // printer initialize event: event program
#define KV_STM_CONNECTION 1     // add-connection event: event program
#define KV_STM_UTILITY 2        // utility page: utility program
#define KV_STM_ENVIRONMENT 3    // environment dialog: environment program
#define KV_STM_PROBE 5          // whether a monitor serves the printer
#define KV_STM_BIDI 6           // head-ID refresh: bidirectional library
#define KV_STM_JOB_MONITOR 7    // STARTDOCPOST with monitoring: job program
#define KV_STM_JOB 8            // STARTDOCPOST without monitoring

// The command text (260 bytes) of a monitor request, from the printer's
// status-monitor information module: -1 failure, 1 no monitor (nothing to
// start), 2, 3 or 4 as the module answers (a caller starts the text with
// WinExec when it is 3 or 4; the events have their own rules). Programs
// and files in the text are quoted.
INT MakeSTMParameter(LPSTR out, HANDLE printer, INT type, PDWORD jobId);
// What MakeSTMParameter would answer for `type`, without writing the
// parameter file of a start: a utility or environment request gives 3 or 4
// only when its program is there to be started.
INT KVMonitorStartState(HANDLE printer, INT type);
// Starts the preview program for a job (and waits a second for it);
// nonzero when it started.
INT StartPrePrintExe(HANDLE printer, LPCSTR printerName, PDWORD jobId, INT previewFlags);
// Bit 9 of the DAT header's capability word; 0 when the DAT file cannot be
// read.
INT GetWMSupport(HANDLE printer);
// Drive and folder (with its backslash) of the preview program.
INT GetPathName(HANDLE printer, LPSTR folder);
// File name and extension of the preview program, and the printer data file.
INT GetPrePrintModName(HANDLE printer, LPSTR fileName, LPSTR dataFile);
// The text of key ExeNameI ("Stamp:<program>,Setup:<program>").
INT GetExeName(HANDLE printer, LPSTR text);
// Start the stamp and the set-up program named in that text; 1 when started.
INT KVExtractFile(LPCSTR text, HANDLE printer);
INT KVVenderSetup(LPCSTR text, HANDLE printer);
// `text` quoted as one argument of a command line (the Windows rules:
// backslashes before a quote doubled, quotes escaped), appended to `out`
// of `size` bytes; 0 when it does not fit.
INT KVAppendQuoted(LPSTR out, SIZE_T size, LPCSTR text);

// ---------------------------------------------------------------------------
// Events.

extern "C" {
KVAPI int WINAPI DrvDocumentEvent(HANDLE printer, HDC hdc, int event, ULONG cbIn, PVOID pvIn, ULONG cbOut,
                                  PVOID pvOut);
KVAPI BOOL WINAPI DrvPrinterEvent(LPWSTR printerName, int event, DWORD flags, LPARAM lParam);
KVAPI BOOL WINAPI DrvUpgradePrinter(DWORD level, LPBYTE info);
}
// The printer's data values of this driver ("SPLUserModePrinterDriver",
// "CBT Enable") and its registry layout; 1 done.
INT UpgradePrinterProperties(HANDLE printer);

// ---------------------------------------------------------------------------
// Routines shared with the property pages.

// ANSI (code page of the system) and wide copies in fixed global blocks,
// freed with PostUnicodeToShiftJIS; NULL when the text cannot be converted.
LPSTR PreUnicodeToShiftJIS(LPCWSTR text);
LPWSTR PreShiftJISToUnicode(LPCSTR text);
void PostUnicodeToShiftJIS(LPVOID copy);
