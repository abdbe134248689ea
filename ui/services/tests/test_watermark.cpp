// The watermark file: bitmap shapes, default rectangles for every position,
// default records, reading records and their appearance with hostile counts
// and cut files, the devmode's watermark fields with the file rewritten when
// a rectangle moves, thumbnail names and packed bitmaps, the name field as
// both libraries see it, the file's creation and renewal, and the current
// mark's thumbnail.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/base/kvconvert.h"
#include "platform/base/kvmsgbox_control.h"
#include "platform/spooler/kvspooler_control.h"
#include "ui/services/tests/ui_fixture.h"
#include "watermark/tests/mark_fixture.h"
#include "ui/services/tests/packed_value.h"

namespace {

// A bitmap file: file header, then an information or core header.
std::string Bitmap(int32_t width, int32_t height, bool core = false, const char* magic = "BM") {
  // The file header stays zero except for the two magic bytes, so its size and pixel offset are 0.
  // Callers that take a shape from such a file can rely only on the magic and on the header that
  // follows.
  std::string b(14, '\0');
  b[0] = magic[0];
  b[1] = magic[1];
  // The first DWORD holds the header's own size, 12 or 40, and that value tells the two kinds
  // apart. A core header keeps its dimensions as 16-bit values at offsets 4 and 6, an information
  // header as 32-bit values at 4 and 8.
  std::string info(core ? 12 : 40, '\0');
  BYTE* p = reinterpret_cast<BYTE*>(info.data());
  kv::StoreLE32(p, static_cast<DWORD>(info.size()));
  if (core) {
    kv::StoreLE16(p + 4, static_cast<WORD>(width));
    kv::StoreLE16(p + 6, static_cast<WORD>(height));
  } else {
    kv::StoreLE32(p + 4, static_cast<DWORD>(width));
    kv::StoreLE32(p + 8, static_cast<DWORD>(height));
  }
  // No pixels follow, so the whole file is 54 bytes, or 26 with a core header. That is enough for
  // tests of shape; thumbnails need FullBitmap.
  return b + info;
}

// A whole BMP file with its pixels.
std::string FullBitmap(LONG w, LONG h, WORD bits, BYTE fill = 0) {
  kv::mark::test::BmpShape shape;
  shape.width = w;
  shape.height = h;
  shape.bits = bits;
  shape.fill = fill;
  std::vector<BYTE> b = kv::mark::test::MakeBmp(shape);
  return std::string(b.begin(), b.end());
}

// Builds a vector from copies of the four edges, so that two rectangles compare in one expectation
// and no reference to a member of the record is handed to the test macros.
std::vector<LONG> RectOf(const tagWATERSET& r) { return {r.Rect[0], r.Rect[1], r.Rect[2], r.Rect[3]}; }

// Gives each test a printer, its default devmode and an in-memory table of blank records. Tests
// edit records_ and then either pass it straight to the library or write it out with WriteWat,
// after which the file is read back with ReadHeader and ReadRecord. Changes to records_ after
// WriteWat do not reach the file.
class Watermark : public uitest::PrinterTest {
 protected:
  void SetUp() override {
    // The base must run first, because the next line already needs printer_.
    uitest::PrinterTest::SetUp();
    ASSERT_EQ(KVGetDefDevmode(&dm_, printer_), 1);
    NameDriver(&dm_);
    dm_.outputPrintWidth = 2000;  // a printable area of 2:1
    dm_.outputPrintLength = 1000;
    records_.assign(KV_WATERMARK_RECORDS, tagWATERSET{});
    ASSERT_TRUE(Get_WATName2(printer_, wat_));
    // An output stream does not create folders, so without this step every write of the file would
    // fail silently.
    std::filesystem::create_directories(std::filesystem::path(kv::MapPath(wat_)).parent_path());
  }
  // A bitmap file in the driver folder, named by record `i`.
  void BitmapFor(int i, const std::string& bytes, const std::string& file = "mark.bmp") {
    WriteDriverFile(file, bytes);
    std::string path = WinPath(file);
    // The path is copied without its terminator, so the cleared field supplies it. Clearing also
    // removes the tail of a longer path from an earlier call. The path has to be shorter than the
    // field.
    std::memset(records_[i].Source, 0, sizeof records_[i].Source);
    std::memcpy(records_[i].Source, path.data(), path.size());
  }
  // The counts go into the header as given and are not compared with any records, which lets a
  // test claim more marks than the file holds.
  std::string HeaderBytes(DWORD builtIn, DWORD users, WORD lang = 9) {
    PTR_WMHEADER_99 h{};
    h.LangId = lang;
    h.Version = 98;
    h.BuiltInCount = builtIn;
    h.UserCount = users;
    h.DatWord = 20;
    return std::string(reinterpret_cast<const char*>(&h), sizeof h);
  }
  // Writes the whole table whatever the counts say: with (2, 0) the file still carries all the
  // records, and only the header limits which of them are in use.
  void WriteWat(DWORD builtIn, DWORD users, WORD lang = 9) {
    std::string bytes = HeaderBytes(builtIn, users, lang);
    bytes.append(reinterpret_cast<const char*>(records_.data()), records_.size() * sizeof(tagWATERSET));
    WriteWatBytes(bytes);
  }
  void WriteWatBytes(const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the library opens the file.
    std::ofstream(kv::MapPath(wat_), std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string WatBytes() { return uitest::ReadFile(kv::MapPath(wat_)); }
  PTR_WMHEADER_99 ReadHeader() {
    PTR_WMHEADER_99 h{};
    std::string bytes = WatBytes();
    // A file shorter than the header leaves the remaining fields zero instead of reading past the
    // string.
    std::memcpy(&h, bytes.data(), std::min(bytes.size(), sizeof h));
    return h;
  }
  // The file must hold record i whole, since the copy is not checked against the file's length.
  // Tests that cut the file read records only after the library has written it again.
  tagWATERSET ReadRecord(int i) {
    std::string bytes = WatBytes();
    tagWATERSET r{};
    std::memcpy(&r, bytes.data() + KV_WATERMARK_HEADER_SIZE + i * sizeof r, sizeof r);
    return r;
  }
  // A field filled to its last byte has no terminator, so the length is bounded by the field's
  // size.
  std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }
  // The watermark library beside the printer data file.
  void InstallMarkLibrary() { CopyIn(std::string(KV_TEST_MODULE_DIR) + "/kvmark.so", "kvmark.so"); }

  alignas(8) tagKVDEVMODE dm_;
  std::vector<tagWATERSET> records_;
  char wat_[KV_PATH_MAX];
};

// The ratio is width * 100 / height with the sign of the height ignored, so 300 x -100 gives 300
// and 50 x 100 gives 50. A result of 0 means that no shape could be read. The value is 16 bits
// wide: 2000000 x 1 gives 200000000, of which 49664 remains.
TEST_F(Watermark, BitmapShape) {
  struct Case {
    const char* what;
    std::string bytes;
    WORD ratio;
  };
  const Case cases[] = {
      {"square", Bitmap(64, 64), 100},
      {"wide", Bitmap(200, 100), 200},
      {"bottom-up negative height", Bitmap(300, -100), 300},
      {"core header", Bitmap(50, 100, true), 50},
      {"not a bitmap", Bitmap(64, 64, false, "XX"), 0},
      {"zero height", Bitmap(64, 0), 0},
      {"cut inside the information header", Bitmap(64, 64).substr(0, 30), 0},
      {"ratio beyond 16 bits", Bitmap(2000000, 1), static_cast<WORD>(200000000 & 0xFFFF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitmapFor(0, c.bytes);
    EXPECT_EQ(CalcDefMRatio(records_.data(), 0, &dm_), c.ratio);
  }
  std::memset(records_[0].Source, 0, sizeof records_[0].Source);
  // The 14 characters fill the start of the cleared field, and the zeros behind them end the path.
  // The file does not exist, which counts as no shape.
  std::memcpy(records_[0].Source, "C:\\nowhere.bmp", 14);
  EXPECT_EQ(CalcDefMRatio(records_.data(), 0, &dm_), 0);
  // Index 30 is one past the last record and must be refused before the table is touched.
  EXPECT_EQ(CalcDefMRatio(records_.data(), 30, &dm_), 0);
  // A source path that fills its field without a terminator is not read on.
  std::memset(records_[0].Source, 'P', sizeof records_[0].Source);
  EXPECT_EQ(CalcDefMRatio(records_.data(), 0, &dm_), 0);
}

TEST_F(Watermark, DefaultRectangleForEveryPosition) {
  // A square bitmap of size 50 on a 2:1 area: 2500 wide, 5000 high.
  BitmapFor(0, Bitmap(64, 64));
  // Rectangles are in ten-thousandths of the printable area. Size 50 gives the square mark half
  // the height of the 2000 x 1000 area, 500 units or 5000. Its width is also 500 units, but out of
  // 2000, hence 2500.
  records_[0].Size = 50;
  // Row 0 is the centre, rows 1 to 3 run along the top, 4 and 5 are the left and right middle, and
  // 6 to 8 run along the bottom. The last two rows keep the old centre: 3000 - 1250 = 1750 and
  // 4000 - 2500 = 1500.
  const LONG expect[11][4] = {
      {3750, 2500, 6250, 7500}, {0, 0, 2500, 5000},        {3750, 0, 6250, 5000},    {7500, 0, 10000, 5000},
      {0, 2500, 2500, 7500},    {7500, 2500, 10000, 7500}, {0, 5000, 2500, 10000},   {3750, 5000, 6250, 10000},
      {7500, 5000, 10000, 10000}, {1750, 1500, 4250, 6500}, {1750, 1500, 4250, 6500},
  };
  for (SHORT pos = 0; pos < 11; ++pos) {
    SCOPED_TRACE(pos);
    records_[0].Position = pos;
    // The free position (and any unknown code) keeps the centre of the old
    // rectangle (3000, 4000).
    const LONG old[4] = {2000, 3000, 4000, 5000};
    // SetDefWMPos writes its result into the same rectangle, so it is filled again on each turn.
    // Otherwise position 9 would be centred on the bottom right result of position 8.
    std::memcpy(records_[0].Rect, old, sizeof old);
    SetDefWMPos(&dm_, records_.data(), 0);
    EXPECT_EQ(RectOf(records_[0]), (std::vector<LONG>(expect[pos], expect[pos] + 4)));
  }
  // A wide bitmap takes the width: 4:1 on 2:1 at size 50 is 5000 x 2500.
  BitmapFor(0, Bitmap(400, 100));
  // The mark is wider than the area in proportion, so the size applies to the width: 1000 of 2000
  // units is 5000, and the height of 250 units out of 1000 is 2500. Centring leaves 2500 at the
  // left and 3750 at the top.
  records_[0].Position = 0;
  SetDefWMPos(&dm_, records_.data(), 0);
  EXPECT_EQ(RectOf(records_[0]), (std::vector<LONG>{2500, 3750, 7500, 6250}));
  // Landscape turns the area: the square mark is 5000 wide and 2500 high.
  BitmapFor(0, Bitmap(64, 64));
  // The area now counts as 1000 wide and 2000 high. The size applies to the narrower side, so 500
  // units are 5000 across but only 2500 down.
  dm_.dm.dmOrientation = DMORIENT_LANDSCAPE;
  SetDefWMPos(&dm_, records_.data(), 0);
  EXPECT_EQ(RectOf(records_[0]), (std::vector<LONG>{2500, 3750, 7500, 6250}));
  dm_.dm.dmOrientation = DMORIENT_PORTRAIT;
}

TEST_F(Watermark, DefaultRectangleWithoutShapeOrArea) {
  // What the arithmetic gives when a division would be by zero: an empty
  // rectangle at the position code, never a crash.
  struct Case {
    const char* what;
    std::string bitmap;
    LONG width, length;
    SHORT position;
    std::vector<LONG> rect;
  };
  // A mark without a shape has ratio 0 and keeps its height of 5000 with no width. When a side of
  // the area is missing, the mark keeps its width of 5000 with no height, and this also holds when
  // both shape and area are missing. The position code is then applied to the flat rectangle as
  // usual.
  const Case cases[] = {
      {"unreadable bitmap, centre", "no bitmap", 2000, 1000, 0, {5000, 2500, 5000, 7500}},
      {"unreadable bitmap, bottom right", "no bitmap", 2000, 1000, 8, {10000, 5000, 10000, 10000}},
      {"no printable length", Bitmap(64, 64), 2000, 0, 0, {2500, 5000, 7500, 5000}},
      {"no printable width", Bitmap(64, 64), 0, 1000, 1, {0, 0, 5000, 0}},
      {"nothing at all", "no bitmap", 0, 0, 0, {2500, 5000, 7500, 5000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitmapFor(0, c.bitmap);
    records_[0].Size = 50;
    records_[0].Position = c.position;
    dm_.outputPrintWidth = c.width;
    dm_.outputPrintLength = c.length;
    SetDefWMPos(&dm_, records_.data(), 0);
    EXPECT_EQ(RectOf(records_[0]), c.rect);
  }
}

TEST_F(Watermark, DefaultBuiltInRecord) {
  uitest::Loaded model(printer_);
  ASSERT_TRUE(model.ok);
  // The module is loaded for its resources only; KVMarkColor reads the colours of the built-in
  // marks from it.
  model.data.resModule = LoadLibraryExA(WinPath("kvuires.so").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(model.data.resModule, nullptr);
  std::string bmp = Bitmap(64, 64);
  BitmapFor(2, bmp);
  // A position other than the centre is set first, so the later check for 0 proves that the
  // defaults overwrite it.
  records_[2].Position = 5;
  // The last argument chooses between two sets of defaults. FALSE gives density 20 and the mark's
  // own colour; TRUE, further down, gives density 100 and clears the green that the first call
  // stored.
  ASSERT_EQ(SetDefEXWatData(records_.data(), &dm_, &model.data, 2, FALSE), 1);
  const tagWATERSET& r = records_[2];
  EXPECT_EQ(PK(r.BuiltIn), 1);
  EXPECT_EQ(PK(r.IsBitmap), 1);
  EXPECT_EQ(PK(r.Index), 2);
  EXPECT_EQ(PK(r.Size), 50);
  EXPECT_EQ(PK(r.Position), 0);
  EXPECT_EQ(PK(r.Flags) & 1, 1);
  EXPECT_EQ(PK(r.Density), 20);
  // The third letter of "RBLAFY" is L: green.
  EXPECT_EQ((std::vector<int>{r.Color[0], r.Color[1], r.Color[2]}), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(PK(r.SourceSize), static_cast<LONG>(bmp.size()));
  EXPECT_NE(PK(r.SourceDate), 0);
  // The rectangle is worked out in the same call: a square mark of size 50 at the centre starts at
  // 3750, as in the table of positions above.
  EXPECT_EQ(PK(r.Rect[0]), 3750);
  ASSERT_EQ(SetDefEXWatData(records_.data(), &dm_, &model.data, 2, TRUE), 1);
  EXPECT_EQ(PK(records_[2].Density), 100);
  EXPECT_EQ(records_[2].Color[1], 0);
  // Every letter and its colour (blue, green, red).
  const std::vector<std::vector<int>> letters = {{0, 0, 255}, {255, 0, 0}, {0, 255, 0},
                                                 {255, 255, 0}, {255, 0, 255}, {0, 255, 255}};
  for (int i = 0; i < 6; ++i) {
    const BYTE* c = KVMarkColor(model.data.resModule, i);
    EXPECT_EQ((std::vector<int>{c[0], c[1], c[2]}), letters[i]) << i;
  }
  // An index behind the last letter still returns a pointer that can be read, and the colour there
  // is black.
  const BYTE* none = KVMarkColor(model.data.resModule, 6);
  EXPECT_EQ(none[0] | none[1] | none[2], 0);
  FreeLibrary(model.data.resModule);
  // The model is still alive here, so the handle is cleared to keep it from naming a module that
  // has been freed.
  model.data.resModule = nullptr;
}

TEST_F(Watermark, ReadingRecords) {
  char name[72], path[260];
  // Drops boxes recorded earlier, so that the count of one belongs to the call below.
  kv::msgbox::Clear();
  EXPECT_EQ(LoadWatMark(0, name, path, &dm_, nullptr, printer_), 0);  // no file
  auto boxes = kv::msgbox::Records();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(PK(boxes[0].caption), "Read Error");
  EXPECT_EQ(PK(boxes[0].text), "Open Error For Read .Wat");

  // A name that fills its 32 bytes without a terminator is read within them.
  std::memset(records_[3].Label, 'N', sizeof records_[3].Label);
  BitmapFor(3, Bitmap(8, 8));
  // IsBitmap is 0, so LoadExData is expected to add the text bit to these flags: 0x11 | 2 = 0x13.
  // A bitmap mark gets 4 instead, as the devmode test shows.
  records_[3].Flags = 0x11;
  records_[3].IsBitmap = 0;
  records_[3].Density = 70;
  records_[3].Size = 30;
  records_[3].Color[2] = 200;
  // One index runs over both groups, built-in marks first. With counts 2 and 2, index 3 is the
  // second user mark and index 4 is out of range, although the file holds a record there.
  WriteWat(2, 2);
  tagUIInstanceInfo data{};
  ASSERT_EQ(LoadWatMark(3, name, path, &dm_, &data, printer_), 1);
  EXPECT_EQ(std::string(name), std::string(32, 'N'));
  EXPECT_EQ(std::string(path), WinPath("mark.bmp"));
  EXPECT_EQ(data.watBuiltInCount, 2);
  EXPECT_EQ(data.watTotalCount, 4);
  EXPECT_EQ(LoadWatMark(4, name, path, &dm_, &data, printer_), 0);
  // The failed call empties the name, so the text from the successful call before it does not
  // linger.
  EXPECT_STREQ(name, "");
  EXPECT_EQ(LoadWatMark(-1, name, path, &dm_, &data, printer_), 0);

  ASSERT_EQ(LoadExData(3, &dm_, &data, printer_), 1);
  EXPECT_EQ(PK(dm_.wmFlags), 0x13);  // a text mark
  EXPECT_EQ(PK(dm_.wmDensity), 70);
  EXPECT_EQ(PK(dm_.wmSize), 30);
  EXPECT_EQ(dm_.wmColor[2], 200);
  EXPECT_EQ(LoadExData(30, &dm_, &data, printer_), 0);
}

// Built-in marks are limited first and user marks get what is left. From 25 and 1000 the result is
// 25 and 30 - 25 = 5. With nine whole records, 6 and 20 become 6 and 3. A file with only a header
// still reads successfully, with both counts 0.
TEST_F(Watermark, CountsAreBelievedOnlyWithinTheFile) {
  // What the header claims and the records the file holds, and the counts
  // that are read: at most 30 records in all, never more than are there.
  struct Case {
    const char* what;
    DWORD builtIn, users;
    int records;  // whole records written behind the header
    int extra;    // bytes of a record cut short
    int readBuiltIn, readUsers;
  };
  const Case cases[] = {
      {"as written", 6, 2, 30, 0, 6, 2},
      {"too many user records", 25, 1000, 30, 0, 25, 5},
      {"too many built-in records", 0xFFFFFFFF, 3, 30, 0, 30, 0},
      {"a file cut inside record 10", 6, 20, 9, 400, 6, 3},
      {"only the header", 6, 2, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = HeaderBytes(c.builtIn, c.users);
    for (int i = 0; i < c.records; ++i) {
      tagWATERSET r{};
      r.Index = static_cast<SHORT>(i);
      std::snprintf(r.Name, sizeof r.Name, "mark %d", i);
      bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    // The cut record is filled with X rather than zeros, so that a partly copied record would show
    // up in the name checked below.
    bytes.append(static_cast<size_t>(c.extra), 'X');
    WriteWatBytes(bytes);
    PTR_WMHEADER_99 h{};
    std::vector<tagWATERSET> read(KV_WATERMARK_RECORDS);
    ASSERT_EQ(KVReadWatFile(wat_, &h, read.data()), 1);
    EXPECT_EQ(PK(h.BuiltInCount), static_cast<DWORD>(c.readBuiltIn));
    EXPECT_EQ(PK(h.UserCount), static_cast<DWORD>(c.readUsers));
    // The record cut short reads as zeros.
    if (c.extra) {
      EXPECT_EQ(read[c.records].Name[0], '\0');
    }
    tagUIInstanceInfo data{};
    char name[72], path[260];
    const int total = c.readBuiltIn + c.readUsers;
    // The last counted record loads and the one after it does not. With no records the first index
    // is -1, which is refused as well.
    EXPECT_EQ(LoadWatMark(total - 1, name, path, &dm_, &data, printer_), total > 0 ? 1 : 0);
    EXPECT_EQ(LoadWatMark(total, name, path, &dm_, &data, printer_), 0);
    EXPECT_EQ(data.watTotalCount, total);
  }
  // A file shorter than its header is no watermark file.
  WriteWatBytes(HeaderBytes(6, 0).substr(0, 17));
  PTR_WMHEADER_99 h{};
  std::vector<tagWATERSET> read(KV_WATERMARK_RECORDS);
  EXPECT_EQ(KVReadWatFile(wat_, &h, read.data()), 0);
}

// ModifyWaterMark takes the record that the devmode names, works out its rectangle, fills the
// devmode's watermark fields and stores the rectangle in the file if it differs from the one
// there.
TEST_F(Watermark, DevmodeFieldsAndTheMovedRectangleWrittenBack) {
  BitmapFor(1, Bitmap(64, 64));
  records_[1].IsBitmap = 1;
  records_[1].Flags = 1;
  records_[1].Size = 50;
  records_[1].Position = 0;
  records_[1].Density = 40;
  WriteWat(2, 0);
  // The devmode starts with only the flag and the record number set for the mark; its density,
  // ratio and rectangle are expected to come from the file.
  dm_.wmFlags = 1;
  dm_.wmIndex = 1;
  ASSERT_EQ(ModifyWaterMark(&dm_, printer_), 1);
  EXPECT_EQ(PK(dm_.wmFlags), 1 | 4 | (1 << 8));  // a bitmap at the centre
  EXPECT_EQ(PK(dm_.wmRect[0]), 3750);
  EXPECT_EQ(PK(dm_.wmRect[3]), 7500);
  EXPECT_EQ(PK(dm_.wmRatio), 100);
  EXPECT_EQ(PK(dm_.wmDensity), 40);
  tagWATERSET stored = ReadRecord(1);
  // The record was written with an empty rectangle, so a top edge of 2500 can only come from the
  // write-back.
  EXPECT_EQ(PK(stored.Rect[1]), 2500);
  // The same again leaves the file as it is.
  std::string before = WatBytes();
  // The computed rectangle now equals the stored one, so no byte of the file may change.
  ASSERT_EQ(ModifyWaterMark(&dm_, printer_), 1);
  EXPECT_EQ(WatBytes(), before);
}

TEST_F(Watermark, FilesAndNames) {
  std::string file = WinPath("new.wat");
  // KVInitFile creates a missing file and leaves the contents of an existing one alone. It does
  // not create folders, so a path through a missing folder fails.
  EXPECT_EQ(KVInitFile(file.c_str()), 1);
  EXPECT_TRUE(std::filesystem::exists(Native("new.wat")));
  WriteDriverFile("new.wat", "kept");
  EXPECT_EQ(KVInitFile(file.c_str()), 1);
  EXPECT_EQ(ReadDriverFile("new.wat"), "kept");
  EXPECT_EQ(KVInitFile("C:\\no\\such\\folder\\x.wat"), 0);

  char swb[KV_PATH_MAX];
  // Only the file name of the source counts: its folder is dropped, and just the last extension is
  // replaced, so the first dot in My.Mark survives.
  ASSERT_EQ(KV_MakeSWBFileName(uitest::kDriverName, swb, "C:\\marks\\My.Mark.bmp"), 1);
  char folder[KV_PATH_MAX];
  ASSERT_EQ(GetKVFilesPath(uitest::kDriverName, folder), 1);
  EXPECT_EQ(std::string(swb), std::string(folder) + "My.Mark.SWB");
  std::string longName(300, 'x');
  EXPECT_EQ(KV_MakeSWBFileName(uitest::kDriverName, swb, longName.c_str()), 0);

  char driver[256];
  ASSERT_EQ(KVDevmodeDriverName(&dm_, driver), 1);
  EXPECT_STREQ(driver, uitest::kDriverName);
}

// A packed bitmap is the header, then the colour table or masks, then the pixels. Twenty used
// colours take 20 * 4 = 80 bytes. Sixteen bits with masks has no colours but still three masks of
// 4 bytes, 12 in all, which must be skipped to reach the pixels.
TEST_F(Watermark, PackedBitmaps) {
  struct Case {
    const char* what;
    DWORD headerSize;
    WORD bits;
    DWORD compression, used;
    WORD colors, palette;
  };
  const Case cases[] = {
      {"1 bit", 40, 1, 0, 0, 2, 8},
      {"8 bits", 40, 8, 0, 0, 256, 1024},
      {"8 bits, 20 used", 40, 8, 0, 20, 20, 80},
      {"24 bits", 40, 24, 0, 0, 0, 0},
      {"16 bits with masks", 40, 16, BI_BITFIELDS, 0, 0, 12},
      {"core 4 bits", 12, 4, 0, 0, 16, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Large enough for the longest case, 256 colours of 4 bytes behind a 40-byte header. Starting
    // at zero leaves the fields that are not stored empty.
    alignas(4) BYTE dib[40 + 1024] = {};
    kv::StoreLE32(dib, c.headerSize);
    if (c.headerSize == 12) {
      kv::StoreLE16(dib + 4, 30);
      kv::StoreLE16(dib + 6, 20);
      kv::StoreLE16(dib + 10, c.bits);
    } else {
      kv::StoreLE32(dib + 4, 30);
      // A negative height marks a top-down picture; GetDibHeight must still report 20.
      kv::StoreLE32(dib + 8, static_cast<DWORD>(-20));
      kv::StoreLE16(dib + 14, c.bits);
      kv::StoreLE32(dib + 16, c.compression);
      kv::StoreLE32(dib + 32, c.used);
    }
    EXPECT_EQ(GetDibWidth(dib), 30u);
    EXPECT_EQ(GetDibHeight(dib), 20u);
    EXPECT_EQ(DibNumColors(dib), c.colors);
    EXPECT_EQ(PaletteSize(dib), c.palette);
    EXPECT_EQ(GetDibBitsAddr(dib), dib + c.headerSize + c.palette);
  }
}

TEST_F(Watermark, WholePackedBitmapsOnly) {
  // A DIB whose header says more than its bytes hold is refused.
  struct Case {
    const char* what;
    LONG width, height;
    WORD bits;
    DWORD used, compression;
    int cut;  // bytes taken off the end
    bool whole;
  };
  // The compressed and 16-bit cases have all the bytes that an uncompressed picture of their size
  // needs, so they are refused for their format and not for their length.
  const Case cases[] = {
      {"1 bit, 33 x 10", 33, 10, 1, 0, BI_RGB, 0, true},
      {"8 bits, top-down", 20, -7, 8, 0, BI_RGB, 0, true},
      {"one byte short", 33, 10, 1, 0, BI_RGB, 1, false},
      {"more colours than 8 bits have", 4, 4, 8, 257, BI_RGB, 0, false},
      {"compressed", 4, 4, 8, 0, BI_RLE8, 0, false},
      {"no width", 0, 4, 8, 0, BI_RGB, 0, false},
      {"no height", 4, 0, 8, 0, BI_RGB, 0, false},
      {"16 bits", 4, 4, 16, 0, BI_RGB, 0, false},
      {"huge", 32767, 32767, 32, 0, BI_RGB, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows are padded to 4 bytes: 33 pixels of 1 bit need (33 + 31) / 32 * 4 = 8 bytes. Ten rows,
    // two colours and the header make 80 + 8 + 40 = 128 bytes, and the case that is one byte short
    // passes 127.
    const uint64_t stride = (uint64_t{c.bits} * static_cast<uint64_t>(std::max<LONG>(c.width, 0)) + 31) / 32 * 4;
    const uint64_t rows = static_cast<uint64_t>(std::abs(c.height));
    const size_t colors = c.bits <= 8 ? (c.used ? std::min<DWORD>(c.used, 256) : 1u << c.bits) : 0;
    // The pixel part is capped at 1 MiB. The huge case claims 131068 * 32767 bytes, nearly 4 GB,
    // which the test must not allocate; the header still makes the full claim.
    size_t size = static_cast<size_t>(40 + colors * 4 + std::min<uint64_t>(stride * rows, 1 << 20));
    std::vector<BYTE> dib(size, 0);
    kv::StoreLE32(dib.data(), 40);
    kv::StoreLE32(dib.data() + 4, static_cast<DWORD>(c.width));
    kv::StoreLE32(dib.data() + 8, static_cast<DWORD>(c.height));
    kv::StoreLE16(dib.data() + 12, 1);
    kv::StoreLE16(dib.data() + 14, c.bits);
    kv::StoreLE32(dib.data() + 16, c.compression);
    kv::StoreLE32(dib.data() + 32, c.used);
    EXPECT_EQ(KVCheckPackedDib(dib.data(), dib.size() - static_cast<size_t>(c.cut)), c.whole ? 1 : 0);
  }
  EXPECT_EQ(KVCheckPackedDib(nullptr, 100), 0);
}

TEST_F(Watermark, NameFieldReadsTheSameOnBothSides) {
  // The watermark library writes its 32-byte name and the outline behind it;
  // the interface library reads the same name from the 72-byte field.
  tagWATERSET r{};
  kv::mark::SetField(r.Name, sizeof r.Name, std::string(30, 'w'));
  for (int i = 0; i < 10; ++i) r.Polygon[i] = 0x41414141;  // "AAAA" if read as text
  char name[72];
  KVWatName(r, name, sizeof name);
  EXPECT_EQ(std::string(name), std::string(30, 'w'));
  EXPECT_EQ(kv::mark::FieldText(r.Name, sizeof r.Name), std::string(30, 'w'));

  // The interface library cuts a long name to 31 bytes, never inside a
  // double-byte character, and leaves the outline alone.
  ASSERT_TRUE(kv::SetCodePages(932, 932));
  // The character takes bytes 30 and 31. A plain cut at 31 bytes would keep its first half, so the
  // name has to end at 30.
  std::string wide = std::string(30, 'x') + "\x82\xa0" + "tail";  // a Shift-JIS character at 30
  KVSetWatName(r, wide.c_str());
  EXPECT_EQ(kv::mark::FieldText(r.Name, sizeof r.Name), std::string(30, 'x'));
  KVWatName(r, name, sizeof name);
  EXPECT_EQ(std::string(name), std::string(30, 'x'));
  // Under a single-byte code page no character can be split, so the name of 40 letters is cut at
  // the full 31.
  kv::SetCodePages(1252, 437);
  KVSetWatName(r, std::string(40, 'y').c_str());
  EXPECT_EQ(kv::mark::FieldText(r.Name, sizeof r.Name), std::string(31, 'y'));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(LONG{r.Polygon[i]}, 0x41414141) << i;  // packed: compared by value
  // A record one side wrote reads back on the other through the file.
  records_[0] = r;
  WriteWat(1, 0);
  char path[260];
  ASSERT_EQ(LoadWatMark(0, name, path, &dm_, nullptr, printer_), 1);
  EXPECT_EQ(std::string(name), std::string(31, 'y'));
  EXPECT_EQ(kv::mark::FieldText(ReadRecord(0).Name, 32), std::string(31, 'y'));
}

// The package's watermark file lists the model's built-in marks as the
// user-interface resources name them, with their default settings, made for
// no language yet (the first sheet renews it for its user).
TEST_F(Watermark, ThePackagesFileListsTheBuiltInMarks) {
  const std::string file = uitest::ReadFile(std::string(KV_TEST_PACKAGE_DIR) + "/kvwater.wat");
  ASSERT_EQ(file.size(), static_cast<size_t>(KV_WATERMARK_FILE_SIZE));
  uitest::Loaded model(printer_);
  ASSERT_TRUE(model.ok);
  HMODULE res = LoadLibraryExA(WinPath("kvuires.so").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(res, nullptr);
  char text[300];
  // The resource holds the number of built-in marks as decimal text; the buffer length of 5 admits
  // four digits and the terminator.
  LoadStringA(res, 1830, text, 5);
  const int count = std::atoi(text);
  PTR_WMHEADER_99 h{};
  std::memcpy(&h, file.data(), sizeof h);
  EXPECT_EQ(PK(h.LangId), 0);
  EXPECT_EQ(PK(h.Version), 98u);
  EXPECT_EQ(PK(h.BuiltInCount), static_cast<DWORD>(count));
  EXPECT_EQ(PK(h.UserCount), 0u);
  EXPECT_EQ(PK(h.DatWord), PK(model.data.datHeader->watermarkLimit));
  for (int i = 0; i < KV_WATERMARK_RECORDS; ++i) {
    SCOPED_TRACE(i);
    tagWATERSET r;
    std::memcpy(&r, file.data() + KV_WATERMARK_HEADER_SIZE + i * KV_WATERMARK_RECORD_SIZE, sizeof r);
    if (i >= count) {
      // Unused records must be zero in every byte, not merely have an empty name.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r), sizeof r), std::string(sizeof r, '\0'));
      continue;
    }
    // String 1840 + i is the name of mark i and string 1860 + i its bitmap file, which the record
    // stores with the driver folder in front. The limit of 33 allows 32 characters and the
    // terminator.
    LoadStringA(res, static_cast<UINT>(1840 + i), text, 33);
    EXPECT_EQ(Text(r.Name, sizeof r.Name), text);
    LoadStringA(res, static_cast<UINT>(1860 + i), text, 256);
    EXPECT_EQ(Text(r.Source, sizeof r.Source), kv::spl::DriverFolder() + "\\" + text);
    EXPECT_EQ(PK(r.Index), i);
    EXPECT_EQ(PK(r.BuiltIn), 1);
    EXPECT_EQ(PK(r.IsBitmap), 1);
    EXPECT_EQ(PK(r.Flags) & 1, 1);
    EXPECT_EQ(PK(r.Size), 50);
    EXPECT_EQ(PK(r.Density), 20);
    const BYTE* c = KVMarkColor(res, i);
    EXPECT_EQ((std::vector<int>{r.Color[0], r.Color[1], r.Color[2]}), (std::vector<int>{c[0], c[1], c[2]}));
    // Centred, inside the printable area.
    EXPECT_EQ(PK(r.Rect[0]) + PK(r.Rect[2]), 10000);
    EXPECT_EQ(PK(r.Rect[1]) + PK(r.Rect[3]), 10000);
    EXPECT_GT(PK(r.Rect[0]), 0);
    EXPECT_GT(PK(r.Rect[1]), 0);
  }
  FreeLibrary(res);
}

// The watermark file of a sheet made from the model's built-in marks.
class WatermarkFile : public Watermark {
 protected:
  // Order matters: the bitmaps and marks_ must be in place before a test calls InitWatData, which
  // builds the file from the marks listed in the instance data.
  void SetUp() override {
    Watermark::SetUp();
    InstallMarkLibrary();
    model_ = std::make_unique<uitest::Loaded>(printer_);
    ASSERT_TRUE(model_->ok);
    data().printer = printer_;
    data().resModule = LoadLibraryExA(WinPath("kvuires.so").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data().resModule, nullptr);
    // Two built-in marks: a wide and a tall bitmap beside the data file.
    marks_.assign(2, tagWATERSET{});
    WriteDriverFile("WIDE.BMP", FullBitmap(60, 20, 1, 0x55));
    WriteDriverFile("TALL.BMP", FullBitmap(20, 60, 8, 3));
    const char* names[2] = {"Wide", "Tall"};
    const char* files[2] = {"WIDE.BMP", "TALL.BMP"};
    for (int i = 0; i < 2; ++i) {
      KVSetWatName(marks_[i], names[i]);
      std::string p = WinPath(files[i]);
      std::memcpy(marks_[i].Source, p.data(), p.size());
    }
    // The instance data borrows the storage of marks_, so the vector must not grow or shrink while
    // this pointer is set.
    data().watModelMarks = marks_.data();
    data().watModelMarkCount = 2;
  }
  void TearDown() override {
    // The thumbnail and the module are released while the instance data still exists; dropping
    // model_ first would leave data() without an object. The borrowed pointer to the marks is
    // cleared before that too.
    KVFreeWatThumbnail(&data());
    data().watModelMarks = nullptr;
    if (data().resModule) FreeLibrary(data().resModule);
    data().resModule = nullptr;
    model_.reset();
    Watermark::TearDown();
  }
  // Usable only from the creation of model_ in SetUp until its reset in TearDown.
  tagUIInstanceInfo& data() { return model_->data; }
  std::string Thumb(const tagWATERSET& r) { return Text(r.Thumb, sizeof r.Thumb); }

  std::unique_ptr<uitest::Loaded> model_;
  std::vector<tagWATERSET> marks_;
};

TEST_F(WatermarkFile, MadeOnFirstUseWithTheBuiltInMarksAndTheirThumbnails) {
  // The user's language is stored in the header of the new file, where a later call can compare
  // it.
  kv::locale::SetUserLangID(0x0407);
  ASSERT_EQ(InitWatData(nullptr, &dm_, &data()), 1);
  // The file has its full size from the start, although only two records are in use.
  EXPECT_EQ(WatBytes().size(), static_cast<size_t>(KV_WATERMARK_FILE_SIZE));
  PTR_WMHEADER_99 h = ReadHeader();
  EXPECT_EQ(PK(h.LangId), 0x0407);
  EXPECT_EQ(PK(h.Version), 98u);
  EXPECT_EQ(PK(h.BuiltInCount), 2u);
  EXPECT_EQ(PK(h.UserCount), 0u);
  EXPECT_EQ(PK(h.DatWord), PK(data().datHeader->watermarkLimit));
  EXPECT_EQ(data().watBuiltInCount, 2);
  EXPECT_EQ(data().watTotalCount, 2);
  char folder[KV_PATH_MAX];
  ASSERT_EQ(GetKVFilesPath(uitest::kDriverName, folder), 1);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    tagWATERSET r = ReadRecord(i);
    EXPECT_EQ(Text(r.Name, 32), i ? "Tall" : "Wide");
    EXPECT_EQ(PK(r.Index), i);
    EXPECT_EQ(PK(r.BuiltIn), 1);
    EXPECT_EQ(PK(r.Density), 20);
    EXPECT_EQ(Thumb(r), std::string(folder) + (i ? "TALL.SWB" : "WIDE.SWB"));
    // A one-bit thumbnail whose longer side is 128 pixels.
    std::vector<BYTE> swb = kv::mark::test::ReadWinFile(Thumb(r));
    ASSERT_GT(swb.size(), 54u);
    // The information header starts at byte 14, with the bit count 14 bytes into it and width and
    // height at 4 and 8. Both thumbnails have one bit per pixel, although the tall source has
    // eight.
    EXPECT_EQ(kv::LoadLE16(swb.data() + 14 + 14), 1);
    EXPECT_EQ(std::max(kv::LoadLE32(swb.data() + 14 + 4), kv::LoadLE32(swb.data() + 14 + 8)), 128u);
  }
  EXPECT_EQ(ReadRecord(2).Name[0], '\0');
  // Up to date: a second call writes nothing.
  std::string before = WatBytes();
  ASSERT_EQ(InitWatData(nullptr, &dm_, &data()), 1);
  EXPECT_EQ(WatBytes(), before);
}

TEST_F(WatermarkFile, AnotherLanguageRenewsTheBuiltInMarksAndKeepsTheUsersOwn) {
  // A file of three built-in marks and two user marks, made for English.
  for (int i = 0; i < 5; ++i) {
    records_[i].Index = static_cast<SHORT>(i);
    std::snprintf(records_[i].Name, sizeof records_[i].Name, i < 3 ? "old %d" : "mine %d", i);
    records_[i].BuiltIn = i < 3;
  }
  // The file is marked as English while the user's language below is French, and this difference
  // causes the renewal.
  WriteWat(3, 2, 0x0409);
  kv::locale::SetUserLangID(0x040C);
  ASSERT_EQ(InitWatData(nullptr, &dm_, &data()), 1);
  PTR_WMHEADER_99 h = ReadHeader();
  EXPECT_EQ(PK(h.LangId), 0x040C);
  EXPECT_EQ(PK(h.BuiltInCount), 2u);
  EXPECT_EQ(PK(h.UserCount), 2u);
  EXPECT_EQ(PK(h.DatWord), 20u);
  EXPECT_EQ(Text(ReadRecord(0).Name, 32), "Wide");
  EXPECT_EQ(Text(ReadRecord(1).Name, 32), "Tall");
  // Three old built-in marks give way to two new ones, so the user marks move up from records 3
  // and 4 to 2 and 3. Their Index fields must follow, and record 4 must be left empty.
  EXPECT_EQ(Text(ReadRecord(2).Name, 32), "mine 3");
  EXPECT_EQ(PK(ReadRecord(2).Index), 2);
  EXPECT_EQ(Text(ReadRecord(3).Name, 32), "mine 4");
  EXPECT_EQ(ReadRecord(4).Name[0], '\0');
  EXPECT_EQ(data().watTotalCount, 4);
}

TEST_F(WatermarkFile, DamagedFilesAreWrittenAgainWhole) {
  // The same language as in the headers below, so that a rewrite cannot come from a change of
  // language.
  kv::locale::SetUserLangID(0x0409);
  struct Case {
    const char* what;
    std::string bytes;
    DWORD builtIn, users;  // the header afterwards
    std::string firstName;
  };
  records_[0].Index = 0;
  KVSetWatName(records_[0], "kept");
  std::string all(reinterpret_cast<const char*>(records_.data()), records_.size() * sizeof(tagWATERSET));
  // Without a whole header the file is made anew from the model's two marks. With a whole header
  // its records are kept: the 900 bytes contain the first record, and 500 claimed user marks
  // shrink to 30 - 1 = 29.
  const Case cases[] = {
      {"empty file", "", 2, 0, "Wide"},
      {"cut inside the header", HeaderBytes(1, 0, 0x0409).substr(0, 10), 2, 0, "Wide"},
      {"cut inside the records", HeaderBytes(1, 0, 0x0409) + all.substr(0, 900), 1, 0, "kept"},
      {"counts beyond the file", HeaderBytes(1, 500, 0x0409) + all, 1, 29, "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWatBytes(c.bytes);
    ASSERT_EQ(InitWatData(nullptr, &dm_, &data()), 1);
    EXPECT_EQ(WatBytes().size(), static_cast<size_t>(KV_WATERMARK_FILE_SIZE));
    PTR_WMHEADER_99 h = ReadHeader();
    EXPECT_EQ(PK(h.BuiltInCount), c.builtIn);
    EXPECT_EQ(PK(h.UserCount), c.users);
    EXPECT_EQ(Text(ReadRecord(0).Name, 32), c.firstName);
  }
}

TEST_F(WatermarkFile, TheCurrentMarksThumbnail) {
  ASSERT_EQ(InitWatData(nullptr, &dm_, &data()), 1);
  char name[72], path[260];
  // Loaded as read, and a working copy of it.
  ASSERT_EQ(LoadWatMarkWithDib(nullptr, 1, name, path, &dm_, &data()), 1);
  EXPECT_STREQ(name, "Tall");
  EXPECT_EQ(std::string(path), WinPath("TALL.BMP"));
  ASSERT_NE(data().watDibSource, nullptr);
  ASSERT_NE(data().watDib, nullptr);
  // Two separate buffers with equal contents: one stays as read while the other can be changed.
  EXPECT_NE(data().watDib, data().watDibSource);
  EXPECT_EQ(std::memcmp(data().watDib, data().watDibSource, static_cast<size_t>(data().watDibSize)), 0);
  // The tall source of 20 x 60 is scaled to a height of 128, and its width becomes 20 * 128 / 60 =
  // 42, rounded down.
  EXPECT_EQ(GetDibHeight(data().watDibSource), 128u);
  EXPECT_EQ(GetDibWidth(data().watDibSource), 20u * 128 / 60);

  // A missing thumbnail is made again.
  const std::string thumb = Thumb(ReadRecord(1));
  ASSERT_TRUE(DeleteFileA(thumb.c_str()));
  ASSERT_EQ(LoadWatMarkWithDib(nullptr, 1, name, path, &dm_, &data()), 1);
  EXPECT_TRUE(kv::mark::test::WinFileExists(thumb));

  // A bitmap changed since gets a new thumbnail and its new stamp.
  WriteDriverFile("TALL.BMP", FullBitmap(60, 30, 8, 1));
  ASSERT_EQ(LoadWatMarkWithDib(nullptr, 1, name, path, &dm_, &data()), 1);
  EXPECT_EQ(GetDibWidth(data().watDibSource), 128u);
  EXPECT_EQ(GetDibHeight(data().watDibSource), 64u);
  EXPECT_EQ(PK(ReadRecord(1).SourceSize), static_cast<LONG>(ReadDriverFile("TALL.BMP").size()));

  // Out of range, or without the file: nothing is loaded.
  EXPECT_EQ(LoadWatMarkWithDib(nullptr, 2, name, path, &dm_, &data()), 0);
  EXPECT_EQ(data().watDib, nullptr);
  EXPECT_STREQ(name, "");
  ASSERT_TRUE(DeleteFileA(wat_));
  kv::msgbox::Clear();
  EXPECT_EQ(LoadWatMarkWithDib(nullptr, 0, name, path, &dm_, &data()), 0);
  auto boxes = kv::msgbox::Records();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(PK(boxes[0].text), "Open File Error : Wat File");
}

TEST_F(WatermarkFile, ThumbnailsThatLieAreNotLoaded) {
  ASSERT_EQ(InitWatData(nullptr, &dm_, &data()), 1);
  const std::string thumb = Thumb(ReadRecord(0));
  const std::vector<BYTE> good = kv::mark::test::ReadWinFile(thumb);
  // The changes below write as far as byte 49, so the file must be longer than that.
  ASSERT_GT(good.size(), 60u);
  struct Case {
    const char* what;
    std::function<void(std::vector<BYTE>&)> spoil;
  };
  // Offsets count from the start of the file: 2 is the file size, 10 the pixel offset, and from 14
  // on the information header with width at 4, height at 8 and the number of colours at 32. One
  // bit allows two colours, so a count of 3 is too many.
  const Case cases[] = {
      {"the offset of a plain bitmap file", [](std::vector<BYTE>& b) { kv::StoreLE32(b.data() + 10, 54); }},
      {"not BM", [](std::vector<BYTE>& b) { b[1] = 'A'; }},
      {"bfSize beyond the file", [](std::vector<BYTE>& b) { kv::StoreLE32(b.data() + 2, kv::LoadLE32(b.data() + 2) + 1); }},
      {"bfSize below a header", [](std::vector<BYTE>& b) { kv::StoreLE32(b.data() + 2, 20); }},
      {"a height the pixels do not hold", [](std::vector<BYTE>& b) { kv::StoreLE32(b.data() + 14 + 8, 4000); }},
      {"a width the pixels do not hold", [](std::vector<BYTE>& b) { kv::StoreLE32(b.data() + 14 + 4, 30000); }},
      {"a colour count beyond its bits", [](std::vector<BYTE>& b) { kv::StoreLE32(b.data() + 14 + 32, 3); }},
      {"cut short", [](std::vector<BYTE>& b) { b.resize(b.size() / 2); }},
  };
  char name[72], path[260];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages a fresh copy, so the faults do not add up.
    std::vector<BYTE> bad = good;
    c.spoil(bad);
    kv::mark::test::WriteWinFile(thumb, bad);
    // The source bitmap has not changed and the thumbnail exists, so it is not made again: the
    // load fails and leaves both pointers null.
    EXPECT_EQ(LoadWatMarkWithDib(nullptr, 0, name, path, &dm_, &data()), 0);
    EXPECT_EQ(data().watDib, nullptr);
    EXPECT_EQ(data().watDibSource, nullptr);
  }
  // Loading the intact bytes again shows that the refusals came from the damage and left no state
  // behind that blocks a later load.
  kv::mark::test::WriteWinFile(thumb, good);
  EXPECT_EQ(LoadWatMarkWithDib(nullptr, 0, name, path, &dm_, &data()), 1);
}

}  // namespace
