// The watermark file and the watermark library's entries: the records that
// the printer-interface library (kvui) stores in the watermark file and
// hands to the watermark library (kvmark), the header of the file, the
// dialogs' help block and option bits, and the types kvui binds kvmark's
// exports with. Both sides include this header and nothing else of the
// other.
#pragma once

#include <windows.h>

#include "platform/base/kvendian.h"

// ---------------------------------------------------------------------------
// The watermark file: an 18-byte header and 30 records of 810 bytes, the
// built-in records of the model first, the user's own behind them.

#define KV_WATERMARK_HEADER_SIZE 18
#define KV_WATERMARK_RECORD_SIZE 810
#define KV_WATERMARK_RECORDS 30
#define KV_WATERMARK_VERSION 98
#define KV_WATERMARK_FILE_SIZE (KV_WATERMARK_HEADER_SIZE + KV_WATERMARK_RECORDS * KV_WATERMARK_RECORD_SIZE)

typedef struct KV_PACKED tagPTR_WMHEADER_99 {
  WORD LangId;                 // 0: the user for whom the built-in records were made
  DWORD Version;               // 2: 98
  DWORD BuiltInCount;          // 6
  DWORD UserCount;             // 10
  DWORD DatWord;               // 14: the DAT header's word at byte 22 (largest number of user records)
} PTR_WMHEADER_99;
KV_CHECK_SIZE(tagPTR_WMHEADER_99, KV_WATERMARK_HEADER_SIZE);

// One watermark (little-endian, packed). Bytes 10 to 81 are one text field
// of 72 bytes as the file describes them (`Label`); the dialogs use its first
// 32 bytes for the name and keep the mark's last preview outline behind it
// (`Name`, `Polygon`). Names are written with at most 31 bytes and a NUL, so
// both views read the same name; the outline is informative only.
typedef struct KV_PACKED tagWATERSET {
  SHORT Index;            // 0: index of the record in its array; -1 for none where a record is passed on
  LONG BuiltIn;           // 2: nonzero for the model's own marks
  LONG IsBitmap;          // 6: nonzero: the source is a bitmap file; zero: a text mark
  union KV_PACKED {
    CHAR Label[72];       // 10: the name field of the file
    struct KV_PACKED {
      CHAR Name[32];      // 10: at most 30 characters
      LONG Polygon[10];   // 42: last preview outline (four corners and the centre)
    };
  };
  double Angle;           // 82: radians, clockwise on the page, (-pi, pi]
  SHORT Position;         // 90: 0 centre, 1-3 top, 4 and 5 middle, 6-8 bottom, 9 custom
  SHORT Flags;            // 92: bit 0 in every record
  LONG Rect[4];           // 94: left, top, right, bottom in 1/10000 of the printable area
  BYTE Font[60];          // 110: LOGFONTA of a text mark
  BYTE Reserved[32];      // 170: zeros
  CHAR Text[64];          // 202: at most 62 characters
  SHORT Size;             // 266: percent of the printable area along the limiting side
  LONG Circle;            // 268
  LONG Frame;             // 272
  BYTE Color[4];          // 276: blue, green, red, one byte carried along
  SHORT Density;          // 280: percent
  CHAR Source[260];       // 282: source bitmap (".WBF" for a text mark)
  LONG SourceSize;        // 542: size of the source when its thumbnail was made
  WORD SourceDate;        // 546: DOS date of the source's last write
  WORD SourceTime;        // 548: DOS time
  CHAR Thumb[260];        // 550: thumbnail file (".SWB")
} WATERSET, *PWATERSET, *LPWATERSET;
KV_CHECK_SIZE(tagWATERSET, KV_WATERMARK_RECORD_SIZE);
KV_CHECK_OFFSET(tagWATERSET, BuiltIn, 2);
KV_CHECK_OFFSET(tagWATERSET, IsBitmap, 6);
KV_CHECK_OFFSET(tagWATERSET, Label, 10);
KV_CHECK_OFFSET(tagWATERSET, Name, 10);
KV_CHECK_OFFSET(tagWATERSET, Polygon, 42);
KV_CHECK_OFFSET(tagWATERSET, Angle, 82);
KV_CHECK_OFFSET(tagWATERSET, Position, 90);
KV_CHECK_OFFSET(tagWATERSET, Flags, 92);
KV_CHECK_OFFSET(tagWATERSET, Rect, 94);
KV_CHECK_OFFSET(tagWATERSET, Font, 110);
KV_CHECK_OFFSET(tagWATERSET, Reserved, 170);
KV_CHECK_OFFSET(tagWATERSET, Text, 202);
KV_CHECK_OFFSET(tagWATERSET, Size, 266);
KV_CHECK_OFFSET(tagWATERSET, Circle, 268);
KV_CHECK_OFFSET(tagWATERSET, Frame, 272);
KV_CHECK_OFFSET(tagWATERSET, Color, 276);
KV_CHECK_OFFSET(tagWATERSET, Density, 280);
KV_CHECK_OFFSET(tagWATERSET, Source, 282);
KV_CHECK_OFFSET(tagWATERSET, SourceSize, 542);
KV_CHECK_OFFSET(tagWATERSET, SourceDate, 546);
KV_CHECK_OFFSET(tagWATERSET, SourceTime, 548);
KV_CHECK_OFFSET(tagWATERSET, Thumb, 550);

