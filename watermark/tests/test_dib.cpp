// Reading BMP files into packed DIBs: the header forms, the computed sizes,
// the size limit, hostile headers, and the release of the caller's block.
#include <gtest/gtest.h>

#include <cstring>

#include "watermark/tests/mark_fixture.h"

namespace {

using namespace kv::mark;
using namespace kv::mark::test;

// Checks how BMP files become packed DIBs, blocks holding header, masks or colour table, and
// pixels in one piece. Most tests describe a file with a BmpShape, let MakeBmp turn it into bytes,
// write those to this one path and read them back with ReadDib, so a later write replaces the file
// of an earlier one. A successful read hands the test a block that it must release with FreeDib; a
// refused one leaves a null pointer. The palette test also builds blocks directly with MakeDib.
const char* kFile = "C:\\dib.bmp";

struct Read {
  WORD status;
  LPBITMAPINFOHEADER dib;
  DWORD size;
};

// Starts with a null block, because ReadDib releases whatever block the pointer brings in. The
// caller owns r.dib afterwards.
Read ReadBytes(const std::vector<BYTE>& bytes) {
  WriteWinFile(kFile, bytes);
  // The odd start value of size shows whether a failing read wrote to it; zero could not be told
  // from a stored zero.
  Read r{0, nullptr, 0xDEAD};
  r.status = ReadDib(kFile, &r.dib, &r.size);
  return r;
}

TEST(ReadDib, CoreHeaderBecomesInfoHeader) {
  BmpShape s;
  s.headerSize = 12;
  s.width = 33;
  s.height = 10;
  s.bits = 1;
  Read r = ReadBytes(MakeBmp(s));
  ASSERT_EQ(r.status, WMDIB_OK);
  ASSERT_NE(r.dib, nullptr);
  EXPECT_EQ(r.dib->biSize, 40u);
  EXPECT_EQ(r.dib->biWidth, 33);
  EXPECT_EQ(r.dib->biHeight, 10);
  EXPECT_EQ(r.dib->biSizeImage, 80u);  // two 32-bit words per row
  EXPECT_EQ(r.dib->biClrUsed, 2u);
  EXPECT_EQ(r.dib->biClrImportant, 2u);
  // A core header's file stores three-byte colours, while the block must hold four-byte RGBQUADs,
  // so the table is widened and its reserved byte has to be 0.
  const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<BYTE*>(r.dib) + 40);
  EXPECT_EQ(table[0].rgbRed, 0);
  EXPECT_EQ(table[1].rgbRed, 255);
  EXPECT_EQ(table[1].rgbReserved, 0);
  EXPECT_EQ(r.size, 40u + 8 + 80);
  EXPECT_EQ(DibBits(r.dib), reinterpret_cast<BYTE*>(r.dib) + 48);
  FreeDib(r.dib);
}

// Rows are padded to 32 bits: five 8-bit pixels take 8 bytes, three 24-bit pixels 9 and so 12,
// three 16-bit pixels 6 and so 8, seven 4-bit pixels 28 bits and so 4 bytes. A negative height
// marks a top-down picture and counts by its magnitude, so -3 gives 3 rows.
TEST(ReadDib, SizesAndLayouts) {
  struct Case {
    const char* what;
    BmpShape shape;
    DWORD sizeImage;   // expected biSizeImage
    DWORD bitsOffset;  // pixels' offset in the block
    DWORD total;
  };
  BmpShape rgb8;
  rgb8.width = 5;
  rgb8.height = -3;
  BmpShape rgb24;
  rgb24.bits = 24;
  rgb24.width = 3;
  rgb24.height = 2;
  BmpShape bf16;
  bf16.bits = 16;
  bf16.compression = BI_BITFIELDS;
  bf16.width = 3;
  bf16.height = 2;
  BmpShape v4;
  v4.headerSize = 108;
  v4.bits = 4;
  v4.width = 7;
  v4.height = 2;
  BmpShape rle;
  rle.compression = BI_RLE8;
  rle.sizeImage = 6;
  // The offset before the pixels is the header plus 4 bytes per colour (256 x 4 = 1024, 16 x 4 =
  // 64), or plus 12 bytes for three masks after a 40-byte header.
  const Case cases[] = {
      {"8-bit, size 0, top-down", rgb8, 3 * 8, 40 + 1024, 40 + 1024 + 24},
      {"24-bit, no colour table", rgb24, 2 * 12, 40, 40 + 24},
      {"16-bit bit fields keep their masks", bf16, 2 * 8, 52, 52 + 16},
      {"108-byte header kept whole", v4, 2 * 4, 108 + 64, 108 + 64 + 8},
      {"compressed size kept", rle, 6, 40 + 1024, 40 + 1024 + 6},
  };
  for (const Case& c : cases) {
    Read r = ReadBytes(MakeBmp(c.shape));
    ASSERT_EQ(r.status, WMDIB_OK) << c.what;
    EXPECT_EQ(r.dib->biSizeImage, c.sizeImage) << c.what;
    EXPECT_EQ(DibBits(r.dib) - reinterpret_cast<BYTE*>(r.dib), (ptrdiff_t)c.bitsOffset) << c.what;
    EXPECT_EQ(r.size, c.total) << c.what;
    FreeDib(r.dib);
  }
}

