// Ternary raster operations on rows of packed pixels: the kernels for all
// 256 codes, brush realisation, and the blits that drive them.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "platform/raster/raster_internal.h"

namespace kv::raster {

using namespace detail;

namespace {

// The result of code R on 64 lanes of bits. The common codes have their
// short forms; the others are the sum of their minterms, which the compiler
// folds for each constant code.
template <unsigned R>
inline uint64_t Eval(uint64_t P, uint64_t S, uint64_t D) {
  // Bit n of R is the result for the input triple n = 4P + 2S + D, taken separately in each of the
  // 64 lanes. Code 0xB8 has bits 3, 4, 5 and 7 set, which means D where S is 1 and P where S is 0.
  // A new short form must agree with this table for all eight triples.
  if constexpr (R == 0x00) return 0;
  else if constexpr (R == 0xFF) return ~uint64_t{0};
  else if constexpr (R == 0xCC) return S;
  else if constexpr (R == 0x33) return ~S;
  else if constexpr (R == 0xF0) return P;
  else if constexpr (R == 0x0F) return ~P;
  else if constexpr (R == 0xAA) return D;
  else if constexpr (R == 0x55) return ~D;
  else if constexpr (R == 0x66) return S ^ D;
  else if constexpr (R == 0x99) return ~(S ^ D);
  else if constexpr (R == 0x88) return S & D;
  else if constexpr (R == 0xEE) return S | D;
  else if constexpr (R == 0xBB) return ~S | D;
  else if constexpr (R == 0xDD) return S | ~D;
  else if constexpr (R == 0x44) return S & ~D;
  else if constexpr (R == 0x11) return ~(S | D);
  else if constexpr (R == 0x22) return ~S & D;
  else if constexpr (R == 0x77) return ~(S & D);
  else if constexpr (R == 0x5A) return P ^ D;
  else if constexpr (R == 0xA5) return ~(P ^ D);
  else if constexpr (R == 0xA0) return P & D;
  else if constexpr (R == 0xFA) return P | D;
  else if constexpr (R == 0x0A) return ~P & D;
  else if constexpr (R == 0x50) return P & ~D;
  else if constexpr (R == 0xAF) return ~P | D;
  else if constexpr (R == 0x05) return ~(P | D);
  else if constexpr (R == 0xC0) return P & S;
  else if constexpr (R == 0xFC) return P | S;
  else if constexpr (R == 0x3C) return P ^ S;
  else if constexpr (R == 0x96) return P ^ S ^ D;
  else if constexpr (R == 0xB8) return ((D ^ P) & S) ^ P;
  else if constexpr (R == 0xE2) return ((P ^ D) & S) ^ D;
  else if constexpr (R == 0xCA) return ((S ^ D) & P) ^ D;
  else if constexpr (R == 0xAC) return ((S ^ D) & P) ^ S;
  else if constexpr (R == 0xFB) return P | ~S | D;
  else if constexpr (R == 0xBF) return ~(P & S) | D;  // not(PS) or D
  else if constexpr (R == 0x6A) return (P & S) ^ D;
  else {
    // Each set bit of R adds the one product that is 1 for its triple. Code 0x18, for instance,
    // becomes ~P & S & D from bit 3 and P & ~S & ~D from bit 4.
    uint64_t r = 0;
    if constexpr (R & 0x80) r |= P & S & D;
    if constexpr (R & 0x40) r |= P & S & ~D;
    if constexpr (R & 0x20) r |= P & ~S & D;
    if constexpr (R & 0x10) r |= P & ~S & ~D;
    if constexpr (R & 0x08) r |= ~P & S & D;
    if constexpr (R & 0x04) r |= ~P & S & ~D;
    if constexpr (R & 0x02) r |= ~P & ~S & D;
    if constexpr (R & 0x01) r |= ~P & ~S & ~D;
    return r;
  }
}

template <unsigned R>
void Kernel(uint8_t* d, const uint8_t* s, const uint8_t* p, size_t n) {
  // Callers pass null for a row that the code does not read, so the loads below depend on these
  // flags.
  constexpr bool kS = RopUsesSource(R), kP = RopUsesPattern(R), kD = RopUsesDest(R);
  if constexpr (R == 0xAA) {
    return;
  } else if constexpr (R == 0xCC) {
    std::memcpy(d, s, n);
  } else if constexpr (R == 0xF0) {
    std::memcpy(d, p, n);
  } else if constexpr (R == 0x00 || R == 0xFF) {
    std::memset(d, R == 0 ? 0 : 0xFF, n);
  } else {
    size_t i = 0;
    // Rows can start at any byte address, so words are loaded and stored through memcpy. The
    // operations are purely bitwise, so the byte order inside a word does not matter. D is loaded
    // before the store, which lets the kernel work in place.
    for (; i + 8 <= n; i += 8) {
      uint64_t P = 0, S = 0, D = 0;
      if constexpr (kP) std::memcpy(&P, p + i, 8);
      if constexpr (kS) std::memcpy(&S, s + i, 8);
      if constexpr (kD) std::memcpy(&D, d + i, 8);
      uint64_t r = Eval<R>(P, S, D);
      std::memcpy(d + i, &r, 8);
    }
    for (; i < n; ++i) {
      // The upper 56 bits are meaningless here and codes with a NOT set them; the cast keeps the
      // low byte. For ~D with D = 0x0F the stored byte is 0xF0.
      uint64_t P = kP ? p[i] : 0, S = kS ? s[i] : 0, D = kD ? d[i] : 0;
      d[i] = static_cast<uint8_t>(Eval<R>(P, S, D));
    }
  }
}

using KernelFn = void (*)(uint8_t*, const uint8_t*, const uint8_t*, size_t);

template <size_t... I>
constexpr std::array<KernelFn, 256> MakeKernels(std::index_sequence<I...>) {
  return {{&Kernel<static_cast<unsigned>(I)>...}};
}

constexpr std::array<KernelFn, 256> kKernels = MakeKernels(std::make_index_sequence<256>{});

const uint8_t kHatch[6][8] = {
    {0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00},  // horizontal
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10},  // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // forward diagonal: top-left to bottom-right
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // backward diagonal: top-right to bottom-left
    {0x10, 0x10, 0x10, 0xFF, 0x10, 0x10, 0x10, 0x10},  // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // diagonal cross
};

// Bytes of pixels [0, width) of a row.
size_t PackedBytes(const BitmapView& v) {
  // A last partial byte counts as a whole one: 10 pixels at 1 bit take 2 bytes. Row padding from
  // the stride is not included.
  return (static_cast<size_t>(v.width) * static_cast<size_t>(BitsPerPixel(v.format)) + 7) / 8;
}

// With the first byte in the top bits, a left shift of the word moves pixels across byte borders
// in row order. The swap gives that order on a little-endian host.
inline uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline void StoreBE64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

int64_t Mod(int64_t a, int64_t m) {
  // The remainder in C++ takes the sign of a, so -3 % 8 is -3 and is raised to 5. The result lies
  // in [0, m) for a positive m, as tile phases need.
  int64_t r = a % m;
  return r < 0 ? r + m : r;
}

// Caps the memory of a realised pattern brush.
constexpr size_t kMaxBrushBytes = size_t{64} << 20;

// Source rows aligned to the destination: Fetch returns a pointer to the
// source bytes that meet destination bytes [b0, b1) of a span.
class SourceRows {
 public:
  // Must succeed before Fetch is called. `area` has to be clipped to both views already, as BitBlt
  // and MaskBlt do, because the copy below takes its rows and columns from it without a check.
  bool Init(const BitmapView& dst, const BitmapView& src, int64_t dx, int64_t dy, const RECT& area,
            const MonoColors& mono) {
    dst_ = dst;
    src_ = src;
    dx_ = dx;
    dy_ = dy;
    bpp_ = BitsPerPixel(dst.format);
    // A source that shares memory with the destination is copied first, so
    // that the result does not depend on the order of rows and rectangles.
    if (Overlaps(dst, src)) {
      RECT s{static_cast<LONG>(area.left + dx), static_cast<LONG>(area.top + dy),
             static_cast<LONG>(area.right + dx), static_cast<LONG>(area.bottom + dy)};
      int32_t w = s.right - s.left, h = s.bottom - s.top;
      if (!copy_.Create(src.format, w, h)) return false;
      if (IsIndexed(src.format)) copy_.SetColors(src.colors, std::min<uint32_t>(src.colorCount, 1u << BitsPerPixel(src.format)));
      int sbpp = BitsPerPixel(src.format);
      size_t srcBytes = PackedBytes(src);
      for (int32_t y = 0; y < h; ++y)
        CopyBits(copy_.View().Row(y), 0, src.Row(s.top + y), srcBytes, static_cast<uint64_t>(s.left) * sbpp,
                 static_cast<uint64_t>(w) * sbpp);
      src_ = copy_.View();
      // Fetch goes on receiving destination coordinates, so the offsets are rebased to the copy.
      // With area.left = 10 and dx = 5, s.left is 15 and dx_ becomes -10, so x = 10 reads column 0
      // of the copy.
      dx_ -= s.left;
      dy_ -= s.top;
    }
    srcBytes_ = PackedBytes(src_);
    map_.Init(src_, dst_, mono);
    tmp_.assign(PackedBytes(dst_) + 8, 0);
    line_.resize(static_cast<size_t>(dst_.width));
    return true;
  }

