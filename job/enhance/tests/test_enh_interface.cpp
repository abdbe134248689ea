// Entry points: parameter checks, the factor rule, margins, the state
// machine and its error codes, the weight tables.
#include <gtest/gtest.h>

#include "job/enhance/enh_internal.h"
#include "job/enhance/tests/enh_fixture.h"
#include "platform/memory/kvmemory.h"
#include "platform/memory/kvmemory_control.h"

namespace {

using namespace enhtest;

struct FactorCase {
  int32_t resolution;
  int32_t srcW, srcH, destH;
  int32_t factor, outW, outH;
};

TEST(EnhanceFactor, FollowsTheDeviceResolution) {
  // The source's effective resolution decides: 100 rows printed on 300 at 300 dpi are 100 dpi and
  // get factor 2, on 1000 rows they are 30 dpi and get 3. Factor 2 gives 2n - 1 pixels, 100 to
  // 199, factor 3 gives 3n, 100 to 300, and factor 1 returns the source size whatever height was
  // asked for.
  const FactorCase cases[] = {
      // 300 dpi: 150 dpi is not below the threshold; the count stops at 3;
      // a source that lands above the device resolution steps back to 1.
      {kEnhDpi300, 100, 100, 200, 1, 100, 100},
      {kEnhDpi300, 100, 100, 300, 2, 199, 199},
      {kEnhDpi300, 100, 100, 400, 2, 199, 199},
      {kEnhDpi300, 100, 100, 1000, 3, 300, 300},
      {kEnhDpi300, 100, 100, 50, 1, 100, 100},
      {kEnhDpi120, 100, 100, 1000, 1, 100, 100},
      {kEnhDpi180, 100, 100, 1000, 1, 100, 100},
      {kEnhDpi720, 100, 100, 350, 2, 199, 199},
      {kEnhDpi720, 100, 100, 1000, 3, 300, 300},
      // 40000 rows: h x 65536 does not fit 32 bits; 200 dpi needs no magnification.
      {kEnhDpi300, 10, 40000, 60000, 1, 10, 40000},
  };
  for (const FactorCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.resolution << " " << c.srcH << " -> " << c.destH);
    // `resolution` is both input and output of the start, so it has to be set on the run
    // beforehand.
    EnhRun run;
    run.resolution = c.resolution;
    Picture src = Blank(c.srcW, c.srcH, 1);
    ASSERT_EQ(run.Start(Qfx(1, 0, -1, 0, 0), src, 1, 1, 1, c.srcW, c.destH), 0);
    EXPECT_EQ(run.factor, c.factor);
    EXPECT_EQ(run.image->candidate, c.factor);
    EXPECT_EQ(run.dest.nWidth, c.outW);
    EXPECT_EQ(run.dest.nHeight, c.outH);
    if (c.factor > 1) {
      // The resolution shrinks with the rows really delivered: 300 dpi over 300 rows is 1 dpi a
      // row, so 199 rows report 199 dpi. The division comes first, and the expected value carries
      // its truncation.
      EXPECT_EQ(run.resolution, c.resolution / c.destH * c.outH);
    }
  }
}

TEST(EnhanceFactor, ModeZeroAndModeTwoKeepTheCallersSizes) {
  Picture src = Blank(100, 100, 2);
  {
    EnhRun run;
    ASSERT_EQ(run.Start(Qfx(1, 0, -1, 0, 0), src, 0, 1, 1, 100, 1000), 0);
    EXPECT_EQ(run.factor, 1);
    // The factor the sizes call for is still worked out in mode 0, but not applied; the 1000 rows
    // asked for are set back to the source's 100.
    EXPECT_EQ(run.image->candidate, 3);
    EXPECT_EQ(run.dest.nHeight, 100);
  }
  {
    EnhRun run;
    ASSERT_EQ(run.Start(Qfx(1, 0, -1, 0, 0), src, 2, 1, 1, 120, 300), 0);
    EXPECT_EQ(run.factor, 2);
    EXPECT_EQ(run.dest.nWidth, 120);
    EXPECT_EQ(run.dest.nHeight, 300);
    // Mode 2 keeps the requested 120 x 300 although factor 2 alone would give 199 x 199, so a
    // scaling step has to make up the difference and the resolution stays as passed.
    EXPECT_EQ(run.image->scaling, 1);
    EXPECT_EQ(run.resolution, kEnhDpi300);
  }
  {
    // Soft focus and texture never magnify.
    EnhRun run;
    // The maps must be served before Start, because creating a session of kind 2 fails without
    // them.
    ServeMaps({{1, 128}, {2, 128}, {3, 128}});
    ASSERT_EQ(run.Start(Qfx(1, 0, 2, 0, 0), src, 1, 1, 1, 100, 300), 0);
    EXPECT_EQ(run.factor, 1);
    EXPECT_EQ(run.image->candidate, 2);
  }
}

