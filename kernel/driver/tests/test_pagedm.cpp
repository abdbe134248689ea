// The page-printer devmode: merge, migration from version 1.00, validation
// against the test model of outside/pp_resources, and the device property.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "kernel/driver/tests/drvfixture.h"
#include "kernel/driver/tests/ppres.h"

using namespace kvdrv;

namespace {

// Feeds hand-built devmodes and property blocks to the driver's merge and validation routines and
// checks the bytes that come out. The merge tests fill source and destination with different
// patterns, so a byte that was moved, kept or cleared can be told apart. The validation tests
// share a fixture that loads the printer resources and builds the form base; its Input() bundles
// pointers to them for a call. Tables of cases then edit a fresh copy of the defaults, run the
// routine and let a predicate judge the result. The last test stores values through the spooler
// and reads them back through the driver.
BYTE* Raw(tagKVPAGEDEVMODE* dm) { return reinterpret_cast<BYTE*>(dm); }

// A devmode as an application hands it: an aligned DEVMODEW and its extra.
struct Aligned {
  // 780 is the 220 public bytes plus the 560 private ones that the driver puts in dmSize and
  // dmDriverExtra. The alignment allows the bytes to be used as a DEVMODEW, which has DWORD
  // members.
  alignas(8) BYTE bytes[780];
  // Copies the full 780 bytes whatever dmSize the source claims, so a test can understate the size
  // while the values beyond it are still present. In Aligned(src).dm() the temporary lives until
  // the end of the full expression, which covers the call it is passed to; the pointer must not be
  // kept longer.
  explicit Aligned(const tagKVPAGEDEVMODE& dm) { std::memcpy(bytes, &dm, sizeof bytes); }
  DEVMODEW* dm() { return reinterpret_cast<DEVMODEW*>(bytes); }
};

// Sets raw bytes rather than members, so offsets that the tests reach without a field name also
// start from a known value.
tagKVPAGEDEVMODE Filled(BYTE value) {
  tagKVPAGEDEVMODE dm;
  std::memset(&dm, value, sizeof dm);
  return dm;
}

// A caller devmode with the current versions and the given size and fields.
tagKVPAGEDEVMODE Caller(WORD size, DWORD fields) {
  // The values set below are all non-zero, so a merged field shows up against a destination that
  // starts as zeros.
  tagKVPAGEDEVMODE s = Filled(0);
  s.dmPublic.dmSpecVersion = 0x401;
  s.dmPublic.dmDriverVersion = 0x200;
  // The size is just a claim in the header; the field values are written regardless. With size 77,
  // dmOrientation still holds 2 in bytes 76 and 77, so a merge that ignored dmSize would be
  // caught.
  s.dmPublic.dmSize = size;
  s.dmPublic.dmDriverExtra = 0;
  s.dmPublic.dmFields = fields;
  s.dmPublic.dmOrientation = 2;
  s.dmPublic.dmPaperSize = 11;
  s.dmPublic.dmPaperLength = 1234;
  s.dmPublic.dmPaperWidth = 567;
  s.dmPublic.dmScale = 77;
  s.dmPublic.dmCopies = 5;
  s.dmPublic.dmDefaultSource = 3;
  s.dmPublic.dmColor = 2;
  s.dmPublic.dmDuplex = 3;
  s.dmPublic.dmCollate = 1;
  return s;
}

TEST(KVMergeDevmode, TakesAFieldOnlyWhenFlaggedAndCoveredBySize) {
  struct Case {
    DWORD field;
    // This is the offset just past the field in DEVMODEW: dmOrientation occupies bytes 76 and 77,
    // hence 78. Length and width share 84 because either flag brings both over, and dmPaperWidth,
    // the later one, ends there.
    WORD cover;  // the smallest dmSize that carries it
    std::function<bool(const tagKVPAGEDEVMODE&)> merged;
  } cases[] = {
      {DM_ORIENTATION, 78, [](const tagKVPAGEDEVMODE& d) { return d.dmPublic.dmOrientation == 2; }},
      {DM_PAPERSIZE, 80, [](const tagKVPAGEDEVMODE& d) { return d.dmPublic.dmPaperSize == 11; }},
      {DM_PAPERLENGTH, 84,
       [](const tagKVPAGEDEVMODE& d) { return d.dmPublic.dmPaperLength == 1234 && d.dmPublic.dmPaperWidth == 567; }},
      {DM_PAPERWIDTH, 84,
       [](const tagKVPAGEDEVMODE& d) { return d.dmPublic.dmPaperLength == 1234 && d.dmPublic.dmPaperWidth == 567; }},
      {DM_COPIES, 88, [](const tagKVPAGEDEVMODE& d) { return d.dmPublic.dmCopies == 5; }},
      {DM_DEFAULTSOURCE, 90, [](const tagKVPAGEDEVMODE& d) { return d.dmPublic.dmDefaultSource == 3; }},
      {DM_COLOR, 94, [](const tagKVPAGEDEVMODE& d) { return d.dmPublic.dmColor == 2; }},
      {DM_DUPLEX, 96, [](const tagKVPAGEDEVMODE& d) { return d.dmPublic.dmDuplex == 3; }},
      {DM_COLLATE, 102, [](const tagKVPAGEDEVMODE& d) { return d.dmPublic.dmCollate == 1; }},
      // Scale is never merged.
      {DM_SCALE, 220, [](const tagKVPAGEDEVMODE& d) { return d.dmPublic.dmScale == 77; }},
  };
  for (const Case& c : cases) {
    // One byte short, just enough, and the whole public part: 77, 78 and 220 for the orientation.
    // The subtraction yields an int, so the cast is needed to give the braced list one element
    // type.
    for (WORD size : {static_cast<WORD>(c.cover - 1), c.cover, WORD{220}}) {
      for (bool flagged : {false, true}) {
        tagKVPAGEDEVMODE dst = Filled(0);
        dst.dmPublic.dmScale = 100;
        tagKVPAGEDEVMODE src = Caller(size, flagged ? c.field : 0);
        // The final 1 asks for the public part alone. The result is 1 even when no field was
        // taken, so it says nothing about which fields moved.
        ASSERT_EQ(KVMergeDevmode(&dst, Aligned(src).dm(), 1), 1);
        // Flag and coverage must both hold. DM_SCALE is excluded by name, since the source's 77
        // must not arrive even with the flag set and size 220.
        const bool expect = flagged && size >= c.cover && c.field != DM_SCALE;
        EXPECT_EQ(c.merged(dst), expect) << "field " << c.field << " size " << size << " flagged " << flagged;
        // The result carries the driver's own header, not the caller's: the destination began as
        // zeros and the source claimed as few as 77 bytes with no extra, yet 220 and 560 come out.
        EXPECT_EQ(dst.dmPublic.dmSize, 220);
        EXPECT_EQ(dst.dmPublic.dmDriverExtra, 560);
        EXPECT_EQ(dst.dmPublic.dmSpecVersion, 0x401);
        EXPECT_EQ(dst.dmPublic.dmDriverVersion, 0x200);
      }
    }
  }
}

TEST(KVMergeDevmode, PrivatePartOnlyWhenAskedAndWhole) {
  for (int publicOnly : {0, 1}) {
    for (WORD extra : {WORD{559}, WORD{560}}) {
      tagKVPAGEDEVMODE dst = Filled(0);
      // The fill makes the private part recognisable but also garbles the header, so versions,
      // sizes and fields have to be set again before the merge reads them.
      tagKVPAGEDEVMODE src = Filled(0x5A);
      src.dmPublic.dmSpecVersion = 0x401;
      src.dmPublic.dmDriverVersion = 0x200;
      src.dmPublic.dmSize = 220;
      // 559 is one byte less than the private part. Byte 500 lies inside even that shorter extent,
      // so finding it still 0 shows that a short private part is refused whole, not copied as far
      // as it goes.
      src.dmPublic.dmDriverExtra = extra;
      src.dmPublic.dmFields = 0;
      KVMergeDevmode(&dst, Aligned(src).dm(), publicOnly);
      const bool taken = !publicOnly && extra == 560;
      EXPECT_EQ(Raw(&dst)[500], taken ? 0x5A : 0) << publicOnly << " " << extra;
    }
  }
  // Null pointers give 0, where a completed merge gives 1.
  EXPECT_EQ(KVMergeDevmode(nullptr, nullptr, 0), 0);
}

// A version-1.00 devmode: bytes numbered by their offset, low byte.
std::vector<BYTE> OldDevmode(ULONG size) {
  // The size must be at least 220, because dmDriverExtra is computed below as size - 220 in a WORD
  // and would wrap for less.
  std::vector<BYTE> v(size);
  // The low byte of a multiple of 7 takes 256 different values before it repeats, so a run copied
  // from a few bytes off does not compare equal. Offset 2 holds 15 and offset 3 holds 22.
  for (ULONG i = 0; i < size; ++i) v[i] = static_cast<BYTE>(i * 7 + 1);
  DEVMODEW* p = reinterpret_cast<DEVMODEW*>(v.data());
  // The header values go in after the fill, which would otherwise overwrite them. 0x100 marks the
  // old layout and so selects the conversion.
  p->dmDriverVersion = 0x100;
  p->dmSize = 220;
  // 670 bytes give 450 and 669 give 449, the two sides of the limit probed by the tests below.
  p->dmDriverExtra = static_cast<WORD>(size - 220);
  return v;
}

// 670 bytes is the least that holds every run in the table: the last one takes 30 bytes from 640
// and ends exactly at 670.
TEST(MergeFrom100to110, MovesTheOldLayout) {
  std::vector<BYTE> old = OldDevmode(670);
  tagKVPAGEDEVMODE dst = Filled(0xEE);
  ASSERT_EQ(KVMergeDevmode(&dst, reinterpret_cast<DEVMODEW*>(old.data()), 0), 1);
  const BYTE* d = Raw(&dst);
  // Each row expects a run of old bytes at a new offset: {256, 248, 4} wants old bytes 248 to 251
  // at 256 to 259. Runs can change order, as 274 goes to 284 while 278 goes to 282. Old bytes 356
  // to 361 are expected twice, at 356 and, inside the 286-byte run, at 382.
  struct Move {
    ULONG to, from, bytes;
  } moves[] = {{220, 220, 28}, {256, 248, 4},   {260, 252, 22}, {284, 274, 4},  {282, 278, 2}, {288, 280, 2},
               {290, 282, 2},  {292, 292, 16},  {308, 308, 48}, {356, 356, 6},  {380, 354, 286}, {668, 640, 30}};
  for (const Move& m : moves)
    EXPECT_EQ(std::memcmp(d + m.to, old.data() + m.from, m.bytes), 0) << m.to;
  // No row of the table covers offsets 362 and 756. Unlike byte 250 they must be cleared, for the
  // destination held 0xEE there before the merge.
  EXPECT_EQ(kv::LoadLE32(d + 362), 0u);
  EXPECT_EQ(kv::LoadLE16(d + 756), 0u);
  EXPECT_EQ(d[250], 0xEE);  // not in the old layout: kept
  EXPECT_EQ(dst.dmPublic.dmDriverVersion, 0x200);
  // The old extra size of 450 gives way to the size of the current private part.
  EXPECT_EQ(dst.dmPublic.dmDriverExtra, 560);
}

TEST(MergeFrom100to110, ShortSourceIsNotReadPastItsEnd) {
  // One byte short of the old layout: nothing is moved, the versions are set.
  std::vector<BYTE> old = OldDevmode(669);
  tagKVPAGEDEVMODE dst = Filled(0xEE);
  ASSERT_EQ(KVMergeDevmode(&dst, reinterpret_cast<DEVMODEW*>(old.data()), 0), 1);
  // Both offsets begin a run of the table above. A conversion would have put 0xC9 at 256 and 0xAF
  // at 380, so 0xEE proves that even runs lying within the 669 bytes were left out.
  EXPECT_EQ(Raw(&dst)[256], 0xEE);
  EXPECT_EQ(Raw(&dst)[380], 0xEE);
  EXPECT_EQ(dst.dmPublic.dmSize, 220);
  EXPECT_EQ(dst.dmPublic.dmDriverVersion, 0x200);
}

// ---------------------------------------------------------------------------
// Validation.

class Validation : public ::testing::Test {
 protected:
  // A fatal assertion here makes GoogleTest skip the test body, but TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(r.ok());
    // The position in this list, counted from 1, is the paper number the rules use: Letter 1,
    // Legal 5, A4 9. The Tiny entries hold the places between, so inserting or removing one shifts
    // the numbers. Sizes are in thousandths of a millimetre; Legal's 355600 becomes 3556 in
    // dmPaperLength, which counts tenths.
    std::vector<kv::test::TestForm> list = {
        {u"Letter", 215900, 279400}, {u"Tiny 2", 10000, 10000}, {u"Tiny 3", 10000, 10000},
        {u"Tiny 4", 10000, 10000},   {u"Legal", 215900, 355600}, {u"Tiny 6", 10000, 10000},
        {u"Tiny 7", 10000, 10000},   {u"Tiny 8", 10000, 10000},  {u"A4", 210000, 297000},
        {u"Tiny 10", 10000, 10000},  {u"A5", 148000, 210000},    {u"B4", 257000, 364000}};
    names = list;
    std::vector<FORM_INFO_1W> infos = kv::test::FormInfos(names);
    // The block returned belongs to the fixture, which frees it in TearDown.
    forms = BuildFormBase(r.h, infos.data(), static_cast<ULONG>(infos.size()), r.View());
    ASSERT_NE(forms, nullptr);
    // A working copy, so that a rule can alter the property and the next can restore it from r.
    property = r.property;
  }
  void TearDown() override {
    // forms is still null when SetUp stopped before building it.
    if (forms) EngFreeMem(forms);
  }
  // Collects pointers and sizes without copying the data, so the result goes stale once property
  // or modelCopy is reassigned. Callers build it anew for each validation.
  ValidationInput Input() {
    ValidationInput in;
    in.res = r.h;
    in.model = {model().data(), static_cast<ULONG>(model().size())};
    in.defaults = &r.defaults;
    in.property = property.data();
    in.forms = forms;
    in.paper = r.paper.data();
    in.paperSize = static_cast<ULONG>(r.paper.size());
    return in;
  }
  // An empty modelCopy means that no test has replaced the model, and the first call then copies
  // r.model into it. A test that wants another model must assign modelCopy before it calls
  // Input().
  std::vector<BYTE>& model() { return modelCopy.empty() ? (modelCopy = r.model) : modelCopy; }

