// Device-font text: text records of device fonts and of TrueType fonts that
// a device font replaces, the substitution search and its scoring, code
// conversion and the glyph run's font offset. The device fonts are those of
// the page-printer test resource module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/driver/tests/ppres.h"
#include "kernel/journal/kvtext.h"
#include "kernel/journal/tests/recfixture.h"
#include "platform/engine/engobj.h"
#include "platform/engine/kvengine.h"
#include "platform/engine/kvengine_control.h"

namespace {

using namespace kv::jnl;
using kvrec::KvCode;

// Metrics of a TrueType face: the record, an optional simulation block, then
// the family name.
struct Metrics {
  // Header, simulation block and name share one buffer because the offsets in IFIMETRICS count
  // from the start of the record.
  std::vector<BYTE> bytes;
  Metrics(std::u16string family, BYTE charSet, USHORT selection = 0, bool simItalic = false, bool simBold = false,
          bool withSim = false) {
    IFIMETRICS m{};
    const size_t simAt = sizeof(IFIMETRICS);
    const size_t nameAt = simAt + (withSim ? sizeof(FONTSIM) : 0);
    // The size includes the name's terminating zero: "Arial" takes 2 x (5 + 1) = 12 bytes after
    // the header and the optional block.
    m.cjThis = static_cast<ULONG>(nameAt + 2 * (family.size() + 1));
    m.dpwszFamilyName = static_cast<PTRDIFF>(nameAt);
    m.dpFontSim = withSim ? static_cast<PTRDIFF>(simAt) : 0;
    m.jWinCharSet = charSet;
    m.jWinPitchAndFamily = 1;  // fixed pitch
    m.fsSelection = selection;
    m.fwdUnitsPerEm = 2048;
    m.fwdWinAscender = 1800;
    m.fwdWinDescender = 400;
    m.fwdAveCharWidth = 1000;
    m.fwdMaxCharInc = 2048;
    bytes.resize(m.cjThis);
    std::memcpy(bytes.data(), &m, sizeof m);
    if (withSim) {
      // The 1 is just a nonzero mark that the simulation exists; no FONTDIFF lies at that offset,
      // so it must not be followed.
      FONTSIM s{simBold ? PTRDIFF(1) : 0, simItalic ? PTRDIFF(1) : 0, 0};
      std::memcpy(bytes.data() + simAt, &s, sizeof s);
    }
    // The terminator is not copied; it is already there because resize filled the buffer with
    // zeros.
    std::memcpy(bytes.data() + nameAt, family.data(), 2 * family.size());
  }
  // The pointer leads into the vector, so the Metrics object must outlive every draw or search
  // that uses it.
  IFIMETRICS* get() { return reinterpret_cast<IFIMETRICS*>(bytes.data()); }
};

// A substitution table: TrueType name to device name, 32 characters each.
std::vector<BYTE> SubstTable(const std::vector<std::pair<std::u16string, std::u16string>>& entries) {
  // A 16-bit count is followed by 128 bytes per entry, so three entries take 2 + 3 x 128 = 386
  // bytes. The zero fill pads the names, which must stay below 32 characters to keep a terminator.
  std::vector<BYTE> t(2 + 128 * entries.size());
  kv::StoreLE16(t.data(), static_cast<uint16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    std::memcpy(t.data() + 2 + 128 * i, entries[i].first.data(), 2 * entries[i].first.size());
    // The device name starts 64 bytes into the entry, after 32 characters of 2 bytes.
    std::memcpy(t.data() + 2 + 128 * i + 64, entries[i].second.data(), 2 * entries[i].second.size());
  }
  return t;
}

// The module's device with the device fonts of the test resource module:
// 1 Page Sans (300), 2 Page Mincho (301, character set 128), 3 its vertical
// twin @Page Mincho, 4 Page Mono (302).
class DevText : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(res.h);
    KVPDEV* p = dev.pdev();
    p->slot[KVSLOT_RESOURCE].hModule = res.h;
    // The order of these calls fixes the font numbers that the tests expect, since AddFont numbers
    // the fonts as they come.
    AddFont(300, 300, 0);
    AddFont(301, 301, 0);
    // The vertical twin shares font id 301 with the horizontal font but has its own metrics
    // resource, so a text record tells the two apart by its style and not by its font.
    AddFont(301, 2301, 1);
    AddFont(302, 302, 0);
    // "Page Nothing" matches none of the fonts added above, which gives the search a table entry
    // that leads nowhere.
    table = SubstTable({{u"Arial", u"Page Sans"}, {u"Tt Mincho", u"Page Mincho"}, {u"Tt Mono", u"Page Nothing"}});
    p->pTTSubstTable = table.data();
    p->optionWord |= KVOPT_TTSUBST;
  }
  // The table is declared after the device and so is destroyed before it; clearing the pointer
  // keeps the block from holding a dangling address meanwhile.
  void TearDown() override { dev.pdev()->pTTSubstTable = nullptr; }
  void AddFont(WORD fontId, WORD ifiId, LONG vertical) {
    KVPDEV* p = dev.pdev();
    KVDEVFONT& f = p->deviceFont[p->deviceFontCount];
    // Array places count from 0 and font numbers from 1: the first font sits in deviceFont[0] with
    // index 1.
    f.index = static_cast<LONG>(++p->deviceFontCount);
    f.fontId = fontId;
    f.ifiId = ifiId;
    f.vertical = vertical;
  }
  // A string of one glyph per character at x = 100 + 30 i, y = 200.
  void MakeString(std::u16string text, std::vector<HGLYPH> glyphs, RECTL background = {100, 150, 400, 220}) {
    str.text.assign(text.begin(), text.end());
    // The extra zero terminates the text for pwszOrg. It does not count as a glyph, because
    // cGlyphs comes from the glyph list.
    str.text.push_back(0);
    str.gp.clear();
    for (size_t i = 0; i < glyphs.size(); ++i) {
      GLYPHPOS g{};
      g.hg = glyphs[i];
      g.ptl = {100 + 30 * static_cast<LONG>(i), 200};
      str.gp.push_back(g);
    }
    str.so.cGlyphs = static_cast<ULONG>(glyphs.size());
    str.so.rclBkGround = background;
    // Taken after the text is complete, since adding characters could move the vector's storage.
    str.so.pwszOrg = reinterpret_cast<LPWSTR>(str.text.data());
  }
  BOOL Draw(RECTL* extra = nullptr, RECTL* opaque = nullptr) {
    // 0x0D0D is R2_COPYPEN for both foreground and background, so the text colour simply replaces
    // what lies beneath.
    return kvrec::JnlTextOut(dev.surface(), &str.so, &font.fo, nullptr, extra, opaque, &fore, &back, nullptr,
                             0x0D0D);
  }
  std::vector<JnlTextOutView> Texts() const {
    std::vector<JnlTextOutView> out;
    for (const auto& r : dev.Records())
      if (auto* t = std::get_if<JnlTextOutView>(&r.view)) out.push_back(*t);
    return out;
  }
  void UseDeviceFont(ULONG face) {
    font.fo.iFace = face;
    font.fo.flFontType = DEVICE_FONTTYPE;
    // The face must be one of the added fonts, because it is used here as an array place without a
    // check.
    font.pifi = const_cast<IFIMETRICS*>(kvrec::DeviceFontMetrics(dev.pdev(), &dev.pdev()->deviceFont[face - 1], nullptr));
    // At 0.1, an em of 1000 font units becomes 100 device units, which keeps the expected sizes
    // easy to work out.
    font.xform.m11 = font.xform.m22 = 0.1;
  }
  void UseTrueType(Metrics& m, double sx = 0.1, double sy = 0.1) {
    font.fo.flFontType = TRUETYPE_FONTTYPE;
    font.fo.iUniq = 7;
    font.pifi = m.get();
    font.xform.m11 = sx;
    font.xform.m22 = sy;
  }

  // Declared before the device so that it is destroyed after it: the block's resource slot refers
  // to this module.
  kv::test::PageResources res;
  kvrectest::Device dev;
  std::vector<BYTE> table;
  kv::engine::EFont font;
  kv::engine::EStr str;
  BRUSHOBJ fore{0x000000, nullptr, 0};
  BRUSHOBJ back{0xFFFFFF, nullptr, 0};
};

