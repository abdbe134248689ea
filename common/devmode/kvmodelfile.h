// Records of the model data files: the DAT file (papers, sources, media,
// resolutions, halftones), the CFG file (built-in presets) and the UCF file
// (user presets and user papers). Little-endian, no padding between records.
// Paper geometry is in 1/360 inch (dots) unless a field says otherwise.
#pragma once

#include "common/devmode/kvdevmode.h"

#define KV_MODELFILE_VERSION 1024

typedef struct KV_PACKED tagDATHEADER {
  WORD reserved0;              // 0
  WORD version;                // 2: 1024
  WORD capabilities;           // 4
  BYTE headIdCount;            // 6
  BYTE capabilities2;          // 7
  WORD paperCount;             // 8
  WORD binCount;               // 10
  WORD strIdCount;             // 12
  WORD mediaCount;             // 14
  WORD halftoneCount;          // 16
  WORD medResCount;            // 18
  WORD medResIdxCount;         // 20
  WORD watermarkLimit;         // 22: copied into the watermark file header
  DWORD modelId;               // 24
  BYTE reserved28[4];          // 28
} tagDATHEADER;
KV_CHECK_SIZE(tagDATHEADER, 32);
KV_CHECK_OFFSET(tagDATHEADER, modelId, 24);

typedef struct KV_PACKED tagDATPAPER {
  WORD id;                     // 0: DMPAPER value; 256 the custom-size record
  LONG width;                  // 2
  LONG length;                 // 6
  LONG margin1[4];             // 10: left, top, right, bottom
  LONG margin2[4];             // 26: second margin set
  BYTE family;                 // 42: bit 0 metric default, bit 1 US default
  BYTE reserved43;             // 43
  WORD sourceMask;             // 44: bit 2k fed from source k, bit 2k+1 zoomed
  WORD reserved46;             // 46
  WORD paperType;              // 48
  WORD reserved50;             // 50
} tagDATPAPER;
KV_CHECK_SIZE(tagDATPAPER, 52);
KV_CHECK_OFFSET(tagDATPAPER, family, 42);
KV_CHECK_OFFSET(tagDATPAPER, paperType, 48);

typedef struct KV_PACKED tagDATBIN {
  WORD id;                     // 0: DMBIN value
  DWORD flags;                 // 2: source flags
  LONG maxWidth;               // 6: 0.1 mm
  LONG maxLength;              // 10
  LONG minWidth;               // 14
  LONG minLength;              // 18
  LONG maxPrintWidth;          // 22: dots
  SHORT nameOffset;            // 26: UI string id = offset + 1500
} tagDATBIN;
KV_CHECK_SIZE(tagDATBIN, 28);

// Source flags.
#define KVBIN_COLLATE_MASK 0x7u
#define KVBIN_ORDER_MASK 0xF0u
#define KVBIN_MARGIN_MASK 0xF00u
#define KVBIN_NO_LAYOUT 0x1000u
#define KVBIN_NO_OUTPUT_PAPER 0x2000u
#define KVBIN_NO_TOP_BOTTOM 0x4000u
#define KVBIN_NO_WATERMARK 0x10000u
#define KVBIN_FIRST_MARGINS 0x20000u
#define KVBIN_NO_SIDE_MARGINS 0x40000u
#define KVBIN_SECOND_MARGINS 0x80000u
#define KVBIN_DUPLEX 0x100000u
#define KVBIN_DUPLEX_FLAG 0x200000u
#define KVBIN_BORDERLESS 0x400000u
#define KVBIN_NO_ROTATE 0x800000u

typedef struct KV_PACKED tagDATSTRID {
  SHORT offset;                // UI string id = offset + 1200
} tagDATSTRID;
KV_CHECK_SIZE(tagDATSTRID, 2);

typedef struct KV_PACKED tagDATREC10 {
  WORD mediaId;                // 0: DMMEDIA value
  WORD code;                   // 2: media code for the band output
  WORD code2;                  // 4: second media code
  BYTE flags;                  // 6
  BYTE reserved7;              // 7
  SHORT nameOffset;            // 8: UI string id = offset + 1100
} tagDATREC10;
KV_CHECK_SIZE(tagDATREC10, 10);

