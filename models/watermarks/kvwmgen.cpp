// kvwmgen <folder> <DAT file>: draws the sample model's built-in watermarks,
// each a word in capitals inside a double frame, and writes them as one-bit
// BMP files KVWM0.BMP ... into the folder (black marks on white), with the
// package's watermark file kvwater.wat that lists them.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "contracts/watermark.h"
#include "platform/base/kvendian.h"
#include "platform/spooler/kvspooler_control.h"

namespace {

// The words drawn, and the names and colours of the marks as the
// user-interface resources give them (strings 1840 + i and the letters of
// string 1831), in the same order.
const char* const kWords[] = {"CONFIDENTIAL", "DRAFT", "COPY", "URGENT", "SAMPLE", "FINAL"};
const char* const kNames[] = {"Confidential", "Draft", "Copy", "Urgent", "Sample", "Final"};
const char kColours[] = "RBLAFY";
static_assert(sizeof kNames == sizeof kWords && sizeof kColours - 1 == sizeof kWords / sizeof kWords[0]);
constexpr int kWidth = 480;
constexpr int kHeight = 144;

// Draws one mark and answers its pixels as 0x00RRGGBB, top row first.
std::vector<uint32_t> Draw(const char* word) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kWidth;
  info.bmiHeader.biHeight = -kHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  RECT all{0, 0, kWidth, kHeight};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255)), black = CreateSolidBrush(RGB(0, 0, 0));
  FillRect(dc, &all, white);
  // A thick outer frame and a thin inner one.
  const RECT frames[] = {{4, 4, kWidth - 4, kHeight - 4}, {5, 5, kWidth - 5, kHeight - 5},
                         {6, 6, kWidth - 6, kHeight - 6}, {7, 7, kWidth - 7, kHeight - 7},
                         {14, 14, kWidth - 14, kHeight - 14}};
  for (const RECT& r : frames) FrameRect(dc, &r, black);
  // The word as large as fits between the frames.
  const int room = kWidth - 48;
  for (int height = 96; height >= 16; height -= 2) {
    LOGFONTA lf{};
    lf.lfHeight = -height;
    lf.lfWeight = FW_BOLD;
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", "DejaVu Sans");
    HFONT font = CreateFontIndirectA(&lf);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SIZE size{};
    const int n = static_cast<int>(std::char_traits<char>::length(word));
    GetTextExtentPoint32A(dc, word, n, &size);
    if (size.cx <= room && size.cy <= kHeight - 40) {
      TEXTMETRICA tm{};
      GetTextMetricsA(dc, &tm);
      const int capital = tm.tmAscent - tm.tmInternalLeading;
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(0, 0, 0));
      TextOutA(dc, (kWidth - size.cx) / 2, kHeight / 2 - tm.tmInternalLeading - capital / 2, word, n);
      SelectObject(dc, oldFont);
      DeleteObject(font);
      break;
    }
    SelectObject(dc, oldFont);
    DeleteObject(font);
  }
  const auto* p = static_cast<const uint32_t*>(bits);
  std::vector<uint32_t> out(p, p + kWidth * kHeight);
  SelectObject(dc, oldBitmap);
  DeleteObject(bitmap);
  DeleteObject(white);
  DeleteObject(black);
  DeleteDC(dc);
  return out;
}

// A one-bit BMP file: entry 0 black, entry 1 white, rows bottom-up.
std::string OneBitBmp(const std::vector<uint32_t>& pixels) {
  const int stride = (kWidth + 31) / 32 * 4;
  const DWORD imageSize = static_cast<DWORD>(stride * kHeight);
  const DWORD offset = 14 + 40 + 8;
  std::string b(offset + imageSize, '\0');
  BYTE* f = reinterpret_cast<BYTE*>(b.data());
  f[0] = 'B';
  f[1] = 'M';
  kv::StoreLE32(f + 2, static_cast<DWORD>(b.size()));
  kv::StoreLE32(f + 10, offset);
  BYTE* h = f + 14;
  kv::StoreLE32(h, 40);
  kv::StoreLE32(h + 4, kWidth);
  kv::StoreLE32(h + 8, kHeight);
  kv::StoreLE16(h + 12, 1);
  kv::StoreLE16(h + 14, 1);
  kv::StoreLE32(h + 20, imageSize);
  kv::StoreLE32(h + 32, 2);
  BYTE* table = h + 40;
  table[4] = table[5] = table[6] = 255;  // entry 1 white
  BYTE* rows = f + offset;
  for (int y = 0; y < kHeight; ++y) {
    BYTE* row = rows + static_cast<size_t>(kHeight - 1 - y) * stride;
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t v = pixels[static_cast<size_t>(y) * kWidth + x];
      const int light = ((v >> 16) & 0xFF) + ((v >> 8) & 0xFF) + (v & 0xFF);
      if (light >= 3 * 128) row[x / 8] = static_cast<BYTE>(row[x / 8] | (0x80 >> (x % 8)));
    }
  }
  return b;
}

