// The job control's entry points as other modules bind them by ordinal:
// 1 JCStartDoc, 2 JCEndDoc, 3 JCAbortDoc, 4 JCSendPage. The context and the
// preview memory cross the module boundary as plain addresses; both sides
// call and define the entries with exactly these types.
#pragma once

#include "platform/base/kvbase.h"

typedef void* (*PFN_JCStartDoc)(void* docHeader, void* privatePart, void* channel, void* preview, DWORD flags);
typedef BOOL (*PFN_JCEndDoc)(void* context);
typedef BOOL (*PFN_JCAbortDoc)(void* context);
typedef BOOL (*PFN_JCSendPage)(void* context, LPCSTR pagePath, DWORD deleteFlag, DWORD tileMask);

// The preview interface, bound by name by the preview program: a handle is
// opaque to it; these records cross the boundary.
struct JcpHandle;

// Four paths of 260 characters: the page module for previews, the raster
// engine for previews, an empty path, the printer-interface library.
struct JcpModulePaths {
  char path[4][MAX_PATH];
};

// The caller's watermark record, mirrored onto a page's stamp block.
struct KV_PACKED JcpWatermark {
  int16_t index;  // -1: no stamp on the page
  int16_t kind;
  int16_t type;  // 0 bitmap mark, 2 built-in mark, 4 text mark
  char path[260];
  int16_t fontId;
  int16_t reserved268;
  uint32_t color;
  int16_t density;
  int16_t rotation;
  int16_t position;
  int16_t size;
  int16_t offsetX;
  int16_t offsetY;
};
KV_CHECK_SIZE(JcpWatermark, 286);
KV_CHECK_OFFSET(JcpWatermark, fontId, 266);
KV_CHECK_OFFSET(JcpWatermark, color, 270);
KV_CHECK_OFFSET(JcpWatermark, offsetY, 284);

// The caller's bitmap for a render: a packed 32-bit bitmap (a 52-byte header,
// then the pixel rows) and its size in bytes.
struct JcpRenderTarget {
  BYTE* bitmap;
  DWORD size;
};

// The page data of a sheet (JCPGetPageData): 44 words.
inline constexpr DWORD kJcpPageDataWords = 44;
namespace jcpd {
inline constexpr DWORD kSheetWidth = 0, kSheetHeight = 1, kMargins = 2, kSlotRects = 6, kContentRects = 22,
                       kPrints = 38, kOverlap = 41, kOrientation = 43;
}

extern "C" {
typedef JcpHandle* (*PFN_JCPInit)(const JcpModulePaths* paths);
typedef void (*PFN_JCPFree)(JcpHandle* handle);
typedef BOOL (*PFN_JCPDuplicateHandle)(JcpHandle* handle, JcpHandle** copy);
typedef DWORD (*PFN_JCPAnalyzePage)(JcpHandle* handle, LPCSTR pagePath);
typedef BOOL (*PFN_JCPGetPageData)(JcpHandle* handle, DWORD sheet, LONG* record);
typedef BOOL (*PFN_JCPGetObjectCount)(JcpHandle* handle, DWORD any);
typedef BOOL (*PFN_JCPGetObjectList)(JcpHandle* handle, DWORD any, DWORD* out);
typedef BOOL (*PFN_JCPGetObject)(JcpHandle* handle, DWORD a, DWORD b, DWORD c, DWORD d);
typedef BOOL (*PFN_JCPSetObject)(JcpHandle* handle, DWORD a, DWORD b, DWORD c);
typedef BOOL (*PFN_JCPGetWatermark)(JcpHandle* handle, JcpWatermark* record);
typedef BOOL (*PFN_JCPSetWatermark)(JcpHandle* handle, const JcpWatermark* record);
typedef BOOL (*PFN_JCPGetPagePrint)(JcpHandle* handle, DWORD sheet, DWORD* print);
typedef BOOL (*PFN_JCPSetPagePrint)(JcpHandle* handle, DWORD sheet, DWORD print);
typedef BOOL (*PFN_JCPRenderRect)(JcpHandle* handle, DWORD sheet, const JcpRenderTarget* target, DWORD unused,
                                  LONG left, LONG top, LONG right, LONG bottom, float scale);
typedef BOOL (*PFN_JCPRenderRectEx)(JcpHandle* handle, DWORD sheet, const JcpRenderTarget* target, DWORD unused,
                                    LONG left, LONG top, LONG right, LONG bottom, float scale, DWORD wholePoster);
typedef void (*PFN_JCPCancelRender)(JcpHandle* handle);
typedef BOOL (*PFN_JCPGetRenderProgress)(JcpHandle* handle, DWORD* pair);
}
