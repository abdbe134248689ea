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

// The preview entries, one list for every side: X(name, ordinal, result,
// parameters). The job control declares, checks and exports them from it;
// the preview program binds them by name into a table in this order.
// JCPGetPageData fills the 44 words of a sheet's page data; JCPRenderRectEx
// with `wholePoster` renders a poster page with its tiles joined and their
// overlaps left out, scaled so that its width reaches `right`.
#define KV_JCP_ENTRIES(X)                                                                              \
  X(JCPInit, 20, JcpHandle*, (const JcpModulePaths* paths))                                            \
  X(JCPFree, 21, void, (JcpHandle* handle))                                                            \
  X(JCPAnalyzePage, 22, DWORD, (JcpHandle* handle, LPCSTR pagePath))                                   \
  X(JCPGetPageData, 23, BOOL, (JcpHandle* handle, DWORD sheet, LONG* record))                          \
  X(JCPGetObjectCount, 24, BOOL, (JcpHandle* handle, DWORD any))                                       \
  X(JCPGetObjectList, 25, BOOL, (JcpHandle* handle, DWORD any, DWORD* out))                            \
  X(JCPGetObject, 26, BOOL, (JcpHandle* handle, DWORD a, DWORD b, DWORD c, DWORD d))                   \
  X(JCPSetObject, 27, BOOL, (JcpHandle* handle, DWORD a, DWORD b, DWORD c))                            \
  X(JCPGetWatermark, 28, BOOL, (JcpHandle* handle, JcpWatermark* record))                              \
  X(JCPSetWatermark, 29, BOOL, (JcpHandle* handle, const JcpWatermark* record))                        \
  X(JCPGetPagePrint, 30, BOOL, (JcpHandle* handle, DWORD sheet, DWORD* print))                         \
  X(JCPSetPagePrint, 31, BOOL, (JcpHandle* handle, DWORD sheet, DWORD print))                          \
  X(JCPRenderRect, 32, BOOL,                                                                           \
    (JcpHandle* handle, DWORD sheet, const JcpRenderTarget* target, DWORD unused, LONG left, LONG top, \
     LONG right, LONG bottom, float scale))                                                            \
  X(JCPCancelRender, 36, void, (JcpHandle* handle))                                                    \
  X(JCPGetRenderProgress, 37, BOOL, (JcpHandle* handle, DWORD* pair))                                  \
  X(JCPDuplicateHandle, 38, BOOL, (JcpHandle* handle, JcpHandle** copy))                               \
  X(JCPRenderRectEx, 39, BOOL,                                                                         \
    (JcpHandle* handle, DWORD sheet, const JcpRenderTarget* target, DWORD unused, LONG left, LONG top, \
     LONG right, LONG bottom, float scale, DWORD wholePoster))

extern "C" {
#define KV_JCP_TYPE(name, ordinal, result, parameters) typedef result(*PFN_##name) parameters;
KV_JCP_ENTRIES(KV_JCP_TYPE)
#undef KV_JCP_TYPE
}
