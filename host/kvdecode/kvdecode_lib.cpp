// Decoder of the printer byte format (outside/band_output/README.md).
#include "host/kvdecode/kvdecode_lib.h"

#include <algorithm>
#include <cstring>

#include "contracts/kvctab.h"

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

}  // namespace

bool UnpackBits(const uint8_t* d, size_t n, uint8_t* out, size_t expected) {
  size_t i = 0, at = 0;
  while (i < n) {
    const uint8_t c = d[i++];
    if (c < 128) {
      const size_t len = size_t(c) + 1;
      if (len > n - i || len > expected - at) return false;
      std::memcpy(out + at, d + i, len);
      at += len;
      i += len;
    } else if (c > 128) {
      const size_t len = 257 - size_t(c);
      if (i >= n || len > expected - at) return false;
      std::memset(out + at, d[i++], len);
      at += len;
    }
  }
  return at == expected;
}

bool UnpackBits(const uint8_t* d, size_t n, size_t expected, std::vector<uint8_t>& out) {
  out.resize(expected);
  if (UnpackBits(d, n, out.data(), expected)) return true;
  out.clear();
  return false;
}

namespace {

bool ReadPackedRow(Reader& rd, size_t expected, uint8_t* out, std::string& error) {
  if (!rd.Has(4)) return error = "truncated row", false;
  const uint32_t len = rd.U32();
  if (!rd.Has(len)) return error = "truncated row", false;
  if (!UnpackBits(rd.p + rd.pos, len, out, expected)) return error = "bad packed row", false;
  rd.pos += len;
  return true;
}

int BitsOf(uint16_t form) { return form == kFormOneBit ? 1 : 2; }
bool KnownForm(uint16_t form) { return form >= kFormRgb && form <= kFormOneBit; }

// The colour of every combination of a pixel's dots, blue-green-red: the
// index holds plane k's dot in bits [k x bits, (k + 1) x bits).
struct InkTable {
  std::vector<uint8_t> bgr;
  explicit InkTable(uint16_t form) {
    const int planes = PlanesOf(form), bits = BitsOf(form);
    const size_t count = size_t(1) << (planes * bits);
    bgr.resize(count * 3);
    for (size_t i = 0; i < count; ++i) {
      uint8_t dots[6] = {}, rgb[3];
      for (int k = 0; k < planes; ++k) dots[k] = uint8_t(i >> (k * bits) & ((1u << bits) - 1));
      InkToRgb(form, dots, rgb);
      bgr[i * 3] = rgb[2];
      bgr[i * 3 + 1] = rgb[1];
      bgr[i * 3 + 2] = rgb[0];
    }
  }
};

const InkTable& TableOf(uint16_t form) {
  static const InkTable four(kFormFourInk), photo(kFormPhoto), oneBit(kFormOneBit);
  return form == kFormFourInk ? four : form == kFormPhoto ? photo : oneBit;
}

// Each byte of a plane row with its pixels' dots spread into lanes, the
// left pixel in the lowest: two-bit dots 16 bits apart, one-bit dots 8.
struct Spread {
  uint64_t of[256];
  explicit Spread(int bits) {
    const int perByte = 8 / bits, lane = bits == 2 ? 16 : 8;
    for (int v = 0; v < 256; ++v) {
      of[v] = 0;
      for (int j = 0; j < perByte; ++j)
        of[v] |= uint64_t(v >> (8 - bits - bits * j) & ((1 << bits) - 1)) << (j * lane);
    }
  }
};

const Spread& SpreadOf(int bits) {
  static const Spread two(2), one(1);
  return bits == 2 ? two : one;
}

// The buffers of one decode, kept from band to band.
// Where a packed row lies in the stream.
struct PackedRow {
  size_t at = 0, len = 0;
};

struct Work {
  std::vector<PackedRow> rows;   // a band's packed plane rows
  std::vector<uint8_t> packed;   // one row of the band unpacked, plane by plane
  std::vector<uint8_t> row;      // one row in blue, green, red
  std::vector<std::vector<uint8_t>> dots;  // one row's dots per plane, for inkRows
};

struct Page {
  PageStart start;
  bool sinkOpen = false;  // the sink takes this page's rows
};

// An ink band: per plane, per row, a packed row of dots (the left pixel in
// the high bits), turned into dots per pixel and into colour by the table.
bool InkBand(Reader& rd, Page& page, uint32_t first, uint32_t count, const DecodeOptions& options, PageSink& sink,
             Work& w, std::string& error) {
  const uint16_t form = page.start.form;
  const uint32_t width = page.start.width;
  const int planes = PlanesOf(form), bits = BitsOf(form);
  const size_t rowBytes = (size_t(width) * size_t(bits) + 7) / 8;
  // The band's rows are found in the stream first, each a length word and
  // its bytes, and unpacked one row of the page at a time: what the band
  // asks for is held only as far as the stream holds it.
  const size_t packedRows = size_t(planes) * count;
  if (packedRows > (rd.n - rd.pos) / 4) return error = "bad ink row: truncated row", false;
  w.rows.resize(packedRows);
  for (PackedRow& row : w.rows) {
    if (!rd.Has(4)) return error = "bad ink row: truncated row", false;
    row.len = rd.U32();
    if (!rd.Has(row.len)) return error = "bad ink row: truncated row", false;
    row.at = rd.pos;
    rd.pos += row.len;
  }
  w.packed.resize(size_t(planes) * rowBytes);
  const int perByte = 8 / bits, mask = (1 << bits) - 1;
  const bool pictures = options.pictures && page.sinkOpen;
  InkRow ink;
  if (options.inkRows) {
    w.dots.assign(size_t(planes), std::vector<uint8_t>(width));
    ink.page = page.start.index;
    ink.form = form;
    ink.width = width;
    for (const auto& d : w.dots) ink.dots.push_back(d.data());
  }
  const uint8_t* table = TableOf(form).bgr.data();
  w.row.resize(size_t(width) * 3);
  for (uint32_t i = 0; i < count; ++i) {
    for (int k = 0; k < planes; ++k) {
      const PackedRow& row = w.rows[size_t(k) * count + i];
      if (!UnpackBits(rd.p + row.at, row.len, w.packed.data() + size_t(k) * rowBytes, rowBytes))
        return error = "bad ink row: bad packed row", false;
    }
    if (options.inkRows) {
      for (int k = 0; k < planes; ++k) {
        const uint8_t* src = w.packed.data() + size_t(k) * rowBytes;
        for (uint32_t x = 0; x < width; ++x)
          w.dots[size_t(k)][x] = uint8_t(src[x / perByte] >> (8 - bits - bits * int(x % perByte)) & mask);
      }
      ink.row = first + i;
      options.inkRows(ink);
    }
    if (!pictures) continue;
    // A plane's byte spreads its pixels' dots into lanes of a word (16 bits
    // a pixel for two-bit dots, 8 for one-bit), the planes one above the
    // other, so that a lane ends as its pixel's table index.
    const Spread& spread = SpreadOf(bits);
    const uint8_t* src[6] = {};
    for (int k = 0; k < planes; ++k) src[k] = w.packed.data() + size_t(k) * rowBytes;
    uint8_t* out = w.row.data();
    const int lane = bits == 2 ? 16 : 8, laneMask = (1 << lane) - 1;
    uint32_t x = 0;
    for (size_t b = 0; b < rowBytes; ++b) {
      uint64_t word = 0;
      for (int k = 0; k < planes; ++k) word |= spread.of[src[k][b]] << (k * bits);
      for (int j = 0; j < perByte && x < width; ++j, ++x, out += 3)
        std::memcpy(out, table + size_t(word >> (j * lane) & uint64_t(laneMask)) * 3, 3);
    }
    sink.Row(first + i, w.row.data());
  }
  return true;
}

// Looks ahead from a page's header to its end record: the page's height
// (its end record's rows, or the lowest row a band reaches when that is
// lower down) and whether its bands come in order. False when the page
// does not end in an end record (damage, a cancel, the stream's end): the
// pass that decodes it then stops at the same place.
bool ScanPage(Reader rd, uint16_t form, uint32_t* height, bool* ordered) {
  const size_t planes = form == kFormRgb ? 1 : size_t(PlanesOf(form));
  uint32_t reached = 0;
  *ordered = true;
  while (rd.Has(2)) {
    const char a = char(rd.p[rd.pos]), b = char(rd.p[rd.pos + 1]);
    rd.pos += 2;
    if (a == 'B' && b == 'D') {
      if (!rd.Has(6)) return false;
      const uint32_t first = rd.U32();
      const uint32_t count = rd.U16();
      if (uint64_t(first) + count > kMaxRows) return false;
      if (first < reached) *ordered = false;
      if (count) reached = std::max(reached, first + count);
      for (size_t r = 0; r < planes * count; ++r) {
        if (!rd.Has(4)) return false;
        const uint32_t len = rd.U32();
        if (!rd.Has(len)) return false;
        rd.pos += len;
      }
    } else if (a == 'E' && b == 'P') {
      if (!rd.Has(4)) return false;
      *height = std::max(std::min(rd.U32(), kMaxRows), reached);
      return true;
    } else {
      return false;
    }
  }
  return false;
}

// One document of the stream, from its header to its end-of-job mark;
// `inPage` tells, when it fails, whether the damage lies inside a sheet.
bool DecodeOne(Reader& rd, Document& doc, PageSink& sink, const DecodeOptions& options, Work& w,
               std::string& error, bool& inPage) {
  const uint8_t* data = rd.p;
  if (!rd.Has(12) || std::memcmp(data + rd.pos, "KVRJ", 4) != 0) {
    error = "not a printer byte stream (no KVRJ header)";
    return false;
  }
  rd.pos += 4;
  const uint16_t version = rd.U16();
  doc.xres = rd.U16();
  doc.yres = rd.U16();
  const uint16_t form = rd.U16();
  if ((version != 1 || form != kFormRgb) && (version != 2 || !KnownForm(form))) {
    error = "unknown version or pixel form";
    return false;
  }
  Page page;
  inPage = false;
  while (rd.Has(2)) {
    const char tag[2] = {char(data[rd.pos]), char(data[rd.pos + 1])};
    rd.pos += 2;
    if (tag[0] == 'P' && tag[1] == 'G') {
      if (inPage || !rd.Has(8)) { error = "bad page header"; return false; }
      rd.U32();
      page = Page{};
      page.start.index = doc.forms.size();
      page.start.width = rd.U32();
      page.start.resolution = {doc.xres, doc.yres};
      if (page.start.width == 0 || page.start.width > kMaxWidth) { error = "bad page width"; return false; }
      if (version == 2) {
        if (!rd.Has(2)) { error = "bad page header"; return false; }
        page.start.form = rd.U16();
        if (!KnownForm(page.start.form)) { error = "unknown page form"; return false; }
      }
      inPage = true;
      // A page that does not end is decoded without a sink, up to the
      // place where it stops.
      if (ScanPage(rd, page.start.form, &page.start.height, &page.start.ordered)) {
        if (!sink.Start(page.start, error)) return false;
        page.sinkOpen = true;
      }
    } else if (tag[0] == 'B' && tag[1] == 'D') {
      if (!inPage || !rd.Has(6)) { error = "band outside a page"; return false; }
      const uint32_t first = rd.U32();
      const uint32_t count = rd.U16();
      if (uint64_t(first) + count > kMaxRows) { error = "band beyond the page limit"; return false; }
      if (page.start.form != kFormRgb) {
        if (!InkBand(rd, page, first, count, options, sink, w, error)) return false;
        continue;
      }
      const size_t rowBytes = size_t(page.start.width) * 3;
      w.packed.resize(rowBytes);
      w.row.resize(rowBytes);
      for (uint32_t i = 0; i < count; ++i) {
        if (!ReadPackedRow(rd, rowBytes, w.packed.data(), error)) return false;
        if (!options.pictures || !page.sinkOpen) continue;
        const uint8_t* src = w.packed.data();
        uint8_t* dst = w.row.data();
        for (size_t x = 0; x < rowBytes; x += 3) {
          dst[x] = src[x + 2];
          dst[x + 1] = src[x + 1];
          dst[x + 2] = src[x];
        }
        sink.Row(first + i, dst);
      }
    } else if (tag[0] == 'E' && tag[1] == 'P') {
      if (!inPage || !rd.Has(4)) { error = "page end outside a page"; return false; }
      rd.U32();
      inPage = false;
      if (!page.sinkOpen) { error = "bad page end"; return false; }
      page.sinkOpen = false;
      if (!sink.End(error)) return false;
      doc.forms.push_back(page.start.form);
      doc.resolutions.push_back(page.start.resolution);
      doc.pageEnds.push_back(rd.pos);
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

// The pages as bitmaps of the document.
class BitmapSink : public PageSink {
 public:
  BitmapSink(Document& doc, bool pictures) : doc_(doc), pictures_(pictures) {}
  bool Start(const PageStart& page, std::string& error) override {
    bmp_ = r::Bitmap();
    if (!pictures_) return true;
    if (!bmp_.Create(r::Format::Bgr24, int32_t(page.width), int32_t(std::max<uint32_t>(page.height, 1)))) {
      error = "no memory for the page";
      return false;
    }
    const auto& v = bmp_.View();
    for (int32_t y = 0; y < v.height; ++y) std::memset(v.Row(y), 0xFF, size_t(v.width) * 3);
    return true;
  }
  void Row(uint32_t y, const uint8_t* bgr) override {
    const auto& v = bmp_.View();
    if (int64_t(y) < v.height) std::memcpy(v.Row(int32_t(y)), bgr, size_t(v.width) * 3);
  }
  bool End(std::string&) override {
    doc_.pages.push_back(std::move(bmp_));
    bmp_ = r::Bitmap();
    return true;
  }

 private:
  Document& doc_;
  const bool pictures_;
  r::Bitmap bmp_;
};

}  // namespace

int PlanesOf(uint16_t form) {
  switch (form) {
    case kFormFourInk: return 4;
    case kFormPhoto:
    case kFormOneBit: return 6;
    default: return 0;
  }
}

void InkToRgb(uint16_t form, const uint8_t* dots, uint8_t rgb[3]) {
  namespace ct = kv::ctab;
  // Coverage of the pixel by a plane's dot, out of 255.
  auto cover = [&](int plane) { return form == kFormOneBit ? (dots[plane] & 1) * 255 : ct::kDotCover[dots[plane] & 3]; };
  // What an ink lets through of the light that reaches it, out of 255: a
  // dark ink absorbs the light of its band where its dot covers the pixel, a
  // light ink its share of it.
  static constexpr int kLight = int(ct::kLightInkShare * 255 + 0.5);
  auto dark = [&](int plane) { return 255 - cover(plane); };
  auto light = [&](int plane) { return PlanesOf(form) == 6 ? 255 - cover(plane) * kLight / 255 : 255; };
  const int black = dark(kBlack);
  const int through[3] = {dark(kCyan) * light(kLightCyan) / 255, dark(kMagenta) * light(kLightMagenta) / 255,
                          dark(kYellow)};
  for (int i = 0; i < 3; ++i) rgb[i] = uint8_t(through[i] * black / 255);
}

// A port's bytes may hold several documents one after another (a job whose
// second pass is a document of its own, or jobs that followed each other).
bool DecodeTo(const uint8_t* data, size_t size, PageSink& sink, Document& doc, std::string& error,
              const DecodeOptions& options) {
  Reader rd{data, size};
  Work w;
  do {
    doc.complete = false;
    bool inPage = false;
    if (!DecodeOne(rd, doc, sink, options, w, error, inPage)) {
      // Where the damage is: in which sheet, or after which, and at which byte.
      const size_t sheets = doc.forms.size();
      std::string where = inPage ? "sheet " + std::to_string(sheets + 1)
                          : sheets ? "after sheet " + std::to_string(sheets)
                                   : std::string();
      if (rd.pos > 0) where += (where.empty() ? "" : ", ") + std::string("byte ") + std::to_string(rd.pos);
      if (!where.empty()) error = where + ": " + error;
      return false;
    }
  } while (rd.pos < size);
  return true;
}

bool Decode(const uint8_t* data, size_t size, Document& doc, std::string& error, const DecodeOptions& options) {
  BitmapSink sink(doc, options.pictures);
  return DecodeTo(data, size, sink, doc, error, options);
}

}  // namespace kvdecode
