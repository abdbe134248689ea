// Byte-exact tests of the journal record writers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/journal/jnlwriter.h"

namespace kv::jnl {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs one writer against a fresh in-memory sink and returns what it emitted. The success check is
// non-fatal, so a writer that returns false still hands back its bytes, and the caller's
// comparison then reports how far it got.
Bytes Record(const std::function<bool(const JnlSink&)>& write) {
  JnlVectorSink out;
  JnlSink sink = out.sink();
  EXPECT_TRUE(write(sink));
  return out.bytes;
}

std::string Hex(const Bytes& b) {
  // Lower-case digits, high nibble first, so 0x1b becomes "1b". The expected strings in the case
  // table must be lower case too, because the comparison is plain string equality.
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) {
    s.push_back(digits[v >> 4]);
    s.push_back(digits[v & 15]);
  }
  return s;
}

// One row of the byte table. The hex text is often split into adjacent literals, which the
// language joins; the splits only mark field boundaries for the reader. The name labels failures
// and also selects the alignment exemption in the loop, so renaming a row can change what is
// checked.
struct ByteCase {
  const char* name;
  std::function<bool(const JnlSink&)> write;
  const char* hex;
};

const JnlRect kSmall{1, 2, 3, 4};
// Both extremes of the short form: 32767 and -32767 still go out as 16-bit values, ff7f and 0180.
const JnlRect kEdge{32767, -32767, 0, 1};
// One coordinate past 32767 is enough to turn the whole rectangle into 32-bit values.
const JnlRect kOver{0, 0, 32768, 10};
// -32768 would fit in a signed 16-bit integer, yet the writers must choose the long form for it:
// the short range is symmetric, -32767 to 32767.
const JnlRect kUnder{-32768, 0, 0, 0};
// Three bytes, deliberately not a multiple of four, so that records carrying them must end with
// one zero padding byte.
const uint8_t kBits3[3] = {0xAA, 0xBB, 0xCC};
const uint32_t kTable2[2] = {0x000000, 0xFFFFFF};

