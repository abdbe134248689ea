// The journal record stream: the spool format that the kernel half of the
// driver writes page by page and the spooler half replays.
//
// All numbers are little-endian; every record starts with its kind byte and
// is a multiple of four bytes long (trailing zero bytes), except the
// pass-through record, which carries raw printer bytes unpadded.
#pragma once

#include <cstdint>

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

// Offsets inside the 1200-byte document header.
namespace doc {
constexpr uint32_t kPrinterId = 0;
constexpr uint32_t kPaperCode = 2;
constexpr uint32_t kPrintableWidth = 4;
constexpr uint32_t kPrintableHeight = 8;
constexpr uint32_t kSheetWidth = 12;
constexpr uint32_t kSheetHeight = 16;
constexpr uint32_t kGlyphCacheCapacity = 28;
constexpr uint32_t kOrientation = 36;
constexpr uint32_t kPaperSize = 38;
constexpr uint32_t kCopies = 40;
constexpr uint32_t kDefaultSource = 42;
constexpr uint32_t kColor = 44;
constexpr uint32_t kCollate = 46;
constexpr uint32_t kMediaId = 48;
constexpr uint32_t kGlyphCacheRestart = 50;
constexpr uint32_t kInstalledMemory = 52;
constexpr uint32_t kDataFileName = 56;   // char[260]
constexpr uint32_t kDocumentName = 316;  // char[64]
constexpr uint32_t kPrinterName = 380;   // char[260]
constexpr uint32_t kPrivateDevmode = 640;  // 560 bytes
constexpr uint32_t kPrivateDevmodeSize = 560;
}  // namespace doc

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
