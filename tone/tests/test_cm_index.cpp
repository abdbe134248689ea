// The colour-table index text: version, lists, names and the limits.
#include <gtest/gtest.h>

#include <memory>

#include "tone/cm_index.h"
#include "tone/tests/tone_fixture.h"
#include "tone/tone_status.h"

namespace kv::tone {
namespace {

using test::BuildIndex;
using test::IndexRecord;

// Checks how the index text is parsed into a CmIndex and how a record is then chosen from it. The
// text holds a version line, a header line, tab-separated records closed by a line with a slash,
// three lists of names, and a default name for the third list. Parsing replaces the names in the
// records by their places in the lists, and selection compares those numbers with a query. Parse
// hands back the index even when the status is an error, so a test must check the status before
// reading any field.
std::unique_ptr<CmIndex> Parse(const std::string& text, int32_t* status) {
  auto index = std::make_unique<CmIndex>();
  *status = CmParseIndex(reinterpret_cast<const uint8_t*>(text.data()), text.size(), index.get());
  return index;
}

TEST(CmIndexText, VersionLine) {
  struct Case {
    const char* line;
    int version;
  };
  // The version counts only when its digits directly follow the slashes: the space in "// 300"
  // makes it fall back to 200, and so does the lone digit in "//2". Text after the three digits is
  // ignored.
  const Case cases[] = {{"// 300", 200}, {"//200", 200}, {"//2", 200}, {"//301", 301}, {"//300 rest", 300}};
  for (const Case& c : cases) {
    int32_t st;
    auto index = Parse(BuildIndex(c.line, {{1001, 0, "A", "P1", 0, 0, "X", 0, 0}}, "A", "P1", "X", "X"), &st);
    ASSERT_EQ(st, kToneOk) << c.line;
    EXPECT_EQ(index->version, c.version) << c.line;
  }
}

TEST(CmIndexText, NamesResolveToTheLastEqualEntry) {
  int32_t st;
  // The second list opens with a number, which is a base added to every place in that list and not
  // a name itself. "A" is therefore place 0 and "B" place 1.
  auto index = Parse(BuildIndex("//300",
                                {{1001, 301, "RGB", "B", 1, 2, "INK2", 3, 4},
                                 {1002, 0, "NONE", "A", 1, 2, "ZZ", 3, 4},
                                 {1003, 0, "CMY", "Q", 5, 6, "INK1", 7, 8}},
                                "CMY\tRGB\tRGB", "5\tA\tB", "INK1\tINK2", "INK2"),
                     &st);
  ASSERT_EQ(st, kToneOk);
  ASSERT_EQ(index->recordCount, 3);
  EXPECT_EQ(index->records[0].list1Index, 2);  // the last "RGB"
  EXPECT_EQ(index->records[0].list2Index, 6);  // base 5 + index 1
  EXPECT_EQ(index->records[0].list3Index, 1);
  EXPECT_EQ(index->records[0].halftoneResource, 301);
  EXPECT_EQ(index->records[1].halftoneResource, -1);  // 0 means none
  // An unknown name is no error. It gets 0, the same number as the first name in the list, so the
  // two cannot be told apart afterwards.
  EXPECT_EQ(index->records[1].list1Index, 0);         // not in the list
  EXPECT_EQ(index->records[1].list3Index, 0);
  EXPECT_EQ(index->defaultList3, 1);
  EXPECT_EQ(index->list2Base, 5);
}

TEST(CmIndexText, ListTwoBaseAndDefaultForms) {
  int32_t st;
  auto withP = Parse(BuildIndex("//300", {{1001, 0, "A", "P2", 0, 0, "X", 0, 0}}, "A", "P1\tP2", "X", "CAnything"), &st);
  ASSERT_EQ(st, kToneOk);
  // The first entry is no number here, so it counts as a name, the base stays 0 and "P2" lands at
  // place 1.
  EXPECT_EQ(withP->list2Base, 0);
  EXPECT_EQ(withP->records[0].list2Index, 1);
  EXPECT_EQ(withP->defaultList3, 0);
}

TEST(CmIndexText, NumbersFollowTheirOddRule) {
  int32_t st;
  // "1-2" is negated as a whole; every other character counts as a digit.
  auto index = Parse(BuildIndex("//300", {{1001, 0, "A", "P", 0, 0, "X", 0, 0}}, "A", "P", "X", "X") , &st);
  ASSERT_EQ(st, kToneOk);
  // Written out by hand because the record builder is given ready numbers, which cannot express
  // forms such as "1-2".
  std::string text = "//300\nheader\n1-2\t0\tA\tP\t1x\t0\tX\t0\t0\n/\nA\nP\nX\nX\n";
  index = Parse(text, &st);
  ASSERT_EQ(st, kToneOk);
  EXPECT_EQ(index->records[0].lutResource, -12);
  // The character 'x' is 72 above '0', so "1x" reads as 1 * 10 + 72 = 82.
  EXPECT_EQ(index->records[0].field5, 10 + ('x' - '0'));
}

TEST(CmIndexText, LimitsOfTheFormatAreRefused) {
  int32_t st;
  // One record more than 200, each of them valid by itself, so only their number can be at fault.
  std::vector<IndexRecord> many(201, IndexRecord{1001, 0, "A", "P", 0, 0, "X", 0, 0});
  Parse(BuildIndex("//300", many, "A", "P", "X", "X"), &st);
  EXPECT_EQ(st, kToneBadResource);
  // The name has 12 characters. That it is missing from the list does not matter, since unknown
  // names are accepted; its length is what gets it refused.
  Parse(BuildIndex("//300", {{1001, 0, "TWELVECHARSX", "P", 0, 0, "X", 0, 0}}, "A", "P", "X", "X"), &st);
  EXPECT_EQ(st, kToneBadResource);
  // Thirteen names in one list.
  Parse(BuildIndex("//300", {{1001, 0, "A", "P", 0, 0, "X", 0, 0}}, "A\tB\tC\tD\tE\tF\tG\tH\tI\tJ\tK\tL\tM", "P", "X", "X"), &st);
  EXPECT_EQ(st, kToneBadResource);
  Parse("no slashes at all", &st);
  EXPECT_EQ(st, kToneBadResource);
  Parse("//300\nheader\n1001\t0\tA\tP\t0\t0\tX\t0\t0\n", &st);  // ends inside the records
  EXPECT_EQ(st, kToneBadResource);
}

TEST(CmIndexText, SelectionMatchesEveryFieldAndTheLastWins) {
  int32_t st;
  auto index = Parse(BuildIndex("//300",
                                {{1001, 0, "RGB", "P1", 5, 6, "K", 8, 9},
                                 {1002, 0, "RGB", "P1", 5, 6, "K", 8, 9},
                                 {1003, 0, "RGB", "P1", 5, 6, "K", 8, 7}},
                                "X\tRGB", "P0\tP1", "J\tK", "J"),
                     &st);
  ASSERT_EQ(st, kToneOk);
  // The last member is the plane order. Records 0 and 1 both match on everything else, and the
  // later one wins. The result is a position in the records, not a resource number.
  CmIndexQuery q{1, 1, 1, 5, 6, 8, 9, 3};
  EXPECT_EQ(CmSelectIndexRecord(*index, q), 1);
  q.indexField9 = 7;
  EXPECT_EQ(CmSelectIndexRecord(*index, q), 2);
  q.indexField5 = 4;
  EXPECT_EQ(CmSelectIndexRecord(*index, q), -1);
  // Plane order 0: the match value is the default (version above 300 only).
  q = CmIndexQuery{1, 99, 1, 5, 6, 8, 9, 0};
  EXPECT_EQ(CmSelectIndexRecord(*index, q), -1);  // version 300: match value 0, records hold 1
  index->version = 301;
  EXPECT_EQ(CmSelectIndexRecord(*index, q), -1);  // default J = 0 again
  // With version 301 the default replaces the 99, and place 1 is "K", which all three records
  // hold. Field 9 is 9, so record 1 is the last match.
  index->defaultList3 = 1;
  EXPECT_EQ(CmSelectIndexRecord(*index, q), 1);
}

}  // namespace
}  // namespace kv::tone
