// Sheets read from their ink rows, for comparing jobs printed at different
// resolutions: inked 1/12-inch cells, the box of every inked pixel, and
// solid black boxes measured in inches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/kvdecode/kvdecode_lib.h"

namespace wholejob {

// Cells of a sheet, 1/12 inch square: each holds the share of its pixels
// that carry a dot of any ink. A line of one pen is as many dots wide
// across as down, so that it is half as thick on paper along the axis of
// more dots: cells this large take it in at every resolution.
inline constexpr int kCellsPerInch = 12;

// A run of black pixels along a row, in pixels (exclusive end).
struct BlackRun {
  uint32_t start = 0, end = 0;
};

struct InkCells {
  int columns = 0, rows = 0;
  int dpiX = 0, dpiY = 0;
  std::vector<double> share;   // row by row
  std::vector<double> pixels;  // pixels of the sheet in each cell
  // A cell is inked when this share of its pixels carry a dot. Black ink
  // alone prints light colours as a few dots, where coloured inks cover a
  // cell: a sheet of black ink is held to a colour one with a lower share.
  static constexpr double kInkedShare = 0.15, kInkedShareBlackInk = 0.02;
  bool Inked(size_t i, double minShare = kInkedShare) const {
    return pixels[i] > 0 && share[i] / pixels[i] > minShare;
  }
  // The box of every inked pixel, in inches (exclusive right and bottom).
  double left = 1e9, top = 1e9, right = 0, bottom = 0;
  // The runs of black pixels (by the colour of their dots) of each row that
  // are a tenth of an inch or longer; gaps of a few dots, which a screen
  // leaves in solid black, do not end a run.
  std::vector<std::vector<BlackRun>> blackRuns;
};

// The inked cells of the sheets that a job prints at (dpiX, dpiY) on a
// paper of the given size, sheet by sheet, as the rows are decoded.
class CellReader {
 public:
  CellReader(int dpiX, int dpiY, double inchesAcross, double inchesDown, size_t sheets);
  void Row(const kvdecode::InkRow& row);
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
// `minShare` says when a cell is inked (InkCells::Inked), on both sheets.
Agreement Compare(const InkCells& a, const InkCells& b, double minShare = InkCells::kInkedShare);

// The largest solid black box of a sheet (rows with black runs that start
// and end together), in inches; zero when there is none.
struct InchBox {
  double left = 0, top = 0, width = 0, height = 0;
};
InchBox SolidBlackBox(const InkCells& sheet);

}  // namespace wholejob