  const uint8_t* Fetch(int32_t y, int32_t x0, int32_t x1, const ByteSpan& sp) {
    int64_t sy = y + dy_, sx0 = x0 + dx_;
    int32_t n = x1 - x0;
    const uint8_t* srow = src_.Row(static_cast<int32_t>(sy));
    if (map_.Identity()) {
      if (bpp_ >= 8) return srow + static_cast<size_t>(sx0) * static_cast<size_t>(bpp_ / 8);
      uint64_t sbit = static_cast<uint64_t>(sx0) * bpp_, dbit = static_cast<uint64_t>(x0) * bpp_;
      // The source can be used in place when both sides start at the same bit of a byte. At 1 bit
      // per pixel, x0 = 3 and sx0 = 11 both start at bit 3 and the result is srow + 1; with sx0 =
      // 4 the bits have to be shifted into tmp_ first.
      if (sbit % 8 == dbit % 8) return srow + sbit / 8;
      CopyBits(tmp_.data(), dbit, srow, srcBytes_, sbit, static_cast<uint64_t>(n) * bpp_);
      // tmp_ is laid out like a destination row from x = 0, hence the offset b0. The next Fetch
      // may overwrite it, so the pointer serves one span at a time.
      return tmp_.data() + sp.b0;
    }
    // Differing formats go through one 32-bit value per pixel: unpacked, mapped in place, then
    // packed at x0 so that the bits line up with the destination bytes.
    UnpackRow(src_, srow, static_cast<int32_t>(sx0), n, line_.data());
    map_.Map(line_.data(), line_.data(), n);
    PackRow(dst_.format, tmp_.data(), x0, n, line_.data());
    return tmp_.data() + sp.b0;
  }

