// Sheets decoded into their picture files a row at a time.
#include "host/kvdecode/sheetfiles.h"

#include <cstring>
#include <memory>
#include <vector>

#include "host/kvdecode/kvdecode_lib.h"
#include "host/kvdecode/sheetpng.h"

namespace kvdecode {
namespace {

// Writes each sheet of a decoded stream to its own numbered PNG. Start opens the picture, Row
// takes the decoded rows, and End supplies missing ones and closes the file. Rows of an ordered
// page go straight through Put, by way of SquareRows unless dots are asked for; those of other
// pages wait in held_ until End. rows_ counts sheet rows given to Put, not picture rows.
class FileSink : public PageSink {
 public:
  explicit FileSink(const SheetFiles& files) : files_(files) {}

  bool Start(const PageStart& page, std::string& error) override {
    name_ = files_.prefix + "-" + std::to_string(page.index + 1) + ".png";
    // The limits of a sheet held whole, so that the pictures of damaged
    // bytes stay bounded.
    if (page.height > uint32_t(kv::raster::kMaxDimension) ||
        uint64_t(page.width) * 3 * page.height > kv::raster::kMaxBytes) {
      error = "sheet " + std::to_string(page.index + 1) + " is too large for a picture";
      return false;
    }
    width_ = page.width;
    height_ = page.height;
    rows_ = 0;
    failed_ = false;
    square_.reset();
    unsigned xdpi = page.resolution.x, ydpi = page.resolution.y;
    uint32_t pw = width_, ph = height_;
    if (!files_.dots) {
      square_ = std::make_unique<SquareRows>(width_, height_, page.resolution.x, page.resolution.y);
      pw = square_->width();
      ph = square_->height();
      xdpi = ydpi = square_->dpi();
    }
    white_.assign(size_t(width_) * 3, 0xFF);
    // Bands that go back up the page are gathered whole first.
    held_.clear();
    // White to begin with, so rows that no band reaches stay white.
    if (!page.ordered) held_.assign(size_t(width_) * 3 * height_, 0xFF);
    return png_.Open(name_, pw, ph, xdpi, ydpi, &error);
  }

  void Row(uint32_t y, const uint8_t* bgr) override {
    if (y >= height_) return;
    const size_t bytes = size_t(width_) * 3;
    if (!held_.empty()) {
      std::memcpy(held_.data() + size_t(y) * bytes, bgr, bytes);
      return;
    }
    if (y < rows_) return;  // cannot happen in an ordered page
    while (rows_ < y) Put(white_.data());
    // With rows_ at 4 and y at 12, eight white rows have gone in before this one.
    Put(bgr);
  }

  bool End(std::string& error) override {
    const size_t bytes = size_t(width_) * 3;
    if (!held_.empty())
      for (uint32_t y = 0; y < height_; ++y) Put(held_.data() + size_t(y) * bytes);
    while (rows_ < height_) Put(white_.data());
    held_.clear();
    if (!png_.Close(&error)) return false;
    if (files_.written) files_.written(name_);
    return true;
  }

 private:
  // Counts the row even after a failed write, because the loops in Row and End wait on rows_ and
  // would otherwise never finish. The failure surfaces in End, when png_ refuses to close.
  void Put(const uint8_t* row) {
    ++rows_;
    if (failed_) return;
    if (!square_) failed_ = !png_.Row(row);
    else square_->Push(row, [this](const uint8_t* line) { failed_ = failed_ || !png_.Row(line); });
  }

  const SheetFiles& files_;
  std::string name_;
  uint32_t width_ = 0, height_ = 0, rows_ = 0;
  bool failed_ = false;
  std::unique_ptr<SquareRows> square_;
  std::vector<uint8_t> white_, held_;
  PngFile png_;
};

}  // namespace

bool WriteSheetFiles(const uint8_t* data, size_t size, const SheetFiles& files, std::string* error) {
  // If decoding stops inside a sheet, destroying the sink removes the picture still open; those
  // already closed stay.
  FileSink sink(files);
  Document doc;
  return DecodeTo(data, size, sink, doc, *error);
}

}  // namespace kvdecode
