/*
 * Builds test inputs in memory: binary lookup-table resources, index texts and the settings that
 * select a record from such a text. BuildLut writes a fixed header first and then appends each
 * section straight after the last, so the order of the appends is the layout itself. Whatever the
 * spec leaves empty is filled by formulas, with UniformCoords and NodeValue supplying the
 * coordinates and node bytes.
 */
#include "tone/tests/tone_fixture.h"

namespace kv::tone::test {

// n must be at least 2, because the spacing divides by n - 1. The division truncates: n = 3 gives
// 0, 127, 255.
std::vector<uint8_t> UniformCoords(int n) {
  std::vector<uint8_t> c(n);
  for (int i = 0; i < n; ++i) c[i] = static_cast<uint8_t>(i * 255 / (n - 1));
  return c;
}

uint8_t NodeValue(int i, int j, int k, int channel, int n) {
  // The sum wraps at 256: node (1, 1, 1) in channel 1 adds up to 257 and is stored as 1.
  return static_cast<uint8_t>((i * 37 + j * 71 + k * 113 + channel * 29 + i * j * 7) % 256);
}

std::vector<uint8_t> BuildLut(const LutSpec& s) {
  const bool four = s.n3 > 1;
  // The four-axis header is one byte longer, since n3 takes byte 75 and pushes the output count to
  // 76.
  const size_t coordsAt = four ? 77 : 76;
  std::vector<uint8_t> r(coordsAt, 0);
  r[15] = four ? 128 : s.variant;
  r[24] = s.tableType;
  for (int i = 0; i < 3; ++i) {
    r[32 + i] = s.pull[i];
    r[36 + i] = static_cast<uint8_t>(s.shift[i]);
    r[42 + i] = static_cast<uint8_t>(s.reduction[i]);
  }
  r[39] = static_cast<uint8_t>(s.shift[3]);
  // The weights are stored high byte first, so 300 becomes 1, 44. The block offset at byte 16 goes
  // low byte first.
  r[48] = static_cast<uint8_t>(s.levelZeroWeight >> 8);
  r[49] = static_cast<uint8_t>(s.levelZeroWeight);
  r[50] = static_cast<uint8_t>(s.levelFullWeight >> 8);
  r[51] = static_cast<uint8_t>(s.levelFullWeight);
  for (int i = 0; i < 7; ++i) {
    // Carried values: 52 + 2i for three, 64 + 2i for four.
    int at = i < 3 ? 52 + 2 * i : 64 + 2 * (i - 3);
    r[at] = 0;
    r[at + 1] = static_cast<uint8_t>(10 + i);
  }
  r[72] = r[73] = r[74] = static_cast<uint8_t>(s.n);
  if (four) {
    r[75] = static_cast<uint8_t>(s.n3);
    r[76] = static_cast<uint8_t>(s.outputs);
  } else {
    r[75] = static_cast<uint8_t>(s.outputs);
  }
  std::vector<uint8_t> c = s.coords.empty() ? UniformCoords(s.n) : s.coords;
  for (int axis = 0; axis < 3; ++axis) r.insert(r.end(), c.begin(), c.end());
  if (four) {
    std::vector<uint8_t> c3 = UniformCoords(s.n3);
    r.insert(r.end(), c3.begin(), c3.end());
  }
  const size_t nodes = static_cast<size_t>(s.n) * s.n * s.n * s.n3;
  if (!s.table.empty()) {
    r.insert(r.end(), s.table.begin(), s.table.end());
  } else {
    // The channel runs fastest and i slowest. Passing k + l makes a step on the fourth axis equal
    // to a step on the third.
    for (int i = 0; i < s.n; ++i)
      for (int j = 0; j < s.n; ++j)
        for (int k = 0; k < s.n; ++k)
          for (int l = 0; l < s.n3; ++l)
            for (int ch = 0; ch < s.outputs; ++ch) r.push_back(NodeValue(i, j, k + l, ch, s.n));
  }
  (void)nodes;
  if (!four) {
    if (!s.black.empty()) {
      r.insert(r.end(), s.black.begin(), s.black.end());
    } else {
      // The default curve falls: n = 3 gives 255, 128, 0.
      for (int j = 0; j < s.n; ++j) r.push_back(static_cast<uint8_t>(255 - j * 255 / (s.n - 1)));
    }
    if (s.variant == 50 || s.variant == 51) {
      for (int j = 0; j < s.n * s.outputs; ++j) r.push_back(static_cast<uint8_t>(200 - j));
    }
    if (s.variant == 51) {
      for (int v = 0; v < 256; ++v) r.push_back(static_cast<uint8_t>(v / 2));
    }
  }
  if (!s.paramBlock.empty()) {
    // The offset is the size before the append, so it must be read first. The length field is one
    // byte, which limits the block to 255 bytes.
    uint32_t at = static_cast<uint32_t>(r.size());
    r[16] = static_cast<uint8_t>(at);
    r[17] = static_cast<uint8_t>(at >> 8);
    r[18] = static_cast<uint8_t>(at >> 16);
    r[20] = static_cast<uint8_t>(s.paramBlock.size());
    r.insert(r.end(), s.paramBlock.begin(), s.paramBlock.end());
  }
  return r;
}

std::string BuildIndex(const std::string& versionLine, const std::vector<IndexRecord>& records,
                       const std::string& list1, const std::string& list2, const std::string& list3,
                       const std::string& defaultLine) {
  std::string t = "leading text\r\n" + versionLine + "\r\nLUT\tHT\tTYPE\tMEDIA\tF5\tF6\tINK\tF8\tF9\r\n";
  for (const IndexRecord& r : records) {
    t += std::to_string(r.lut) + "\t" + std::to_string(r.halftone) + "\t" + r.name3 + "\t" + r.name4 + "\t" +
         std::to_string(r.field5) + "\t" + std::to_string(r.field6) + "\t" + r.name7 + "\t" +
         std::to_string(r.field8) + "\t" + std::to_string(r.field9) + "\n";
  }
  t += "//end of records\n" + list1 + "\n" + list2 + "\r\n\r\n" + list3 + "\n" + defaultLine + "\n";
  return t;
}

void MatchingSettings(CmColorSettings* color, CmTableSettings* table) {
  color->indexField8 = 8;
  color->indexField4 = 1;
  color->inkIndex = 1;  // match value 1: the list's second ink
  color->curveSwitch = 50;
  table->colorType = 1;
  table->planeOrder = 3;
  table->indexField5 = 5;
  table->indexField6 = 6;
  table->indexField9 = 9;
  table->limitMode = 2;
}

}  // namespace kv::tone::test