TEST_F(DevText, DeviceFontStringIsOneTextRecordWithExtrasAndGlyphRun) {
  UseDeviceFont(1);
  // The first handle has bits above the low 16, so the expected code 0x41 shows that they are
  // dropped.
  MakeString(u"AB", {0x10041, 0x42});
  // The zero rectangle ends the list, so two extra rectangles are expected in the record.
  RECTL extra[3] = {{100, 210, 400, 212}, {100, 180, 400, 182}, {0, 0, 0, 0}};
  RECTL opaque{90, 140, 410, 230};
  // No page was started here, so the flag is set by hand to make its clearing by the draw visible.
  dev.state()->stateFlags |= kvrec::JNLF_NODEVTEXT;
  ASSERT_TRUE(Draw(extra, &opaque));
  EXPECT_FALSE(dev.state()->stateFlags & kvrec::JNLF_NODEVTEXT);
  const auto kinds = dev.Kinds();
  ASSERT_FALSE(kinds.empty());
  // Just the last record is compared, because state records may come before the text.
  EXPECT_EQ(kinds.back(), JNL_TEXTOUT16);
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 1u);
  const JnlTextOutView& t = texts[0];
  // The record carries the font id 300, not the face number 1.
  EXPECT_EQ(t.font, 300);
  EXPECT_EQ(t.background, (JnlRect{100, 150, 400, 220}));
  EXPECT_EQ(t.charWidth, 50);    // average width 500 at 0.1
  EXPECT_EQ(t.charHeight, 100);  // em 1000 at 0.1
  EXPECT_EQ(t.style, 0);
  ASSERT_EQ(t.extraRects.size(), 2u);
  EXPECT_EQ(t.extraRects[1], (JnlRect{100, 180, 400, 182}));
  ASSERT_TRUE(t.hasOpaque);
  EXPECT_EQ(t.opaqueRect, (JnlRect{90, 140, 410, 230}));
  EXPECT_EQ(t.fontOffset, (JnlPoint{0, 0}));
  ASSERT_EQ(t.chars.size(), 2u);
  EXPECT_EQ(t.chars[0].code, 0x41);  // the low 16 bits of the glyph handle
  EXPECT_EQ(t.chars[1].code, 0x42);
  EXPECT_EQ(t.chars[1].x, 130);
  EXPECT_EQ(t.chars[1].y, 200);
}