TEST(EnhanceQfx, Validation) {
  struct Case {
    _QfxInfo q;
    int result;
    // Compared only when the result is 0; in refused rows the number has no meaning.
    int32_t strength;
  } cases[] = {
      {Qfx(0, 0, 0, 10, 0, 7), 0, 5},   // level 0: strength becomes 5
      {Qfx(0, 3, -1, 0, 1, 9), 0, 5},   // flags are not checked in mode 3
      {Qfx(0, 2, -1, 0, 0), 11, 0},     // level 0 has no mode 2
      {Qfx(0, 0, -1, 0, 0, 8), 11, 0},  // flags beyond 7
      {Qfx(0, 1, 1, 0, 0), 11, 0},      // level 0 has only sharpening
      {Qfx(0, 0, 0, 0, 2), 11, 0},      // noise is 0 or 1
      {Qfx(1, 4, 3, 10, 1, 9), 0, 10},  // flags are not checked in mode 4
      {Qfx(2, 2, 1, 0, 0, 8), 11, 0},
      {Qfx(1, 5, -1, 0, 0), 11, 0},
      {Qfx(1, -2, -1, 0, 0), 11, 0},
      {Qfx(1, 0, 4, 0, 0), 11, 0},
      {Qfx(1, 0, 1, 3, 0), 11, 0},      // strength 0, 5 or 10
      {Qfx(1, 0, -1, 3, 0), 0, 3},      // unless there is no special stage
      {Qfx(1, 0, -1, 0, -1), 11, 0},
      {Qfx(3, 0, -1, 0, 0), 11, 0},
      {Qfx(-1, 0, -1, 0, 0), 11, 0},
  };
  // One accepted row uses kind 3, whose session needs the large map; without it the result would
  // be 22 and not 0.
  ServeMaps({{1, 128}, {2, 128}, {3, 128}, {4, 256}});
  EnhanceSession* s = nullptr;
  _QfxInfo base = Qfx(1, 0, -1, 0, 0);
  ASSERT_EQ(EnhanceCreateSession(1, 1, &base, &s, Module()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.q.nLevel << " " << c.q.nColorMode << " " << c.q.nKind << " "
                                    << c.q.nStrength << " " << c.q.nNoise << " " << c.q.nColorFlags);
    // Starts as a non-null value that is not an image, so that the check for null below proves the
    // call cleared it.
    EnhanceImage* image = reinterpret_cast<EnhanceImage*>(1);
    EXPECT_EQ(EnhanceCreateImage(s, &c.q, &image), c.result);
    if (c.result == 0) {
      EXPECT_EQ(image->strength, c.strength);
      EXPECT_EQ(EnhanceDestroyImage(image), 0);
    } else {
      EXPECT_EQ(image, nullptr);
    }
    EnhanceSession* other = reinterpret_cast<EnhanceSession*>(1);
    // The same settings go through session creation as well: both entry points have to accept and
    // refuse alike.
    EXPECT_EQ(EnhanceCreateSession(1, 1, &c.q, &other, Module()), c.result);
    if (c.result == 0) {
      EXPECT_EQ(EnhanceDestroySession(other), 0);
    } else {
      EXPECT_EQ(other, nullptr);
    }
  }
  EXPECT_EQ(EnhanceDestroySession(s), 0);
}