TEST(ReadDib, BitFieldMasksFollowTheHeader) {
  BmpShape s;
  s.bits = 16;
  s.compression = BI_BITFIELDS;
  // The fill differs from the mask bytes beside it, so the check at offset 52 proves that the
  // pixels start right after the third mask.
  s.fill = 0x5A;
  Read r = ReadBytes(MakeBmp(s));
  ASSERT_EQ(r.status, WMDIB_OK);
  const BYTE* b = reinterpret_cast<const BYTE*>(r.dib);
  EXPECT_EQ(kv::LoadLE32(b + 40), 0xF800u);
  EXPECT_EQ(kv::LoadLE32(b + 44), 0x07E0u);
  EXPECT_EQ(kv::LoadLE32(b + 48), 0x001Fu);
  EXPECT_EQ(b[52], 0x5A);
  FreeDib(r.dib);
}

TEST(ReadDib, RefusedFiles) {
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    WORD status;
  };
  BmpShape ba;
  ba.magic = "BA";
  BmpShape v5;
  v5.headerSize = 124;
  BmpShape os2;
  os2.headerSize = 64;
  // 0x7FFFFFFF pixels of 4 or more bits overflow 32-bit arithmetic, and a wrapped row size could
  // pass for a small one.
  BmpShape wide;
  wide.width = 0x7FFFFFFF;
  wide.pixels = false;
  BmpShape negative;
  negative.width = -5;
  negative.pixels = false;
  BmpShape zeroHigh;
  zeroHigh.height = 0;
  BmpShape oddBits;
  oddBits.bits = 7;
  BmpShape bigRle;
  bigRle.compression = BI_RLE8;
  bigRle.sizeImage = 0x7FFFFFFF;
  bigRle.pixels = false;
  // The same extreme for a top-down picture, whose row count is the magnitude of the height.
  BmpShape tall;
  tall.height = -0x7FFFFFFF;
  tall.pixels = false;
  std::vector<BYTE> shortHeader = MakeBmp(BmpShape{});
  // 30 bytes hold the 14-byte file header and only 16 bytes of the info header.
  shortHeader.resize(30);
  // Shorter than the 14-byte file header, so the status is that of a file that cannot be opened,
  // although the magic is right.
  std::vector<BYTE> tiny = {'B', 'M', 0, 0};
  const Case cases[] = {
      {"not BM", MakeBmp(ba), WMDIB_NOTBMP},
      {"124-byte header", MakeBmp(v5), WMDIB_NOTBMP},
      {"64-byte header", MakeBmp(os2), WMDIB_NOTBMP},
      {"width beyond any file", MakeBmp(wide), WMDIB_NOTBMP},
      {"negative width", MakeBmp(negative), WMDIB_NOTBMP},
      {"no rows", MakeBmp(zeroHigh), WMDIB_NOTBMP},
      {"unknown bit count", MakeBmp(oddBits), WMDIB_NOTBMP},
      {"compressed size beyond any file", MakeBmp(bigRle), WMDIB_NOTBMP},
      {"height beyond any file", MakeBmp(tall), WMDIB_NOTBMP},
      {"header cut short", shortHeader, WMDIB_NOTBMP},
      {"file header cut short", tiny, WMDIB_CANNOTOPEN},
  };
  for (const Case& c : cases) {
    Read r = ReadBytes(c.bytes);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.dib, nullptr) << c.what;
    EXPECT_EQ(r.size, 0xDEADu) << c.what;  // untouched on failure
  }
  LPBITMAPINFOHEADER dib = nullptr;
  DWORD size = 0;
  EXPECT_EQ(ReadDib("C:\\missing.bmp", &dib, &size), WMDIB_CANNOTOPEN);
  EXPECT_EQ(dib, nullptr);
}

