// The KVDD item interface: get, range and set of every item on the sample
// model (with preset keys given for the tests), failing sets that leave
// the devmode as it was, the levels, the string item.
#include <cstdint>
#include <type_traits>

#include "ui/services/kvitems.h"
#include "ui/services/tests/ui_fixture.h"
#include "ui/services/tests/packed_value.h"

namespace {

using uitest::PrinterTest;

constexpr size_t kDevmodeAt = 1024;

// The caller's handle record with the devmode inside it.
struct Handle {
  std::vector<BYTE> bytes = std::vector<BYTE>(kDevmodeAt + sizeof(tagKVDEVMODE), 0);
  tag_KVDM_Info* info() { return reinterpret_cast<tag_KVDM_Info*>(bytes.data()); }
  tagKVDEVMODE* dm() { return reinterpret_cast<tagKVDEVMODE*>(bytes.data() + kDevmodeAt); }
  std::vector<BYTE> Devmode() { return std::vector<BYTE>(bytes.begin() + kDevmodeAt, bytes.end()); }
};

LPVOID V(intptr_t value) { return reinterpret_cast<LPVOID>(value); }
template <typename T>
void Put(std::vector<BYTE>* r, size_t at, T v) {
  std::memcpy(r->data() + at, &v, sizeof v);
}
template <typename T>
T Get(const std::vector<BYTE>& r, size_t at) {
  T v;
  std::memcpy(&v, r.data() + at, sizeof v);
  return v;
}

class Items : public PrinterTest {
 protected:
  void SetUp() override {
    PrinterTest::SetUp();
    // Keys of the built-in presets: Text 3 and Photo 2 in the automatic
    // group, Fine and Black 1 in the custom group, Vivid 9 in the photo
    // group.
    std::string cfg = ReadDriverFile("kvmodel.cfg");
    const WORD autoKeys[5] = {3, 2, 0, 0, 0}, groupKeys[5] = {0, 0, 1, 1, 9};
    for (int i = 0; i < 5; ++i) {
      auto* p = reinterpret_cast<PTR_PRESETSTRUCT*>(cfg.data() + sizeof(tagCFGHEADER) + i * sizeof(PTR_PRESETSTRUCT));
      p->AutoKey = autoKeys[i];
      p->GroupKey = groupKeys[i];
    }
    WriteDriverFile("kvmodel.cfg", cfg);
    std::snprintf(handle_.info()->printerName, sizeof handle_.info()->printerName, "%s", name_.c_str());
    std::snprintf(handle_.info()->driverInfo, sizeof handle_.info()->driverInfo, "KV driver 4.00");
    handle_.info()->devmodeOffset = kDevmodeAt;
    kv::locale::SetMeasure(0);  // a metric user: A4
    ASSERT_EQ(KVGetDefDevmode(handle_.dm(), printer_), 1);
  }
  // Source flags of the manual feed (source index 1) in the DAT file.
  void SetManualFeedFlags(DWORD flags) {
    std::string dat = ReadDriverFile("kvmodel.dat");
    std::memcpy(dat.data() + sizeof(tagDATHEADER) + 6 * sizeof(tagDATPAPER) + sizeof(tagDATBIN) + 2, &flags, 4);
    WriteDriverFile("kvmodel.dat", dat);
  }
  LONG GetData(DWORD item, LPVOID data) { return KVDD_GetData(handle_.info(), item, data); }
  LONG GetRange(DWORD item, LPVOID data) { return KVDD_GetRange(handle_.info(), item, data); }
  // A set that must fail and leave the devmode as it was.
  void SetFails(DWORD item, LPVOID data, LONG result) {
    std::vector<BYTE> before = handle_.Devmode();
    EXPECT_EQ(KVDD_SetData(handle_.info(), item, data), result) << item;
    EXPECT_TRUE(handle_.Devmode() == before) << item;
  }
  LONG Set(DWORD item, LPVOID data) { return KVDD_SetData(handle_.info(), item, data); }

