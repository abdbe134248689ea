// The ink meter's side of the printer status client: whether a status
// monitor is installed, the levels at the page's start and the look for the
// status program's answer.
#pragma once

#include <windows.h>

#include "ui/pages/state/basic.h"

// Flags of the ink record.
#ifndef KV_INK_BLACK_READ
#define KV_INK_BLACK_READ 0x001u
#define KV_INK_COLOR_READ 0x002u
#define KV_INK_BLACK_LOW 0x004u
#define KV_INK_COLOR_LOW 0x008u
#define KV_INK_BLACK_END 0x010u
#define KV_INK_COLOR_END 0x020u
#define KV_INK_BLACK_NA 0x040u
#define KV_INK_COLOR_NA 0x080u
#define KV_INK_END_ERROR 0x100u
#endif

// True when the printer has a status monitor that can be asked.
bool KVStatusMonitorPresent(HANDLE printer);
// The levels at the page's start. 1: a fresh status is in the record; 0:
// the status program is at work (the page waits for it); -1: no status will
// come (the program cannot be started).
INT GetInkVal(HANDLE printer, KVINKINFO* record);
// One look for the status program's answer. 1: it arrived and is in the
// record; 0: not yet; -1: the program gave up.
INT DispInk_Timer(HANDLE printer, KVINKINFO* record);