TEST_F(DevText, FixedIncrementPlacesFromThePreviousCharacter) {
  UseDeviceFont(4);
  MakeString(u"abc", {0x61, 0x62, 0x63});
  // These positions are deliberately wrong: with default placement the increment decides, and 999
  // in the output would show that they were read.
  str.gp[1].ptl = {999, 999};
  str.gp[2].ptl = {999, 999};
  str.so.flAccel = SO_FLAG_DEFAULT_PLACEMENT;
  str.so.ulCharInc = 60;
  // The third character falls into the second batch, so its place, 100 + 2 x 60 = 220, depends on
  // the position being carried over from the first.
  str.batch = 2;  // two enumeration batches
  ASSERT_TRUE(Draw());
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 1u);
  ASSERT_EQ(texts[0].chars.size(), 3u);
  EXPECT_EQ(texts[0].font, 302);
  EXPECT_EQ(texts[0].chars[2].x, 220);
  EXPECT_EQ(texts[0].chars[2].y, 200);
}

TEST_F(DevText, LongFormBeyond0x7FFF) {
  struct Case {
    // The short form is symmetric around zero: -0x8000 would fit a signed 16-bit field, yet it
    // already takes the long form, as 0x8000 does.
    LONG right;
    uint8_t kind;
  } cases[] = {{0x7FFF, JNL_TEXTOUT16}, {0x8000, JNL_TEXTOUT32}, {-0x7FFF, JNL_TEXTOUT16}, {-0x8000, JNL_TEXTOUT32}};
  for (const Case& c : cases) {
    // Records are decoded from the start of the capture, so text from the previous case would be
    // counted again.
    dev.bytes().clear();
    UseDeviceFont(1);
    MakeString(u"A", {0x41}, {0, 0, c.right, 10});
    ASSERT_TRUE(Draw());
    const auto records = dev.Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().kind, c.kind) << c.right;
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].background.right, c.right);
    EXPECT_EQ(texts[0].chars[0].x, 100);
  }
}

