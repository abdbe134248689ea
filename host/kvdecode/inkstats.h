// Measures of the ink planes of decoded pages: the coverage of each ink and
// how evenly it lies over rows and columns (stripes show as a periodic
// swing of the row or column means).
#pragma once

#include <cstdint>
#include <vector>

#include "host/kvdecode/kvdecode_lib.h"

namespace kvdecode {

// Coverage of a pixel by a dot of a form: two-bit forms 0, 1/2, 1, 1 for no,
// small, medium and large dots; the one-bit form 0 or 1.
double DotCoverage(uint16_t form, uint8_t dot);

// The strongest periodic component of a series whose period is at least
// `minPeriod` samples, as a fraction of the series' mean (0 for a mean of 0),
// after the straight line that fits the series best is taken out (a
// gradient along the series is no swing); its period in `period`.
double StrongestSwing(const std::vector<double>& series, int minPeriod, int* period = nullptr);

// The ink of a rectangle of one page, gathered from its ink rows.
class InkProfile {
 public:
  InkProfile(size_t page, uint32_t left, uint32_t top, uint32_t width, uint32_t height);
  // Takes a decoded row (rows of other pages and outside the rectangle are skipped).
  void Add(const InkRow& row);
  int planes() const { return int(rowSums_.size()); }
  // Mean coverage of a plane over the rectangle.
  double Coverage(int plane) const;
  // The fraction of the rectangle's pixels whose dot has `bit` set (two-bit
  // forms: 2 the upper screen, 1 the lower).
  double BitFraction(int plane, int bit) const;
  // The strongest swing (periods of `minPeriod` pixels or more) of the row
  // means and of the column means of a plane.
  double RowSwing(int plane, int minPeriod = 8, int* period = nullptr) const;
  double ColumnSwing(int plane, int minPeriod = 8, int* period = nullptr) const;

 private:
  size_t page_;
  uint32_t left_, top_, width_, height_;
  std::vector<std::vector<double>> rowSums_, columnSums_;  // per plane
  std::vector<std::vector<uint64_t>> bits_;                // per plane: pixels with bit 0, bit 1 set
};

}  // namespace kvdecode
