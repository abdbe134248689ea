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

bool UnpackBits(const uint8_t* d, size_t n, size_t expected, std::vector<uint8_t>& out) {
  out.clear();
  size_t i = 0;
  while (i < n) {
    const uint8_t c = d[i++];
    if (c < 128) {
      const size_t len = size_t(c) + 1;
      if (len > n - i || out.size() + len > expected) return false;
      out.insert(out.end(), d + i, d + i + len);
      i += len;
    } else if (c > 128) {
      const size_t len = 257 - size_t(c);
      if (i >= n || out.size() + len > expected) return false;
      out.insert(out.end(), len, d[i++]);
    }
  }
  return out.size() == expected;
}

namespace {

bool ReadPackedRow(Reader& rd, size_t expected, std::vector<uint8_t>& out, std::string& error) {
  if (!rd.Has(4)) return error = "truncated row", false;
  const uint32_t len = rd.U32();
  if (!rd.Has(len)) return error = "truncated row", false;
  if (!UnpackBits(rd.p + rd.pos, len, expected, out)) return error = "bad packed row", false;
  rd.pos += len;
  return true;
}

int BitsOf(uint16_t form) { return form == kFormOneBit ? 1 : 2; }

struct PageRows {
  uint16_t form = kFormRgb;
  size_t index = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> rows;  // page row, RGB
};

bool Finish(PageRows& pr, Document& doc, const DecodeOptions& options) {
  r::Bitmap bmp;
  if (options.pictures) {
    uint32_t h = pr.height;
    for (auto& row : pr.rows) h = std::max(h, row.first + 1);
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
  }
  doc.pages.push_back(std::move(bmp));
  doc.forms.push_back(pr.form);
  doc.resolutions.push_back({doc.xres, doc.yres});
  return true;
}

// An ink band: per plane, per row, a packed row of dots (the left pixel in
// the high bits), turned into dots per pixel and into RGB by InkToRgb.
bool InkBand(Reader& rd, PageRows& page, uint32_t first, uint32_t count, const DecodeOptions& options,
             std::string& error) {
  const int planes = PlanesOf(page.form), bits = BitsOf(page.form);
  const size_t rowBytes = (size_t(page.width) * size_t(bits) + 7) / 8;
  std::vector<std::vector<uint8_t>> packed(size_t(planes) * count);
  for (auto& row : packed)
    if (!ReadPackedRow(rd, rowBytes, row, error)) return error = "bad ink row: " + error, false;
  std::vector<std::vector<uint8_t>> dots(size_t(planes), std::vector<uint8_t>(page.width));
  InkRow ink;
  ink.page = page.index;
  ink.form = page.form;
  ink.width = page.width;
  for (const auto& d : dots) ink.dots.push_back(d.data());
  const int perByte = 8 / bits, mask = (1 << bits) - 1;
  for (uint32_t i = 0; i < count; ++i) {
    for (int k = 0; k < planes; ++k) {
      const uint8_t* src = packed[size_t(k) * count + i].data();
      for (uint32_t x = 0; x < page.width; ++x)
        dots[size_t(k)][x] = uint8_t(src[x / perByte] >> (8 - bits - bits * int(x % perByte)) & mask);
    }
    ink.row = first + i;
    if (options.inkRows) options.inkRows(ink);
    if (!options.pictures) continue;
    std::vector<uint8_t> rgb(size_t(page.width) * 3);
    uint8_t px[6];
    for (uint32_t x = 0; x < page.width; ++x) {
      for (int k = 0; k < planes; ++k) px[k] = dots[size_t(k)][x];
      InkToRgb(page.form, px, &rgb[size_t(x) * 3]);
    }
    page.rows.emplace_back(first + i, std::move(rgb));
  }
  return true;
}

bool KnownForm(uint16_t form) { return form >= kFormRgb && form <= kFormOneBit; }

// One document of the stream, from its header to its end-of-job mark;
// `inPage` tells, when it fails, whether the damage lies inside a sheet.
bool DecodeOne(Reader& rd, Document& doc, const DecodeOptions& options, std::string& error, bool& inPage) {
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
  PageRows page;
  inPage = false;
  while (rd.Has(2)) {
    const char tag[2] = {char(data[rd.pos]), char(data[rd.pos + 1])};
    rd.pos += 2;
    if (tag[0] == 'P' && tag[1] == 'G') {
      if (inPage || !rd.Has(8)) { error = "bad page header"; return false; }
      rd.U32();
      page = PageRows{};
      page.index = doc.pages.size();
      page.width = rd.U32();
      if (page.width == 0 || page.width > kMaxWidth) { error = "bad page width"; return false; }
      if (version == 2) {
        if (!rd.Has(2)) { error = "bad page header"; return false; }
        page.form = rd.U16();
        if (!KnownForm(page.form)) { error = "unknown page form"; return false; }
      }
      inPage = true;
    } else if (tag[0] == 'B' && tag[1] == 'D') {
      if (!inPage || !rd.Has(6)) { error = "band outside a page"; return false; }
      const uint32_t first = rd.U32();
      const uint32_t count = rd.U16();
      if (uint64_t(first) + count > kMaxRows) { error = "band beyond the page limit"; return false; }
      if (page.form != kFormRgb) {
        if (!InkBand(rd, page, first, count, options, error)) return false;
        continue;
      }
      for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> row;
        if (!ReadPackedRow(rd, size_t(page.width) * 3, row, error)) return false;
        if (options.pictures) page.rows.emplace_back(first + i, std::move(row));
      }
    } else if (tag[0] == 'E' && tag[1] == 'P') {
      if (!inPage || !rd.Has(4)) { error = "page end outside a page"; return false; }
      page.height = std::min(rd.U32(), kMaxRows);
      if (!Finish(page, doc, options)) { error = "no memory for the page"; return false; }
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
bool Decode(const uint8_t* data, size_t size, Document& doc, std::string& error, const DecodeOptions& options) {
  Reader rd{data, size};
  do {
    doc.complete = false;
    bool inPage = false;
    if (!DecodeOne(rd, doc, options, error, inPage)) {
      // Where the damage is: in which sheet, or after which, and at which byte.
      const size_t sheets = doc.pages.size();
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

}  // namespace kvdecode