// The longest name either side writes (bytes, without the NUL).
#define KV_WATERMARK_NAME_MAX 31

// ---------------------------------------------------------------------------
// The watermark library's dialogs.

// Help file and option bits that kvui passes to both dialogs.
typedef struct tagWMDLGINFO {
  CHAR HelpFile[260];
  WORD Options;
} WMDLGINFO, *PWMDLGINFO, *LPWMDLGINFO;
KV_CHECK_SIZE(tagWMDLGINFO, 262);

#define WMOPT_NONEENTRY 0x1  // the list starts with an entry for no watermark
#define WMOPT_MIRROR 0x2     // preview and dragging mirrored left to right
#define WMOPT_NOCOLOR 0x4    // colour unavailable, marks previewed in black
#define WMOPT_HIDECOLOR 0x8  // as WMOPT_NOCOLOR, and the colour list hidden

// ReadDib's answers.
#define WMDIB_OK 0
#define WMDIB_TOOLARGE 1
#define WMDIB_NOMEMORY 2
#define WMDIB_CANNOTOPEN 3
#define WMDIB_NOTBMP 4

extern "C" {
// Both dialogs: owner, resource module (may be null), records (may be null),
// count in/out, chosen index in/out, largest number of user marks (a 16-bit
// value passed as a full word), paper width and height, left, top, right and
// bottom margins, a word not read, help file and options (may be null).
// The answer is a new record array in moveable global memory that the caller
// unlocks and frees (GlobalHandle of the pointer), or null.
typedef tagWATERSET*(WINAPI* PFN_WatermarkDialog)(HWND owner, HINSTANCE resources, tagWATERSET* records,
                                                  SHORT* count, SHORT* selected, INT maxUser, LONG paperWidth,
                                                  LONG paperHeight, LONG left, LONG top, LONG right, LONG bottom,
                                                  DWORD unused, tagWMDLGINFO* info);
typedef PFN_WatermarkDialog PFN_WaterAddDeleteDlg;

// Reads a BMP file into a packed DIB in moveable global memory. Releases
// whatever *dib holds first; on success *dib is the new block and *size its
// byte count.
typedef WORD(WINAPI* PFN_ReadDib)(LPCSTR path, LPBITMAPINFOHEADER* dib, DWORD* size);

// Makes a thumbnail of at most 128 x 128 pixels (1 or 8 bits) from a packed
// DIB and writes it as a ".SWB" file; `path` (260 characters) receives its
// name. Answers the thumbnail block's byte count.
typedef DWORD(WINAPI* PFN_CreateSmallDIB)(HWND window, const BITMAPINFOHEADER* dib, INT bitsPerPixel, LPSTR path,
                                          LPCSTR source, BOOL uniqueName, LPCSTR folder);

// Renders a text watermark record into the one-bit ".WBF" bitmap file `path`.
typedef BOOL(WINAPI* PFN_CreateTextWatermarkBitmap)(tagWATERSET record, LPCSTR path);
}