TEST(EnhanceQuery, AnswersPerSetting) {
  struct Case {
    int32_t format, noMagnify, enhance, magnify;
    _QfxInfo q;
    int result;
    int32_t outFormat, analyse, magnifiable;
  } cases[] = {
      {2, 0, 1, 1, Qfx(1, 0, -1, 0, 0), 0, 0x80002, 1, 1},
      {7, 0, 1, 1, Qfx(1, 0, -1, 0, 0), 0, 0x80000, 1, 1},
      {0x80008, 0, 1, 0, Qfx(1, 0, -1, 0, 0), 0, 0x80008, 1, 0},
      {1, 1, 1, 1, Qfx(1, 0, -1, 0, 0), 0, 0x80001, 1, 0},
      {1, 0, 1, 1, Qfx(1, -1, -1, 0, 0), 0, 0x80001, 0, 1},
      {1, 0, 1, 1, Qfx(1, -1, -1, 0, 1), 0, 0x80001, 1, 1},
      {1, 1, 1, 1, Qfx(1, -1, 0, 0, 1), 0, 0x80001, 0, 0},
      {1, 0, 1, 1, Qfx(1, -1, 0, 0, 0), 0, 0x80001, 1, 1},
      {1, 0, 0, 1, Qfx(1, 0, -1, 0, 0), 0, 0x80001, 0, 1},
      {1, 0, 0, 0, Qfx(1, 0, -1, 0, 0), 11, 0x80001, -5, -5},
  };
  for (const Case& c : cases) {
    // Starting at -5, an output the call did not write can be told from one it set to 0.
    int32_t format = c.format, accepted = 0, analyse = -5, pieces = -5, magnifiable = -5;
    EXPECT_EQ(EnhanceQueryFormat(&format, &accepted, &analyse, &pieces, &magnifiable, c.noMagnify, c.enhance,
                                 c.magnify, &c.q),
              c.result);
    // Format and acceptance are filled in even when the call is refused, as the last row shows. An
    // unknown format 7 comes back with no format number, just 0x80000.
    EXPECT_EQ(format, c.outFormat);
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(analyse, c.analyse);
    // The answers for analysis and for pieces go together in all these settings, so one column
    // serves both.
    EXPECT_EQ(pieces, c.analyse);
    EXPECT_EQ(magnifiable, c.magnifiable);
  }
}

TEST(EnhanceMargins, ByFactorAndStages) {
  ServeMaps({});
  // At factor 1 the stages add up: sharpening needs 2, noise 4, both together 6. This does not
  // carry over to factor 2, where magnifying alone needs 1 and 2, and with both stages 5 and 6
  // rather than 7 and 8. In colour mode 3 the noise stage asks for no margin.
  struct Case {
    _QfxInfo q;
    int32_t destH;  // 100 keeps factor 1, 300 gives 2, 1000 gives 3
    int32_t mode;
    int32_t l, t, r, b;
  } cases[] = {
      {Qfx(1, 0, -1, 0, 0), 100, 0, 0, 0, 0, 0},  {Qfx(1, 0, 0, 5, 0), 100, 0, 2, 2, 2, 2},
      {Qfx(1, 0, 1, 5, 0), 100, 0, 4, 4, 4, 4},   {Qfx(1, 0, -1, 0, 1), 100, 0, 4, 4, 4, 4},
      {Qfx(1, 0, 0, 10, 1), 100, 0, 6, 6, 6, 6},  {Qfx(1, 0, -1, 0, 0), 300, 1, 1, 1, 2, 2},
      {Qfx(1, 0, 0, 5, 1), 300, 1, 5, 5, 6, 6},   {Qfx(1, 0, -1, 0, 0), 1000, 1, 2, 2, 2, 2},
      {Qfx(1, -1, -1, 0, 0), 1000, 1, 2, 2, 2, 2}, {Qfx(1, 3, -1, 0, 1), 100, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.q.nColorMode << " " << c.q.nKind << " " << c.q.nNoise << " " << c.destH);
    EnhRun run;
    Picture src = Blank(100, 100, 1);
    // A setting with nothing to correct runs in a session that only magnifies.
    int32_t enhance = c.q.nColorMode == -1 && c.q.nKind == -1 && !c.q.nNoise ? 0 : 1;
    ASSERT_EQ(run.Start(c.q, src, c.mode, enhance, 1, 100, c.destH), 0);
    EXPECT_EQ(run.margins[0], c.l);
    EXPECT_EQ(run.margins[1], c.t);
    EXPECT_EQ(run.margins[2], c.r);
    EXPECT_EQ(run.margins[3], c.b);
  }
}

