// The journal record stream: the spool format that the kernel half of the
// driver writes page by page and the spooler half replays.
//
// All numbers are little-endian; every record starts with its kind byte and
// is a multiple of four bytes long (trailing zero bytes), except the
// pass-through record, which carries raw printer bytes unpadded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/kvpagedevmode.h"

namespace kv::jnl {

enum JnlKind : uint8_t {
  JNL_STARTDOC = 17,
  JNL_RESETDOC = 18,
  JNL_STARTPAGE = 19,
  JNL_ENDPAGE = 20,
  JNL_RESERVED21 = 21,
  JNL_RESERVED22 = 22,
  JNL_PASSTHROUGH = 23,
  JNL_TEXTOUT16 = 33,
  JNL_TEXTOUT32 = 34,
  JNL_GLYPHBMP16 = 35,
  JNL_GLYPHBMP32 = 36,
  JNL_BEGINPATH = 49,
  JNL_PATHDATA = 50,
  JNL_ENDPATH = 51,
  JNL_BITBLT16 = 65,
  JNL_BITBLT32 = 66,
  JNL_CLIP = 81,
  JNL_RESETCLIP = 82,
  JNL_SETPEN = 97,
  JNL_SETBRUSH = 98,
  JNL_SETTEXTCOLOR = 99,
  JNL_SETROP2MIX = 100,
};

// Largest magnitude a short-form field carries.
constexpr int32_t kShortLimit = 0x7FFF;

// Document records (kinds 17 and 18): 4-byte head, header, ink-jet devmode.
constexpr uint32_t kDocHeaderSize = 1200;
constexpr uint32_t kDocRecordHeadSize = 4;
constexpr uint32_t kInkjetDevmodeSize = 578;

// The document header of the document records: 1200 bytes, zero-filled
// before it is set. Sizes are device dots; the dm fields are the device's
// public devmode values.
struct KV_PACKED JnlDocHeader {
  WORD printerId;            // 0
  WORD paperCode;            // 2: printer paper code (page-printer family; 0 for the ink-jet family)
  DWORD printableWidth;      // 4
  DWORD printableHeight;     // 8
  DWORD sheetWidth;          // 12
  DWORD sheetHeight;         // 16
  DWORD reserved20;
  DWORD reserved24;
  DWORD glyphCacheCapacity;  // 28
  DWORD reserved32;
  WORD dmOrientation;        // 36
  WORD dmPaperSize;          // 38
  WORD dmCopies;             // 40
  WORD dmDefaultSource;      // 42
  WORD dmColor;              // 44
  WORD dmCollate;            // 46
  WORD mediaId;              // 48: low 16 bits of the ink-jet devmode's media id
  WORD glyphCacheRestart;    // 50: 1 when the glyph cache restarts at every page
  DWORD installedMemory;     // 52: page-printer family
  char dataFileName[260];    // 56: the printer data file, zero-terminated
  char documentName[64];     // 316: empty in a restart record
  char printerName[260];     // 380
  BYTE devmodePrivate[560];  // 640: the device devmode from its privateSize word on

