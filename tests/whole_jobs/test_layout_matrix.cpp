// Every layout in both orientations at every quality preset and medium of
// the sample printer, held against the same job at the 720 x 720 dpi
// quality: the sheets ink the same 1/12-inch cells, and a 2-inch square
// keeps its size (scaled by the layout) and its place on both axes. One
// setting at a time is what features are tested with; the combinations are
// what a person prints.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/whole_jobs/inkcells.h"
#include "tests/whole_jobs/wholejob.h"

namespace wholejob {
namespace {

struct Layout {
  const char* name;
  int nup = 1, poster = 0;
  bool booklet = false;
  int samplePages = 1;           // with the square page first
  double minScale, maxScale;     // of the square at the square resolution
};
const Layout kLayouts[] = {
    {"OneUp", 1, 0, false, 1, 0.98, 1.02},
    {"TwoUp", 2, 0, false, 1, 0.6, 0.8},
    {"FourUp", 4, 0, false, 3, 0.4, 0.55},
    {"Booklet", 1, 0, true, 1, 0.6, 0.8},
    {"PosterOfFour", 1, 4, false, 1, 1.7, 2.05},
};

// A preset, or the reference preset on another medium.
struct Variant {
  const char* preset;
  int media;  // -1: the preset's own
};
const Variant kReference{"Fine", -1};
// Every preset on its own medium, and the reference on the other medium
// (the sanitizer builds: the preset of 1440 x 720 dpi alone).
#if defined(KV_LAYOUT_MATRIX_LEAN)
const Variant kVariants[] = {{"Photo", -1}};
#else
const Variant kVariants[] = {{"Text", -1}, {"Photo", -1}, {"Black", -1}, {"Vivid", -1}, {"Fine", 1}};
#endif

// Of the cells inked on either sheet, the share that may differ.
constexpr double kCellsDiffering = 0.08;

struct MatrixCase {
  int layout;
  int orientation;
};

class LayoutMatrix : public WholeJob, public ::testing::WithParamInterface<MatrixCase> {
 protected:
  struct Sheets {
    std::vector<InkCells> cells;
    int dpiX = 0, dpiY = 0;
  };

  Sheets Print(const Layout& l, const Variant& v, int orientation) {
    kv::print::Settings s = QuickSettings();
    s.quality = -1;
    s.qualityName = v.preset;
    s.media = v.media;
    s.orientation = orientation;
    s.nup = l.nup;
    s.poster = l.poster;
    s.booklet = l.booklet;
    if (l.booklet) MeterScript("confirm_polls=1\n");
    options_.samplePages = l.samplePages;
    // The rows are read at the resolution of the job's header, which the
    // decoder has read by the time the first row comes.
    Printed p;
    std::optional<CellReader> reader;
    decode_.pictures = false;
    decode_.inkRows = [&](const kvdecode::InkRow& row) {
      if (!reader) reader.emplace(p.doc.xres, p.doc.yres, 148.0 / 25.4, 210.0 / 25.4, 64);
      reader->Row(row);
    };
    const bool printed = PrintDocuments(Documents(), s, &p);
    decode_ = kvdecode::DecodeOptions{};
    EXPECT_TRUE(printed);
    EXPECT_TRUE(p.report.queuePrinted) << p.report.queueError;
    EXPECT_TRUE(p.decodeError.empty()) << p.decodeError;
    Sheets out;
    out.dpiX = p.doc.xres;
    out.dpiY = p.doc.yres;
    if (reader) {
      out.cells = reader->Sheets();
      out.cells.resize(std::min(out.cells.size(), p.doc.pages.size()));
    }
    return out;
  }

  void SetUp() override {
    WholeJob::SetUp();
    square_ = folder_ + "/square.kvd";
    // A solid 2-inch square, half an inch from the page's top left corner.
    std::ofstream(square_, std::ios::binary) << "kvdraw 1\nnopen\nbrush black\nrect 36 36 180 180\n";
  }

