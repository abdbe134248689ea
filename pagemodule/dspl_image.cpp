// Pictures: images drawn through the engine, 24-bit pictures converted
// only for the rows the open band samples, and the staging of their rows.
#include <algorithm>
#include <cstring>
#include <vector>

#include "pagemodule/dspl.h"
#include "pagemodule/dspl_draw_shared.h"
#include "pagemodule/dspl_pixels.h"
#include "platform/base/kvendian.h"
#include "platform/memory/kvmemory.h"

using namespace kvdspl;

extern "C" BOOL DsplImageA(JobContext* c, const BYTE* rec, const BYTE* source, const BYTE* sourceRect, const BYTE* mask,
                           const BYTE* maskOrigin) {
  if (!rec) return FALSE;
  BYTE wide[4 + 16];
  std::memcpy(wide, rec, 4);
  for (int i = 0; i < 4; ++i) {
    int32_t v = kv::LoadLES16(rec + 4 + 2 * i);
    std::memcpy(wide + 4 + 4 * i, &v, 4);
  }
  BYTE src[16], org[8];
  if (sourceRect)
    for (int i = 0; i < 4; ++i) {
      int32_t v = kv::LoadLES16(sourceRect + 2 * i);
      std::memcpy(src + 4 * i, &v, 4);
    }
  if (maskOrigin)
    for (int i = 0; i < 2; ++i) {
      int32_t v = kv::LoadLES16(maskOrigin + 2 * i);
      std::memcpy(org + 4 * i, &v, 4);
    }
  return DsplImageB(c, wide, source, sourceRect ? src : nullptr, mask, maskOrigin ? org : nullptr);
}

namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Bytes of picture rows copied in one call.
constexpr size_t kStageBytes = size_t(1) << 19;

}  // namespace

// Rows [from, end) of a picture window into `out` ({r, g, b, 0} pixels, W a
// row): the `inside` pixels of each row that the stored row holds, the rest
// (and rows past the `rows` present) 0. The bytes of a block of rows are
// copied by the system into the staging buffer first and widened from there:
// a picture usually lies in the mapping of the page file, whose pages this
// process would otherwise read for the first time here, a page at a time,
// at a cost well above that of the copy. Where the staging buffer or the
// copy fails the rows are widened from the picture itself.
void WidenWindowRows(DsplTable* t, const BYTE* bits, DWORD stride, LONG rows, LONG top, LONG left, int64_t inside,
                     LONG W, bool swap, BYTE* out, LONG from, LONG end) {
  const size_t rowOut = size_t(W) * 4, rowIn = size_t(inside) * 3;
  for (LONG y = from; y < end;) {
    BYTE* o = out + size_t(y - from) * rowOut;
    const LONG sy = top + y;
    if (sy >= rows || inside == 0) {
      std::memset(o, 0, rowOut);
      ++y;
      continue;
    }
    // Present rows whose bytes, `stride` apart, fit in the staging buffer.
    const int64_t fit = rowIn >= kStageBytes ? 1 : int64_t((kStageBytes - rowIn) / stride) + 1;
    const LONG k = LONG(std::min<int64_t>({int64_t(end) - y, int64_t(rows) - sy, fit}));
    const size_t span = size_t(k - 1) * stride + rowIn;
    const BYTE* src = bits + uint64_t(sy) * stride + uint64_t(left) * 3;
    if (span > t->imageStageBytes) {
      if (t->imageStage) GlobalFree(t->imageStage);
      t->imageStage = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, std::max(span, kStageBytes)));
      t->imageStageBytes = t->imageStage ? std::max(span, kStageBytes) : 0;
    }
    SIZE_T got = 0;
    const BYTE* in =
        t->imageStage && ReadProcessMemory(GetCurrentProcess(), src, t->imageStage, span, &got) ? t->imageStage : src;
    for (LONG j = 0; j < k; ++j, o += rowOut) {
      kvdspl::WidenPixels(in + size_t(j) * stride, o, size_t(inside), swap);
      std::memset(o + inside * 4, 0, size_t(W - inside) * 4);
    }
    y += k;
  }
}

void WidenWindowRowsReference(const BYTE* bits, DWORD stride, LONG rows, LONG top, LONG left, int64_t inside, LONG W,
                              bool swap, BYTE* out, LONG from, LONG end) {
  const size_t rowOut = size_t(W) * 4;
  for (LONG y = from; y < end; ++y) {
    BYTE* o = out + size_t(y - from) * rowOut;
    const LONG sy = top + y;
    const int64_t n = sy < rows ? inside : 0;
    const BYTE* in = bits + uint64_t(sy < rows ? sy : 0) * stride + uint64_t(left) * 3;
    kvdspl::WidenPixels(in, o, size_t(n), swap);
    std::memset(o + n * 4, 0, size_t(W - n) * 4);
  }
}