TEST(JnlWriter, EveryKindByteForByte) {
  const JnlPoint line[2] = {{10, 20}, {32767, -32767}};
  const JnlPoint longLine[2] = {{10, 20}, {-32768, 5}};
  // These points fit the short form. They are written twice, once plainly and once with
  // kLongCoords, to show that the caller can force 32-bit output that the values alone would not
  // need.
  const JnlPoint piece[3] = {{80, -17}, {-55, 3}, {-25, 59}};
  // An odd number of lengths, which the styled pen case expects to be written twice over.
  const int32_t style3[3] = {5, 6, 7};
  const JnlTextChar chars[1] = {{0x41, 100, 200}};
  // As a record body this is six 32-bit fields (24 bytes), the 8-byte colour table and 3 bytes of
  // bits: 35 bytes, padded to 36. The length in front of it is the padded one, 0x24.
  const JnlBitmap bmp{kBmp1, kBmpPlain, 3, 2, 4, kTable2, 8, kBits3, 3};
  // Written as 07000800, between the source bitmap and the mask bitmap.
  const JnlPoint maskAt{7, 8};

  // Several lambdas capture the locals above by reference, so the table may only be run while this
  // test body is active.
  const ByteCase cases[] = {
      {"start page", [](const JnlSink& s) { return WriteStartPage(s); }, "13000000"},
      {"end page", [](const JnlSink& s) { return WriteEndPage(s, 1, 3); }, "14010300"},
      {"end page complexity capped", [](const JnlSink& s) { return WriteEndPage(s, 0, 200); }, "14007f00"},
      {"text colour", [](const JnlSink& s) { return WriteSetTextColor(s, 0x00332211); }, "63112233"},
      {"mix", [](const JnlSink& s) { return WriteSetRop2Mix(s, 0x0D07); }, "6400070d"},
      {"reset clip", [](const JnlSink& s) { return WriteResetClip(s); }, "52000000"},
      {"clip path", [](const JnlSink& s) { return WriteClip(s, nullptr); }, "51000000"},
      {"clip rect normalised",
       [](const JnlSink& s) {
         // Both corner pairs are reversed on purpose; the record must hold 1, 2, 3, 4.
         JnlRect r{3, 4, 1, 2};
         return WriteClip(s, &r);
       },
       "510100000100020003000400"},
      {"clip rect at the short edge", [](const JnlSink& s) { return WriteClip(s, &kEdge); },
       "51010000" "0000" "0180" "ff7f" "0100"},
      {"clip rect long", [](const JnlSink& s) { return WriteClip(s, &kOver); },
       "51810000" "00000000" "00000000" "00800000" "0a000000"},
      {"clip rect -32768 is long", [](const JnlSink& s) { return WriteClip(s, &kUnder); },
       "51810000" "0080ffff" "00000000" "00000000" "00000000"},
      {"begin path without bounds", [](const JnlSink& s) { return WriteBeginPath(s, false, nullptr); },
       "31000000"},
      {"begin clip path zero bounds",
       [](const JnlSink& s) {
         // A non-null but all-zero rectangle counts as no bounds: the flag byte lacks the 0x01
         // that real bounds set, and no coordinates follow.
         JnlRect zero{0, 0, 0, 0};
         return WriteBeginPath(s, true, &zero);
       },
       "31400000"},
      {"begin path bounds", [](const JnlSink& s) { return WriteBeginPath(s, false, &kSmall); },
       "31010000" "0100" "0200" "0300" "0400"},
      {"begin path long bounds", [](const JnlSink& s) { return WriteBeginPath(s, false, &kOver); },
       "31810000" "00000000" "00000000" "00800000" "0a000000"},
      {"line short at 32767", [&](const JnlSink& s) { return WritePathData(s, kPdStrokePen, kPtPolyline, line, 2); },
       "32041200" "02000000" "0a001400" "ff7f0180"},
      {"line long at -32768",
       [&](const JnlSink& s) { return WritePathData(s, kPdStrokePen, kPtPolyline, longLine, 2); },
       "32841200" "02000000" "0a00000014000000" "0080ffff05000000"},
      {"piece short by its points",
       [&](const JnlSink& s) { return WritePathData(s, kPdBeginSubpath, kPtPolyline, piece, 3); },
       "32011200" "03000000" "5000efff" "c9ff0300" "e7ff3b00"},
      {"piece long by the caller's flag",
       [&](const JnlSink& s) { return WritePathData(s, kPdBeginSubpath | kLongCoords, kPtPolyline, piece, 3); },
       "32811200" "03000000" "50000000efffffff" "c9ffffff03000000" "e7ffffff3b000000"},
      {"one long rectangle",
       [](const JnlSink& s) {
         // A rectangle is passed as two points, so the count in the record is 2, not 1.
         const JnlPoint r[2] = {{0, 0}, {32768, 10}};
         return WritePathData(s, kPdFillBrush, kPtRects, r, 2);
       },
       "32880600" "02000000" "0000000000000000" "008000000a000000"},
      {"end path", [](const JnlSink& s) { return WriteEndPath(s, kEpWinding | kEpFillBrush); }, "330a0000"},
      {"solid pen",
       [](const JnlSink& s) {
         JnlPen pen{0, 0, 0, 1, 0x0000FF, nullptr, 0};
         return WriteSetPen(s, pen);
       },
       "61000000" "0000" "0100" "ff000000" "00000000"},
      {"styled pen of three lengths writes six",
       [&](const JnlSink& s) {
         // The odd array 5, 6, 7 is repeated to give 5, 6, 7, 5, 6, 7, and the count field says 6
         // rather than the 3 passed in.
         JnlPen pen{kPenStyled | kPenGeometric, kPenCapFlat | kPenJoinMiter, 10, 3, 0x112233, style3, 3};
         return WriteSetPen(s, pen);
       },
       "61001722" "0a00" "0300" "33221100" "00000000" "06000000"
       "05000000" "06000000" "07000000" "05000000" "06000000" "07000000"},
      {"alternate pen carries no array",
       [&](const JnlSink& s) {
         // An array is supplied although this style does not use one. The writer must go by the
         // style: the count is 0 and nothing follows it.
         JnlPen pen{0x0F, 0, 0, 1, 0, style3, 3};
         return WriteSetPen(s, pen);
       },
       "61000f00" "0000" "0100" "00000000" "00000000"},
      {"solid brush",
       [](const JnlSink& s) {
         // The second colour is set to a non-zero value to prove that a solid brush writes zero in
         // its place.
         JnlBrush b{kBrushSolid, 0, 0x445566, 0x999999, nullptr};
         return WriteSetBrush(s, b);
       },
       "62000000" "66554400" "00000000"},
      {"hatch brush",
       [](const JnlSink& s) {
         JnlBrush b{kBrushHatch, 4, 0x000001, 0xFFFFFF, nullptr};
         return WriteSetBrush(s, b);
       },
       "62000204" "01000000" "ffffff00"},
      {"pattern brush, 35-byte body padded to 36",
       [&](const JnlSink& s) {
         // The hatch 9 and both colours must be dropped: those fields come out as zero, and the
         // padded bitmap length and body follow.
         JnlBrush b{kBrushPattern, 9, 0x1, 0x2, &bmp};
         return WriteSetBrush(s, b);
       },
       "62000300" "00000000" "00000000" "24000000"
       "00000000" "03000000" "02000000" "04000000" "08000000" "03000000"
       "00000000" "ffffff00" "aabbcc00"},
      {"glyph short",
       [](const JnlSink& s) { return WriteGlyphBitmap(s, 5, -6, 7, 3, 3, kBits3, 3); },
       "23000c00" "0500" "faff" "0700" "0300" "0300" "0300" "aabbcc00"},
      {"glyph long by position",
       [](const JnlSink& s) { return WriteGlyphBitmap(s, 40000, 1, 0, 3, 3, kBits3, 3); },
       "24000000" "14000000" "409c0000" "01000000" "00000000" "03000000" "03000000" "03000000"
       "aabbcc00"},
      {"cached glyph short", [](const JnlSink& s) { return WriteGlyphReference(s, 1, 2, 2001); },
       "23002ff8" "01000200"},
      {"cached glyph long", [](const JnlSink& s) { return WriteGlyphReference(s, 1, 32768, 2); },
       "24000000" "feffffff" "01000000" "00800000"},
      {"bitblt without source", [](const JnlSink& s) { return WriteBitBlt(s, 0xF0F0, kSmall, nullptr, nullptr, nullptr, nullptr); },
       "4100f0f0" "0100020003000400"},
      {"bitblt with source and mask",
       [&](const JnlSink& s) { return WriteBitBlt(s, 0xAACC, kSmall, &kSmall, &bmp, &maskAt, &bmp); },
       "4103ccaa" "0100020003000400" "0100020003000400"
       "24000000" "00000000" "03000000" "02000000" "04000000" "08000000" "03000000"
       "00000000" "ffffff00" "aabbcc00"
       "07000800"
       "24000000" "00000000" "03000000" "02000000" "04000000" "08000000" "03000000"
       "00000000" "ffffff00" "aabbcc00"},
      {"bitblt long by destination",
       [](const JnlSink& s) { return WriteBitBlt(s, 0x0000, kOver, nullptr, nullptr, nullptr, nullptr); },
       "42000000" "00000000" "00000000" "00800000" "0a000000"},
      {"text out short",
       [&](const JnlSink& s) {
         // Value initialisation leaves opaqueRect null, so the record has no opaque rectangle or
         // colour. The orientation 900 is 0x0384 and appears as 8403.
         JnlTextOut t{};
         t.font = 3;
         t.background = kSmall;
         t.charWidth = 10;
         t.charHeight = 20;
         t.style = kTextBold;
         t.orientation = 900;
         t.fontOffset = {0, -5};
         t.chars = chars;
         t.charCount = 1;
         return WriteTextOut(s, t);
       },
       "21050300" "0100020003000400" "0a001400"
       "08000000" "02000000" "8403" "0000"
       "ffffffff" "0000fbff" "41000000" "6400c800"},
      {"text out long with opaque",
       [&](const JnlSink& s) {
         // Only the background exceeds the short range, but the form applies to the whole record:
         // the small opaque rectangle and the character position are widened to 32 bits as well.
         JnlTextOut t{};
         t.font = 1;
         t.background = kOver;
         t.opaqueRect = &kSmall;
         t.opaqueColor = 0xFFFFFF;
         t.chars = chars;
         t.charCount = 1;
         return WriteTextOut(s, t);
       },
       "22070100" "00000000" "00000000" "00800000" "0a000000" "00000000" "00000000"
       "08000000" "00000000" "0000" "0000"
       "01000000" "02000000" "03000000" "04000000" "ffffff00"
       "ffffffff" "00000000" "00000000" "41000000" "64000000" "c8000000"},
      {"pass-through", [](const JnlSink& s) { return WritePassThrough(s, "\x1b@", 2); },
       "17000000" "02000000" "4b4156524f000000" "1b40"},
  };
  for (const ByteCase& c : cases) {
    Bytes got = Record(c.write);
    std::string want;
    for (const char* p = c.hex; *p; ++p) want.push_back(*p);
    EXPECT_EQ(Hex(got), want) << c.name;
    // Pass-through data is written unpadded: 4 + 4 + 8 + 2 gives 18 bytes, which is not a multiple
    // of four. The other records must keep 4-byte alignment.
    if (std::string(c.name) != "pass-through") {
      EXPECT_EQ(got.size() % 4, 0u) << c.name;
    }
  }
}

