// The attribute block of a device context: what a selection marks dirty.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/kvprinterdc.h"

namespace {

using kv::engine::BrushDesc;
using kv::engine::DcAttributes;
using kv::engine::PenDesc;

// Checks which dirty bits a DcAttributes block reports after a selection or a whole-block
// assignment. The first test runs a table of cases, each on a fresh block: a setup, TakeDirty to
// drop the setup's bits, then the change whose bits are compared. The second test alters a copy of
// a saved block, assigns the saved block back and compares both the bits and the values. Font and
// Pattern build the inputs.
LOGFONTW Font(const char16_t* face, int height) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  std::memcpy(lf.lfFaceName, face, (std::char_traits<char16_t>::length(face) + 1) * sizeof(char16_t));
  return lf;
}

// Each call allocates a new vector, so Pattern(1) twice gives equal bytes behind two pointers. The
// "same bytes" case therefore passes only if contents are compared, not addresses.
std::shared_ptr<const std::vector<uint8_t>> Pattern(uint8_t seed) {
  return std::make_shared<const std::vector<uint8_t>>(64, seed);
}

TEST(Attributes, ASelectionMarksItsGroupOnlyWhenTheValueChanges) {
  PenDesc red;
  red.color = RGB(255, 0, 0);
  PenDesc dashed = red;
  dashed.style = 1;
  BrushDesc blue;
  blue.color = RGB(0, 0, 255);
  BrushDesc hatch = blue;
  hatch.style = 2;
  hatch.hatch = 3;
  BrushDesc pattern;
  pattern.style = 3;
  const LOGFONTW sans = Font(u"DejaVu Sans", -20), serif = Font(u"DejaVu Serif", -20);
  // The name fills indexes 0 to 10 and its terminator sits at 11, so index 15 is in the unused
  // tail. Comparing the whole structure byte by byte would report a change here, while the case
  // expects 0.
  LOGFONTW sansTail = sans;
  sansTail.lfFaceName[15] = u'x';  // after the name's end: the same font
  const RECT two[2] = {{0, 0, 10, 10}, {20, 0, 30, 10}};
  // Differs from two only in the last rectangle's right edge, 31 against 30, with the same count,
  // so a comparison that stops at the first rectangle would miss it.
  const RECT other[2] = {{0, 0, 10, 10}, {20, 0, 31, 10}};

  struct Case {
    const char* what;
    std::function<void(DcAttributes&)> before, change;
    uint32_t dirty;
  };
  const std::vector<Case> cases = {
      {"the same pen", [&](DcAttributes& a) { a.SelectPen(red); }, [&](DcAttributes& a) { a.SelectPen(red); }, 0},
      {"another pen", [&](DcAttributes& a) { a.SelectPen(red); }, [&](DcAttributes& a) { a.SelectPen(dashed); },
       DcAttributes::kPen},
      {"the same brush", [&](DcAttributes& a) { a.SelectBrush(blue); }, [&](DcAttributes& a) { a.SelectBrush(blue); },
       0},
      {"a hatch of the colour", [&](DcAttributes& a) { a.SelectBrush(blue); },
       [&](DcAttributes& a) { a.SelectBrush(hatch); }, DcAttributes::kBrush},
      {"a pattern of the same bytes", [&](DcAttributes& a) { a.SelectBrush(pattern, Pattern(1)); },
       [&](DcAttributes& a) { a.SelectBrush(pattern, Pattern(1)); }, 0},
      {"a pattern of other bytes", [&](DcAttributes& a) { a.SelectBrush(pattern, Pattern(1)); },
       [&](DcAttributes& a) { a.SelectBrush(pattern, Pattern(2)); }, DcAttributes::kBrush},
      {"the same font", [&](DcAttributes& a) { a.SelectFont(&sans); }, [&](DcAttributes& a) { a.SelectFont(&sansTail); },
       0},
      {"another face", [&](DcAttributes& a) { a.SelectFont(&sans); }, [&](DcAttributes& a) { a.SelectFont(&serif); },
       DcAttributes::kFont},
      {"back to the default font", [&](DcAttributes& a) { a.SelectFont(&sans); },
       [&](DcAttributes& a) { a.SelectFont(nullptr); }, DcAttributes::kFont},
      {"a background colour under a solid brush", [&](DcAttributes& a) { a.SelectBrush(blue); },
       [&](DcAttributes& a) { a.SetBkColor(RGB(1, 2, 3)); }, 0},
      {"a background colour under a hatch", [&](DcAttributes& a) { a.SelectBrush(hatch); },
       [&](DcAttributes& a) { a.SetBkColor(RGB(1, 2, 3)); }, DcAttributes::kBrush},
      {"the same clip", [&](DcAttributes& a) { a.SetClip(true, two, 2); },
       [&](DcAttributes& a) { a.SetClip(true, two, 2); }, 0},
      {"a clip one pixel wider", [&](DcAttributes& a) { a.SetClip(true, two, 2); },
       [&](DcAttributes& a) { a.SetClip(true, other, 2); }, DcAttributes::kClip},
      {"an empty clip after none", [&](DcAttributes& a) { a.SetClip(false, nullptr, 0); },
       [&](DcAttributes& a) { a.SetClip(true, nullptr, 0); }, DcAttributes::kClip},
      {"no clip after none", [&](DcAttributes& a) { a.SetClip(false, nullptr, 0); },
       [&](DcAttributes& a) { a.SetClip(false, two, 2); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DcAttributes a;
    c.before(a);
    // Without this call the bits set by before would be mixed into the result, and "the same pen"
    // would report kPen.
    a.TakeDirty();
    c.change(a);
    EXPECT_EQ(a.TakeDirty(), c.dirty);
    // TakeDirty must clear what it returns, or the next caller would see the same change twice.
    EXPECT_EQ(a.dirty, 0u);
  }
}

// A block taken over (a restored state) marks what differs, and only that.
TEST(Attributes, AssignMarksTheGroupsThatDiffer) {
  DcAttributes saved;
  PenDesc pen;
  pen.width = 3;
  saved.SelectPen(pen);
  const RECT r{5, 5, 50, 50};
  saved.SetClip(true, &r, 1);
  // These two fields are written directly, without a setter, and have no bit in the result
  // expected below. Assign still has to carry them over.
  saved.textColor = RGB(9, 9, 9);
  saved.cur = {7, 8};

  DcAttributes now = saved;
  now.TakeDirty();
  const LOGFONTW f = Font(u"DejaVu Sans", -30);
  now.SelectFont(&f);
  now.SelectPen(PenDesc{});
  now.textColor = 0;
  // Drops the bits of the two selections above, so that what is read after Assign comes from
  // Assign alone.
  now.TakeDirty();
  now.Assign(saved);
  // The clip was copied and not touched since, so kClip must stay out although saved has a clip.
  EXPECT_EQ(now.TakeDirty(), DcAttributes::kPen | DcAttributes::kFont);
  EXPECT_EQ(now.pen, pen);
  EXPECT_FALSE(now.hasFont);
  EXPECT_EQ(now.textColor, RGB(9, 9, 9));
  EXPECT_EQ(now.cur.x, 7);
  ASSERT_TRUE(now.hasClip);
  ASSERT_EQ(now.clip.size(), 1u);
  EXPECT_EQ(now.clip[0].right, 50);
}

}  // namespace