 private:
  std::vector<kv::print::Document> Documents() const {
    return {{kv::print::DocKind::kDrawing, square_}, {kv::print::DocKind::kSample, ""}};
  }
  std::string square_;
};

std::string Describe(const Variant& v) {
  return std::string(v.preset) + (v.media >= 0 ? " on media " + std::to_string(v.media) : "");
}

TEST_P(LayoutMatrix, EveryQualityAndMediumPrintsAsTheSquareResolutionDoes) {
  const Layout& l = kLayouts[size_t(GetParam().layout)];
  const int orientation = GetParam().orientation;
  const Sheets reference = Print(l, kReference, orientation);
  ASSERT_FALSE(reference.cells.empty());
  // (A poster tile of the square's page beyond the square is blank.)
  size_t inked = 0;
  for (const InkCells& sheet : reference.cells)
    for (size_t i = 0; i < sheet.share.size(); ++i) inked += sheet.Inked(i);
  ASSERT_GT(inked, reference.cells.size() * 100) << "the reference sheets are nearly blank";
  // The reference square: square, and scaled as the layout scales pages.
  const InchBox square = SolidBlackBox(reference.cells[0]);
  EXPECT_NEAR(square.width, square.height, 0.03 * square.width) << "the square is not square at 720 x 720 dpi";
  EXPECT_GE(square.width, 2 * l.minScale);
  EXPECT_LE(square.width, 2 * l.maxScale);

  for (const Variant& v : kVariants) {
    SCOPED_TRACE(Describe(v));
    const Sheets sheets = Print(l, v, orientation);
    if (l.poster) {
      // A poster prints at no more than 360 dpi.
      EXPECT_EQ(sheets.dpiX, 360);
      EXPECT_EQ(sheets.dpiY, 360);
    }
    ASSERT_EQ(sheets.cells.size(), reference.cells.size());
    for (size_t k = 0; k < sheets.cells.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "sheet " << k << " at " << sheets.dpiX << " x " << sheets.dpiY << " dpi");
      const InkCells &a = sheets.cells[k], &b = reference.cells[k];
      // What the sheet inks spans the same part of the paper.
      constexpr double kInch = 1.0 / 24;
      EXPECT_NEAR(a.left, b.left, kInch);
      EXPECT_NEAR(a.top, b.top, kInch);
      EXPECT_NEAR(a.right, b.right, kInch);
      EXPECT_NEAR(a.bottom, b.bottom, kInch);
      // Cell by cell: edges fall in other cells, so that a few differ at
      // any resolution, and a line of small text set along the axis of
      // fewer dots ends a little earlier or later (each letter's advance
      // is rounded to the dots of the other axis); a page squeezed,
      // stretched or moved makes many differ.
      const bool blackInk = std::string(v.preset) == "Black";
      const Agreement g = Compare(a, b, blackInk ? InkCells::kInkedShareBlackInk : InkCells::kInkedShare);
      if (g.either == 0) continue;  // blank on both
      EXPECT_LT(g.Share(), kCellsDiffering) << g.differ << " of " << g.either
                                            << " inked cells differ from the 720 x 720 dpi sheet";
    }
    // The square: the same size and place on both axes.
    const InchBox q = SolidBlackBox(sheets.cells[0]);
    EXPECT_NEAR(q.width, square.width, 0.03 * square.width);
    EXPECT_NEAR(q.height, square.height, 0.03 * square.height);
    EXPECT_NEAR(q.left, square.left, 1.0 / 24);
    EXPECT_NEAR(q.top, square.top, 1.0 / 24);
  }
}

std::vector<MatrixCase> Cases() {
  std::vector<MatrixCase> cases;
  for (int l = 0; l < int(std::size(kLayouts)); ++l)
    for (int orientation : {1, 2}) cases.push_back({l, orientation});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, LayoutMatrix, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<MatrixCase>& i) {
                           return std::string(kLayouts[size_t(i.param.layout)].name) +
                                  (i.param.orientation == 1 ? "Portrait" : "Landscape");
                         });

}  // namespace
}  // namespace wholejob