TEST(JnlWriter, DocRecordLengths) {
  JnlDocHeader header{};
  header.printerId = 0x34;
  uint8_t devmode[kInkjetDevmodeSize] = {};
  Bytes inkjet =
      Record([&](const JnlSink& s) { return WriteDocRecord(s, JNL_STARTDOC, &header, devmode, kInkjetDevmodeSize); });
  // Fatal on mismatch, so the indexed reads below cannot run past a shorter buffer.
  ASSERT_EQ(inkjet.size(), 1784u);  // 4 + 1200 + 578 + 2
  EXPECT_EQ(inkjet[0], JNL_STARTDOC);
  // The devmode size is stored unpadded and low byte first: 578 is 0x0242, bytes 42 02. The two
  // padding bytes are not counted.
  EXPECT_EQ(inkjet[2] | (inkjet[3] << 8), 578);
  EXPECT_EQ(inkjet[4], 0x34);
  // With no devmode the record is just the 4-byte head and the 1200-byte header.
  Bytes page = Record([&](const JnlSink& s) { return WriteDocRecord(s, JNL_RESETDOC, &header, nullptr, 0); });
  EXPECT_EQ(page.size(), 1204u);
  EXPECT_EQ(page[0], JNL_RESETDOC);
}

TEST(JnlWriter, ComplexityAndShortOrLong) {
  EXPECT_EQ(JnlComplexity(0), 0);
  // The value is divided by 13000 and rounded down, so 12999 still gives 0; results above 127 are
  // held at 127.
  EXPECT_EQ(JnlComplexity(12999), 0);
  EXPECT_EQ(JnlComplexity(13000), 1);
  EXPECT_EQ(JnlComplexity(127ull * 13000), 127);
  EXPECT_EQ(JnlComplexity(1000ull * 13000), 127);

  const int32_t fits[4] = {32767, -32767, 0, 1};
  const int32_t over[4] = {0, 0, 32768, 0};
  const int32_t under[2] = {-32768, 0};
  EXPECT_FALSE(CheckShortorLong(JnlGroup::Rect, fits));
  EXPECT_TRUE(CheckShortorLong(JnlGroup::Rect, over));
  EXPECT_TRUE(CheckShortorLong(JnlGroup::Point, under));
  EXPECT_FALSE(CheckShortorLong(JnlGroup::Size, fits));
  // This group is long without any coordinates being looked at, so a null pointer is accepted
  // here.
  EXPECT_TRUE(CheckShortorLong(JnlGroup::Value, nullptr));
}