void BandSourceRows(const DsplTable* t, LONG top, LONG height, LONG rows, LONG* first, LONG* end) {
  *first = 0;
  *end = rows;
  if (!t->bandWalked || t->preview || t->previewScaled || t->orientCode != 1 || height <= 0 || rows <= 0) return;
  // The engine's open band is this band on the engine page, but for the
  // first band, which also holds the overlap above the page, and the last,
  // whose units may reach a unit below it and after which the engine paints
  // the rows that remain (the overlap below the page) with the same drawing.
  // A row more on each side for the rounding.
  const int64_t edge = int64_t(t->overlap) + kBandUnitRows + 1;
  const int64_t above = t->band.top <= 0 ? edge : 1, below = t->bandState == 3 ? edge : 1;
  // Page rows beyond the picture's own sample its edge rows, or none.
  const int64_t from = std::clamp<int64_t>(int64_t(t->band.top) - t->bandOrigin.y - above - top, -1, int64_t(height) + 1);
  const int64_t to = std::clamp<int64_t>(int64_t(t->band.bottom) - t->bandOrigin.y + below - top, -1, int64_t(height) + 1);
  const int64_t lo = FloorDiv(from * rows, height) - 1, hi = FloorDiv(to * rows, height) + 2;
  *first = LONG(std::clamp<int64_t>(lo, 0, rows - 1));
  *end = LONG(std::clamp<int64_t>(hi, *first + 1, rows));
}

