// Raster-operation tables, clip transitions, repeat suppression of the
// state records, and clean failure.
#include <gtest/gtest.h>

#include <functional>

#include "kernel/journal/kvdraw.h"
#include "kernel/journal/tests/recfixture.h"
#include "platform/engine/engobj.h"
#include "platform/engine/kvengine_control.h"
#include "platform/memory/kvmemory.h"
#include "platform/memory/kvmemory_control.h"

namespace {

using kvrectest::Device;
using namespace kv::jnl;

TEST(RopTables, ClassifyPatternSourceAndDestination) {
  // Flag 1 stands for the pattern, 2 for the source and 4 for the destination. 0x5A, pattern XOR
  // destination, gives 5, and 0xCC, a plain source copy, gives 2.
  const struct {
    int rop3;
    BYTE flags;
  } rop3[] = {{0x00, 0}, {0xFF, 0}, {0xCC, 0x02}, {0xF0, 0x01}, {0xAA, 0x04}, {0x5A, 0x05}, {0x66, 0x06},
              {0xEA, 0x07}, {0xC0, 0x03}, {0x0F, 0x01}, {0x33, 0x02}, {0xB8, 0x07}};
  for (const auto& c : rop3) EXPECT_EQ(kvrec::ROP3_ELEMENT_TABLE[c.rop3], c.flags) << std::hex << c.rop3;
  // ROP2 codes run from 1 to 16, so the table is indexed by the code itself. Code 13 copies the
  // pen and gives 1; code 6 inverts the destination and gives 4.
  const struct {
    int rop2;
    BYTE flags;
  } rop2[] = {{1, 0}, {16, 0}, {13, 0x01}, {4, 0x01}, {6, 0x04}, {11, 0x04}, {7, 0x05}, {9, 0x05}, {15, 0x05}};
  for (const auto& c : rop2) EXPECT_EQ(kvrec::ROP2_ELEMENT_TABLE[c.rop2], c.flags) << c.rop2;
  // Mixes are classified as ROP2 codes: inverting the destination needs no
  // brush, although the ROP3 of the same number would use the pattern.
  EXPECT_FALSE(kvrec::MixUsesPattern(0x0606));
  // A ROP3 depends on the pattern when its two hex digits differ, as in 0x06, so looking up a mix
  // in this table would give the wrong answer.
  EXPECT_NE(kvrec::ROP3_ELEMENT_TABLE[6] & kvrec::ROP_PATTERN, 0);
  EXPECT_TRUE(kvrec::MixUsesPattern(0x0D0D));
  // Mix 0x0B leaves the destination as it is, so no brush is needed.
  EXPECT_FALSE(kvrec::MixUsesPattern(0x0B0B));
}

TEST(Colours, RecordColourAndGreyAndBlackText) {
  Device d;
  d.pdev()->modeWord = KVMODE_COLOR;
  // The input has red in the high byte and the record has it in the low byte, so the outer bytes
  // change places.
  EXPECT_EQ(kvrec::BrushObj_TransColor(d.pdev(), 0x112233), 0x332211u);
  d.pdev()->modeWord = 0;
  // Red is 0x11 and blue 0x33 here, since the input has red on top. The sum is 3944, and 3944 >> 7
  // = 30, so the result is 0x1E1E1E.
  const ULONG g = ((76 * 0x22 + 38 * 0x11 + 14 * 0x33) >> 7) * 0x010101u;
  EXPECT_EQ(kvrec::BrushObj_TransColor(d.pdev(), 0x112233), g);
  d.state()->stateFlags |= kvrec::JNLF_BLACKTEXT;
  // With black text on, pure white stays white and other colours turn black; 0xFFFFFE, one step
  // off white, marks the border.
  EXPECT_EQ(kvrec::InkColor(d.pdev(), 0xFFFFFF), 0xFFFFFFu);
  EXPECT_EQ(kvrec::InkColor(d.pdev(), 0xFFFFFE), 0u);
  EXPECT_EQ(kvrec::InkColor(d.pdev(), 0x123456), 0u);
}

class PageState : public ::testing::Test {
 protected:
  // Each test starts on an open page. Clearing the bytes removes what the page start wrote, so
  // tests see just their own records.
  void SetUp() override {
    d.pdev()->modeWord = 3 | KVMODE_COLOR;
    ASSERT_TRUE(kvrec::JnlStartPage(d.surface()));
    d.bytes().clear();
  }
  // Closes the page that SetUp opened, as the journal state lasts from JnlStartPage to
  // JnlSendPage.
  void TearDown() override { kvrec::JnlSendPage(d.surface()); }
  // Kinds written by one call.
  template <typename F>
  std::vector<uint8_t> KindsOf(F&& f) {
    // Emptied first, so the kinds returned belong to this one call. The call must also report
    // success when it suppresses its record and writes nothing.
    d.bytes().clear();
    EXPECT_TRUE(f());
    return d.Kinds();
  }
  Device d;
};

// One step of a sequence: kinds lists what SendClip must write given the state that the steps
// before it left, so a step has no meaning alone.
struct ClipStep {
  const char* name;
  int kind;  // 0 none, 1 trivial, 2 rect, 3 complex
  RECTL rect;
  ULONG uniq;
  std::vector<uint8_t> kinds;
};

TEST_F(PageState, ClipTransitions) {
  // The right edge 40000 of b does not fit a signed 16-bit coordinate, so its clip record must
  // take the long form.
  const RECTL a{10, 20, 300, 400}, b{0, 0, 40000, 10};
  // Rectangles are compared by bounds, not by id. A complex clip is recognised by its id: the same
  // id sends JNL_CLIP without the path, while id 0 never matches. A rectangle or a reset in
  // between means the path is sent again. The two JNL_PATHDATA records are the region's two
  // rectangles.
  const std::vector<ClipStep> steps = {
      {"none at page start", 0, {}, 0, {}},
      {"trivial at page start", 1, {}, 9, {}},
      {"rect", 2, a, 11, {JNL_CLIP}},
      {"same rect, other id", 2, a, 12, {}},
      {"other rect", 2, b, 13, {JNL_CLIP}},
      {"complex", 3, a, 5, {JNL_SETROP2MIX, JNL_BEGINPATH, JNL_PATHDATA, JNL_PATHDATA, JNL_ENDPATH, JNL_CLIP}},
      {"same complex", 3, a, 5, {JNL_CLIP}},
      {"other complex", 3, b, 6, {JNL_BEGINPATH, JNL_PATHDATA, JNL_PATHDATA, JNL_ENDPATH, JNL_CLIP}},
      {"complex of id 0", 3, b, 0, {JNL_BEGINPATH, JNL_PATHDATA, JNL_PATHDATA, JNL_ENDPATH, JNL_CLIP}},
      {"rect after a clip path", 2, b, 14, {JNL_CLIP}},
      {"none", 0, {}, 0, {JNL_RESETCLIP}},
      {"none again", 0, {}, 0, {}},
      {"complex after none", 3, a, 5, {JNL_BEGINPATH, JNL_PATHDATA, JNL_PATHDATA, JNL_ENDPATH, JNL_CLIP}},
      {"trivial", 1, {}, 7, {JNL_RESETCLIP}},
  };
  // The mix of a clip path is written once (0x0D0D after the first change).
  d.state()->currentMix = 0x0606;
  for (const ClipStep& s : steps) {
    kv::engine::EClip clip;
    clip.co.iUniq = s.uniq;
    clip.co.rclBounds = s.rect;
    // Kind 0 also ends up as DC_COMPLEX here, which does not matter because a null clip is passed
    // for it.
    clip.co.iDComplexity = s.kind == 1 ? DC_TRIVIAL : s.kind == 2 ? DC_RECT : DC_COMPLEX;
    // A complex region of two rectangles.
    clip.rects = {RECTL{s.rect.left, s.rect.top, s.rect.right, s.rect.top + 5},
                  RECTL{s.rect.left, s.rect.top + 5, s.rect.left + 3, s.rect.bottom}};
    // Kind 0 passes a null clip object, which must act like a trivial clip: a reset if a clip was
    // in force, otherwise nothing.
    auto kinds = KindsOf([&] { return kvrec::SendClip(d.pdev(), s.kind ? &clip.co : nullptr); });
    EXPECT_EQ(kinds, s.kinds) << s.name;
    if (s.kind == 2 && !s.kinds.empty()) {
      // recs has to be a named variable, as v refers into it.
      auto recs = d.Records();
      auto& v = std::get<JnlClipView>(recs.back().view);
      EXPECT_EQ(v.rect, (JnlRect{s.rect.left, s.rect.top, s.rect.right, s.rect.bottom})) << s.name;
      // 300 fits the short form and 40000 does not, so the form must follow the coordinates.
      EXPECT_EQ(recs.back().isLong, s.rect.right > 0x7FFF) << s.name;
    }
    if (s.kind == 3) {
      auto recs = d.Records();
      for (auto& r : recs)
        if (auto* bp = std::get_if<JnlBeginPathView>(&r.view)) {
          EXPECT_TRUE(bp->clipPath) << s.name;
        }
    }
  }
}

TEST_F(PageState, StateRecordsAreNotRepeated) {
  BRUSHOBJ black{0, nullptr, 0}, red{0x0000FF, nullptr, 0};
  // The page defaults need no record.
  EXPECT_EQ(KindsOf([&] { return kvrec::SendSetBrush(d.pdev(), &black); }), std::vector<uint8_t>{});
  // The page's default pen carries the mitre limit 10; a cosmetic pen
  // carries 0, so the first one of a page is written once.
  EXPECT_EQ(KindsOf([&] { return kvrec::SendSetPen(d.pdev(), nullptr, nullptr, &black); }),
            std::vector<uint8_t>{JNL_SETPEN});
  // The same pen again writes nothing, now that the page state holds the cosmetic pen.
  EXPECT_EQ(KindsOf([&] { return kvrec::SendSetPen(d.pdev(), nullptr, nullptr, &black); }), std::vector<uint8_t>{});
  // 0x0D0D, the copy mix, is what a page starts with, and black is its starting text colour, so
  // neither needs a record.
  EXPECT_EQ(KindsOf([&] { return kvrec::SendSetRop2Mix(d.pdev(), 0x0D0D); }), std::vector<uint8_t>{});
  EXPECT_EQ(KindsOf([&] { return kvrec::SendSetTextColor(d.pdev(), 0); }), std::vector<uint8_t>{});

  const struct {
    const char* name;
    std::function<bool()> call;
    bool writes;
  } steps[] = {
      {"red brush", [&] { return kvrec::SendSetBrush(d.pdev(), &red); }, true},
      {"red brush again", [&] { return kvrec::SendSetBrush(d.pdev(), &red); }, false},
      {"red pen", [&] { return kvrec::SendSetPen(d.pdev(), nullptr, nullptr, &red); }, true},
      {"red pen again", [&] { return kvrec::SendSetPen(d.pdev(), nullptr, nullptr, &red); }, false},
      {"mix", [&] { return kvrec::SendSetRop2Mix(d.pdev(), 0x0606); }, true},
      {"mix again", [&] { return kvrec::SendSetRop2Mix(d.pdev(), 0x0606); }, false},
      {"text colour", [&] { return kvrec::SendSetTextColor(d.pdev(), 0x123456); }, true},
      {"text colour again", [&] { return kvrec::SendSetTextColor(d.pdev(), 0x123456); }, false},
      {"black brush", [&] { return kvrec::SendSetBrush(d.pdev(), &black); }, true},
  };
  // The steps build on one another. The final black brush must be written although black is the
  // page default, because the comparison is with the brush last sent, which is red.
  for (const auto& s : steps) {
    // The page's object count must rise by one for a written record and stay put for a suppressed
    // one.
    ULONG before = d.state()->objectCount;
    auto kinds = KindsOf(s.call);
    EXPECT_EQ(kinds.size(), s.writes ? 1u : 0u) << s.name;
    EXPECT_EQ(d.state()->objectCount - before, s.writes ? 1u : 0u) << s.name;
  }
}

TEST_F(PageState, StyledGeometricPensCompareTheirStyleArrays) {
  FLOAT_LONG style3[3];
  style3[0].e = 2;
  style3[1].e = 3;
  style3[2].e = 4;
  LINEATTRS la{};
  // Geometric pens give width and style lengths as floats, hence the e members below.
  la.fl = LA_GEOMETRIC | LA_STYLED;
  la.iJoin = JOIN_MITER;
  la.iEndCap = ENDCAP_BUTT;
  la.elWidth.e = 2.5f;
  la.eMiterLimit = 10.7f;
  la.cstyle = 3;
  la.pstyle = style3;
  BRUSHOBJ green{0x00FF00, nullptr, 0};
  ASSERT_TRUE(kvrec::SendSetPen(d.pdev(), &la, nullptr, &green));
  auto recs = d.Records();
  ASSERT_EQ(recs.size(), 1u);
  auto& pen = std::get<JnlPenView>(recs[0].view);
  EXPECT_EQ(pen.styleFlags, kPenStyled | kPenGeometric);
  EXPECT_EQ(pen.shape, kPenCapFlat | kPenJoinMiter);
  // Fractions are cut off, not rounded: 10.7 becomes 10 and the width 2.5 becomes 2.
  EXPECT_EQ(pen.miterLimit, 10);
  EXPECT_EQ(pen.width, 2);
  // An odd style array is written twice over, so three entries become six and dashes and gaps
  // still alternate when the pattern repeats.
  EXPECT_EQ(pen.style, (std::vector<int32_t>{2, 3, 4, 2, 3, 4}));
  EXPECT_EQ(pen.color, 0x00FF00u);
  EXPECT_EQ(KindsOf([&] { return kvrec::SendSetPen(d.pdev(), &la, nullptr, &green); }), std::vector<uint8_t>{});
  // Changes an entry in place while la keeps the same pointer. A new record is expected, so the
  // stored style must be compared by content; comparing pstyle would miss the change.
  style3[2].e = 5;
  EXPECT_EQ(KindsOf([&] { return kvrec::SendSetPen(d.pdev(), &la, nullptr, &green); }),
            std::vector<uint8_t>{JNL_SETPEN});
}

// Each piece of a path takes the form that the whole path's bounds need,
// not the form of its own points.
TEST_F(PageState, PathPiecesTakeTheFormOfTheWholePath) {
  struct Figure {
    std::vector<POINT> points;  // device pixels
  };
  // The short form covers -32767 to 32767. -32768 would fit 16 bits but is still expected to be
  // long, so the range is symmetric.
  const struct {
    const char* name;
    std::vector<Figure> figures;
    bool isLong;
  } cases[] = {
      {"small path", {{{{10, 10}, {20, 10}, {20, 30}}}, {{{50, 50}, {60, 70}}}}, false},
      {"at the short edge", {{{{-32767, 0}, {32767, 5}}}}, false},
      {"a far figure makes the near one long", {{{{10, 10}, {20, 10}, {20, 30}}}, {{{40000, 10}, {40010, 20}}}}, true},
      {"a far figure first", {{{{0, 40000}, {5, 40005}}}, {{{1, 1}, {2, 2}}}}, true},
      {"-32768 is long", {{{{-32768, 0}, {0, 0}}}, {{{3, 3}, {4, 5}}}}, true},
  };
  for (const auto& c : cases) {
    kv::engine::PathBuilder builder;
    for (const Figure& f : c.figures) {
      // Path coordinates are 28.4 fixed point, so a pixel is 16 units; pixel 10 becomes 160 and
      // must come back as 10.
      builder.MoveTo(POINTFIX{f.points[0].x * 16, f.points[0].y * 16});
      for (size_t i = 1; i < f.points.size(); ++i) builder.LineTo(POINTFIX{f.points[i].x * 16, f.points[i].y * 16});
    }
    kv::engine::EPath path;
    builder.Finish(&path);
    d.bytes().clear();
    ASSERT_TRUE(kvrec::SendOutput(d.pdev(), &path.po)) << c.name;
    auto recs = d.Records();
    // Each figure becomes one path record, in the order drawn, which lets the loop below match
    // records to figures by index.
    ASSERT_EQ(recs.size(), c.figures.size()) << c.name;
    for (size_t i = 0; i < recs.size(); ++i) {
      // In the third case the near figure alone would fit the short form, yet it must be long
      // because of the figure at 40000.
      EXPECT_EQ(recs[i].isLong, c.isLong) << c.name << ", piece " << i;
      const auto& v = std::get<JnlPathDataView>(recs[i].view);
      std::vector<JnlPoint> want;
      for (POINT q : c.figures[i].points) want.push_back({q.x, q.y});
      EXPECT_EQ(v.points, want) << c.name << ", piece " << i;
    }
  }
}

TEST(Failures, FailedAllocationsAndWritesLeaveNoLeak) {
  // Every allocation of a fill with a complex clip fails in turn; the calls
  // fail or succeed, and nothing stays allocated.
  const size_t before = kv::engine::PoolBlocksAll();
  // Each round has a fresh device and page, so a failure in one round leaves no state for the
  // next.
  for (unsigned n = 1; n < 40; ++n) {
    Device d;
    d.pdev()->modeWord = 3 | KVMODE_COLOR;
    ASSERT_TRUE(kvrec::JnlStartPage(d.surface()));
    kv::engine::EClip clip;
    clip.co.iUniq = 3;
    clip.co.iDComplexity = DC_COMPLEX;
    clip.co.rclBounds = RECTL{0, 0, 50, 50};
    clip.rects = {RECTL{0, 0, 50, 20}, RECTL{0, 20, 10, 50}};
    BRUSHOBJ red{0x0000FF, nullptr, 0};
    // Armed after the page start, which has to succeed, so the count covers the three Send calls.
    kv::FailNthAllocation(n);
    // The results are ignored on purpose, since a call may fail or succeed depending on n.
    kvrec::SendClip(d.pdev(), &clip.co);
    kvrec::SendSetBrush(d.pdev(), &red);
    kvrec::SendSetPen(d.pdev(), nullptr, nullptr, &red);
    kv::FailNthAllocation(0);
    // Run with allocations working again; the page must close and release its state even when a
    // call before it failed halfway.
    kvrec::JnlSendPage(d.surface());
  }
  // Checked once after the loop: the devices are destroyed by then, so a leak in any round shows
  // in the total.
  EXPECT_EQ(kv::engine::PoolBlocksAll(), before);
}

}  // namespace