  // The private part by the devmode's own field names. The header holds
  // devmode byte k (220 to 779) at k + 420, so a devmode laid over header
  // byte 420 has exactly its private part on devmodePrivate; only its
  // fields from privateSize on are the header's.
  tagKVPAGEDEVMODE& Devmode() { return *reinterpret_cast<tagKVPAGEDEVMODE*>(reinterpret_cast<BYTE*>(this) + 420); }
  const tagKVPAGEDEVMODE& Devmode() const {
    return *reinterpret_cast<const tagKVPAGEDEVMODE*>(reinterpret_cast<const BYTE*>(this) + 420);
  }
};
KV_CHECK_SIZE(JnlDocHeader, 1200);
KV_CHECK_OFFSET(JnlDocHeader, printableWidth, 4);
KV_CHECK_OFFSET(JnlDocHeader, sheetWidth, 12);
KV_CHECK_OFFSET(JnlDocHeader, glyphCacheCapacity, 28);
KV_CHECK_OFFSET(JnlDocHeader, dmOrientation, 36);
KV_CHECK_OFFSET(JnlDocHeader, dmColor, 44);
KV_CHECK_OFFSET(JnlDocHeader, mediaId, 48);
KV_CHECK_OFFSET(JnlDocHeader, glyphCacheRestart, 50);
KV_CHECK_OFFSET(JnlDocHeader, installedMemory, 52);
KV_CHECK_OFFSET(JnlDocHeader, dataFileName, 56);
KV_CHECK_OFFSET(JnlDocHeader, documentName, 316);
KV_CHECK_OFFSET(JnlDocHeader, printerName, 380);
KV_CHECK_OFFSET(JnlDocHeader, devmodePrivate, 640);
static_assert(420 + offsetof(tagKVPAGEDEVMODE, privateSize) == offsetof(JnlDocHeader, devmodePrivate),
              "the private devmode part starts the header's last 560 bytes");
static_assert(420 + sizeof(tagKVPAGEDEVMODE) == sizeof(JnlDocHeader), "the devmode view ends with the header");
static_assert(sizeof(JnlDocHeader::devmodePrivate) == KVPAGEDM_PRIVATE_SIZE);
static_assert(sizeof(JnlDocHeader) == kDocHeaderSize);

// Pass-through record: 16-byte header {23, 0, 0, 0, u32 n, "KAVRO\0\0\0"}
// followed by n raw bytes.
constexpr uint32_t kPassThroughHeaderSize = 16;
constexpr char kPassThroughTag[8] = {'K', 'A', 'V', 'R', 'O', 0, 0, 0};

// End-page flags.
constexpr uint8_t kEndPageDeviceText = 0x01;
// Objects per unit of the end-page complexity byte, and its ceiling.
constexpr uint32_t kComplexityUnit = 13000;
constexpr uint8_t kComplexityMax = 0x7F;

// Text-out flags.
constexpr uint8_t kTextExtra = 0x01;
constexpr uint8_t kTextOpaque = 0x02;
constexpr uint8_t kTextGlyphRun = 0x04;
// Text style bits of the extra block.
constexpr uint8_t kTextItalic = 0x01;
constexpr uint8_t kTextBold = 0x02;
constexpr uint8_t kTextVertical = 0x04;

// Begin-path flags.
constexpr uint8_t kPathBounds = 0x01;
constexpr uint8_t kPathIsClip = 0x40;
constexpr uint8_t kLongCoords = 0x80;  // also path data, clip

// Path-data flags.
constexpr uint8_t kPdBeginSubpath = 0x01;
constexpr uint8_t kPdEndSubpath = 0x02;
constexpr uint8_t kPdStrokePen = 0x04;
constexpr uint8_t kPdFillBrush = 0x08;
constexpr uint8_t kPdClose = 0x10;
constexpr uint8_t kPdStrokeBrush = 0x20;

// Point kinds of path data.
constexpr uint16_t kPtBezier = 1;
constexpr uint16_t kPtRects = 6;
constexpr uint16_t kPtPolyline = 18;
// Kinds only the page module plays (see the reader for their layouts).
constexpr uint16_t kPtSpans = 4;
constexpr uint16_t kPtRowGroups = 5;
constexpr uint16_t kPtColoredPoint = 256;
constexpr uint16_t kPtFigures1 = 16404;
constexpr uint16_t kPtFigures2 = 16406;

// End-path flags.
constexpr uint8_t kEpAlternate = 0x01;
constexpr uint8_t kEpWinding = 0x02;
constexpr uint8_t kEpStrokePen = 0x04;
constexpr uint8_t kEpFillBrush = 0x08;
constexpr uint8_t kEpStrokeBrush = 0x20;

// Bit-block transfer flags.
constexpr uint8_t kBltSource = 0x01;
constexpr uint8_t kBltMask = 0x02;

// Clip flags.
constexpr uint8_t kClipRect = 0x01;

// Pen style flags (byte 2) and shape (byte 3).
constexpr uint8_t kPenStyled = 0x07;
constexpr uint8_t kPenAlternate = 0x08;
constexpr uint8_t kPenGeometric = 0x10;
constexpr uint8_t kPenStartGap = 0x80;
constexpr uint8_t kPenCapSquare = 0x01;
constexpr uint8_t kPenCapFlat = 0x02;
constexpr uint8_t kPenJoinBevel = 0x10;
constexpr uint8_t kPenJoinMiter = 0x20;

// Brush kinds.
constexpr uint8_t kBrushSolid = 0;
constexpr uint8_t kBrushHatch = 2;
constexpr uint8_t kBrushPattern = 3;

// Bitmap formats and sub-codes of JnlBitmapHeader.
enum JnlBitmapFormat : uint16_t {
  kBmp1 = 0,
  kBmp4 = 1,
  kBmp8 = 2,
  kBmpGrey8 = 3,
  kBmp16 = 4,
  kBmp24 = 5,
  kBmp24Rgb = 6,  // accepted by the page module, never written
  kBmp32 = 7,
};
enum JnlBitmapSubCode : uint16_t {
  kBmpPlain = 0,
  kBmpRle8 = 1,
  kBmpRle4 = 2,
  kBmpBitFields = 3,
};
constexpr uint32_t kBitmapHeaderSize = 24;

// Page defaults: the state every reader starts a page with.
constexpr uint32_t kDefaultPenColor = 0;
constexpr int16_t kDefaultPenWidth = 1;
constexpr int16_t kDefaultMiterLimit = 10;
constexpr uint32_t kDefaultBrushColor = 0;
constexpr uint32_t kDefaultTextColor = 0;
constexpr uint16_t kDefaultMix = 0x0D0D;

// Highest glyph-cache slot a record may name.
constexpr uint32_t kGlyphCacheSlots = 2001;

inline constexpr uint32_t Pad4(uint32_t n) { return (n + 3u) & ~3u; }
inline constexpr bool FitsShort(int64_t v) { return v >= -kShortLimit && v <= kShortLimit; }

}  // namespace kv::jnl
