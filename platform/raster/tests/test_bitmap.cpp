// Bitmaps: layout and caps, pixel values and colours, format conversion,
// DIB loading, RLE decoding with hostile input, PNG round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/raster/kvraster.h"
#include "platform/testing/kvgolden.h"

namespace kv::raster {
namespace {

// Rows round up to a multiple of 4 bytes: 33 pixels at 1 bit need 5 bytes and get 8, 5 pixels at
// 24 bits need 15 and get 16. A width that is zero, negative or over the cap, or an invalid
// format, gives 0.
TEST(Bitmap, StridesArePaddedToFourBytesAndSizesAreCapped) {
  struct Case {
    Format f;
    int32_t w;
    uint64_t stride;
  } cases[] = {
      {Format::Bpp1, 1, 4},    {Format::Bpp1, 33, 8},    {Format::Bpp4, 9, 8},   {Format::Bpp8, 5, 8},
      {Format::Rgb555, 3, 8},  {Format::Rgb565, 2, 4},   {Format::Bgr24, 5, 16}, {Format::Bgrx32, 3, 12},
      {Format::Bgr24, 0, 0},   {Format::Bgr24, -4, 0},   {Format::Invalid, 4, 0}, {Format::Bpp8, kMaxDimension + 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StrideFor(c.f, c.w), c.stride) << c.w;
  Bitmap b;
  EXPECT_FALSE(b.Create(Format::Bgrx32, kMaxDimension, kMaxDimension));  // 16 GiB: over the byte cap
  EXPECT_TRUE(b.Empty());
  EXPECT_FALSE(b.Create(Format::Bpp8, 10, 0));
  EXPECT_TRUE(b.Create(Format::Bpp1, 7, 3));
  EXPECT_EQ(b.Colors().size(), 2u);
  // Moving leaves the source empty and the target's view on its own storage.
  Bitmap moved(std::move(b));
  EXPECT_TRUE(b.Empty());
  EXPECT_FALSE(b.View().Valid());
  EXPECT_TRUE(moved.View().Valid());
  // A view carries a raw pointer to the colour table, so a move has to leave it pointing at the
  // new owner's table.
  EXPECT_EQ(moved.View().colors, moved.Colors().data());
  Bitmap copy = moved;
  // A copy owns its pixels; sharing storage would let painting on one bitmap change the other.
  EXPECT_NE(copy.Storage(), moved.Storage());
  EXPECT_EQ(copy.View().bits, copy.Storage());
}

TEST(Bitmap, BottomUpStorageAddressesRowsFromTheTop) {
  Bitmap b;
  ASSERT_TRUE(b.Create(Format::Bpp8, 4, 3, /*bottomUp=*/true));
  SetPixel(b.View(), 1, 0, 7);  // top row is the last stored row
  // Row 0 of three is stored last, at byte 2 * 4, so x 1 lands at index 9.
  EXPECT_EQ(b.Storage()[2 * 4 + 1], 7);
  EXPECT_TRUE(b.BottomUp());

  // Rows here are 8 bytes apart although 20 pixels at 1 bit need just 4 with padding, so a stride
  // wider than necessary must be accepted.
  uint8_t mem[3 * 8] = {};
  RGBQUAD table[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  BitmapView v = MakeView(Format::Bpp1, 20, 3, mem, 8, true, table, 2);
  ASSERT_TRUE(v.Valid());
  SetPixel(v, 0, 2, 1);
  // y 2 is the bottom row and so comes first in memory, and the leftmost pixel is the high bit of
  // its byte.
  EXPECT_EQ(mem[0], 0x80);
  EXPECT_FALSE(MakeView(Format::Bgr24, 20, 3, mem, 8, false).Valid());       // stride too small
  EXPECT_FALSE(MakeView(Format::Bpp8, 4, 3, mem, 4, false, nullptr).Valid());  // no colour table
}

// Each channel of these colours is 0 or 255, which 5 and 6 bits can hold without loss, so exact
// equality is fair in the 16-bit formats as well. Bpp1 is left out because two colours cannot hold
// five.
TEST(Bitmap, ColoursRoundTripThroughEveryFormat) {
  const COLORREF colours[] = {RGB(0, 0, 0), RGB(255, 255, 255), RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};
  const Format formats[] = {Format::Bpp4, Format::Bpp8, Format::Rgb555, Format::Rgb565, Format::Bgr24, Format::Bgrx32};
  for (Format f : formats) {
    Bitmap b;
    ASSERT_TRUE(b.Create(f, 5, 1));
    for (int i = 0; i < 5; ++i) SetPixel(b.View(), i, 0, PixelFromColor(b.View(), colours[i]));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ColorFromPixel(b.View(), GetPixel(b.View(), i, 0)), colours[i]) << BitsPerPixel(f);
    // And through every other format by conversion.
    for (Format g : formats) {
      Bitmap c;
      ASSERT_TRUE(ConvertBitmap(b.View(), g, c));
      for (int i = 0; i < 5; ++i) EXPECT_EQ(ColorFromPixel(c.View(), GetPixel(c.View(), i, 0)), colours[i]);
    }
  }
  Bitmap b;
  ASSERT_TRUE(b.Create(Format::Rgb565, 1, 1));
  // In 5:6:5 full red fills bits 11 to 15, and in 5:5:5 below full green fills bits 5 to 9.
  EXPECT_EQ(PixelFromColor(b.View(), RGB(255, 0, 0)), 0xF800u);
  ASSERT_TRUE(b.Create(Format::Rgb555, 1, 1));
  EXPECT_EQ(PixelFromColor(b.View(), RGB(0, 255, 0)), 0x03E0u);
}

TEST(Bitmap, ConversionToMonoUsesTheBackgroundColour) {
  Bitmap c;
  ASSERT_TRUE(c.Create(Format::Bgr24, 3, 1));
  // SetPixel takes the raw 24-bit value with red in the high byte, while RGB() puts red in the low
  // byte. Pure green reads the same both ways, so it matches bkColor.
  SetPixel(c.View(), 0, 0, 0x00FF00);
  SetPixel(c.View(), 1, 0, 0xFFFFFF);
  SetPixel(c.View(), 2, 0, 0x000000);
  MonoColors mono;
  mono.bkColor = RGB(0, 255, 0);
  Bitmap m;
  ASSERT_TRUE(ConvertBitmap(c.View(), Format::Bpp1, m, mono));
  // A pixel equal to bkColor becomes 1 and the others 0, white included, giving the bits 100. The
  // mask 0xE0 keeps the three pixels and drops the unused bits of the byte.
  EXPECT_EQ(m.View().Row(0)[0] & 0xE0, 0x80);
  // 1 bit to 1 bit: the bits, or with the tables the colours.
  RGBQUAD inverted[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
  Bitmap w;
  ASSERT_TRUE(ConvertBitmap(m.View(), Format::Bpp1, w, MonoColors{}, inverted, 2));
  EXPECT_EQ(w.View().Row(0)[0] & 0xE0, 0x80);
  MonoColors byTable;
  byTable.monoUsesColorTable = true;
  ASSERT_TRUE(ConvertBitmap(m.View(), Format::Bpp1, w, byTable, inverted, 2));
  // Now the colours are kept instead of the bits: the target table has white at 0 and black at 1,
  // so 100 turns into 011, which is 0x60.
  EXPECT_EQ(w.View().Row(0)[0] & 0xE0, 0x60);
}

// Builds a 40-byte info header; fields not stored here stay 0. A negative h asks for top-down
// rows. Masks or a colour table are not included, so a caller that needs them appends them
// afterwards.
std::vector<uint8_t> InfoHeader(int32_t w, int32_t h, int bits, uint32_t compression, uint32_t clrUsed) {
  std::vector<uint8_t> v(40);
  StoreLE32(&v[0], 40);
  StoreLE32(&v[4], static_cast<uint32_t>(w));
  StoreLE32(&v[8], static_cast<uint32_t>(h));
  StoreLE16(&v[12], 1);
  StoreLE16(&v[14], static_cast<uint16_t>(bits));
  StoreLE32(&v[16], compression);
  StoreLE32(&v[32], clrUsed);
  return v;
}

TEST(Dib, LoadsTheCommonLayouts) {
  {  // 24-bit bottom-up: first stored row is the bottom one.
    auto info = InfoHeader(2, 2, 24, BI_RGB, 0);
    // Two 24-bit pixels take 6 bytes and 2 of padding. Bytes are stored blue, green, red, so 1, 2,
    // 3 reads back as 0x030201.
    uint8_t bits[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    Bitmap b;
    ASSERT_TRUE(LoadDib(info.data(), info.size(), bits, sizeof(bits), b));
    EXPECT_EQ(GetPixel(b.View(), 0, 1), 0x030201u);
    EXPECT_EQ(GetPixel(b.View(), 1, 0), 0x0C0B0Au);
    EXPECT_FALSE(LoadDib(info.data(), info.size(), bits, sizeof(bits) - 1, b));  // short pixel data
  }
  {  // 8-bit with a 2-entry table, top-down.
    auto info = InfoHeader(3, -1, 8, BI_RGB, 2);
    // Entries are blue, green, red, reserved: index 0 is red and index 1 is blue, so the pixels 1,
    // 0, 1 are blue, red, blue.
    uint8_t table[8] = {0, 0, 255, 0, 255, 0, 0, 0};
    info.insert(info.end(), table, table + 8);
    uint8_t bits[4] = {1, 0, 1, 0};
    Bitmap b;
    ASSERT_TRUE(LoadDib(info.data(), info.size(), bits, 4, b));
    EXPECT_FALSE(b.BottomUp());
    EXPECT_EQ(ColorFromPixel(b.View(), GetPixel(b.View(), 0, 0)), RGB(0, 0, 255));
    EXPECT_EQ(ColorFromPixel(b.View(), GetPixel(b.View(), 1, 0)), RGB(255, 0, 0));
  }
  {  // 16-bit bit fields 5:6:5 and unusual 32-bit masks.
    auto info = InfoHeader(1, 1, 16, BI_BITFIELDS, 0);
    uint8_t masks[12];
    StoreLE32(masks, 0xF800);
    StoreLE32(masks + 4, 0x07E0);
    StoreLE32(masks + 8, 0x001F);
    info.insert(info.end(), masks, masks + 12);
    // Little-endian 0xF800, which sets the whole red mask and nothing else.
    uint8_t bits[4] = {0x00, 0xF8, 0, 0};
    Bitmap b;
    ASSERT_TRUE(LoadDib(info.data(), info.size(), bits, 4, b));
    EXPECT_EQ(b.format(), Format::Rgb565);
    EXPECT_EQ(ColorFromPixel(b.View(), GetPixel(b.View(), 0, 0)), RGB(255, 0, 0));

    auto info32 = InfoHeader(1, 1, 32, BI_BITFIELDS, 0);
    // The masks take bits 0 to 9, 10 to 19 and 20 to 29. The loader has to shift each channel down
    // and scale it, so that a full 0x3FF comes out as 255.
    StoreLE32(masks, 0x000003FF);  // 10-bit red in the low bits
    StoreLE32(masks + 4, 0x000FFC00);
    StoreLE32(masks + 8, 0x3FF00000);
    info32.insert(info32.end(), masks, masks + 12);
    uint8_t bits32[4];
    StoreLE32(bits32, 0x3FF003FF);  // red and blue full
    ASSERT_TRUE(LoadDib(info32.data(), info32.size(), bits32, 4, b));
    EXPECT_EQ(ColorFromPixel(b.View(), GetPixel(b.View(), 0, 0)), RGB(255, 0, 255));
  }
  {  // Core header with RGB triples.
    // This header is 12 bytes with 16-bit width and height, and its colours take 3 bytes, without
    // the reserved fourth. Reading them as 4-byte entries would misplace entry 1.
    uint8_t core[12 + 6];
    StoreLE32(core, 12);
    StoreLE16(core + 4, 8);
    StoreLE16(core + 6, 1);
    StoreLE16(core + 8, 1);
    StoreLE16(core + 10, 1);
    uint8_t tr[6] = {0, 0, 0, 0, 255, 0};
    std::memcpy(core + 12, tr, 6);
    // 0x55 is 01010101, so pixel 1 is set and takes entry 1, green.
    uint8_t bits[4] = {0x55, 0, 0, 0};
    Bitmap b;
    ASSERT_TRUE(LoadDib(core, sizeof(core), bits, 4, b));
    EXPECT_EQ(ColorFromPixel(b.View(), GetPixel(b.View(), 1, 0)), RGB(0, 255, 0));
  }
}

TEST(Dib, LargerHeadersCarryTheirMasksAndFilesLoad) {
  std::vector<uint8_t> v5(124, 0);  // a V5 header: masks inside it
  StoreLE32(&v5[0], 124);
  StoreLE32(&v5[4], 1);
  StoreLE32(&v5[8], static_cast<uint32_t>(-1));
  StoreLE16(&v5[12], 1);
  StoreLE16(&v5[14], 16);
  StoreLE32(&v5[16], BI_BITFIELDS);
  // The masks sit at offsets 40, 44 and 48, inside the header, so pixel data follows it directly
  // and nothing is appended.
  StoreLE32(&v5[40], 0x7C00);
  StoreLE32(&v5[44], 0x03E0);
  StoreLE32(&v5[48], 0x001F);
  uint8_t px[4] = {0xE0, 0x03, 0, 0};  // green
  Bitmap b;
  ASSERT_TRUE(LoadDib(v5.data(), v5.size(), px, 4, b));
  EXPECT_EQ(b.format(), Format::Rgb555);
  EXPECT_EQ(ColorFromPixel(b.View(), GetPixel(b.View(), 0, 0)), RGB(0, 255, 0));
  // The same as a file, and the file cut short.
  std::vector<uint8_t> file(14, 0);
  file[0] = 'B';
  file[1] = 'M';
  // The file header gives the offset of the pixels: 14 bytes of its own plus 124 make 138, and the
  // whole file is 142 bytes. Losing the last byte must therefore fail.
  StoreLE32(&file[10], 14 + 124);
  file.insert(file.end(), v5.begin(), v5.end());
  file.insert(file.end(), px, px + 4);
  ASSERT_TRUE(LoadBmpFile(file.data(), file.size(), b));
  EXPECT_FALSE(LoadBmpFile(file.data(), file.size() - 1, b));
  file[0] = 'X';
  EXPECT_FALSE(LoadBmpFile(file.data(), file.size(), b));
}

// Beside bad sizes and depths, the cases pair a compression with something it does not allow: RLE8
// in a top-down bitmap, RLE8 or bit fields at 24 bits, and an unknown compression value.
TEST(Dib, RejectsBadHeaders) {
  struct Case {
    int32_t w, h;
    int bits;
    uint32_t comp;
  } cases[] = {
      {0, 1, 24, BI_RGB},       {1, 0, 24, BI_RGB},     {kMaxDimension + 1, 1, 8, BI_RGB}, {1, 1, 7, BI_RGB},
      {1, -1, 8, BI_RLE8},      {1, 1, 24, BI_RLE8},    {1, 1, 24, BI_BITFIELDS},          {1, 1, 8, 99},
      {INT32_MIN, 1, 24, BI_RGB},
  };
  uint8_t bits[64] = {};
  for (const Case& c : cases) {
    auto info = InfoHeader(c.w, c.h, c.bits, c.comp, 0);
    // Room for a full table of 256 entries, so that a refusal comes from the header fields and not
    // from a buffer that is too short.
    info.resize(info.size() + 1024);
    Bitmap b;
    EXPECT_FALSE(LoadDib(info.data(), info.size(), bits, sizeof(bits), b)) << c.w << "x" << c.h << " " << c.bits;
  }
  auto info = InfoHeader(1, 1, 24, BI_RGB, 0);
  Bitmap b;
  // One byte short of the 40-byte header.
  EXPECT_FALSE(LoadDib(info.data(), 39, bits, sizeof(bits), b));
  StoreLE32(info.data(), 4000);  // header larger than the buffer
  EXPECT_FALSE(LoadDib(info.data(), info.size(), bits, sizeof(bits), b));
}

// An 8-bit view inside a larger block with guard bytes around it.
struct Guarded {
  // Laid out as 64 guard bytes, the pixels, then 64 guard bytes. The view points into this block
  // and into table, so a Guarded should not be copied and must outlive its view.
  std::vector<uint8_t> block;
  std::vector<RGBQUAD> table = DefaultColors(Format::Bpp8);
  BitmapView view;
  static constexpr size_t kGuard = 64;
  Guarded(Format f, int32_t w, int32_t h) {
    size_t stride = StrideFor(f, w);
    block.assign(kGuard * 2 + stride * h, 0xA5);
    // Pixels start at 0, which lets a test tell those the decoder skipped from those it wrote.
    std::memset(block.data() + kGuard, 0, stride * h);
    view = MakeView(f, w, h, block.data() + kGuard, static_cast<ptrdiff_t>(stride), true, table.data(),
                    f == Format::Bpp4 ? 16 : 256);
  }
  bool GuardsIntact() const {
    // Checks both guards in one pass, index i from the front and from the back. A write further
    // out than 64 bytes would not be noticed.
    for (size_t i = 0; i < kGuard; ++i)
      if (block[i] != 0xA5 || block[block.size() - 1 - i] != 0xA5) return false;
    return true;
  }
};

// RLE rows are drawn from the bottom up. The run and the literal fill y 2, the end of line moves
// to x 0, y 1, and the delta moves on to x 2, y 0, where the two 9s land. Row 1 is jumped over and
// keeps its zeros.
TEST(Rle, DecodesRunsLiteralsDeltasAndEnds) {
  Guarded g(Format::Bpp8, 6, 3);
  const uint8_t rle8[] = {3, 7,           // three 7s
                          0, 3, 1, 2, 3, 0,  // literal 1 2 3 (padded)
                          0, 0,           // end of line
                          0, 2, 2, 1,     // delta right 2, up 1
                          2, 9,           // two 9s on row 2 (the top)
                          0, 1};          // end of bitmap
  ASSERT_TRUE(DecodeRle(rle8, sizeof(rle8), false, g.view));
  const uint8_t bottom[6] = {7, 7, 7, 1, 2, 3};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(GetPixel(g.view, x, 2), bottom[x]);
  EXPECT_EQ(GetPixel(g.view, 2, 0), 9u);
  EXPECT_EQ(GetPixel(g.view, 3, 0), 9u);
  EXPECT_EQ(GetPixel(g.view, 0, 1), 0u);

  Guarded g4(Format::Bpp4, 5, 1);
  // A 4-bit run alternates the two halves of its byte, high half first, and may have an odd
  // length.
  const uint8_t rle4[] = {5, 0x12, 0, 1};  // alternating 1 2 1 2 1
  ASSERT_TRUE(DecodeRle(rle4, sizeof(rle4), true, g4.view));
  for (int x = 0; x < 5; ++x) EXPECT_EQ(GetPixel(g4.view, x, 0), x % 2 ? 2u : 1u);
}

TEST(Rle, HostileStreamsStayInsideTheBitmap) {
  const std::vector<std::vector<uint8_t>> streams = {
      {255, 1, 255, 2, 255, 3, 0, 1},                  // runs far past the row end
      {0, 2, 255, 255, 0, 2, 255, 255, 200, 4, 0, 1},  // deltas past the top and right
      {0, 255, 1, 2, 3},                               // literal cut short
      {0, 2, 250, 0, 0, 254, 1, 2},                    // delta then literal past the end
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 0, 1},      // more lines than the bitmap has
      {4, 1, 0},                                       // odd tail
  };
  for (bool rle4 : {false, true}) {
    for (const auto& s : streams) {
      Guarded g(rle4 ? Format::Bpp4 : Format::Bpp8, 5, 3);
      // The result is ignored on purpose: a broken stream may be refused or partly decoded, and
      // what matters here is that the guard bytes survive.
      DecodeRle(s.data(), s.size(), rle4, g.view);
      EXPECT_TRUE(g.GuardsIntact());
    }
    // Random streams, too.
    std::mt19937 rng(7);
    for (int i = 0; i < 500; ++i) {
      std::vector<uint8_t> s(rng() % 64);
      // About a quarter of the bytes are forced to 0, 1 or 2. Zero starts an escape and 0 to 2
      // select end of line, end of bitmap and delta, so short streams reach those paths often.
      for (auto& b : s) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 3 : rng());
      Guarded g(rle4 ? Format::Bpp4 : Format::Bpp8, 1 + static_cast<int32_t>(rng() % 9), 1 + static_cast<int32_t>(rng() % 5));
      DecodeRle(s.data(), s.size(), rle4, g.view);
      ASSERT_TRUE(g.GuardsIntact());
    }
  }
  Guarded g(Format::Bpp8, 4, 4);
  EXPECT_FALSE(DecodeRle(nullptr, 4, false, g.view));
  EXPECT_FALSE(DecodeRle(nullptr, 0, true, g.view));  // wrong format for RLE4
}

TEST(Dib, RleFileLoadsAndDescribesItself) {
  auto info = InfoHeader(4, 2, 8, BI_RLE8, 0);
  // With a used-colour count of 0, an 8-bit bitmap has the full 256 entries, so the table must be
  // present.
  info.resize(40 + 256 * 4, 0);
  // Four 1s on the bottom row, end of line, two 2s on the top row, then the end. The rest of the
  // top row stays 0.
  const uint8_t bits[] = {4, 1, 0, 0, 2, 2, 0, 1};
  Bitmap b;
  ASSERT_TRUE(LoadDib(info.data(), info.size(), bits, sizeof(bits), b));
  EXPECT_EQ(GetPixel(b.View(), 3, 1), 1u);
  EXPECT_EQ(GetPixel(b.View(), 1, 0), 2u);
  EXPECT_EQ(GetPixel(b.View(), 2, 0), 0u);
  BITMAPINFOHEADER h;
  std::vector<uint8_t> extra;
  DescribeDib(b.View(), h, &extra);
  EXPECT_EQ(h.biWidth, 4);
  EXPECT_EQ(h.biHeight, 2);
  EXPECT_EQ(h.biBitCount, 8);
  // Four 8-bit pixels fill a 4-byte row exactly, and two rows make 8 bytes.
  EXPECT_EQ(h.biSizeImage, 8u);
  EXPECT_EQ(extra.size(), 256u * 4);
}

// Black and white are exact in each of these formats, even at 1 bit, and the decoded picture is
// compared as 24-bit values. At 1 bit a width of 13 leaves three spare bits in each row's second
// byte.
TEST(Png, RoundTripsEveryFormat) {
  for (Format f : {Format::Bpp1, Format::Bpp4, Format::Bpp8, Format::Rgb565, Format::Bgr24, Format::Bgrx32}) {
    Bitmap b;
    ASSERT_TRUE(b.Create(f, 13, 5));
    for (int32_t i = 0; i < 13 * 5; ++i)
      SetPixel(b.View(), i % 13, i / 13, PixelFromColor(b.View(), (i % 3 == 0) ? RGB(255, 255, 255) : RGB(0, 0, 0)));
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodePng(b.View(), png));
    Bitmap back;
    ASSERT_TRUE(DecodePng(png.data(), png.size(), back));
    ASSERT_EQ(back.width(), 13);
    for (int32_t i = 0; i < 13 * 5; ++i)
      EXPECT_EQ(GetPixel(back.View(), i % 13, i / 13), (i % 3 == 0) ? 0xFFFFFFu : 0u);
  }
  // A correct signature and the start of an IHDR chunk that announces 13 bytes, with the data cut
  // off.
  std::vector<uint8_t> junk = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  Bitmap b;
  EXPECT_FALSE(DecodePng(junk.data(), junk.size(), b));
  EXPECT_FALSE(ReadPng("/nonexistent/x.png", b));
}

}  // namespace
}  // namespace kv::raster

