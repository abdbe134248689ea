// The ink-jet devmode: classification, the conversion into the internal
// devmode, its margin rules, and the watermark stamp settings.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/driver/tests/drvfixture.h"

using namespace kvdrv;
using namespace kvink;

namespace {

// Builds a fresh devmode buffer on each call, so a test can overwrite bytes in its own copy
// without affecting another case.
std::vector<BYTE> Ink() { return kv::test::InkDevmode(); }

// The pointer aliases the vector's storage: writes through it change the buffer, and it stays
// valid just as long as the vector lives and is not reallocated.
DEVMODEW* Dm(std::vector<BYTE>& b) { return reinterpret_cast<DEVMODEW*>(b.data()); }

TEST(ClassifyDevmode, BySizesNeverBeyondThem) {
  EXPECT_EQ(ClassifyDevmode(nullptr), DevmodeKind::PagePrinter);
  std::vector<BYTE> ink = Ink();
  EXPECT_EQ(ClassifyDevmode(Dm(ink)), DevmodeKind::InkCurrent);
  // Changing the version field alone moves the same buffer from InkCurrent to InkForeign; its
  // sizes are untouched.
  Dm(ink)->dmDriverVersion = 0x390;
  EXPECT_EQ(ClassifyDevmode(Dm(ink)), DevmodeKind::InkForeign);
  // The page-printer devmode: its private size word follows the public part.
  std::vector<BYTE> page(780);
  // 220 public bytes plus 560 private bytes give the 780 bytes of the buffer. The word stored at
  // 220 repeats the private size, as a page-printer devmode is expected to.
  Dm(page)->dmSize = 220;
  Dm(page)->dmDriverExtra = 560;
  kv::StoreLE16(page.data() + 220, 560);
  EXPECT_EQ(ClassifyDevmode(Dm(page)), DevmodeKind::PagePrinter);
  // 188 + 592 is again 780, so the word at 220 now lies 32 bytes into the private part. The
  // expected kind does not change, which shows that the total size and that word decide, not
  // dmSize by itself.
  Dm(page)->dmSize = 188;  // an older public part, still 780 bytes in all
  Dm(page)->dmDriverExtra = 592;
  EXPECT_EQ(ClassifyDevmode(Dm(page)), DevmodeKind::PagePrinter);
  // A bare public part: the word at 220 lies outside it and is not read.
  auto bare = std::make_unique<DEVMODEW>();
  bare->dmSize = sizeof(DEVMODEW);
  EXPECT_EQ(ClassifyDevmode(bare.get()), DevmodeKind::InkForeign);
}

// Holds what one conversion leaves behind. The ink buffer is kept besides the result because
// KVVDEV also writes into its input, which the collation cases check in defaultOptions.
struct Converted {
  tagKVPAGEDEVMODE dm;
  LONG bind[2];
  std::vector<BYTE> ink;
};

// Applies the edit to a default ink devmode before KVVDEV runs, so a case describes just its
// difference from the defaults. The result and the binding offsets start zeroed, so a nonzero
// value in them comes from the conversion.
Converted Convert(const std::function<void(BYTE*)>& edit) {
  Converted c{};
  c.ink = Ink();
  edit(c.ink.data());
  KVVDEV(&c.dm, c.ink.data(), nullptr, c.bind);
  return c;
}

// The baseline without an edit. Other tests build on these numbers: the margin rules start from
// the print width of 2880, and the poster case expects fontFlags to drop from the 4 seen here to
// 0.
TEST(KVVDEV, FixedValues) {
  Converted c = Convert([](BYTE*) {});
  EXPECT_EQ(c.dm.privateSize, 560);
  EXPECT_EQ(c.dm.resolutionClass, 1);
  EXPECT_EQ(c.dm.printMethod, 3);
  EXPECT_EQ(c.dm.rasterCode, 20);
  EXPECT_EQ(c.dm.resolutionX, 360);
  EXPECT_EQ(c.dm.rasterOption, 1);
  EXPECT_EQ(c.dm.colorPrintMode, 3);
  EXPECT_EQ(c.dm.legacy290, 1);
  EXPECT_EQ(c.dm.manualDither, 1);
  EXPECT_EQ(c.dm.manualHalftone, 3);
  EXPECT_EQ(c.dm.manualColor, 2);
  EXPECT_EQ(c.dm.fontFlags, 4);
  EXPECT_EQ(c.dm.colorMatching, 3);
  EXPECT_EQ(c.dm.colorManagement, 1);
  EXPECT_EQ(c.dm.zoomX, 100);
  EXPECT_EQ(c.dm.layoutFlags, 0);
  EXPECT_EQ(c.dm.exFlags, 0);
  EXPECT_EQ(c.dm.paperWidthDots, 2976);
  EXPECT_EQ(c.dm.docPrintWidth, 2880);
  EXPECT_EQ(c.dm.dmPublic.dmSize, 220);
}

// Each row makes one small change and compares both flag words whole, so a stray extra bit fails
// as surely as a missing one. Some settings reach both words: turning the page sets 0x0010 in
// layoutFlags and 0x0004 in exFlags.
TEST(KVVDEV, BitMappings) {
  struct Case {
    const char* what;
    std::function<void(BYTE*)> edit;
    WORD layout;
    WORD ex;
  } cases[] = {
      {"output paper, fixed zoom", [](BYTE* d) { SetU16(d, outputFlags, 1); }, 0x0003, 0},
      {"output paper, fit", [](BYTE* d) { SetU16(d, outputFlags, 3); }, 0x1001, 0},
      {"turned", [](BYTE* d) { SetU16(d, rotate180, 1); }, 0x0010, 0x0004},
      {"trim marks", [](BYTE* d) { SetU16(d, sourceFlags, 0x100); }, 0, 0x0008},
      {"two pages", [](BYTE* d) { SetU16(d, layoutMode, 2); }, 0x0018, 0},
      {"four pages with frames", [](BYTE* d) { SetU16(d, layoutMode, 3); SetU16(d, kvink::layoutFlags, 0x102); }, 0x0088, 0},
      {"landscape", [](BYTE* d) { reinterpret_cast<DEVMODEW*>(d)->dmOrientation = 2; }, 0x0010, 0},
      {"watermark", [](BYTE* d) { SetU16(d, wmFlags, 1); }, 0x0100, 0},
      {"reverse order", [](BYTE* d) { SetU16(d, sourceOption, 1); }, 0x0800, 0},
      {"second side", [](BYTE* d) { d[298] = 8; }, 0x2000, 0},
      {"no top and bottom margins", [](BYTE* d) { SetU16(d, sourceFlags, 1); }, 0x0400, 0},
      {"borderless", [](BYTE* d) { SetU16(d, sourceFlags, 4); }, 0, 0x0800},
      {"network stamp", [](BYTE* d) { SetU16(d, statusFlags, 1); }, 0x8000, 0x0002},
      {"exchanged paper, portrait", [](BYTE* d) { SetU16(d, statusFlags, 4); }, 0x0050, 0},
      {"confirmation waits", [](BYTE* d) { SetU16(d, statusFlags, 0x40); }, 0, 0x0100},
      {"chip check", [](BYTE* d) { SetU16(d, statusFlags, 0x80); }, 0, 0x0400},
      {"enhance every photo", [](BYTE* d) { d[284] = 1; }, 0, 0x0200},
      {"duplex", [](BYTE* d) { reinterpret_cast<DEVMODEW*>(d)->dmDuplex = 2; }, 0x0004, 0x0040},
      {"poster", [](BYTE* d) { SetU16(d, layoutMode, static_cast<uint16_t>(-2)); }, 0, 0x0001},
  };
  for (const Case& c : cases) {
    // A new conversion per row keeps the edits from adding up across cases.
    Converted v = Convert(c.edit);
    EXPECT_EQ(v.dm.layoutFlags, c.layout) << c.what;
    EXPECT_EQ(v.dm.exFlags, c.ex) << c.what;
  }
}

TEST(KVVDEV, LayoutKindsPosterAndColour) {
  Converted two = Convert([](BYTE* d) { SetU16(d, layoutMode, 2); SetU16(d, kvink::layoutFlags, 0x101); });
  EXPECT_EQ(two.dm.layoutKind, 1);
  EXPECT_EQ(two.dm.arrangement, 5);
  Converted four = Convert([](BYTE* d) { SetU16(d, layoutMode, 3); SetU16(d, kvink::layoutFlags, 2); });
  EXPECT_EQ(four.dm.layoutKind, 3);
  EXPECT_EQ(four.dm.arrangement, 2);

  Converted poster = Convert([](BYTE* d) {
    SetU16(d, layoutMode, static_cast<uint16_t>(-2));
    SetS32(d, posterSetting, 0x1FF);
    SetS32(d, posterFlags, 3);
  });
  // The mode -2 is stored as the 16-bit value 0xFFFE and must arrive zero-extended; a
  // sign-extended copy would read 0xFFFFFFFE here.
  EXPECT_EQ(static_cast<uint32_t>(poster.dm.posterMode), 0xFFFEu);
  EXPECT_EQ(poster.dm.posterTiles, 0x1FFu);
  EXPECT_EQ(poster.dm.posterOverlap, 3u);
  EXPECT_EQ(poster.dm.fontFlags, 0);

  // These settings are addressed by raw offset: 16-bit values at 258 to 264, 32-bit values at 266
  // to 278 and a single byte at 282.
  Converted cm = Convert([](BYTE* d) {
    SetU16(d, 258, 2);
    SetU16(d, 260, 3);
    SetU16(d, 262, 7);
    SetU16(d, 264, 18);
    SetS32(d, 266, 2);
    SetS32(d, 270, 9);
    SetS32(d, 274, 3);
    SetS32(d, 278, 1);
    d[282] = 7;
  });
  EXPECT_EQ(cm.dm.colorManagement, 2);
  EXPECT_EQ(cm.dm.colorMatching, 0);
  EXPECT_EQ(cm.dm.cmValue368, 7);
  EXPECT_EQ(cm.dm.colorTable370, 18);
  EXPECT_EQ(cm.dm.cmValue362, 3);
  // The 9 written at 270 is not handed through: the field is expected to hold -1.
  EXPECT_EQ(cm.dm.cmValue372, -1);
  EXPECT_EQ(cm.dm.cmValue376, 3);
  EXPECT_EQ(cm.dm.cmFlags364, 1 | 0x10 | 0x20 | 0x04);
}

// Collation by the printer needs more than one copy, bit 8 of the options and a paper width within
// the printer's reach. Each false row breaks one of these three conditions.
TEST(KVVDEV, CopiesAndPrinterCollation) {
  struct Case {
    SHORT copies;
    WORD options;
    int32_t width;
    bool collate;  // layoutFlags bit 14 and ink defaultOptions bit 0
  } cases[] = {
      {3, 0x101, 2976, true},
      {3, 0x101, 40000, false},  // too wide for the printer to collate
      {1, 0x101, 2976, false},
      {3, 0x001, 2976, false},
  };
  for (const Case& c : cases) {
    Converted v = Convert([&](BYTE* d) {
      reinterpret_cast<DEVMODEW*>(d)->dmCopies = c.copies;
      reinterpret_cast<DEVMODEW*>(d)->dmCollate = 1;
      SetU16(d, defaultOptions, c.options);
      SetS32(d, paperWidthDots, c.width);
    });
    EXPECT_EQ((v.dm.layoutFlags >> 14) & 1, c.collate ? 1 : 0) << c.copies << " " << c.width;
    // All rows start with bit 0 of defaultOptions set, so the 0 expected in the false rows shows
    // that KVVDEV clears it in the caller's buffer.
    EXPECT_EQ(U16(v.ink.data(), defaultOptions) & 1, c.collate ? 1 : 0) << c.copies << " " << c.width;
    // The public collate field follows the copy count alone: with three copies it stays 1 even
    // where the printer cannot collate.
    EXPECT_EQ(v.dm.dmPublic.dmCollate, c.copies <= 1 ? 0 : 1);
  }
  Converted single = Convert([](BYTE* d) {
    reinterpret_cast<DEVMODEW*>(d)->dmCopies = 5;
    SetU16(d, defaultOptions, 2);
  });
  // With option value 2, the five requested copies come out as one.
  EXPECT_EQ(single.dm.dmPublic.dmCopies, 1);
}

// The expected dots agree with 30 * 360 / 254 = 42.5 cut to 42, and 12 * 360 / 100 = 43.2 cut to
// 43. At 720 dpi the result is 84, twice the cut value, where a direct calculation would give 85:
// the gutter is cut at 360 dpi first and scaled afterwards.
TEST(KVVDEV, BindingMarginRules) {
  struct Case {
    const char* what;
    WORD gutter, unit;
    int32_t leftMargin;
    int32_t res;
    WORD expected;      // final bindingMargin
    LONG leftAfter;     // physMargins[0]
  } cases[] = {
      {"metric 30 is 42 dots", 30, 1, 0, 360, 42, 42},
      {"inch 12 is 43 dots", 12, 2, 0, 360, 43, 43},
      {"less the physical margin", 30, 1, 10, 360, 32, 42},
      {"never below zero", 30, 1, 100, 360, 0, 42},
      {"in device dots", 30, 1, 0, 720, 84, 42},
  };
  for (const Case& c : cases) {
    Converted v = Convert([&](BYTE* d) {
      reinterpret_cast<DEVMODEW*>(d)->dmDuplex = 3;
      SetU16(d, bindingGutter, c.gutter);
      SetU16(d, bindingGutterUnit, c.unit);
      // Zeroing all four margins leaves the left one as the sole influence. The loop has to come
      // before the next line, since it also clears the left margin.
      for (int i = 0; i < 4; ++i) SetS32(d, outputMargin + 4 * i, 0);
      SetS32(d, outputMargin, c.leftMargin);
      SetS32(d, kvink::resolutionX, c.res);
    });
    EXPECT_EQ(v.dm.bindingMargin, c.expected) << c.what;
    // The physical margin is the gutter in 360 dpi dots whatever the old left margin was: with 100
    // set it is still 42, while bindingMargin stops at 0 instead of going to 42 - 100.
    EXPECT_EQ(v.dm.physMargins[0], c.leftAfter) << c.what;
    EXPECT_EQ(v.dm.docPrintWidth, 2880 - c.leftAfter) << c.what;
    EXPECT_EQ(v.dm.bindingEdge, 0) << c.what;
  }
  // Binding on the other edges: ink edge 1 is the internal edge 2 (right).
  Converted right = Convert([](BYTE* d) {
    reinterpret_cast<DEVMODEW*>(d)->dmDuplex = 2;
    SetU16(d, kvink::bindingEdge, 1);
  });
  EXPECT_EQ(right.dm.bindingEdge, 2);
  // The right edge takes the default gutter, which also comes to 42 dots.
  EXPECT_EQ(right.dm.physMargins[2], 42);
  // Booklet: the binding offsets of the output margins, in device dots.
  Converted booklet = Convert([](BYTE* d) {
    reinterpret_cast<DEVMODEW*>(d)->dmDuplex = 2;
    SetU16(d, duplexFlags, 1);
    SetU16(d, kvink::bindingEdge, 2);
    SetS32(d, kvink::resolutionX, 720);
    SetS32(d, kvink::resolutionY, 720);
    const int32_t m[4] = {10, 20, 50, 80};
    for (int i = 0; i < 4; ++i) SetS32(d, outputMargin + 4 * i, m[i]);
  });
  EXPECT_EQ(booklet.dm.layoutKind, 2);
  // The offsets match the differences of opposite margins, doubled from 360 to 720 dpi: (50 - 10)
  // * 2 = 80 across and (80 - 20) * 2 = 120 down.
  EXPECT_EQ(booklet.bind[0], 80);
  EXPECT_EQ(booklet.bind[1], 120);
  EXPECT_EQ(booklet.dm.arrangement, 6);
  EXPECT_EQ(booklet.dm.bookletOption, 3);
  EXPECT_EQ(booklet.dm.layoutFlags & 0x000C, 0x000C);
}

TEST(StampPosition, MapsEveryPosition) {
  // The index is the ink position and the entry is the internal one. Values from 10 up fall back
  // to 1, the same result as for 0 and 2.
  const WORD expected[16] = {1, 0, 1, 5, 2, 6, 7, 3, 8, 4, 1, 1, 1, 1, 1, 1};
  for (WORD p = 0; p < 16; ++p) EXPECT_EQ(StampPosition(p), expected[p]) << p;
}

TEST(KVSetStampMarkSec, FreePositionColourAndNoFile) {
  std::vector<BYTE> ink = Ink();
  SetU16(ink.data(), wmFlags, 0x0003);  // on, text, free position
  SetU16(ink.data(), wmIndex, 2);
  SetU16(ink.data(), wmDensity, 40);
  SetU16(ink.data(), wmSize, 70);
  SetS32(ink.data(), wmRect, 1200);
  SetS32(ink.data(), wmRect + 4, 800);
  ink[wmColor] = 0x11;      // blue
  ink[wmColor + 1] = 0x22;  // green
  ink[wmColor + 2] = 0x33;  // red
  tagKVPAGEDEVMODE dm{};
  EXPECT_EQ(KVSetStampMarkSec(&dm, ink.data(), nullptr), 1);
  const KVSTAMPMARK& s = dm.stampMark;
  EXPECT_EQ(s.position, 1);
  EXPECT_EQ(s.offsetX, 1200);
  EXPECT_EQ(s.offsetY, 800);
  // The three bytes are stored blue first, but the colour carries blue in its high byte and red in
  // its low byte.
  EXPECT_EQ(s.color, 0x00112233u);
  EXPECT_EQ(s.density, 40);
  EXPECT_EQ(s.size, 70);
  EXPECT_EQ(s.index, 2);
  EXPECT_EQ(s.flags, KVSTAMP_TEXT);  // no watermark file: not a built-in record
  EXPECT_EQ(s.bitmapPath[0], 0);
}

// A watermark file: 18-byte header (built-in count at byte 6), 810-byte
// records with the bitmap path at 282.
std::string WatFile(uint32_t builtin, uint32_t records) {
  // The zero fill matters: the paths are copied in without a terminator, and the zeros after them
  // end the strings.
  std::string f(18 + 810 * records, '\0');
  kv::StoreLE32(&f[6], builtin);
  for (uint32_t i = 0; i < records; ++i) {
    std::string path = "C:\\marks\\mark" + std::to_string(i) + ".bmp";
    std::memcpy(&f[18 + 810 * i + 282], path.data(), path.size());
  }
  return f;
}

// The path and the built-in flag are decided separately. With a count of 5 but two records, index
// 3 has no path and is still built-in. Index 30 gives no path although the file holds 31 records,
// so the index has a limit of its own besides the file size.
TEST(KVGetWMData, BoundedCopyOutOfTheWatermarkFile) {
  kv::test::InstalledPrinter p;
  ASSERT_TRUE(p.ok());
  struct Case {
    const char* what;
    std::string file;
    WORD index;
    std::string path;
    bool builtin;
  } cases[] = {
      {"built-in record", WatFile(5, 4), 1, "C:\\marks\\mark1.bmp", true},
      {"user record", WatFile(2, 4), 3, "C:\\marks\\mark3.bmp", false},
      {"record beyond the file", WatFile(5, 2), 3, "", true},
      {"index beyond the records", WatFile(40, 31), 30, "", true},
      {"header only", std::string(10, '\0'), 0, "", false},
      {"shorter than the header", std::string(4, '\0'), 0, "", false},
  };
  for (const Case& c : cases) {
    p.WriteDriverFile("kvwater.wat", c.file);
    std::vector<BYTE> ink = Ink();
    SetU16(ink.data(), wmIndex, c.index);
    tagKVPAGEDEVMODE dm{};
    // Filling the path with a visible character first makes an empty result meaningful: the
    // function itself has to clear or end the string.
    std::memset(dm.stampMark.bitmapPath, 'x', sizeof dm.stampMark.bitmapPath);
    ULONG count = 0;
    EXPECT_EQ(KVGetWMData(&dm, ink.data(), p.hdev(), &count), 1) << c.what;
    EXPECT_EQ(std::string(dm.stampMark.bitmapPath), c.path) << c.what;
    KVSetStampMarkSec(&dm, ink.data(), p.hdev());
    EXPECT_EQ((dm.stampMark.flags & KVSTAMP_BUILTIN) != 0, c.builtin) << c.what;
  }
  // A path that runs to the end of the file without a NUL: at most 259
  // characters, terminated, nothing read beyond the file.
  std::string f = WatFile(1, 1);
  // The file is cut where the path of record 0 begins, and 300 characters follow, more than the
  // 259 that may be copied.
  f.resize(18 + 282);
  f += std::string(300, 'p');
  p.WriteDriverFile("kvwater.wat", f);
  std::vector<BYTE> ink = Ink();
  tagKVPAGEDEVMODE dm{};
  ULONG count = 0;
  EXPECT_EQ(KVGetWMData(&dm, ink.data(), p.hdev(), &count), 1);
  EXPECT_EQ(std::strlen(dm.stampMark.bitmapPath), 259u);
  // Now the end of the file is the tighter limit, with 20 characters left. The structure still
  // holds the longer path, so a length of 20 also proves that the new one is terminated.
  f.resize(18 + 282 + 20);
  p.WriteDriverFile("kvwater.wat", f);
  EXPECT_EQ(KVGetWMData(&dm, ink.data(), p.hdev(), &count), 1);
  EXPECT_EQ(std::strlen(dm.stampMark.bitmapPath), 20u);
}

// Public fields are merged one by one if their bit in dmFields is set and their value is in range.
// Copies and orientation are refused here and stay 1, while duplex and collate are taken.
TEST(SettleInkDevmode, StoredOrDefaultWithPublicFieldsMerged) {
  std::vector<BYTE> stored = Ink();
  SetS32(stored.data(), kvink::resolutionX, 720);
  DEVMODEW pub{};
  pub.dmSize = 188;  // an older public part: dmCollate at 100 lies inside, checks by size
  pub.dmFields = DM_COPIES | DM_DUPLEX | DM_COLLATE | DM_ORIENTATION;
  pub.dmCopies = 20000;  // out of range: not taken
  pub.dmDuplex = 2;
  pub.dmCollate = 1;
  pub.dmOrientation = 5;  // out of range
  std::vector<BYTE> out(kvink::kSize);
  SettleInkDevmode(&pub, reinterpret_cast<DEVMODEW*>(stored.data()), out.data());
  // This view points into the output buffer, so after the second call it shows the new result
  // without being fetched again.
  const DEVMODEW* dm = reinterpret_cast<const DEVMODEW*>(out.data());
  EXPECT_EQ(S32(out.data(), kvink::resolutionX), 720);  // the stored private part
  EXPECT_EQ(dm->dmCopies, 1);
  EXPECT_EQ(dm->dmDuplex, 2);
  EXPECT_EQ(dm->dmCollate, 1);
  EXPECT_EQ(dm->dmOrientation, 1);
  EXPECT_EQ(dm->dmDriverExtra, 358);
  // No stored devmode: the built-in default.
  SettleInkDevmode(&pub, nullptr, out.data());
  EXPECT_EQ(S32(out.data(), kvink::resolutionX), 360);
  EXPECT_EQ(dm->dmDuplex, 2);
  // A current caller devmode is taken whole.
  std::vector<BYTE> caller = Ink();
  SetU16(caller.data(), zoomPercent, 77);
  SettleInkDevmode(reinterpret_cast<DEVMODEW*>(caller.data()), reinterpret_cast<DEVMODEW*>(stored.data()), out.data());
  // Comparing whole buffers shows that nothing of the stored devmode, such as its 720 dpi, gets
  // into a current caller devmode.
  EXPECT_EQ(out, caller);
}

}  // namespace
