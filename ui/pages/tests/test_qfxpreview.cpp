// The photo-enhance preview engine of the Detail dialog: the same pixels as
// the print path's enhancement for the same picture and settings, the
// tones, effects and palettes, the argument and format checks, and every
// allocation failure answered with its error and nothing left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/photo/photo_lib.h"
#include "job/enhance/tests/enh_fixture.h"
#include "platform/memory/kvmemory_control.h"
#include "ui/pages/kvbasic.h"

namespace {

using enhtest::Picture;
using enhtest::Rgb;

HMODULE Maps() { return enhtest::ServeMaps({{2, 128}, {4, 256}}); }

// The picture through the preview with the settings; the palette too.
struct Preview {
  int created = -1, processed = -1;
  Picture out;
  RGBQUAD palette[256] = {};
};
Preview RunPreview(const Picture& src, const _QfxInfo& q, HMODULE module) {
  Preview p;
  p.out = enhtest::Blank(src.info.nWidth, src.info.nHeight, src.info.nFormat);
  tagCUIQfx* engine = nullptr;
  p.created = UICreate(&src.info, src.bits.data(), &engine, module);
  if (p.created != kQfxOk) return p;
  p.processed = UIProcQfx(engine, &q, &p.out.info, p.out.bits.data(), p.palette);
  EXPECT_EQ(UIDelete(engine), kQfxOk);
  return p;
}

// The same picture through the print path's engine at its own size.
Rgb RunPrintPath(const Picture& src, const _QfxInfo& q) {
  enhtest::EnhRun run;
  EXPECT_EQ(run.Start(q, src, 0, 1, 0, 0, 0, 0, 1), 0);
  EXPECT_EQ(run.Feed(src, 0), 0);
  return enhtest::RenderWhole(run.image, src.info.nWidth, src.info.nHeight, src.info.nFormat);
}

class QfxPreview : public ::testing::Test {
 protected:
  void SetUp() override { module_ = Maps(); }
  HMODULE module_ = nullptr;
};

// Soft focus (every strength) and the plain copy: pixel for pixel what the
// print path gives, in every pixel format.
TEST_F(QfxPreview, SamePixelsAsThePrintPath) {
  const Rgb photo = enhtest::SyntheticPhoto(37, 23, 5);
  struct Case {
    const char* what;
    _QfxInfo q;
  } cases[] = {
      {"soft focus, weak", enhtest::Qfx(1, -1, 1, 0, 0)},
      {"soft focus, middle", enhtest::Qfx(1, -1, 1, 5, 0)},
      {"soft focus, strong", enhtest::Qfx(1, -1, 1, 10, 0)},
  };
  for (int32_t format : {kPhotoFormatRGB, kPhotoFormatBGR, kPhotoFormatXRGB, kPhotoFormatBGRX}) {
    const Picture src = enhtest::Encode(photo, format);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", format " + std::to_string(format));
      const Preview p = RunPreview(src, c.q, module_);
      ASSERT_EQ(p.created, kQfxOk);
      ASSERT_EQ(p.processed, kQfxOk);
      const Rgb mine = enhtest::Decode(p.out), print = RunPrintPath(src, c.q);
      EXPECT_EQ(mine.px, print.px);
    }
  }
}

TEST_F(QfxPreview, TonesEffectsAndPalettes) {
  const Picture src = enhtest::Encode(enhtest::SyntheticPhoto(300, 260, 9), kPhotoFormatBGR);
  const Rgb before = enhtest::Decode(src);
  // No tone and no effect, and sharpening (which the preview does not
  // show), copy the picture; the palette is the colour cube.
  for (int32_t kind : {-1, 0}) {
    const Preview p = RunPreview(src, enhtest::Qfx(1, -1, kind, 5, 0), module_);
    EXPECT_EQ(enhtest::Decode(p.out).px, before.px);
    EXPECT_EQ(p.palette[9].rgbRed, 32);
    EXPECT_EQ(p.palette[9].rgbGreen, 32);
    EXPECT_EQ(p.palette[64].rgbBlue, 64);
  }
  // Black and white: grey pixels, grey palette.
  {
    const Preview p = RunPreview(src, enhtest::Qfx(1, 4, -1, 0, 0), module_);
    const Rgb out = enhtest::Decode(p.out);
    for (size_t i = 0; i < out.px.size(); i += 3) {
      ASSERT_EQ(out.px[i], out.px[i + 1]);
      ASSERT_EQ(out.px[i], out.px[i + 2]);
    }
    for (const RGBQUAD& e : p.palette) ASSERT_TRUE(e.rgbRed == e.rgbGreen && e.rgbGreen == e.rgbBlue);
  }
  // Sepia: red above green above blue for mid-tones.
  {
    const Preview p = RunPreview(src, enhtest::Qfx(1, 3, -1, 0, 0), module_);
    const Rgb out = enhtest::Decode(p.out);
    for (size_t i = 0; i < out.px.size(); i += 3) {
      const int r = out.px[i], g = out.px[i + 1], b = out.px[i + 2];
      if (g > 40 && g < 200) {
        ASSERT_GT(r, g);
        ASSERT_GT(g, b);
      }
    }
    EXPECT_GT(p.palette[100].rgbRed, p.palette[100].rgbBlue);
  }
  // Soft focus only brightens.
  {
    const Preview p = RunPreview(src, enhtest::Qfx(1, -1, 1, 10, 0), module_);
    const Rgb out = enhtest::Decode(p.out);
    for (size_t i = 0; i < out.px.size(); i += 3)
      ASSERT_GE(out.px[i] + out.px[i + 1] + out.px[i + 2], before.px[i] + before.px[i + 1] + before.px[i + 2]);
  }
  // The grain repeats with its map: 128 pixels for kind 2, 256 for kind 3.
  const Picture flat = enhtest::Encode(enhtest::Constant(300, 260, 128, 128, 128), kPhotoFormatBGR);
  for (auto [kind, period] : {std::pair{2, 128}, std::pair{3, 256}}) {
    SCOPED_TRACE(kind);
    const Rgb out = enhtest::Decode(RunPreview(flat, enhtest::Qfx(1, -1, kind, 5, 0), module_).out);
    bool varies = false;
    for (int32_t y = 0; y + period < out.height; y += 7)
      for (int32_t x = 0; x + period < out.width; x += 5) {
        ASSERT_EQ(out.At(x, y)[0], out.At(x + period, y)[0]);
        ASSERT_EQ(out.At(x, y)[0], out.At(x, y + period)[0]);
        varies |= out.At(x, y)[0] != out.At(0, 0)[0];
      }
    EXPECT_TRUE(varies);
  }
}