TEST(EnhanceErrors, SessionsAndImages) {
  _QfxInfo q = Qfx(1, 0, -1, 0, 0);
  // A non-null start value shows that a refused creation clears the pointer.
  EnhanceSession* s = reinterpret_cast<EnhanceSession*>(1);
  // A session must enhance, magnify or both. In this test 11 stands for a value out of range, 12
  // for a missing handle and 13 for a missing pointer.
  EXPECT_EQ(EnhanceCreateSession(0, 0, &q, &s, Module()), 11);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(EnhanceCreateSession(2, 1, &q, &s, Module()), 11);
  EXPECT_EQ(EnhanceCreateSession(1, 1, nullptr, &s, Module()), 13);
  EXPECT_EQ(EnhanceCreateSession(1, 1, &q, &s, nullptr), 12);
  EXPECT_EQ(EnhanceCreateSession(1, 1, &q, nullptr, Module()), 13);
  EXPECT_EQ(EnhanceDestroySession(nullptr), 12);
  EnhanceImage* image = reinterpret_cast<EnhanceImage*>(1);
  EXPECT_EQ(EnhanceCreateImage(nullptr, &q, &image), 12);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(EnhanceDestroyImage(nullptr), 12);

  // Settings may be left out when the session does not enhance; compare the 13 for the same null
  // with enhancement on.
  ASSERT_EQ(EnhanceCreateSession(0, 1, nullptr, &s, Module()), 0);  // defaults without settings
  EXPECT_EQ(EnhanceCreateImage(s, &q, nullptr), 13);
  // An image without settings of its own ends up with -1 for kind and colour mode, so no stage is
  // asked for.
  ASSERT_EQ(EnhanceCreateImage(s, nullptr, &image), 0);
  EXPECT_EQ(image->kind, -1);
  EXPECT_EQ(image->u.nColorMode, -1);
  // The refusal leaves the session usable: the same call succeeds once the image is gone.
  EXPECT_EQ(EnhanceDestroySession(s), 14);  // its image still exists
  EXPECT_EQ(EnhanceDestroyImage(image), 0);
  EXPECT_EQ(EnhanceDestroySession(s), 0);
}

