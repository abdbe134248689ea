// The engine's render on threads: however a rectangle is cut into strips,
// and whichever pipeline renders each, every byte is the one the image's
// single pipeline gives.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "job/enhance/enh_internal.h"
#include "job/enhance/tests/enh_fixture.h"

using namespace enhtest;

namespace {

// Strips of at least a pixel, at most `threads` of them; the engine's own
// choice again when the test is over.
struct Threads {
  explicit Threads(int threads, int32_t stripPixels = 1) { kv::enh::SetRenderThreadsForTests(threads, stripPixels); }
  ~Threads() { kv::enh::SetRenderThreadsForTests(0, 0); }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
};

// One rectangle of the output in BGR, on a destination filled with a
// pattern first, rendered in at most `threads` strips.
std::vector<uint8_t> RenderRect(EnhanceImage* image, int threads, int32_t x, int32_t y, int32_t w, int32_t h,
                                bool bottomUp, int32_t stripPixels = 1) {
  Threads t(threads, stripPixels);
  Picture p = Blank(w, h, 2, bottomUp, 0x5A);
  EXPECT_EQ(EnhanceRenderRect(image, 0, 0, 0, 0, &p.info, p.bits.data(), x, y), 0);
  return p.bits;
}

// A single pixel and column, fewer rows than strips, and pictures a few
// strips high, wide and narrow.
const std::vector<std::array<int32_t, 2>> kSizes = {{1, 1}, {1, 9}, {5, 3}, {40, 37}, {13, 64}, {301, 11}};

TEST(EnhanceThreads, StripsOnThreadsMatchTheSinglePipeline) {
  ForEverySetting(kSizes, 100, [](const Setting& s, const Rgb& photo, bool analysed) {
    Staged run;
    const Picture src = Encode(photo, 2, true);
    ASSERT_EQ(Prepare(s, src, analysed, &run), 0);
    const int32_t W = run.dest.nWidth, H = run.dest.nHeight;
    // The whole output, a rectangle reaching past every edge into a
    // bottom-up destination, and a lower part.
    struct Rect {
      int32_t x, y, w, h;
      bool bottomUp;
    } rects[] = {{0, 0, W, H, false}, {-2, -1, W + 5, H + 3, true}, {1, H / 3, W, H - H / 3, false}};
    for (const Rect& r : rects) {
      if (r.w <= 0 || r.h <= 0) continue;
      const std::vector<uint8_t> one = RenderRect(run.image, 1, r.x, r.y, r.w, r.h, r.bottomUp);
      for (int threads : {3, 8})
        ASSERT_EQ(RenderRect(run.image, threads, r.x, r.y, r.w, r.h, r.bottomUp), one)
            << threads << " strips, rectangle " << r.x << ", " << r.y << ", " << r.w << " x " << r.h
            << (r.bottomUp ? ", bottom-up" : "");
    }
  });
}

// The analysis counts strips of sampled rows apart and adds them up: the
// counts and the results are those of one strip, for pieces top-down and
// bottom-up, whole and in parts, with and without the memory colours.
TEST(EnhanceThreads, AnalysisInStripsCountsAlike) {
  struct Case {
    const char* name;
    _QfxInfo q;
    int32_t variant;
  } cases[] = {
      {"noise, colour, sharpening", Qfx(1, 0, 0, 5, 1, 7), 1},
      {"memory colours, other variant", Qfx(1, 2, -1, 0, 0, 7), 0},
      {"no memory colours", Qfx(1, 0, 0, 10, 0, 0), 1},
  };
  const int32_t kSize[][2] = {{7, 5}, {64, 41}, {400, 90}};
  uint32_t seed = 300;
  for (const Case& c : cases)
    for (const auto& size : kSize)
      for (bool bottomUp : {false, true})
        for (int32_t pieceRows : {0, 40}) {
          SCOPED_TRACE(testing::Message() << c.name << ", " << size[0] << " x " << size[1]
                                          << (bottomUp ? ", bottom-up" : "") << ", pieces of " << pieceRows);
          const Picture src = Encode(RandomPicture(size[0], size[1], ++seed), 2, bottomUp);
          // The counts after every piece but the end, then the results.
          auto analyse = [&](int threads, PhotoStats* counts, S_PARAM* results) {
            Threads t(threads);
            EnhRun run;
            ASSERT_EQ(run.Start(c.q, src, 0, 1, 1, 0, 0, c.variant), 0);
            const int32_t rows = pieceRows ? pieceRows : size[1];
            for (int32_t y = 0; y < size[1]; y += rows) {
              run.kept.push_back(Slice(src, y, std::min(rows, size[1] - y)));
              const Picture& p = run.kept.back();
              ASSERT_EQ(EnhanceAnalysePiece(run.image, 0, y, &p.info, p.bits.data(), 0), 0);
            }
            ASSERT_NE(run.image->stats, nullptr);
            *counts = *run.image->stats;
            ASSERT_EQ(EnhanceAnalysePiece(run.image, 0, 0, nullptr, nullptr, 1), 0);
            *results = run.image->results;
          };
          PhotoStats one{}, many{};
          S_PARAM oneResults{}, manyResults{};
          analyse(1, &one, &oneResults);
          for (int threads : {3, 8}) {
            analyse(threads, &many, &manyResults);
            // Everything from the first count to the last.
            const auto* a = reinterpret_cast<const uint8_t*>(&one.n);
            const auto* b = reinterpret_cast<const uint8_t*>(&many.n);
            const size_t bytes = reinterpret_cast<const uint8_t*>(&one.hRow) - a;
            ASSERT_EQ(std::memcmp(a, b, bytes), 0) << threads << " strips";
            ASSERT_EQ(std::memcmp(&oneResults, &manyResults, sizeof oneResults), 0) << threads << " strips";
          }
        }
}

// Pieces placed and released between renders reach every strip: the
// copies of the pipeline never keep the pieces of a render before.
TEST(EnhanceThreads, EachRenderPlacesThePiecesOfTheMoment) {
  const Setting& s = Settings()[2];  // noise, colour and sharpening
  const Rgb first = RandomPicture(50, 40, 7), second = RandomPicture(50, 40, 8);
  const Picture a = Encode(first, 2, true), b = Encode(second, 2, true);
  Staged run;
  ASSERT_EQ(Prepare(s, a, false, &run), 0);
  const std::vector<uint8_t> ofFirst = RenderRect(run.image, 4, 0, 0, 50, 40, false);
  ASSERT_EQ(EnhanceReleasePieces(run.image, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), 0);
  ASSERT_EQ(run.Place(b), 0);
  const std::vector<uint8_t> ofSecond = RenderRect(run.image, 4, 0, 0, 50, 40, false);
  ASSERT_EQ(EnhanceReleasePieces(run.image, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), 0);
  // Nothing placed: white.
  const std::vector<uint8_t> ofNone = RenderRect(run.image, 4, 0, 0, 50, 40, false);

  Staged alone;
  ASSERT_EQ(Prepare(s, b, false, &alone), 0);
  EXPECT_EQ(ofSecond, RenderRect(alone.image, 1, 0, 0, 50, 40, false));
  EXPECT_NE(ofSecond, ofFirst);
  Staged once;
  ASSERT_EQ(Prepare(s, a, false, &once), 0);
  EXPECT_EQ(ofFirst, RenderRect(once.image, 1, 0, 0, 50, 40, false));
  ASSERT_EQ(EnhanceReleasePieces(once.image, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), 0);
  EXPECT_EQ(ofNone, RenderRect(once.image, 1, 0, 0, 50, 40, false));
}

// With the engine's own choice (the processors this process may use and
// its least strip), a picture of a few strips gives the same bytes.
TEST(EnhanceThreads, TheEnginesOwnCutMatchesOneThread) {
  const Rgb photo = RandomPicture(1030, 700, 9);
  const Picture src = Encode(photo, 2, true);
  Staged run;
  ASSERT_EQ(Prepare(Settings()[2], src, true, &run), 0);
  EXPECT_EQ(RenderRect(run.image, 0, 0, 0, 1030, 700, false, 0), RenderRect(run.image, 1, 0, 0, 1030, 700, false, 0));
}

}  // namespace
