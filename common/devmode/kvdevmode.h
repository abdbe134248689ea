// The ink-jet devmode and the records that travel with it.
//
// tagKVDEVMODE is the private settings record of the ink-jet family: a
// 220-byte public DEVMODEW followed by 358 private bytes. It goes unchanged
// through the spool stream and is read field by field by the kernel driver,
// the spooler side, the job control and the page module, so every offset
// below is binding. All values are little-endian; the record holds no
// pointers. Sizes in 1/360 inch are called dots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/kvbase.h"
#include "platform/base/kvendian.h"
#include "platform/base/kvwingdi.h"

// Versions and sizes of the current form.
#define KVDM_SPECVERSION 0x0401
#define KVDM_DRIVERVERSION 0x0460
#define KVDM_PUBLICSIZE 220
#define KVDM_DRIVEREXTRA 358
#define KVDM_TOTALSIZE 578
// The NT 3.51 form.
#define KVDM351_SPECVERSION 0x0320
#define KVDM351_DRIVERVERSION 0x0390
#define KVDM351_PUBLICSIZE 188
#define KVDM351_DRIVEREXTRA 356
#define KVDM351_TOTALSIZE 544

// Paper ids with a meaning of their own.
#define KV_PAPER_CUSTOM 256
#define KV_PAPER_USER_FIRST 768

// One print-quality preset: a built-in preset of the CFG file, a user preset
// of the UCF file and the current settings inside the devmode (offset 236).
typedef struct KV_PACKED tagPTR_PRESETSTRUCT {
  WORD PresetNo;          // 0: slot index; 1000 in a devmode marks a custom setting
  WORD GroupKey;          // 2: key within groups 2 and 3
  WORD AutoKey;           // 4: key within group 1
  WORD EmptyMark;         // 6: 0xFFFF in an empty user slot
  WORD MedResIndex;       // 8: media/resolution record index
  WORD MediaIndex;        // 10: media index
  WORD QualityCode;       // 12: quality code
  WORD Color;             // 14: 1 colour, 0 black
  WORD InkSet;            // 16: ink-set word
  WORD ColorChannel;      // 18: 6 colour, 3 black
  WORD HalftoneMode;      // 20: 0-3
  WORD ColorManagement;   // 22: 0 driver adjustments, 1 system, 2 photo enhancement, 3 ink limit 220
  WORD ColorMatching;     // 24: 3 no driver colour adjustments
  WORD ColorSetting;      // 26: photo enhancement level (1, 2; bit 15 no magnification)
  WORD InkLimit;          // 28: ink limit override when non-zero; the gamma of the pages
  LONG QfxTone;           // 30: photo enhancement colour mode 0-4, -1 none
  LONG QfxEffect;         // 34: -1 none, 0 sharpening, 1 soft focus, 2 and 3 grain texture
  LONG QfxLevel;          // 38: strength of the effect 1-3
  LONG QfxNoise;          // 42: noise reduction 0/1
  WORD QfxColorFlags;     // 46: memory colours: 1 green, 2 sky, 4 skin
  WORD Option48;          // 48: bit 0 an option of the kernel driver (the CRIT check)
  SHORT Adjust[6];        // 50: colour adjustments
  WORD OptionBits;        // 62: option bits 0-3
  WORD OptionBits2;       // 64: option bits 0-1
  WORD Reserved66;        // 66
  WORD State;             // 68: 2 defined, 3 empty
  char Name[16];          // 70
} PTR_PRESETSTRUCT, *LPPTR_PRESETSTRUCT;
KV_CHECK_SIZE(PTR_PRESETSTRUCT, 86);
KV_CHECK_OFFSET(PTR_PRESETSTRUCT, InkLimit, 28);
KV_CHECK_OFFSET(PTR_PRESETSTRUCT, QfxTone, 30);
KV_CHECK_OFFSET(PTR_PRESETSTRUCT, QfxColorFlags, 46);
KV_CHECK_OFFSET(PTR_PRESETSTRUCT, Adjust, 50);
KV_CHECK_OFFSET(PTR_PRESETSTRUCT, State, 68);
KV_CHECK_OFFSET(PTR_PRESETSTRUCT, Name, 70);

#define KV_PRESET_CUSTOM 1000
#define KV_SLOT_DEFINED 2
#define KV_SLOT_EMPTY 3