// The colour of letter `c` of string 1831, blue, green, red.
void SetColour(tagWATERSET& r, char c) {
  const bool red = c == 'R' || c == 'F' || c == 'Y', green = c == 'L' || c == 'A' || c == 'Y',
             blue = c == 'B' || c == 'A' || c == 'F';
  r.Color[0] = blue ? 255 : 0;
  r.Color[1] = green ? 255 : 0;
  r.Color[2] = red ? 255 : 0;
}

// A built-in record as the property pages make it by default: centred at
// half the printable area (laid out here for A4 upright; the pages place
// the mark again on the paper it is printed on), density 20. Its source is
// the bitmap beside the printer data file of an install; no thumbnail and
// no stamp yet, so the first sheet that shows the mark makes its thumbnail.
tagWATERSET BuiltInRecord(int i, const std::string& folder) {
  tagWATERSET r;
  std::memset(&r, 0, sizeof r);
  r.Index = static_cast<SHORT>(i);
  r.BuiltIn = 1;
  r.IsBitmap = 1;
  std::snprintf(r.Name, sizeof r.Name, "%s", kNames[i]);
  r.Angle = 0.0;
  r.Position = 0;
  r.Flags = 1;
  // The default rectangle of a centred mark of aspect 480:144 at size 50.
  const long w = 2892, h = 4125, ratio = kWidth * 100 / kHeight, size = 50;
  const long d = size * 100, e = d * w / h * 100 / ratio, g = 10000 - d, f = 10000 - e;
  const LONG rect[4] = {static_cast<LONG>(g / 2), static_cast<LONG>(f / 2), static_cast<LONG>(10000 - g / 2),
                        static_cast<LONG>(10000 - f / 2)};
  std::memcpy(r.Rect, rect, sizeof rect);
  r.Size = static_cast<SHORT>(size);
  SetColour(r, kColours[i]);
  r.Density = 20;
  std::snprintf(r.Source, sizeof r.Source, "%s\\KVWM%d.BMP", folder.c_str(), i);
  return r;
}

// The watermark file of the package: the header (language 0: made for no
// user yet, so that the first sheet writes the built-in records for its
// user's language), the built-in records, empty slots up to 30.
std::string WatermarkFile(WORD datWord) {
  const int count = static_cast<int>(sizeof kWords / sizeof kWords[0]);
  PTR_WMHEADER_99 header{0, KV_WATERMARK_VERSION, static_cast<DWORD>(count), 0, datWord};
  std::string file(reinterpret_cast<const char*>(&header), sizeof header);
  const std::string folder = kv::spl::DriverFolder();
  for (int i = 0; i < KV_WATERMARK_RECORDS; ++i) {
    tagWATERSET r;
    std::memset(&r, 0, sizeof r);
    if (i < count) r = BuiltInRecord(i, folder);
    file.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  return file;
}

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out) return true;
  std::cerr << "kvwmgen: cannot write " << path << "\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kvwmgen <folder> <DAT file>\n";
    return 2;
  }
  for (size_t i = 0; i < sizeof kWords / sizeof kWords[0]; ++i)
    if (!Write(std::string(argv[1]) + "/KVWM" + std::to_string(i) + ".BMP", OneBitBmp(Draw(kWords[i])))) return 1;
  // The largest number of user marks: the DAT header's word at byte 22.
  std::ifstream dat(argv[2], std::ios::binary);
  const std::string head((std::istreambuf_iterator<char>(dat)), {});
  if (head.size() < 32) {
    std::cerr << "kvwmgen: " << argv[2] << " is no DAT file (its header is short)\n";
    return 1;
  }
  const WORD datWord = kv::LoadLE16(reinterpret_cast<const BYTE*>(head.data()) + 22);
  return Write(std::string(argv[1]) + "/kvwater.wat", WatermarkFile(datWord)) ? 0 : 1;
}