  Handle handle_;
};

TEST_F(Items, LevelsAndItemsThatDoNotExist) {
  const std::pair<DWORD, LONG> levels[] = {
      {10, 2},  {20, 1},  {30, 2},  {40, 2},  {50, 2},  {60, 2},  {70, 2},  {80, 3},  {200, 3}, {201, 3},
      {202, -1}, {203, 2}, {204, 2}, {205, 3}, {206, 3}, {207, -1}, {208, -1}, {209, -1}, {210, 2}, {211, 3},
      {212, 3}, {213, 3}, {214, 3}, {215, 3}, {0, -1},   {216, -1}, {1000, -1}};
  for (const auto& [item, level] : levels) EXPECT_EQ(KVDD_GetCmdLevel(nullptr, item), level) << item;
  WORD word = 0;
  for (DWORD item : {202u, 207u, 208u, 209u, 1u, 99u}) {
    EXPECT_EQ(GetData(item, &word), KVDD_UNSUPPORTED) << item;
    EXPECT_EQ(GetRange(item, &word), KVDD_UNSUPPORTED) << item;
    EXPECT_EQ(Set(item, &word), KVDD_UNSUPPORTED) << item;
  }
  // A printer that does not open, a missing handle or record.
  EXPECT_EQ(KVDD_GetData(nullptr, 10, &word), KVDD_NO_PRINTER);
  EXPECT_EQ(GetData(30, nullptr), KVDD_BAD_VALUE);
  std::strcpy(handle_.info()->printerName, "No Such Printer");
  EXPECT_EQ(GetData(10, &word), KVDD_NO_PRINTER);
  SetFails(10, V(5), KVDD_NO_PRINTER);
}

TEST_F(Items, DriverInformationAndTheOriginalDevmode) {
  tag_KVDM_DriverInfo info{};
  EXPECT_EQ(KVDD_GetDrivInfo(nullptr, &info), 0);
  EXPECT_EQ(KVDD_GetDrivInfo(handle_.info(), nullptr), 34);
  EXPECT_EQ(KVDD_GetDrivInfo(handle_.info(), &info), 34);
  EXPECT_EQ(info.size, 48);
  EXPECT_STREQ(info.text, "KV driver 4.00");
  alignas(8) tagKVDEVMODE original{}, defaults{};
  ASSERT_TRUE(KVDD_GetOrgDevMode(handle_.info(), KVPublic(&original)));
  ASSERT_EQ(KVGetDefDevmode(&defaults, printer_), 1);
  // The defaults without the device name.
  std::memset(defaults.dm.dmDeviceName, 0, sizeof defaults.dm.dmDeviceName);
  EXPECT_EQ(std::memcmp(&original, &defaults, sizeof original), 0);
  std::strcpy(handle_.info()->printerName, "No Such Printer");
  EXPECT_FALSE(KVDD_GetOrgDevMode(handle_.info(), KVPublic(&original)));
}

TEST_F(Items, CopiesOrientationColour) {
  WORD w = 0;
  ASSERT_EQ(GetData(10, &w), 0);
  EXPECT_EQ(w, 1);
  ASSERT_EQ(GetRange(10, &w), 0);
  EXPECT_EQ(w, 9999);
  EXPECT_EQ(Set(10, V(12000)), 0);  // no range test
  EXPECT_EQ(PK(handle_.dm()->dm.dmCopies), 12000);
  EXPECT_EQ(GetRange(20, &w), KVDD_UNSUPPORTED);
  EXPECT_EQ(Set(20, V(2)), 0);
  ASSERT_EQ(GetData(20, &w), 0);
  EXPECT_EQ(w, 2);
  SetFails(20, V(3), KVDD_BAD_VALUE);
  ASSERT_EQ(GetData(50, &w), 0);
  EXPECT_EQ(w, 2);
  ASSERT_EQ(GetRange(50, &w), 0);
  EXPECT_EQ(w, 2);
  SetFails(50, V(1), KVDD_UNSUPPORTED);
}

TEST_F(Items, PaperInBothFormsWithItsRangeAndSet) {
  std::vector<BYTE> a(14), b(36);
  ASSERT_EQ(GetData(30, a.data()), 0);
  // A4: 2976 x 4209 dots, margins of 42 dots.
  const WORD want[7] = {2100, 2970, 2040, 2910, 30, 30, 9};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Get<WORD>(a, 2 * i), want[i]) << i;
  ASSERT_EQ(GetData(203, b.data()), 0);
  EXPECT_EQ(Get<LONG>(b, 0), 1);
  EXPECT_EQ(Get<LONG>(b, 4), 36);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Get<LONG>(b, 8 + 4 * i), want[i]) << i;
  // A custom size beyond 0x7FFF tenths: capped in the 16-bit form only.
  handle_.dm()->dm.dmPaperSize = KV_PAPER_CUSTOM;
  handle_.dm()->userPaperUnit = 1;
  handle_.dm()->userPaperWidth = 40000;
  handle_.dm()->userPaperLength = 3000;
  ASSERT_EQ(GetData(30, a.data()), 0);
  EXPECT_EQ(Get<WORD>(a, 0), 0x7FFF);
  ASSERT_EQ(GetData(203, b.data()), 0);
  EXPECT_EQ(Get<LONG>(b, 8), 40000);
  ASSERT_EQ(KVGetDefDevmode(handle_.dm(), printer_), 1);

  // The range: the papers of the sheet feeder and its custom sizes.
  WORD list[16] = {};
  std::vector<BYTE> ra(18, 0xEE);
  Put<WORD*>(&ra, 10, nullptr);
  ASSERT_EQ(GetRange(30, ra.data()), 0);
  EXPECT_EQ(Get<WORD>(ra, 8), 6);
  EXPECT_EQ(Get<WORD>(ra, 0), 0xEEEE);  // no list: the sizes are not written
  Put<WORD*>(&ra, 10, list);
  // The range reads the custom sizes with the custom paper in the devmode,
  // and leaves it as it was.
  const std::vector<BYTE> before = handle_.Devmode();
  ASSERT_EQ(GetRange(30, ra.data()), 0);
  EXPECT_TRUE(handle_.Devmode() == before);
  EXPECT_EQ((std::vector<WORD>(list, list + 6)), (std::vector<WORD>{9, 1, 5, 11, 13, 256}));
  EXPECT_EQ((std::vector<WORD>{Get<WORD>(ra, 0), Get<WORD>(ra, 2), Get<WORD>(ra, 4), Get<WORD>(ra, 6)}),
            (std::vector<WORD>{2159, 3556, 890, 1270}));
  std::vector<BYTE> rb(36, 0xEE);
  Put<WORD*>(&rb, 28, list);
  ASSERT_EQ(GetRange(203, rb.data()), 0);
  EXPECT_EQ(Get<LONG>(rb, 0), static_cast<LONG>(0xEEEEEEEE));  // untouched
  EXPECT_EQ((std::vector<LONG>{Get<LONG>(rb, 8), Get<LONG>(rb, 12), Get<LONG>(rb, 16), Get<LONG>(rb, 20), Get<LONG>(rb, 24)}),
            (std::vector<LONG>{2159, 3556, 890, 1270, 6}));
  EXPECT_EQ(PK(handle_.dm()->dm.dmPaperSize), DMPAPER_A4);

  // Sets: a paper of the source, a custom size inside and outside the limits.
  std::vector<BYTE> sa(6);
  Put<WORD>(&sa, 4, 11);  // A5
  ASSERT_EQ(Set(30, sa.data()), 0);
  EXPECT_EQ(PK(handle_.dm()->dm.dmPaperSize), 11);
  EXPECT_EQ(PK(handle_.dm()->paperIndex), 3);
  EXPECT_EQ(PK(handle_.dm()->paperWidthDots), 2098);
  Put<SHORT>(&sa, 0, 1000);
  Put<SHORT>(&sa, 2, 2000);
  Put<WORD>(&sa, 4, 256);
  ASSERT_EQ(Set(30, sa.data()), 0);
  EXPECT_EQ(PK(handle_.dm()->dm.dmPaperSize), 256);
  EXPECT_EQ(PK(handle_.dm()->userPaperUnit) & 7, 1u);
  EXPECT_EQ(PK(handle_.dm()->paperWidthDots), 1000 * 360 / 254);
  EXPECT_EQ(PK(handle_.dm()->dm.dmPaperLength), 2000);
  Put<SHORT>(&sa, 0, 500);  // below the sheet feeder's 89 mm
  SetFails(30, sa.data(), KVDD_BAD_VALUE);
  Put<WORD>(&sa, 4, 999);
  SetFails(30, sa.data(), KVDD_BAD_VALUE);
  std::vector<BYTE> sb(20);
  Put<LONG>(&sb, 0, 1);
  Put<LONG>(&sb, 4, 20);
  Put<LONG>(&sb, 8, 1500);
  Put<LONG>(&sb, 12, 2500);
  Put<SHORT>(&sb, 16, 256);
  ASSERT_EQ(Set(203, sb.data()), 0);
  EXPECT_EQ(PK(handle_.dm()->userPaperWidth), 1500);
  Put<LONG>(&sb, 12, 40000);  // longer than the source takes
  SetFails(203, sb.data(), KVDD_BAD_VALUE);
  Put<LONG>(&sb, 4, 24);
  SetFails(203, sb.data(), KVDD_BAD_VALUE);
}

