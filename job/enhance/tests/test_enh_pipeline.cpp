// The pull pipeline: canvas, colour correction, output, strip invariance and
// the clean-up of every failing allocation.
#include <gtest/gtest.h>

#include <cstring>

#include "job/enhance/enh_internal.h"
#include "job/enhance/tests/enh_fixture.h"
#include "platform/memory/kvmemory.h"
#include "platform/memory/kvmemory_control.h"

namespace {

using namespace enhtest;

// An image whose analysis finds nothing to go on, so that the pipeline is
// the canvas and the output: rendering copies what the pieces show.
struct CopyImage : EnhRun {
  // The blank source only supplies size and format. The one analysis call carries no bitmap and
  // has its last argument set to 1, which closes the analysis with nothing seen: the image moves
  // to state 3, where pieces can be added, while analysis stays 0.
  CopyImage(int32_t w, int32_t h, int32_t format) {
    Picture src = Blank(w, h, format);
    EXPECT_EQ(Start(Qfx(1, 0, -1, 0, 0), src), 0);
    EXPECT_EQ(EnhanceAnalysePiece(image, 0, 0, nullptr, nullptr, 1), 0);
    EXPECT_EQ(image->state, 3);
    EXPECT_EQ(image->analysis, 0);
  }
  // ASSERT_EQ needs a function returning void, and on failure it leaves only Add; the calling test
  // carries on with its own checks.
  void Add(const Picture& p, int32_t x, int32_t y) {
    ASSERT_EQ(EnhanceAddPiece(image, x, y, &p.info, p.bits.data()), 0);
  }
};

bool Is(const uint8_t* p, uint8_t r, uint8_t g, uint8_t b) { return p[0] == r && p[1] == g && p[2] == b; }

TEST(EnhanceCanvas, WhiteWhereNoPieceLies) {
  CopyImage img(12, 8, 2);
  Picture red = Encode(Constant(4, 3, 255, 0, 0), 2);
  img.Add(red, 2, 2);
  Rgb out = RenderWhole(img.image, 12, 8, 2);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      // The 4 by 3 piece at (2, 2) covers columns 2 to 5 and rows 2 to 4, so both upper bounds are
      // exclusive.
      bool in = x >= 2 && x < 6 && y >= 2 && y < 5;
      EXPECT_TRUE(in ? Is(out.At(x, y), 255, 0, 0) : Is(out.At(x, y), 255, 255, 255)) << x << "," << y;
    }
}

TEST(EnhanceCanvas, LaterPieceWinsAndReleaseDropsPieces) {
  CopyImage img(20, 4, 1);
  Picture red = Encode(Constant(10, 4, 255, 0, 0), 1);
  Picture blue = Encode(Constant(10, 4, 0, 0, 255), 1);
  img.Add(red, 0, 0);
  // Blue covers columns 5 to 14 and overlaps red in 5 to 9. Columns 4 and 5 therefore check the
  // seam, 14 and 15 the end of the blue piece.
  img.Add(blue, 5, 0);
  Rgb out = RenderWhole(img.image, 20, 4, 1);
  EXPECT_TRUE(Is(out.At(4, 1), 255, 0, 0));
  EXPECT_TRUE(Is(out.At(5, 1), 0, 0, 255));
  EXPECT_TRUE(Is(out.At(14, 3), 0, 0, 255));
  EXPECT_TRUE(Is(out.At(15, 3), 255, 255, 255));
  // The red piece (0..9) lies wholly inside; the blue one (5..14) does not.
  ASSERT_EQ(EnhanceReleasePieces(img.image, 0, 0, 9, 3), 0);
  out = RenderWhole(img.image, 20, 4, 1);
  EXPECT_TRUE(Is(out.At(4, 1), 255, 255, 255));
  EXPECT_TRUE(Is(out.At(5, 1), 0, 0, 255));
  // Released nodes are used again.
  img.Add(red, 0, 0);
  // Red is now the later piece, so column 6, which both pieces cover, changes from blue to red.
  out = RenderWhole(img.image, 20, 4, 1);
  EXPECT_TRUE(Is(out.At(6, 1), 255, 0, 0));
}

