// The model data files: the package files read back into the tables that
// the description gives, and damaged or missing files.
#include <type_traits>
#include "platform/base/kvmsgbox_control.h"
#include "ui/services/tests/ui_fixture.h"
#include "ui/services/tests/packed_value.h"

// A copy of a field of a packed record, for the comparisons.

namespace {

using uitest::Loaded;

// The tests here put package files, damaged copies or a user-slot file in place, load them through
// Loaded, and compare the resulting tagUIInstanceInfo field by field. A failed load is judged by
// its result and by the message boxes recorded during it. Files must be written before Loaded is
// constructed, because the load happens there.
class ModelData : public uitest::PrinterTest {};

TEST_F(ModelData, PackageFilesReadBackIntoTheDescribedTables) {
  Loaded l(printer_);
  ASSERT_TRUE(l.ok);
  const tagUIInstanceInfo& d = l.data;
  // EXPECT_EQ takes its arguments by reference, which cannot bind to a packed field, so such
  // fields go through PK.
  EXPECT_EQ(PK(d.datHeader->version), 1024);
  EXPECT_EQ(PK(d.datHeader->modelId), 0x4B560064u);
  EXPECT_EQ(PK(d.datHeader->headIdCount), 6);
  EXPECT_EQ(PK(d.datHeader->capabilities), 0x1200);
  // All seven counts are compared as one vector, so a single failure prints the whole set.
  EXPECT_EQ((std::vector<int>{d.paperCount, d.binCount, d.strIdCount, d.mediaCount, d.halftoneCount, d.medResCount,
                              d.medResIdxCount}),
            (std::vector<int>{6, 2, 5, 2, 3, 6, 12}));
  const tagDATPAPER& a4 = d.papers[0];
  EXPECT_EQ(PK(a4.id), DMPAPER_A4);
  EXPECT_EQ(PK(a4.width), 2976);
  EXPECT_EQ(PK(a4.length), 4209);
  EXPECT_EQ(PK(a4.margin2[0]), 18);
  EXPECT_EQ(PK(a4.family), 1);
  EXPECT_EQ(PK(d.papers[1].family), 2);
  EXPECT_EQ(PK(d.papers[5].id), KV_PAPER_CUSTOM);
  EXPECT_EQ(PK(d.papers[5].sourceMask), 0x5);
  EXPECT_EQ(PK(d.bins[0].id), 7);
  EXPECT_EQ(PK(d.bins[1].id), 4);
  EXPECT_EQ(PK(d.bins[0].flags), 0x100000u);
  EXPECT_EQ(PK(d.bins[1].flags), 0x2000u);
  EXPECT_EQ(PK(d.bins[0].maxPrintWidth), 2980);
  EXPECT_EQ(PK(d.media[1].mediaId), 3);
  EXPECT_EQ(PK(d.halftones[2].ditherBase), 32);
  EXPECT_EQ(PK(d.medRes[2].resolutionX), 1440);
  EXPECT_EQ(PK(d.medRes[2].flags), 0x4000u);
  EXPECT_EQ(PK(d.medResIdx[4].correctionFlags), 0x37);
  EXPECT_EQ(PK(d.medRes[4].resolutionX), 720);
  EXPECT_EQ(PK(d.medRes[4].flags), 0u);  // photo paper in one bit
  EXPECT_EQ((std::vector<int>{d.groupCount[0], d.groupCount[1], d.groupCount[2]}), (std::vector<int>{2, 2, 1}));
  // The nine slots end with four user slots, 5 to 8: the second record of the UCF file in a later
  // test lands in presets[6].
  EXPECT_EQ(PK(d.presetSlotCount), 9);
  EXPECT_STREQ(d.presets[1].Name, "Photo");
  EXPECT_EQ(PK(d.presets[4].PresetNo), 4);
  EXPECT_EQ(PK(d.presets[4].ColorMatching), 2);
  // The photo-enhance preset.
  EXPECT_EQ(PK(d.presets[4].ColorManagement), 2);
  EXPECT_EQ(PK(d.presets[4].ColorSetting), 1);
  EXPECT_EQ(PK(d.presets[4].QfxEffect), 0);  // sharpening
  EXPECT_EQ(PK(d.presets[4].QfxNoise), 1);
  EXPECT_EQ(PK(d.presets[4].QfxColorFlags), 7);
  // The fresh user slots are empty and numbered.
  EXPECT_EQ(PK(d.userPresetCount), 0);
  EXPECT_EQ(PK(d.userPaperCount), 0);
  EXPECT_EQ(PK(d.presets[6].PresetNo), 6);
  EXPECT_EQ(PK(d.presets[6].State), KV_SLOT_EMPTY);
  // User papers are numbered from 768 by slot, so slot 2 has 768 + 2 = 770.
  EXPECT_EQ(PK(d.userPapers[2].paper.id), 770);
  EXPECT_EQ(PK(d.userPapers[2].state), KV_SLOT_EMPTY);
  // The INF file is profile text.
  char text[64];
  // The default is an empty string, so a missing file, section or key fails the comparison below.
  GetPrivateProfileStringA("InkInfo", "BK", "", text, sizeof text, WinPath("kvmodel.inf").c_str());
  EXPECT_STREQ(text, "KV-B100");
  EXPECT_EQ(kv::msgbox::Count(), 0u);
}

TEST_F(ModelData, LoadsByDataFilePathWithoutAPrinter) {
  Loaded l(DataFile().c_str());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(PK(l.data.paperCount), 6);
  // Free_DatFileLib clears every table.
  Free_DatFileLib(&l.dm, &l.data);
  // The pointers must read null after the free, not keep the addresses of released tables.
  EXPECT_EQ(PK(l.data.papers), nullptr);
  EXPECT_EQ(PK(l.data.presets), nullptr);
}

TEST_F(ModelData, TruncatedOrWrongFilesFailWithTheirMessage) {
  // The good contents are read before anything is damaged; each round builds on them and puts them
  // back.
  const std::string dat = ReadDriverFile("kvmodel.dat");
  const std::string cfg = ReadDriverFile("kvmodel.cfg");
  struct Case {
    const char* what;
    std::string file, bytes, message;
  };
  std::string badDat = dat, badCfg = cfg;
  // The DAT version is a little-endian word at offset 2, so 00 04 becomes 01 04, which is 0x0401 =
  // 1025.
  badDat[2] = 0x01;  // version 1025
  // The CFG version is the first word of its file: FF 04 is 0x04FF = 1279.
  badCfg[0] = static_cast<char>(0xFF);  // version 1279
  std::string badGeometry = dat;
  // The header takes 32 bytes and the width follows the two-byte id of the first paper. All bits
  // set read as -1 in a signed field.
  kv::StoreLE32(&badGeometry[32 + 2], 0xFFFFFFFFu);  // first paper -1 dots wide
  // An empty message means that the load must fail without a box. The cut at 20 bytes ends inside
  // the 32-byte header; the cut at 200 ends inside the fourth 52-byte paper, which starts at 32 +
  // 3 * 52 = 188.
  std::vector<Case> cases = {
      {"DAT header cut", "kvmodel.dat", dat.substr(0, 20), ""},
      {"DAT table cut", "kvmodel.dat", dat.substr(0, 200), ""},
      {"DAT version", "kvmodel.dat", badDat, "Version Error of dat file. Please Install again."},
      {"paper size out of range", "kvmodel.dat", badGeometry, ""},
      {"CFG presets cut", "kvmodel.cfg", cfg.substr(0, 100), ""},
      {"CFG version", "kvmodel.cfg", badCfg, "Version Error of cfg file. Please Install again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteDriverFile(c.file, c.bytes);
    // Boxes of an earlier round would otherwise be counted in this one.
    kv::msgbox::Clear();
    {
      Loaded l(printer_);
      EXPECT_FALSE(l.ok);
    }
    auto boxes = kv::msgbox::Records();
    if (c.message.empty()) {
      EXPECT_TRUE(boxes.empty());
    } else {
      // An assertion, because boxes[0] is read next.
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(PK(boxes[0].text), PK(c.message));
      EXPECT_EQ(PK(boxes[0].caption), "Dlg DLL Message");
    }
    // Both files are restored whichever was damaged; a DAT file left broken would make the later
    // CFG cases fail for the wrong reason.
    WriteDriverFile("kvmodel.dat", dat);
    WriteDriverFile("kvmodel.cfg", cfg);
  }
}

TEST_F(ModelData, MissingDatFileIsNamed) {
  std::filesystem::remove(Native("kvmodel.dat"));
  Loaded l(printer_);
  EXPECT_FALSE(l.ok);
  auto boxes = kv::msgbox::Records();
  ASSERT_EQ(boxes.size(), 1u);
  // The box gives the Windows path, although the file was removed through its native path.
  EXPECT_EQ(PK(boxes[0].text), "File not found : " + WinPath("kvmodel.dat"));
}

TEST_F(ModelData, UserSlotsFromTheUcfFile) {
  char ucf[KV_PATH_MAX];
  ASSERT_TRUE(Get_UCFName2(printer_, ucf));
  // The name is a Windows path, while the standard library needs the native one. The folder is
  // created first because opening an ofstream does not create directories.
  std::string native = kv::MapPath(ucf);
  std::filesystem::create_directories(std::filesystem::path(native).parent_path());

  // A current file with one defined preset and one defined paper, cut
  // before the last paper slot: that slot stays empty.
  std::string bytes(2, '\0');
  // Low byte first, 00 04 is version 1024, the current layout.
  bytes[0] = 0x00;
  bytes[1] = 0x04;
  for (int i = 0; i < 4; ++i) {
    PTR_PRESETSTRUCT p{};
    // A number that fits no slot, so that the renumbering by the load shows.
    p.PresetNo = 99;
    p.State = i == 1 ? KV_SLOT_DEFINED : KV_SLOT_EMPTY;
    bytes.append(reinterpret_cast<const char*>(&p), sizeof p);
  }
  // Three records for four slots.
  for (int i = 0; i < 3; ++i) {
    PTR_USERPAPERSTRUCT u{};
    u.paper.id = static_cast<WORD>(768 + i);
    u.paper.width = 1000 + i;
    u.state = i == 0 ? KV_SLOT_DEFINED : KV_SLOT_EMPTY;
    std::snprintf(u.name, sizeof u.name, "Card %d", i);
    bytes.append(reinterpret_cast<const char*>(&u), sizeof u);
  }
  { std::ofstream(native, std::ios::binary) << bytes; }
  {
    Loaded l(printer_);
    ASSERT_TRUE(l.ok);
    // Defined slots are counted, not records: four were read and only the second is defined.
    EXPECT_EQ(PK(l.data.userPresetCount), 1);
    EXPECT_EQ(PK(l.data.presets[6].PresetNo), 6);  // renumbered
    EXPECT_EQ(PK(l.data.userPaperCount), 1);
    EXPECT_STREQ(l.data.userPapers[0].name, "Card 0");
    EXPECT_EQ(PK(l.data.userPapers[3].state), KV_SLOT_EMPTY);
    // The slot that the file does not reach keeps its default number, 768 + 3 = 771.
    EXPECT_EQ(PK(l.data.userPapers[3].paper.id), 771);
  }

  // An older file: 68-byte papers widened, names kept, word 50 zero.
  bytes.assign(2, '\0');
  bytes[0] = 0x2C;
  bytes[1] = 0x01;  // version 300
  for (int i = 0; i < 4; ++i) {
    PTR_PRESETSTRUCT p{};
    p.State = KV_SLOT_EMPTY;
    bytes.append(reinterpret_cast<const char*>(&p), sizeof p);
  }
  for (int i = 0; i < 4; ++i) {
    PTR_USERPAPERSTRUCT_300 o{};
    o.id = static_cast<WORD>(768 + i);
    // The ten old values become width, length and margins: values[0] is the width, values[1] the
    // length and values[9] the last entry of margin2. The negative width shows that the sign
    // survives the widening.
    o.values[0] = -5;
    o.values[1] = 2000;
    o.values[9] = 7;
    // The family expected below is 1, the low byte of this word.
    o.word22 = 0x0201;
    o.word24 = 0xF;
    o.word28 = 2;
    o.word32 = static_cast<WORD>(i);
    o.state = KV_SLOT_DEFINED;
    std::snprintf(o.name, sizeof o.name, "Old %d", i);
    bytes.append(reinterpret_cast<const char*>(&o), sizeof o);
  }
  { std::ofstream(native, std::ios::binary | std::ios::trunc) << bytes; }
  Loaded l(printer_);
  ASSERT_TRUE(l.ok);
  const PTR_USERPAPERSTRUCT& u = l.data.userPapers[1];
  // The id of an old record is not carried over: record 1 was written with 769 and loads as 0.
  EXPECT_EQ(PK(u.paper.id), 0);
  EXPECT_EQ(PK(u.paper.width), -5);
  EXPECT_EQ(PK(u.paper.length), 2000);
  EXPECT_EQ(PK(u.paper.margin2[3]), 7);
  EXPECT_EQ(PK(u.paper.family), 1);
  EXPECT_EQ(PK(u.paper.sourceMask), 0xF);
  EXPECT_EQ(PK(u.paper.paperType), 2);
  EXPECT_EQ(PK(u.paper.reserved50), 0);
  EXPECT_EQ(PK(u.slotNo), 1);
  EXPECT_STREQ(u.name, "Old 1");
  EXPECT_EQ(PK(l.data.userPaperCount), 4);
}

TEST_F(ModelData, FreshUserPapersCopyTheFirstPaperWithoutACustomRecord) {
  // Drop the custom paper record (the last paper) from the DAT file.
  std::string dat = ReadDriverFile("kvmodel.dat");
  // The sixth record occupies bytes 32 + 5 * 52 = 292 to 343; what follows moves up to close the
  // gap.
  std::string cut = dat.substr(0, 32 + 5 * 52) + dat.substr(32 + 6 * 52);
  // The paper count in the header must fall from 6 to 5 with the record, or the bytes of the next
  // table would be read as a paper.
  cut[8] = 5;
  WriteDriverFile("kvmodel.dat", cut);
  Loaded l(printer_);
  ASSERT_TRUE(l.ok);
  // 2976 is the width of the A4 record, the first paper; the id is still the slot's own, 768.
  EXPECT_EQ(PK(l.data.userPapers[0].paper.width), 2976);
  EXPECT_EQ(PK(l.data.userPapers[0].paper.id), 768);
}

}  // namespace
