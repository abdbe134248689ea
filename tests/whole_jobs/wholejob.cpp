// The whole-job fixture: printing, the port, the meter and the sheet reader.
#include "tests/whole_jobs/wholejob.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/files/kvpath.h"
#include "platform/spooler/kvqueue.h"
#include "platform/spooler/kvspooler.h"
#include "platform/spooler/kvspooler_control.h"

namespace wholejob {

namespace fs = std::filesystem;

kv::print::Settings QuickSettings() {
  kv::print::Settings s;
  s.paper = 11;   // A5
  s.quality = 0;  // the printer's draft preset
  return s;
}

// Squares are 30 points wide on a 60-point pitch, so page 3 has them at x = 20, 80 and 140 with
// gaps as wide as the squares. The number of dark blobs then gives the page number, because the
// text colour is too light for DarkBlobs: 0 + 144 + 255 = 399 per pixel against a limit of 288.
std::string CountingPages(int pages) {
  std::string d = "kvdraw 1\nnopen\nbrush black\nfont 24 bold DejaVu Sans\ncolor " + std::string(kTextColour) + "\n";
  for (int k = 1; k <= pages; ++k) {
    if (k > 1) d += "page\n";
    for (int i = 0; i < k; ++i) {
      const int x = 20 + 60 * i;
      d += "rect " + std::to_string(x) + " 20 " + std::to_string(x + 30) + " 50\n";
    }
    d += "text 20 70 Page " + std::to_string(k) + "\n";
  }
  return d;
}

void WholeJob::SetUp() {
  folder_ = root_.path();
  // The process id keeps the printers of test programs running at the same time apart.
  options_.printer = "KV Whole Job " + std::to_string(::getpid());
}

// ReadPort joins whatever lies in the folder, so leftovers of an earlier job have to go before the
// next one prints. A missing folder counts as empty, and a file that cannot be removed stays there
// without a failure.
void WholeJob::ClearPort() {
  std::error_code ec;
  const fs::path ports = kv::RootPath() + "/c/Ports";
  if (!fs::exists(ports, ec)) return;
  for (const auto& e : fs::directory_iterator(ports, ec)) fs::remove(e.path(), ec);
}

void WholeJob::ReadPort(Printed* out) {
  out->bytes.clear();
  std::error_code ec;
  const fs::path ports = kv::RootPath() + "/c/Ports";
  if (fs::exists(ports, ec))
    for (const auto& e : fs::directory_iterator(ports, ec)) {
      std::ifstream in(e.path(), std::ios::binary);
      // Files are joined in directory order, which the standard library leaves unspecified.
      out->bytes.insert(out->bytes.end(), std::istreambuf_iterator<char>(in), {});
    }
  out->doc = kvdecode::Document{};
  out->decodeError.clear();
  // With nothing at the port the document has no sheets and the error stays empty, so an empty
  // decodeError alone does not show that anything printed.
  if (!out->bytes.empty())
    kvdecode::Decode(out->bytes.data(), out->bytes.size(), out->doc, out->decodeError, decode_);
}

bool WholeJob::Print(const std::string& drawing, const kv::print::Settings& settings, Printed* out, bool printQueue) {
  if (drawing.empty()) return PrintDocuments({{kv::print::DocKind::kSample, ""}}, settings, out, printQueue);
  const std::string path = folder_ + "/job.kvd";
  // The temporary stream closes at the end of this statement, so the drawing is written out before
  // the job opens it.
  std::ofstream(path, std::ios::binary) << drawing;
  return PrintDocuments({{kv::print::DocKind::kDrawing, path}}, settings, out, printQueue);
}

// True means that the job was spooled; whether the queue printed it is told by out->report.
// Without printQueue the port is not read and out->bytes stays empty.
bool WholeJob::PrintDocuments(const std::vector<kv::print::Document>& documents, const kv::print::Settings& settings,
                              Printed* out, bool printQueue) {
  ClearPort();
  options_.settings = settings;
  options_.printQueue = printQueue;
  options_.documents = documents;
  std::string error;
  *out = Printed{};
  if (!kv::print::PrintDocuments(options_, &out->report, &error, false)) {
    ADD_FAILURE() << "the job did not spool: " << error;
    return false;
  }
  if (printQueue) ReadPort(out);
  return true;
}

void WholeJob::PrintWithMeter(const std::string& script, const kv::print::Settings& settings, int pages,
                              Printed* out) {
  // The script has to be in place before the job starts. The ASSERTs below leave just this helper,
  // so the calling test goes on after a failure.
  MeterScript(script);
  ASSERT_TRUE(Print(CountingPages(pages), settings, out));
  ASSERT_TRUE(out->report.queuePrinted) << out->report.queueError;
}

// Refills the bytes, document and decode error of out but leaves its report as it was.
bool WholeJob::PrintQueued(uint32_t jobId, kv::spl::BufferCut cut, uint32_t seed, Printed* out) {
  ClearPort();
  kv::spl::PrintOptions o;
  o.cut = cut;
  o.seed = seed;
  std::string error;
  const kv::spl::PrintResult r = kv::spl::PrintJob(options_.printer, jobId, o, &error);
  // Read before the result is checked, so a job that fails part way still shows what reached the
  // port.
  ReadPort(out);
  if (r != kv::spl::PrintResult::kPrinted) {
    ADD_FAILURE() << "job " << jobId << " did not print: " << error;
    return false;
  }
  return true;
}

void WholeJob::MeterScript(const std::string& script) {
  std::ofstream(kv::RootPath() + "/kvprog.cfg") << script;
}

std::string WholeJob::MeterLog() {
  std::ifstream in(kv::RootPath() + "/kvprog.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<DWORD> WholeJob::Jobs() { return kv::spl::JobIds(options_.printer); }

// ---------------------------------------------------------------------------
// Reading sheets.

namespace {

constexpr int kCell = 8;

}  // namespace

// Flood-fills the dark cells into blobs, listed by their first cell in row order. Pixels right of
// or below the last whole cell are not looked at.
std::vector<Blob> DarkBlobs(const kv::raster::Bitmap& sheet) {
  const kv::raster::BitmapView& v = sheet.View();
  const int cw = v.width / kCell, ch = v.height / kCell;
  std::vector<uint8_t> dark(static_cast<size_t>(cw) * ch, 0);
  for (int cy = 0; cy < ch; ++cy)
    for (int cx = 0; cx < cw; ++cx) {
      int sum = 0;
      for (int y = 0; y < kCell; ++y) {
        const uint8_t* row = v.Row(cy * kCell + y) + static_cast<size_t>(cx) * kCell * 3;
        for (int i = 0; i < kCell * 3; ++i) sum += row[i];
      }
      // Dark means a mean channel value below 96, so a cell of pure black and white needs about 63
      // percent black. A half-black cell sums to 24480, over the limit of 18432.
      dark[static_cast<size_t>(cy) * cw + cx] = sum < kCell * kCell * 3 * 96;
    }
  std::vector<Blob> blobs;
  std::vector<int> stack;
  for (int start = 0; start < cw * ch; ++start) {
    if (!dark[start]) continue;
    Blob b{0, v.width, v.height, 0, 0};
    // Cells are cleared when pushed, not when popped, so none gets onto the stack twice.
    dark[start] = 0;
    stack.push_back(start);
    while (!stack.empty()) {
      const int c = stack.back();
      stack.pop_back();
      const int x = c % cw, y = c / cw;
      ++b.cells;
      b.left = std::min(b.left, x * kCell);
      b.top = std::min(b.top, y * kCell);
      b.right = std::max(b.right, (x + 1) * kCell);
      b.bottom = std::max(b.bottom, (y + 1) * kCell);
      // Cells that touch just at a corner belong to different blobs.
      const int next[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
      for (const auto& d : next) {
        const int nx = x + d[0], ny = y + d[1];
        if (nx < 0 || ny < 0 || nx >= cw || ny >= ch) continue;
        const int n = ny * cw + nx;
        if (dark[n]) {
          dark[n] = 0;
          stack.push_back(n);
        }
      }
    }
    blobs.push_back(b);
  }
  return blobs;
}

namespace {

// The slot of a point of an N-up sheet: 2-up sheets split along their
// longer side, 4-up sheets into quadrants.
int SlotAt(const kv::raster::BitmapView& v, int x, int y, int slots) {
  // A square sheet splits into top and bottom, like an upright one.
  if (slots == 2) return v.height >= v.width ? (y >= v.height / 2) : (x >= v.width / 2);
  if (slots == 4) return (y >= v.height / 2) * 2 + (x >= v.width / 2);
  return 0;
}

}  // namespace

std::vector<int> SlotPages(const kv::raster::Bitmap& sheet, int slots) {
  std::vector<int> counts(static_cast<size_t>(slots), 0);
  // A blob counts once, for the slot that holds the centre of its box, even if it reaches over the
  // split.
  for (const Blob& b : DarkBlobs(sheet))
    ++counts[static_cast<size_t>(SlotAt(sheet.View(), (b.left + b.right) / 2, (b.top + b.bottom) / 2, slots))];
  return counts;
}

std::vector<int> SlotText(const kv::raster::Bitmap& sheet, int slots) {
  const kv::raster::BitmapView& v = sheet.View();
  std::vector<int> counts(static_cast<size_t>(slots), 0);
  for (int y = 0; y < v.height; ++y) {
    const uint8_t* row = v.Row(y);
    for (int x = 0; x < v.width; ++x)
      if (IsTextPixel(row + 3 * x)) ++counts[static_cast<size_t>(SlotAt(v, x, y, slots))];
  }
  return counts;
}

TextBox TextIn(const kv::raster::Bitmap& sheet, int left, int top, int right, int bottom) {
  const kv::raster::BitmapView& v = sheet.View();
  // The box starts inside out, so the first text pixel sets all four edges.
  TextBox box{0, right, bottom, left, top};
  for (int y = std::max(top, 0); y < std::min(bottom, v.height); ++y) {
    const uint8_t* row = v.Row(y);
    for (int x = std::max(left, 0); x < std::min(right, v.width); ++x)
      if (IsTextPixel(row + 3 * x)) {
        ++box.pixels;
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, y + 1);
      }
  }
  // Without text the inverted start box must not get out, so an all-zero one is returned.
  return box.pixels ? box : TextBox{};
}

std::vector<int> SheetPages(const kvdecode::Document& doc) {
  std::vector<int> pages;
  for (const kv::raster::Bitmap& sheet : doc.pages) pages.push_back(static_cast<int>(DarkBlobs(sheet).size()));
  return pages;
}

}  // namespace wholejob