TEST(EnhanceCanvas, PiecesAreClippedToTheImageInBothRowOrders) {
  for (bool bottomUp : {false, true}) {
    SCOPED_TRACE(bottomUp);
    CopyImage img(10, 6, 8);
    Rgb pattern{15, 9, std::vector<uint8_t>(15 * 9 * 3)};
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 15; ++x) {
        uint8_t* p = pattern.At(x, y);
        // The colour encodes the position: red reaches at most 14 * 10 = 140 and green 8 * 20 =
        // 160, so neither wraps in a byte and a shifted or flipped copy shows up.
        p[0] = static_cast<uint8_t>(x * 10), p[1] = static_cast<uint8_t>(y * 20), p[2] = 7;
      }
    Picture piece = Encode(pattern, 8, bottomUp);
    img.Add(piece, -10, -3);   // shifted in by 10 columns and 3 rows
    img.Add(piece, 10, 0);     // wholly outside: ignored
    // Row 6 is the first one below the six-row image, so this piece adds nothing either.
    img.Add(piece, 0, 6);
    Rgb out = RenderWhole(img.image, 10, 6, 8);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 10; ++x) {
        // Of the first piece, pattern columns 10 to 14 land on image columns 0 to 4, and pattern
        // rows 3 to 8 fill all six rows. Pixel (0, 0) shows pattern pixel (10, 3), which is 100,
        // 60, 7. Columns 5 to 9 stay white.
        if (x < 5 && y < 6) {
          EXPECT_TRUE(Is(out.At(x, y), static_cast<uint8_t>((x + 10) * 10), static_cast<uint8_t>((y + 3) * 20), 7))
              << x << "," << y;
        } else {
          EXPECT_TRUE(Is(out.At(x, y), 255, 255, 255)) << x << "," << y;
        }
      }
  }
}

TEST(EnhanceCanvas, RectanglesBeyondTheImageRepeatItsEdges) {
  CopyImage img(6, 4, 1);
  Rgb pattern = SyntheticPhoto(6, 4, 3);
  Picture piece = Encode(pattern, 1, true);
  img.Add(piece, 0, 0);
  // 4 columns and 3 rows beyond the right and bottom edges, and from (-2, -1).
  for (auto [ox, oy] : {std::pair{0, 0}, std::pair{-2, -1}, std::pair{3, 2}, std::pair{8, 6}}) {
    // The fill value 0x33 marks bytes that rendering must leave alone; the check after the pixel
    // loop looks for it past the 30 pixel bytes of the first row in memory.
    Picture dst = Blank(10, 7, 1, false, 0x33);
    ASSERT_EQ(EnhanceRenderRect(img.image, 0, 0, 0, 0, &dst.info, dst.bits.data(), ox, oy), 0);
    Rgb out = Decode(dst);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 10; ++x) {
        // Clamping the source position gives the repeated edge. From x origin -2, output columns 0
        // to 2 all read column 0, and columns 7 to 9 read column 5. From (8, 6) every pixel reads
        // the corner (5, 3).
        const uint8_t* want = pattern.At(std::clamp(ox + x, 0, 5), std::clamp(oy + y, 0, 3));
        EXPECT_EQ(std::memcmp(out.At(x, y), want, 3), 0) << ox << " " << oy << ": " << x << "," << y;
      }
    // Nothing beyond the destination's rows is touched.
    for (size_t i = 10 * 3; i < static_cast<size_t>(dst.info.nBytesPerRow); ++i) EXPECT_EQ(dst.bits[i], 0x33);
  }
}

// Settings under which the colour stage runs.
const _QfxInfo kColourSettings[] = {
    Qfx(1, 0, -1, 0, 0, 0), Qfx(1, 1, -1, 0, 0, 7), Qfx(1, 2, -1, 0, 0, 3),
    Qfx(1, 0, -1, 0, 0, 5), Qfx(2, 3, -1, 0, 0, 0), Qfx(1, 4, -1, 0, 0, 0),
    Qfx(1, 1, -1, 0, 0, 6), Qfx(1, 2, -1, 0, 0, 1), Qfx(1, 0, -1, 0, 0, 2),
    Qfx(1, 0, -1, 0, 0, 4),
};

