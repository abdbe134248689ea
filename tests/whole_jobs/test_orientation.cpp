// Every print quality in both orientations: the sample page and a
// photograph print where the 720 x 720 dpi quality prints them, at their
// own resolution, whichever axis of the paper has more dots. A turned page
// whose axes took each other's resolutions prints squeezed across the
// sheet and stretched down it.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/whole_jobs/wholejob.h"

namespace wholejob {
namespace {

// Cells of a sheet, 1/12 inch square: each holds the share of its pixels
// that carry a dot of any ink. A line of one pen is as many dots wide
// across as down, so that it is half as thick on paper along the axis of
// more dots: cells this large take it in at every resolution.
constexpr int kCellsPerInch = 12;

struct InkCells {
  int columns = 0, rows = 0;
  std::vector<double> share;  // row by row
  std::vector<double> pixels; // pixels of the sheet in each cell
  bool Inked(size_t i) const { return pixels[i] > 0 && share[i] / pixels[i] > 0.15; }
  // The box of every inked pixel, in inches (exclusive right and bottom).
  double left = 1e9, top = 1e9, right = 0, bottom = 0;
};

// The inked cells of the sheets that a job prints at (dpiX, dpiY) on a
// paper of the given size, sheet by sheet, as the rows are decoded.
class CellReader {
 public:
  CellReader(int dpiX, int dpiY, double inchesAcross, double inchesDown, size_t sheets)
      : dpiX_(dpiX), dpiY_(dpiY), sheets_(sheets) {
    for (InkCells& c : sheets_) {
      c.columns = int(inchesAcross * kCellsPerInch);
      c.rows = int(inchesDown * kCellsPerInch);
      c.share.assign(size_t(c.columns) * c.rows, 0);
      c.pixels.assign(c.share.size(), 0);
    }
  }
  void Row(const kvdecode::InkRow& row) {
    if (row.page >= sheets_.size()) return;
    InkCells& c = sheets_[row.page];
    const int cy = int(int64_t{row.row} * kCellsPerInch / dpiY_);
    if (cy >= c.rows) return;
    for (uint32_t x = 0; x < row.width; ++x) {
      const int cx = int(int64_t{x} * kCellsPerInch / dpiX_);
      if (cx >= c.columns) break;
      bool inked = false;
      for (const uint8_t* plane : row.dots) inked = inked || plane[x] != 0;
      const size_t i = size_t(cy) * c.columns + cx;
      c.pixels[i] += 1;
      if (!inked) continue;
      c.share[i] += 1;
      c.left = std::min(c.left, double(x) / dpiX_);
      c.right = std::max(c.right, double(x + 1) / dpiX_);
      c.top = std::min(c.top, double(row.row) / dpiY_);
      c.bottom = std::max(c.bottom, double(row.row + 1) / dpiY_);
    }
  }
  const std::vector<InkCells>& Sheets() const { return sheets_; }

 private:
  int dpiX_, dpiY_;
  std::vector<InkCells> sheets_;
};

// Cells inked on one sheet and not on the other, of the cells inked on
// either.
struct Agreement {
  size_t either = 0, differ = 0;
  double Share() const { return either ? double(differ) / double(either) : 1.0; }
};
Agreement Compare(const InkCells& a, const InkCells& b) {
  Agreement g;
  for (size_t i = 0; i < a.share.size() && i < b.share.size(); ++i) {
    const bool ia = a.Inked(i), ib = b.Inked(i);
    g.either += ia || ib;
    g.differ += ia != ib;
  }
  return g;
}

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
        const Agreement g = Compare(a, b);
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
