// Reader and decoder of the journal record stream: lengths, bounds and an
// exact round trip of random record sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "common/journal/jnlreader.h"
#include "common/journal/tests/crafted_paths.h"

namespace kv::jnl {
namespace {

using Bytes = std::vector<uint8_t>;


// Two four-byte records make up a page without objects. The walk has to visit both in order and
// then end with Ok exactly at the end of the buffer, which shows that neither length is misjudged.
TEST(JnlReader, EmptyPageIsEightBytes) {
  JnlVectorSink out;
  JnlSink s = out.sink();
  ASSERT_TRUE(WriteStartPage(s));
  ASSERT_TRUE(WriteEndPage(s, 0, JnlComplexity(0)));
  ASSERT_EQ(out.bytes.size(), 8u);
  std::vector<uint8_t> kinds;
  EXPECT_EQ(JnlWalk(out.bytes.data(), out.bytes.size(),
                    [&](const uint8_t* p, uint32_t len) {
                      kinds.push_back(p[0]);
                      EXPECT_EQ(len, 4u);
                      return true;
                    }),
            JnlStatus::Ok);
  EXPECT_EQ(kinds, (std::vector<uint8_t>{JNL_STARTPAGE, JNL_ENDPAGE}));
}

TEST(JnlReader, LengthsOfFixedAndHeadedKinds) {
  // `length` is compared only when the status is Ok; the refused cases carry 0 as a filler.
  struct Case {
    Bytes bytes;
    JnlStatus status;
    uint32_t length;
  };
  // A document record with a 578-byte devmode. The devmode is padded to 580, which together with
  // the four-byte head and the document header gives 1784. Removing one byte, as a case below
  // does, cuts into the padding and must already count as truncated.
  Bytes doc(1784, 0);
  doc[0] = JNL_STARTDOC;
  doc[2] = 578 & 0xFF;
  doc[3] = 578 >> 8;
  // A 16-byte pass-through header, with size 3 and the tag, followed by three raw bytes. The
  // expected length is 19, not 20, because this kind is not padded.
  Bytes pass = {23, 0, 0, 0, 3, 0, 0, 0, 'K', 'A', 'V', 'R', 'O', 0, 0, 0, 1, 2, 3};
  // One changed letter of the tag, with all sizes left intact, so the refusal can only come from
  // comparing the tag.
  Bytes badTag = pass;
  badTag[9] = 'X';
  // Truncated stands for a record that needs more bytes than it was given, Malformed for one whose
  // own fields contradict each other. The glyph body of 10 has all its 10 bytes present, and the
  // pattern brush ends where its length word of 24 says although its fields add up to 28, so both
  // must be Malformed. The huge counts would wrap a 32-bit size: 0x7FFFFFFF points of 4 bytes come
  // to 0xFFFFFFFC.
  const Case cases[] = {
      {{19, 0, 0, 0}, JnlStatus::Ok, 4},
      {{21, 9, 9, 9}, JnlStatus::Ok, 4},
      {{22, 0, 0, 0}, JnlStatus::Ok, 4},
      {{19, 0, 0}, JnlStatus::Truncated, 0},
      {{200, 0, 0, 0}, JnlStatus::UnknownKind, 0},
      {{0, 0, 0, 0}, JnlStatus::UnknownKind, 0},
      {doc, JnlStatus::Ok, 1784},
      {Bytes(doc.begin(), doc.end() - 1), JnlStatus::Truncated, 0},
      {pass, JnlStatus::Ok, 19},
      {badTag, JnlStatus::Malformed, 0},
      // A cached glyph (negative length) has nothing behind its head.
      {{35, 0, 0xFF, 0xFF, 1, 0, 2, 0}, JnlStatus::Ok, 8},
      // Slot 2002 does not exist.
      {{35, 0, 0x2E, 0xF8, 1, 0, 2, 0}, JnlStatus::Malformed, 0},
      // A glyph body that is not a multiple of four.
      {{35, 0, 10, 0, 0, 0, 0, 0, 1, 0, 2, 0, 1, 0, 1, 0, 0x80, 0}, JnlStatus::Malformed, 0},
      // Path data of a point kind that no player lists: its n points.
      {{50, 0, 2, 0, 0, 0, 0, 0}, JnlStatus::Ok, 8},
      // Path data whose count runs past the end.
      {{50, 0, 18, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4}, JnlStatus::Truncated, 0},
      // A pen whose style count is huge.
      {{97, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, JnlStatus::Truncated, 0},
      // A pattern brush whose bitmap part claims more than it holds.
      {{98, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0,
        0, 0, 0, 0, 4, 0, 0, 0},
       JnlStatus::Malformed, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    uint32_t length = 0;
    // Give the reader an exact-size copy so that an over-read shows.
    Bytes exact = cases[i].bytes;
    EXPECT_EQ(JnlRecordLength(exact.data(), exact.size(), &length), cases[i].status) << "case " << i;
    if (cases[i].status == JnlStatus::Ok) {
      EXPECT_EQ(length, cases[i].length) << "case " << i;
    }
  }
}

// These point kinds do not hold a plain list of n points, so their length cannot be had from the
// count in the head times the point size.
TEST(JnlReader, PlayedPointKindsWithTheirOwnLayouts) {
  // Kind 5: one group of v = 2 values: {2, first, end, x0, x1, closing} = 12 bytes.
  Bytes rows = {50, 0, 5, 0, 1, 0, 0, 0, 2, 0, 1, 0, 2, 0, 10, 0, 20, 0, 0, 0};
  uint32_t length = 0;
  ASSERT_EQ(JnlRecordLength(rows.data(), rows.size(), &length), JnlStatus::Ok);
  EXPECT_EQ(length, 20u);
  // Kind 16404: two figures of 1 and 2 points.
  Bytes figures = {50, 0, 0x14, 0x40, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 1, 0, 2, 0, 2, 0, 3, 0, 3, 0};
  ASSERT_EQ(JnlRecordLength(figures.data(), figures.size(), &length), JnlStatus::Ok);
  EXPECT_EQ(length, 28u);
  // Kind 256: a point and a colour.
  Bytes colored = {50, 0, 0, 1, 1, 0, 0, 0, 5, 0, 6, 0, 0x11, 0x22, 0x33, 0};
  ASSERT_EQ(JnlRecordLength(colored.data(), colored.size(), &length), JnlStatus::Ok);
  EXPECT_EQ(length, 16u);
}

// The crafted path data of the shared table: a record that the players draw
// is measured whole, one that they refuse does not read.
TEST(JnlReader, CraftedPathDataIsMeasuredByItsPointKind) {
  for (const crafted::PathCase& k : crafted::PathCases()) {
    const Bytes record = crafted::Record(k);
    uint32_t length = 0;
    const JnlStatus st = JnlRecordLength(record.data(), record.size(), &length);
    if (k.expect == crafted::Expect::Drawn) {
      EXPECT_EQ(st, JnlStatus::Ok) << k.name;
      // The crafted records end exactly at their padding, so a measured length that differs from
      // the buffer size means that the layout of the kind was misread.
      EXPECT_EQ(length, record.size()) << k.name;
      JnlDecoded d;
      // Decoding is tried as well, since a record whose length is accepted must also be readable.
      EXPECT_EQ(JnlDecode(record.data(), record.size(), &d), JnlStatus::Ok) << k.name;
    } else {
      // Any status but Ok will do here, because the table mixes records that run past their end
      // with records whose counts do not suit their kind.
      EXPECT_NE(st, JnlStatus::Ok) << k.name;
    }
  }
}

// Row groups are measured by their own value counts, 2v + 8 bytes each; a
// negative count is refused, never walked backwards.
TEST(JnlReader, RowGroupsOfEveryValueCount) {
  // Odd counts leave the group two bytes short of a multiple of four, which brings the padding
  // into play. With v = 3 the group has 14 bytes, so the record is 22 bytes padded to 24. 0x7FFF
  // is the largest count that is positive in 16 bits.
  for (int v : {0, 1, 2, 3, 0x7FFF}) {
    Bytes r = {50, 0, 5, 0, 1, 0, 0, 0, uint8_t(v), uint8_t(v >> 8), 0, 0, 1, 0};
    // The 14 bytes above already hold the head, the value count and the two row numbers; this adds
    // v values and the closing word.
    r.resize(r.size() + 2 * size_t(v) + 2, 0);
    while (r.size() % 4) r.push_back(0);
    uint32_t length = 0;
    ASSERT_EQ(JnlRecordLength(r.data(), r.size(), &length), JnlStatus::Ok) << v;
    EXPECT_EQ(length, Pad4(8 + 2 * uint32_t(v) + 8)) << v;
  }
  // Read as signed 16-bit numbers these are -32768, -1 and -32767. With -1 the formula would still
  // give a small positive size, 2 * -1 + 8 = 6, so the sign of the count has to be checked and not
  // that of the size.
  for (int v : {0x8000, 0xFFFF, 0x8001}) {
    // The buffer has 65560 bytes, enough for the 65544 bytes that a group of 0x8000 unsigned
    // values would take behind the head. The record therefore cannot fail for lack of bytes, and
    // Malformed must come from the count.
    Bytes r(8 + 2 * 0x8000 + 16, 0);
    r[0] = 50;
    r[2] = 5;
    r[4] = 1;
    r[8] = uint8_t(v);
    r[9] = uint8_t(v >> 8);
    uint32_t length = 0;
    EXPECT_EQ(JnlRecordLength(r.data(), r.size(), &length), JnlStatus::Malformed) << v;
  }
}

// Rows lying apart (bottom row first, or with gaps) are written top row
// first, as the same rows stored one after the other; a row step whose rows
// do not add up to the bits is refused.
TEST(JnlWriter, RowsApartAreWrittenTopRowFirst) {
  const uint8_t rows[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
  // The 0xEE bytes fill the gaps between rows; if one turned up in the output, the comparison with
  // `want` would fail.
  const uint8_t spaced[3][6] = {{1, 2, 3, 4, 0xEE, 0xEE}, {5, 6, 7, 8, 0xEE, 0xEE}, {9, 10, 11, 12, 0xEE, 0xEE}};
  const uint8_t reversed[3][4] = {{9, 10, 11, 12}, {5, 6, 7, 8}, {1, 2, 3, 4}};
  const JnlRect dest{0, 0, 4, 3}, source{0, 0, 4, 3};
  // The reference bitmap leaves `rowStep` at 0, so its 12 bytes are written as a single block.
  JnlBitmap plain{kBmp8, 0, 4, 3, 4, nullptr, 0, rows, 12};
  JnlVectorSink want;
  ASSERT_TRUE(WriteBitBlt(want.sink(), 0xCCCC, dest, &source, &plain, nullptr, nullptr));
  // The second bitmap starts at `reversed[2]`, the last row in memory and the top row of the
  // picture, and steps back 4 bytes per row. Passing the start of the array instead would make the
  // writer read in front of it.
  JnlBitmap apart[2] = {{kBmp8, 0, 4, 3, 4, nullptr, 0, spaced, 12, 6},
                        {kBmp8, 0, 4, 3, 4, nullptr, 0, reversed[2], 12, -4}};
  for (const JnlBitmap& b : apart) {
    JnlVectorSink got;
    ASSERT_TRUE(WriteBitBlt(got.sink(), 0xCCCC, dest, &source, &b, nullptr, nullptr)) << b.rowStep;
    EXPECT_EQ(got.bytes, want.bytes) << b.rowStep;
  }
  // Three rows of 4 bytes need 12 bytes of bits, but this bitmap states 8.
  JnlBitmap shortBits{kBmp8, 0, 4, 3, 4, nullptr, 0, rows, 8, 4};
  // The size is right here, but a step of 2 is shorter than the 4-byte row, so the rows would
  // overlap.
  JnlBitmap overlapping{kBmp8, 0, 4, 3, 4, nullptr, 0, rows, 12, 2};
  JnlVectorSink none;
  EXPECT_FALSE(WriteBitBlt(none.sink(), 0xCCCC, dest, &source, &shortBits, nullptr, nullptr));
  EXPECT_FALSE(WriteBitBlt(none.sink(), 0xCCCC, dest, &source, &overlapping, nullptr, nullptr));
  // The refusal has to come before the first byte is written, or a broken record would remain in
  // the stream.
  EXPECT_TRUE(none.bytes.empty());
}

// The parts a player keeps records in place by: the layout names where each
// lies, in both forms, and its length is the record's length.
TEST(JnlReader, LayoutNamesWhereThePartsLie) {
  // Small little-endian readers of the test's own, so that the offsets in the layout are checked
  // against the raw bytes and not through the decoder under test.
  auto le16 = [](const Bytes& b, uint32_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); };
  auto le32 = [&](const Bytes& b, uint32_t at) { return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16; };
  const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint32_t table[2] = {0, 0xFFFFFF};
  const JnlBitmap source{0, 0, 8, 2, 4, table, 8, pixels, 8};
  const JnlBitmap mask{0, 0, 8, 1, 4, nullptr, 0, pixels, 4};
  const JnlRect bars[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  const JnlTextChar chars[3] = {{'a', 10, 20}, {'b', 30, 20}, {'c', 50, 20}};
  // 100 lets every record take its short form and 70000 forces the long one. The brush has no
  // coordinates and is the same in both rounds.
  for (int32_t far : {100, 70000}) {
    SCOPED_TRACE(far);
    const JnlRect opaque{7, 8, far, 9};
    const JnlTextOut text{3, {0, 0, far, 10}, 5, 9, 0, 0, bars, 2, &opaque, 0x123456, {1, 2}, chars, 3};
    const JnlRect dest{0, 0, far, 40}, sourceRect{0, 0, 8, 2};
    const JnlPoint maskOrigin{far, 3};
    const JnlBrush pattern{kBrushPattern, 0, 0, 0, &source};
    JnlVectorSink t, g, b, p;
    ASSERT_TRUE(WriteTextOut(t.sink(), text));
    // A single byte of bits makes the glyph record need three bytes of padding, which the payload
    // size checked below includes.
    ASSERT_TRUE(WriteGlyphBitmap(g.sink(), far, 1, 7, 8, 1, pixels, 1));
    ASSERT_TRUE(WriteBitBlt(b.sink(), 0xAACC, dest, &sourceRect, &source, &maskOrigin, &mask));
    ASSERT_TRUE(WriteSetBrush(p.sink(), pattern));
    const bool isLong = far > 0x7FFF;
    const uint32_t coord = isLong ? 4 : 2;
    // Properties that hold for every kind come first; the offsets of each kind follow one by one.
    for (const Bytes* r : {&t.bytes, &g.bytes, &b.bytes, &p.bytes}) {
      JnlLayout l;
      ASSERT_EQ(JnlRecordLayout(r->data(), r->size(), &l), JnlStatus::Ok);
      EXPECT_EQ(l.length, r->size());
      EXPECT_EQ(l.kind, (*r)[0]);
    }
    JnlLayout l;
    ASSERT_EQ(JnlRecordLayout(t.bytes.data(), t.bytes.size(), &l), JnlStatus::Ok);
    EXPECT_EQ(l.isLong, isLong);
    // The word at `extraAt` is the length in front of the extra part: 8 fixed bytes and two
    // rectangles, so 24 in the short form and 40 in the long.
    EXPECT_EQ(le32(t.bytes, l.extraAt), 8u + 2 * 4 * coord);
    // Reading 16 bits is enough in both forms, since the low half of a little-endian 32-bit 7
    // comes first.
    EXPECT_EQ(le16(t.bytes, l.opaqueAt), 7u);
    // Three characters are stored as -3, so `runAt` must name the count word itself and not the
    // font offset behind it.
    EXPECT_EQ(static_cast<int32_t>(le32(t.bytes, l.runAt)), -3);
    ASSERT_EQ(JnlRecordLayout(g.bytes.data(), g.bytes.size(), &l), JnlStatus::Ok);
    // The payload begins behind the position: 4 + 4 bytes in the short form, 8 + 8 in the long
    // one.
    EXPECT_EQ(l.payloadAt, isLong ? 16u : 8u);
    EXPECT_EQ(le16(g.bytes, l.payloadAt), 7u);  // the cache slot opens the glyph header
    EXPECT_EQ(l.payloadBytes, g.bytes.size() - l.payloadAt);
    ASSERT_EQ(JnlRecordLayout(b.bytes.data(), b.bytes.size(), &l), JnlStatus::Ok);
    // The four coordinates of the destination follow the four-byte head, which puts the source
    // rectangle at 12 or 20.
    EXPECT_EQ(l.sourceRectAt, 4 + 4 * coord);
    // `sourceAt` names the bitmap header, so its length word lies four bytes earlier and must
    // agree with `sourceBytes`.
    EXPECT_EQ(le32(b.bytes, l.sourceAt - 4), l.sourceBytes);
    EXPECT_EQ(le32(b.bytes, l.sourceAt + 4), 8u);   // width
    EXPECT_EQ(le32(b.bytes, l.sourceAt + 16), 8u);  // table bytes
    // The source part is 24 + 8 + 8 = 40 bytes, and the mask origin follows it directly.
    EXPECT_EQ(l.maskOriginAt, l.sourceAt + l.sourceBytes);
    EXPECT_EQ(le32(b.bytes, l.maskAt + 8), 1u);  // the mask's height
    EXPECT_EQ(l.maskAt + l.maskBytes, b.bytes.size());
    ASSERT_EQ(JnlRecordLayout(p.bytes.data(), p.bytes.size(), &l), JnlStatus::Ok);
    // Head, colour and background take 12 bytes and the length word four more, so the bitmap
    // header starts at 16.
    EXPECT_EQ(l.payloadAt, 16u);
    EXPECT_EQ(l.payloadBytes, le32(p.bytes, 12));
  }
}

// A glyph run of count 0 holds the font offset and no characters.
TEST(JnlReader, EmptyGlyphRunIsItsCountAndFontOffset) {
  // The bytes are laid out by hand because WriteTextOut refuses a count of 0. Behind the 16 bytes
  // of head, background and character size come the zero count and a short font offset, which
  // makes 24.
  const Bytes text = {33, 4, 1, 0, 0, 0, 9, 0, 9, 0, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0, 3, 0, 4, 0};
  JnlLayout l;
  ASSERT_EQ(JnlRecordLayout(text.data(), text.size(), &l), JnlStatus::Ok);
  EXPECT_EQ(l.length, 24u);
  EXPECT_EQ(l.runAt, 16u);
}

// Random record sequences: every record written by the writers decodes to
// exactly what was written, and every length is a multiple of four.
class RoundTrip {
 public:
  explicit RoundTrip(uint32_t seed) : rng_(seed) {}

  void AddRandom() {
    // Eight kinds get one chance in twelve each, and the remaining four chances go to the small
    // fixed records.
    switch (rng_() % 12) {
      case 0: AddPathData(); break;
      case 1: AddClip(); break;
      case 2: AddPen(); break;
      case 3: AddBrush(); break;
      case 4: AddGlyph(); break;
      case 5: AddText(); break;
      case 6: AddBitBlt(); break;
      case 7: AddBeginPath(); break;
      default: AddSimple(); break;
    }
  }

  // Walks the stream by the decoded lengths alone, so a wrong length throws off every record after
  // it. The fatal assertions leave the walk, since after a failed decode there is no length to go
  // on with and `index` must stay inside the lists.
  void Check() {
    size_t pos = 0;
    size_t index = 0;
    while (pos < sink_.bytes.size()) {
      JnlDecoded d;
      ASSERT_EQ(JnlDecode(sink_.bytes.data() + pos, sink_.bytes.size() - pos, &d), JnlStatus::Ok) << "record " << index;
      ASSERT_LT(index, checks_.size());
      EXPECT_EQ(d.length % 4, 0u) << "record " << index;
      EXPECT_EQ(d.length, lengths_[index]) << "record " << index;
      checks_[index](d);
      pos += d.length;
      ++index;
    }
    // Reaching the end of the bytes is not enough: a length that swallowed the next record would
    // leave checks unused.
    EXPECT_EQ(index, checks_.size());
  }

 private:
  // One draw in three takes a value at or near the limit between short and long forms, or well
  // beyond it. The others lie between -10000 and 9999 and fit 16 bits, so both forms occur often.
  int32_t Coord() {
    static const int32_t edges[] = {0, 1, -1, 32767, -32767, 32768, -32768, 70000, -70000};
    if (rng_() % 3 == 0) return edges[rng_() % 9];
    return static_cast<int32_t>(rng_() % 20000) - 10000;
  }
  // Edges are drawn independently, so left may exceed right. Values in braces are evaluated from
  // left to right, which keeps the draws in a fixed order for a given seed.
  JnlRect Rect() { return JnlRect{Coord(), Coord(), Coord(), Coord()}; }
  JnlPoint Point() { return JnlPoint{Coord(), Coord()}; }

  // `write` runs at once and `check` is kept for later. When the write is refused, the fatal
  // assertion returns before either list grows, so the two stay equally long.
  void Add(const std::function<bool(const JnlSink&)>& write, std::function<void(const JnlDecoded&)> check) {
    size_t before = sink_.bytes.size();
    ASSERT_TRUE(write(sink_.sink()));
    lengths_.push_back(static_cast<uint32_t>(sink_.bytes.size() - before));
    checks_.push_back(std::move(check));
  }

  void AddSimple() {
    uint32_t v = static_cast<uint32_t>(rng_());
    // The two lowest bits choose the record. The mix and the end-path flags are taken from bit 8
    // upwards and so do not depend on that choice.
    switch (v % 4) {
      case 0:
        Add([](const JnlSink& s) { return WriteStartPage(s); },
            [](const JnlDecoded& d) { EXPECT_EQ(d.kind, JNL_STARTPAGE); });
        break;
      case 1:
        Add([v](const JnlSink& s) { return WriteSetTextColor(s, v & 0xFFFFFF); },
            [v](const JnlDecoded& d) { EXPECT_EQ(std::get<JnlTextColorView>(d.view).color, v & 0xFFFFFF); });
        break;
      case 2:
        Add([v](const JnlSink& s) { return WriteSetRop2Mix(s, static_cast<uint16_t>(v >> 8)); },
            [v](const JnlDecoded& d) { EXPECT_EQ(std::get<JnlMixView>(d.view).mix, static_cast<uint16_t>(v >> 8)); });
        break;
      default:
        Add([v](const JnlSink& s) { return WriteEndPath(s, static_cast<uint8_t>(v >> 8)); },
            [v](const JnlDecoded& d) { EXPECT_EQ(std::get<JnlEndPathView>(d.view).flags, static_cast<uint8_t>(v >> 8)); });
        break;
    }
  }

  void AddPathData() {
    // From none to six points; a path record with a count of 0 is valid and is covered too.
    std::vector<JnlPoint> pts(rng_() % 7);
    for (auto& p : pts) p = Point();
    uint16_t kind = (rng_() & 1) ? kPtPolyline : kPtBezier;
    // The mask leaves the bit for long coordinates clear, so that the writer alone decides on the
    // form. The check expects the flags back without that bit even when a point such as 70000 made
    // the writer set it.
    uint8_t flags = static_cast<uint8_t>(rng_() & 0x3F);
    Add([=](const JnlSink& s) { return WritePathData(s, flags, kind, pts.data(), static_cast<uint32_t>(pts.size())); },
        [=](const JnlDecoded& d) {
          const auto& v = std::get<JnlPathDataView>(d.view);
          EXPECT_EQ(v.flags, flags);
          EXPECT_EQ(v.pointKind, kind);
          EXPECT_EQ(v.points, pts);
        });
  }

  void AddClip() {
    JnlRect r = Rect();
    Add([=](const JnlSink& s) { return WriteClip(s, &r); },
        [=](const JnlDecoded& d) {
          const auto& v = std::get<JnlClipView>(d.view);
          ASSERT_TRUE(v.hasRect);
          // The writer puts the edges in order, so the decoded rectangle is compared with the
          // smaller and larger values and not with `r` itself.
          EXPECT_EQ(v.rect.left, std::min(r.left, r.right));
          EXPECT_EQ(v.rect.bottom, std::max(r.top, r.bottom));
        });
  }

  void AddBeginPath() {
    JnlRect r = Rect();
    bool clip = rng_() & 1;
    Add([=](const JnlSink& s) { return WriteBeginPath(s, clip, &r); },
        [=](const JnlDecoded& d) {
          const auto& v = std::get<JnlBeginPathView>(d.view);
          EXPECT_EQ(v.clipPath, clip);
          // Four zero edges are possible, as 0 is among the edge values of Coord, and the writer
          // then leaves the bounds out.
          bool any = r.left || r.top || r.right || r.bottom;
          EXPECT_EQ(v.hasBounds, any);
          if (any) {
            EXPECT_EQ(v.bounds, r);
          }
        });
  }

  void AddPen() {
    std::vector<int32_t> style(1 + rng_() % 5);
    for (auto& s : style) s = static_cast<int32_t>(rng_() % 50);
    bool styled = rng_() & 1;
    // The style array is handed over even for a pen that is not styled; the check then expects the
    // decoded style to be empty.
    JnlPen pen{static_cast<uint8_t>(styled ? kPenStyled : 0), static_cast<uint8_t>(rng_() & 0x33),
               static_cast<int16_t>(rng_() % 20), static_cast<int16_t>(1 + rng_() % 9), static_cast<uint32_t>(rng_() & 0xFFFFFF),
               style.data(), static_cast<uint32_t>(style.size())};
    Add([=](const JnlSink& s) {
          JnlPen p = pen;
          // Points the pen at the closure's own copy of the lengths. `pen.style` itself refers to
          // the local vector and is dead once this method returns, so the check must use `style`
          // and not the pointer in `pen`.
          p.style = style.data();
          return WriteSetPen(s, p);
        },
        [=](const JnlDecoded& d) {
          const auto& v = std::get<JnlPenView>(d.view);
          EXPECT_EQ(v.width, pen.width);
          EXPECT_EQ(v.color, pen.color);
          if (styled) {
            std::vector<int32_t> want = style;
            // An odd number of lengths comes back doubled, so 3, 1, 2 is read as 3, 1, 2, 3, 1, 2.
            if (style.size() % 2) want.insert(want.end(), style.begin(), style.end());
            EXPECT_EQ(v.style, want);
          } else {
            EXPECT_TRUE(v.style.empty());
          }
        });
  }

  // Fills both vectors and returns a bitmap that points into them, so they must not be resized or
  // freed while it is used. Width, height and row size are drawn without regard to the amount of
  // bits. That is allowed because `rowStep` stays 0, and it tests that the sizes in the record and
  // not the picture's dimensions govern the reading.
  JnlBitmap MakeBitmap(std::vector<uint8_t>& bits, std::vector<uint32_t>& table) {
    bits.resize(rng_() % 40);
    for (auto& b : bits) b = static_cast<uint8_t>(rng_());
    table.resize(rng_() % 3);
    for (auto& t : table) t = static_cast<uint32_t>(rng_() & 0xFFFFFF);
    return JnlBitmap{static_cast<uint16_t>(rng_() % 8), 0, static_cast<int32_t>(rng_() % 100),
                     static_cast<int32_t>(rng_() % 100), static_cast<uint32_t>(rng_() % 64), table.data(),
                     static_cast<uint32_t>(table.size() * 4), bits.data(), static_cast<uint32_t>(bits.size())};
  }

  static void ExpectBitmap(const JnlBitmapView& v, const std::vector<uint8_t>& bits, const std::vector<uint32_t>& table,
                           const JnlBitmap& b) {
    EXPECT_EQ(v.format, b.format);
    EXPECT_EQ(v.width, b.width);
    EXPECT_EQ(v.rowBytes, b.rowBytes);
    // The size expected is the unpadded one, so padding must not be reported as bits. Both sizes
    // are fatal assertions because the comparisons below read that many bytes from the view.
    ASSERT_EQ(v.bitsBytes, bits.size());
    ASSERT_EQ(v.tableBytes, table.size() * 4);
    EXPECT_TRUE(std::equal(bits.begin(), bits.end(), v.bits));
    // Entries are put together from their bytes, lowest first. Three bytes are enough since
    // MakeBitmap keeps the entries within 0xFFFFFF.
    for (size_t i = 0; i < table.size(); ++i)
      EXPECT_EQ(static_cast<uint32_t>(v.table[4 * i] | (v.table[4 * i + 1] << 8) | (v.table[4 * i + 2] << 16)), table[i]);
  }

  void AddBrush() {
    // Shared pointers keep the buffers alive and at the same address when the lambdas are copied;
    // vectors captured by value would move and leave the pointers in `bmp` behind.
    auto bits = std::make_shared<std::vector<uint8_t>>();
    auto table = std::make_shared<std::vector<uint32_t>>();
    JnlBitmap bmp = MakeBitmap(*bits, *table);
    uint8_t kind = static_cast<uint8_t>((rng_() % 3 == 0) ? kBrushPattern : (rng_() & 1) ? kBrushHatch : kBrushSolid);
    JnlBrush brush{kind, static_cast<uint8_t>(rng_() % 6), static_cast<uint32_t>(rng_() & 0xFFFFFF),
                   static_cast<uint32_t>(rng_() & 0xFFFFFF), nullptr};
    Add([=](const JnlSink& s) {
          JnlBrush b = brush;
          // Every kind of brush is given the bitmap. Solid and hatch brushes must ignore it, and
          // their record must still measure correctly.
          b.pattern = &bmp;
          return WriteSetBrush(s, b);
        },
        [=](const JnlDecoded& d) {
          const auto& v = std::get<JnlBrushView>(d.view);
          EXPECT_EQ(v.kind, kind);
          if (kind == kBrushPattern) {
            ASSERT_TRUE(v.hasPattern);
            ExpectBitmap(v.pattern, *bits, *table, bmp);
          } else {
            EXPECT_EQ(v.color, brush.color);
          }
        });
  }

  void AddBitBlt() {
    auto bits = std::make_shared<std::vector<uint8_t>>();
    auto table = std::make_shared<std::vector<uint32_t>>();
    JnlBitmap bmp = MakeBitmap(*bits, *table);
    JnlRect dest = Rect(), src = Rect();
    JnlPoint origin = Point();
    // Source and mask are chosen separately, so all four combinations occur. When both are present
    // they use the same bitmap, and the mask is only found if the length of the source part is
    // right.
    bool withSource = rng_() & 1, withMask = rng_() & 1;
    uint16_t rop4 = static_cast<uint16_t>(rng_());
    Add([=](const JnlSink& s) {
          // The pointers lead to the closure's own copies of the rectangle, origin and bitmap,
          // which live as long as the call.
          return WriteBitBlt(s, rop4, dest, withSource ? &src : nullptr, withSource ? &bmp : nullptr,
                             withMask ? &origin : nullptr, withMask ? &bmp : nullptr);
        },
        [=](const JnlDecoded& d) {
          const auto& v = std::get<JnlBitBltView>(d.view);
          EXPECT_EQ(v.rop4, rop4);
          EXPECT_EQ(v.dest, dest);
          EXPECT_EQ(v.hasSource, withSource);
          EXPECT_EQ(v.hasMask, withMask);
          if (withSource) {
            EXPECT_EQ(v.source, src);
            ExpectBitmap(v.sourceBitmap, *bits, *table, bmp);
          }
          if (withMask) {
            EXPECT_EQ(v.maskOrigin, origin);
            ExpectBitmap(v.mask, *bits, *table, bmp);
          }
        });
  }

  void AddGlyph() {
    int32_t x = Coord(), y = Coord();
    // Slots run from 1 to 2001. Slot 0 is left out because a reference to it is refused by the
    // writer, and the length cases above refuse 2002.
    uint16_t slot = static_cast<uint16_t>(1 + rng_() % 2001);
    if (rng_() & 1) {
      Add([=](const JnlSink& s) { return WriteGlyphReference(s, x, y, slot); },
          [=](const JnlDecoded& d) {
            const auto& v = std::get<JnlGlyphView>(d.view);
            EXPECT_TRUE(v.reference);
            EXPECT_EQ(v.cacheSlot, slot);
            EXPECT_EQ(v.x, x);
            EXPECT_EQ(v.y, y);
          });
      return;
    }
    // Up to 29 bytes, possibly none, so every amount of padding occurs. The width and height drawn
    // next have no relation to the number of bytes.
    auto bits = std::make_shared<std::vector<uint8_t>>(rng_() % 30);
    for (auto& b : *bits) b = static_cast<uint8_t>(rng_());
    int32_t w = static_cast<int32_t>(rng_() % 40), h = static_cast<int32_t>(rng_() % 40);
    Add([=](const JnlSink& s) {
          return WriteGlyphBitmap(s, x, y, slot, w, h, bits->data(), static_cast<uint32_t>(bits->size()));
        },
        [=](const JnlDecoded& d) {
          const auto& v = std::get<JnlGlyphView>(d.view);
          EXPECT_FALSE(v.reference);
          EXPECT_EQ(v.cacheSlot, slot);
          EXPECT_EQ(v.x, x);
          EXPECT_EQ(v.width, w);
          // The count must be the one given to the writer, without the zeros that pad the record.
          ASSERT_EQ(v.bitsBytes, bits->size());
          EXPECT_TRUE(std::equal(bits->begin(), bits->end(), v.bits));
        });
  }

  void AddText() {
    // At least one character, because WriteTextOut refuses an empty run.
    auto chars = std::make_shared<std::vector<JnlTextChar>>(1 + rng_() % 6);
    for (auto& c : *chars) {
      uint16_t code = static_cast<uint16_t>(rng_());
      int32_t x = Coord();
      c = JnlTextChar{code, x, Coord()};
    }
    auto extras = std::make_shared<std::vector<JnlRect>>(rng_() % 3);
    for (auto& r : *extras) r = Rect();
    JnlRect bg = Rect(), opaque = Rect();
    bool withOpaque = rng_() & 1;
    JnlPoint offset = Point();
    uint16_t orientation = static_cast<uint16_t>(rng_() % 3600);
    Add([=](const JnlSink& s) {
          // Starts from a zeroed structure and then points it at the shared vectors and at the
          // closure's copy of the opaque rectangle.
          JnlTextOut t{};
          t.font = 7;
          t.background = bg;
          t.charWidth = 11;
          t.charHeight = 22;
          t.style = kTextItalic;
          t.orientation = orientation;
          t.extraRects = extras->data();
          t.extraCount = static_cast<uint16_t>(extras->size());
          t.opaqueRect = withOpaque ? &opaque : nullptr;
          t.opaqueColor = 0x123456;
          t.fontOffset = offset;
          t.chars = chars->data();
          t.charCount = static_cast<uint32_t>(chars->size());
          return WriteTextOut(s, t);
        },
        [=](const JnlDecoded& d) {
          const auto& v = std::get<JnlTextOutView>(d.view);
          // One coordinate beyond 16 bits puts the whole record in the long form, yet the decoded
          // numbers must be the same as those given, whichever form was used.
          EXPECT_EQ(v.background, bg);
          EXPECT_EQ(v.orientation, orientation);
          EXPECT_EQ(v.extraRects, *extras);
          EXPECT_EQ(v.hasOpaque, withOpaque);
          if (withOpaque) {
            EXPECT_EQ(v.opaqueRect, opaque);
          }
          EXPECT_EQ(v.fontOffset, offset);
          ASSERT_EQ(v.chars.size(), chars->size());
          for (size_t i = 0; i < chars->size(); ++i) {
            EXPECT_EQ(v.chars[i].code, (*chars)[i].code);
            EXPECT_EQ(v.chars[i].x, (*chars)[i].x);
            EXPECT_EQ(v.chars[i].y, (*chars)[i].y);
          }
        });
  }

  std::mt19937 rng_;
  JnlVectorSink sink_;
  std::vector<uint32_t> lengths_;
  std::vector<std::function<void(const JnlDecoded&)>> checks_;
};

TEST(JnlReader, RandomSequencesDecodeExactly) {
  // Forty streams of 200 records each. The generator depends on the seed alone, so a failing
  // stream can be built again from its number.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    RoundTrip trip(seed);
    for (int i = 0; i < 200; ++i) trip.AddRandom();
    trip.Check();
    // Stops at the first seed that fails and names it, so that the output is not flooded by the
    // streams that follow.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "seed " << seed;
      return;
    }
  }
}

TEST(JnlReader, EveryTruncationOfARecordIsTruncatedNotAnOverRead) {
  RoundTrip trip(99);
  JnlVectorSink out;
  // The third point has an x of 40000, which does not fit 16 bits and puts all three points in the
  // long form.
  const JnlPoint pts[3] = {{1, 2}, {3, 4}, {40000, 5}};
  ASSERT_TRUE(WritePathData(out.sink(), kPdStrokePen, kPtPolyline, pts, 3));
  const uint32_t table[2] = {0, 0xFFFFFF};
  const uint8_t bits[5] = {1, 2, 3, 4, 5};
  // Five bytes of bits give the second record three bytes of padding, so some of the cuts fall
  // inside the padding and must be noticed as well.
  JnlBitmap bmp{kBmp1, kBmpPlain, 5, 1, 4, table, 8, bits, 5};
  JnlRect r{0, 0, 5, 1};
  ASSERT_TRUE(WriteBitBlt(out.sink(), 0xCCCC, r, &r, &bmp, nullptr, nullptr));
  // Each record alone, cut at every length short of its end.
  size_t first = 8 + 3 * 8;
  for (auto [begin, end] : {std::pair<size_t, size_t>{0, first}, {first, out.bytes.size()}}) {
    // The first cut leaves an empty buffer and the last one lacks a single byte; the complete
    // record is not tried here.
    for (size_t cut = begin; cut < end; ++cut) {
      // The copy ends exactly at the cut, so the bytes of the full stream are not lying behind it
      // to hide a read past the end.
      Bytes exact(out.bytes.begin() + static_cast<long>(begin), out.bytes.begin() + static_cast<long>(cut));
      uint32_t length = 0;
      EXPECT_NE(JnlRecordLength(exact.data(), exact.size(), &length), JnlStatus::Ok) << cut;
    }
  }
}

}  // namespace
}  // namespace kv::jnl
