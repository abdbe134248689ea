// The function table that a kernel module of the driver fills through its
// KvEnable export, and the driver's module slot that holds it.
#pragma once

#include "platform/base/kvbase.h"

// Entries are cast to their real types by the caller of each index.
typedef void (*KvModuleFn)(void);

constexpr int kKvModuleTableSize = 64;

struct KvModuleTable {
  KvModuleFn entry[kKvModuleTableSize];
};

// KvEnable(table): writes the module's entries at their indices and returns
// the number of bytes the module needs behind the driver block.
typedef ULONG_PTR (*PFN_KvEnable)(KvModuleTable* table);

// One {index, function} pair of a module's own list, copied by KvEnable.
struct KvIndexAddress {
  ULONG index;
  KvModuleFn function;
};

// Copies a module's {index, function} list into a table.
inline void KvFillTable(KvModuleTable* table, const KvIndexAddress* list, int count) {
  for (int i = 0; i < count; ++i) {
    if (list[i].index < kKvModuleTableSize) table->entry[list[i].index] = list[i].function;
  }
}

// Indices of a drawing module's table (driver modes 1, 2 and 3). The driver
// passes each hook's own arguments unless noted.
enum KvModuleIndex {
  KVMOD_ENABLEPDEV = 0,        // (KVPDEV*, 780-byte devmode, GDIINFO*, DEVINFO*) -> nonzero
  KVMOD_DISABLEPDEV = 1,       // (KVPDEV*)
  KVMOD_ENABLESURFACE = 2,     // (KVPDEV*) -> HSURF, null = failure
  KVMOD_DISABLESURFACE = 3,    // (KVPDEV*)
  KVMOD_RESETPDEV = 4,         // filled by the journal module, never called by the driver
  KVMOD_STARTDOC = 5,          // (SURFOBJ*, LPWSTR document, DWORD job id)
  KVMOD_ENDDOC = 6,            // (SURFOBJ*, FLONG)
  KVMOD_STARTPAGE = 7,         // (SURFOBJ*)
  KVMOD_STARTBANDING = 8,      // (SURFOBJ*, POINTL*), mode-1 module only
  KVMOD_NEXTBAND = 9,          // (SURFOBJ*, POINTL*), mode-1 module only
  KVMOD_TEXTOUT = 10,
  KVMOD_BITBLT = 11,
  KVMOD_STRETCHBLT = 12,
  KVMOD_STROKEPATH = 13,
  KVMOD_FILLPATH = 14,
  KVMOD_STROKEANDFILLPATH = 15,
  KVMOD_LINETO = 16,
  KVMOD_COPYBITS = 17,
  KVMOD_REALIZEBRUSH = 18,
  KVMOD_SENDPAGE = 19,         // (SURFOBJ*)
  KVMOD_DITHERCOLOR = 20,      // (DHPDEV, mode, colour, result*), mode-1 module only
};

// In the compress module's slot entries 0 and 1 hold the two entry points
// bound by name instead of a KvEnable table.
enum KvCompressIndex {
  KVCMP_GETBUFFERSIZE = 0,     // KVGetCompressBufferSize
  KVCMP_COMPRESSIMAGE = 1,     // KVCompressImage
};

// One module slot of the driver block: the module handle (an image, or for
// the resource module a data module), a reserved word and the table.
struct KvModuleSlot {
  HANDLE hModule;
  ULONG reserved;
  KvModuleTable table;
};
