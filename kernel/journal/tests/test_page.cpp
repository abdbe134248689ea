// Pages drawn through the engine's printer front: the records read back
// give the geometry and colours that were drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/journal/tests/jobfixture.h"
#include "platform/memory/kvmemory.h"
#include "platform/memory/kvmemory_control.h"

namespace {

using namespace kv::jnl;
using kvrectest::Job;
using kvrectest::PrintJob;


// A packed 24-bit bottom-up picture of w x h with pixel (x, y) = f(x, y)
// as blue, green, red.
struct Picture {
  // One buffer holds a BITMAPINFOHEADER and, right behind it, the pixel rows. There is no colour
  // table in between, so the bits start at sizeof(BITMAPINFOHEADER).
  std::vector<uint8_t> bytes;
  // The returned spec points into bytes and copies nothing. The Picture must therefore outlive its
  // use, and bytes must not be resized meanwhile.
  kv::engine::DibSpec dibDesc() const {
    kv::engine::DibSpec d;
    d.info = reinterpret_cast<const BITMAPINFO*>(bytes.data());
    d.bits = bytes.data() + sizeof(BITMAPINFOHEADER);
    d.bitsSize = bytes.size() - sizeof(BITMAPINFOHEADER);
    return d;
  }
};

// Red is the low byte, then green, then blue: pixel (3, 2) gives 120, 100 and 100, that is
// 0x646478. The channels stay apart while x is at most 6 and y at most 5; beyond that a value runs
// into the next channel. The pictures whose pixels are compared keep within these limits.
uint32_t PixelOf(int x, int y) { return static_cast<uint32_t>((x * 40) | ((y * 50) << 8) | (((x + y) * 20) << 16)); }

Picture MakePicture(int w, int h) {
  Picture p;
  // DIB rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16, a
  // width of 4 needs exactly 12.
  const int row = (w * 3 + 3) & ~3;
  p.bytes.resize(sizeof(BITMAPINFOHEADER) + static_cast<size_t>(row) * h);
  auto* bi = reinterpret_cast<BITMAPINFOHEADER*>(p.bytes.data());
  bi->biSize = sizeof(BITMAPINFOHEADER);
  bi->biWidth = w;
  // A positive height declares the rows bottom-up, which the row arithmetic below relies on.
  bi->biHeight = h;
  bi->biPlanes = 1;
  // The header fields not set here stay zero from the resize, so biCompression reads as BI_RGB,
  // plain uncompressed pixels.
  bi->biBitCount = 24;
  uint8_t* bits = p.bytes.data() + sizeof(BITMAPINFOHEADER);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c = PixelOf(x, y);  // red low
      // The last row in memory is the top of the picture: with h = 3, y = 0 lands in memory row 2.
      uint8_t* px = bits + static_cast<size_t>(h - 1 - y) * row + x * 3;
      // A DIB pixel is stored blue first while PixelOf keeps red lowest, so the channels are
      // written in reverse.
      px[0] = static_cast<uint8_t>(c >> 16);
      px[1] = static_cast<uint8_t>(c >> 8);
      px[2] = static_cast<uint8_t>(c);
    }
  return p;
}

// The 24-bit record bits of the picture: rows top down, blue, green, red.
void ExpectPictureBits(const JnlBitmapView& b, int w, int h) {
  // A failed ASSERT leaves this function but not the calling test. The format comes first because
  // the loop reads three bytes per pixel.
  ASSERT_EQ(b.format, kBmp24);
  ASSERT_EQ(b.width, w);
  ASSERT_EQ(b.height, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The step between rows comes from the record itself, so padding in the record need not
      // match the padding of the source picture.
      const uint8_t* px = b.bits + static_cast<size_t>(y) * b.rowBytes + x * 3;
      uint32_t c = PixelOf(x, y);
      EXPECT_EQ(px[2] | (px[1] << 8) | (px[0] << 16), c) << x << "," << y;
    }
}