TEST_F(DevText, UnknownDeviceFaceFailsWith87AndWritesNothing) {
  UseDeviceFont(1);
  // Changed after UseDeviceFont, which would otherwise index the font array with 9, while the
  // fixture adds four fonts.
  font.fo.iFace = 9;
  MakeString(u"A", {0x41});
  // Cleared first so that the 87, ERROR_INVALID_PARAMETER, must come from this draw.
  EngSetLastError(0);
  EXPECT_FALSE(Draw());
  EXPECT_EQ(EngGetLastError(), 87u);
  EXPECT_TRUE(dev.bytes().empty());
}

TEST_F(DevText, EmptyDeviceFontStringWritesNoTextRecord) {
  UseDeviceFont(1);
  MakeString(u"", {});
  EXPECT_TRUE(Draw());
  EXPECT_TRUE(Texts().empty());
}

TEST_F(DevText, SubstitutedTrueTypeTextConvertsThroughCodePage1252) {
  Metrics arial(u"Arial", 0);
  UseTrueType(arial);
  // The glyph handles 11 to 14 match none of the expected codes, which proves that the codes come
  // from the string's characters.
  MakeString(u"A\u20AC\u2603\u00E9", {11, 12, 13, 14});
  ASSERT_TRUE(Draw());
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].font, 300);
  EXPECT_EQ(texts[0].charWidth, 100);  // the TrueType average width 1000 at 0.1
  EXPECT_EQ(texts[0].charHeight, 205);  // em 2048 at 0.1
  ASSERT_EQ(texts[0].chars.size(), 4u);
  EXPECT_EQ(texts[0].chars[0].code, 0x41);
  EXPECT_EQ(texts[0].chars[1].code, 0x80);
  EXPECT_EQ(texts[0].chars[2].code, 0x2E);  // not in the code page
  EXPECT_EQ(texts[0].chars[3].code, 0xE9);
}

TEST_F(DevText, SubstitutionOffRecordsNoTextRecord) {
  Metrics arial(u"Arial", 0);
  UseTrueType(arial);
  dev.pdev()->optionWord &= ~KVOPT_TTSUBST;
  // The search itself does not look at the option and still answers 1; turning the option off
  // takes effect in the draw.
  EXPECT_EQ(kvrec::KVGetSubstFontID(dev.pdev(), &font.fo), 1u);
  MakeString(u"A", {11});
  // Without glyph images the glyph path fails: the string did not go out as text.
  EXPECT_FALSE(Draw());
  EXPECT_TRUE(Texts().empty());
}

