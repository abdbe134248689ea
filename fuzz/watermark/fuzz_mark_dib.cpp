// Fuzz target of the DIB reader (BMP and thumbnail files as the user or a
// stale watermark file names them): any bytes give a status and, on
// success, a block whose parts lie inside it and from which the drawing code
// reads nothing beyond it. The block is drawn as the thumbnail maker and the
// settings preview draw it (stretched into a memory context), so that the
// sanitizers see every byte the drawing code takes.
#include <cstdint>
#include <cstring>

#include "watermark/mark_internal.h"

namespace {

class MemorySource : public kv::mark::DibSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  DWORD Read(void* out, DWORD n) override {
    size_t left = pos_ < size_ ? size_ - pos_ : 0;
    size_t take = n < left ? n : left;
    if (take) std::memcpy(out, data_ + pos_, take);
    pos_ += take;
    return static_cast<DWORD>(take);
  }
  void Skip(LONG delta) override {
    if (delta < 0 && static_cast<size_t>(-static_cast<int64_t>(delta)) > pos_) pos_ = 0;
    else pos_ = static_cast<size_t>(static_cast<int64_t>(pos_) + delta);
  }
  DWORD Length() override { return static_cast<DWORD>(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Stretches the whole DIB onto a small memory bitmap, as the thumbnail maker
// does.
void Draw(const BITMAPINFOHEADER* dib) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
  HGDIOBJ old = SelectObject(memory, bitmap);
  SetStretchBltMode(memory, COLORONCOLOR);
  StretchDIBits(memory, 0, 0, 16, 16, 0, 0, kv::mark::DibWidth(dib), static_cast<int>(kv::mark::DibHeight(dib)),
                kv::mark::DibBits(dib), reinterpret_cast<const BITMAPINFO*>(dib), DIB_RGB_COLORS, SRCCOPY);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemorySource source(data, size);
  LPBITMAPINFOHEADER dib = nullptr;
  DWORD bytes = 0;
  WORD status = kv::mark::ParseDib(source, &dib, &bytes);
  if (status == WMDIB_OK) {
    if (!dib) __builtin_trap();
    DWORD header = kv::mark::DibHeaderSize(dib);
    DWORD table = kv::mark::DibColorTableSize(dib);
    if (header + table + dib->biSizeImage != bytes || GlobalSize(GlobalHandle(dib)) < bytes) __builtin_trap();
    // Touch the last byte and the palette.
    volatile BYTE last = reinterpret_cast<BYTE*>(dib)[bytes - 1];
    (void)last;
    if (kv::mark::DibDrawnSize(dib) > bytes) __builtin_trap();
    if (HPALETTE p = kv::mark::MakeDibPalette(dib)) DeleteObject(p);
    Draw(dib);
    kv::mark::FreeDib(dib);
  } else if (dib) {
    __builtin_trap();
  }
  return 0;
}