// An 8 x 8 24-bit pattern: a diagonal of green on white.
Picture MakePattern() {
  // Called for the header and the buffer size; the loop below overwrites each of the 64 pixels.
  Picture p = MakePicture(8, 8);
  uint8_t* bits = p.bytes.data() + sizeof(BITMAPINFOHEADER);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Eight pixels of three bytes make 24, already a multiple of four, so these rows have no
      // padding.
      uint8_t* px = bits + static_cast<size_t>(7 - y) * 24 + x * 3;
      // Green is 255 in every pixel; dropping blue and red where x equals y turns white into green
      // on the diagonal.
      px[0] = x == y ? 0 : 255;
      px[1] = 255;
      px[2] = x == y ? 0 : 255;
    }
  return p;
}

// Both the colour and the grey test draw this page, and their expected counts depend on its calls:
// one pen, two brushes and four transfers. Adding or reordering a call here means revising both
// tests.
void DrawPage(kv::engine::PrinterDC& dc, const Picture& pic, const Picture& pattern) {
  kv::engine::PenDesc pen;
  pen.color = 0x0000FF;  // red
  dc.SelectPen(pen);
  EXPECT_TRUE(dc.MoveTo(10, 20));
  EXPECT_TRUE(dc.LineTo(300, 40));
  kv::engine::BrushDesc blue;
  blue.color = 0xFF0000;
  dc.SelectBrush(blue);
  EXPECT_TRUE(dc.BeginPath());
  // The first point is the start of the curve, followed by two control points and the end point.
  const POINT bez[4] = {{100, 100}, {150, 50}, {200, 150}, {250, 100}};
  EXPECT_TRUE(dc.PolyBezier(bez, 4));
  EXPECT_TRUE(dc.EndPath());
  EXPECT_TRUE(dc.FillPath());
  // A clip that cuts the picture: one clip record for both transfers.
  EXPECT_NE(dc.IntersectClipRect(410, 405, 700, 800), 0);
  EXPECT_TRUE(dc.StretchBlt(400, 400, 40, 30, pic.dibDesc(), 0, 0, 4, 3, 0x00CC0020 /* SRCCOPY */));
  EXPECT_TRUE(dc.StretchBlt(400, 400, 40, 30, pic.dibDesc(), 0, 0, 4, 3, 0x00CC0020));
  // A null region in copy mode removes the clip. Without it the second pattern fill, which starts
  // at x = 700, would lie wholly outside the clip's right edge.
  EXPECT_NE(dc.ExtSelectClipRgn(nullptr, 0, kv::engine::kRgnCopy), 0);
  kv::engine::BrushDesc pat;
  pat.style = 3;
  pat.pattern = pattern.dibDesc();
  dc.SelectBrush(pat);
  EXPECT_TRUE(dc.PatBlt(600, 600, 64, 32, 0x00F00021 /* PATCOPY */));
  // Repeats the fill elsewhere with the same brush, so that a second pattern brush record would
  // show up in the count.
  EXPECT_TRUE(dc.PatBlt(700, 600, 64, 32, 0x00F00021));
}

