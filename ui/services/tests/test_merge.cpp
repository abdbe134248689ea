// The merge of devmodes from outside into a valid ink-jet devmode: public
// fields taken and refused, private parts of this and other drivers, other
// versions and short or oversized records, hostile indexes, the paper,
// source, duplex, colour and poster rules, idempotence, and the rule sets
// on their own.
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/base/kvtime_control.h"
#include "platform/testing/kvtest_modules.h"
#include "ui/services/tests/ui_fixture.h"
#include "ui/services/tests/packed_value.h"

namespace {

// An application's devmode in a buffer of exactly the size it gives.
struct AppDevmode {
  // The buffer has at least 72 bytes even when the record claims fewer, because the constructor
  // writes the members up to dmDriverExtra, which ends at byte 72.
  std::vector<BYTE> bytes;
  AppDevmode(WORD size, WORD extra) : bytes(std::max<size_t>(size_t{size} + extra, 72)) {
    DEVMODEW* p = pub();
    p->dmSpecVersion = 0x401;
    p->dmDriverVersion = 0x123;
    p->dmSize = size;
    p->dmDriverExtra = extra;
  }
  DEVMODEW* pub() { return reinterpret_cast<DEVMODEW*>(bytes.data()); }
  // The view may be wider than the buffer. Code that receives it has to go by dmSize and
  // dmDriverExtra before it reads any further.
  tagKVDEVMODE* kv() { return reinterpret_cast<tagKVDEVMODE*>(bytes.data()); }
  // A write that would pass the end is dropped, so the same calls serve short records. With 80
  // bytes, dmOrientation at 76 is stored, while dmCopies at 86 is not.
  void Set(size_t offset, SHORT v) {
    if (offset + 2 <= bytes.size()) kv::StoreLE16(bytes.data() + offset, static_cast<WORD>(v));
  }
  // dmFields takes bytes 72 to 75, so a record cut at 74 keeps no field bits at all.
  void Fields(DWORD f) {
    if (offsetof(DEVMODEW, dmFields) + 4 <= bytes.size()) kv::StoreLE32(bytes.data() + offsetof(DEVMODEW, dmFields), f);
  }
};

// The fixture takes the printer's default devmode once per test. MergeInto merges a source into a
// copy of it, so what differs from defaults_ afterwards is the work of that single merge.
class Merge : public uitest::PrinterTest {
 protected:
  void SetUp() override {
    uitest::PrinterTest::SetUp();
    // The measure is set to metric before the defaults are taken; the custom sizes below are
    // expected in 0.1 mm.
    kv::locale::SetMeasure(0);
    ASSERT_EQ(KVGetDefDevmode(&defaults_, printer_), 1);
  }
  // Merges into a fresh copy of the defaults.
  tagKVDEVMODE MergeInto(tagKVDEVMODE* src, INT expect = 1) {
    alignas(8) tagKVDEVMODE dst = defaults_;
    // EXPECT and not ASSERT: the fatal form returns without a value, which a function with a
    // result does not allow.
    EXPECT_EQ(KVMergeDevMode(&dst, src, printer_), expect);
    return dst;
  }
  // A devmode of this driver and of the current form, from the defaults.
  tagKVDEVMODE Own() { return defaults_; }
  // Changes bytes of the DAT file of the driver folder.
  void PatchDat(size_t offset, const void* bytes, size_t n) {
    std::string dat = ReadDriverFile("kvmodel.dat");
    // Keeps the copy below inside the string. A failure leaves just this helper, and the calling
    // test goes on with the unpatched file.
    ASSERT_LE(offset + n, dat.size());
    std::memcpy(dat.data() + offset, bytes, n);
    WriteDriverFile("kvmodel.dat", dat);
  }
  // Offset of source record k in the sample DAT file (six papers).
  static size_t BinOffset(int k) { return 32 + 6 * sizeof(tagDATPAPER) + k * sizeof(tagDATBIN); }

