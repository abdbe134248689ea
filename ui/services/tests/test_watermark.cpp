// The watermark file: bitmap shapes, default rectangles for every position,
// default records, reading a record and its appearance, the devmode's
// watermark fields with the file rewritten when a rectangle moves, thumbnail
// names and packed bitmaps.
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/base/kvmsgbox_control.h"
#include "ui/services/tests/ui_fixture.h"

#define PK(x) static_cast<std::remove_cvref_t<decltype(x)>>(x)

namespace {

// A bitmap file: file header, then an information or core header.
std::string Bitmap(int32_t width, int32_t height, bool core = false, const char* magic = "BM") {
  std::string b(14, '\0');
  b[0] = magic[0];
  b[1] = magic[1];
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
  return b + info;
}

class Watermark : public uitest::PrinterTest {
 protected:
  void SetUp() override {
    uitest::PrinterTest::SetUp();
    ASSERT_EQ(KVGetDefDevmode(&dm_, printer_), 1);
    dm_.outputPrintWidth = 2000;  // a printable area of 2:1
    dm_.outputPrintLength = 1000;
    records_.assign(KV_WATERMARK_RECORDS, tagWATERSET{});
    ASSERT_TRUE(Get_WATName2(printer_, wat_));
  }
  // A bitmap file in the driver folder, named by record `i`.
  void BitmapFor(int i, const std::string& bytes, const std::string& file = "mark.bmp") {
    WriteDriverFile(file, bytes);
    std::string path = WinPath(file);
    std::memset(records_[i].bitmapPath, 0, sizeof records_[i].bitmapPath);
    std::memcpy(records_[i].bitmapPath, path.data(), path.size());
  }
  void WriteWat(DWORD builtIn, DWORD users) {
    PTR_WMHEADER_99 h{};
    h.langId = 9;
    h.version = 98;
    h.builtInCount = builtIn;
    h.userCount = users;
    std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
    bytes.append(reinterpret_cast<const char*>(records_.data()), records_.size() * sizeof(tagWATERSET));
    std::filesystem::create_directories(std::filesystem::path(kv::MapPath(wat_)).parent_path());
    std::ofstream(kv::MapPath(wat_), std::ios::binary | std::ios::trunc) << bytes;
  }
  tagWATERSET ReadRecord(int i) {
    std::string bytes = uitest::ReadFile(kv::MapPath(wat_));
    tagWATERSET r{};
    std::memcpy(&r, bytes.data() + KV_WATERMARK_HEADER_SIZE + i * sizeof r, sizeof r);
    return r;
  }

  alignas(8) tagKVDEVMODE dm_;
  std::vector<tagWATERSET> records_;
  char wat_[KV_PATH_MAX];
};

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
  std::memset(records_[0].bitmapPath, 0, sizeof records_[0].bitmapPath);
  std::memcpy(records_[0].bitmapPath, "C:\\nowhere.bmp", 14);
  EXPECT_EQ(CalcDefMRatio(records_.data(), 0, &dm_), 0);
  EXPECT_EQ(CalcDefMRatio(records_.data(), 30, &dm_), 0);
}