TEST(Page, LinesFillsClipImageAndPatternReadBackAsDrawn) {
  Picture pic = MakePicture(4, 3);
  Picture pattern = MakePattern();
  Job job = PrintJob([&](kv::engine::PrinterDC& dc) { DrawPage(dc, pic, pattern); });
  ASSERT_TRUE(job.readOk);
  // Equal block counts before and after the job show that drawing left no pool allocation behind.
  EXPECT_EQ(job.poolAfter, job.poolBefore);

  auto pens = job.All<JnlPenView>();
  ASSERT_EQ(pens.size(), 1u);
  EXPECT_EQ(pens[0].color, 0x0000FFu);
  EXPECT_EQ(pens[0].width, 1);
  auto paths = job.All<JnlPathDataView>();
  // More path records may follow; the checks rely just on the line coming first and the curve
  // second.
  ASSERT_GE(paths.size(), 2u);
  EXPECT_EQ(paths[0].pointKind, kPtPolyline);
  // Masking lets other flag bits be set without failing the test.
  EXPECT_EQ(paths[0].flags & kPdStrokePen, kPdStrokePen);
  EXPECT_EQ(paths[0].points, (std::vector<JnlPoint>{{10, 20}, {300, 40}}));
  EXPECT_EQ(paths[1].pointKind, kPtBezier);
  EXPECT_EQ(paths[1].points, (std::vector<JnlPoint>{{100, 100}, {150, 50}, {200, 150}, {250, 100}}));
  auto begins = job.All<JnlBeginPathView>();
  ASSERT_EQ(begins.size(), 1u);
  // The path was opened for a fill, so its record must not be marked as a clip path.
  EXPECT_FALSE(begins[0].clipPath);
  auto ends = job.All<JnlEndPathView>();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].flags & kEpFillBrush, kEpFillBrush);

  auto brushes = job.All<JnlBrushView>();
  ASSERT_EQ(brushes.size(), 2u);
  EXPECT_EQ(brushes[0].kind, kBrushSolid);
  EXPECT_EQ(brushes[0].color, 0xFF0000u);  // blue, in the record's colour order
  EXPECT_EQ(brushes[1].kind, kBrushPattern);
  ASSERT_TRUE(brushes[1].hasPattern);
  EXPECT_EQ(brushes[1].pattern.width, 8);
  EXPECT_EQ(brushes[1].pattern.height, 8);
  ASSERT_EQ(brushes[1].pattern.format, kBmp24);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint8_t* px = brushes[1].pattern.bits + y * brushes[1].pattern.rowBytes + x * 3;
      // Blue is taken as the low byte here, unlike in ExpectPictureBits. Both expected colours
      // have equal red and blue, so the order makes no difference.
      EXPECT_EQ(px[0] | (px[1] << 8) | (px[2] << 16), x == y ? 0x00FF00 : 0xFFFFFF) << x << "," << y;
    }

  auto clips = job.All<JnlClipView>();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_TRUE(clips[0].hasRect);
  // The recorded clip is the intersection of the clip (410, 405, 700, 800) with the picture's
  // destination (400, 400, 440, 430), not the rectangle the caller set.
  EXPECT_EQ(clips[0].rect, (JnlRect{410, 405, 440, 430}));
  auto resets = job.All<JnlResetClipView>();
  EXPECT_EQ(resets.size(), 1u);

  auto blts = job.All<JnlBitBltView>();
  // Two picture transfers, then two pattern fills, so index 0 is a picture and index 2 a fill.
  ASSERT_EQ(blts.size(), 4u);
  // The ROP3 0xCC of SRCCOPY stands in both bytes of the ROP4.
  EXPECT_EQ(blts[0].rop4, 0xCCCC);
  EXPECT_EQ(blts[0].dest, (JnlRect{400, 400, 440, 430}));
  EXPECT_TRUE(blts[0].hasSource);
  EXPECT_EQ(blts[0].source, (JnlRect{0, 0, 4, 3}));
  // The bitmap is still 4 x 3 although it is drawn at 40 x 30: the record carries source pixels
  // and leaves scaling to the reader.
  ExpectPictureBits(blts[0].sourceBitmap, 4, 3);
  EXPECT_EQ(blts[2].rop4, 0xF0F0);
  EXPECT_FALSE(blts[2].hasSource);
  EXPECT_EQ(blts[2].dest, (JnlRect{600, 600, 664, 632}));
}

// The weights 76, 38 and 14 add up to 128, so the shift by 7 divides by their sum and white stays
// 255. Pure red gives 38 * 255 >> 7 = 75, pure blue 27.
uint8_t GreyByte(uint32_t c) {
  return static_cast<uint8_t>((76 * ((c >> 8) & 0xFF) + 38 * (c & 0xFF) + 14 * ((c >> 16) & 0xFF)) >> 7);
}