  alignas(8) tagKVDEVMODE defaults_;
};

TEST_F(Merge, NullArgumentsChangeNothing) {
  alignas(8) tagKVDEVMODE dst = defaults_;
  EXPECT_EQ(KVMergeDevMode(nullptr, &dst, printer_), 0);
  EXPECT_EQ(KVMergeDevMode(&dst, nullptr, printer_), 0);
  // The whole record is compared, private part included, so a refused call must not have begun to
  // write.
  EXPECT_EQ(std::memcmp(&dst, &defaults_, sizeof dst), 0);
}

TEST_F(Merge, PublicFieldsTakenOrRefused) {
  struct Case {
    const char* what;
    // The dmFields bit that announces the value; 0 tests a value without its bit.
    DWORD field;
    size_t offset;
    SHORT value;
    size_t readAt;
    SHORT expect;
  };
  // Out-of-range values are treated in two ways. Orientation and collation are refused and the
  // default stays, 1 and 0 here; copies are brought into 1 to 9999, so -7 gives 1 and 12000 gives
  // 9999.
  const size_t orient = offsetof(DEVMODEW, dmOrientation), copies = offsetof(DEVMODEW, dmCopies),
               collate = offsetof(DEVMODEW, dmCollate);
  const Case cases[] = {
      {"landscape", DM_ORIENTATION, orient, 2, orient, 2},
      {"orientation 3 refused", DM_ORIENTATION, orient, 3, orient, 1},
      {"orientation 0 refused", DM_ORIENTATION, orient, 0, orient, 1},
      {"landscape without its field bit", 0, orient, 2, orient, 1},
      {"copies 5", DM_COPIES, copies, 5, copies, 5},
      {"copies 0 become 1", DM_COPIES, copies, 0, copies, 1},
      {"negative copies become 1", DM_COPIES, copies, -7, copies, 1},
      {"copies 12000 become 9999", DM_COPIES, copies, 12000, copies, 9999},
      {"collate 1", DM_COLLATE, collate, 1, collate, 1},
      {"collate 2 refused", DM_COLLATE, collate, 2, collate, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppDevmode app(220, 0);
    app.Fields(c.field);
    app.Set(c.offset, c.value);
    tagKVDEVMODE got = MergeInto(app.kv());
    // Read through bytes at an offset, as the member may be unaligned in the packed record.
    EXPECT_EQ(static_cast<SHORT>(kv::LoadLE16(reinterpret_cast<BYTE*>(&got) + c.readAt)), c.expect);
  }
}

TEST_F(Merge, PrivatePartOnlyFromThisDriversCurrentForm) {
  struct Case {
    const char* what;
    bool otherDriver;
    WORD driverVersion;
    bool taken;
  };
  const Case cases[] = {
      {"this driver, current form", false, 0x460, true},
      {"another driver", true, 0x460, false},
      {"another driver version", false, 0x461, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from a devmode that would be accepted, so that a refusal is due to the one thing the
    // case changes.
    alignas(8) tagKVDEVMODE src = Own();
    src.dm.dmDriverVersion = c.driverVersion;
    src.dm.dmCopies = 3;
    src.bindingGutter = 77;
    src.posterFlags = 5;
    if (c.otherDriver) {
      // The initialiser fills the rest of the 32 characters with zeros, so the copy replaces the
      // full 64 bytes of the name.
      char16_t other[32] = u"Another Driver";
      std::memcpy(reinterpret_cast<BYTE*>(&src) + offsetof(tagKVDEVMODE, driverName), other, sizeof other);
    }
    tagKVDEVMODE got = MergeInto(&src);
    EXPECT_EQ(PK(got.dm.dmCopies), 3);  // public fields are merged in every case
    // 30 is the default gutter, which stays when the private part is not taken.
    EXPECT_EQ(PK(got.bindingGutter), c.taken ? 77 : 30);
    EXPECT_EQ(PK(got.posterFlags), c.taken ? 5 : 0);
    // The name and the version in the result are the destination's own, whatever driver the source
    // came from.
    EXPECT_EQ(std::memcmp(reinterpret_cast<BYTE*>(&got) + offsetof(tagKVDEVMODE, driverName),
                          reinterpret_cast<BYTE*>(&defaults_) + offsetof(tagKVDEVMODE, driverName), 64),
              0);
    EXPECT_EQ(PK(got.dm.dmDriverVersion), 0x460);
  }
}

TEST_F(Merge, OtherVersionsAndSizesAreReadOnlyAsFarAsTheyGo) {
  const size_t copies = offsetof(DEVMODEW, dmCopies);
  struct Case {
    const char* what;
    WORD size, extra;
    SHORT expectCopies;
    SHORT expectOrientation;
  };
  // The expected values follow from where each record ends. At 80 bytes the orientation is inside
  // and the copies are not, so they give 2 and 1. At 74 and 0 bytes the field bits are missing
  // too, and both stay at the default 1.
  const Case cases[] = {
      {"NT 3.51 form", 188, 356, 4, 2},
      {"public part only", 220, 0, 4, 2},
      {"short public part up to the paper size", 80, 0, 1, 2},
      {"public part cut inside dmFields", 74, 0, 1, 1},
      {"no public part", 0, 0, 1, 1},
      {"oversized record", 0xFFFF, 0xFFFF, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The buffer ends where the record says it ends (the oversized one at
    // our own size): nothing past it may be read.
    AppDevmode app(c.size, c.extra);
    // The header claims 65535 + 65535 bytes, but the buffer is cut to 578 = 220 + 358, the size of
    // the current form. A merge that trusted the header would read past the end.
    if (c.size == 0xFFFF) app.bytes.resize(578);
    app.Fields(DM_ORIENTATION | DM_COPIES | DM_PAPERSIZE | DM_DUPLEX | DM_COLOR);
    app.Set(offsetof(DEVMODEW, dmOrientation), 2);
    app.Set(offsetof(DEVMODEW, dmPaperSize), DMPAPER_A5);
    app.Set(copies, 4);
    tagKVDEVMODE got = MergeInto(app.kv());
    EXPECT_EQ(PK(got.dm.dmCopies), c.expectCopies);
    EXPECT_EQ(PK(got.dm.dmOrientation), c.expectOrientation);
    // The result is of the current form whatever came in.
    EXPECT_EQ(PK(got.dm.dmSize), 220);
    EXPECT_EQ(PK(got.dm.dmDriverExtra), 358);
  }
}

TEST_F(Merge, HostileIndexesInATakenPrivatePartAreReplaced) {
  alignas(8) tagKVDEVMODE src = Own();
  src.preset.MedResIndex = 999;
  src.preset.MediaIndex = 40000;
  src.presetGroup = 77;
  src.binIndex = -5;
  src.paperIndex = 100000;
  src.wmIndex = 500;
  src.wmFlags = 1;
  src.layoutMode = 77;
  src.userPaperWidth = 0x7FFFFFFF;
  src.userPaperLength = -0x7FFFFFFF;
  // Without field bits the public part asks for nothing, so what is tested is the repair of the
  // private members.
  src.dm.dmFields = 0;
  tagKVDEVMODE got = MergeInto(&src);
  // An index outside its table must not be used for a lookup. The preset falls back to the default
  // one, and the source, paper and watermark indexes to 0.
  EXPECT_EQ(PK(got.preset.MedResIndex), PK(defaults_.preset.MedResIndex));
  EXPECT_EQ(PK(got.presetGroup), PK(defaults_.presetGroup));
  EXPECT_EQ(PK(got.binIndex), 0);
  EXPECT_EQ(PK(got.paperIndex), 0);
  EXPECT_EQ(PK(got.wmIndex), 0);
  // The watermark's flag bit goes together with its index, so that record 0 is not printed in
  // place of the missing one.
  EXPECT_EQ(PK(got.wmFlags) & 1, 0);
  // 1 is the layout mode without a poster or several pages; the unknown 77 turns into it.
  EXPECT_EQ(PK(got.layoutMode), 1);
  EXPECT_EQ(PK(got.resolutionX), 360);
}

TEST_F(Merge, HostileIndexesInTheDestinationAreReplacedToo) {
  alignas(8) tagKVDEVMODE dst = defaults_;
  dst.preset.MedResIndex = 999;
  dst.binIndex = 1000;
  dst.wmIndex = 31;
  // The source has no private part, so the bad indexes in the destination must be found by the
  // merge's own checks and not overwritten by good ones.
  AppDevmode app(220, 0);
  app.Fields(DM_COPIES);
  app.Set(offsetof(DEVMODEW, dmCopies), 2);
  ASSERT_EQ(KVMergeDevMode(&dst, app.kv(), printer_), 1);
  EXPECT_EQ(PK(dst.preset.MedResIndex), 0);
  EXPECT_EQ(PK(dst.binIndex), 0);
  EXPECT_EQ(PK(dst.wmIndex), 0);
  // The repair does not stop the merge: the copies still arrive.
  EXPECT_EQ(PK(dst.dm.dmCopies), 2);
}

TEST_F(Merge, PaperRules) {
  struct Case {
    const char* what;
    SHORT paper;
    SHORT width, length;
    SHORT expectPaper;
    SHORT expectWidth, expectLength;
    bool sizeBits;
  };
  // Sizes are in 0.1 mm. A custom size is brought into the source's range, so 500 x 600 becomes
  // 890 x 1270 and 30000 x 30000 becomes 2159 x 3556. With a width of 0 the paper is still 256,
  // but the former A4 size stays and the size bits are cleared.
  const Case cases[] = {
      {"A5", DMPAPER_A5, 0, 0, DMPAPER_A5, 1480, 2099, true},
      {"unknown paper keeps A4", 999, 0, 0, DMPAPER_A4, 2099, 2969, true},
      {"custom size", 256, 1000, 1500, 256, 1000, 1500, true},
      {"custom of 0 width keeps the previous size", 256, 0, 1500, 256, 2099, 2969, false},
      {"custom below the source's minimum", 256, 500, 600, 256, 890, 1270, true},
      {"custom beyond the source's maximum", 256, 30000, 30000, 256, 2159, 3556, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppDevmode app(220, 0);
    app.Fields(DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH);
    app.Set(offsetof(DEVMODEW, dmPaperSize), c.paper);
    app.Set(offsetof(DEVMODEW, dmPaperWidth), c.width);
    app.Set(offsetof(DEVMODEW, dmPaperLength), c.length);
    tagKVDEVMODE got = MergeInto(app.kv());
    EXPECT_EQ(PK(got.dm.dmPaperSize), c.expectPaper);
    EXPECT_EQ(PK(got.dm.dmPaperWidth), c.expectWidth);
    EXPECT_EQ(PK(got.dm.dmPaperLength), c.expectLength);
    EXPECT_EQ((PK(got.dm.dmFields) & (DM_PAPERWIDTH | DM_PAPERLENGTH)) != 0, c.sizeBits);
    // No separate output paper was asked for, so it follows the document paper, also when the
    // unknown one is refused.
    EXPECT_EQ(PK(got.outputPaper), static_cast<WORD>(c.expectPaper));
    if (c.expectPaper == 256 && c.sizeBits) {
      EXPECT_EQ(PK(got.userPaperWidth), c.expectWidth);  // metric user: 0.1 mm
      // An inch has 254 tenths of a millimetre, so a width of 1000 gives 1000 * 360 / 254 = 1417
      // dots. The two side margins of 42 leave 1333 for printing.
      EXPECT_EQ(PK(got.paperWidthDots), c.expectWidth * 360 / 254);
      EXPECT_EQ(PK(got.docPrintWidth), PK(got.paperWidthDots) - 84);
    }
  }
}

TEST_F(Merge, CustomPaperLargerThanThePublicFieldsGivesZeroSize) {
  alignas(8) tagKVDEVMODE src = Own();
  src.dm.dmPaperSize = 256;
  src.userPaperUnit = 1;
  // 40000 does not fit the public members, which are SHORTs and end at 32767. The size therefore
  // stays in the private members, while the public ones read 0 with their bits cleared.
  src.userPaperWidth = 40000;  // 4 m in 0.1 mm
  src.userPaperLength = 40000;
  src.dm.dmPaperWidth = 0;
  src.dm.dmPaperLength = 0;
  src.dm.dmFields = DM_PAPERSIZE;
  tagKVDEVMODE got = MergeInto(&src);
  EXPECT_EQ(PK(got.dm.dmPaperSize), 256);
  EXPECT_EQ(PK(got.dm.dmPaperWidth), 0);
  EXPECT_EQ(PK(got.dm.dmPaperLength), 0);
  EXPECT_EQ(PK(got.dm.dmFields) & (DM_PAPERWIDTH | DM_PAPERLENGTH), 0u);
}

TEST_F(Merge, SourceRules) {
  struct Case {
    const char* what;
    SHORT source;
    SHORT expectSource;
    LONG expectIndex;
  };
  const Case cases[] = {
      {"manual feed", 4, 4, 1},
      {"sheet feeder", 7, 7, 0},
      {"unknown source keeps the sheet feeder", 99, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    alignas(8) tagKVDEVMODE src = Own();
    src.outputFlags = 1;  // the manual feed forbids another output paper
    // Letter differs from the document's A4, so the return to A4 under manual feed can be seen.
    src.outputPaper = DMPAPER_LETTER;
    src.dm.dmDefaultSource = c.source;
    src.dm.dmFields = DM_DEFAULTSOURCE;
    tagKVDEVMODE got = MergeInto(&src);
    EXPECT_EQ(PK(got.dm.dmDefaultSource), c.expectSource);
    // binIndex is the position of the source in the model's table and has to move with
    // dmDefaultSource: source 7 is record 0 and source 4 is record 1.
    EXPECT_EQ(PK(got.binIndex), c.expectIndex);
    if (c.expectSource == 4) {
      EXPECT_EQ(PK(got.outputFlags) & 0xF, 0);
      EXPECT_EQ(PK(got.outputPaper), static_cast<WORD>(DMPAPER_A4));
    }
  }
}

// Duplex stays only when the model has the unit, the selected source takes
// it and the status monitor's probe answers 4 (a monitor in mode 2).
TEST_F(Merge, DuplexFollowsTheUnitTheSourceAndTheMonitorsAnswer) {
  kv::test::InstallModule("kvstmi.so", folder_);
  struct Case {
    const char* what;
    const char* monitor;  // script of the information module, or null: no module
    WORD capabilities;
    DWORD sourceFlags;
    SHORT duplex;
  } cases[] = {
      {"a monitor in mode 2", "", 0x1200, 0x100000, 2},
      {"a monitor in mode 1", "mode=1\n", 0x1200, 0x100000, 1},
      {"the monitor answers 2", "result=2\n", 0x1200, 0x100000, 1},
      {"no monitor for the printer", "result=0\n", 0x1200, 0x100000, 1},
      {"the module fails", "result=-1\n", 0x1200, 0x100000, 1},
      {"no information module", nullptr, 0x1200, 0x100000, 1},
      {"no duplex unit", "", 0x0200, 0x100000, 1},
      {"a source without duplex", "", 0x1200, 0, 1},
  };
  const std::string dat = ReadDriverFile("kvmodel.dat");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case patches the untouched file, so no change carries over to the next one.
    std::string patched = dat;
    // The capability word is at byte 4 of the header. The cases differ in bit 0x1000, without
    // which duplex is refused.
    std::memcpy(patched.data() + 4, &c.capabilities, 2);
    // The flags lie 2 bytes into the first source record, behind the header and six papers. Bit
    // 0x100000 lets that source print duplex.
    std::memcpy(patched.data() + sizeof(tagDATHEADER) + 6 * sizeof(tagDATPAPER) + 2, &c.sourceFlags, 4);
    WriteDriverFile("kvmodel.dat", patched);
    if (c.monitor) {
      // Installed again in each round, because the case without a module deletes the file.
      kv::test::InstallModule("kvstmi.so", folder_);
      // The stream is a temporary and closes at the end of the statement, so the script is on disk
      // before the merge starts the probe.
      std::ofstream(kv::RootPath() + "/kvstmi.cfg") << c.monitor;
    } else {
      DeleteFileA((folder_ + "\\kvstmi.so").c_str());
    }
    AppDevmode app(220, 0);
    // The source is named as well, so that the merge selects source 7, whose record was patched
    // above.
    app.Fields(DM_DUPLEX | DM_DEFAULTSOURCE);
    app.Set(offsetof(DEVMODEW, dmDuplex), 2);
    app.Set(offsetof(DEVMODEW, dmDefaultSource), 7);
    tagKVDEVMODE got = MergeInto(app.kv());
    EXPECT_EQ(PK(got.dm.dmDuplex), c.duplex);
  }
}

TEST_F(Merge, PosterAt720DpiFallsTo360) {
  alignas(8) tagKVDEVMODE src = Own();
  src.preset.MedResIndex = 1;  // 720 dpi
  src.preset.QualityCode = 1;
  // -1 stands for a poster. The record asks for 720 dpi at the same time, which the merge has to
  // resolve.
  src.layoutMode = -1;
  src.dm.dmFields = 0;
  tagKVDEVMODE got = MergeInto(&src);
  EXPECT_EQ(PK(got.resolutionX), 360);
  EXPECT_EQ(PK(got.resolutionY), 360);
  // The public print quality has to follow the lowered resolution, or the two parts of the devmode
  // would disagree.
  EXPECT_EQ(PK(got.dm.dmPrintQuality), 360);
  // The record's quality code 0 stands for the multi-pass mode 3 at 360 dpi.
  EXPECT_EQ(PK(got.preset.QualityCode), 3);
  // Without a poster the record's resolution stands.
  src.layoutMode = 1;
  got = MergeInto(&src);
  EXPECT_EQ(PK(got.resolutionX), 720);
  EXPECT_EQ(PK(got.preset.QualityCode), 0);
}

TEST_F(Merge, ColourSwitch) {
  // Group 1 has no black preset: a custom setting on the black record. The
  // colour is taken only from a devmode of the same sizes.
  AppDevmode app(220, 358);
  app.Fields(DM_COLOR);
  app.Set(offsetof(DEVMODEW, dmColor), 1);
  tagKVDEVMODE got = MergeInto(app.kv());
  EXPECT_EQ(PK(got.dm.dmColor), 1);
  EXPECT_EQ(PK(got.presetGroup), 0);
  // With no stored black preset to switch to, the setting is marked as custom, and its members
  // come from the model's black record.
  EXPECT_EQ(PK(got.preset.PresetNo), KV_PRESET_CUSTOM);
  EXPECT_EQ(PK(got.preset.Color), 0);
  EXPECT_EQ(PK(got.preset.InkSet), 1);
  EXPECT_EQ(PK(got.preset.ColorChannel), 3);

  // Group 2 "Fine" turns into the stored black preset of groups 2 and 3.
  alignas(8) tagKVDEVMODE src = Own();
  uitest::Loaded model(printer_);
  ASSERT_TRUE(model.ok);
  // The preset and its group are set together, as the switch looks for the black preset by group.
  src.preset = model.data.presets[2];
  src.presetGroup = 2;
  src.dm.dmFields = DM_COLOR;
  src.dm.dmColor = 1;
  got = MergeInto(&src);
  EXPECT_STREQ(got.preset.Name, "Black");
  EXPECT_EQ(PK(got.presetGroup), 2);
  // The black preset brings its own resolution: 360 dpi, where "Fine" has 720.
  EXPECT_EQ(PK(got.resolutionX), 360);
  // Colour is asked for and already set: nothing changes.
  src.dm.dmColor = 2;
  got = MergeInto(&src);
  EXPECT_STREQ(got.preset.Name, "Fine");
  EXPECT_EQ(PK(got.resolutionX), 720);
}

TEST_F(Merge, ValidationIsIdempotent) {
  std::vector<AppDevmode> sources;
  {
    AppDevmode a(220, 0);
    // All field bits are set, including those for members left at zero, so the first merge has
    // much to refuse or correct.
    a.Fields(0xFFFFFFFF);
    a.Set(offsetof(DEVMODEW, dmPaperSize), 256);
    a.Set(offsetof(DEVMODEW, dmPaperWidth), 1000);
    a.Set(offsetof(DEVMODEW, dmPaperLength), 1500);
    a.Set(offsetof(DEVMODEW, dmDefaultSource), 4);
    a.Set(offsetof(DEVMODEW, dmColor), 1);
    a.Set(offsetof(DEVMODEW, dmCopies), 3);
    sources.push_back(a);
    AppDevmode c(220, 0);
    c.Fields(DM_PAPERSIZE | DM_DEFAULTSOURCE);
    c.Set(offsetof(DEVMODEW, dmPaperSize), DMPAPER_A4);
    c.Set(offsetof(DEVMODEW, dmDefaultSource), 7);
    sources.push_back(c);
    // The older, shorter form: its result has the current form, so the second merge reads a record
    // of another size than the first did.
    AppDevmode b(188, 356);
    b.Fields(DM_PAPERSIZE | DM_ORIENTATION | DM_DEFAULTSOURCE);
    b.Set(offsetof(DEVMODEW, dmPaperSize), DMPAPER_LETTER);
    b.Set(offsetof(DEVMODEW, dmDefaultSource), 7);
    b.Set(offsetof(DEVMODEW, dmOrientation), 2);
    sources.push_back(b);
  }
  // A borderless sheet feeder enlarges the output area: once only. (The
  // source rules apply when a source is merged; every source here names
  // one.)
  DWORD flags = KVBIN_BORDERLESS;
  // The flags lie 2 bytes into the source record.
  PatchDat(BinOffset(0) + 2, &flags, sizeof flags);
  // The defaults from SetUp were made with the old file, so they are taken again after the patch.
  ASSERT_EQ(KVGetDefDevmode(&defaults_, printer_), 1);
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(i);
    tagKVDEVMODE once = MergeInto(sources[i].kv());
    alignas(8) tagKVDEVMODE twice = once;
    // Source and destination are separate copies, so that the merge does not read what it has just
    // written.
    alignas(8) tagKVDEVMODE again = once;
    ASSERT_EQ(KVMergeDevMode(&twice, &again, printer_), 1);
    // Every byte has to agree; a value that is scaled or enlarged a second time would show here.
    EXPECT_EQ(std::memcmp(&once, &twice, sizeof once), 0);
    // Without paper fields too.
    again.dm.dmFields = 0;
    // Starts again from the first result, so that this merge is tested without the effects of the
    // one before.
    twice = once;
    ASSERT_EQ(KVMergeDevMode(&twice, &again, printer_), 1);
    EXPECT_EQ(PK(twice.outputPrintWidth), PK(once.outputPrintWidth));
    EXPECT_EQ(PK(twice.outputPrintLength), PK(once.outputPrintLength));
    EXPECT_EQ(PK(twice.zoomPercent), PK(once.zoomPercent));
  }
}

TEST_F(Merge, WithoutTheModelFilesTheSourceIsCopied) {
  std::filesystem::remove(Native("kvmodel.dat"));
  AppDevmode app(220, 0);
  app.Fields(DM_COPIES);
  app.Set(offsetof(DEVMODEW, dmCopies), 5);
  alignas(8) tagKVDEVMODE dst = defaults_;
  // 0 does not mean an untouched destination here, as it does for null arguments: the model cannot
  // be loaded and the source is copied over as it is.
  EXPECT_EQ(KVMergeDevMode(&dst, app.kv(), printer_), 0);
  EXPECT_EQ(PK(dst.dm.dmCopies), 5);
  // The source's own header was copied too, so the result now claims no private part.
  EXPECT_EQ(PK(dst.dm.dmDriverExtra), 0);
  // What lies behind the shorter source stays.
  EXPECT_EQ(PK(dst.bindingGutter), 30);
}

TEST_F(Merge, SourceFlagsRules) {
  struct Case {
    const char* what;
    DWORD flags;
    WORD sourceFlagsIn, expectSourceFlags;
    LONG expectMarginMode;
    SHORT expectCollate;
    WORD expectSourceOption;
    WORD expectRotate;
  };
  const Case cases[] = {
      {"no flags clear bits 0-2", 0, 0x7, 0x0, 1, 0, 0, 1},
      {"no top and bottom margins", KVBIN_NO_TOP_BOTTOM, 0, 0x1, 1, 0, 0, 0},
      {"no side margins", KVBIN_NO_SIDE_MARGINS, 0, 0x2, 1, 0, 0, 1},
      {"borderless", KVBIN_BORDERLESS, 0, 0x4, 1, 0, 0, 1},
      {"symmetric margins, collation on, reverse order", 0x333, 0, 0, 2, 1, 1, 1},
      {"first margin set only, no turn", KVBIN_FIRST_MARGINS | KVBIN_NO_ROTATE, 0x10, 0, 1, 0, 0, 0},
  };
  uitest::Loaded model(printer_);
  ASSERT_TRUE(model.ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    alignas(8) tagKVDEVMODE dm = defaults_;
    // The turn is switched on beforehand, so a source that forbids it can be seen to clear it.
    dm.rotate180 = 1;
    // Bits 0 to 2 are worked out anew from the source's flags: 0x7 becomes 0 when the source has
    // none of them, and a borderless source gives 0x4.
    dm.sourceFlags = c.sourceFlagsIn;
    // Changes the loaded table and not the file, so the rules run on their own without a merge.
    model.data.bins[0].flags = c.flags;
    ModifyCheckBin(&dm, &model.data);
    EXPECT_EQ(PK(dm.sourceFlags), c.expectSourceFlags);
    EXPECT_EQ(PK(dm.marginMode), c.expectMarginMode);
    EXPECT_EQ(PK(dm.dm.dmCollate), c.expectCollate);
    EXPECT_EQ(PK(dm.sourceOption), c.expectSourceOption);
    EXPECT_EQ(PK(dm.rotate180), c.expectRotate);
  }
  // An index outside the table changes nothing.
  alignas(8) tagKVDEVMODE dm = defaults_;
  dm.binIndex = 9;
  ModifyCheckBin(&dm, &model.data);
  ModifySource(&dm, 9, &model.data);
  // binIndex itself was set to 9 in the private part, so the comparison is limited to the public
  // one.
  EXPECT_EQ(std::memcmp(&dm.dm, &defaults_.dm, sizeof dm.dm), 0);
}

TEST_F(Merge, WatermarkFromTheWatermarkFile) {
  alignas(8) tagKVDEVMODE dm = defaults_;
  dm.wmFlags = 1;
  EXPECT_EQ(ModifyWaterMark(&dm, printer_), 0);  // no file
  // The flag is cleared on failure, so that later steps do not look for a mark that could not be
  // read.
  EXPECT_EQ(PK(dm.wmFlags), 0);

  char path[KV_PATH_MAX];
  ASSERT_TRUE(Get_WATName2(printer_, path));
  std::string file(KV_WATERMARK_HEADER_SIZE + KV_WATERMARK_RECORDS * KV_WATERMARK_RECORD_SIZE, '\0');
  // Records are counted from 0: index 2 lies behind the header and two whole records.
  BYTE* r = reinterpret_cast<BYTE*>(file.data()) + KV_WATERMARK_HEADER_SIZE + 2 * KV_WATERMARK_RECORD_SIZE;
  kv::StoreLE16(r + 90, 4);     // position code
  kv::StoreLE16(r + 92, 0x11);  // flags
  for (int i = 0; i < 4; ++i) kv::StoreLE32(r + 94 + 4 * i, static_cast<DWORD>(100 * (i + 1)));
  kv::StoreLE16(r + 266, 40);
  r[276] = 1, r[277] = 2, r[278] = 3;
  kv::StoreLE16(r + 280, 60);
  // The stream does not create folders, so the path has to exist before the file is written.
  std::filesystem::create_directories(std::filesystem::path(kv::MapPath(path)).parent_path());
  { std::ofstream(kv::MapPath(path), std::ios::binary) << file; }
  // wmFlags is still 0 after the failed call; the call below fills it from the record.
  dm.wmIndex = 2;
  ASSERT_EQ(ModifyWaterMark(&dm, printer_), 1);
  // The position is kept plus one in the second byte: code 4 gives 5 << 8. With 0x11 and the text
  // bit 2 the value is 0x513.
  EXPECT_EQ(PK(dm.wmFlags), 0x11 | 2 | (5 << 8));  // a text mark at position 4
  EXPECT_EQ(PK(dm.wmDensity), 60);
  // Without a bitmap to take the shape from, the mark is an empty
  // rectangle at its position (middle left, 40 percent high).
  EXPECT_EQ((std::vector<LONG>{dm.wmRect[0], dm.wmRect[1], dm.wmRect[2], dm.wmRect[3]}),
            (std::vector<LONG>{0, 3000, 0, 7000}));
  // The 40 at byte 266 also gives the height above: 40 percent of 10000 is 4000, which centred
  // runs from 3000 to 7000.
  EXPECT_EQ(PK(dm.wmSize), 40);
  EXPECT_EQ(dm.wmColor[2], 3);
  // A record the file does not hold.
  dm.wmIndex = 30;
  // Set again before each failing call, otherwise the check that it was cleared would prove
  // nothing.
  dm.wmFlags = 1;
  EXPECT_EQ(ModifyWaterMark(&dm, printer_), 0);
  EXPECT_EQ(PK(dm.wmFlags), 0);
  // A file cut inside the record.
  file.resize(KV_WATERMARK_HEADER_SIZE + 3 * KV_WATERMARK_RECORD_SIZE - 1);
  { std::ofstream(kv::MapPath(path), std::ios::binary | std::ios::trunc) << file; }
  // The file now ends one byte short of record 2, which was read successfully before; a partly
  // present record is refused.
  dm.wmIndex = 2;
  dm.wmFlags = 1;
  EXPECT_EQ(ModifyWaterMark(&dm, printer_), 0);
}

TEST_F(Merge, SheetRecordMergesTheCallersDevmode) {
  AppDevmode app(220, 0);
  app.Fields(DM_COPIES | DM_ORIENTATION);
  app.Set(offsetof(DEVMODEW, dmCopies), 12);
  app.Set(offsetof(DEVMODEW, dmOrientation), 2);
  // Mode 1 leaves the caller's devmode aside and shows the defaults, 1 copy in portrait. Mode 2
  // merges it and gives 12 copies in landscape.
  for (WORD mode : {1, 2}) {
    SCOPED_TRACE(mode);
    tagUIDATA* ui = FillUiData(printer_, app.kv(), mode);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(PK(ui->devmode.dm.dmCopies), mode == 1 ? 1 : 12);
    EXPECT_EQ(PK(ui->devmode.dm.dmOrientation), mode == 1 ? 1 : 2);
    // The sheet record belongs to the caller and is released in each round.
    FreeUiData(ui);
  }
}

}  // namespace