namespace kv::raster {
namespace {

// A colour gradient in every format (converted from 24 bits), and an RLE8
// picture with deltas, side by side.
TEST(Bitmap, GoldenFormats) {
  Bitmap grad;
  ASSERT_TRUE(grad.Create(Format::Bgr24, 64, 32));
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 64; ++x)
      SetPixel(grad.View(), x, y, (static_cast<uint32_t>(x * 4) << 16) | (static_cast<uint32_t>(y * 8) << 8) | static_cast<uint32_t>(255 - x * 4));
  const Format formats[] = {Format::Bpp1, Format::Bpp4, Format::Bpp8, Format::Rgb555, Format::Rgb565, Format::Bgrx32};
  // Seven pictures 64 wide, each with a 2-pixel gap before it and a last gap at the right: 7 * 66
  // + 2 = 464.
  Bitmap canvas = kv::test::WhiteCanvas(7 * 66 + 2, 34);
  DrawContext ctx;
  ctx.mono.monoUsesColorTable = true;  // 1 bit: nearest of black and white
  for (int i = 0; i < 6; ++i) {
    Bitmap c;
    ASSERT_TRUE(ConvertBitmap(grad.View(), formats[i], c, ctx.mono, nullptr, 0, i % 2 == 1));
    ASSERT_TRUE(BitBlt(canvas.View(), RECT{2 + i * 66, 1, 66 + i * 66, 33}, &c.View(), POINT{0, 0}, nullptr, kSrcCopy, DrawContext{}));
  }
  // RLE8: diagonal bands of runs and literals, a delta jump, early end.
  Bitmap rle;
  ASSERT_TRUE(rle.Create(Format::Bpp8, 64, 32, true));
  std::vector<uint8_t> s;
  for (int row = 0; row < 28; ++row) {
    // The run grows by 2 each row, from 1 to 55; with the literal of 4 the longest row reaches 59
    // and stays within 64.
    s.insert(s.end(), {static_cast<uint8_t>(row * 2 + 1), static_cast<uint8_t>(36 * (row % 6) + 5)});
    s.insert(s.end(), {0, 4, 0, 180, 215, 30, 0, 0});  // literal of 4, padded
  }
  // After 28 ended lines the position is x 0 on the 29th row from the bottom. The delta goes right
  // 10 and up 2, and a run of 20 follows, so the two rows jumped over keep index 0.
  s.insert(s.end(), {0, 2, 10, 2, 20, 101, 0, 1});
  ASSERT_TRUE(DecodeRle(s.data(), s.size(), false, rle.View()));
  ASSERT_TRUE(BitBlt(canvas.View(), RECT{2 + 6 * 66, 1, 66 + 6 * 66, 33}, &rle.View(), POINT{0, 0}, nullptr, kSrcCopy, DrawContext{}));
  EXPECT_GOLDEN("formats", canvas.View());
}

}  // namespace
}  // namespace kv::raster