  kv::test::PageResources r;
  std::vector<kv::test::TestForm> names;
  BYTE* forms = nullptr;
  std::vector<BYTE> property;
  std::vector<BYTE> modelCopy;
};

// One row of the rule table: edit changes a defaults devmode and, where a rule depends on
// installed units, the property; expect sees the validated devmode alone.
struct Rule {
  const char* name;
  std::function<void(tagKVPAGEDEVMODE&, std::vector<BYTE>& property)> edit;
  std::function<bool(const tagKVPAGEDEVMODE&)> expect;
};

// Limits are tested from both sides: copies 99 and 100, scale 200 and 201. A refused value may
// fall back to a default, as scale 201 gives 100, or be drawn to the nearest limit, as fixed zoom
// 250 gives 200, so a new row has to state which applies.
TEST_F(Validation, EachRuleAtItsBoundaries) {
  // In the fit case the integer divisions round down: from A4 to Letter, 2159 * 100 / 2100 is 102
  // and 2794 * 100 / 2970 is 94.
  const Rule rules[] = {
      {"orientation 2 kept", [](auto& d, auto&) { d.dmPublic.dmOrientation = 2; },
       [](auto& d) { return d.dmPublic.dmOrientation == 2; }},
      {"orientation 3 defaults", [](auto& d, auto&) { d.dmPublic.dmOrientation = 3; },
       [](auto& d) { return d.dmPublic.dmOrientation == 1; }},
      {"orientation unflagged defaults",
       [](auto& d, auto&) { d.dmPublic.dmOrientation = 2; d.dmPublic.dmFields &= ~DM_ORIENTATION; },
       [](auto& d) { return d.dmPublic.dmOrientation == 1; }},
      {"copies 0 defaults", [](auto& d, auto&) { d.dmPublic.dmCopies = 0; },
       [](auto& d) { return d.dmPublic.dmCopies == 1; }},
      {"copies 99 kept", [](auto& d, auto&) { d.dmPublic.dmCopies = 99; },
       [](auto& d) { return d.dmPublic.dmCopies == 99; }},
      {"copies 100 defaults", [](auto& d, auto&) { d.dmPublic.dmCopies = 100; },
       [](auto& d) { return d.dmPublic.dmCopies == 1; }},
      {"colour 3 defaults", [](auto& d, auto&) { d.dmPublic.dmColor = 3; },
       [](auto& d) { return d.dmPublic.dmColor == 1; }},
      {"collate 2 defaults", [](auto& d, auto&) { d.dmPublic.dmCollate = 2; },
       [](auto& d) { return d.dmPublic.dmCollate == 0; }},
      {"scale 49 defaults", [](auto& d, auto&) { d.dmPublic.dmScale = 49; },
       [](auto& d) { return d.dmPublic.dmScale == 100; }},
      {"scale 50 kept", [](auto& d, auto&) { d.dmPublic.dmScale = 50; },
       [](auto& d) { return d.dmPublic.dmScale == 50; }},
      {"scale 200 kept", [](auto& d, auto&) { d.dmPublic.dmScale = 200; },
       [](auto& d) { return d.dmPublic.dmScale == 200; }},
      {"scale 201 defaults", [](auto& d, auto&) { d.dmPublic.dmScale = 201; },
       [](auto& d) { return d.dmPublic.dmScale == 100; }},
      {"source 2 of the model kept", [](auto& d, auto&) { d.dmPublic.dmDefaultSource = 2; },
       [](auto& d) { return d.dmPublic.dmDefaultSource == 2; }},
      {"source 263 kept with three model sources", [](auto& d, auto&) { d.dmPublic.dmDefaultSource = 263; },
       [](auto& d) { return d.dmPublic.dmDefaultSource == 263; }},
      {"source 3 without its option unit", [](auto& d, auto&) { d.dmPublic.dmDefaultSource = 3; },
       [](auto& d) { return d.dmPublic.dmDefaultSource == 1; }},
      {"source 3 with its option unit",
       [](auto& d, auto& p) {
         d.dmPublic.dmDefaultSource = 3;
         // Source 3 comes with option unit 50. The words at 37 and 39 hold the unit count and the
         // unit, those at 45 and 47 the source count and the source. KVValidateProperty derives
         // the second pair from the first, as the Property test shows; this case does not call it
         // and writes both.
         kv::StoreLE16(&p[37], 1);
         kv::StoreLE16(&p[39], 50);
         kv::StoreLE16(&p[45], 1);
         kv::StoreLE16(&p[47], 3);
       },
       [](auto& d) { return d.dmPublic.dmDefaultSource == 3; }},
      {"tray 2 kept", [](auto& d, auto&) { d.destination = 2; }, [](auto& d) { return d.destination == 2; }},
      {"tray 3 defaults", [](auto& d, auto&) { d.destination = 3; }, [](auto& d) { return d.destination == 1; }},
      {"paper 5 (Legal) kept", [](auto& d, auto&) { d.dmPublic.dmPaperSize = 5; },
       [](auto& d) { return d.dmPublic.dmPaperSize == 5 && d.dmPublic.dmPaperLength == 3556; }},
      {"paper 2 (not usable) defaults", [](auto& d, auto&) { d.dmPublic.dmPaperSize = 2; },
       [](auto& d) { return d.dmPublic.dmPaperSize == 9 && d.dmPublic.dmPaperWidth == 2100; }},
      {"paper 0 with the size flags becomes the user size",
       [](auto& d, auto&) {
         d.dmPublic.dmPaperSize = 0;
         d.dmPublic.dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
         // In tenths of a millimetre this is 100 mm by 2000 mm. The width is within the limits and
         // the length is not, so one case shows a value kept and a value cut.
         d.dmPublic.dmPaperWidth = 1000;
         d.dmPublic.dmPaperLength = 20000;
       },
       // Clamped to the model's limits: 2 x 18 inches.
       [](auto& d) {
         // 256 is DMPAPER_USER. Eighteen inches are 18 x 254 = 4572 tenths of a millimetre, and
         // the width of 1000 stays because it is above the minimum of 2 x 254 = 508.
         return d.dmPublic.dmPaperSize == 256 && d.userWidth == 1000 && d.userLength == 4572 &&
                d.userSizeUnit == 1;
       }},
      {"user width under the minimum", [](auto& d, auto&) { d.userWidth = 100; },
       [](auto& d) { return d.userWidth == 508; }},
      {"form name chooses the paper",
       [](auto& d, auto&) {
         d.dmPublic.dmFields |= DM_FORMNAME;
         // 102 is the offset of dmFormName in DEVMODEW, and 12 bytes are the five UTF-16 units of
         // the name plus the terminator. dmPaperSize is not edited, so the expected 5 has to come
         // from the name.
         std::memcpy(reinterpret_cast<BYTE*>(&d) + 102, u"Legal", 12);
       },
       [](auto& d) { return d.dmPublic.dmPaperSize == 5; }},
      {"paper type 4 kept", [](auto& d, auto&) { d.paperType = 4; }, [](auto& d) { return d.paperType == 4; }},
      {"paper type 5 defaults", [](auto& d, auto&) { d.paperType = 5; },
       [](auto& d) { return d.paperType == 0; }},
      {"resolution 300", [](auto& d, auto&) { d.resolutionX = 300; },
       [](auto& d) { return d.resolutionX == 300 && d.resolutionY == 300; }},
      {"resolution 450 falls back", [](auto& d, auto&) { d.resolutionX = 450; d.resolutionY = 1; },
       [](auto& d) { return d.resolutionX == 600 && d.resolutionY == 600; }},
      {"panel value 10 kept", [](auto& d, auto&) { d.panelValue1 = 10; },
       [](auto& d) { return d.panelValue1 == 10; }},
      {"panel value 11 defaults", [](auto& d, auto&) { d.panelValue1 = 11; },
       [](auto& d) { return d.panelValue1 == 0; }},
      {"panel value -6 defaults", [](auto& d, auto&) { d.panelValue2 = static_cast<WORD>(-6); },
       [](auto& d) { return d.panelValue2 == 0; }},
      {"fixed zoom 30/40 becomes 50",
       [](auto& d, auto&) { d.layoutFlags = 3; d.outputPaper = 1; d.zoomX = 30; d.zoomY = 40; },
       [](auto& d) { return d.zoomX == 50 && d.zoomY == 50 && (d.layoutFlags & 3) == 3; }},
      {"fixed zoom 250 becomes 200",
       [](auto& d, auto&) { d.layoutFlags = 3; d.outputPaper = 1; d.zoomX = 250; d.zoomY = 250; },
       [](auto& d) { return d.zoomX == 200 && d.zoomY == 200; }},
      {"fit zoom from A4 to Letter", [](auto& d, auto&) { d.layoutFlags = 1; d.outputPaper = 1; },
       [](auto& d) { return d.zoomX == 2159 * 100 / 2100 && d.zoomY == 2794 * 100 / 2970; }},
      {"output paper not held", [](auto& d, auto&) { d.layoutFlags = 3; d.outputPaper = 2; },
       [](auto& d) { return (d.layoutFlags & 3) == 0 && d.zoomX == 100 && d.outputPaper == 9; }},
      {"no duplex unit", [](auto& d, auto& p) { p[787] = 0; d.dmPublic.dmDuplex = 2; d.layoutFlags |= 4; },
       [](auto& d) { return d.dmPublic.dmDuplex == 1 && !(d.layoutFlags & 4); }},
      {"duplex 4 becomes simplex", [](auto& d, auto&) { d.dmPublic.dmDuplex = 4; },
       [](auto& d) { return d.dmPublic.dmDuplex == 1 && (d.dmPublic.dmFields & DM_DUPLEX); }},
      {"long-edge duplex in portrait binds at edge 0",
       [](auto& d, auto&) { d.dmPublic.dmDuplex = 2; d.bindingEdge = 1; d.bindingMargin = 31; },
       [](auto& d) { return (d.layoutFlags & 4) && d.bindingEdge == 0 && d.bindingMargin == 0; }},
      {"binding margin 30 kept", [](auto& d, auto&) { d.dmPublic.dmDuplex = 3; d.bindingMargin = 30; },
       [](auto& d) { return d.bindingEdge == 1 && d.bindingMargin == 30; }},
      {"two pages in landscape arrange as 6",
       [](auto& d, auto&) { d.dmPublic.dmOrientation = 2; d.layoutFlags = 8; d.layoutKind = 1; d.arrangement = 4; },
       [](auto& d) { return d.arrangement == 6; }},
      {"four pages arrangement 4 becomes 0",
       [](auto& d, auto&) { d.layoutFlags = 8 | 0x80; d.layoutKind = 3; d.arrangement = 4; },
       [](auto& d) { return d.arrangement == 0 && (d.layoutFlags & 0x88) == 0x88; }},
      {"booklet without duplex drops page merge",
       [](auto& d, auto&) { d.layoutFlags = 8 | 0x80; d.layoutKind = 2; },
       [](auto& d) { return (d.layoutFlags & 0x88) == 0; }},
      {"reverse order clears first-page stamp",
       [](auto& d, auto&) { d.layoutFlags = 0x800 | 0x200; },
       [](auto& d) { return !(d.layoutFlags & 0x200); }},
      {"printer collation with storage",
       [](auto& d, auto& p) { d.dmPublic.dmCollate = 1; p[787] |= 4; },
       [](auto& d) { return (d.layoutFlags & 0x4000) != 0; }},
      {"printer collation without storage", [](auto& d, auto&) { d.dmPublic.dmCollate = 1; d.layoutFlags = 0x4000; },
       [](auto& d) { return !(d.layoutFlags & 0x4000); }},
      {"overlay form 4 defaults", [](auto& d, auto&) { d.overlayForm = 4; },
       [](auto& d) { return d.overlayForm == 0; }},
      {"overlay form 2 drops the glyph cache", [](auto& d, auto&) { d.overlayForm = 2; d.overlayOption = 2; },
       [](auto& d) { return d.overlayForm == 2 && d.overlayOption == 0 && d.fontFlags == 3; }},
      {"stamp without a bitmap is off", [](auto& d, auto&) { d.layoutFlags = 0x300; },
       [](auto& d) { return (d.layoutFlags & 0x300) == 0; }},
      {"stamp colour keeps three bytes",
       [](auto& d, auto&) {
         d.layoutFlags = 0x100;
         // The path is needed to keep the stamp on: the case before this one shows the stamp flags
         // cleared when there is no bitmap.
         std::strcpy(d.stampMark.bitmapPath, "C:\\mark.bmp");
         d.stampMark.color = 0xFF123456;
         // Position 5 and angle 181 are both refused and return to 0, while the flag and the low
         // three colour bytes of the same mark survive.
         d.stampMark.position = 5;
         d.stampMark.angle = 181;
       },
       [](auto& d) {
         return (d.layoutFlags & 0x100) && d.stampMark.color == 0x123456 && d.stampMark.position == 0 &&
                d.stampMark.angle == 0;
       }},
      {"colour management 2 forces matching 4",
       [](auto& d, auto&) { d.colorManagement = 2; d.colorMatching = 0; d.cmValue376 = 4; },
       [](auto& d) { return d.colorMatching == 4 && d.cmValue376 == 1 && d.colorTable370 == 18; }},
      {"colour option 2 defaults", [](auto& d, auto&) { d.colorOption = 2; },
       [](auto& d) { return d.colorOption == 0; }},
      {"resolution class 2 defaults", [](auto& d, auto&) { d.resolutionClass = 2; },
       [](auto& d) { return d.resolutionClass == 0; }},
      {"paper kind 3 defaults", [](auto& d, auto&) { d.paperKind = 3; }, [](auto& d) { return d.paperKind == 0; }},
      {"halftone 5 kept", [](auto& d, auto&) { d.manualHalftone = 5; },
       [](auto& d) { return d.manualHalftone == 5; }},
      {"halftone 6 defaults", [](auto& d, auto&) { d.manualHalftone = 6; },
       [](auto& d) { return d.manualHalftone == 1; }},
      {"adjustment -25 kept, 26 defaults",
       [](auto& d, auto&) {
         // The two neighbouring words are judged separately: -25, stored as 0xFFE7, must survive
         // and read back with its sign, while 26 beside it becomes 0.
         kv::StoreLE16(reinterpret_cast<BYTE*>(&d) + 308, static_cast<uint16_t>(-25));
         kv::StoreLE16(reinterpret_cast<BYTE*>(&d) + 310, 26);
       },
       [](auto& d) {
         return kv::LoadLES16(reinterpret_cast<const BYTE*>(&d) + 308) == -25 &&
                kv::LoadLES16(reinterpret_cast<const BYTE*>(&d) + 310) == 0;
       }},
      {"colour table 18 kept", [](auto& d, auto&) { d.colorTable370 = 18; },
       [](auto& d) { return d.colorTable370 == 18; }},
      {"colour table 16 defaults", [](auto& d, auto&) { d.colorTable370 = 16; },
       [](auto& d) { return d.colorTable370 == 15; }},
      {"booklet in portrait with duplex",
       [](auto& d, auto&) { d.dmPublic.dmDuplex = 2; d.layoutFlags = 8; d.layoutKind = 2; d.arrangement = 7; },
       [](auto& d) { return d.arrangement == 4 && d.bookletOption == 1 && d.bindingEdge == 2; }},
      {"booklet in landscape with duplex",
       [](auto& d, auto&) {
         // Counterpart of the portrait booklet above. Orientation decides the arrangement:
         // portrait turns 7 into 4, and landscape turns that same 4 into 6.
         d.dmPublic.dmOrientation = 2;
         d.dmPublic.dmDuplex = 3;
         d.layoutFlags = 8;
         d.layoutKind = 2;
         d.arrangement = 4;
       },
       [](auto& d) { return d.arrangement == 6 && d.bookletOption == 2 && d.bindingEdge == 1; }},
      {"dither 5 defaults", [](auto& d, auto&) { d.manualDither = 5; }, [](auto& d) { return d.manualDither == 1; }},
      {"raster option 3 becomes 0", [](auto& d, auto&) { d.rasterOption = 3; },
       [](auto& d) { return d.rasterOption == 0; }},
      {"monochrome without manual colour prints through the raster module",
       [](auto& d, auto&) { d.colorPrintMode = 0; d.layoutFlags = 0x1000; },
       [](auto& d) { return d.printMethod == 0 && !(d.layoutFlags & 0x1000); }},
      {"colour without the colour option uses the journal",
       [](auto& d, auto&) { d.dmPublic.dmColor = 2; d.resolutionClass = 1; },
       [](auto& d) { return d.printMethod == 2 && d.rasterOption == 1 && d.resolutionX == 600 && d.rasterCode == 30; }},
  };
  for (const Rule& rule : rules) {
    // An earlier rule may have changed the property. The one that zeroes byte 787, for example,
    // would otherwise take the duplex unit away from the rules after it.
    property = r.property;
    tagKVPAGEDEVMODE dm = r.defaults;
    rule.edit(dm, property);
    ValidateDevModeWith(Input(), &dm);
    EXPECT_TRUE(rule.expect(dm)) << rule.name;
    // A validated devmode passes validation unchanged.
    tagKVPAGEDEVMODE again = dm;
    // The second pass catches a correction that makes another rule fire later. Comparing the whole
    // structure also covers fields that the rule's own predicate does not look at.
    ValidateDevModeWith(Input(), &again);
    EXPECT_EQ(std::memcmp(&again, &dm, sizeof dm), 0) << "not stable: " << rule.name;
  }
}