TEST_F(Items, SourceAndTheSourcesRules) {
  WORD w = 0;
  ASSERT_EQ(GetData(40, &w), 0);
  EXPECT_EQ(w, 7);
  WORD list[4] = {};
  std::vector<BYTE> r(12);
  Put<WORD*>(&r, 4, list);
  ASSERT_EQ(GetRange(40, r.data()), 0);
  EXPECT_EQ(Get<WORD>(r, 0), 2);
  EXPECT_EQ(Get<WORD>(r, 2), 2);
  EXPECT_EQ(list[0], 7);
  EXPECT_EQ(list[1], 4);
  handle_.dm()->outputFlags = 1;
  handle_.dm()->dm.dmCollate = 1;
  ASSERT_EQ(Set(40, V(4)), 0);
  EXPECT_EQ(PK(handle_.dm()->binIndex), 1);
  EXPECT_EQ(PK(handle_.dm()->outputFlags), 0);  // the manual feed takes no output paper
  EXPECT_EQ(PK(handle_.dm()->dm.dmCollate), 0);
  EXPECT_EQ(PK(handle_.dm()->dm.dmPaperSize), DMPAPER_A4);
  SetFails(40, V(99), KVDD_BAD_VALUE);
  handle_.dm()->dm.dmDefaultSource = 7;
  EXPECT_EQ(ChangeSourceAPI(handle_.dm(), printer_), 0);
  EXPECT_EQ(PK(handle_.dm()->binIndex), 0);
  handle_.dm()->dm.dmDefaultSource = 99;
  EXPECT_EQ(ChangeSourceAPI(handle_.dm(), printer_), KVDD_BAD_VALUE);
  handle_.dm()->dm.dmDefaultSource = 7;
  WORD ids[8] = {};
  EXPECT_EQ(Get_PhyPaperIndexs(handle_.dm(), ids, printer_), 6);
  EXPECT_EQ(Get_PhyPaperIndexs(handle_.dm(), nullptr, nullptr), 0);

  // The item rules of a source's flags, in a table.
  struct Case {
    DWORD flags;
    LONG marginMode;
    SHORT collate;
    WORD sourceOption, sourceFlagBits;  // bits 0, 1 and 4 of sourceFlags
  } cases[] = {
      {0x100, 2, 0, 0, 0x10}, {0x200, 1, 0, 0, 0x10}, {0x1, 1, 1, 0, 0x10},  {0x2, 1, 0, 0, 0x10},
      {0x10, 1, 0, 1, 0x10},  {0x4000, 1, 0, 0, 0x11}, {0x40000, 1, 0, 0, 0x12}, {0x20000, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    alignas(8) tagKVDEVMODE dm = *handle_.dm();
    tagUIInstanceInfo data{};
    ASSERT_EQ(Get_DatFileLib(&dm, &data, printer_, nullptr), 1);
    data.bins[0].flags = c.flags;
    dm.binIndex = 0;
    dm.marginMode = 1;
    dm.sourceOption = 0;
    dm.dm.dmCollate = 1;
    dm.sourceFlags = 0x10;
    CheckBinAPI(&dm, &data);
    Free_DatFileLib(&dm, &data);
    EXPECT_EQ(PK(dm.marginMode), c.marginMode) << std::hex << c.flags;
    EXPECT_EQ(PK(dm.dm.dmCollate), c.collate) << std::hex << c.flags;
    EXPECT_EQ(PK(dm.sourceOption), c.sourceOption) << std::hex << c.flags;
    EXPECT_EQ(PK(dm.sourceFlags) & 0x13, c.sourceFlagBits) << std::hex << c.flags;
  }
}

TEST_F(Items, MarginsAndSourceOptions) {
  WORD w = 0;
  ASSERT_EQ(GetData(80, &w), 0);
  EXPECT_EQ(w, 0);
  ASSERT_EQ(GetRange(80, &w), 0);
  EXPECT_EQ(w, 1);
  ASSERT_EQ(Set(80, V(1)), 0);
  EXPECT_EQ(PK(handle_.dm()->marginMode), 2);
  handle_.dm()->marginMode = 3;
  SetFails(80, V(0), KVDD_BAD_VALUE);
  handle_.dm()->marginMode = 1;
  // A source that forces symmetric margins.
  SetManualFeedFlags(0x2000 | 0x300);
  handle_.dm()->dm.dmDefaultSource = 4;
  handle_.dm()->binIndex = 1;
  SetFails(80, V(0), KVDD_BAD_VALUE);
  ASSERT_EQ(Set(80, V(1)), 0);
  ASSERT_EQ(GetData(80, &w), 0);
  EXPECT_EQ(w, 1);
  SetManualFeedFlags(0x2000 | 0x400);
  ASSERT_EQ(GetRange(80, &w), 0);
  EXPECT_EQ(w, 0);
  SetManualFeedFlags(0x2000 | 0x500);
  EXPECT_EQ(GetData(80, &w), KVDD_UNSUPPORTED);
  handle_.dm()->dm.dmDefaultSource = 7;
  handle_.dm()->binIndex = 0;

  // 204: margin options; the model has no second margin set (capability 4).
  std::vector<BYTE> r(12);
  Put<LONG>(&r, 8, 0x100);
  ASSERT_EQ(GetData(204, r.data()), 0);
  EXPECT_EQ(Get<LONG>(r, 0), 1);
  EXPECT_EQ(Get<LONG>(r, 4), 12);
  EXPECT_EQ(Get<LONG>(r, 8), 0x100 | 1);  // other bits kept
  ASSERT_EQ(GetRange(204, r.data()), 0);
  EXPECT_EQ(Get<LONG>(r, 8) & 3, 1);
  Put<LONG>(&r, 8, 2);
  SetFails(204, r.data(), KVDD_BAD_VALUE);
  Put<LONG>(&r, 8, 1);
  handle_.dm()->marginMode = 1;
  ASSERT_EQ(Set(204, r.data()), 0);
  EXPECT_EQ(PK(handle_.dm()->marginMode), 2);
  Put<LONG>(&r, 4, 16);
  SetFails(204, r.data(), KVDD_BAD_VALUE);

  // 205: source options only where the source prints without top and
  // bottom margins.
  std::vector<BYTE> s(12);
  Put<LONG>(&s, 0, 1);
  Put<LONG>(&s, 4, 12);
  ASSERT_EQ(GetRange(205, s.data()), 0);
  EXPECT_EQ(Get<LONG>(s, 8) & 3, 0);
  handle_.dm()->sourceFlags = 1;
  Put<LONG>(&s, 8, 1);
  ASSERT_EQ(Set(205, s.data()), 0);
  EXPECT_EQ(PK(handle_.dm()->sourceFlags), 0x281);
  Put<LONG>(&s, 8, 2);
  ASSERT_EQ(Set(205, s.data()), 0);
  EXPECT_EQ(PK(handle_.dm()->sourceFlags), 0x101);
  ASSERT_EQ(GetData(205, s.data()), 0);
  EXPECT_EQ(Get<LONG>(s, 8) & 3, 2);
  Put<LONG>(&s, 8, 0);
  ASSERT_EQ(Set(205, s.data()), 0);
  EXPECT_EQ(PK(handle_.dm()->sourceFlags), 1);

  // 210: the source option, refused by a source of order flag 0x40.
  ASSERT_EQ(Set(210, V(1)), 0);
  ASSERT_EQ(GetData(210, &w), 0);
  EXPECT_EQ(w, 1);
  SetManualFeedFlags(0x2000 | 0x40);
  handle_.dm()->dm.dmDefaultSource = 4;
  handle_.dm()->binIndex = 1;
  ASSERT_EQ(GetRange(210, &w), 0);
  EXPECT_EQ(w, 0);
  SetFails(210, V(1), KVDD_BAD_VALUE);
  EXPECT_EQ(Set(210, V(0)), 0);
}

TEST_F(Items, PresetsMediaAndColour) {
  WORD w = 0;
  ASSERT_EQ(GetData(60, &w), 0);
  EXPECT_EQ(w, 1);  // plain paper
  WORD list[8] = {};
  std::vector<BYTE> r(12);
  Put<WORD*>(&r, 4, list);
  ASSERT_EQ(GetRange(60, r.data()), 0);
  EXPECT_EQ(Get<WORD>(r, 0), 2);
  EXPECT_EQ(list[1], 3);
  SetFails(60, V(1), KVDD_UNSUPPORTED);

  // 70: the automatic presets (Text key 3 on plain paper, Photo key 2 on
  // photo paper).
  std::vector<BYTE> p(8);
  ASSERT_EQ(GetData(70, p.data()), 0);
  EXPECT_EQ((std::vector<SHORT>{Get<SHORT>(p, 0), Get<SHORT>(p, 2), Get<SHORT>(p, 4), Get<SHORT>(p, 6)}),
            (std::vector<SHORT>{1, 3, 1, 2}));
  ASSERT_EQ(GetRange(70, &w), 0);
  EXPECT_EQ(w, 3);
  auto preset = [&](SHORT kind, SHORT key, SHORT media, SHORT colour) {
    Put<SHORT>(&p, 0, kind);
    Put<SHORT>(&p, 2, key);
    Put<SHORT>(&p, 4, media);
    Put<SHORT>(&p, 6, colour);
    return p.data();
  };
  // Key 3 on photo paper has no preset: the one of key 2 is taken.
  ASSERT_EQ(Set(70, preset(1, 3, 3, 2)), 0);
  EXPECT_STREQ(handle_.dm()->preset.Name, "Photo");
  EXPECT_EQ(PK(handle_.dm()->resolutionX), 1440);
  EXPECT_EQ(PK(handle_.dm()->dm.dmPrintQuality), 1440);
  EXPECT_EQ(PK(handle_.dm()->mediaId), 3);
  EXPECT_EQ(PK(handle_.dm()->presetGroup), 1);
  ASSERT_EQ(Set(70, preset(1, 1, 1, 2)), 0);  // no key 1: the first of the media
  EXPECT_STREQ(handle_.dm()->preset.Name, "Text");
  SetFails(70, preset(1, 2, 1, 1), KVDD_NO_PRINTER);  // no black automatic preset
  SetFails(70, preset(1, 4, 1, 2), KVDD_BAD_VALUE);   // beyond the largest key
  SetFails(70, preset(1, 2, 1, 3), KVDD_BAD_VALUE);
  SetFails(70, preset(1, 2, 99, 2), KVDD_BAD_VALUE);
  SetFails(70, preset(7, 2, 1, 2), KVDD_BAD_VALUE);
  ASSERT_EQ(Set(70, preset(0, 0, 0, 0)), 0);
  EXPECT_EQ(PK(handle_.dm()->preset.PresetNo), KV_PRESET_CUSTOM);
  EXPECT_EQ(PK(handle_.dm()->presetGroup), 2);

  // 200: the photo group's choice of media.
  std::vector<BYTE> g(16);
  Put<WORD*>(&g, 8, list);
  ASSERT_EQ(GetRange(200, g.data()), 0);
  EXPECT_EQ(Get<WORD>(g, 0), 1);
  EXPECT_EQ(list[0], 3);
  std::vector<BYTE> c(4);
  Put<WORD>(&c, 0, 1);
  Put<WORD>(&c, 2, 3);
  ASSERT_EQ(Set(200, c.data()), 0);
  EXPECT_STREQ(handle_.dm()->preset.Name, "Vivid");
  EXPECT_EQ(PK(handle_.dm()->presetGroup), 3);
  std::vector<BYTE> got(6);
  ASSERT_EQ(GetData(200, got.data()), 0);
  EXPECT_EQ(Get<WORD>(got, 2), 3);
  Put<WORD>(&c, 2, 1);
  SetFails(200, c.data(), KVDD_NO_PRINTER);
  Put<WORD>(&c, 0, 2);
  SetFails(200, c.data(), KVDD_BAD_VALUE);

  // 214: the presets of groups 2 and 3 by kind, key and media.
  std::vector<BYTE> q(32);
  Put<LONG>(&q, 8, 2);
  Put<SHORT>(&q, 12, 1);
  Put<WORD*>(&q, 24, list);
  ASSERT_EQ(GetRange(214, q.data()), 0);
  EXPECT_EQ(Get<LONG>(q, 16), 1);
  EXPECT_EQ(list[0], 1);
  Put<LONG>(&q, 8, 3);
  EXPECT_EQ(GetRange(214, q.data()), KVDD_BAD_VALUE);
  std::vector<BYTE> choice(20);
  Put<LONG>(&choice, 0, 1);
  Put<LONG>(&choice, 4, 20);
  Put<LONG>(&choice, 8, 1);
  Put<LONG>(&choice, 12, 1);
  Put<SHORT>(&choice, 16, 1);
  ASSERT_EQ(Set(214, choice.data()), 0);
  EXPECT_STREQ(handle_.dm()->preset.Name, "Black");
  EXPECT_EQ(PK(handle_.dm()->dm.dmColor), 1);
  EXPECT_EQ(PK(handle_.dm()->presetGroup), 2);
  std::vector<BYTE> info(20);
  ASSERT_EQ(GetData(214, info.data()), 0);
  EXPECT_EQ(Get<LONG>(info, 8), 1);
  Put<LONG>(&choice, 12, 3);
  SetFails(214, choice.data(), KVDD_BAD_VALUE);

  // 206: the whole preset.
  PTR_PRESETSTRUCT copy{};
  std::vector<BYTE> whole(KVDM_PRESET_RECORD_SIZE);
  Put<PTR_PRESETSTRUCT*>(&whole, 12, &copy);
  ASSERT_EQ(GetData(206, whole.data()), 0);
  EXPECT_EQ(Get<LONG>(whole, 0), 1024);
  EXPECT_EQ(Get<LONG>(whole, 8), 86);
  EXPECT_STREQ(copy.Name, "Black");
  copy.Color = 1;
  copy.MedResIndex = 2;
  ASSERT_EQ(Set(206, whole.data()), 0);
  EXPECT_EQ(PK(handle_.dm()->preset.PresetNo), KV_PRESET_CUSTOM);
  EXPECT_EQ(PK(handle_.dm()->dm.dmColor), 2);
  EXPECT_EQ(PK(handle_.dm()->resolutionX), 1440);
  copy.MedResIndex = 99;
  SetFails(206, whole.data(), KVDD_BAD_VALUE);
  Put<LONG>(&whole, 4, 16);
  SetFails(206, whole.data(), KVDD_BAD_VALUE);
}

TEST_F(Items, ColourSettingsAndPresetOptions) {
  // 201: colour-matching modes of the colour entry (correction 0x17, and 3
  // for colour).
  WORD list[8] = {};
  std::vector<BYTE> r(12);
  Put<WORD*>(&r, 4, list);
  ASSERT_EQ(GetRange(201, r.data()), 0);
  ASSERT_EQ(Get<WORD>(r, 0), 5);
  for (WORD m = 0; m < 5; ++m) EXPECT_EQ(list[m], m);
  ASSERT_EQ(Set(201, V(4)), 0);
  EXPECT_EQ(PK(handle_.dm()->preset.ColorMatching), 4);
  EXPECT_EQ(PK(handle_.dm()->preset.PresetNo), KV_PRESET_CUSTOM);
  ASSERT_EQ(KVGetDefDevmode(handle_.dm(), printer_), 1);
  std::vector<BYTE> before = handle_.Devmode();
  EXPECT_EQ(Set(201, V(5)), 0);  // a mode the entry does not allow changes nothing
  EXPECT_TRUE(handle_.Devmode() == before);
  handle_.dm()->preset.ColorManagement = 1;
  ASSERT_EQ(GetRange(201, r.data()), 0);
  EXPECT_EQ(Get<WORD>(r, 0), 0);
  SetFails(201, V(4), KVDD_BAD_VALUE);
  handle_.dm()->preset.ColorManagement = 0;

  // 211: the colour settings record.
  std::vector<BYTE> s(28);
  ASSERT_EQ(GetData(211, s.data()), 0);
  EXPECT_EQ(Get<LONG>(s, 4), 28);
  Put<LONG>(&s, 8, 123);
  Put<DWORD>(&s, 24, 7);
  ASSERT_EQ(Set(211, s.data()), 0);
  EXPECT_EQ(PK(handle_.dm()->preset.ColorManagement), 2);
  EXPECT_EQ(Get<LONG>(handle_.Devmode(), 266), 123);
  EXPECT_EQ(Get<WORD>(handle_.Devmode(), 282), 7);
  Put<DWORD>(&s, 0, 99);
  SetFails(211, s.data(), KVDD_BAD_VALUE);

  // 212: option bit 2 where the colour entry allows it.
  WORD w = 9;
  ASSERT_EQ(GetRange(212, &w), 0);
  EXPECT_EQ(w, 1);
  ASSERT_EQ(Set(212, V(1)), 0);
  ASSERT_EQ(GetData(212, &w), 0);
  EXPECT_EQ(w, 1);
  SetFails(212, V(2), KVDD_BAD_VALUE);

  // 215: option bit 0 of byte 284 needs colour setting 2 or more.
  ASSERT_EQ(GetRange(215, &w), 0);
  EXPECT_EQ(w, 0);
  SetFails(215, V(1), KVDD_BAD_VALUE);
  handle_.dm()->preset.ColorSetting = 2;
  handle_.dm()->preset.ColorManagement = 0;
  ASSERT_EQ(Set(215, V(1)), 0);
  ASSERT_EQ(GetData(215, &w), 0);
  EXPECT_EQ(w, 1);
  handle_.dm()->preset.ColorManagement = 2;
  SetFails(215, V(1), KVDD_BAD_VALUE);
  EXPECT_EQ(Set(215, V(0)), 0);
  SetFails(215, V(5), KVDD_BAD_VALUE);
}

TEST_F(Items, Strings) {
  char text[KV_PATH_MAX];
  tagKVDM_STRING_1 s{};
  s.version = 1;
  s.size = KVDM_STRING_SIZE;
  s.text = text;
  struct Case {
    LONG kind, id;
    LONG result;
    std::string text;
  } cases[] = {
      {1, 9, 0, "A4 210 x 297 mm"},
      {2, 7, 0, "Sheet feeder"},
      {3, 1, 0, "Plain paper"},
      {4, 0, 0, WinPath("kvhelp.hlp")},
      {2, 99, KVDD_BAD_VALUE, ""},
      {3, 99, KVDD_BAD_VALUE, ""},
      {9, 0, KVDD_BAD_VALUE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.id));
    s.kind = c.kind;
    s.identifier = c.id;
    std::memset(text, 0, sizeof text);
    s.length = -1;
    EXPECT_EQ(GetData(213, &s), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(std::string(text), c.text);
    EXPECT_EQ(s.length, static_cast<LONG>(c.text.size()));
  }
  // The temporary folder: the user's choice when it is a writable folder.
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  s.kind = 5;
  ASSERT_EQ(GetData(213, &s), 0);
  EXPECT_STREQ(text, temp);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KAVRO\\PRINTER\\KV InkJet 100", 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  CreateDirectoryA("C:\\Chosen", nullptr);
  RegSetValueExA(key, "TempFilePath", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\Chosen"), 10);
  ASSERT_EQ(GetData(213, &s), 0);
  EXPECT_STREQ(text, "C:\\Chosen");
  // A folder that is not there, or a file.
  RegSetValueExA(key, "TempFilePath", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\Missing"), 11);
  ASSERT_EQ(GetData(213, &s), 0);
  EXPECT_STREQ(text, temp);
  HANDLE file = CreateFileA("C:\\Chosen\\file", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  CloseHandle(file);
  RegSetValueExA(key, "TempFilePath", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\Chosen\\file"), 15);
  ASSERT_EQ(GetData(213, &s), 0);
  EXPECT_STREQ(text, temp);
  RegCloseKey(key);
  // Only the length; a record of another version or size.
  s.kind = 1;
  s.identifier = 9;
  s.text = nullptr;
  ASSERT_EQ(GetData(213, &s), 0);
  EXPECT_EQ(s.length, 15);
  s.size = 24;
  EXPECT_EQ(GetData(213, &s), KVDD_BAD_VALUE);
  EXPECT_EQ(GetRange(213, &s), KVDD_UNSUPPORTED);
  SetFails(213, &s, KVDD_UNSUPPORTED);
}

}  // namespace
