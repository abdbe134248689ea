// kvwmgen <folder>: draws the sample model's built-in watermarks, each a
// word in capitals inside a double frame, and writes them as one-bit BMP
// files KVWM0.BMP ... into the folder (black marks on white).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/base/kvendian.h"

namespace {

// The words, in the order of the resource module's names (1840 + i).
const char* const kWords[] = {"CONFIDENTIAL", "DRAFT", "COPY", "URGENT", "SAMPLE", "FINAL"};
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kvwmgen <folder>\n";
    return 2;
  }
  for (size_t i = 0; i < sizeof kWords / sizeof kWords[0]; ++i) {
    const std::string path = std::string(argv[1]) + "/KVWM" + std::to_string(i) + ".BMP";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = OneBitBmp(Draw(kWords[i]));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::cerr << "kvwmgen: cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}
