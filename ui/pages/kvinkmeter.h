// The Basic page's ink meter (the colour and black levels read through the
// printer status client, with the names of the ink cartridges) and its
// support button (the model's problem solver or support page).
#pragma once

#include <windows.h>

#include "ui/pages/kvpages.h"

// The page's timer while it waits for the status program.
#define KV_INK_TIMER 1
// How often the page looks for the status program's answer, and for how
// long before it gives up.
#define KV_INK_POLL_MS 500u
#define KV_INK_GIVE_UP_MS 60000u

// The ink meters' commands (WM_USER, the command in wParam).
enum : WPARAM {
  kInkColorKind = 0,
  kInkColorRecord = 1,
  kInkColorLow = 2,
  kInkColorEnd = 3,
  kInkBlackKind = 5,
  kInkBlackRecord = 6,
  kInkBlackLow = 7,
  kInkBlackEnd = 8,
};

// The ink record's first word and the meters' kind: the DAT header's byte 6.
void KVInkSetKind(HWND page, tagUIInstanceInfo* data);
// At the page's start: the cartridge names, the record to the meters, the
// meters disabled, and, with a status monitor, the levels or the timer.
void KVInkStart(HWND page, _CBSTRUC* cb);
// Timer 1: looks for the status program's answer.
void KVInkTimer(HWND page, _CBSTRUC* cb);
// The page ends: its timer with it.
void KVInkStop(HWND page);

INT DisplayInkMeter(HWND page, const void* record);
void DisableInkMeter(HWND page);
void DrawInkType(HWND page, HANDLE printer, HMODULE resModule);

// The support button 2048.
void SetProblemSolver(HWND page, tagKVDEVMODE* devmode);
void CallPSolver(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
INT GetTecSupportVal(LPCSTR key, LPCSTR value, LPSTR out);
INT Is_Exist_TecSupport(tagKVDEVMODE* devmode, LPCSTR suffix, LPCSTR value);
INT Is_AvailBrowser(HWND page, tagKVDEVMODE* devmode);

// The preview-before-printing check from "PMFlag" at the page's start.
void KVReadPreviewFlag(HWND page, tagKVDEVMODE* devmode);
