// Every print quality in both orientations: the sample page and a
// photograph print where the 720 x 720 dpi quality prints them, at their
// own resolution, whichever axis of the paper has more dots. A turned page
// whose axes took each other's resolutions prints squeezed across the
// sheet and stretched down it.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/whole_jobs/inkcells.h"
#include "tests/whole_jobs/wholejob.h"

namespace wholejob {
namespace {

// Each orientation is a case of its own, so that the two can run side by
// side (the program's cases are split among processes).
class OrientationJob : public WholeJob, public ::testing::WithParamInterface<int> {
 protected:
  // The sample page and a photograph, at one quality and orientation, read
  // into cells of A5 paper.
  std::vector<InkCells> Sheets(const char* preset, int dpiX, int dpiY, int orientation) {
    kv::print::Settings s = QuickSettings();
    s.quality = -1;
    s.qualityName = preset;
    s.orientation = orientation;
    const double across = 148.0 / 25.4, down = 210.0 / 25.4;
    CellReader reader(dpiX, dpiY, across, down, 2);
    decode_.pictures = false;
    decode_.inkRows = [&](const kvdecode::InkRow& row) { reader.Row(row); };
    Printed p;
    const bool printed = PrintDocuments({{kv::print::DocKind::kSample, ""}, {kv::print::DocKind::kImage, photo_}}, s, &p);
    decode_ = kvdecode::DecodeOptions{};
    EXPECT_TRUE(printed);
    EXPECT_TRUE(p.report.queuePrinted) << p.report.queueError;
    EXPECT_TRUE(p.decodeError.empty()) << p.decodeError;
    EXPECT_EQ(p.doc.xres, dpiX);
    EXPECT_EQ(p.doc.yres, dpiY);
    EXPECT_EQ(p.doc.pages.size(), 2u);
    return reader.Sheets();
  }

  void SetUp() override {
    WholeJob::SetUp();
    // A photograph wider than high, fitted to the printable area.
    const kv::print::Picture photo = kv::print::SamplePhoto(480, 320);
    const kv::raster::BitmapView view =
        kv::raster::MakeView(kv::raster::Format::Bgr24, photo.width, photo.height,
                             const_cast<uint8_t*>(photo.bits.data()), static_cast<ptrdiff_t>(photo.Stride()), true);
    photo_ = folder_ + "/photo.png";
    ASSERT_TRUE(kv::raster::WritePng(view, photo_));
  }

  std::string photo_;
};

TEST_P(OrientationJob, EveryQualityPrintsAsTheSquareResolutionDoes) {
  struct Quality {
    const char* preset;
    int dpiX, dpiY;
  } const qualities[] = {{"Text", 360, 360}, {"Photo", 1440, 720}, {"Black", 360, 360}, {"Vivid", 1440, 720}};
  {
    const int orientation = GetParam();
    const std::vector<InkCells> reference = Sheets("Fine", 720, 720, orientation);
    ASSERT_EQ(reference.size(), 2u);
    for (const InkCells& sheet : reference) {
      size_t inked = 0;
      for (size_t i = 0; i < sheet.share.size(); ++i) inked += sheet.Inked(i);
      ASSERT_GT(inked, sheet.share.size() / 10) << "the reference sheet is nearly blank";
    }
    for (const Quality& q : qualities) {
      SCOPED_TRACE(q.preset);
      const std::vector<InkCells> sheets = Sheets(q.preset, q.dpiX, q.dpiY, orientation);
      ASSERT_EQ(sheets.size(), reference.size());
      for (size_t k = 0; k < sheets.size(); ++k) {
        SCOPED_TRACE(k == 0 ? "the sample page" : "the photograph");
        // What the sheet inks spans the same part of the paper.
        const InkCells &a = sheets[k], &b = reference[k];
        constexpr double kInch = 1.0 / 24;
        EXPECT_NEAR(a.left, b.left, kInch);
        EXPECT_NEAR(a.top, b.top, kInch);
        EXPECT_NEAR(a.right, b.right, kInch);
        EXPECT_NEAR(a.bottom, b.bottom, kInch);
        if (k != 0) continue;
        // Cell by cell: edges fall in other cells, so that a few differ at
        // any resolution. Text drawn half as wide, or a page squeezed
        // across, makes many of them differ. (The photograph's light parts
        // take other dots on photo paper.)
        const bool blackInk = std::string(q.preset) == "Black";
        const Agreement g = Compare(a, b, blackInk ? InkCells::kInkedShareBlackInk : InkCells::kInkedShare);
        EXPECT_LT(g.Share(), 0.025) << g.differ << " of " << g.either
                                    << " inked cells differ from the 720 x 720 dpi sheet";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothOrientations, OrientationJob, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == 1 ? "Portrait" : "Landscape");
                         });

}  // namespace
}  // namespace wholejob
