// Small fixtures of the watermark tests: BMP files built in memory, files of
// the test root by Windows path, and packed DIBs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "watermark/mark_internal.h"

namespace kv::mark::test {

struct BmpShape {
  DWORD headerSize = 40;  // 12, 40, 108 or anything else
  LONG width = 4;
  LONG height = 4;
  WORD bits = 8;
  DWORD compression = BI_RGB;
  DWORD sizeImage = 0;
  DWORD clrUsed = 0;
  const char* magic = "BM";
  bool pixels = true;  // append the pixel rows
  BYTE fill = 0;       // the pixel bytes
  LONG pixelBytes = -1;  // bytes of pixels appended (-1: the rows the header implies)
};
std::vector<BYTE> MakeBmp(const BmpShape& shape);

void WriteWinFile(const std::string& path, const std::vector<BYTE>& bytes);
std::vector<BYTE> ReadWinFile(const std::string& path);
bool WinFileExists(const std::string& path);
void MakeWinFolder(const std::string& path);

// A packed DIB (header, table, bits) in moveable global memory.
LPBITMAPINFOHEADER MakeDib(LONG w, LONG h, WORD bits, BYTE fill);

// A record with the given fields (the rest zero).
tagWATERSET TextRecord(const char* name, const char* text, double angle, LONG circle, LONG frame);

}  // namespace kv::mark::test