TEST(Page, GreyOutputRecordsGreyImagesBrushesAndPens) {
  // A width of 5 makes the grey rows need padding, which the rowBytes check below depends on.
  Picture pic = MakePicture(5, 3);
  Picture pattern = MakePattern();
  Job job = PrintJob([&](kv::engine::PrinterDC& dc) { DrawPage(dc, pic, pattern); }, true);
  ASSERT_TRUE(job.readOk);
  EXPECT_EQ(job.poolAfter, job.poolBefore);
  auto pens = job.All<JnlPenView>();
  ASSERT_EQ(pens.size(), 1u);
  // Multiplying by 0x010101 copies the grey value into all three channels: 75 becomes 0x4B4B4B.
  EXPECT_EQ(pens[0].color, GreyByte(0x0000FF) * 0x010101u);
  auto brushes = job.All<JnlBrushView>();
  ASSERT_EQ(brushes.size(), 2u);
  EXPECT_EQ(brushes[0].color, GreyByte(0xFF0000) * 0x010101u);
  // The 24-bit pattern went through the engine's halftoning: 8 x 8.
  EXPECT_EQ(brushes[1].kind, kBrushPattern);
  EXPECT_EQ(brushes[1].pattern.width, 8);
  auto blts = job.All<JnlBitBltView>();
  ASSERT_EQ(blts.size(), 4u);
  const JnlBitmapView& b = blts[0].sourceBitmap;
  ASSERT_EQ(b.format, kBmpGrey8);
  // Grey pixels are stored as direct values, with no colour table in the record.
  EXPECT_EQ(b.tableBytes, 0u);
  EXPECT_EQ(b.rowBytes, 8u);  // 5 rounded up to 4
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(b.bits[y * 8 + x], GreyByte(PixelOf(x, y))) << x << "," << y;
}

}  // namespace

