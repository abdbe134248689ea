// The KVDD item interface: an outside program reads and changes single
// settings ("items") of an ink-jet devmode that it keeps inside its own
// handle record, without the property sheets. Every call opens the printer
// named in the record for its duration; sizes are in 0.1 mm.
//
// Results: 0 success; -1 the item is not supported by the function; -2 a
// bad value, a record of a wrong version or size, or a value the model does
// not allow; -7 the printer cannot be opened or its model data files cannot
// be loaded. A KVDD_SetData that fails leaves the devmode as it was;
// KVDD_GetData and KVDD_GetRange never change it.
//
// Records that carry a pointer hold it at its native width; their size
// field holds their native size (KVDM_STRING_SIZE, KVDM_PRESET_RECORD_SIZE).
#pragma once

#include "ui/services/kvuisvc.h"

#define KVDD_OK 0
#define KVDD_UNSUPPORTED (-1)
#define KVDD_BAD_VALUE (-2)
#define KVDD_NO_PRINTER (-7)

// The caller's handle record (only these fields are read).
typedef struct KV_PACKED tag_KVDM_Info {
  BYTE reserved0[122];
  SHORT devmodeOffset;         // 122: the devmode's offset from the record's start
  BYTE reserved124[4];
  char driverInfo[510];        // 128: text for KVDD_GetDrivInfo
  char printerName[256];       // 638: ANSI, opened for every call
} tag_KVDM_Info;
KV_CHECK_OFFSET(tag_KVDM_Info, devmodeOffset, 122);
KV_CHECK_OFFSET(tag_KVDM_Info, driverInfo, 128);
KV_CHECK_OFFSET(tag_KVDM_Info, printerName, 638);

// What KVDD_GetDrivInfo writes: the size (48) and the driver-information text.
typedef struct KV_PACKED tag_KVDM_DriverInfo {
  WORD size;                   // 0: 48
  char text[46];               // 2
} tag_KVDM_DriverInfo;
KV_CHECK_SIZE(tag_KVDM_DriverInfo, 48);

// The string item (213).
typedef struct KV_PACKED tagKVDM_STRING_1 {
  LONG version;                // 0: 1
  LONG size;                   // 4: KVDM_STRING_SIZE
  LONG length;                 // 8: out, the text's length without its NUL
  LONG kind;                   // 12: 1 resource string, 2 source, 3 media, 4 help file, 5 temporary folder
  LONG identifier;             // 16
  LPSTR text;                  // 20: the caller's buffer, or NULL for the length only
} tagKVDM_STRING_1;
#define KVDM_STRING_SIZE ((LONG)sizeof(tagKVDM_STRING_1))
KV_CHECK_OFFSET(tagKVDM_STRING_1, text, 20);

extern "C" {
KVAPI BOOL WINAPI KVDD_GetOrgDevMode(tag_KVDM_Info* info, DEVMODEW* out);
KVAPI LONG WINAPI KVDD_GetDrivInfo(tag_KVDM_Info* info, tag_KVDM_DriverInfo* out);
KVAPI LONG WINAPI KVDD_GetCmdLevel(tag_KVDM_Info* info, DWORD item);
KVAPI LONG WINAPI KVDD_GetRange(tag_KVDM_Info* info, DWORD item, LPVOID data);
KVAPI LONG WINAPI KVDD_GetData(tag_KVDM_Info* info, DWORD item, LPVOID data);
// Items that take a value receive it in `data` itself.
KVAPI LONG WINAPI KVDD_SetData(tag_KVDM_Info* info, DWORD item, LPVOID data);
typedef BOOL(WINAPI* PFN_KVDD_GetOrgDevMode)(tag_KVDM_Info* info, DEVMODEW* out);
typedef LONG(WINAPI* PFN_KVDD_GetDrivInfo)(tag_KVDM_Info* info, tag_KVDM_DriverInfo* out);
typedef LONG(WINAPI* PFN_KVDD_GetCmdLevel)(tag_KVDM_Info* info, DWORD item);
typedef LONG(WINAPI* PFN_KVDD_Item)(tag_KVDM_Info* info, DWORD item, LPVOID data);
}

// The record sizes of the items that carry a pointer.
#define KVDM_PRESET_RECORD_SIZE 20  // item 206: 1024, size, 86, pointer

// Selects the source `dmDefaultSource` names (binIndex, a paper it feeds,
// its rules, the margins): 0, or -2 when the source is not in the table.
LONG ChangeSourceAPI(tagKVDEVMODE* devmode, HANDLE printer);
// The rules of the source at binIndex, as the item interface applies them.
void CheckBinAPI(tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
// The ids of the DAT papers the selected source feeds (list may be NULL);
// their number, 0 when the model data cannot be loaded.
INT Get_PhyPaperIndexs(tagKVDEVMODE* devmode, WORD* list, HANDLE printer);
// Item 213: 0, -2 or -7.
LONG GetStringEx(tagKVDM_STRING_1* record, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, HANDLE printer);
