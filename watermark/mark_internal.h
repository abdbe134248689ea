// Internals of the watermark library shared by its sources and its tests.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "watermark/kvmark.h"

// The module's entry points (their types are the PFN_ types of kvmark.h,
// asserted where they are defined).
extern "C" {
DWORD WINAPI CreateSmallDIB(HWND window, const BITMAPINFOHEADER* dib, INT bitsPerPixel, LPSTR path, LPCSTR source,
                            BOOL uniqueName, LPCSTR folder);
BOOL WINAPI CreateTextWatermarkBitmap(tagWATERSET record, LPCSTR path);
WORD WINAPI ReadDib(LPCSTR path, LPBITMAPINFOHEADER* dib, DWORD* size);
}

namespace kv::mark {

// Truncation toward zero into a 32-bit value, saturating (NaN gives 0): the
// record's doubles come from files.
inline LONG TruncL(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<LONG>(v);
}
// A finite angle, or 0.
inline double SaneAngle(double a) { return (a - a == 0) ? a : 0.0; }

// ---------------------------------------------------------------------------
// Packed DIBs

// Colour count of a core (12-byte) or info header.
WORD DibColorCount(const void* header);
// Bytes of colour table (or the three masks) behind the header.
DWORD DibColorTableSize(const void* header);
DWORD DibHeaderSize(const void* header);
WORD DibWidth(const void* header);
DWORD DibHeight(const void* header);
// Address of the pixel rows of a packed DIB.
BYTE* DibBits(void* dib);
const BYTE* DibBits(const void* dib);
// A palette for palette displays, or null.
HPALETTE MakeDibPalette(const void* dib);
// Bytes that drawing a packed DIB reads from its block: the header, the
// colour table or masks and the pixel rows the header implies (for RLE the
// compressed bytes it declares); 0 for a header no drawing takes.
uint64_t DibDrawnSize(const void* header);
// Releases a packed DIB handed out by ReadDib (null is ignored).
void FreeDib(const void* dib);

// Where ReadDib takes its bytes from: a file or, for tests, memory.
class DibSource {
 public:
  virtual ~DibSource() = default;
  // Reads up to n bytes at the current position; answers the count.
  virtual DWORD Read(void* out, DWORD n) = 0;
  // Moves the position by `delta` bytes.
  virtual void Skip(LONG delta) = 0;
  virtual DWORD Length() = 0;
};
// The reading steps of ReadDib on an opened source.
WORD ParseDib(DibSource& source, LPBITMAPINFOHEADER* dib, DWORD* size);

// The largest BMP file ReadDib accepts.
constexpr DWORD kMaxDibFile = 0xF00000;

// ---------------------------------------------------------------------------
// Files of the thumbnail folder

// Bounded length of a fixed text field that may lack its terminator.
size_t FieldLength(const char* field, size_t cap);
// Copies a fixed text field into a std::string (bounded).
std::string FieldText(const char* field, size_t cap);
// Stores text into a fixed field, cut to cap - 1 bytes, zero-padded.
void SetField(char* field, size_t cap, const std::string& text);

// Folder part (drive and directory, with its trailing backslash) of a path;
// an empty path gives the Windows folder with a trailing backslash.
std::string WmGetFolder(const std::string& path);
// A new unique file "<prefix><hex>.<ext>" in the folder, created empty.
// Empty when none could be made.
std::string WmMakeUniqueFile(const std::string& folder, const char* prefix, const char* ext);
// Creates the file empty when it does not exist yet.
void CreateMarkFile(const char* path);
// Stores the stamp of the record's source file into the record.
void StoreSourceStamp(tagWATERSET& record);

// The thumbnail name made after the source file in the folder.
std::string SmallDibName(const std::string& source, const std::string& folder);
BOOL SmallDibExists(const char* source, const char* folder);
// Writes a thumbnail block as a ".SWB" file; `path` (260) holds the source
// path on entry and receives the file's name.
void WriteSmallDibFile(DWORD blockSize, const void* block, LPSTR path, BOOL uniqueName, const char* folder);
// The thumbnail's DIB byte count when record i's thumbnail is current and
// complete, else 0 (a changed source's stamp is stored into the record).
DWORD CheckSmallDibFile(DWORD unused, tagWATERSET* records, const char* source, int i, int n, BOOL skipSource);
// Thumbnail size for a source of w x h.
void ThumbnailSize(DWORD w, DWORD h, LONG* tw, LONG* th);

// ---------------------------------------------------------------------------
// Text marks

struct TextMark {
  LOGFONTA font{};
  char text[64]{};
  double angle = 0;
  LONG circle = 0;
  LONG frame = 0;
};

// Fits the font so that the turned text box's diagonal spans `target`.
LONG FitTextFont(HDC dc, LOGFONTA* font, LONG start, LONG target, double* width, double* height,
                 double* textWidth, double* textHeight, const char* text);
// Renders the mark into a ".WBF" file; an empty path (260 characters) is
// first replaced by a new unique file in the folder.
BOOL RenderTextWatermarkFile(const TextMark& mark, LPSTR path, const char* folder);
// The default font of a new mark, followed by 32 bytes that carry nothing.
void DefaultMarkFont(BYTE* destination92, BOOL bitmapMark);
// Character set of the screen font and the first TrueType face of it.
void DefaultFaceName(BYTE* charSet, char* face32);
void CopyLogFont(LOGFONTA* destination, const LOGFONTA* source);
LOGFONTA RecordFont(const tagWATERSET& record);
void SetRecordFont(tagWATERSET& record, const LOGFONTA& font);

// Corners of a box W x H turned by `angle` (x' = x cos a - y sin a,
// y' = x sin a + y cos a) around `centre`: top left, top right, bottom left,
// bottom right, then the centre.
struct MarkPolygon {
  POINT pt[5];
};
MarkPolygon WmBuildMarkPolygon(POINT centre, double w, double h, double angle, bool mirror);

}  // namespace kv::mark
