// The page-printer devmode tagKVPAGEDEVMODE: the public DEVMODEW followed by
// a 560-byte private part. It is also the kernel driver's internal devmode
// for both printer families (the ink-jet devmode is converted into it), and
// its private part travels in every document header of the spool stream.
// Byte-exact, little-endian.
#pragma once

#include <cstddef>

#include "platform/base/kvendian.h"
#include "platform/base/kvwingdi.h"

constexpr WORD KVPAGEDM_SPEC_VERSION = 0x401;
constexpr WORD KVPAGEDM_DRIVER_VERSION = 0x200;
constexpr WORD KVPAGEDM_PUBLIC_SIZE = 220;
constexpr WORD KVPAGEDM_PRIVATE_SIZE = 560;
constexpr DWORD KVPAGEDM_SIZE = 780;

// The stamp-mark block (devmode bytes 380-667): the watermark or stamp that
// the job control draws on every sheet.
struct KV_PACKED KVSTAMPMARK {
  WORD index;          // watermark record index
  WORD fontKind;
  WORD flags;          // bit 1 built-in record, bit 2 text watermark, bit 3 see validation
  WORD reserved386;
  char bitmapPath[260];  // empty: no stamp
  WORD fontId;
  WORD reserved650;
  DWORD color;         // 0x00BBGGRR
  WORD density;        // percent
  SHORT angle;
  WORD position;       // position code 0-8
  WORD size;           // percent
  SHORT offsetX;       // free position only
  SHORT offsetY;
};
KV_CHECK_SIZE(KVSTAMPMARK, 288);

constexpr WORD KVSTAMP_BUILTIN = 0x0002;
constexpr WORD KVSTAMP_TEXT = 0x0004;

struct KV_PACKED tagKVPAGEDEVMODE {
  DEVMODEW dmPublic;
  WORD privateSize;      // 220
  WORD colorOption;
  WORD resolutionClass;
  WORD printMethod;      // 0 raster module, 2 journal with device fonts, 3 journal
  WORD printOptions;
  WORD rasterCode;
  WORD resolutionX;
  WORD resolutionY;
  WORD paperType;
  WORD layoutFlags;      // 238
  WORD destination;
  WORD userSizeUnit;
  WORD userWidth;
  WORD userLength;
  WORD outputUserUnit;
  WORD outputUserWidth;
  WORD outputUserLength;
  WORD reserved254;
  WORD zoomX;            // 256
  WORD zoomY;
  WORD outputPaper;
  WORD layoutKind;
  WORD arrangement;
  WORD bookletOption;
  WORD bindingEdge;      // 268
  WORD bindingMargin;
  WORD bindingMargin2;
  WORD panelValue1;
  WORD panelValue2;
  WORD fontFlags;        // 278
  WORD deviceOptions;
  WORD overlayForm;
  DWORD legacy284;
  WORD overlayOption;    // 288
  WORD legacy290;
  WORD reserved292;
  WORD colorPrintMode;   // 294
  WORD manualResolutionX;
  WORD manualResolutionY;
  WORD manualColor;
  WORD manualDither;
  WORD manualHalftone;
  WORD colorMatching;    // 306
  BYTE colorInfo[48];    // three 16-byte blocks
  WORD colorManagement;  // 356
  WORD extraOptions;
  WORD rasterOption;     // 360
  SHORT cmValue362;
  WORD cmFlags364;
  WORD reserved366;
  WORD cmValue368;
  WORD colorTable370;
  LONG cmValue372;
  LONG cmValue376;
  KVSTAMPMARK stampMark;  // 380
  char driverNameA[32];   // 668
  WORD exFlags;           // 700
  WORD reserved702;
  LONG posterMode;        // 704: low 16 bits signed -1, -2, -3
  DWORD posterTiles;      // 708
  DWORD posterOverlap;    // 712
  LONG physMargins[4];    // 716: left, top, right, bottom (1/360 inch)
  LONG paperWidthDots;    // 732
  LONG paperLengthDots;
  LONG docPrintWidth;     // 740
  LONG docPrintLength;
  LONG outputPrintWidth;  // 748
  LONG outputPrintLength;
  WORD paperKind;         // 756
  BYTE reserved758[10];
  LONG reserved768[3];
};
KV_CHECK_SIZE(tagKVPAGEDEVMODE, 780);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, privateSize, 220);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, layoutFlags, 238);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, zoomX, 256);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, bindingEdge, 268);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, fontFlags, 278);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, overlayOption, 288);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, colorPrintMode, 294);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, colorMatching, 306);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, colorManagement, 356);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, rasterOption, 360);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, cmValue368, 368);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, cmValue372, 372);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, stampMark, 380);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, driverNameA, 668);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, exFlags, 700);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, posterMode, 704);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, physMargins, 716);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, paperWidthDots, 732);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, docPrintWidth, 740);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, outputPrintWidth, 748);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, paperKind, 756);
KV_CHECK_OFFSET(tagKVPAGEDEVMODE, reserved768, 768);
static_assert(offsetof(tagKVPAGEDEVMODE, stampMark) + offsetof(KVSTAMPMARK, bitmapPath) == 388, "stamp path");
static_assert(offsetof(tagKVPAGEDEVMODE, stampMark) + offsetof(KVSTAMPMARK, color) == 652, "stamp colour");
static_assert(offsetof(tagKVPAGEDEVMODE, stampMark) + offsetof(KVSTAMPMARK, position) == 660, "stamp position");