// Because modelCopy is filled before Input(), model() returns the cut record, and its size of 210
// reaches the validator along with the pointer.
TEST_F(Validation, ModelWithoutSubTablesDoesNotReadPastIt) {
  // A model record cut after its fixed part: every sub-table is empty.
  modelCopy.assign(r.model.begin(), r.model.begin() + 210);
  tagKVPAGEDEVMODE dm = r.defaults;
  // A value that has to be replaced, so the validator must arrive at 600 without a sub-table to
  // choose from.
  dm.resolutionX = 123;
  ValidateDevModeWith(Input(), &dm);
  EXPECT_EQ(dm.resolutionX, 600);
  EXPECT_EQ(dm.dmPublic.dmDefaultSource, 1);
}

// Cases address the property by byte offset, and many of its words lie at odd offsets, hence the
// byte-wise load and store helpers. Cards are counted at 7 and listed from 9, option units are
// counted at 37 and listed from 39, and the 32-bit memory size is at 33.
TEST_F(Validation, Property) {
  struct Case {
    const char* name;
    std::function<void(std::vector<BYTE>&)> edit;
    std::function<bool(const std::vector<BYTE>&)> expect;
  } cases[] = {
      {"units beyond the model's groups",
       [](auto& p) { kv::StoreLE16(&p[37], 2); kv::StoreLE16(&p[39], 50); kv::StoreLE16(&p[41], 50); },
       [](auto& p) { return kv::LoadLE16(&p[37]) == 0 && kv::LoadLE16(&p[39]) == 0 && kv::LoadLE16(&p[45]) == 0; }},
      {"a known unit adds its source",
       [](auto& p) { kv::StoreLE16(&p[37], 1); kv::StoreLE16(&p[39], 50); },
       [](auto& p) { return kv::LoadLE16(&p[37]) == 1 && kv::LoadLE16(&p[45]) == 1 && kv::LoadLE16(&p[47]) == 3; }},
      {"an unknown unit is dropped", [](auto& p) { kv::StoreLE16(&p[37], 1); kv::StoreLE16(&p[39], 51); },
       [](auto& p) { return kv::LoadLE16(&p[37]) == 0 && kv::LoadLE16(&p[45]) == 0; }},
      {"an unknown card is dropped",
       [](auto& p) { kv::StoreLE16(&p[7], 2); kv::StoreLE16(&p[9], 999); kv::StoreLE16(&p[11], 201); },
       [](auto& p) { return kv::LoadLE16(&p[7]) == 1 && kv::LoadLE16(&p[9]) == 201 && kv::LoadLE16(&p[11]) == 0; }},
      {"more cards than slots",
       [](auto& p) { kv::StoreLE16(&p[7], 2); kv::StoreLE16(&p[9], 200); kv::StoreLE16(&p[11], 201);
                     // The entry at 19 and 21 comes on top of the two cards at 7. The excess is
                     // not trimmed to what would fit: both counts end at 0.
                     kv::StoreLE16(&p[19], 1); kv::StoreLE16(&p[21], 5); },
       [](auto& p) { return kv::LoadLE16(&p[7]) == 0 && kv::LoadLE16(&p[9]) == 0 && kv::LoadLE16(&p[19]) == 0; }},
      {"memory not offered", [](auto& p) { kv::StoreLE32(&p[33], 5000); },
       [](auto& p) { return kv::LoadLE32(&p[33]) == 4096; }},
      {"memory offered", [](auto& p) { kv::StoreLE32(&p[33], 8192); },
       [](auto& p) { return kv::LoadLE32(&p[33]) == 8192; }},
      {"sources: counted, manual feed dropped, unknown paper named",
       [](auto& p) {
         // Source records start at 107 and are 68 bytes apart. Dropping the first, source 263,
         // moves the later ones up, so the record edited at 107 + 68 * 2 is expected at 107 + 68,
         // and the count at 105 falls from 3 to 2.
         kv::StoreLE16(&p[107], 263);
         kv::StoreLE16(&p[107 + 68 * 2], 2);
         // 77 is beyond the fixture's twelve forms, so the paper becomes 0 and the name, which
         // begins 4 bytes into the record, starts with U.
         kv::StoreLE16(&p[107 + 68 * 2 + 2], 77);
       },
       [](auto& p) {
         // Model sources 3 + one of the option group; scanned: 3.
         return kv::LoadLE16(&p[103]) == 4 && kv::LoadLE16(&p[105]) == 2 && kv::LoadLE16(&p[107]) == 2 &&
                kv::LoadLE16(&p[109]) == 1 && kv::LoadLE16(&p[107 + 68]) == 2 &&
                kv::LoadLE16(&p[107 + 68 + 2]) == 0 && kv::LoadLE16(&p[107 + 68 + 4]) == u'U';
       }},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> p = r.property;
    c.edit(p);
    // Validation corrects p in place, which is why each case works on its own copy.
    KVValidateProperty(r.h, r.View(), p.data(), forms);
    EXPECT_TRUE(c.expect(p)) << c.name;
  }
}