// Runs one picture through an EnhRun of its own, with source and output in the same format. The
// result is decoded to plain RGB, so pictures made in different formats and row orders can be
// compared directly.
Rgb Enhance(const Rgb& photo, const _QfxInfo& q, int32_t format, bool bottomUp, int32_t pieceRows, int variant = 1) {
  EnhRun run;
  Picture src = Encode(photo, format, bottomUp);
  EXPECT_EQ(run.Start(q, src, 0, 1, 1, 0, 0, variant), 0);
  EXPECT_EQ(run.Feed(src, pieceRows), 0);
  return RenderWhole(run.image, photo.width, photo.height, format);
}

TEST(EnhanceColour, EveryFormatGivesTheSameColours) {
  Rgb photo = SyntheticPhoto(64, 48, 5);
  for (const _QfxInfo& q : kColourSettings) {
    SCOPED_TRACE(testing::Message() << q.nColorMode << " flags " << q.nColorFlags);
    // The reference is format 1, top-down. It must differ from the photo, or the equalities below
    // would also hold for a stage that does nothing. The other runs pass 7 as pieceRows, which
    // does not divide the 48 rows.
    Rgb want = Enhance(photo, q, 1, false, 0);
    EXPECT_NE(want.px, photo.px);  // the colour stage changed something
    for (int32_t format : {1, 2, 4, 8})
      for (bool bottomUp : {false, true}) {
        Rgb got = Enhance(photo, q, format, bottomUp, 7);
        EXPECT_EQ(got.px, want.px) << "format " << format << (bottomUp ? " bottom-up" : "");
      }
  }
}

TEST(EnhanceColour, MonochromeModesGiveGrey) {
  Rgb photo = SyntheticPhoto(40, 40, 9);
  Rgb mono = Enhance(photo, Qfx(1, 4, -1, 0, 0), 1, false, 0);
  for (size_t i = 0; i < mono.px.size(); i += 3) {
    EXPECT_EQ(mono.px[i], mono.px[i + 1]);
    EXPECT_EQ(mono.px[i + 1], mono.px[i + 2]);
  }
  Rgb warm = Enhance(photo, Qfx(1, 3, -1, 0, 0), 1, false, 0);
  int warmer = 0;
  for (size_t i = 0; i < warm.px.size(); i += 3) warmer += warm.px[i] > warm.px[i + 2];
  // The picture has 1600 pixels, so more than 800 must have red strictly above blue; equal values
  // do not count.
  EXPECT_GT(warmer, static_cast<int>(warm.px.size() / 3 / 2));
}

struct StripCase {
  _QfxInfo q;
  int32_t width, height, format;
  bool poison;
};

void ExpectStripInvariance(const StripCase& c) {
  kv::enh::SetPoisonBlocksForTests(c.poison);
  Rgb photo = SyntheticPhoto(c.width, c.height, 11);
  EnhRun run;
  Picture src = Encode(photo, c.format, true);
  ASSERT_EQ(run.Start(c.q, src), 0);
  ASSERT_EQ(run.Feed(src, 16), 0);
  // Makes sure the analysis found something to work with. With 0, as in CopyImage, only the canvas
  // and the output would be tested.
  ASSERT_EQ(run.image->analysis, 1);
  Rgb whole = RenderWhole(run.image, c.width, c.height, c.format);
  // The same image is rendered again and again after a single feed, so a rendering must not use up
  // or alter anything a later one needs.
  EXPECT_EQ(RenderStrips(run.image, c.width, c.height, c.format, 1).px, whole.px);
  EXPECT_EQ(RenderStrips(run.image, c.width, c.height, c.format, 5).px, whole.px);
  EXPECT_EQ(RenderRandom(run.image, c.width, c.height, c.format, 17).px, whole.px);
  kv::enh::SetPoisonBlocksForTests(false);
}

TEST(EnhanceStrips, RectanglesGiveTheSameBytesAsTheWhole) {
  for (const _QfxInfo& q : kColourSettings)
    for (bool poison : {false, true}) {
      SCOPED_TRACE(testing::Message() << q.nColorMode << " flags " << q.nColorFlags << " poison " << poison);
      ExpectStripInvariance({q, 67, 43, 2, poison});
    }
}

