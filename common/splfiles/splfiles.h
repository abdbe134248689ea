// The temporary files that the spooler side writes and the job control and
// the preview read: the magic, the page header with its stamp block, and the
// captured-sheet header. Byte-exact, little-endian.
#pragma once

#include <cstdint>

#include "platform/base/kvbase.h"
#include "platform/base/kvendian.h"

// The magic at the start of every temporary file of the spooler side.
inline constexpr char kSplMagic[16] = {'K', 'A', 'V', 'R', 'O', 'P', 'r', 'i',
                                       'n', 't', 'D', 'r', 'i', 'v', 'e', 'r'};
inline constexpr DWORD kSplMagicSize = 16;
// The prefix of the spooler side's temporary files and of the preview's.
inline constexpr char kSplPrefix[] = "DSP";
inline constexpr char kPreviewPrefix[] = "JCP";

// The stamp block of the document header (offset 800) and of every page
// header (offset 24).
struct KV_PACKED SplStampBlock {
  int16_t index;
  int16_t kind;
  uint16_t flags;
  uint16_t reserved6;
  char path[260];
  int16_t fontId;
  int16_t reserved270;
  uint32_t color;
  int16_t density;
  int16_t rotation;
  int16_t position;
  int16_t size;
  int16_t offsetX;
  int16_t offsetY;
};
KV_CHECK_SIZE(SplStampBlock, 288);
KV_CHECK_OFFSET(SplStampBlock, path, 8);
KV_CHECK_OFFSET(SplStampBlock, fontId, 268);
KV_CHECK_OFFSET(SplStampBlock, color, 272);
KV_CHECK_OFFSET(SplStampBlock, offsetY, 286);

// The header at the start of every page file; the page's journal records
// follow it.
struct KV_PACKED SplPageHeader {
  char magic[16];
  uint32_t printMask;
  uint32_t stampFlag;
  SplStampBlock stamp;
  char devmodeFile[32];
  uint32_t sheetNumber;
  uint32_t tripleSelector;
  uint16_t colorWords[3];
  uint16_t colorWords2[3];
  uint32_t privateSize;
  int32_t bindingShift;
};
KV_CHECK_SIZE(SplPageHeader, 372);
KV_CHECK_OFFSET(SplPageHeader, stamp, 24);
KV_CHECK_OFFSET(SplPageHeader, devmodeFile, 312);
KV_CHECK_OFFSET(SplPageHeader, sheetNumber, 344);
KV_CHECK_OFFSET(SplPageHeader, tripleSelector, 348);
KV_CHECK_OFFSET(SplPageHeader, colorWords, 352);
KV_CHECK_OFFSET(SplPageHeader, colorWords2, 358);
KV_CHECK_OFFSET(SplPageHeader, privateSize, 364);
KV_CHECK_OFFSET(SplPageHeader, bindingShift, 368);

// The header of a captured sheet.
struct KV_PACKED SplCapturedHeader {
  char magic[16];
  uint32_t printMask;
};
KV_CHECK_SIZE(SplCapturedHeader, 20);