TEST_F(DevText, VerticalSubstituteAndDoubleByteCodes) {
  // Code page 932 is needed to turn U+3042 into the bytes 82 A0.
  kv::engine::SetCurrentCodePages(932, 932);
  Metrics mincho(u"@Tt Mincho", 128);
  UseTrueType(mincho);
  EXPECT_EQ(kvrec::KVGetSubstFontID(dev.pdev(), &font.fo), 3u);
  MakeString(u"A\u3042", {1, 2});
  const BOOL ok = Draw();
  // Restored before the assertion, because a failing ASSERT leaves the test at once and later
  // tests would run with code page 932.
  kv::engine::SetCurrentCodePages(437, 1252);
  ASSERT_TRUE(ok);
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].font, 301);
  EXPECT_EQ(texts[0].style, kTextVertical);
  ASSERT_EQ(texts[0].chars.size(), 2u);
  EXPECT_EQ(texts[0].chars[0].code, 0x41);
  EXPECT_EQ(texts[0].chars[1].code, 0x82A0);  // lead byte first
  // Vertical, substituted: x = (400 + 1800) x 2048 / 2048, y = 400, at 0.1.
  EXPECT_EQ(texts[0].fontOffset, (JnlPoint{220, 40}));
}

TEST_F(DevText, VariablePitchDoubleByteSubstituteIsCentredInItsCells) {
  kv::engine::SetCurrentCodePages(932, 932);
  Metrics mincho(u"Tt Mincho", 128);
  mincho.get()->jWinPitchAndFamily = 2;  // variable pitch
  UseTrueType(mincho);
  MakeString(u"A\u3042", {1, 2});
  GLYPHBITS bits{};
  // With width 40 and cell 205, integer division gives x = 100 + 2 + 20 - 51 = 71 for the
  // single-byte glyph and 130 + 2 + 20 - 102 = 50 for the double-byte one. The vertical origin of
  // -30 must not show in y.
  bits.ptlOrigin = {2, -30};
  bits.sizlBitmap = {40, 50};
  GLYPHDEF def{};
  def.pgb = &bits;
  // Both glyphs share one definition on the stack, which has to stay alive until the draw is done.
  for (GLYPHPOS& g : str.gp) g.pgdf = &def;
  const BOOL ok = Draw();
  kv::engine::SetCurrentCodePages(437, 1252);
  ASSERT_TRUE(ok);
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].font, 301);
  EXPECT_EQ(texts[0].charWidth, 205);  // the largest increment 2048 at 0.1
  ASSERT_EQ(texts[0].chars.size(), 2u);
  // x = glyph x + origin x + width / 2 - cell / 4 (single byte) or cell / 2.
  EXPECT_EQ(texts[0].chars[0].x, 100 + 2 + 20 - 205 / 4);
  EXPECT_EQ(texts[0].chars[1].x, 130 + 2 + 20 - 205 / 2);
  EXPECT_EQ(texts[0].chars[1].y, 200);
  // Horizontal double-byte substitute: the descenders' difference, at 0.1.
  EXPECT_EQ(texts[0].fontOffset, (JnlPoint{0, 20}));
}

TEST_F(DevText, SubstituteSearch) {
  struct Case {
    const char16_t* family;
    BYTE charSet;
    ULONG expected;
  } cases[] = {
      {u"Page Sans", 0, 1},        // by name
      {u"Arial", 0, 1},            // through the table
      {u"Tt Mincho", 128, 2},      // table, horizontal fonts only
      {u"@Tt Mincho", 128, 3},     // table, vertical fonts compared without the at sign
      {u"@Page Mincho", 128, 3},   // by name, the at sign included
      {u"Arial", 128, 0},          // another character set is never taken
      {u"Tt Mono", 0, 0},          // the table names no device font of the device
      {u"Unknown", 0, 0},
      {u"", 0, 0},
  };
  for (const Case& c : cases) {
    Metrics m(c.family, c.charSet);
    // Set again for each case, since the font object keeps a pointer into metrics that end with
    // the loop body.
    UseTrueType(m);
    EXPECT_EQ(kvrec::KVGetSubstFontID(dev.pdev(), &font.fo), c.expected) << std::string(c.family, c.family + std::char_traits<char16_t>::length(c.family));
  }
}