// The short record keeps its length in a signed 16-bit field, where cached references store a
// negated index (2001 becomes 2ff8). A length of 32768 would turn negative there. The unpadded
// 32765 is still in range, so the choice has to be made on the padded length.
TEST(JnlWriter, ShortGlyphOnlyWhenItsPaddedLengthFits) {
  // 8 + 32756 = 32764 fits; 8 + 32757 pads to 32768 and must go long.
  std::vector<uint8_t> bits(32757, 0xFF);
  Bytes fits = Record([&](const JnlSink& s) { return WriteGlyphBitmap(s, 0, 0, 1, 8, 32756, bits.data(), 32756); });
  EXPECT_EQ(fits[0], JNL_GLYPHBMP16);
  Bytes over = Record([&](const JnlSink& s) { return WriteGlyphBitmap(s, 0, 0, 1, 8, 32757, bits.data(), 32757); });
  EXPECT_EQ(over[0], JNL_GLYPHBMP32);
  EXPECT_EQ(over.size() % 4, 0u);
}

TEST(JnlWriter, StopsAtTheFirstFailedWrite) {
  int calls = 0;
  // Counts each call through the context pointer and reports failure without storing anything.
  JnlSink failing{&calls, [](void* ctx, const void*, uint32_t) {
                    ++*static_cast<int*>(ctx);
                    return false;
                  }};
  const JnlBitmap bmp{kBmp1, kBmpPlain, 3, 2, 4, kTable2, 8, kBits3, 3};
  EXPECT_FALSE(WriteBitBlt(failing, 0xCCCC, kSmall, &kSmall, &bmp, nullptr, nullptr));
  // The bitblt has a source rectangle and bitmap still to send, so a count of 1 shows that nothing
  // was attempted after the first failure. Check it before the next call, which uses the same
  // counter.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(WritePassThrough(failing, "x", 1));
}

TEST(JnlWriter, RefusesInconsistentInput) {
  // One sink is shared by the refused calls, so the final emptiness check proves that each writer
  // validates its input before emitting even the record head.
  JnlVectorSink out;
  JnlSink s = out.sink();
  // Index 0 has no negative form to tell it from a length, and 2001, used in the byte table, is
  // the highest index accepted.
  EXPECT_FALSE(WriteGlyphReference(s, 0, 0, 0));
  EXPECT_FALSE(WriteGlyphReference(s, 0, 0, 2002));
  JnlPen styledWithoutArray{kPenStyled, 0, 0, 1, 0, nullptr, 0};
  EXPECT_FALSE(WriteSetPen(s, styledWithoutArray));
  JnlBrush patternWithoutBitmap{kBrushPattern, 0, 0, 0, nullptr};
  EXPECT_FALSE(WriteSetBrush(s, patternWithoutBitmap));
  EXPECT_TRUE(out.bytes.empty());
}

}  // namespace
}  // namespace kv::jnl
