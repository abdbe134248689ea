// Decoder of the printer byte format (outside/band_output/README.md).
#include "host/kvdecode/kvdecode_lib.h"

#include <algorithm>
#include <cstring>

#include "outside/band_output/bandout.h"

namespace kvdecode {
namespace r = kv::raster;
namespace {

constexpr uint32_t kMaxWidth = 65536;
constexpr uint32_t kMaxRows = 1u << 20;

struct Reader {
  const uint8_t* p;
  size_t n, pos = 0;
  bool Has(size_t k) const { return n - pos >= k; }
  uint16_t U16() { uint16_t v = uint16_t(p[pos] | p[pos + 1] << 8); pos += 2; return v; }
  uint32_t U32() { uint32_t v = U16(); return v | uint32_t(U16()) << 16; }
};

struct PageRows {
  uint16_t form = 1;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> rows;  // page row, RGB
};

bool Finish(PageRows& pr, Document& doc) {
  uint32_t h = pr.height;
  for (auto& row : pr.rows) h = std::max(h, row.first + 1);
  r::Bitmap bmp;
  if (!bmp.Create(r::Format::Bgr24, int32_t(std::max<uint32_t>(pr.width, 1)), int32_t(std::max<uint32_t>(h, 1))))
    return false;
  const auto& v = bmp.View();
  for (int32_t y = 0; y < v.height; ++y) std::memset(v.Row(y), 0xFF, size_t(v.width) * 3);
  for (auto& row : pr.rows) {
    uint8_t* dst = v.Row(int32_t(row.first));
    for (uint32_t x = 0; x < pr.width; ++x) {
      dst[x * 3] = row.second[x * 3 + 2];
      dst[x * 3 + 1] = row.second[x * 3 + 1];
      dst[x * 3 + 2] = row.second[x * 3];
    }
  }
  doc.pages.push_back(std::move(bmp));
  doc.forms.push_back(pr.form);
  return true;
}

// Form 2 band: per ink plane (cyan, magenta, yellow, black), per row, a
// packed row of 2-bit dot sizes, turned into RGB by InkToRgb.
bool InkBand(Reader& rd, PageRows& page, uint32_t first, uint32_t count, std::string& error) {
  const size_t rowBytes = (size_t(page.width) + 3) / 4;
  std::vector<std::vector<uint8_t>> planes(size_t(kInkPlanes) * count);
  for (auto& row : planes) {
    if (!rd.Has(4)) { error = "truncated ink row"; return false; }
    uint32_t len = rd.U32();
    if (!rd.Has(len)) { error = "truncated ink row"; return false; }
    if (!kvband::UnpackBits(rd.p + rd.pos, len, rowBytes, row)) { error = "bad packed ink row"; return false; }
    rd.pos += len;
  }
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<uint8_t> rgb(size_t(page.width) * 3);
    for (uint32_t x = 0; x < page.width; ++x) {
      uint8_t dots[kInkPlanes];
      for (int k = 0; k < kInkPlanes; ++k) {
        dots[k] = uint8_t(planes[size_t(k) * count + i][x / 4] >> (6 - 2 * (x % 4)) & 3);
      }
      InkToRgb(dots, &rgb[size_t(x) * 3]);
    }
    page.rows.emplace_back(first + i, std::move(rgb));
  }
  return true;
}

}  // namespace

void InkToRgb(const uint8_t dots[kInkPlanes], uint8_t rgb[3]) {
  // Coverage of a pixel by dot size: none, small, medium, large.
  static constexpr int kCoverage[4] = {0, 128, 255, 255};
  const int c = kCoverage[dots[0] & 3], m = kCoverage[dots[1] & 3], y = kCoverage[dots[2] & 3];
  const int k = 255 - kCoverage[dots[3] & 3];
  rgb[0] = uint8_t((255 - c) * k / 255);
  rgb[1] = uint8_t((255 - m) * k / 255);
  rgb[2] = uint8_t((255 - y) * k / 255);
}

namespace {

// One document of the stream, from its header to its end-of-job mark.
bool DecodeOne(Reader& rd, const uint8_t* data, Document& doc, std::string& error) {
  if (!rd.Has(12) || std::memcmp(data + rd.pos, "KVRJ", 4) != 0) {
    error = "not a printer byte stream (no KVRJ header)";
    return false;
  }
  rd.pos += 4;
  uint16_t version = rd.U16();
  doc.xres = rd.U16();
  doc.yres = rd.U16();
  uint16_t form = rd.U16();
  if ((version != 1 || form != 1) && (version != 2 || (form != 1 && form != 2))) {
    error = "unknown version or pixel form";
    return false;
  }
  PageRows page;
  bool inPage = false;
  while (rd.Has(2)) {
    char tag[2] = {char(data[rd.pos]), char(data[rd.pos + 1])};
    rd.pos += 2;
    if (tag[0] == 'P' && tag[1] == 'G') {
      if (inPage || !rd.Has(8)) { error = "bad page header"; return false; }
      rd.U32();
      page = PageRows{};
      page.width = rd.U32();
      if (page.width == 0 || page.width > kMaxWidth) { error = "bad page width"; return false; }
      if (version == 2) {
        if (!rd.Has(2)) { error = "bad page header"; return false; }
        page.form = rd.U16();
        if (page.form != 1 && page.form != 2) { error = "unknown page form"; return false; }
      }
      inPage = true;
    } else if (tag[0] == 'B' && tag[1] == 'D') {
      if (!inPage || !rd.Has(6)) { error = "band outside a page"; return false; }
      uint32_t first = rd.U32();
      uint32_t count = rd.U16();
      if (uint64_t(first) + count > kMaxRows) { error = "band beyond the page limit"; return false; }
      if (page.form == 2) {
        if (!InkBand(rd, page, first, count, error)) return false;
        continue;
      }
      for (uint32_t i = 0; i < count; ++i) {
        if (!rd.Has(4)) { error = "truncated row"; return false; }
        uint32_t len = rd.U32();
        if (!rd.Has(len)) { error = "truncated row"; return false; }
        std::vector<uint8_t> row;
        if (!kvband::UnpackBits(data + rd.pos, len, size_t(page.width) * 3, row)) {
          error = "bad packed row";
          return false;
        }
        rd.pos += len;
        page.rows.emplace_back(first + i, std::move(row));
      }
    } else if (tag[0] == 'E' && tag[1] == 'P') {
      if (!inPage || !rd.Has(4)) { error = "page end outside a page"; return false; }
      page.height = std::min(rd.U32(), kMaxRows);
      if (!Finish(page, doc)) { error = "no memory for the page"; return false; }
      inPage = false;
    } else if (tag[0] == 'C' && tag[1] == 'X') {
      doc.cancelled = true;
      inPage = false;
    } else if (tag[0] == 'E' && tag[1] == 'J') {
      doc.complete = true;
      return true;
    } else {
      error = "unknown record";
      return false;
    }
  }
  error = "the stream ends without the end-of-job mark";
  return false;
}

}  // namespace

// A port's bytes may hold several documents one after another (a job whose
// second pass is a document of its own, or jobs that followed each other).
bool Decode(const uint8_t* data, size_t size, Document& doc, std::string& error) {
  Reader rd{data, size};
  do {
    doc.complete = false;
    if (!DecodeOne(rd, data, doc, error)) return false;
  } while (rd.pos < size);
  return true;
}

}  // namespace kvdecode