TEST(EnhanceErrors, StartImage) {
  // Each row above "fine" breaks one rule of the start. The last number but one is the source
  // width, which is how the empty and the huge source are made.
  struct Case {
    const char* what;
    int32_t mode, srcFormat, srcBits, dstFormat, resolution, version, variant, noMagnify, width;
    int result;
  } cases[] = {
      {"mode", 3, 1, 24, 1, kEnhDpi300, 1, 0, 0, 10, 11},
      {"variant", 0, 1, 24, 1, kEnhDpi300, 1, 2, 0, 10, 11},
      {"no magnify flag", 0, 1, 24, 1, kEnhDpi300, 1, 0, 2, 10, 11},
      {"150 dpi", 0, 1, 24, 1, 0x960000, 1, 0, 0, 10, 15},
      {"version", 0, 1, 24, 1, kEnhDpi300, 2, 0, 0, 10, 16},
      {"source format", 0, 3, 24, 1, kEnhDpi300, 1, 0, 0, 10, 4},
      {"destination format", 0, 1, 24, 16, kEnhDpi300, 1, 0, 0, 10, 6},
      {"formats differ", 0, 1, 24, 2, kEnhDpi300, 1, 0, 0, 10, 17},
      {"bits of the format", 0, 4, 24, 4, kEnhDpi300, 1, 0, 0, 10, 4},
      {"empty source", 0, 1, 24, 1, kEnhDpi300, 1, 0, 0, 0, 11},
      {"huge source", 0, 1, 24, 1, kEnhDpi300, 1, 0, 0, 70000, 11},
      {"fine", 0, 1, 24, 1, kEnhDpi300, 1, 0, 0, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _QfxInfo q = Qfx(1, 0, -1, 0, 0);
    EnhanceSession* s = nullptr;
    EnhanceImage* image = nullptr;
    ASSERT_EQ(EnhanceCreateSession(1, 1, &q, &s, Module()), 0);
    ASSERT_EQ(EnhanceCreateImage(s, &q, &image), 0);
    // Rows are passed without padding: 10 pixels take 30 bytes, and "fine" accepts that, so a row
    // size need not be a multiple of 4.
    _StrBitmapInfo src{c.width, 10, c.srcBits, c.srcFormat, 3 * c.width, {}};
    _StrBitmapInfo dst{10, 10, c.dstFormat == 4 || c.dstFormat == 8 ? 32 : 24, c.dstFormat, 40, {}};
    int32_t res = c.resolution, m[4], f = 0;
    EXPECT_EQ(EnhanceStartImage(image, c.mode, &src, &dst, &res, c.version, &m[0], &m[1], &m[2], &m[3], &f,
                                c.variant, c.noMagnify),
              c.result);
    if (c.result == 0) {
      // An image can be started once; a second start is a state error even with valid arguments.
      EXPECT_EQ(EnhanceStartImage(image, c.mode, &src, &dst, &res, 1, &m[0], &m[1], &m[2], &m[3], &f, 0, 0),
                14);
    }
    EXPECT_EQ(EnhanceStartImage(nullptr, 0, &src, &dst, &res, 1, &m[0], &m[1], &m[2], &m[3], &f, 0, 0), 12);
    // In the "fine" round the image is already started, yet the answer is 13 and not 14: missing
    // pointers are checked before the state.
    EXPECT_EQ(EnhanceStartImage(image, 0, nullptr, &dst, &res, 1, &m[0], &m[1], &m[2], &m[3], &f, 0, 0), 13);
    EXPECT_EQ(EnhanceDestroyImage(image), 0);
    EXPECT_EQ(EnhanceDestroySession(s), 0);
  }
}

TEST(EnhanceErrors, NothingToDo) {
  Picture src = Blank(20, 20, 1);
  {
    EnhRun run;  // keep the size, nothing to correct
    EXPECT_EQ(run.Start(Qfx(1, -1, -1, 0, 0), src, 0), 18);
    // No output exists for an image with nothing to do. The run still destroys the image and
    // session, which were created before the start gave 18.
    EXPECT_EQ(run.image->output, nullptr);
  }
  {
    EnhRun run;  // no enhancement in the session, no magnification
    // The colour mode asks for a correction, but the session was created without enhancement, so
    // it does not count; 20 rows onto 20 rows need no magnifying either.
    EXPECT_EQ(run.Start(Qfx(1, 0, -1, 0, 0), src, 1, 0, 1, 20, 20), 18);
  }
  {
    EnhRun run;  // sharpening only, but the device asks for no magnification
    EXPECT_EQ(run.Start(Qfx(1, -1, 0, 5, 0), src, 1, 1, 1, 20, 20, 1, 1), 18);
  }
}

TEST(EnhanceStates, PiecesAndAnalysis) {
  Picture src = Encode(SyntheticPhoto(40, 30), 1);
  EnhRun run;
  _QfxInfo q = Qfx(1, 0, -1, 0, 0);
  // The run is put together by hand and not through Start, so that the calls below meet an image
  // that has not been started.
  ASSERT_EQ(EnhanceCreateSession(1, 1, &q, &run.session, Module()), 0);
  ASSERT_EQ(EnhanceCreateImage(run.session, &q, &run.image), 0);
  Picture dst = Blank(40, 30, 1);
  // Before the start the piece, render, release and analysis calls all answer 10; after it the
  // code becomes 19 for pieces and rendering as long as the analysis is open.
  EXPECT_EQ(EnhanceAddPiece(run.image, 0, 0, &src.info, src.bits.data()), 10);
  EXPECT_EQ(EnhanceRenderRect(run.image, 0, 0, 0, 0, &dst.info, dst.bits.data(), 0, 0), 10);
  EXPECT_EQ(EnhanceReleasePieces(run.image, 0, 0, 100, 100), 10);
  EXPECT_EQ(EnhanceAnalysePiece(run.image, 0, 0, &src.info, src.bits.data(), 0), 10);
  run.dest = src.info;
  _StrBitmapInfo source = src.info;
  ASSERT_EQ(EnhanceStartImage(run.image, 0, &source, &run.dest, &run.resolution, 1, &run.margins[0],
                              &run.margins[1], &run.margins[2], &run.margins[3], &run.factor, 1, 0),
            0);
  // State 0 waits for the first analysis piece, 1 is an analysis under way and 3 is ready for
  // pieces and rendering.
  EXPECT_EQ(run.image->state, 0);
  EXPECT_EQ(EnhanceAddPiece(run.image, 0, 0, &src.info, src.bits.data()), 19);
  EXPECT_EQ(EnhanceRenderRect(run.image, 0, 0, 0, 0, &dst.info, dst.bits.data(), 0, 0), 19);
  // Bad piece descriptors.
  _StrBitmapInfo bad = src.info;
  // One byte short: 40 pixels of 3 bytes need 120.
  bad.nBytesPerRow = 3 * 40 - 1;
  EXPECT_EQ(EnhanceAnalysePiece(run.image, 0, 0, &bad, src.bits.data(), 0), 11);
  bad = src.info;
  // A valid format, but not the one the image was started with.
  bad.nFormat = 2;
  EXPECT_EQ(EnhanceAnalysePiece(run.image, 0, 0, &bad, src.bits.data(), 0), 11);
  bad = src.info;
  bad.nHeight = 0;
  EXPECT_EQ(EnhanceAnalysePiece(run.image, 0, 0, &bad, src.bits.data(), 0), 11);
  // Without the closing flag a piece is required; the call that ends the analysis further down
  // passes null pointers and succeeds.
  EXPECT_EQ(EnhanceAnalysePiece(run.image, 0, 0, nullptr, src.bits.data(), 0), 13);
  // Refused pieces must not move the image on, or a later good piece would meet the wrong state.
  EXPECT_EQ(run.image->state, 0);
  ASSERT_EQ(EnhanceAnalysePiece(run.image, 0, 0, &src.info, src.bits.data(), 0), 0);
  EXPECT_EQ(run.image->state, 1);
  // Closes the analysis without another piece. This one call finishes the statistics and builds
  // the pipeline, so the state goes straight from 1 to 3.
  ASSERT_EQ(EnhanceAnalysePiece(run.image, 0, 0, nullptr, nullptr, 1), 0);
  EXPECT_EQ(run.image->state, 3);
  // The statistics are dropped once the tables are built from them.
  EXPECT_EQ(run.image->stats, nullptr);
  EXPECT_EQ(EnhanceAnalysePiece(run.image, 0, 0, &src.info, src.bits.data(), 0), 14);
  EXPECT_EQ(EnhanceAddPiece(run.image, 0, 0, &src.info, src.bits.data()), 0);
  bad = src.info;
  // Format 1 has 3 bytes per pixel, so 32 bits contradict it.
  bad.nBitsPerPixel = 32;
  EXPECT_EQ(EnhanceAddPiece(run.image, 0, 0, &bad, src.bits.data()), 11);
  EXPECT_EQ(EnhanceRenderRect(run.image, 0, 0, 0, 0, &dst.info, dst.bits.data(), 0, 0), 0);
  // Two different refusals: format 2 exists but is not the image's, which gives 17, while 5 is no
  // format at all and gives 6.
  Picture wrong = Blank(40, 30, 2);
  EXPECT_EQ(EnhanceRenderRect(run.image, 0, 0, 0, 0, &wrong.info, wrong.bits.data(), 0, 0), 17);
  wrong.info.nFormat = 5;
  EXPECT_EQ(EnhanceRenderRect(run.image, 0, 0, 0, 0, &wrong.info, wrong.bits.data(), 0, 0), 6);
  EXPECT_EQ(EnhanceRenderRect(run.image, 0, 0, 0, 0, &dst.info, nullptr, 0, 0), 13);
  // The rectangle may reach beyond the picture, here 100 x 100 over 40 x 30.
  EXPECT_EQ(EnhanceReleasePieces(run.image, 0, 0, 100, 100), 0);
}

// Tables that a step of the image's statistics refuses (too flat a
// gradient to set the sharpening by) turn the analysis off: the image
// renders as one without it, not failing; a block that cannot be had
// still fails the build.
TEST(EnhanceStates, RefusedTablesTurnTheAnalysisOff) {
  const Picture src = Encode(SyntheticPhoto(40, 30), 2, true);
  const _QfxInfo q = Qfx(1, 0, 0, 5, 0);
  // Renders the same picture under the same settings, so that two calls differ in the gradient
  // level and the analysis flag alone. The build's code goes out through `built`.
  auto rendered = [&](int32_t gradientLevel, bool analysis, int* built) {
    EnhRun run;
    // A fatal assertion needs a function returning void; this one returns a picture, so it uses
    // the checks that carry on.
    EXPECT_EQ(run.Start(q, src), 0);
    run.image->results = GoodResults();
    run.image->results.s[kv::photo::kSGradLevel] = gradientLevel;
    run.image->analysis = analysis ? 1 : 0;
    run.image->state = 2;
    *built = kv::enh::BuildPipeline(run.image);
    Rgb out;
    // A failed build gives back an empty picture, and the caller's assertion on the code then ends
    // the test.
    if (*built != 0) return out;
    run.image->state = 3;
    // Holds for both calls: one image started out with the flag off, for the other the build has
    // cleared it.
    EXPECT_EQ(run.image->analysis, 0);
    EXPECT_EQ(EnhanceAddPiece(run.image, 0, 0, &src.info, src.bits.data()), 0);
    return RenderWhole(run.image, run.dest.nWidth, run.dest.nHeight, 2);
  };
  int refused = -1, without = -1;
  // The first call keeps the analysis on with a gradient level of 0, which the table step refuses;
  // the second turns it off from the start with a usable level of 30.
  const Rgb a = rendered(0, true, &refused), b = rendered(30, false, &without);
  ASSERT_EQ(refused, 0);
  ASSERT_EQ(without, 0);
  // Without this, two empty pictures would compare equal and the test would pass on nothing.
  EXPECT_FALSE(a.px.empty());
  EXPECT_EQ(a.px, b.px);
}

TEST(EnhanceTextures, MapsAreCheckedAtTheSession) {
  // Kind 2 needs ids 1, 2 and 3, kind 3 needs id 4. A map of side 127 has 1078 + 16129 = 17207
  // bytes, 255 fewer than the 17462 of side 128, and that is enough to refuse it; id 4 passes with
  // side 256 but not with 128.
  struct Case {
    const char* what;
    int32_t kind;
    std::vector<MapSpec> maps;
    int result;
  } cases[] = {
      {"three small maps", 2, {{1, 128}, {2, 128}, {3, 128}}, 0},
      {"id 2 missing", 2, {{1, 128}, {3, 128}}, 22},
      {"a short small map", 2, {{1, 128}, {2, 127}, {3, 128}}, 22},
      {"a map of its header only", 2, {{1, 128}, {2, -1}, {3, 128}}, 22},
      {"the large map", 3, {{4, 256}}, 0},
      {"the large map too small", 3, {{4, 128}}, 22},
      {"the large map missing", 3, {{1, 128}, {2, 128}, {3, 128}}, 22},
      {"no maps for sharpening", 0, {}, 0},
  };
  // The number of live blocks must return to this value after each case, so a refused session may
  // not leave anything allocated.
  size_t before = kv::LiveGlobalBlocks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HMODULE m = ServeMaps(c.maps);
    _QfxInfo q = Qfx(1, 0, c.kind, 5, 0);
    EnhanceSession* s = reinterpret_cast<EnhanceSession*>(1);
    EXPECT_EQ(EnhanceCreateSession(1, 1, &q, &s, m), c.result);
    if (c.result == 0) {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(EnhanceDestroySession(s), 0);
    } else {
      EXPECT_EQ(s, nullptr);
    }
    EXPECT_EQ(kv::LiveGlobalBlocks(), before);
  }
}

