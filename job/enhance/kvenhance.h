// The image-enhancement engine of the job control: sessions (one per page
// group, from the document's photo settings) and images (one per combined
// image), an analysis pass over the image's pieces and a pull pipeline that
// renders the corrected, and where asked magnified, image rectangle by
// rectangle.
//
// Every entry point returns 0 for success or one of the codes below.
#pragma once

#include <cstdint>

#include "common/photo/photo_lib.h"
#include "platform/base/kvbase.h"

struct EnhanceSession;
struct EnhanceImage;

// Error codes of the engine.
enum : int {
  kEnhOk = 0,
  kEnhBadSourceFormat = 4,
  kEnhBadDestFormat = 6,
  kEnhNoMemory = 7,
  kEnhNotStarted = 10,
  kEnhBadParameter = 11,
  kEnhNoHandle = 12,
  kEnhNullPointer = 13,
  kEnhWrongState = 14,
  kEnhBadResolution = 15,
  kEnhBadVersion = 16,
  kEnhFormatMismatch = 17,
  kEnhNothingToDo = 18,
  kEnhAnalysisPending = 19,
  kEnhAnalysisFailed = 20,
  kEnhNoTexture = 22,
  kEnhFreeFailed = -1,
};

// Device resolutions in 16.16 dots per inch.
constexpr int32_t kEnhDpi120 = 0x780000;
constexpr int32_t kEnhDpi180 = 0xB40000;
constexpr int32_t kEnhDpi300 = 0x12C0000;
constexpr int32_t kEnhDpi360 = 0x1680000;
constexpr int32_t kEnhDpi600 = 0x2580000;
constexpr int32_t kEnhDpi720 = 0x2D00000;

// Largest width or height of a source, piece or destination bitmap.
constexpr int32_t kEnhMaxSide = 65535;

// What the engine will do with images of this format and these settings.
int EnhanceQueryFormat(int32_t* format, int32_t* accepted, int32_t* analyse, int32_t* analysePieces,
                       int32_t* magnifiable, int32_t noMagnify, int32_t enhance, int32_t magnify,
                       const _QfxInfo* info);

// A session for one page group. The texture maps of grain kinds are read
// from resourceModule (type 1001).
int EnhanceCreateSession(int32_t enhance, int32_t magnify, const _QfxInfo* info, EnhanceSession** out,
                         HMODULE resourceModule);
// 14 while images of the session still exist.
int EnhanceDestroySession(EnhanceSession* session);

int EnhanceCreateImage(EnhanceSession* session, const _QfxInfo* info, EnhanceImage** out);

// mode 0 keeps the size, 1 magnifies to the device, 2 magnifies into the
// caller's destination size. resolution is the device resolution (16.16).
int EnhanceStartImage(EnhanceImage* image, int32_t mode, const _StrBitmapInfo* source,
                      _StrBitmapInfo* destination, int32_t* resolution, int32_t version,
                      int32_t* leftMargin, int32_t* topMargin, int32_t* rightMargin,
                      int32_t* bottomMargin, int32_t* factor, int32_t analysisVariant,
                      int32_t noMagnify);

int EnhanceAnalysePiece(EnhanceImage* image, int32_t x, int32_t y, const _StrBitmapInfo* pieceInfo,
                        const void* pieceBits, int32_t last);

// The canvas keeps the pointer, not a copy: the pixels must stay valid until
// the piece is released or the image destroyed.
int EnhanceAddPiece(EnhanceImage* image, int32_t x, int32_t y, const _StrBitmapInfo* pieceInfo,
                    const void* pieceBits);

// Renders the rectangle of the output image at (outX, outY) with the size of
// destinationInfo into destinationBits.
int EnhanceRenderRect(EnhanceImage* image, int32_t x, int32_t y, int32_t width, int32_t height,
                      const _StrBitmapInfo* destinationInfo, void* destinationBits, int32_t outX,
                      int32_t outY);

// Drops the pieces wholly inside the rectangle (inclusive, source pixels).
int EnhanceReleasePieces(EnhanceImage* image, int32_t left, int32_t top, int32_t right, int32_t bottom);

int EnhanceDestroyImage(EnhanceImage* image);