TEST_F(DevText, EqualScoresTakeTheEarlierFontAndAMissingResourceEndsTheSearch) {
  // Font 5 uses the same metrics as font 1 under another font id, so the two score alike and the
  // lower number wins.
  AddFont(310, 300, 0);  // a second Page Sans
  Metrics sans(u"Page Sans", 0);
  UseTrueType(sans);
  EXPECT_EQ(kvrec::KVGetSubstFontID(dev.pdev(), &font.fo), 1u);
  // A font without metrics ends the name search, and with it the search.
  AddFont(311, 999, 0);
  // Font 1 still matches by name, yet the answer changes from 1 to 0: the unreadable sixth font
  // discards a match already found.
  EXPECT_EQ(kvrec::KVGetSubstFontID(dev.pdev(), &font.fo), 0u);
  Metrics arial(u"Arial", 0);
  UseTrueType(arial);
  // The table would lead from Arial to font 1, but the search has ended before that route can
  // help.
  EXPECT_EQ(kvrec::KVGetSubstFontID(dev.pdev(), &font.fo), 0u);
}

TEST(DevTextScore, Table) {
  // Italic and bold contribute separately. With both missing from the device font the score is 34
  // + 17 = 51; with both simulated on the two sides it is 48, of which italic alone makes 32.
  struct Case {
    USHORT ttSel;
    FLONG sims;
    USHORT devSel;
    bool devSimItalic, devSimBold;
    BYTE devCharSet;
    ULONG score;
  } cases[] = {
      {0, 0, 0, false, false, 0, 0},
      {FM_SEL_ITALIC, 0, 0, false, false, 0, 34},
      {0, FO_SIM_ITALIC, 0, true, false, 0, 32},
      {FM_SEL_ITALIC, 0, FM_SEL_ITALIC, false, false, 0, 2},
      {FM_SEL_BOLD, 0, 0, false, false, 0, 17},
      {0, FO_SIM_BOLD, FM_SEL_BOLD, false, true, 0, 0},
      {FM_SEL_ITALIC | FM_SEL_BOLD, 0, 0, false, false, 0, 51},
      {0, FO_SIM_ITALIC | FO_SIM_BOLD, 0, true, true, 0, 48},
      {0, 0, 0, false, false, 128, 0xFFFF},
  };
  for (const Case& c : cases) {
    Metrics tt(u"T", 0, c.ttSel);
    Metrics dv(u"D", c.devCharSet, c.devSel, c.devSimItalic, c.devSimBold, true);
    FONTOBJ fo{};
    // The simulation bits travel in flFontType beside the font type, so both are combined here.
    fo.flFontType = TRUETYPE_FONTTYPE | c.sims;
    EXPECT_EQ(kvrec::KVCheckFontAttribute(tt.get(), dv.get(), static_cast<ULONG>(dv.bytes.size()), &fo), c.score)
        << c.ttSel << " " << c.sims << " " << c.devSel;
  }
  // Without a simulation block nothing is simulated.
  Metrics tt(u"T", 0, FM_SEL_ITALIC | FM_SEL_BOLD);
  Metrics dv(u"D", 0, FM_SEL_ITALIC | FM_SEL_BOLD);
  FONTOBJ fo{};
  // The score is 3 although both styles match: the table's row for a matching italic gives 2, and
  // bold adds the other 1.
  EXPECT_EQ(kvrec::KVCheckFontAttribute(tt.get(), dv.get(), static_cast<ULONG>(dv.bytes.size()), &fo), 3u);
}