// An image with settings of its own asks for the grain map of its kind and
// candidate factor; one its session did not load (the session's kind
// decides the maps: a kind-3 image in a kind-2 session, which holds the
// small maps only) is missing, and nothing is read of the others.
TEST(EnhanceTextures, AnImageTakesOnlyAMapItsSessionLoaded) {
  const std::vector<MapSpec> small = {{1, 128}, {2, 128}, {3, 128}}, large = {{4, 256}};
  struct Case {
    const char* what;
    int32_t sessionKind;
    std::vector<MapSpec> maps;
    int32_t imageKind;
    int result;
  } cases[] = {
      {"the large map in a session of the small ones", 2, small, 3, 22},
      {"a small map in a session of the large one", 3, large, 2, 22},
      {"a map in a session without maps", 0, {}, 3, 22},
      {"a small map in a session of the small ones", 2, small, 2, 0},
      {"the large map in a session of the large one", 3, large, 3, 0},
  };
  const Picture src = Encode(RandomPicture(40, 30, 5), 2, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HMODULE m = ServeMaps(c.maps);
    const _QfxInfo sq = Qfx(1, 0, c.sessionKind, 5, 0), iq = Qfx(1, 0, c.imageKind, 5, 0);
    EnhanceSession* session = nullptr;
    ASSERT_EQ(EnhanceCreateSession(1, 1, &sq, &session, m), 0);
    EnhanceImage* image = nullptr;
    ASSERT_EQ(EnhanceCreateImage(session, &iq, &image), 0);
    _StrBitmapInfo source = src.info, dest = src.info;
    int32_t resolution = kEnhDpi300, margins[4] = {}, factor = 0;
    // The start succeeds in all cases; a map that the session does not hold shows up when the
    // pipeline is built.
    ASSERT_EQ(EnhanceStartImage(image, 0, &source, &dest, &resolution, 1, &margins[0], &margins[1], &margins[2],
                                &margins[3], &factor, 1, 0),
              0);
    // The analysis taken as done, so that the texture stage is built.
    image->results = GoodResults();
    // BuildPipeline is called directly, so its code can be checked. The image is not rendered
    // afterwards, and the state is not moved on to 3.
    image->state = 2;
    EXPECT_EQ(kv::enh::BuildPipeline(image), c.result);
    // A failed build must still leave an image that can be destroyed. Both objects are gone before
    // the next round's ServeMaps replaces the map bytes.
    EXPECT_EQ(EnhanceDestroyImage(image), 0);
    EXPECT_EQ(EnhanceDestroySession(session), 0);
  }
}