TEST_F(QfxPreview, ArgumentsAndFormats) {
  const Picture src = enhtest::Encode(enhtest::SyntheticPhoto(16, 8, 3), kPhotoFormatBGR);
  tagCUIQfx* engine = nullptr;
  EXPECT_EQ(UICreate(nullptr, src.bits.data(), &engine, module_), kQfxNullPointer);
  EXPECT_EQ(UICreate(&src.info, nullptr, &engine, module_), kQfxNullPointer);
  _StrBitmapInfo odd = src.info;
  odd.nFormat = 0x00080003;
  EXPECT_EQ(UICreate(&odd, src.bits.data(), &engine, module_), kQfxBadSourceFormat);
  odd = src.info;
  odd.nBytesPerRow = 4;  // rows shorter than their pixels
  EXPECT_EQ(UICreate(&odd, src.bits.data(), &engine, module_), kQfxBadSourceFormat);
  // Without the grain maps there is no engine.
  EXPECT_EQ(UICreate(&src.info, src.bits.data(), &engine, enhtest::ServeMaps({{2, 128}})), kQfxNoMemory);
  EXPECT_EQ(UICreate(&src.info, src.bits.data(), &engine, enhtest::ServeMaps({{2, 128}, {4, -1}})), kQfxNoMemory);
  module_ = Maps();
  ASSERT_EQ(UICreate(&src.info, src.bits.data(), &engine, module_), kQfxOk);
  const _QfxInfo q = enhtest::Qfx(1, 0, -1, 0, 0);
  Picture out = enhtest::Blank(16, 8, kPhotoFormatBGR);
  EXPECT_EQ(UIProcQfx(nullptr, &q, &out.info, out.bits.data(), nullptr), kQfxNoEngine);
  EXPECT_EQ(UIProcQfx(engine, nullptr, &out.info, out.bits.data(), nullptr), kQfxNullPointer);
  EXPECT_EQ(UIProcQfx(engine, &q, &out.info, nullptr, nullptr), kQfxNullPointer);
  Picture rgb = enhtest::Blank(16, 8, kPhotoFormatRGB);
  EXPECT_EQ(UIProcQfx(engine, &q, &rgb.info, rgb.bits.data(), nullptr), kQfxFormatMismatch);
  Picture small = enhtest::Blank(8, 8, kPhotoFormatBGR);
  EXPECT_EQ(UIProcQfx(engine, &q, &small.info, small.bits.data(), nullptr), kQfxFormatMismatch);
  _StrBitmapInfo bad = out.info;
  bad.nFormat = 0x00080010;
  EXPECT_EQ(UIProcQfx(engine, &q, &bad, out.bits.data(), nullptr), kQfxBadOutputFormat);
  // An unknown effect writes nothing.
  const _QfxInfo unknown = enhtest::Qfx(1, -1, 7, 0, 0);
  EXPECT_EQ(UIProcQfx(engine, &unknown, &out.info, out.bits.data(), nullptr), kQfxOk);
  EXPECT_EQ(out.bits, enhtest::Blank(16, 8, kPhotoFormatBGR).bits);
  EXPECT_EQ(UIDelete(engine), kQfxOk);
}

// Each allocation of creation and processing fails in turn: creation
// answers 7, processing still draws (the tone step is left out), and no
// block is left behind either way.
TEST_F(QfxPreview, AllocationFailuresLeaveNothingBehind) {
  const Picture src = enhtest::Encode(enhtest::SyntheticPhoto(24, 12, 4), kPhotoFormatBGR);
  for (const _QfxInfo& q : {enhtest::Qfx(1, 3, 1, 5, 0), enhtest::Qfx(1, 0, 2, 0, 0)}) {
    bool done = false;
    for (unsigned n = 1; !done && n < 200; ++n) {
      SCOPED_TRACE(n);
      const size_t live = kv::LiveGlobalBlocks();
      kv::FailNthAllocation(n);
      Picture out = enhtest::Blank(24, 12, kPhotoFormatBGR);
      tagCUIQfx* engine = nullptr;
      const int created = UICreate(&src.info, src.bits.data(), &engine, module_);
      if (created == kQfxOk) {
        EXPECT_EQ(UIProcQfx(engine, &q, &out.info, out.bits.data(), nullptr), kQfxOk);
        EXPECT_EQ(UIDelete(engine), kQfxOk);
      } else {
        EXPECT_EQ(created, kQfxNoMemory);
        EXPECT_EQ(engine, nullptr);
      }
      done = kv::AllocationFailurePending();
      kv::FailNthAllocation(0);
      EXPECT_EQ(kv::LiveGlobalBlocks(), live);
    }
    EXPECT_TRUE(done);
  }
}

}  // namespace