TEST(KVGetPrinterData, SizesAreChecked) {
  kv::test::InstalledPrinter printer;
  ASSERT_TRUE(printer.ok());
  // The printer's configuration writes its data with administrator rights.
  std::u16string name = u"KV Test InkJet";
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE admin = nullptr;
  // OpenPrinterW takes a non-const string, so the name is kept in a writable one. This handle does
  // the writing, while the reads below go through the fixture's own printer handle.
  ASSERT_TRUE(OpenPrinterW(reinterpret_cast<LPWSTR>(name.data()), &admin, &defaults));
  struct Case {
    const char16_t* name;
    ULONG size;
    // 0 is accepted and -1 refused. The device property must be exactly 853 bytes: 852 and 854
    // would both fit the 900-byte buffer and are refused all the same.
    LONG result;
  } cases[] = {
      {u"KVDeviceProperty", 853, 0},
      {u"KVDeviceProperty", 852, -1},
      {u"KVDeviceProperty", 854, -1},
      {u"KVTTSTable", 256, 0},
      {u"KVTTSTable", 1000, -1},  // larger than the caller's buffer
      {u"KVNumberTTSTable", 4, 0},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> value(c.size, 0x42);
    ASSERT_EQ(SetPrinterDataW(admin, const_cast<LPWSTR>(reinterpret_cast<const WCHAR*>(c.name)),
                              REG_BINARY, value.data(), c.size),
              0u);
    std::vector<BYTE> out(900, 0);
    ULONG got = 0;
    EXPECT_EQ(KVGetPrinterData(printer.printer(), reinterpret_cast<PCWSTR>(c.name), out.data(), 900, &got),
              c.result)
        << c.size;
    if (c.result == 0) {
      EXPECT_EQ(got, c.size);
      // The buffer began as zeros, so 0x42 at the last index, 852 for the property, shows that the
      // copy reached the end of the value.
      EXPECT_EQ(out[c.size - 1], 0x42);
    }
  }
  std::vector<BYTE> out(16);
  // A value that was never stored must give a non-zero result; the code is left open. The size
  // pointer is null here, so this call also runs without a place for the count.
  EXPECT_NE(KVGetPrinterData(printer.printer(), reinterpret_cast<PCWSTR>(u"KVMissing"), out.data(), 16, nullptr), 0);
  ClosePrinter(admin);
}

}  // namespace