  static bool Overlaps(const BitmapView& a, const BitmapView& b) {
    auto range = [](const BitmapView& v, uintptr_t& lo, uintptr_t& hi) {
      uintptr_t r0 = reinterpret_cast<uintptr_t>(v.Row(0));
      uintptr_t r1 = reinterpret_cast<uintptr_t>(v.Row(v.height - 1));
      // With a negative stride row 0 has the highest address, so both ends are compared. The range
      // covers whole rows of the view: two views side by side in one buffer count as overlapping,
      // which costs a copy but does not change the result.
      lo = std::min(r0, r1);
      hi = std::max(r0, r1) + static_cast<uintptr_t>(v.stride < 0 ? -v.stride : v.stride);
    };
    uintptr_t alo, ahi, blo, bhi;
    range(a, alo, ahi);
    range(b, blo, bhi);
    return alo < bhi && blo < ahi;
  }

 private:
  BitmapView dst_, src_;
  int64_t dx_ = 0, dy_ = 0;
  int bpp_ = 0;
  size_t srcBytes_ = 0;
  PixelMapper map_;
  std::vector<uint8_t> tmp_;
  std::vector<uint32_t> line_;
  Bitmap copy_;
};

// Applies one code to one span, honouring a brush mask (transparent
// background of a hatch brush) by merging through a scratch copy.
inline void ApplySpan(uint8_t rop, uint8_t* d, const uint8_t* s, const uint8_t* p, const uint8_t* m,
                      const ByteSpan& sp, uint8_t* scratch) {
  size_t n = sp.b1 - sp.b0;
  if (!m) {
    RopSpan(rop, d, s, p, n, sp.first, sp.last);
    return;
  }
  // The code runs on a copy so that d still holds the old bits for the merge. With d = 0x0F, a
  // result of 0xAA and m = 0xF0, the byte becomes 0xAF.
  std::memcpy(scratch, d, n);
  RopSpan(rop, scratch, s, p, n, sp.first, sp.last);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>((scratch[i] & m[i]) | (d[i] & ~m[i]));
}

// The rectangle of dstRect that has source pixels under it, in destination
// coordinates; false when none has.
bool ClipToSource(RECT& r, const BitmapView& src, int64_t dx, int64_t dy) {
  // A destination x has a source pixel when 0 <= x + dx < src.width; dx = -5 and a width of 10
  // leave x from 5 to 14. The offsets are differences of 32-bit values and need 64 bits, while the
  // final edges lie within the old r, so the casts lose nothing. r is changed only on success.
  int64_t l = std::max<int64_t>(r.left, -dx), t = std::max<int64_t>(r.top, -dy);
  int64_t rr = std::min<int64_t>(r.right, src.width - dx), b = std::min<int64_t>(r.bottom, src.height - dy);
  if (l >= rr || t >= b) return false;
  r = RECT{static_cast<LONG>(l), static_cast<LONG>(t), static_cast<LONG>(rr), static_cast<LONG>(b)};
  return true;
}

}  // namespace