namespace {

// Allocations fail one after another while a page of text, a halftoned
// pattern, images and clipped paths is drawn: whatever fails, nothing of the
// module (cache, grey image, state records, realised brushes, temporary
// surfaces) stays allocated.
TEST(PageFailures, AllocationFailuresWhileDrawingLeaveNoLeak) {
  Picture pic = MakePicture(6, 5);
  Picture pattern = MakePicture(12, 10);  // not a square power of two: painted or halftoned
  for (bool grey : {false, true}) {
    // The values 1, 4, 7 up to 40 give 14 failure points, tried in colour and in grey.
    for (unsigned n = 1; n <= 40; n += 3) {
      Job job = PrintJob(
          [&](kv::engine::PrinterDC& dc) {
            // Armed inside the draw callback, so the count starts with the drawing calls and not
            // with the setup of the job.
            kv::FailNthAllocation(n);
            LOGFONTW lf{};
            lf.lfHeight = -20;
            std::memcpy(lf.lfFaceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
            dc.SelectFont(lf);
            // The results of the drawing calls are ignored because any of them may fail here; the
            // test judges the pool count alone.
            dc.TextOut(10, 10, u"abcabc", 6);
            kv::engine::BrushDesc pat;
            pat.style = 3;
            pat.pattern = pattern.dibDesc();
            dc.SelectBrush(pat);
            dc.IntersectClipRect(5, 5, 300, 300);
            dc.Ellipse(20, 20, 200, 120);
            dc.PatBlt(0, 0, 64, 64, 0x00F00021);
            // A negative width mirrors the picture, which brings the temporary mirrored copy into
            // the run.
            dc.StretchBlt(200, 10, -40, 30, pic.dibDesc(), 0, 0, 6, 5, 0x00CC0020);
            // Disarmed before the callback returns, so that ending the page and the document runs
            // with working allocations.
            kv::FailNthAllocation(0);
          },
          grey, 1, [](KVPDEV* b) { b->optionWord |= KVOPT_GLYPHCACHE; }, false);
      kv::FailNthAllocation(0);
      EXPECT_EQ(job.poolAfter, job.poolBefore) << n << " grey " << grey;
    }
  }
}

}  // namespace

namespace {

// A picture's rows go into the record top row first whatever the rows'
// order in memory, whether the engine reads them where the caller holds
// them or (bits not at a word boundary) from a copy.
TEST(PageImages, PicturesAreRecordedTopRowFirstInEveryLayout) {
  struct Case {
    const char* name;
    bool topDown;
    size_t offset;  // of the bits from a word boundary
  } cases[] = {{"bottom-up", false, 0}, {"top-down", true, 0}, {"bottom-up, bits off a word", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = 5, h = 4, row = (w * 3 + 3) & ~3;
    Picture pic = MakePicture(w, h);
    auto* bi = reinterpret_cast<BITMAPINFOHEADER*>(pic.bytes.data());
    uint8_t* bits = pic.bytes.data() + sizeof(BITMAPINFOHEADER);
    if (c.topDown) {
      // A negative height declares top-down rows. The rows are swapped as well, so header and
      // memory still describe the same picture; with h = 4 two swaps do it.
      bi->biHeight = -h;
      for (int y = 0; y < h / 2; ++y)
        std::swap_ranges(bits + y * row, bits + (y + 1) * row, bits + (h - 1 - y) * row);
    }
    // The vector's storage starts on a word boundary, so an offset of 1 puts the bits off it. The
    // buffer must stay alive until PrintJob returns.
    std::vector<uint8_t> moved(c.offset + static_cast<size_t>(row) * h + 4);
    std::memcpy(moved.data() + c.offset, bits, static_cast<size_t>(row) * h);
    // The header still comes from pic while the bits come from the moved copy; bitsSize stays
    // right because the rows have the same total size.
    kv::engine::DibSpec d = pic.dibDesc();
    d.bits = moved.data() + c.offset;
    Job job = PrintJob([&](kv::engine::PrinterDC& dc) { EXPECT_TRUE(dc.StretchBlt(10, 10, w, h, d, 0, 0, w, h, 0x00CC0020)); });
    ASSERT_TRUE(job.readOk);
    auto blts = job.All<JnlBitBltView>();
    ASSERT_EQ(blts.size(), 1u);
    // The expected pixels are the same in the three cases, so a layout that leaked into the record
    // would fail here.
    ExpectPictureBits(blts[0].sourceBitmap, w, h);
    EXPECT_EQ(job.poolAfter, job.poolBefore);
  }
}

TEST(PageMirror, AMirroredStretchIsRecordedFromAMirroredCopy) {
  Picture pic = MakePicture(4, 3);
  Job job = PrintJob([&](kv::engine::PrinterDC& dc) {
    // The negative width makes the destination run leftwards from x = 140.
    EXPECT_TRUE(dc.StretchBlt(140, 100, -4, 3, pic.dibDesc(), 0, 0, 4, 3, 0x00CC0020));
  });
  ASSERT_TRUE(job.readOk);
  auto blts = job.All<JnlBitBltView>();
  ASSERT_EQ(blts.size(), 1u);
  EXPECT_EQ(blts[0].rop4, 0xCCCC);
  // The mirroring must not show in the rectangles: the destination is in order, 4 wide, and the
  // source is unflipped. The pixels alone carry it.
  EXPECT_LE(blts[0].dest.left, blts[0].dest.right);
  EXPECT_EQ(blts[0].dest.right - blts[0].dest.left, 4);
  EXPECT_EQ(blts[0].source, (JnlRect{0, 0, 4, 3}));
  const JnlBitmapView& b = blts[0].sourceBitmap;
  ASSERT_EQ(b.format, kBmp24);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint8_t* px = b.bits + static_cast<size_t>(y) * b.rowBytes + x * 3;
      // Column 0 must hold the picture's column 3, and column 3 its column 0; the rows keep their
      // order.
      EXPECT_EQ(px[2] | (px[1] << 8) | (px[0] << 16), PixelOf(3 - x, y)) << x << "," << y;
    }
}

TEST(PageHatch, HatchBrushesCarryStyleAndBothColours) {
  Job job = PrintJob([&](kv::engine::PrinterDC& dc) {
    kv::engine::BrushDesc hatch;
    hatch.style = 2;
    hatch.hatch = 4;  // cross
    hatch.color = 0x00FF00;
    // The brush has just one colour. The gaps between the hatch lines take the DC's background
    // colour, which is expected back in the record's background field.
    dc.SetBkColor(0x0000FF);
    dc.SelectBrush(hatch);
    EXPECT_TRUE(dc.PatBlt(10, 10, 50, 50, 0x00F00021));
  });
  ASSERT_TRUE(job.readOk);
  auto brushes = job.All<JnlBrushView>();
  ASSERT_EQ(brushes.size(), 1u);
  EXPECT_EQ(brushes[0].kind, kBrushHatch);
  EXPECT_EQ(brushes[0].hatch, 4);
  EXPECT_EQ(brushes[0].color, 0x00FF00u);
  EXPECT_EQ(brushes[0].background, 0x0000FFu);
}

}  // namespace
