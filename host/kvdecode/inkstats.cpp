// Measures of decoded ink planes (see inkstats.h).
#include "host/kvdecode/inkstats.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace kvdecode {

// Turns rows of dots into sums per plane, then into coverage and stripe strength. InkProfile::Add
// weighs each dot with DotCoverage and adds it to the sums of its row and its column, so the
// queries need no dots afterwards; until a row is taken there are no planes and the queries give
// 0. RowSwing and ColumnSwing hand these sums to StrongestSwing, which can take sums for means
// because it divides by the series' own mean.
double DotCoverage(uint16_t form, uint8_t dot) {
  if (form == kFormOneBit) return dot & 1 ? 1.0 : 0.0;
  static constexpr double kTwoBit[4] = {0, 0.5, 1, 1};
  return kTwoBit[dot & 3];
}

double StrongestSwing(const std::vector<double>& series, int minPeriod, int* period) {
  const size_t n = series.size();
  double mean = 0;
  for (double v : series) mean += v;
  if (period) *period = 0;
  // Leaves before the divisions below: two samples or more make sxx positive, and the mean must be
  // positive to divide by.
  if (n < 2 || mean <= 0) return 0;
  mean /= double(n);
  // Take out the straight line that fits the series best (a gradient along it).
  double sxy = 0, sxx = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = double(i) - double(n - 1) / 2;
    sxy += x * (series[i] - mean);
    sxx += x * x;
  }
  const double slope = sxy / sxx;
  std::vector<double> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = series[i] - mean - slope * (double(i) - double(n - 1) / 2);
  double best = 0;
  int bestPeriod = 0;
  // k counts whole cycles over the series, so its period is n / k samples: with n = 100 and
  // minPeriod 8, k runs from 1 to 12. A minPeriod of 0 or less tries no period.
  for (size_t k = 1; minPeriod > 0 && k * size_t(minPeriod) <= n; ++k) {
    std::complex<double> a = 0;
    for (size_t i = 0; i < n; ++i) a += s[i] * std::polar(1.0, -2 * std::numbers::pi * double(k * i) / double(n));
    const double amplitude = 2 * std::abs(a) / double(n);
    // The strict comparison keeps the longer period on a tie, and the period is rounded down: n =
    // 100 and k = 12 give 8.
    if (amplitude > best) best = amplitude, bestPeriod = int(n / k);
  }
  if (period) *period = bestPeriod;
  return best / mean;
}

InkProfile::InkProfile(size_t page, uint32_t left, uint32_t top, uint32_t width, uint32_t height)
    : page_(page), left_(left), top_(top), width_(width), height_(height) {}

void InkProfile::Add(const InkRow& row) {
  // The test against top_ has to come before the subtraction, which would wrap round for a row
  // above the rectangle.
  if (row.page != page_ || row.row < top_ || row.row - top_ >= height_ || left_ + width_ > row.width) return;
  const int planes = PlanesOf(row.form);
  if (rowSums_.empty()) {
    rowSums_.assign(size_t(planes), std::vector<double>(height_, 0));
    columnSums_.assign(size_t(planes), std::vector<double>(width_, 0));
    bits_.assign(size_t(planes), std::vector<uint64_t>(2, 0));
  }
  if (int(rowSums_.size()) != planes) return;
  for (int p = 0; p < planes; ++p) {
    const uint8_t* dots = row.dots[size_t(p)] + left_;
    double sum = 0;
    for (uint32_t x = 0; x < width_; ++x) {
      const double c = DotCoverage(row.form, dots[x]);
      sum += c;
      columnSums_[size_t(p)][x] += c;
      bits_[size_t(p)][0] += dots[x] & 1;
      bits_[size_t(p)][1] += (dots[x] >> 1) & 1;
    }
    rowSums_[size_t(p)][row.row - top_] += sum;
  }
}

double InkProfile::Coverage(int plane) const {
  if (plane < 0 || plane >= planes() || !width_ || !height_) return 0;
  double sum = 0;
  for (double v : rowSums_[size_t(plane)]) sum += v;
  // The divisor is the whole rectangle, so rows never added count as blank, and a row added twice
  // counts twice.
  return sum / (double(width_) * double(height_));
}

double InkProfile::BitFraction(int plane, int bit) const {
  if (plane < 0 || plane >= planes() || (bit != 1 && bit != 2) || !width_ || !height_) return 0;
  return double(bits_[size_t(plane)][bit == 2 ? 1 : 0]) / (double(width_) * double(height_));
}

double InkProfile::RowSwing(int plane, int minPeriod, int* period) const {
  return plane >= 0 && plane < planes() ? StrongestSwing(rowSums_[size_t(plane)], minPeriod, period) : 0;
}

double InkProfile::ColumnSwing(int plane, int minPeriod, int* period) const {
  return plane >= 0 && plane < planes() ? StrongestSwing(columnSums_[size_t(plane)], minPeriod, period) : 0;
}

}  // namespace kvdecode
