/*
 * Makes the byte blobs and lookup records a halftone object is built from, brings the object up
 * from them, and gives tests the means to compare two objects fed the same lines. FillLut and
 * Settings supply the inputs; MakeHtObject creates the object and RunChain feeds it resources by
 * the number it asks for. A comparing test can then draw a call's geometry, fill its lines,
 * perhaps randomise both objects' error rows, screen, and ask Differences what diverged. Random
 * data comes from the caller's generator or a fixed seed, so runs can be repeated.
 */
#include "tone/tests/ht_fixture.h"

#include <algorithm>
#include <cstring>
#include <random>

#include <windows.h>

#include "tone/tone_memory.h"
#include "tone/tone_status.h"

namespace kv::tone::test {

// The record owns both blocks, so hand it on by reference: a copy would hold the same two
// pointers.
LutRecord::~LutRecord() {
  ToneFree(lut.table);
  ToneFree(lut.paramBlock);
}

// Call it once per record, since the block pointers are overwritten without freeing earlier ones.
// n must be at least 2, as the axis spacing divides by n - 1.
void FillLut(LutRecord& r, int n, int outputs, const std::function<uint8_t(int, int, int, int)>& node,
             const std::function<uint8_t(int)>& grey, Param param, uint16_t dot16, uint16_t dot18,
             uint16_t subKind) {
  CmLut& l = r.lut;
  l.tableType = 1;
  l.outputCount = outputs;
  l.gridCount0 = l.gridCount1 = l.gridCount2 = n;
  l.gridCount3 = 1;
  l.levelZeroWeight = 100;
  l.levelFullWeight = 100;
  for (int i = 0; i < n; ++i) l.coord0[i] = l.coord1[i] = l.coord2[i] = static_cast<uint8_t>(i * 255 / (n - 1));
  const size_t bytes = static_cast<size_t>(n) * n * n * outputs;
  l.table = static_cast<uint8_t*>(ToneAlloc(bytes, true));
  l.tableBlock = GlobalHandle(l.table);
  // The channel varies fastest, then k, j and i. With n = 9 and 6 outputs, node (1, 2, 3) channel
  // 4 lands at ((1*9 + 2)*9 + 3)*6 + 4 = 616.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        for (int c = 0; c < outputs; ++c) l.table[((static_cast<size_t>(i) * n + j) * n + k) * outputs + c] = node(i, j, k, c);
  for (int v = 0; v < 256; ++v) l.greyTable[v] = grey(v);
  l.halftoneResource = 300;
  if (param == Param::None) return;
  // The braces list six bytes, while the parentheses ask for twenty zero bytes.
  Bytes p = param == Param::Kind1 ? Bytes{4, 0, 0, 0, 0xFE, 0xFF} : Bytes(20, 0);
  if (param == Param::Kind2) {
    p[0] = 4;
    p[4] = static_cast<uint8_t>(subKind);
    p[8] = 0xFB;
    p[9] = 0x69;
    p[10] = 0xF7;
    p[11] = 0xDC;
    // Both numbers go in low byte first: 320 becomes 0x40, 0x01. KernelResources files its dot
    // table under that same number.
    p[16] = static_cast<uint8_t>(dot16);
    p[17] = static_cast<uint8_t>(dot16 >> 8);
    p[18] = static_cast<uint8_t>(dot18);
    p[19] = static_cast<uint8_t>(dot18 >> 8);
  }
  l.paramBlock = static_cast<uint8_t*>(ToneAlloc(p.size(), true));
  l.paramBlockMemory = GlobalHandle(l.paramBlock);
  std::memcpy(l.paramBlock, p.data(), p.size());
}

HalftoneSettings Settings(int bits, int colorCode, int x, int y, int width, int scaleCode) {
  HalftoneSettings s{};
  s.version = 1;
  s.pixelType = colorCode ? 3 : 0;
  s.colorCode = colorCode;
  s.xResolution = x;
  s.yResolution = y;
  s.outputBits = bits;
  s.maxWidth = width - 1;
  s.scaleCode = scaleCode;
  if (scaleCode == -1) s.versionTag = kHalftoneVersionTag;
  return s;
}

// Nothing is appended, so a caller that wants the closing 0xFFFF puts it in the list.
Bytes IdList(const std::vector<uint16_t>& ids) {
  Bytes b;
  for (uint16_t id : ids) {
    b.push_back(static_cast<uint8_t>(id));
    b.push_back(static_cast<uint8_t>(id >> 8));
  }
  return b;
}

// The seed is fixed, so two matrices of one size are identical, as 311 to 314 are in
// KernelResources. At 256 x 256 the largest entry is 65535, which just fits 16 bits.
Bytes Matrix(int w, int h) {
  std::vector<uint16_t> v(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint16_t>(i);
  std::mt19937 rng(12345);
  std::shuffle(v.begin(), v.end(), rng);
  // A side of 256 does not fit a byte and is written as 255.
  Bytes b = {static_cast<uint8_t>(w == 256 ? 255 : w), static_cast<uint8_t>(h == 256 ? 255 : h), 0, 0};
  for (uint16_t e : v) {
    b.push_back(static_cast<uint8_t>(e));
    b.push_back(static_cast<uint8_t>(e >> 8));
  }
  return b;
}

Bytes DotTable(int levels, const std::function<void(int, uint8_t*)>& amounts) {
  // A 32-byte head, three bytes per level and ten zero bytes at the end: 256 levels give 810
  // bytes, stored below as 0x2A, 0x03, 0, 0.
  Bytes b(32 + 3 * levels + 10, 0);
  const uint32_t total = static_cast<uint32_t>(b.size());
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(total >> (8 * i));
  b[4] = 0xFB;
  b[5] = 0x69;
  b[6] = 0xF7;
  b[7] = 0xDC;
  b[16] = 3;
  b[18] = static_cast<uint8_t>(levels);
  b[19] = static_cast<uint8_t>(levels >> 8);
  for (int i = 0; i < levels; ++i) amounts(i, &b[32 + 3 * i]);
  return b;
}

Bytes Grid(int n) {
  Bytes b = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(i * 255 / (n - 1)));
  return b;
}

// The ramps meet at the joins: t = 85 gives (170, 0, 0), t = 170 gives (0, 170, 0) and t = 255
// gives (0, 0, 255). Beyond 255 the last product no longer fits a byte.
void TestAmounts(int t, uint8_t* sml) {
  if (t < 85) {
    sml[0] = static_cast<uint8_t>(2 * t);
    sml[1] = sml[2] = 0;
  } else if (t < 170) {
    sml[0] = static_cast<uint8_t>(170 - 2 * (t - 85));
    sml[1] = static_cast<uint8_t>(2 * (t - 85));
    sml[2] = 0;
  } else {
    sml[0] = 0;
    sml[1] = static_cast<uint8_t>(170 - 2 * (t - 170));
    sml[2] = static_cast<uint8_t>(3 * (t - 170));
  }
}

int32_t RunChain(HalftoneObject* o, int32_t first, const std::map<int32_t, Bytes>& resources,
                 std::vector<int32_t>* numbers) {
  int32_t next = first;
  int32_t st = kToneOk;
  // The guard ends a chain that keeps asking after 16 resources.
  for (int guard = 0; st == kToneOk && next != kNoMoreResources && guard < 16; ++guard) {
    if (numbers) numbers->push_back(next);
    auto it = resources.find(next);
    // A missing resource shows its number in the status: 320 gives -1320. It has already been
    // added to numbers.
    if (it == resources.end()) return -1000 - next;
    st = HalftoneObjectSetResource(o, it->second.data(), it->second.size(), &next);
  }
  return st;
}

std::map<int32_t, Bytes> KernelResources() {
  std::map<int32_t, Bytes> r;
  r[300] = IdList({301, 311, 312, 313, 314, 0xFFFF});
  r[301] = Grid(32);
  for (int e = 311; e <= 314; ++e) r[e] = Matrix(64, 64);
  r[320] = DotTable(256, [](int t, uint8_t* a) { TestAmounts(t, a); });
  return r;
}

HtObject MakeHtObject(const HalftoneSettings& s, const CmLut* primary, const CmLut* secondary,
                      const std::map<int32_t, Bytes>& resources) {
  HalftoneLutPair pair{primary, secondary};
  HalftoneObject* o = nullptr;
  int32_t first = 0;
  if (HalftoneObjectNew(&s, &pair, 0, &first, &o) != kToneOk) return nullptr;
  // Ownership is taken before the chain runs, so a failing chain still deletes the object.
  HtObject object(o);
  if (RunChain(o, first, resources) != kToneOk) return nullptr;
  return object;
}

// Rows are laid end to end, each starting kErrorSpare cells before the pointer ErrorRow gives.
// SetErrorCells relies on the same row length and order.
std::vector<int32_t> ErrorCells(HalftoneObject& o) {
  std::vector<int32_t> v;
  const int32_t w = o.settings.maxWidth + 2 * kErrorSpare;
  for (int r = 0; r < o.errorRowCount; ++r) {
    const int32_t* row = ErrorRow(o, r) - kErrorSpare;
    v.insert(v.end(), row, row + w);
  }
  return v;
}

void SetErrorCells(HalftoneObject& o, const std::vector<int32_t>& cells) {
  const int32_t w = o.settings.maxWidth + 2 * kErrorSpare;
  for (int r = 0; r < o.errorRowCount; ++r)
    std::copy_n(cells.begin() + static_cast<ptrdiff_t>(r) * w, w, ErrorRow(o, r) - kErrorSpare);
}

void ShiftedColourRecord(LutRecord& r, int shift) {
  FillLut(r, 9, 6,
          [shift](int i, int j, int k, int c) {
            const int v[3] = {i, j, k};
            // The mask wraps the offset: channel value 4 for ink 1 gives 255 - 127 + 37 = 165, but
            // value 0 gives 292, kept as 36.
            return static_cast<uint8_t>((255 - v[(c + shift) % 3] * 255 / 8 + 37 * c) & 0xFF);
          },
          [](int v) { return static_cast<uint8_t>(255 - v); }, Param::Kind1, 0, 0);
}

RandomCall DrawCall(std::mt19937& rng, int32_t width, int slots, int maxLines, int32_t* line) {
  RandomCall c{};
  switch (rng() % 4) {
    case 0: c.count = static_cast<int32_t>(rng() % 9); break;
    case 1: c.count = static_cast<int32_t>(rng() % 500) | 1; break;
    case 2: c.count = width; break;
    default: c.count = static_cast<int32_t>(rng() % (width + 1)); break;
  }
  c.count = std::min(c.count, width);
  c.startX = c.count == width ? 0 : static_cast<int32_t>(rng() % (width - c.count + 1));
  c.startSlot = static_cast<int32_t>(rng() % slots);
  // The 16 and the 2 to 6 ignore maxLines, so buffers need room for at least 16 lines.
  c.lines = rng() % 3 == 0 ? 1 + static_cast<int>(rng() % maxLines) : rng() % 2 ? 16 : 2 + rng() % 5;
  // The step does not count c.lines: a call follows on from several lines only if the caller has
  // left *line at the last of them.
  const uint32_t step = rng() % 8;
  *line += step < 5 ? 1 : step < 7 ? 0 : 3;
  return c;
}

CallLines FillCallLines(std::mt19937& rng, std::vector<uint8_t>& picture, size_t inBytes, std::vector<uint8_t>& a,
                        std::vector<uint8_t>& b, size_t outBytes, int lines,
                        const std::function<void(std::mt19937&, uint8_t*)>& fill) {
  if (rng() % 4 == 0) {
    fill(rng, picture.data());
    for (int i = 1; i < lines; ++i) std::copy_n(picture.data(), inBytes, picture.data() + i * inBytes);
  } else {
    for (int i = 0; i < lines; ++i) fill(rng, picture.data() + i * inBytes);
  }
  // Both buffers are filled whole, gaps between lines included, so a stray write there shows up in
  // a comparison too. b must be at least as long as a.
  for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<uint8_t>(rng());
  CallLines l{std::vector<const uint8_t*>(lines), std::vector<uint8_t*>(lines), std::vector<uint8_t*>(lines)};
  for (int i = 0; i < lines; ++i) {
    l.in[i] = picture.data() + i * inBytes;
    l.a[i] = a.data() + i * outBytes;
    l.b[i] = b.data() + i * outBytes;
  }
  return l;
}

void MaybeRandomErrorRows(std::mt19937& rng, HalftoneObject& a, HalftoneObject& b, int32_t limit) {
  if (rng() % 8 != 0) return;
  std::vector<int32_t> cells = ErrorCells(a);
  // With limit 100 the remainder runs from 0 to 200, giving cells from -100 to 100.
  for (int32_t& e : cells) e = static_cast<int32_t>(rng() % (2 * static_cast<uint32_t>(limit) + 1)) - limit;
  SetErrorCells(a, cells);
  SetErrorCells(b, cells);
}

// Only the first differing byte and cell are named. Both outputs must have the same length, and
// both objects the same rows and width. Dividing the cell index by ErrorCells' row length gives
// the row.
std::string Differences(HalftoneObject& together, HalftoneObject& alone, const Bytes& outA, const Bytes& outB) {
  std::string d;
  if (outA != outB) {
    const auto at = std::mismatch(outA.begin(), outA.end(), outB.begin()).first - outA.begin();
    d += "output byte " + std::to_string(at) + "; ";
  }
  const std::vector<int32_t> a = ErrorCells(together), b = ErrorCells(alone);
  if (a != b) d += "error cell " + std::to_string(std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin()) + "; ";
  if (together.lastLine != alone.lastLine) d += "last line; ";
  if (together.lastEnd != alone.lastEnd) d += "last end; ";
  return d;
}

}  // namespace kv::tone::test
