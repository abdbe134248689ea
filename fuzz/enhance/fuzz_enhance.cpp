// Feeds the image-enhancement engine descriptors, pieces and rectangles
// taken from the input: sizes, formats, row lengths, positions and settings
// as a caller with a damaged journal might give them. Every piece's buffer
// is exactly as large as its descriptor says, so any read or write beyond
// it shows under the sanitizers.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "job/enhance/kvenhance.h"
#include "platform/modules/kvmodules.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  int32_t Small(int32_t lo, int32_t hi) { return lo + Byte() % (hi - lo + 1); }
  int32_t Word() {
    int32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
    return v;
  }
};

constexpr int32_t kFormats[] = {1, 2, 4, 8, 3, 0x80001, 0x80008, 16};
constexpr int32_t kResolutions[] = {kEnhDpi120, kEnhDpi300, kEnhDpi360, kEnhDpi600, kEnhDpi720, 0x960000};

int32_t RowBytes(int32_t width, int32_t bpp, int32_t pad) {
  int64_t v = static_cast<int64_t>(std::max(width, 0)) * bpp + pad;
  return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
}

_StrBitmapInfo Descriptor(Reader& r, bool wild) {
  _StrBitmapInfo d{};
  d.nWidth = wild && r.Byte() < 8 ? r.Word() : r.Small(-1, 40);
  d.nHeight = wild && r.Byte() < 8 ? r.Word() : r.Small(-1, 40);
  d.nFormat = kFormats[r.Byte() % 8];
  int32_t code = d.nFormat & 0xFFFF;
  d.nBitsPerPixel = r.Byte() < 16 ? r.Small(0, 40) : (code == 4 || code == 8 ? 32 : 24);
  int32_t bpp = d.nBitsPerPixel / 8;
  d.nBytesPerRow = r.Byte() < 16 ? r.Small(-8, 200) : RowBytes(d.nWidth, bpp, r.Small(0, 5));
  return d;
}

// A buffer of exactly the size the descriptor claims (none when it claims
// nothing sensible).
std::vector<uint8_t> Pixels(const _StrBitmapInfo& d, Reader& r) {
  if (d.nBytesPerRow <= 0 || d.nHeight <= 0 || d.nBytesPerRow > 4096 || d.nHeight > 4096) return {};
  std::vector<uint8_t> px(static_cast<size_t>(d.nBytesPerRow) * d.nHeight);
  uint8_t seed = r.Byte();
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(seed + i * 37);
  return px;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  // Mostly valid settings, now and then one out of range.
  const bool odd = r.Byte() < 16;
  static constexpr int32_t kStrengths[] = {0, 5, 10, 7};
  _QfxInfo q{52, odd ? r.Small(-1, 3) : r.Small(1, 2), r.Small(-1, 4), r.Small(-1, odd ? 4 : 1),
             kStrengths[r.Byte() % (odd ? 4 : 3)], r.Small(0, odd ? 2 : 1), r.Small(0, odd ? 8 : 7), 0, 0, 1, 0, 0, 0};
  EnhanceSession* session = nullptr;
  if (EnhanceCreateSession(r.Small(0, 1), r.Small(0, 1), &q, &session, GetModuleHandleA(nullptr)) != 0) return 0;
  EnhanceImage* image = nullptr;
  if (EnhanceCreateImage(session, r.Byte() & 1 ? &q : nullptr, &image) == 0) {
    _StrBitmapInfo src = Descriptor(r, true);
    _StrBitmapInfo dst = Descriptor(r, true);
    if (r.Byte() >= 32) {
      // Usually the destination is a device rectangle in the source's format.
      dst.nFormat = src.nFormat;
      dst.nBitsPerPixel = src.nBitsPerPixel;
      dst.nHeight = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(std::max(1, src.nHeight)) * r.Small(1, 12), INT32_MAX));
    }
    int32_t res = kResolutions[r.Byte() % 6], m[4], f = 0;
    int rc = EnhanceStartImage(image, r.Small(0, odd ? 3 : 2), &src, &dst, &res, 1, &m[0], &m[1], &m[2], &m[3], &f,
                               r.Small(0, 1), r.Small(0, 1));
    std::vector<std::vector<uint8_t>> keep;
    std::vector<_StrBitmapInfo> infos;
    // Pieces and rectangles in any order, also before and during the analysis.
    for (int step = 0; (rc == 0 || rc == 19) && step < 12 && r.n; ++step) {
      int op = r.Byte() % 4;
      int32_t x = r.Small(-50, 50), y = r.Small(-50, 50);
      if (op <= 1) {
        _StrBitmapInfo piece = Descriptor(r, false);
        if (r.Byte() >= 64) {
          piece.nFormat = (src.nFormat & 0xFFFF) | (piece.nFormat & kPhotoBottomUp);
          piece.nBitsPerPixel = src.nBitsPerPixel;
          piece.nBytesPerRow = RowBytes(piece.nWidth, piece.nBitsPerPixel / 8, r.Small(0, 3));
        }
        std::vector<uint8_t> px = Pixels(piece, r);
        if (px.empty()) continue;
        keep.push_back(std::move(px));
        infos.push_back(piece);
        if (op == 0)
          EnhanceAnalysePiece(image, x, y, &infos.back(), keep.back().data(), r.Byte() & 1);
        else
          EnhanceAddPiece(image, x, y, &infos.back(), keep.back().data());
      } else if (op == 2) {
        _StrBitmapInfo out = Descriptor(r, false);
        if (r.Byte() >= 64) {
          out.nFormat = (dst.nFormat & 0xFFFF) | (out.nFormat & kPhotoBottomUp);
          out.nBitsPerPixel = dst.nBitsPerPixel;
          out.nBytesPerRow = RowBytes(out.nWidth, out.nBitsPerPixel / 8, r.Small(0, 3));
        }
        std::vector<uint8_t> px = Pixels(out, r);
        if (px.empty()) continue;
        EnhanceRenderRect(image, 0, 0, 0, 0, &out, px.data(), r.Small(-100, 200), r.Small(-100, 200));
      } else {
        EnhanceReleasePieces(image, x, y, x + r.Small(0, 60), y + r.Small(0, 60));
      }
    }
    EnhanceDestroyImage(image);
  }
  EnhanceDestroySession(session);
  return 0;
}
