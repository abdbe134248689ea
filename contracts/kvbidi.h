// The bidirectional-status library that the status-monitor information
// module names: it reads a printer's IEEE 1284 device ID and its status text
// over a channel to the printer.
#pragma once

#include <windows.h>

// Results. -4: the buffer is missing or too small; the size it needs has
// been stored through the size argument.
#define KB_OK 0
#define KB_ERROR_SIZE (-4)

// The first argument of the printer queries.
#define KB_PRINTER_QUERY 1

// One entry of the channel list of KBGetAvailableChannel (8 bytes).
typedef struct KV_PACKED tagKBChannelEntry {
  DWORD type;        // channel type
  DWORD attributes;  // bit 0: usable
} KBChannelEntry;
KV_CHECK_SIZE(KBChannelEntry, 8);

// Channel types the printer-interface library prefers.
#define KB_CHANNEL_CHIP 0x10000005u
#define KB_CHANNEL_STATUS 4u
#define KB_CHANNEL_USABLE 1u

// The entries, bound by name ("KBInitialize" ... "KBGetDeviceID"). Sizes are
// in bytes; the text answers are NUL-terminated.
extern "C" {
typedef LONG(WINAPI* PFN_KBInitialize)(void);  // 0: ready
typedef LONG(WINAPI* PFN_KBRelease)(void);
// The number of channel entries written, or negative.
typedef LONG(WINAPI* PFN_KBGetAvailableChannel)(DWORD query, LPCSTR printerName, LPVOID buffer, LPDWORD size);
// A channel handle (0 or more) or negative.
typedef LONG(WINAPI* PFN_KBOpenChannel)(DWORD query, LPCSTR printerName, DWORD channelType);
typedef LONG(WINAPI* PFN_KBCloseChannel)(LONG channel);
// 0 or more: the buffer holds the status text.
typedef LONG(WINAPI* PFN_KBGetStatus)(LONG channel, LPVOID buffer, LPDWORD size);
// 0 or more: the buffer holds the device ID.
typedef LONG(WINAPI* PFN_KBGetDeviceID)(DWORD query, LPCSTR printerName, LPVOID buffer, LPDWORD size);
}