// The current ink-jet devmode (578 bytes).
typedef struct KV_PACKED tagKVDEVMODE {
  DEVMODEW dm;                 // 0: public part
  DWORD reserved220;           // 220
  DWORD userPaperUnit;         // 224: bit 0 0.1 mm, bit 1 0.01 inch
  LONG userPaperWidth;         // 228
  LONG userPaperLength;        // 232
  PTR_PRESETSTRUCT preset;     // 236
  LONG presetGroup;            // 322
  LONG paperIndex;             // 326
  LONG binIndex;               // 330
  WORD sourceFlags;            // 334
  WORD reserved336;            // 336
  LONG marginMode;             // 338: 1 normal, 2 symmetric
  LONG mediaId;                // 342
  LONG physMargin[4];          // 346: left, top, right, bottom (dots)
  LONG paperWidthDots;         // 362
  LONG paperLengthDots;        // 366
  LONG resolutionX;            // 370
  LONG resolutionY;            // 374
  LONG reserved378;            // 378
  char moduleMarker[32];       // 382: "DLLName32=" + module file name
  WORD rotate180;              // 414
  WORD outputFlags;            // 416
  WORD outputPaper;            // 418
  LONG outputPrintWidth;       // 420
  LONG outputPrintLength;      // 424
  WORD zoomPercent;            // 428
  LONG docPrintWidth;          // 430
  LONG docPrintLength;         // 434
  WORD wmFlags;                // 438
  WORD wmIndex;                // 440
  WORD wmDensity;              // 442
  LONG wmRect[4];              // 444
  WORD wmSize;                 // 460
  BYTE wmColor[3];             // 462: blue, green, red
  BYTE reserved465;            // 465
  WORD wmRatio;                // 466
  SHORT layoutMode;            // 468
  LONG posterSetting;          // 470
  LONG posterFlags;            // 474
  WORD layoutFlags;            // 478
  WORD sourceOption;           // 480
  WCHAR driverName[32];        // 482
  DWORD langId;                // 546
  WORD defaultOptions;         // 550
  WORD statusFlags;            // 552
  WORD duplexFlags;            // 554
  WORD bindingEdge;            // 556
  WORD bindingGutter;          // 558
  WORD bindingGutterUnit;      // 560
  LONG outputMargin[4];        // 562
} tagKVDEVMODE, KVDEVMODE, *PKVDEVMODE;
KV_CHECK_SIZE(tagKVDEVMODE, KVDM_TOTALSIZE);
KV_CHECK_OFFSET(tagKVDEVMODE, userPaperUnit, 224);
KV_CHECK_OFFSET(tagKVDEVMODE, preset, 236);
KV_CHECK_OFFSET(tagKVDEVMODE, presetGroup, 322);
KV_CHECK_OFFSET(tagKVDEVMODE, sourceFlags, 334);
KV_CHECK_OFFSET(tagKVDEVMODE, marginMode, 338);
KV_CHECK_OFFSET(tagKVDEVMODE, physMargin, 346);
KV_CHECK_OFFSET(tagKVDEVMODE, resolutionX, 370);
KV_CHECK_OFFSET(tagKVDEVMODE, moduleMarker, 382);
KV_CHECK_OFFSET(tagKVDEVMODE, rotate180, 414);
KV_CHECK_OFFSET(tagKVDEVMODE, outputPrintWidth, 420);
KV_CHECK_OFFSET(tagKVDEVMODE, zoomPercent, 428);
KV_CHECK_OFFSET(tagKVDEVMODE, docPrintWidth, 430);
KV_CHECK_OFFSET(tagKVDEVMODE, wmFlags, 438);
KV_CHECK_OFFSET(tagKVDEVMODE, wmRect, 444);
KV_CHECK_OFFSET(tagKVDEVMODE, wmColor, 462);
KV_CHECK_OFFSET(tagKVDEVMODE, wmRatio, 466);
KV_CHECK_OFFSET(tagKVDEVMODE, layoutMode, 468);
KV_CHECK_OFFSET(tagKVDEVMODE, layoutFlags, 478);
KV_CHECK_OFFSET(tagKVDEVMODE, driverName, 482);
KV_CHECK_OFFSET(tagKVDEVMODE, langId, 546);
KV_CHECK_OFFSET(tagKVDEVMODE, statusFlags, 552);
KV_CHECK_OFFSET(tagKVDEVMODE, bindingGutterUnit, 560);
KV_CHECK_OFFSET(tagKVDEVMODE, outputMargin, 562);