TEST(EnhanceWeights, SpotValuesByKindAndStrength) {
  // Each table holds the multiples of one weight. The factor-2 pairs add up to 512 and the
  // factor-3 sets to 1023 or 1024, so a flat area keeps its level. Kinds other than sharpening, -1
  // and 1 here, get the weights of strength 0 for factor 3 and the plain pair 0 and 512 for factor
  // 2.
  struct Case {
    int32_t kind, strength;
    int32_t w2[2];
    int32_t w3[4];
  } cases[] = {
      {0, 0, {-192, 704}, {-152, 834, 417, -76}},   {0, 5, {-256, 768}, {-228, 872, 493, -114}},
      {0, 10, {-384, 896}, {-303, 910, 569, -152}}, {-1, 0, {0, 512}, {-152, 834, 417, -76}},
      {1, 10, {0, 512}, {-152, 834, 417, -76}},
  };
  for (const Case& c : cases) {
    _QfxInfo q = Qfx(1, 0, c.kind, c.strength, 0);
    EnhanceSession* s = nullptr;
    ASSERT_EQ(EnhanceCreateSession(1, 1, &q, &s, Module()), 0);
    int32_t* t[4] = {};
    ASSERT_EQ(kv::enh::GetWeightTables(s, 2, t), 0);
    for (int k = 0; k < 2; ++k) {
      // Entry 1 is the weight itself; entry 255 checks that the table stays linear to its end:
      // -192 * 255 = -48960 for the first.
      EXPECT_EQ(t[k][1], c.w2[k]);
      EXPECT_EQ(t[k][255], 255 * c.w2[k]);
    }
    int32_t* again[4] = {};
    ASSERT_EQ(kv::enh::GetWeightTables(s, 2, again), 0);
    // The same address means that the session keeps the tables; the caller does not free them.
    EXPECT_EQ(again[0], t[0]);  // built once
    ASSERT_EQ(kv::enh::GetWeightTables(s, 3, t), 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(t[k][100], 100 * c.w3[k]);
    // Factors other than 2 and 3 have no tables, and the call answers -1.
    EXPECT_EQ(kv::enh::GetWeightTables(s, 4, t), -1);
    EXPECT_EQ(EnhanceDestroySession(s), 0);
  }
  // Another strength with sharpening: linear for factor 3.
  EnhanceSession* s = nullptr;
  _QfxInfo ok = Qfx(1, 0, 0, 5, 0);
  ASSERT_EQ(EnhanceCreateSession(1, 1, &ok, &s, Module()), 0);
  // Creating a session with sharpening refuses a strength of 7, so it is written into the session
  // afterwards. This has to happen before the first request, because tables are built once and
  // then reused.
  s->qfx.nStrength = 7;
  int32_t* t[4] = {};
  ASSERT_EQ(kv::enh::GetWeightTables(s, 3, t), 0);
  // 682 is two thirds of 1024, truncated, and the outer weight is 0: what remains is linear
  // interpolation between the two nearest pixels.
  EXPECT_EQ(t[1][1], 682);
  EXPECT_EQ(t[0][1], 0);
  EXPECT_EQ(EnhanceDestroySession(s), 0);
}

}  // namespace