extern "C" BOOL DsplImageB(JobContext* c, const BYTE* rec, const BYTE* source, const BYTE* sourceRect, const BYTE* mask,
                           const BYTE* maskOrigin) {
  DsplTable* t = Dspl(c);
  if (!t || !rec) return FALSE;
  const BYTE fore = rec[2], back = rec[3];
  RECT d{kv::LoadLES32(rec + 4), kv::LoadLES32(rec + 8), kv::LoadLES32(rec + 12), kv::LoadLES32(rec + 16)};
  const LONG dw = Extent(d.left, d.right), dh = Extent(d.top, d.bottom);
  int brush = ApplyBrush(t, mask != nullptr || back != 0xAA);
  if (brush < 0) return FALSE;
  if (!source) {
    if (brush == 1 && fore != 0x00 && fore != 0xFF) return TRUE;
    if (dw == 0 || dh == 0) return TRUE;
    return EngineOk(t->rx.rect(d.left, d.top, dw, dh, t->page)) && SetRop(t, fore) &&
           EngineOk(t->rx.fill(0, t->page));
  }
  Bmp s{};
  if (!ReadBmp(source, s)) return FALSE;
  RECT sr = sourceRect ? RECT{kv::LoadLES32(sourceRect), kv::LoadLES32(sourceRect + 4), kv::LoadLES32(sourceRect + 8), kv::LoadLES32(sourceRect + 12)}
                       : RECT{0, 0, s.width, s.height};
  // The source rectangle inside the bitmap.
  sr.left = std::clamp<LONG>(sr.left, 0, s.width);
  sr.right = std::clamp<LONG>(sr.right, 0, s.width);
  sr.top = std::clamp<LONG>(sr.top, 0, s.height);
  sr.bottom = std::clamp<LONG>(sr.bottom, 0, s.height);
  const LONG W = sr.right - sr.left, H = sr.bottom - sr.top;
  if (W <= 0 || H <= 0 || dw <= 0 || dh <= 0) return TRUE;
  std::vector<BYTE> pixels, palette, decoded;
  BYTE* out = nullptr;  // the 24-bit conversion, in the table's buffer
  RastImage img{nullptr, W, H, 0, 0, nullptr, 0};
  DWORD entries = 0;
  const BYTE* bits = s.bits;
  DWORD stride = s.rowBytes;
  LONG rows = RowsPresent(s);
  if ((s.format == 1 && s.sub == 2) || (s.format == 2 && s.sub == 1)) {
    uint64_t total = uint64_t(s.rowBytes) * uint64_t(s.height);
    if (total == 0 || total > (uint64_t(1) << 31)) return FALSE;
    decoded.assign(size_t(total), 0);
    DsplDecodeRle(s.bits, s.bitsBytes, s.format == 1, s.width, s.height, s.rowBytes, decoded.data());
    bits = decoded.data();
    rows = s.height;
  }
  switch (s.format) {
    case 0: {
      entries = 2;
      pixels = Repack1(bits, stride, rows, LONG(std::min<uint64_t>(s.width, uint64_t(stride) * 8)), sr.left, sr.top, W, H);
      img.stride = (W + 7) / 8;
      img.bitsPerPixel = 1;
      break;
    }
    case 1: {
      entries = 16;
      img.stride = (W + 1) / 2;
      pixels.assign(size_t(img.stride) * H, 0);
      for (LONG y = 0; y < H; ++y) {
        LONG sy = sr.top + y;
        if (sy >= rows) break;
        const BYTE* row = bits + uint64_t(sy) * stride;
        for (LONG x = 0; x < W; ++x) {
          LONG sx = sr.left + x;
          if (uint64_t(sx / 2) >= stride) break;
          BYTE v = (row[sx / 2] >> ((sx & 1) ? 0 : 4)) & 0xF;
          BYTE& o = pixels[size_t(y) * img.stride + size_t(x / 2)];
          o |= (x & 1) ? v : BYTE(v << 4);
        }
      }
      img.bitsPerPixel = 4;
      break;
    }
    case 2: {
      entries = 256;
      img.stride = W;
      pixels.assign(size_t(W) * H, 0);
      for (LONG y = 0; y < H; ++y) {
        LONG sy = sr.top + y;
        if (sy >= rows) break;
        const BYTE* row = bits + uint64_t(sy) * stride;
        LONG n = LONG(std::min<int64_t>(W, int64_t(stride) - sr.left));
        if (n > 0) std::memcpy(&pixels[size_t(y) * W], row + sr.left, size_t(n));
      }
      img.bitsPerPixel = 8;
      break;
    }
    case 5:
    case 6: {
      img.stride = W * 4;
      // Only the rows the open band samples are converted.
      LONG first = 0, end = H;
      BandSourceRows(t, d.top, dh, H, &first, &end);
      img.firstRow = first;
      img.windowRows = end - first;
      const size_t rowOut = size_t(W) * 4, bytes = rowOut * size_t(end - first);
      if (bytes > t->imageScratchBytes) {
        t->imageHeld.bits = nullptr;
        if (t->imageScratch) GlobalFree(t->imageScratch);
        t->imageScratch = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, bytes));
        t->imageScratchBytes = t->imageScratch ? bytes : 0;
        if (!t->imageScratch) return FALSE;
      }
      out = t->imageScratch;
      // The pixels of a row that lie inside the stored row; the rest is 0.
      const int64_t inside = std::clamp<int64_t>(int64_t(stride / 3) - sr.left, 0, W);
      const bool swap = s.format == 5;  // blue first in the bitmap
      // Rows the buffer holds from this band or the one before, of the same
      // picture, are moved to their place in this window.
      auto& held = t->imageHeld;
      LONG from = first;
      if (t->bandWalked && held.bits && held.bits == bits && bits == s.bits && held.stride == stride &&
          held.left == sr.left && held.top == sr.top && held.width == W && held.rowsPresent == rows &&
          held.swap == BOOL(swap) && t->bandSerial - held.band <= 1 && held.first <= first && first < held.end) {
        from = std::min(end, held.end);
        std::memmove(out, out + size_t(first - held.first) * rowOut, size_t(from - first) * rowOut);
      }
      WidenWindowRows(t, bits, stride, rows, sr.top, sr.left, inside, W, swap, out + size_t(from - first) * rowOut,
                      from, end);
      held = {bits, stride, sr.left, sr.top, W, rows, BOOL(swap), first, end, t->bandSerial};
      img.bitsPerPixel = 24;
      break;
    }
    default:
      return FALSE;
  }
  img.bits = out ? out : pixels.data();
  if (entries) {
    palette.assign(size_t(entries) * 4, 0);
    for (DWORD i = 0; i < entries; ++i) {
      DWORD e = TableEntry(s, i);
      palette[i * 4] = BYTE(e >> 16);
      palette[i * 4 + 1] = BYTE(e >> 8);
      palette[i * 4 + 2] = BYTE(e);
    }
    if (!EngineOk(t->rx.palette(entries, palette.data(), &img, t->page))) return FALSE;
  }
  Bmp m{};
  if (mask && fore != back && ReadBmp(mask, m) && m.format == 0) {
    LONG mx = maskOrigin ? kv::LoadLES32(maskOrigin) : 0, my = maskOrigin ? kv::LoadLES32(maskOrigin + 4) : 0;
    mx = std::clamp<LONG>(mx, 0, m.width);
    my = std::clamp<LONG>(my, 0, m.height);
    LONG mw = m.width - mx, mh = m.height - my;
    if (mw <= 0 || mh <= 0) return TRUE;
    if (!SetRop(t, fore) || !EngineOk(t->rx.backRop(back, t->page))) return FALSE;
    std::vector<BYTE> mbits = Repack1(m.bits, m.rowBytes, RowsPresent(m),
                                      LONG(std::min<uint64_t>(m.width, uint64_t(m.rowBytes) * 8)), mx, my, mw, mh);
    RastImage mimg{mbits.data(), mw, mh, (mw + 7) / 8, 1, nullptr, 0};
    return EngineOk(t->rx.masked(&mimg, &img, d.left, d.top, dw, dh, t->page));
  }
  if (!SetRop(t, fore)) return FALSE;
  return EngineOk(t->rx.image(&img, d.left, d.top, dw, dh, t->page));
}