// The public part of a devmode as a DEVMODEW. Devmodes that callers pass
// and blocks from the allocators are aligned; local copies are declared
// alignas(4).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Waddress-of-packed-member"
inline DEVMODEW* KVPublic(tagKVDEVMODE* d) {
  return reinterpret_cast<DEVMODEW*>(reinterpret_cast<uintptr_t>(d));
}
inline const DEVMODEW* KVPublic(const tagKVDEVMODE* d) {
  return reinterpret_cast<const DEVMODEW*>(reinterpret_cast<uintptr_t>(d));
}
inline tagKVDEVMODE* KVPrivate(DEVMODEW* d) { return reinterpret_cast<tagKVDEVMODE*>(d); }
#pragma GCC diagnostic pop

// The NT 3.51 form (544 bytes): the 188-byte public part of devmode version
// 0x320, then the first 356 private bytes of the current form (current
// offset k is offset k - 32 here), except bytes 494-543, which hold the
// head-ID block.
typedef struct KV_PACKED tagKVDEVMODE351 {
  BYTE publicPart[188];        // 0: DEVMODEW up to dmICMMethod
  BYTE privatePart[306];       // 188: current private bytes 220-525
  WORD headIdPresent;          // 494
  LONG headIdValuesPresent;    // 496
  LONG headIdCount;            // 500
  LONG headIdValues[6];        // 504
  LONG featureAPresent;        // 528
  LONG featureAValue;          // 532
  LONG featureBPresent;        // 536
  LONG featureBValue;          // 540
} tagKVDEVMODE351, KVDEVMODE351, *PKVDEVMODE351;
KV_CHECK_SIZE(tagKVDEVMODE351, KVDM351_TOTALSIZE);
KV_CHECK_OFFSET(tagKVDEVMODE351, headIdPresent, 494);
KV_CHECK_OFFSET(tagKVDEVMODE351, headIdCount, 500);
KV_CHECK_OFFSET(tagKVDEVMODE351, headIdValues, 504);
KV_CHECK_OFFSET(tagKVDEVMODE351, featureBValue, 540);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Waddress-of-packed-member"
inline DEVMODEW* KVPublic(tagKVDEVMODE351* d) { return reinterpret_cast<DEVMODEW*>(d); }
inline const DEVMODEW* KVPublic(const tagKVDEVMODE351* d) { return reinterpret_cast<const DEVMODEW*>(d); }
#pragma GCC diagnostic pop

// Versions of the current and the NT 3.51 form, as DrvConvertDevMode passes
// them.
typedef struct tagDRIVER_VERSION_INFO {
  WORD dmDriverVersion;
  WORD dmDriverExtra;
  WORD dmDriverVersion351;
  WORD dmDriverExtra351;
} DRIVER_VERSION_INFO, *PDRIVER_VERSION_INFO;

// The printer property record, printer data "KVProperty" (86 bytes).
typedef struct KV_PACKED tagKVPROP40 {
  WORD version;                // 0: 0x460
  DWORD sourceCount;           // 2: paper sources of the model
  BYTE reserved[80];           // 6: not interpreted here
} tagKVPROP40, KVPROP40, *PKVPROP40;
KV_CHECK_SIZE(tagKVPROP40, 86);
#define KVPROP_VERSION 0x0460

// The head-ID record stored as "KB_HEADID" (72 bytes).
typedef struct KV_PACKED tagprintinf00 {
  DWORD valid;                 // 0: 1 when the model has head-ID values
  DWORD count;                 // 4: number of head-ID values, at most 10
  LONG values[10];             // 8: head-ID values 0..255, default 50
  DWORD featureAPresent;       // 48
  LONG featureAValue;          // 52
  DWORD featureBPresent;       // 56
  LONG featureBValue;          // 60
  DWORD weavePresent;          // 64: 1 when the weave id below holds
  LONG weaveId;                // 68
} printinf00;
KV_CHECK_SIZE(printinf00, 72);
KV_CHECK_OFFSET(printinf00, featureAPresent, 48);
KV_CHECK_OFFSET(printinf00, weavePresent, 64);
