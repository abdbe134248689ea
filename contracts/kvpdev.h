// The driver block KVPDEV of the kernel-mode graphics driver, as the driver
// and its kernel modules (the journal module, the page-printer family's
// drawing modules) read it, and the driver's module slots, mode and option
// words, and the entries of a drawing module's table that take the block.
#pragma once

#include <cstddef>

#include <winddi.h>

#include "common/kvpagedevmode.h"
#include "contracts/kvmodtable.h"
#include "contracts/kvout.h"

constexpr ULONG KVPDEV_MAGIC = 0xCCCC;
// The driver interface version this driver is written for (and needs at least).
constexpr ULONG KVDRV_DDI_VERSION = 0x20000;
constexpr ULONG KV_POOL_TAG = 0x6D766B44;  // "Dkvm"

// Module slots of the driver block, in block order.
enum KvSlot {
  KVSLOT_RESOURCE = 0,
  KVSLOT_OUTPUT = 1,
  KVSLOT_COMPRESS = 2,
  KVSLOT_COLOR = 3,
  KVSLOT_MODE1 = 4,
  KVSLOT_MODE2 = 5,
  KVSLOT_MODE3 = 6,
  KVSLOT_COUNT = 7,
};

// Mode word.
constexpr ULONG KVMODE_MASK = 0xFFFF;
constexpr ULONG KVMODE_COLOR = 1u << 16;
constexpr ULONG KVMODE_DEVFONTS = 1u << 17;
constexpr ULONG KVMODE_GLYPHRESTART = 1u << 18;

// Option word.
constexpr ULONG KVOPT_EXTRA = 1u << 2;
constexpr ULONG KVOPT_DEVFONTOPTION = 1u << 3;
constexpr ULONG KVOPT_GLYPHCACHE = 1u << 4;
constexpr ULONG KVOPT_TTSUBST = 1u << 5;
constexpr ULONG KVOPT_OUTPUTPAPER = 1u << 6;
constexpr ULONG KVOPT_MODELOPTION = 1u << 8;
constexpr ULONG KVOPT_PAGEMERGE = 1u << 12;
constexpr ULONG KVOPT_FIXEDZOOM = 1u << 13;
constexpr ULONG KVOPT_NORASTEROPT = 1u << 14;
constexpr ULONG KVOPT_POSTER = 1u << 15;
constexpr ULONG KVOPT_COLLATE = 1u << 16;
constexpr ULONG KVOPT_DOCSTARTED = 1u << 29;
constexpr ULONG KVOPT_RESETPENDING = 1u << 31;

constexpr ULONG KV_GLYPHCACHE_CAPACITY = 2000;
constexpr int KV_MAX_DEVFONTS = 100;
constexpr int KV_MAX_FONTCARDS = 5;

// A device-font entry of the block, numbered from 1 (the engine's face index).
struct KVDEVFONT {
  LONG index;
  WORD reserved0;
  WORD fontId;        // font-metrics resource id
  WORD glyphSetKind;  // 20: double-byte
  WORD reserved1;
  LONG vertical;      // 1: the vertical twin of a double-byte font
  LONG size;
  WORD ifiId;         // font id, + 2000 for the vertical twin
  WORD selectionLength;
  BYTE selection[100];
};
static_assert(sizeof(KVDEVFONT) == 124, "KVDEVFONT");

// The driver block.
struct KVPDEV {
  ULONG magic;
  HANDLE hOwnModule;
  HDEV hdev;
  char dataFileName[260];
  char printerName[260];
  HPALETTE hPalette;
  ULONG codePage;
  BYTE charSet;
  BYTE reserved0[3];
  KVOUTCHNL* channel;
  HANDLE hPrinter;
  ULONG modeWord;
  ULONG optionWord;
  KvModuleSlot slot[KVSLOT_COUNT];
  tagKVPAGEDEVMODE devmode;
  BYTE inkDevmode[578];
  BYTE reserved1[2];
  // Page metrics (device dots unless stated).
  LONG printerId;
  LONG orientation;
  LONG paperSource;
  LONG paperId;
  LONG pageWidth;
  LONG pageHeight;
  LONG paperExtentX;   // ink-jet family: the binding offsets
  LONG paperExtentY;
  LONG marginX;
  LONG marginY;
  LONG printableWidth;
  LONG printableHeight;
  LONG outputPaperId;
  LONG printerPaperCode;
  LONG scaleX;         // per mille
  LONG scaleY;
  LONG baseResolutionX;
  LONG baseResolutionY;
  LONG resolutionX;
  LONG resolutionY;
  LONG copies;
  LONG scalePercent;
  LONG installedMemory;
  LONG glyphCacheCapacity;
  LONG reserved2[3];
  LONG printOptionHigh;
  LONG printOptionLow;
  LONG rasterCode;
  LONG headerPaperWidth;
  LONG headerPaperHeight;
  LONG reserved3[2];
  // Fonts.
  ULONG fontCardCount;
  ULONG fontListId[KV_MAX_FONTCARDS];
  ULONG modelFontWord;
  PVOID pTTSubstTable;
  ULONG deviceFontCount;
  ULONG modelFontCount;
  ULONG cardFontCount;
  KVDEVFONT deviceFont[KV_MAX_DEVFONTS];  // numbered from 1
  char documentName[64];
  // The mode module's private area, extended by the size it asks for.
  alignas(8) ULONG modulePrivate[1];
};

// Entries of a drawing module's table that the driver calls with arguments
// of its own.
typedef BOOL (*PFN_KvEnablePDEV)(KVPDEV* pdev, tagKVPAGEDEVMODE* devmode, GDIINFO* gdi, DEVINFO* devinfo);
typedef void (*PFN_KvDisablePDEV)(KVPDEV* pdev);
typedef HSURF (*PFN_KvEnableSurface)(KVPDEV* pdev);
typedef void (*PFN_KvDisableSurface)(KVPDEV* pdev);
typedef BOOL (*PFN_KvStartDoc)(SURFOBJ* pso, LPWSTR docName, DWORD jobId);
typedef BOOL (*PFN_KvEndDoc)(SURFOBJ* pso, FLONG fl);
typedef BOOL (*PFN_KvSurfaceCall)(SURFOBJ* pso);  // StartPage, SendPage
typedef BOOL (*PFN_KvBandCall)(SURFOBJ* pso, POINTL* pptl);

// Bytes of the block without the module's extension.
constexpr size_t KVPDEV_SIZE = sizeof(KVPDEV);
constexpr size_t KVPDEV_PRIVATE_OFFSET = offsetof(KVPDEV, modulePrivate);