typedef struct KV_PACKED tagDATREC6 {
  WORD ditherBase;             // 0
  WORD modeKey;                // 2
  WORD nameOffset;             // 4: read by the property pages
} tagDATREC6;
KV_CHECK_SIZE(tagDATREC6, 6);

typedef struct KV_PACKED tagDATMEDRES {
  WORD reserved0;              // 0
  WORD mediaIndex;             // 2
  WORD resNameIndex;           // 4
  WORD fdKey;                  // 6
  WORD qualityCode;            // 8
  DWORD flags;                 // 10
  WORD colorAlt;               // 14
  WORD blackAlt;               // 16
  WORD colorIdx;               // 18: seventh-table index for colour
  WORD blackIdx;               // 20: seventh-table index for black
  WORD resolutionX;            // 22
  WORD resolutionY;            // 24
} tagDATMEDRES;
KV_CHECK_SIZE(tagDATMEDRES, 26);

#define KVMR_WEAVE_SET 0x800u
#define KVMR_WEAVE_CLEAR 0x1000u
#define KVMR_TWO_BITS 0x4000u
#define KVMR_WEAVE_INVERSE 0x10000u
#define KVMR_TRIM_CHECK 0x40000u
#define KVMR_BORDERLESS_WEAVE 0x100000u
#define KVMR_SIDE720 0x200000u

typedef struct KV_PACKED tagDATMEDRESIDX {
  WORD medResIndex;            // 0
  WORD key;                    // 2
  WORD inkSet;                 // 4
  WORD optionControl[4];       // 6, 8, 10, 12
  WORD halftoneModes;          // 14
  WORD modeFlags;              // 16
  WORD fdState;                // 18
  WORD correctionFlags;        // 20: 0x10 and 0x20
} tagDATMEDRESIDX;
KV_CHECK_SIZE(tagDATMEDRESIDX, 22);

// The default record behind the seventh table.
typedef struct KV_PACKED tagDATDEFAULT {
  DWORD fields;                // 0: default dmFields
  WORD sourceId;               // 4
  WORD presetIndex;            // 6
  WORD reserved8;              // 8
  WORD options;                // 10
  WORD feed;                   // 12: bit 0 rotate, bit 1 symmetric margins
  BYTE reserved14[8];          // 14
} tagDATDEFAULT;
KV_CHECK_SIZE(tagDATDEFAULT, 22);

typedef struct KV_PACKED tagCFGHEADER {
  WORD version;                // 0: 1024
  WORD groupCount[3];          // 2, 4, 6
  WORD userPresetSlots;        // 8
  WORD userPaperSlots;         // 10
  WORD extraWords1;            // 12: 2-byte entries before the presets in
  WORD extraWords2;            // 14: files of other versions
} tagCFGHEADER;
KV_CHECK_SIZE(tagCFGHEADER, 16);

// A user paper of the UCF file (current form).
typedef struct KV_PACKED tagPTR_USERPAPERSTRUCT {
  tagDATPAPER paper;           // 0: id 768 + slot; size in the unit of byte 42
  WORD slotNo;                 // 52: 0xFFFF in a fresh slot
  WORD state;                  // 54: 2 defined, 3 empty
  char name[32];               // 56
} PTR_USERPAPERSTRUCT;
KV_CHECK_SIZE(PTR_USERPAPERSTRUCT, 88);

// The older 68-byte user paper.
typedef struct KV_PACKED tagPTR_USERPAPERSTRUCT_300 {
  WORD id;                     // 0
  SHORT values[10];            // 2: width, length, first and second margins
  WORD word22, word24, word26, word28;
  WORD word30;                 // 30: dropped
  WORD word32;                 // 32
  WORD state;                  // 34
  char name[32];               // 36
} PTR_USERPAPERSTRUCT_300;
KV_CHECK_SIZE(PTR_USERPAPERSTRUCT_300, 68);
