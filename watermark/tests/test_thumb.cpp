// Thumbnail files: their size, layout and names, the currency check, and a
// round trip through the DIB reader.
#include <gtest/gtest.h>

#include <cstring>

#include "watermark/tests/mark_fixture.h"

namespace {

using namespace kv::mark;
using namespace kv::mark::test;

// Follows thumbnail files from their computed size and name to the check that one still matches
// its source. Case tables drive the size and name rules, while the other tests write real files
// into one folder and read them back as raw bytes or through ReadDib. CreateSmallDIB returns the
// block size without the 14-byte file header, and CheckSmallDibFile answers with that same number
// for a current thumbnail and 0 otherwise. The last test covers the folder and unique-file
// helpers.
TEST(Thumbnail, SizeKeepsTheProportions) {
  struct Case {
    DWORD w, h;
    LONG tw, th;
  };
  // The longer side becomes 128 and the other follows: 200 * 128 / 300 = 85.3 gives 85. Small
  // pictures are enlarged, and a side that would round to 0 is held at 1.
  const Case cases[] = {{300, 200, 128, 85}, {200, 300, 85, 128}, {50, 50, 128, 128}, {1000, 1, 128, 1}};
  for (const Case& c : cases) {
    LONG tw = 0, th = 0;
    ThumbnailSize(c.w, c.h, &tw, &th);
    EXPECT_EQ(tw, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(th, c.th) << c.w << "x" << c.h;
  }
}

TEST(Thumbnail, NamesAfterTheSource) {
  struct Case {
    const char* source;
    const char* folder;
    const char* name;
  };
  // Both kinds of slash separate folders, and a source that ends in a slash has no file name, so
  // the result is empty.
  const Case cases[] = {
      {"E:\\Pics\\logo.bmp", "D:\\Files\\", "D:\\Files\\logo.SWB"},
      {"E:/Pics/logo.dib", "D:\\Files\\", "D:\\Files\\logo.SWB"},
      // A dot in the folder is not an extension; a name without one gets it.
      {"E:\\Pics\\logo", "D:\\My.Files\\", "D:\\My.Files\\logo.SWB"},
      {"E:\\Pics\\", "D:\\Files\\", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SmallDibName(c.source, c.folder), c.name) << c.source;
  EXPECT_EQ(SmallDibName("E:\\x.bmp", std::string(300, 'a') + "\\"), "");  // too long for a path
}

TEST(Thumbnail, FileLayoutAndRoundTrip) {
  MakeWinFolder("C:\\wm");
  struct Case {
    int bits;
    LONG w, h;
    DWORD block;
  };
  // Both sums count one byte per pixel, for one-bit thumbnails too, plus a colour table of
  // four-byte entries: 8 bytes for two colours, 1024 for 256. The totals are 11440 and 17960.
  const Case cases[] = {{1, 300, 200, 128 * 85 + 8 + 552}, {8, 256, 256, 16384 + 1024 + 552}};
  for (const Case& c : cases) {
    LPBITMAPINFOHEADER src = MakeDib(c.w, c.h, 8, 0);  // black
    char path[MAX_PATH] = {};
    DWORD size = CreateSmallDIB(nullptr, src, c.bits, path, "E:\\Pics\\logo.bmp", FALSE, "C:\\wm\\");
    EXPECT_EQ(size, c.block);
    EXPECT_STREQ(path, "C:\\wm\\logo.SWB");
    std::vector<BYTE> file = ReadWinFile(path);
    ASSERT_EQ(file.size(), c.block + 14);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(kv::LoadLE32(&file[2]), c.block + 14);
    // The offset field holds 14, the end of the file header, and not the start of the pixels as in
    // a standard BMP. The currency check depends on this difference.
    EXPECT_EQ(kv::LoadLE32(&file[10]), 14u);
    EXPECT_EQ(kv::LoadLE32(&file[14]), 40u);
    EXPECT_EQ(kv::LoadLE16(&file[14 + 14]), c.bits);

    LPBITMAPINFOHEADER back = nullptr;
    DWORD backSize = 0;
    ASSERT_EQ(ReadDib(path, &back, &backSize), WMDIB_OK);
    LONG tw = 0, th = 0;
    ThumbnailSize(c.w, c.h, &tw, &th);
    EXPECT_EQ(back->biWidth, tw);
    EXPECT_EQ(back->biHeight, th);
    // A black source gives dark thumbnail pixels.
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<BYTE*>(back) + 40);
    BYTE first = DibBits(back)[0];
    // In a one-bit row the top bit is the first pixel, so it alone picks the table entry; with
    // eight bits the whole byte does.
    const RGBQUAD& colour = c.bits == 1 ? table[(first >> 7) & 1] : table[first];
    // The limit leaves room for a palette whose nearest entry is not pure black: the three
    // channels may average just under 64.
    EXPECT_LT(colour.rgbRed + colour.rgbGreen + colour.rgbBlue, 3 * 64);
    FreeDib(back);
    FreeDib(src);
    DeleteFileA(path);
  }
}

TEST(Thumbnail, UniqueNamesAndNoPicture) {
  MakeWinFolder("C:\\wm");
  LPBITMAPINFOHEADER src = MakeDib(10, 10, 8, 255);
  char a[MAX_PATH] = {}, b[MAX_PATH] = {};
  CreateSmallDIB(nullptr, src, 8, a, "E:\\Pics\\logo.bmp", TRUE, "C:\\wm\\");
  CreateSmallDIB(nullptr, src, 8, b, "E:\\Pics\\logo.bmp", TRUE, "C:\\wm\\");
  // With TRUE the name is built from the SWB prefix and not from the source, so two thumbnails of
  // one picture can stand side by side.
  EXPECT_EQ(std::strncmp(a, "C:\\wm\\SWB", 9), 0) << a;
  EXPECT_STRNE(a, b);
  EXPECT_TRUE(WinFileExists(a));
  EXPECT_TRUE(WinFileExists(b));
  EXPECT_EQ(std::string(a).substr(std::strlen(a) - 4), ".SWB");
  FreeDib(src);
  // A picture without pixels gives no thumbnail and no path.
  LPBITMAPINFOHEADER empty = MakeDib(0, 10, 8, 0);
  // The path starts filled, so the empty string below proves that a refused call clears it.
  char c[MAX_PATH] = "junk";
  EXPECT_EQ(CreateSmallDIB(nullptr, empty, 8, c, "E:\\a.bmp", FALSE, "C:\\wm\\"), 0u);
  EXPECT_STREQ(c, "");
  FreeDib(empty);
}

TEST(Thumbnail, ExistsAfterTheSource) {
  MakeWinFolder("C:\\wm");
  EXPECT_FALSE(SmallDibExists("E:\\p\\pic.bmp", "C:\\wm\\"));
  // Three bytes that form no picture are enough, since only the presence of the file counts here.
  WriteWinFile("C:\\wm\\pic.SWB", {1, 2, 3});
  EXPECT_TRUE(SmallDibExists("E:\\p\\pic.bmp", "C:\\wm\\"));
}

TEST(Thumbnail, CurrencyCheck) {
  MakeWinFolder("C:\\wm");
  BmpShape s;
  WriteWinFile("C:\\wm\\src.bmp", MakeBmp(s));
  LPBITMAPINFOHEADER dib = nullptr;
  DWORD size = 0;
  ASSERT_EQ(ReadDib("C:\\wm\\src.bmp", &dib, &size), WMDIB_OK);
  tagWATERSET r[2];
  // Zeroing leaves the source stamp at 0, which makes the first check below find it stale.
  std::memset(r, 0, sizeof r);
  SetField(r[1].Source, sizeof r[1].Source, "C:\\wm\\src.bmp");
  char thumb[MAX_PATH] = {};
  DWORD block = CreateSmallDIB(nullptr, dib, 8, thumb, "C:\\wm\\src.bmp", FALSE, "C:\\wm\\");
  SetField(r[1].Thumb, sizeof r[1].Thumb, thumb);
  FreeDib(dib);

  // The record's stamp is stale: 0, and the record takes the new stamp.
  EXPECT_EQ(CheckSmallDibFile(0, r, "C:\\wm\\src.bmp", 1, 2, FALSE), 0u);
  // The unary plus passes a temporary copy, as the macro takes its arguments by reference.
  EXPECT_NE(+r[1].SourceSize, 0);
  EXPECT_EQ(CheckSmallDibFile(0, r, "C:\\wm\\src.bmp", 1, 2, FALSE), block);
  // The record names its source another way: compared exactly, not current.
  SetField(r[1].Source, sizeof r[1].Source, "C:\\WM\\SRC.BMP");
  EXPECT_EQ(CheckSmallDibFile(0, r, "C:\\wm\\src.bmp", 1, 2, FALSE), 0u);
  SetField(r[1].Source, sizeof r[1].Source, "C:\\wm\\src.bmp");
  // A source that cannot be opened skips the source tests; an index outside.
  EXPECT_EQ(CheckSmallDibFile(0, r, "C:\\wm\\other.bmp", 1, 2, FALSE), block);
  EXPECT_EQ(CheckSmallDibFile(0, r, "C:\\wm\\src.bmp", 2, 2, FALSE), 0u);
  EXPECT_EQ(CheckSmallDibFile(0, r, "C:\\wm\\gone.bmp", 1, 2, TRUE), block);

  // A cut file and a standard BMP are not current.
  std::vector<BYTE> bytes = ReadWinFile(thumb);
  std::vector<BYTE> cut(bytes.begin(), bytes.end() - 1);
  WriteWinFile(thumb, cut);
  EXPECT_EQ(CheckSmallDibFile(0, r, "", 1, 2, TRUE), 0u);
  // The full bytes were read before the cut, so this second write differs from a current thumbnail
  // in the offset field alone.
  kv::StoreLE32(&bytes[10], 54);
  WriteWinFile(thumb, bytes);
  EXPECT_EQ(CheckSmallDibFile(0, r, "", 1, 2, TRUE), 0u);
}

TEST(MarkFiles, FolderAndUniqueFile) {
  EXPECT_EQ(WmGetFolder("D:\\Files\\logo.SWB"), "D:\\Files\\");
  std::string windows = WmGetFolder("");
  EXPECT_EQ(windows.back(), '\\');
  MakeWinFolder("C:\\wm");
  std::string a = WmMakeUniqueFile("C:\\wm\\", "WAT", "WBF");
  // The first call leaves its file in place, so the same arguments must lead to another name.
  std::string b = WmMakeUniqueFile("C:\\wm\\", "WAT", "WBF");
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(0, 9), "C:\\wm\\WAT");
  EXPECT_EQ(a.substr(a.size() - 4), ".WBF");
  EXPECT_TRUE(WinFileExists(a));
  // The file exists but is empty: it reserves the name, and RenderTextWatermarkFile opens it with
  // OPEN_EXISTING.
  EXPECT_TRUE(ReadWinFile(a).empty());
  // No temporary file is left behind.
  WIN32_FIND_DATAA fd;
  HANDLE f = FindFirstFileA("C:\\wm\\*.TMP", &fd);
  EXPECT_EQ(f, INVALID_HANDLE_VALUE);
  if (f != INVALID_HANDLE_VALUE) FindClose(f);
  EXPECT_EQ(WmMakeUniqueFile("C:\\nowhere\\", "WAT", "WBF"), "");
  // An existing file keeps its contents.
  WriteWinFile("C:\\wm\\keep.bin", {7});
  // Callers may name a file that already exists, so this call must not truncate it.
  CreateMarkFile("C:\\wm\\keep.bin");
  EXPECT_EQ(ReadWinFile("C:\\wm\\keep.bin").size(), 1u);
}

}  // namespace