namespace detail {

void RopBytes(uint8_t rop, uint8_t* d, const uint8_t* s, const uint8_t* p, size_t n) { kKernels[rop](d, s, p, n); }

void CopyBits(uint8_t* dst, uint64_t dbit, const uint8_t* src, size_t srcBytes, uint64_t sbit, uint64_t nbits) {
  if (nbits == 0) return;
  // j0 and j1 are the first and last destination bytes touched. For dbit = 3 and nbits = 10 they
  // are 0 and 1, with edge masks 0x1F and 0xF8; bits outside the masks keep their value. The last
  // byte is found from nbits - 1, so zero bits must have returned before this.
  uint64_t j0 = dbit / 8, j1 = (dbit + nbits - 1) / 8;
  int64_t shift = static_cast<int64_t>(sbit) - static_cast<int64_t>(dbit);
  // A shifted read can touch one byte before or after the needed source bits. Such bytes outside
  // the row read as 0 and are not dereferenced.
  auto at = [&](int64_t k) -> unsigned {
    return (k >= 0 && static_cast<uint64_t>(k) < srcBytes) ? src[k] : 0u;
  };
  if (shift % 8 == 0) {
    // Byte-aligned: copy the inner bytes at once.
    int64_t off = shift / 8;
    for (uint64_t j = j0; j <= j1; ++j) {
      uint8_t m = 0xFF;
      if (j == j0) m &= static_cast<uint8_t>(0xFF >> (dbit % 8));
      if (j == j1) {
        unsigned e = (dbit + nbits) % 8;
        if (e) m &= static_cast<uint8_t>(0xFF << (8 - e));
      }
      if (m == 0xFF && j != j0 && j + 1 < j1) {
        uint64_t count = j1 - j;  // up to but excluding j1
        // These inner bytes bypass `at`, so the caller must keep the requested source bits inside
        // the row.
        std::memcpy(dst + j, src + (static_cast<int64_t>(j) + off), count);
        j += count - 1;
        continue;
      }
      unsigned v = at(static_cast<int64_t>(j) + off);
      dst[j] = static_cast<uint8_t>((dst[j] & ~m) | (v & m));
    }
    return;
  }
  // Source byte k and bit shift sh of destination byte j: k = j + kOff.
  const int64_t q0 = static_cast<int64_t>(j0 * 8) + shift;
  // This rounds down for negative q0 too, which keeps sh between 1 and 7. For dbit = 5 and sbit =
  // 2, q0 is -3, k0 is -1 and sh is 5, so destination byte 0 combines the absent byte -1, read as
  // 0, with src[0] >> 3. Plain division would give k0 = 0 and a negative shift.
  const int64_t k0 = q0 >= 0 ? q0 / 8 : -((-q0 + 7) / 8);
  const int sh = static_cast<int>(q0 - k0 * 8);
  const int64_t kOff = k0 - static_cast<int64_t>(j0);
  // Inner bytes whose two source bytes are inside the row go without checks.
  uint64_t innerLo = j0 + 1, innerHi = j1;  // [innerLo, innerHi)
  if (static_cast<int64_t>(innerLo) + kOff < 0) innerLo = static_cast<uint64_t>(-kOff);
  if (static_cast<int64_t>(innerHi) + kOff + 1 > static_cast<int64_t>(srcBytes))
    innerHi = static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(srcBytes) - kOff - 1));
  for (uint64_t j = j0; j <= j1; ++j) {
    if (j == innerLo && innerLo < innerHi) {
      const uint8_t* s = src + (static_cast<int64_t>(j) + kOff);
      const uint64_t n = innerHi - innerLo;
      uint64_t i = 0;
      // Eight bytes at a time: source bytes i .. i+8 are all inside.
      for (; i + 8 <= n; i += 8) {
        // The shift empties the low sh bits of the word, and the ninth byte fills them with its
        // top bits.
        uint64_t w = (LoadBE64(s + i) << sh) | (s[i + 8] >> (8 - sh));
        StoreBE64(dst + j + i, w);
      }
      for (; i < n; ++i) dst[j + i] = static_cast<uint8_t>((s[i] << sh) | (s[i + 1] >> (8 - sh)));
      // The loop's own increment then lands on innerHi, where the checked path takes over.
      j = innerHi - 1;
      continue;
    }
    int64_t k = static_cast<int64_t>(j) + kOff;
    unsigned v = ((at(k) << sh) | (at(k + 1) >> (8 - sh))) & 0xFF;
    uint8_t m = 0xFF;
    if (j == j0) m &= static_cast<uint8_t>(0xFF >> (dbit % 8));
    if (j == j1) {
      unsigned e = (dbit + nbits) % 8;
      if (e) m &= static_cast<uint8_t>(0xFF << (8 - e));
    }
    dst[j] = static_cast<uint8_t>((dst[j] & ~m) | (v & m));
  }
}

