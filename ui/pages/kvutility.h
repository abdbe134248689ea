// The Utility page's dialogs and the services they share: the printer-ID
// dialog with its check sheet, the environment dialog, and the environment
// values of the driver's registry key.
#pragma once

#include <windows.h>

#include "ui/pages/kvpages.h"

// The printer-ID dialog (template 2350) and the environment dialog
// (template 2500); both take the page record as their parameter.
INT_PTR CALLBACK Dlg_Pinf_Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// How long the printer-ID dialog waits for the status program's answer
// before it offers the check sheet instead.
#define KV_PRINTERID_GIVE_UP_MS 60000u
INT_PTR CALLBACK EnvDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Runs one entry of the utility module with the printer, driver, port and
// model names; `path` (KV_PATH_MAX bytes) receives the module's path.
void CallFalco5(_CBSTRUC* cb, tagKVDEVMODE* devmode, LPSTR path, LPCSTR entry);
// Appends the printer's port from WIN.INI [PrinterPorts] ("LPT1:" without an
// entry) to `out`, which holds `size` bytes.
void CheckPortName(const tagKVDEVMODE* devmode, LPCSTR printerName, LPSTR out, size_t size);

// The driver name of a devmode in ANSI (at most 31 characters).
void KVDriverNameA(const tagKVDEVMODE* devmode, LPSTR out, size_t size);

// Whether a temporary folder may be stored: the check the spooler side
// makes before it uses "TempFilePath" (an absolute path with a drive, no "."
// or ".." parts, an existing folder, short enough for the spooler's names).
BOOL KVTempFolderAcceptable(LPCSTR path);

// The environment of the sheet's driver: "TempFilePath" and "PMFlag" into
// the utility state (the system's temporary folder, or the Windows folder,
// when the stored one cannot be used; bit 0 set when "PMFlag" is missing),
// and back into the registry ("TempFilePath" only when it was stored or
// chosen in the dialog and is acceptable, nothing when the key does not
// open; 1 when the folder was written).
void KVReadEnvironment(const _CBSTRUC* cb, KVUTILITYSTATE* state);
INT KVWriteEnvironment(const _CBSTRUC* cb, const KVUTILITYSTATE* state);

// The check sheet of the printer-ID dialog: its printer commands for a
// model's DAT header into `out` (the length, 0 when `size` is too small),
// and the time command in it (12 bytes, the local time).
DWORD KVBuildCheckSheet(const tagDATHEADER* header, BYTE* out, DWORD size);
void MakeTiCommand(BYTE* command);

// The environment dialog's parts: the drive and folder lists, the path of
// the folder list's selection into control 2503, the owner-drawn items, and
// a picture drawn with one colour showing the context's background.
void DriveListInitialize(HWND combo, HWND work, HWND dialog, INT drive);
void DirectoryListInitialize(HWND list, HWND work, LPCSTR folder);
void UpdateDirText(HWND dialog);
void DriveDirDrawItem(const DRAWITEMSTRUCT* item, INT combo, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void KV_TransparentBlt(HDC dc, int x, int y, HBITMAP bitmap, COLORREF colour);
