// Sheets read from their ink rows.
#include "tests/whole_jobs/inkcells.h"

#include <algorithm>
#include <cstdlib>

namespace wholejob {

namespace {

// Gaps a screen may leave in solid black, in dots.
constexpr uint32_t kRunGap = 3;
// A pixel darker than this on every channel is black.
constexpr uint8_t kDark = 90;
// Rows of one box may start and end this many dots apart.
constexpr int64_t kEdgeSlack = 6;

}  // namespace

CellReader::CellReader(int dpiX, int dpiY, double inchesAcross, double inchesDown, size_t sheets)
    : dpiX_(dpiX), dpiY_(dpiY), sheets_(sheets) {
  for (InkCells& c : sheets_) {
    c.columns = int(inchesAcross * kCellsPerInch);
    c.rows = int(inchesDown * kCellsPerInch);
    c.dpiX = dpiX;
    c.dpiY = dpiY;
    c.share.assign(size_t(c.columns) * c.rows, 0);
    c.pixels.assign(c.share.size(), 0);
  }
}

void CellReader::Row(const kvdecode::InkRow& row) {
  if (row.page >= sheets_.size()) return;
  InkCells& c = sheets_[row.page];
  // The runs of dark pixels (by the colour of their dots) of the row that
  // are a tenth of an inch or longer: shorter ones are lines and letters.
  {
    std::vector<BlackRun> runs;
    BlackRun run;
    uint32_t gap = 0;
    bool open = false;
    uint8_t dots[8] = {}, rgb[3];
    const size_t planes = std::min<size_t>(row.dots.size(), sizeof dots);
    const uint32_t shortest = uint32_t(std::max(1, dpiX_ / 10));
    auto close = [&] {
      if (open && run.end - run.start >= shortest) runs.push_back(run);
      open = false;
    };
    for (uint32_t x = 0; x < row.width; ++x) {
      for (size_t p = 0; p < planes; ++p) dots[p] = row.dots[p][x];
      kvdecode::InkToRgb(row.form, dots, rgb);
      if (std::max({rgb[0], rgb[1], rgb[2]}) < kDark) {
        if (!open) run = BlackRun{x, x + 1};
        run.end = x + 1;
        open = true;
        gap = 0;
      } else if (open && ++gap > kRunGap) {
        close();
      }
    }
    close();
    if (c.blackRuns.size() <= row.row) c.blackRuns.resize(size_t(row.row) + 1);
    c.blackRuns[row.row] = std::move(runs);
  }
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

Agreement Compare(const InkCells& a, const InkCells& b, double minShare) {
  Agreement g;
  for (size_t i = 0; i < a.share.size() && i < b.share.size(); ++i) {
    const bool ia = a.Inked(i, minShare), ib = b.Inked(i, minShare);
    g.either += ia || ib;
    g.differ += ia != ib;
  }
  return g;
}

InchBox SolidBlackBox(const InkCells& sheet) {
  InchBox best;
  const std::vector<std::vector<BlackRun>>& rows = sheet.blackRuns;
  auto near = [](const BlackRun& a, const BlackRun& b) {
    return std::llabs(int64_t{a.start} - b.start) <= kEdgeSlack && std::llabs(int64_t{a.end} - b.end) <= kEdgeSlack;
  };
  for (size_t y = 0; y < rows.size(); ++y) {
    for (const BlackRun& first : rows[y]) {
      // A box starts where the row above has no run like it.
      if (y > 0 && std::any_of(rows[y - 1].begin(), rows[y - 1].end(),
                               [&](const BlackRun& r) { return near(r, first); }))
        continue;
      size_t end = y + 1;
      while (end < rows.size() &&
             std::any_of(rows[end].begin(), rows[end].end(), [&](const BlackRun& r) { return near(r, first); }))
        ++end;
      const InchBox box{double(first.start) / sheet.dpiX, double(y) / sheet.dpiY,
                        double(first.end - first.start) / sheet.dpiX, double(end - y) / sheet.dpiY};
      if (box.width * box.height > best.width * best.height) best = box;
    }
  }
  return best;
}

}  // namespace wholejob