bool RealiseBrush(const BitmapView& dst, const Brush& brush, const DrawContext& ctx, RealBrush& out) {
  out = RealBrush{};
  // Brush rows cover the full destination width from x = 0, so a span uses the same byte offset b0
  // in them as in the destination row.
  out.rowBytes = PackedBytes(dst) + 8;
  std::vector<uint32_t> line(static_cast<size_t>(dst.width));
  switch (brush.style) {
    case BrushStyle::Null:
      // BitBlt, MaskBlt and FillRegion test for a Null brush beforehand and return true, so for
      // them it means nothing to paint, not a failure.
      return false;
    case BrushStyle::Solid: {
      out.rows = 1;
      out.data.assign(out.rowBytes, 0);
      std::fill(line.begin(), line.end(), PixelFromColor(dst, brush.color));
      PackRow(dst.format, out.data.data(), 0, dst.width, line.data());
      return true;
    }
    case BrushStyle::Hatch: {
      int h = static_cast<int>(brush.hatch);
      if (h < 0 || h > 5) return false;
      out.rows = 8;
      out.originY = brush.origin.y;
      out.data.assign(out.rowBytes * 8, 0);
      bool transparent = !ctx.bkOpaque;
      if (transparent) out.mask.assign(out.rowBytes * 8, 0);
      uint32_t fg = PixelFromColor(dst, brush.color), bg = PixelFromColor(dst, ctx.mono.bkColor);
      std::vector<uint32_t> mline(transparent ? line.size() : 0);
      // The hatch column under x = 0. With origin.x = 3 this is 5, so x = 3 reaches column 0.
      // Widening before the negation avoids overflow for the smallest int32_t.
      int64_t phase0 = Mod(-static_cast<int64_t>(brush.origin.x), 8);
      for (int r = 0; r < 8; ++r) {
        uint8_t bits = kHatch[h][r];
        int64_t c = phase0;
        for (size_t x = 0; x < line.size(); ++x) {
          bool on = (bits >> (7 - c)) & 1;
          line[x] = on ? fg : bg;
          // All-ones or all-zero pixels pack into a mask of the destination's own depth, which
          // ApplySpan can merge bit by bit.
          if (transparent) mline[x] = on ? 0xFFFFFFFFu : 0;
          c = (c + 1) & 7;
        }
        PackRow(dst.format, out.data.data() + r * out.rowBytes, 0, dst.width, line.data());
        if (transparent) PackRow(dst.format, out.mask.data() + r * out.rowBytes, 0, dst.width, mline.data());
      }
      return true;
    }
    case BrushStyle::Pattern: {
      if (!brush.pattern || !brush.pattern->Valid()) return false;
      const BitmapView& pat = *brush.pattern;
      // The product is taken in 64 bits before anything is allocated. On a 32-bit destination 4096
      // pixels wide, a row takes 16392 bytes, so a pattern of 4094 rows passes and one of 4095
      // fails.
      if (static_cast<uint64_t>(pat.height) * out.rowBytes > kMaxBrushBytes) return false;
      out.rows = pat.height;
      out.originY = brush.origin.y;
      out.data.assign(out.rowBytes * static_cast<size_t>(pat.height), 0);
      PixelMapper mapper;
      mapper.Init(pat, dst, ctx.mono);
      std::vector<uint32_t> prow(static_cast<size_t>(pat.width));
      // The pattern column under x = 0: a width of 5 and origin.x = 2 give 3, so x = 2 lands on
      // column 0. The loop below wraps at the pattern's width, which need not be a power of two.
      int64_t phase0 = Mod(-static_cast<int64_t>(brush.origin.x), pat.width);
      for (int32_t r = 0; r < pat.height; ++r) {
        UnpackRow(pat, pat.Row(r), 0, pat.width, prow.data());
        // Colours are converted once per pattern row, before the tiling repeats them across the
        // destination.
        mapper.Map(prow.data(), prow.data(), pat.width);
        int64_t c = phase0;
        for (size_t x = 0; x < line.size(); ++x) {
          line[x] = prow[static_cast<size_t>(c)];
          if (++c == pat.width) c = 0;
        }
        PackRow(dst.format, out.data.data() + static_cast<size_t>(r) * out.rowBytes, 0, dst.width, line.data());
      }
      return true;
    }
  }
  return false;
}

}  // namespace detail