TEST(EnhanceStrips, PoisonedBlocksChangeNothing) {
  Rgb photo = SyntheticPhoto(33, 21, 4);
  for (const _QfxInfo& q : kColourSettings) {
    Rgb clean = Enhance(photo, q, 1, false, 0);
    // The switch takes no image and so outlasts the run; it is cleared before the comparison so
    // that the next setting's reference is made without it.
    kv::enh::SetPoisonBlocksForTests(true);
    Rgb poisoned = Enhance(photo, q, 1, false, 0);
    kv::enh::SetPoisonBlocksForTests(false);
    EXPECT_EQ(poisoned.px, clean.px);
  }
}

// Runs the whole life of an image with the n-th allocation failing; true
// when the failure was reached.
bool RunWithFailure(unsigned n, const _QfxInfo& q, const Picture& src, int32_t mode, int32_t destH) {
  size_t before = kv::LiveGlobalBlocks();
  EnhanceSession* s = nullptr;
  EnhanceImage* image = nullptr;
  // Armed after the live blocks are counted and just before the session is created, so the count
  // of n begins with the session's own allocations.
  kv::FailNthAllocation(n);
  // From here each step runs only while r is 0. The first error thus stays in r, and the clean-up
  // starts from whatever state that step left behind.
  int r = EnhanceCreateSession(1, 1, &q, &s, Module());
  if (r == 0) r = EnhanceCreateImage(s, &q, &image);
  _StrBitmapInfo source = src.info, dest = src.info;
  dest.nHeight = destH;
  int32_t res = kEnhDpi300, m[4], f;
  if (r == 0) r = EnhanceStartImage(image, mode, &source, &dest, &res, 1, &m[0], &m[1], &m[2], &m[3], &f, 1, 0);
  if (r == 0) r = EnhanceAnalysePiece(image, 0, 0, &src.info, src.bits.data(), 0);
  if (r == 0) r = EnhanceAnalysePiece(image, 0, 0, nullptr, nullptr, 1);
  if (r == 0) r = EnhanceAddPiece(image, 0, 0, &src.info, src.bits.data());
  Picture dst = Blank(dest.nWidth, dest.nHeight, src.info.nFormat & 0xFFFF);
  if (r == 0) r = EnhanceRenderRect(image, 0, 0, 0, 0, &dst.info, dst.bits.data(), 0, 0);
  // Must be read before the next line disarms the failure. A failure still pending means the run
  // made fewer than n allocations.
  bool failed = !kv::AllocationFailurePending();
  kv::FailNthAllocation(0);
  if (failed) {
    // Error 7 has to come through from whichever step hit the failure; a step that swallowed it
    // would leave r at 0 and fail here.
    EXPECT_EQ(r, 7) << "allocation " << n;
  } else {
    EXPECT_EQ(r, 0);
  }
  // Both pointers start as null, so only what was handed out is destroyed, the image before the
  // session it was created from.
  if (image) {
    EXPECT_EQ(EnhanceDestroyImage(image), 0);
  }
  if (s) {
    EXPECT_EQ(EnhanceDestroySession(s), 0);
  }
  // Holds after failed and successful runs alike, so a step that fails halfway must also give back
  // the blocks it had already taken.
  EXPECT_EQ(kv::LiveGlobalBlocks(), before) << "allocation " << n;
  return failed;
}

TEST(EnhanceFaults, EveryAllocationFailsCleanly) {
  Picture src = Encode(SyntheticPhoto(50, 40, 2), 4);
  const _QfxInfo settings[] = {Qfx(1, 0, -1, 0, 0, 7), Qfx(1, 3, -1, 0, 0, 0)};
  for (const _QfxInfo& q : settings) {
    // Each round fails one allocation further on, until a run completes untouched. If a run makes
    // 30 allocations, the loop stops at n = 31.
    unsigned n = 1;
    while (RunWithFailure(n, q, src, 0, 40)) ++n;
    // As n ends one above the number of allocations, this demands at least 25 of them and guards
    // against a loop that stops early because little was exercised.
    EXPECT_GT(n, 25u);  // session, image, statistics, sixteen tables, stages, node blocks
  }
}

}  // namespace