// What the header says the pixels take against what the file holds, for
// every compression: a block is handed out only when drawing it reads
// nothing beyond it; a genuine picture beyond the file limit is too large.
TEST(ReadDib, DeclaredSizesAgainstTheBytesPresent) {
  struct Case {
    const char* what;
    DWORD compression;
    WORD bits;
    LONG width, height;
    DWORD sizeImage;  // declared
    DWORD clrUsed;
    LONG present;     // pixel bytes in the file (-1: the rows the header implies)
    WORD status;
  };
  // Uncompressed rows may be cut short, but bit fields must hold every row: 3 pixels of 32 bits in
  // 2 rows need 24 bytes, so 23 are refused and 24 accepted. The 2400 x 2400 picture takes 7200 x
  // 2400 = 17,280,000 bytes; with those bytes present it is too large, with 16 present it is no
  // valid BMP.
  const Case cases[] = {
      {"rgb, size computed", BI_RGB, 8, 5, 3, 0, 0, -1, WMDIB_OK},
      {"rgb, a small declared size is replaced", BI_RGB, 24, 10, 10, 4, 0, -1, WMDIB_OK},
      {"rgb, file cut short", BI_RGB, 24, 10, 10, 0, 0, 7, WMDIB_OK},
      {"bit fields with a size far below their rows", BI_BITFIELDS, 16, 1000, 1000, 4, 0, 4, WMDIB_NOTBMP},
      {"bit fields one byte short", BI_BITFIELDS, 32, 3, 2, 23, 0, 23, WMDIB_NOTBMP},
      {"bit fields exactly their rows", BI_BITFIELDS, 32, 3, 2, 24, 0, 24, WMDIB_OK},
      {"bit fields with more than their rows", BI_BITFIELDS, 16, 3, 2, 40, 0, 40, WMDIB_OK},
      {"bit fields, size computed", BI_BITFIELDS, 16, 3, 2, 0, 0, -1, WMDIB_OK},
      {"bit fields of 8 bits", BI_BITFIELDS, 8, 3, 2, 0, 0, -1, WMDIB_NOTBMP},
      {"rle8 of its declared bytes", BI_RLE8, 8, 100, 100, 6, 0, 6, WMDIB_OK},
      {"rle8 of 4 bits", BI_RLE8, 4, 4, 4, 6, 0, 6, WMDIB_NOTBMP},
      {"rle4 of its declared bytes", BI_RLE4, 4, 100, 100, 6, 0, 6, WMDIB_OK},
      {"rle4 of 8 bits", BI_RLE4, 8, 4, 4, 6, 0, 6, WMDIB_NOTBMP},
      {"jpeg", 4, 24, 4, 4, 10, 0, 10, WMDIB_NOTBMP},
      {"png", 5, 24, 4, 4, 10, 0, 10, WMDIB_NOTBMP},
      {"unknown compression", 99, 8, 4, 4, 0, 0, -1, WMDIB_NOTBMP},
      {"more colours than 8 bits name", BI_RGB, 8, 4, 4, 0, 300, -1, WMDIB_NOTBMP},
      {"more colours than 4 bits name", BI_RGB, 4, 4, 4, 0, 17, -1, WMDIB_NOTBMP},
      {"a short table of 8 bits", BI_RGB, 8, 4, 4, 0, 16, -1, WMDIB_OK},
      {"a genuine picture beyond the limit", BI_RGB, 24, 2400, 2400, 0, 0, -1, WMDIB_TOOLARGE},
      {"a header beyond the limit in a small file", BI_RGB, 24, 2400, 2400, 0, 0, 16, WMDIB_NOTBMP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BmpShape s;
    s.compression = c.compression;
    s.bits = c.bits;
    s.width = c.width;
    s.height = c.height;
    s.sizeImage = c.sizeImage;
    s.clrUsed = c.clrUsed;
    s.pixelBytes = c.present;
    s.fill = 0x5A;
    Read r = ReadBytes(MakeBmp(s));
    EXPECT_EQ(r.status, c.status);
    // A refused file has no block, so the size checks below would dereference null.
    if (r.status != WMDIB_OK) {
      EXPECT_EQ(r.dib, nullptr);
      continue;
    }
    ASSERT_NE(r.dib, nullptr);
    // GlobalSize may exceed the size asked for, hence an upper bound and not equality.
    EXPECT_LE(r.size, GlobalSize(GlobalHandle(r.dib)));
    // Together with the check above, this keeps drawing inside the allocated block.
    EXPECT_LE(DibDrawnSize(r.dib), r.size);
    FreeDib(r.dib);
  }
}

TEST(ReadDib, SizeLimitOfTheFile) {
  BmpShape s;
  s.pixels = false;
  std::vector<BYTE> bytes = MakeBmp(s);
  // Pads the file to exactly the limit, which is still accepted; the single byte pushed on later
  // crosses it.
  bytes.resize(kMaxDibFile, 0);
  Read r = ReadBytes(bytes);
  EXPECT_EQ(r.status, WMDIB_OK);
  // Must come before r is overwritten below, or the first block would leak.
  FreeDib(r.dib);
  bytes.push_back(0);
  r = ReadBytes(bytes);
  EXPECT_EQ(r.status, WMDIB_TOOLARGE);
  EXPECT_EQ(r.dib, nullptr);
}

TEST(ReadDib, ShortPixelAreaStaysZero) {
  BmpShape s;
  s.fill = 0x77;
  std::vector<BYTE> bytes = MakeBmp(s);
  // Cuts the last 8 pixel bytes. The read still succeeds, and the missing tail must read as zero,
  // not as leftover memory.
  bytes.resize(bytes.size() - 8);
  Read r = ReadBytes(bytes);
  ASSERT_EQ(r.status, WMDIB_OK);
  const BYTE* bits = DibBits(r.dib);
  EXPECT_EQ(bits[0], 0x77);
  EXPECT_EQ(bits[15], 0);
  FreeDib(r.dib);
}

TEST(ReadDib, ReleasesTheCallersBlockAlsoOnFailure) {
  for (bool fail : {false, true}) {
    LPBITMAPINFOHEADER dib = MakeDib(2, 2, 8, 0);
    // Taken before the read, since ReadDib replaces the pointer and the old handle could not be
    // found afterwards.
    HGLOBAL old = GlobalHandle(dib);
    ASSERT_NE(old, nullptr);
    BmpShape s;
    if (fail) s.magic = "XX";
    WriteWinFile(kFile, MakeBmp(s));
    DWORD size = 0;
    WORD status = ReadDib(kFile, &dib, &size);
    EXPECT_EQ(status, fail ? WMDIB_NOTBMP : WMDIB_OK);
    // A freed handle reports size 0, unless the new block was given the same handle value, which
    // the second half allows for. After a failure dib is null, so only the first half can hold.
    EXPECT_EQ(GlobalSize(old) == 0 || GlobalHandle(dib) == old, true);
    EXPECT_EQ(dib == nullptr, fail);
    FreeDib(dib);
  }
}

// An 8-bit DIB takes its palette from its colour table. A 24-bit one has no table and gets a fixed
// 256-entry cube, while 16-bit pixels get no palette at all.
TEST(DibPalette, ColourTableOrColourCube) {
  LPBITMAPINFOHEADER d8 = MakeDib(2, 2, 8, 0);
  HPALETTE p8 = MakeDibPalette(d8);
  ASSERT_NE(p8, nullptr);
  PALETTEENTRY e[256];
  EXPECT_EQ(GetPaletteEntries(p8, 0, 256, e), 256u);
  EXPECT_EQ(e[255].peRed, 255);
  DeleteObject(p8);
  FreeDib(d8);

  LPBITMAPINFOHEADER d24 = MakeDib(2, 2, 24, 0);
  EXPECT_EQ(DibColorCount(d24), 0);
  HPALETTE p24 = MakeDibPalette(d24);
  ASSERT_NE(p24, nullptr);
  EXPECT_EQ(GetPaletteEntries(p24, 0, 256, e), 256u);
  EXPECT_EQ(e[9].peRed, 32);    // 32 x (9 mod 8)
  EXPECT_EQ(e[9].peGreen, 32);  // 32 x ((9 / 8) mod 8)
  // Blue changes slowest: 200 / 64 = 3, and 3 x 64 = 192.
  EXPECT_EQ(e[200].peBlue, 192);
  DeleteObject(p24);
  FreeDib(d24);

  LPBITMAPINFOHEADER d16 = MakeDib(2, 2, 16, 0);
  EXPECT_EQ(MakeDibPalette(d16), nullptr);
  FreeDib(d16);

  // Bit fields with a colour count: the block holds the masks only, which
  // are never read as colours.
  BmpShape bf;
  bf.bits = 16;
  bf.compression = BI_BITFIELDS;
  // A table of 200 colours would take 800 bytes, yet the size below leaves room only for the
  // 40-byte header, 12 bytes of masks and the pixels. Building a palette from this count would
  // read pixels as colours and could run past the block.
  bf.clrUsed = 200;
  Read r = ReadBytes(MakeBmp(bf));
  ASSERT_EQ(r.status, WMDIB_OK);
  EXPECT_EQ(r.size, 52u + r.dib->biSizeImage);
  EXPECT_EQ(MakeDibPalette(r.dib), nullptr);
  FreeDib(r.dib);
}

}  // namespace