TEST(DevTextSubst, TransformScalesMustAgreeWithinHalfAPerCent) {
  struct Case {
    double sx, sy;
    // 0.1 and 0.1004 differ by 0.4 per cent and pass, while 0.101 is 1 per cent off and fails in
    // either order. The pair -0.1 and 0.1 passes, so signs do not count against a match.
    bool ok;
  } cases[] = {{0.1, 0.1, true}, {0.1, 0.1004, true}, {0.1, 0.101, false}, {0.101, 0.1, false},
               {0, 0.1, false},  {0.1, 0, false},     {-0.1, 0.1, true}};
  for (const Case& c : cases) {
    kv::engine::EXform x;
    x.m11 = c.sx;
    x.m22 = c.sy;
    EXPECT_EQ(kvrec::CheckSubstStr(&x.xo), c.ok) << c.sx << " " << c.sy;
  }
}

TEST_F(DevText, ScalesOnePerCentApartPrintAsGlyphs) {
  Metrics arial(u"Arial", 0);
  UseTrueType(arial, 0.1, 0.101);
  MakeString(u"A", {11});
  EXPECT_FALSE(Draw());  // the glyph path, which has no glyph images here
  EXPECT_TRUE(Texts().empty());
  // Zero means that no substitute was noted for the font, although Arial has one in the table at
  // equal scales.
  EXPECT_EQ(dev.state()->substFont, 0u);
}

TEST(DevTextCode, CodePage1252) {
  struct Case {
    WCHAR wc;
    USHORT code;
  } cases[] = {{u' ', 0x20},   {u'~', 0x7E},   {0x7F, 0x7F},   {0x20AC, 0x80}, {0x0081, 0x81}, {0x008D, 0x8D},
               {0x008F, 0x8F}, {0x0090, 0x90}, {0x009D, 0x9D}, {0x0178, 0x9F}, {0x00A0, 0xA0}, {0x00FF, 0xFF},
               {0x0080, 0x2E}, {0x001F, 0x2E}, {0x0100, 0x2E}, {0x3042, 0x2E}};
  for (const Case& c : cases) EXPECT_EQ(KvCode(c.wc), c.code) << std::hex << int{c.wc};
}

TEST_F(DevText, FontOffsets) {
  KVPDEV* p = dev.pdev();
  ULONG size = 0;
  const IFIMETRICS* sans = kvrec::DeviceFontMetrics(p, &p->deviceFont[0], &size);
  const IFIMETRICS* mincho = kvrec::DeviceFontMetrics(p, &p->deviceFont[1], &size);
  ASSERT_TRUE(sans && mincho);
  Metrics ttDbcs(u"T", 128);
  Metrics ttSbcs(u"T", 0);
  // Without scaling, the expected values are plain font units; the last case's 2200 and 400 are
  // the 220 and 40 seen at 0.1 in the vertical text test.
  kv::engine::EXform unit;
  struct Case {
    const IFIMETRICS* tt;
    const IFIMETRICS* dev;
    bool vertical, option;
    POINTL expected;
  } cases[] = {
      {nullptr, sans, false, false, {0, 0}},
      {nullptr, mincho, false, false, {0, 0}},
      {nullptr, mincho, false, true, {0, (1000 * 144 + 584) / 1168}},
      {ttDbcs.get(), mincho, false, false, {0, 400 - 200}},
      {ttSbcs.get(), sans, false, false, {0, 0}},
      {nullptr, mincho, true, false, {800 * 1000 / 1000, 0}},
      {nullptr, mincho, true, true, {800, (1000 * 144 + 584) / 1168}},
      {ttDbcs.get(), mincho, true, false, {(400 + 1800) * 2048 / 2048, 400}},
  };
  for (const Case& c : cases) {
    // The option is set or cleared for each case, since the cases share one device and would
    // inherit it from the one before.
    if (c.option) p->optionWord |= KVOPT_DEVFONTOPTION;
    else p->optionWord &= ~KVOPT_DEVFONTOPTION;
    const POINTL o = kvrec::GetFontOffset(p, &unit.xo, c.tt, c.dev, c.vertical);
    EXPECT_EQ(o.x, c.expected.x);
    EXPECT_EQ(o.y, c.expected.y);
  }
}

}  // namespace