const uint8_t* HatchBits(HatchStyle style) {
  int h = static_cast<int>(style);
  return (h >= 0 && h <= 5) ? kHatch[h] : nullptr;
}

bool Rop3FromRop2(int rop2, uint8_t& rop3) {
  if (rop2 < 1 || rop2 > 16) return false;
  unsigned v = static_cast<unsigned>(rop2 - 1);  // bit (P << 1 | D)
  rop3 = 0;
  for (int idx = 0; idx < 8; ++idx) {
    int p = idx >> 2, d = idx & 1;
    // Each two-input entry is copied to both values of S, so the resulting code does not read the
    // source. For rop2 = 7, v is 6: set for P=0, D=1 and for P=1, D=0. That sets bits 1, 3, 4 and
    // 6, giving 0x5A, which is P ^ D. An out-of-range rop2 returns above and leaves rop3
    // untouched.
    if ((v >> ((p << 1) | d)) & 1) rop3 |= static_cast<uint8_t>(1u << idx);
  }
  return true;
}

bool BitBlt(const BitmapView& dst, const RECT& dstRect, const BitmapView* src, POINT srcOrigin,
            const Brush* brush, uint8_t rop, const DrawContext& ctx) {
  if (!dst.Valid()) return false;
  const bool useS = RopUsesSource(rop), useP = RopUsesPattern(rop);
  if (useS && (src == nullptr || !src->Valid())) return false;
  if (useP && brush == nullptr) return false;
  RECT r = dstRect;
  if (r.left >= r.right || r.top >= r.bottom) return true;
  // The offsets come from the unclipped dstRect, so cutting r down later does not shift the
  // picture.
  int64_t dx = int64_t{srcOrigin.x} - dstRect.left, dy = int64_t{srcOrigin.y} - dstRect.top;
  if (!IntersectRect(r, RECT{0, 0, dst.width, dst.height})) return true;
  if (useS && !ClipToSource(r, *src, dx, dy)) return true;
  if (useP && brush->style == BrushStyle::Null) return true;
  try {
    RealBrush br;
    if (useP && !RealiseBrush(dst, *brush, ctx, br)) return false;
    SourceRows rows;
    if (useS && !rows.Init(dst, *src, dx, dy, r, ctx.mono)) return false;
    // The rectangles are disjoint, so each pixel is combined once. Codes that read D depend on
    // this: applying 0x5A twice to a pixel would restore it.
    std::vector<RECT> rects = ClipRects(dst, r, ctx.clip);
    std::vector<uint8_t> scratch(PackedBytes(dst) + 8);
    const int bpp = BitsPerPixel(dst.format);
    for (const RECT& rc : rects) {
      ByteSpan sp = SpanOf(bpp, rc.left, rc.right);
      for (int32_t y = rc.top; y < rc.bottom; ++y) {
        uint8_t* d = dst.Row(y) + sp.b0;
        const uint8_t* s = useS ? rows.Fetch(y, rc.left, rc.right, sp) : nullptr;
        const uint8_t* p = useP ? br.Row(y) + sp.b0 : nullptr;
        const uint8_t* m = useP ? br.MaskRow(y) : nullptr;
        ApplySpan(rop, d, s, p, m ? m + sp.b0 : nullptr, sp, scratch.data());
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool MaskBlt(const BitmapView& dst, const RECT& dstRect, const BitmapView* src, POINT srcOrigin,
             const BitmapView& mask, POINT maskOrigin, const Brush* brush, uint8_t foreRop, uint8_t backRop,
             const DrawContext& ctx) {
  // With equal codes the mask cannot change the result, so it is neither read nor validated on
  // this path.
  if (foreRop == backRop) return BitBlt(dst, dstRect, src, srcOrigin, brush, foreRop, ctx);
  if (!dst.Valid() || !mask.Valid() || mask.format != Format::Bpp1) return false;
  const bool useS = RopUsesSource(foreRop) || RopUsesSource(backRop);
  const bool useP = RopUsesPattern(foreRop) || RopUsesPattern(backRop);
  if (useS && (src == nullptr || !src->Valid())) return false;
  if (useP && brush == nullptr) return false;
  if (useP && brush->style == BrushStyle::Null) return true;
  RECT r = dstRect;
  if (r.left >= r.right || r.top >= r.bottom) return true;
  int64_t dx = int64_t{srcOrigin.x} - dstRect.left, dy = int64_t{srcOrigin.y} - dstRect.top;
  int64_t mdx = int64_t{maskOrigin.x} - dstRect.left, mdy = int64_t{maskOrigin.y} - dstRect.top;
  if (!IntersectRect(r, RECT{0, 0, dst.width, dst.height})) return true;
  // The rectangle is cut to the source as soon as either code reads it, so pixels beyond the
  // source stay untouched even where the mask picks the other code.
  if (useS && !ClipToSource(r, *src, dx, dy)) return true;
  try {
    RealBrush br;
    if (useP && !RealiseBrush(dst, *brush, ctx, br)) return false;
    SourceRows rows;
    if (useS && !rows.Init(dst, *src, dx, dy, r, ctx.mono)) return false;
    std::vector<RECT> rects = ClipRects(dst, r, ctx.clip);
    const size_t rowBytes = PackedBytes(dst) + 8;
    std::vector<uint8_t> fore(rowBytes), back(rowBytes), scratch(rowBytes), mbits(PackedBytes(dst) + 16),
        mexp(rowBytes);
    std::vector<uint32_t> vals(static_cast<size_t>(dst.width));
    const int bpp = BitsPerPixel(dst.format);
    const size_t maskBytes = PackedBytes(mask);
    BitmapView bitsView;  // the mask line as a 1-bit row
    bitsView.format = Format::Bpp1;
    for (const RECT& rc : rects) {
      ByteSpan sp = SpanOf(bpp, rc.left, rc.right);
      size_t n = sp.b1 - sp.b0;
      int32_t w = rc.right - rc.left;
      for (int32_t y = rc.top; y < rc.bottom; ++y) {
        // The mask bits for [left, right), 0 outside the mask.
        std::fill(mbits.begin(), mbits.end(), 0);
        int64_t my = y + mdy;
        if (my >= 0 && my < mask.height) {
          // Mask columns are clipped to the mask and then placed relative to rc.left. With
          // maskOrigin.x = -3 and dstRect.left = rc.left = 10, mdx is -13, mx0 is 0 and the copy
          // starts at bit 3, so the first three pixels stay 0 and take backRop.
          int64_t mx0 = std::max<int64_t>(rc.left + mdx, 0), mx1 = std::min<int64_t>(rc.right + mdx, mask.width);
          if (mx0 < mx1)
            CopyBits(mbits.data(), static_cast<uint64_t>(mx0 - mdx - rc.left), mask.Row(static_cast<int32_t>(my)),
                     maskBytes, static_cast<uint64_t>(mx0), static_cast<uint64_t>(mx1 - mx0));
        }
        // Each mask bit grows to a full pixel value, so that after packing at rc.left the two
        // results can be merged bytewise at the destination's depth.
        for (int32_t i = 0; i < w; ++i) vals[static_cast<size_t>(i)] = ((mbits[static_cast<size_t>(i) >> 3] >> (7 - (i & 7))) & 1) ? 0xFFFFFFFFu : 0;
        PackRow(dst.format, mexp.data(), rc.left, w, vals.data());
        uint8_t* d = dst.Row(y) + sp.b0;
        const uint8_t* s = useS ? rows.Fetch(y, rc.left, rc.right, sp) : nullptr;
        const uint8_t* p = useP ? br.Row(y) + sp.b0 : nullptr;
        const uint8_t* bm = useP ? br.MaskRow(y) : nullptr;
        if (bm) bm += sp.b0;
        // Both codes must see the original D, so each works on its own copy of the row and d is
        // written by the final merge.
        std::memcpy(fore.data(), d, n);
        std::memcpy(back.data(), d, n);
        // The brush mask is passed along only for a code that reads P; otherwise the gaps of a
        // transparent hatch would hold back a code that does not use the brush.
        ApplySpan(foreRop, fore.data(), RopUsesSource(foreRop) ? s : nullptr, RopUsesPattern(foreRop) ? p : nullptr,
                  RopUsesPattern(foreRop) ? bm : nullptr, sp, scratch.data());
        ApplySpan(backRop, back.data(), RopUsesSource(backRop) ? s : nullptr, RopUsesPattern(backRop) ? p : nullptr,
                  RopUsesPattern(backRop) ? bm : nullptr, sp, scratch.data());
        const uint8_t* m = mexp.data() + sp.b0;
        for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>((fore[i] & m[i]) | (back[i] & ~m[i]));
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

namespace detail {

// Must return true before Span is used. A Null brush fails here when the code reads P, so callers
// have to sort it out first.
bool SpanPainter::Init(const BitmapView& dst, const Brush& brush, uint8_t rop, const DrawContext& ctx) {
  dst_ = dst;
  rop_ = rop;
  useP_ = RopUsesPattern(rop);
  useS_ = RopUsesSource(rop);
  bpp_ = BitsPerPixel(dst.format);
  if (useP_ && !RealiseBrush(dst, brush, ctx, brush_)) return false;
  // A single zero row serves as S for every y; it stays empty when the code does not read S.
  zeros_.assign(useS_ ? PackedBytes(dst) + 8 : 0, 0);
  scratch_.resize(PackedBytes(dst) + 8);
  return true;
}

// Nothing is clipped here: y and [x0, x1) must lie inside the bitmap, since they index its rows
// and the brush rows directly. FillRegion ensures this by intersecting with the bitmap's
// rectangle.
void SpanPainter::Span(int32_t y, int32_t x0, int32_t x1) {
  ByteSpan sp = SpanOf(bpp_, x0, x1);
  const uint8_t* m = useP_ ? brush_.MaskRow(y) : nullptr;
  ApplySpan(rop_, dst_.Row(y) + sp.b0, useS_ ? zeros_.data() + sp.b0 : nullptr,
            useP_ ? brush_.Row(y) + sp.b0 : nullptr, m ? m + sp.b0 : nullptr, sp, scratch_.data());
}

}  // namespace detail

bool FillRegion(const BitmapView& dst, const Region& coverage, const Brush& brush, uint8_t rop,
                const DrawContext& ctx) {
  if (!dst.Valid()) return false;
  const bool useP = RopUsesPattern(rop), useS = RopUsesSource(rop);
  if (useP && brush.style == BrushStyle::Null) return true;
  try {
    // The clipping below works in place, so it is done on a copy and the caller's coverage is left
    // alone.
    Region area(coverage);
    if (ctx.clip) area.Combine(area, *ctx.clip, RegionOp::And);
    area.Intersect(RECT{0, 0, dst.width, dst.height});
    if (area.IsEmpty()) return true;
    (void)useS;
    SpanPainter painter;
    if (!painter.Init(dst, brush, rop, ctx)) return false;
    for (const RECT& rc : area.Rects())
      for (int32_t y = rc.top; y < rc.bottom; ++y) painter.Span(y, rc.left, rc.right);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace kv::raster