TEST_F(Watermark, DefaultRectangleForEveryPosition) {
  // A square bitmap of size 50 on a 2:1 area: 2500 wide, 5000 high.
  BitmapFor(0, Bitmap(64, 64));
  records_[0].size = 50;
  const LONG expect[10][4] = {
      {3750, 2500, 6250, 7500}, {0, 0, 2500, 5000},        {3750, 0, 6250, 5000},    {7500, 0, 10000, 5000},
      {0, 2500, 2500, 7500},    {7500, 2500, 10000, 7500}, {0, 5000, 2500, 10000},   {3750, 5000, 6250, 10000},
      {7500, 5000, 10000, 10000}, {1750, 1500, 4250, 6500},
  };
  for (WORD pos = 0; pos < 10; ++pos) {
    SCOPED_TRACE(pos);
    records_[0].position = pos;
    // The free position keeps the centre of the old rectangle (3000, 4000).
    const LONG old[4] = {2000, 3000, 4000, 5000};
    std::memcpy(records_[0].rect, old, sizeof old);
    SetDefWMPos(&dm_, records_.data(), 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(PK(records_[0].rect[k]), expect[pos][k]) << k;
  }
  // A wide bitmap takes the width: 4:1 on 2:1 at size 50 is 5000 x 2500.
  BitmapFor(0, Bitmap(400, 100));
  records_[0].position = 0;
  SetDefWMPos(&dm_, records_.data(), 0);
  EXPECT_EQ((std::vector<LONG>{records_[0].rect[0], records_[0].rect[1], records_[0].rect[2], records_[0].rect[3]}),
            (std::vector<LONG>{2500, 3750, 7500, 6250}));
  // Landscape swaps the area; an empty area or an unreadable bitmap keeps
  // the rectangle.
  const LONG kept[4] = {1, 2, 3, 4};
  std::memcpy(records_[0].rect, kept, sizeof kept);
  dm_.outputPrintLength = 0;
  SetDefWMPos(&dm_, records_.data(), 0);
  EXPECT_EQ(PK(records_[0].rect[3]), 4);
  dm_.outputPrintLength = 1000;
  BitmapFor(0, "no bitmap");
  SetDefWMPos(&dm_, records_.data(), 0);
  EXPECT_EQ(PK(records_[0].rect[0]), 1);
}

TEST_F(Watermark, DefaultBuiltInRecord) {
  uitest::Loaded model(printer_);
  ASSERT_TRUE(model.ok);
  model.data.resModule = LoadLibraryExA(WinPath("kvuires.so").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(model.data.resModule, nullptr);
  std::string bmp = Bitmap(64, 64);
  BitmapFor(2, bmp);
  records_[2].position = 5;
  ASSERT_EQ(SetDefEXWatData(records_.data(), &dm_, &model.data, 2, FALSE), 1);
  const tagWATERSET& r = records_[2];
  EXPECT_EQ(PK(r.builtIn), 1);
  EXPECT_EQ(PK(r.bitmap), 1);
  EXPECT_EQ(PK(r.index), 2);
  EXPECT_EQ(PK(r.size), 50);
  EXPECT_EQ(PK(r.position), 0);
  EXPECT_EQ(PK(r.flags) & 1, 1);
  EXPECT_EQ(PK(r.density), 20);
  // The third letter of "RBLAFY" is L: green.
  EXPECT_EQ((std::vector<int>{r.color[0], r.color[1], r.color[2]}), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(PK(r.bitmapSize), static_cast<LONG>(bmp.size()));
  EXPECT_NE(PK(r.bitmapDate), 0);
  EXPECT_EQ(PK(r.rect[0]), 3750);
  ASSERT_EQ(SetDefEXWatData(records_.data(), &dm_, &model.data, 2, TRUE), 1);
  EXPECT_EQ(PK(records_[2].density), 100);
  EXPECT_EQ(records_[2].color[1], 0);
  FreeLibrary(model.data.resModule);
  model.data.resModule = nullptr;
}

TEST_F(Watermark, ReadingRecords) {
  char name[72], path[260];
  kv::msgbox::Clear();
  EXPECT_EQ(LoadWatMark(0, name, path, &dm_, nullptr, printer_), 0);  // no file
  auto boxes = kv::msgbox::Records();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(PK(boxes[0].caption), "Read Error");
  EXPECT_EQ(PK(boxes[0].text), "Open Error For Read .Wat");

  std::memset(records_[3].name, 'N', sizeof records_[3].name);  // no terminator
  BitmapFor(3, Bitmap(8, 8));
  records_[3].flags = 0x11;
  records_[3].bitmap = 0;
  records_[3].density = 70;
  records_[3].size = 30;
  records_[3].color[2] = 200;
  WriteWat(2, 2);
  tagUIInstanceInfo data{};
  ASSERT_EQ(LoadWatMark(3, name, path, &dm_, &data, printer_), 1);
  EXPECT_EQ(std::string(name), std::string(71, 'N'));
  EXPECT_EQ(std::string(path), WinPath("mark.bmp"));
  EXPECT_EQ(data.watTotalCount, 4);
  EXPECT_EQ(LoadWatMark(4, name, path, &dm_, &data, printer_), 0);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(LoadWatMark(-1, name, path, &dm_, &data, printer_), 0);
  // Counts beyond the 30 records are not believed.
  WriteWat(25, 1000);
  EXPECT_EQ(LoadWatMark(29, name, path, &dm_, &data, printer_), 1);
  EXPECT_EQ(data.watTotalCount, 30);
  EXPECT_EQ(LoadWatMark(30, name, path, &dm_, &data, printer_), 0);

  ASSERT_EQ(LoadExData(3, &dm_, &data, printer_), 1);
  EXPECT_EQ(PK(dm_.wmFlags), 0x13);  // a text mark
  EXPECT_EQ(PK(dm_.wmDensity), 70);
  EXPECT_EQ(PK(dm_.wmSize), 30);
  EXPECT_EQ(dm_.wmColor[2], 200);
  EXPECT_EQ(LoadExData(30, &dm_, &data, printer_), 0);
  // A file cut short is refused.
  std::string bytes = uitest::ReadFile(kv::MapPath(wat_));
  bytes.resize(bytes.size() - 1);
  std::ofstream(kv::MapPath(wat_), std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(LoadExData(3, &dm_, &data, printer_), 0);
}

TEST_F(Watermark, DevmodeFieldsAndTheMovedRectangleWrittenBack) {
  BitmapFor(1, Bitmap(64, 64));
  records_[1].bitmap = 1;
  records_[1].flags = 1;
  records_[1].size = 50;
  records_[1].position = 0;
  records_[1].density = 40;
  WriteWat(2, 0);
  dm_.wmFlags = 1;
  dm_.wmIndex = 1;
  ASSERT_EQ(ModifyWaterMark(&dm_, printer_), 1);
  EXPECT_EQ(PK(dm_.wmFlags), 1 | 4 | (1 << 8));  // a bitmap at the centre
  EXPECT_EQ(PK(dm_.wmRect[0]), 3750);
  EXPECT_EQ(PK(dm_.wmRect[3]), 7500);
  EXPECT_EQ(PK(dm_.wmRatio), 100);
  EXPECT_EQ(PK(dm_.wmDensity), 40);
  tagWATERSET stored = ReadRecord(1);
  EXPECT_EQ(PK(stored.rect[1]), 2500);
  // The same again leaves the file as it is.
  std::string before = uitest::ReadFile(kv::MapPath(wat_));
  ASSERT_EQ(ModifyWaterMark(&dm_, printer_), 1);
  EXPECT_EQ(uitest::ReadFile(kv::MapPath(wat_)), before);
}

TEST_F(Watermark, FilesAndNames) {
  std::string file = WinPath("new.wat");
  EXPECT_EQ(KVInitFile(file.c_str()), 1);
  EXPECT_TRUE(std::filesystem::exists(Native("new.wat")));
  WriteDriverFile("new.wat", "kept");
  EXPECT_EQ(KVInitFile(file.c_str()), 1);
  EXPECT_EQ(ReadDriverFile("new.wat"), "kept");
  EXPECT_EQ(KVInitFile("C:\\no\\such\\folder\\x.wat"), 0);

  char swb[KV_PATH_MAX];
  ASSERT_EQ(KV_MakeSWBFileName(uitest::kDriverName, swb, "C:\\marks\\My.Mark.bmp"), 1);
  char folder[KV_PATH_MAX];
  ASSERT_EQ(GetKVFilesPath(uitest::kDriverName, folder), 1);
  EXPECT_EQ(std::string(swb), std::string(folder) + "My.Mark.SWB");
  std::string longName(300, 'x');
  EXPECT_EQ(KV_MakeSWBFileName(uitest::kDriverName, swb, longName.c_str()), 0);
}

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
    alignas(4) BYTE dib[40 + 1024] = {};
    kv::StoreLE32(dib, c.headerSize);
    if (c.headerSize == 12) {
      kv::StoreLE16(dib + 4, 30);
      kv::StoreLE16(dib + 6, 20);
      kv::StoreLE16(dib + 10, c.bits);
    } else {
      kv::StoreLE32(dib + 4, 30);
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

}  // namespace
