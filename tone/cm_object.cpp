// The colour-management object and its resource chain.
#include "tone/cm_object.h"

#include <cstring>
#include <new>

#include <windows.h>

#include "platform/base/kvendian.h"
#include "tone/cm_adjust.h"
#include "tone/tone_memory.h"
#include "tone/tone_status.h"

namespace kv::tone {
namespace {

// LoadTable enforces both limits. kMaxOutputs also sizes the stack buffers of BuildGreyTable and
// CmInterpolate, so it cannot be raised without regard to stack use.
constexpr int kMaxGrid = 64;
constexpr int kMaxOutputs = 16;
// Limits for embedded blocks whose size the caller could not give.
constexpr uint32_t kMaxParamBlock = 4096;
constexpr uint32_t kMaxParamOffset = 16u << 20;
constexpr size_t kMaxCalibList = 4096;

// The cast keeps the sign: bytes FF FE read as -2.
int16_t Be16(const uint8_t* p) { return static_cast<int16_t>(kv::LoadBE16(p)); }

template <typename T>
T* AllocRecord() {
  // The record is built by placement new in ToneAlloc memory, so it is released with ToneFree, and
  // no destructor runs.
  void* p = ToneAlloc(sizeof(T), true);
  return p ? new (p) T() : nullptr;
}

// Coordinates must rise strictly from 0 to 255. That puts each byte value inside some cell and
// keeps cell widths above zero, which the interpolation divides by.
bool StrictGrid(const uint8_t* c, int n) {
  if (n < 2 || n > kMaxGrid || c[0] != 0 || c[n - 1] != 255) return false;
  for (int i = 1; i < n; ++i) {
    if (c[i] <= c[i - 1]) return false;
  }
  return true;
}

// Cell of `v` on an axis: the smallest i >= 1 with coord[i] >= v.
int Cell(const uint8_t* coord, int n, int v) {
  // The result stays within 1 to n - 1, so both coord[i - 1] and coord[i] exist. With coordinates
  // 0, 128, 255, value 128 gives cell 1 and 129 gives cell 2.
  int i = 1;
  while (i < n - 1 && coord[i] < v) ++i;
  return i;
}

// The match value is a parameter because the two index lookups differ: the first passes the
// object's own value, the calibration lookup passes 0.
CmIndexQuery QueryOf(const CmObject& o, int32_t matchValue) {
  CmIndexQuery q;
  q.colorType = o.table.colorType;
  q.matchValue = matchValue;
  q.indexField4 = o.color.indexField4;
  q.indexField5 = o.table.indexField5;
  q.indexField6 = o.table.indexField6;
  q.indexField8 = o.color.indexField8;
  q.indexField9 = o.table.indexField9;
  q.planeOrder = o.table.planeOrder;
  return q;
}

// Parses an index text and selects a record; fills version and default.
int32_t SelectFromIndex(CmObject& o, const uint8_t* bytes, size_t length, int32_t matchValue, int32_t* lutResource,
                        int32_t* halftoneResource) {
  // The parsed index is a large temporary, so it comes from the heap and is freed on both
  // outcomes. Only the two resource numbers, the version and the list-3 default outlive it.
  CmIndex* index = static_cast<CmIndex*>(ToneAlloc(sizeof(CmIndex), true));
  if (!index) return kToneNoMemory;
  int32_t st = CmParseIndex(bytes, length, index);
  if (st == kToneOk) {
    o.indexVersion = static_cast<int16_t>(index->version);
    o.defaultList3 = static_cast<int16_t>(index->defaultList3);
    int found = CmSelectIndexRecord(*index, QueryOf(o, matchValue));
    *lutResource = found >= 0 ? index->records[found].lutResource : 0;
    *halftoneResource = found >= 0 ? index->records[found].halftoneResource : -1;
    // Number 0 covers both no matching record and a record that names no table.
    if (*lutResource == 0) st = kToneBadResource;
  }
  ToneFree(index);
  return st;
}

// The first entry with the tag wins, and at most 4096 entries are searched however large the count
// is.
const void* FindTag(const CmTagList* list, int32_t tag) {
  if (!list || list->count <= 0) return nullptr;
  for (int32_t i = 0; i < list->count && i < 4096; ++i) {
    if (list->tags[i].tag == tag) return list->tags[i].address;
  }
  return nullptr;
}

// Measurement count of the calibration string: the output count, less one
// above 7 outputs; 0 when calibration cannot take place.
int CalibChannels(const CmLut& lut) {
  int n = lut.outputCount > 7 ? lut.outputCount - 1 : lut.outputCount;
  return n > 0 && n <= 20 ? n : 0;
}

// Expects three fixed bytes, a key byte that is not checked here, n measurements from 30 to 70,
// then FE FF. With n = 4 the end marks sit at offsets 8 and 9. The checks run front to back and
// stop at the first mismatch, because the string carries no length.
bool ValidCalibString(const uint8_t* s, int n) {
  if (!s || n == 0) return false;
  if (s[0] != 0x43 || s[1] != 0x57 || s[2] != 0x3A) return false;
  for (int i = 0; i < n; ++i) {
    if (s[4 + i] < 30 || s[4 + i] > 70) return false;
  }
  return s[4 + n] == 0xFE && s[5 + n] == 0xFF;
}

// Scales a black value by the level weights (types 3 and 4 with the black
// curve flag); 64-bit and clamped. False for weights that divide by zero.
bool ScaleByLevelWeights(const CmLut& lut, int g, uint8_t* out) {
  // The divisor moves from the zero weight at g = 0 to the full weight at g = 255, along the
  // square of 255 - g. Weights are percentages: with both at 100 the divisor is 255 and g is
  // unchanged; with a full weight of 200, g = 255 has divisor 510 and becomes 128.
  int64_t h = static_cast<int64_t>(lut.levelFullWeight) * 255 +
              (static_cast<int64_t>(255 - g) * (255 - g) * (lut.levelZeroWeight - lut.levelFullWeight) + 1) / 255;
  int64_t i = h / 100;
  if (i <= 0) return false;
  int64_t v = (static_cast<int64_t>(g) * 255 + i / 2) / i;
  *out = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  return true;
}

// Three-axis grey diagonal from the black curve.
bool PrepareGreyDiagonal3(CmObject& o, const uint8_t* blackCurve) {
  CmLut& lut = *o.lut;
  const int n = lut.gridCount0, outs = lut.outputCount;
  for (int j = 0; j < n; ++j) {
    // Node (j, j, j) exists for each j because LoadTable demands equal counts on the three axes.
    // With 3 grid points and 4 outputs, node 1 starts at ((1 * 3 + 1) * 3 + 1) * 4 = 52.
    uint8_t* node = lut.table + ((static_cast<size_t>(j) * lut.gridCount1 + j) * lut.gridCount2 + j) * outs;
    // The other outputs are cleared first, so grey is printed with the black channel alone.
    std::memset(node, 0, outs);
    uint8_t g = blackCurve[j];
    if ((lut.tableType == 3 || lut.tableType == 4) && o.table.blackCurveFlag) {
      if (!ScaleByLevelWeights(lut, g, &g)) return false;
    }
    node[o.blackChannel] = g;
  }
  return true;
}

// Four-axis grey axis: the black channel along axis 3 through the inverse
// of the level-weight curve.
bool PrepareGreyDiagonal4(CmObject& o) {
  CmLut& lut = *o.lut;
  double w[256];
  for (int j = 0; j < 256; ++j) {
    int64_t h = static_cast<int64_t>(lut.levelFullWeight) * 255 +
                (static_cast<int64_t>(255 - j) * (255 - j) * (lut.levelZeroWeight - lut.levelFullWeight) + 1) / 255;
    int64_t v = h / 100;
    if (v <= 0) return false;
    w[j] = static_cast<double>(v);
  }
  // F is the forward curve, and w[k] is known to be positive here. With both weights at 200, w is
  // 510 and F(k) is k / 2.
  auto F = [&](int k) { return k * 255.0 / w[k]; };
  uint8_t inverse[256];
  inverse[0] = 0;
  int k = 0;
  // Finds for each t the first k with F(k) >= t and interpolates back towards k - 1. k is not
  // reset, since t only rises. If F(k) = k / 2, then t = 10 stops at k = 20 and gives 20, while t
  // = 128 and above run out of curve and give 255.
  for (int t = 1; t < 256; ++t) {
    while (k < 255 && F(k) < t) ++k;
    if (k >= 255) {
      inverse[t] = 255;
      continue;
    }
    double f = F(k), e = F(k - 1 < 0 ? 0 : k - 1);
    double v = f > e ? ((f - t) * (k - 1) + (t - e) * k) / (f - e) : k;
    inverse[t] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v));
  }
  const int outs = lut.outputCount;
  for (int l = 0; l < lut.gridCount3; ++l) {
    uint8_t* node = lut.table + static_cast<size_t>(l) * outs;  // node (0, 0, 0, l)
    uint8_t v = node[outs - 1];
    // The old last output is read before the node is changed, then looked up in the inverse; the
    // remaining outputs become 0.
    std::memset(node, 0, outs - 1);
    node[outs - 1] = inverse[v];
  }
  return true;
}

// Fills greyTable from the black channel of the finished table, so it has to run after the passes
// that change the table. LoadTable calls it once.
void BuildGreyTable(CmObject& o) {
  CmLut& lut = *o.lut;
  const int outs = lut.outputCount;
  if (lut.gridCount3 <= 1) {
    // The grey axis (i, i, i), a colour at a time: 256 colours need no
    // work block, so the table is made without asking for memory.
    uint8_t out[256 * kMaxOutputs];
    for (int i = 0; i < 256; ++i) CmInterpolate(lut, lut.table, i, i, i, out + i * outs);
    for (int i = 0; i < 256; ++i) {
      uint8_t v = out[i * outs + o.blackChannel];
      // Only input 255 may reach the extreme value. Elsewhere a 0 is raised to 1, or for type 0 a
      // 255 is lowered to 254.
      if (i != 255) {
        if (lut.tableType != 0 && v == 0) v = 1;
        if (lut.tableType == 0 && v == 255) v = 254;
      }
      lut.greyTable[i] = v;
    }
    return;
  }
  // Four axes: linear along axis 3 at the origin of the other three.
  const uint8_t* c3 = o.lut->spare0;  // axis-3 coordinates are kept here
  const int n3 = lut.gridCount3;
  // The axis runs opposite to the table index, hence 255 - i. Between coordinates 0 and 51 with
  // black values 0 and 102, i = 17 gives 102 * 17 / 51 = 34, stored at entry 238.
  for (int i = 0; i < 256; ++i) {
    int cell = Cell(c3, n3, i);
    int lo = c3[cell - 1], hi = c3[cell];
    int a = lut.table[static_cast<size_t>(cell - 1) * outs + o.blackChannel];
    int b = lut.table[static_cast<size_t>(cell) * outs + o.blackChannel];
    int width = hi - lo;
    int v = width > 0 ? (a * (hi - i) + b * (i - lo)) / width : a;
    lut.greyTable[255 - i] = static_cast<uint8_t>(v);
  }
}

// Orders 1 and 2 are three-byte pixels, with 2 reversing the channels. Order 7 has four bytes with
// the channels first; any other order, 0 included, has four bytes with the channels at 1 to 3.
void SetPixelLayout(CmObject& o, int32_t planeOrder) {
  static const int16_t kOffsets[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 2, 3}};
  const int16_t* offsets = kOffsets[2];
  int16_t stride = 4;
  if (planeOrder == 1) {
    offsets = kOffsets[0];
    stride = 3;
  } else if (planeOrder == 2) {
    offsets = kOffsets[1];
    stride = 3;
  } else if (planeOrder == 7) {
    offsets = kOffsets[0];
  }
  o.pixelStride = stride;
  for (int i = 0; i < 3; ++i) o.channelOffset[i] = offsets[i];
}

// The lookup-table resource (chain step 2).
int32_t LoadTable(CmObject& o, const uint8_t* r, size_t length, int32_t* next) {
  // Checks the header and block sizes before allocating, then fills the table, applies the passes
  // and decides whether calibration follows. Blocks already attached to the object are left there
  // on failure, so the caller must still call CmObjectDelete.
  CmLut& lut = *o.lut;
  const bool known = length != kUnknownLength;
  // The highest fixed header byte read below is r[76], hence 77 bytes even for a three-axis table,
  // which needs only 76.
  if (known && length < 77) return kToneBadResource;
  o.variant = r[15];
  const bool fourAxes = o.variant == 128;
  const uint32_t paramOffset = kv::LoadLE32(r + 16);
  const uint32_t paramSize = kv::LoadLE32(r + 20);
  int type = r[24];
  if (type == 2) type = 1;
  if (type > 4) return kToneBadResource;

  const int n0 = r[72], n1 = r[73], n2 = r[74];
  // Four-axis headers have one more count, which moves the output count from byte 75 to 76 and the
  // coordinates from 76 to 77.
  const int n3 = fourAxes ? r[75] : 1;
  const int outs = fourAxes ? r[76] : r[75];
  if (n0 != n1 || n0 != n2 || n0 < 2 || n0 > kMaxGrid || outs < 1 || outs > kMaxOutputs) return kToneBadResource;
  if (fourAxes && (n3 < 2 || n3 > kMaxGrid || n3 < n2)) return kToneBadResource;
  // Type 4 keeps black in output 5, so at least six outputs are needed.
  if (type == 4 && outs < 6) return kToneBadResource;
  const size_t coords = fourAxes ? 77 : 76;
  // Blocks lie back to back. For three axes of 9 points, 4 outputs and variant 51: coordinates at
  // 76, table at 103, black curve at 3019, override at 3028, tone table at 3064, end at 3320.
  const size_t tableAt = coords + 3u * n0 + (fourAxes ? n3 : 0);
  const size_t tableBytes = static_cast<size_t>(n0) * n1 * n2 * n3 * outs;
  size_t need = tableAt + tableBytes;
  const size_t blackAt = need;
  const size_t overrideAt = blackAt + (fourAxes ? 0 : n0);
  const size_t toneAt = overrideAt + ((o.variant == 50 || o.variant == 51) ? static_cast<size_t>(n0) * outs : 0);
  const size_t end = fourAxes ? need : toneAt + (o.variant == 51 ? 256 : 0);
  if (known && end > length) return kToneBadResource;
  // The offset is compared with the length before the subtraction, which therefore cannot wrap.
  if (paramSize && (paramSize > kMaxParamBlock || paramOffset > kMaxParamOffset ||
                    (known && (paramOffset > length || paramSize > length - paramOffset))))
    return kToneBadResource;

  // 1: numbers and variant.
  lut.lutResource = o.lutResource;
  lut.halftoneResource = o.halftoneResource;
  // 2: the halftone parameter block.
  if (paramSize) {
    lut.paramBlock = static_cast<uint8_t*>(ToneAlloc(paramSize, true));
    if (!lut.paramBlock) return kToneNoMemory;
    lut.paramBlockMemory = GlobalHandle(lut.paramBlock);
    std::memcpy(lut.paramBlock, r + paramOffset, paramSize);
  }
  // 3: header fields.
  lut.tableType = type;
  lut.outputCount = outs;
  for (int i = 0; i < 3; ++i) o.pull[i] = r[32 + i];
  o.pull[3] = r[35];
  // Shifts and reductions are signed bytes, so FF means -1; the pull values above stay as read.
  for (int i = 0; i < 4; ++i) o.shift[i] = static_cast<int8_t>(r[36 + i]);
  for (int i = 0; i < 3; ++i) o.reduction[i] = static_cast<int8_t>(r[42 + i]);
  // These header words are big-endian, unlike the little-endian parameter offset and size.
  lut.levelZeroWeight = Be16(r + 48);
  lut.levelFullWeight = Be16(r + 50);
  for (int i = 0; i < 3; ++i) lut.carried3[i] = Be16(r + 52 + 2 * i);
  for (int i = 0; i < 4; ++i) lut.carried4[i] = Be16(r + 64 + 2 * i);
  lut.gridCount0 = n0;
  lut.gridCount1 = n1;
  lut.gridCount2 = n2;
  lut.gridCount3 = n3;
  o.blackChannel = static_cast<int16_t>(type == 4 ? 5 : outs - 1);
  // When set, the table's own grey diagonal survives and step 5 is skipped; it is also a condition
  // for reading the override.
  lut.keepTableGrey = ((o.table.planeOrder != 0 && o.color.curveSwitch != 50) || o.color.colorMode == 1) ? 1 : 0;

  // 4: coordinates and the table.
  std::memcpy(lut.coord0, r + coords, n0);
  std::memcpy(lut.coord1, r + coords + n0, n1);
  if (fourAxes) {
    const uint8_t* axis3 = r + coords + n0 + n1 + n2;
    std::memcpy(lut.coord2, axis3, n2);
    std::memcpy(lut.spare0, axis3, n3);
    if (!StrictGrid(lut.spare0, n3)) return kToneBadResource;
  } else {
    std::memcpy(lut.coord2, r + coords + n0 + n1, n2);
  }
  if (!StrictGrid(lut.coord0, n0) || !StrictGrid(lut.coord1, n1) || !StrictGrid(lut.coord2, n2))
    return kToneBadResource;
  lut.table = static_cast<uint8_t*>(ToneAlloc(tableBytes, false));
  if (!lut.table) return kToneNoMemory;
  lut.tableBlock = GlobalHandle(lut.table);
  std::memcpy(lut.table, r + tableAt, tableBytes);
  // Allocated even when no override is read; overrideRead tells whether it was filled from the
  // resource.
  o.diagOverride = static_cast<uint8_t*>(ToneAlloc(static_cast<size_t>(n0) * outs, true));
  if (!o.diagOverride) return kToneNoMemory;

  // 5: the grey diagonal.
  if (!lut.keepTableGrey && (type == 1 || type == 3 || type == 4)) {
    // Runs before the adjustment passes and the grey table, so that both see the replaced
    // diagonal.
    bool ok = fourAxes ? PrepareGreyDiagonal4(o) : PrepareGreyDiagonal3(o, r + blackAt);
    if (!ok) return kToneBadResource;
  }
  // 6: the diagonal override and the tone table.
  if (!fourAxes && o.color.inkIndex == 2 && lut.keepTableGrey == 1 && (o.variant == 50 || o.variant == 51) &&
      o.color.colorMode == 0) {
    std::memcpy(o.diagOverride, r + overrideAt, static_cast<size_t>(n0) * outs);
    o.overrideRead = true;
  }
  if (!fourAxes && o.color.inkIndex == 2 && o.variant == 51) {
    std::memcpy(o.toneTable, r + toneAt, 256);
    o.hasToneTable = true;
  }
  // 7: hue and colour adjustment (three axes).
  int32_t st = kToneOk;
  if (!fourAxes) {
    // The hue pass comes first, and its failure stops the colour adjustment.
    if (o.color.inkIndex == 2) st = CmHuePass(o);
    if (st == kToneOk) st = CmColourAdjustPass(o);
    if (st != kToneOk) return st;
  }
  // 8: level weights.
  if (o.halftoneResource >= 300 && o.halftoneResource <= 399 && o.table.limitMode < 2 && o.table.colorType == 3) {
    st = CmLevelWeightPass(o);
    if (st != kToneOk) return st;
  }
  // 9, 10: grey table and pixel layout.
  BuildGreyTable(o);
  SetPixelLayout(o, o.table.planeOrder);

  // 11: calibration.
  const int channels = CalibChannels(lut);
  const uint8_t* calibString = static_cast<const uint8_t*>(FindTag(o.color.tagList, kTagCalibration));
  // Calibration is optional: without a valid string the chain ends here with success.
  if (!ValidCalibString(calibString, channels)) {
    *next = kNoMoreResources;
    return kToneOk;
  }
  CmCalibration* c = AllocRecord<CmCalibration>();
  if (!c) return kToneNoMemory;
  c->self = c;
  // These copies are put back into the object in step 5, before the second index lookup.
  c->color = o.color;
  c->table = o.table;
  c->step = 3;
  c->object = &o;
  c->channels = channels;
  for (int i = 0; i < channels; ++i) c->measured[i] = calibString[4 + i];
  // Starts as the identity map, so channels for which resource 980 gives no entry keep their own
  // number.
  for (int i = 0; i < 20; ++i) c->channelMap[i] = i;
  c->curves = static_cast<uint8_t*>(ToneAlloc(static_cast<size_t>(channels) * 256, true));
  if (!c->curves) {
    // The record is not yet attached to the object, so nothing else would free it.
    ToneFree(c);
    return kToneNoMemory;
  }
  o.calib = c;
  *next = 980;
  return kToneOk;
}

// Frees the curves before the record that points to them. Clearing the pointer makes a second call
// harmless, and `&& ok` comes last so the second free still runs after a failed one.
bool ReleaseCalibration(CmObject& o) {
  if (!o.calib) return true;
  bool ok = ToneFree(o.calib->curves);
  ok = ToneFree(o.calib) && ok;
  o.calib = nullptr;
  return ok;
}

// Resource 980: the channel map of the calibration string's key.
int32_t ReadChannelMap(CmObject& o, const uint8_t* r, size_t length) {
  CmCalibration& c = *o.calib;
  const uint8_t* calibString = static_cast<const uint8_t*>(FindTag(o.color.tagList, kTagCalibration));
  // The string is reached again through the caller's tag list, which must still be alive when
  // resource 980 arrives.
  const uint8_t key = calibString[3];
  const size_t limit = length == kUnknownLength ? kMaxCalibList : length;
  size_t pos = 0;
  const uint8_t* chosen = nullptr;
  size_t chosenLength = 0;
  // Each record is a key byte and its map, closed by FE; an FF where a record would start closes
  // the list. The bytes key, 2, 1, 0, FE, FF map channels 0, 1, 2 to 2, 1, 0. If the key occurs
  // more than once, the last record wins.
  while (pos < limit && r[pos] != 0xFF) {
    size_t start = pos;
    while (pos < limit && r[pos] != 0xFE) ++pos;
    if (pos >= limit) return kToneBadResource;
    size_t recordLength = pos - start;
    if (recordLength > 20) return kToneBadResource;
    if (recordLength && r[start] == key) {
      chosen = r + start + 1;
      chosenLength = recordLength - 1;
    }
    ++pos;
  }
  if (pos >= limit) return kToneBadResource;
  // Values are stored unchecked; step 6 tests their range before using them. Surplus entries are
  // dropped.
  for (size_t i = 0; i < chosenLength && static_cast<int>(i) < c.channels; ++i) c.channelMap[i] = chosen[i];
  return kToneOk;
}

// Rewrites the table in place, so a second run would apply the curves twice. Outputs beyond
// c.channels keep their values, such as the last of eight; greyTable, built earlier, is not
// touched.
int32_t ApplyCurves(CmObject& o) {
  CmLut& lut = *o.lut;
  CmCalibration& c = *o.calib;
  const size_t nodes = static_cast<size_t>(lut.gridCount0) * lut.gridCount1 * lut.gridCount2 * lut.gridCount3;
  const int outs = lut.outputCount;
  for (size_t n = 0; n < nodes; ++n) {
    uint8_t* node = lut.table + n * outs;
    for (int ch = 0; ch < c.channels; ++ch) node[ch] = c.curves[static_cast<size_t>(ch) * 256 + node[ch]];
  }
  return kToneOk;
}

// Takes one resource per call and names the next: 980 gives the channel map, 990 the nominal
// values, the block's 900 index a table number, and that last resource the curves. Each step
// advances only after its input was accepted.
int32_t CalibrationStep(CmObject& o, const uint8_t* r, size_t length, int32_t* next) {
  CmCalibration& c = *o.calib;
  switch (c.step) {
    case 3: {
      int32_t st = ReadChannelMap(o, r, length);
      if (st != kToneOk) return st;
      c.step = 4;
      *next = 990;
      return kToneOk;
    }
    case 4: {
      if (length == 0) return kToneBadResource;
      size_t at = 0;
      // A first byte outside 30 to 70 is the curve kind, and the values start at byte 1. Otherwise
      // it is already the first nominal value and the kind is 1.
      if (r[0] < 30 || r[0] > 70) {
        c.curveKind = r[0];
        at = 1;
      } else {
        c.curveKind = 1;
      }
      if (length != kUnknownLength && length < at + static_cast<size_t>(c.channels)) return kToneBadResource;
      for (int i = 0; i < c.channels; ++i) c.nominal[i] = r[at + i];
      c.step = 5;
      *next = o.thousandBlock + 900;
      return kToneOk;
    }
    case 5: {
      o.color = c.color;
      o.table = c.table;
      int32_t lutNumber = 0, halftone = -1;
      // Looks up with match value 0, and the halftone number found is not used.
      int32_t st = SelectFromIndex(o, r, length, 0, &lutNumber, &halftone);
      if (st != kToneOk) return st;
      c.step = 6;
      *next = lutNumber;
      return kToneOk;
    }
    case 6: {
      const bool kind2 = c.curveKind == 2;
      const int divisor = kind2 ? 1 : 2, offset = kind2 ? 32 : 30, lastCurve = kind2 ? 36 : 20,
                tolerance = kind2 ? 0 : 3;
      if (length != kUnknownLength && length < static_cast<size_t>(lastCurve + 1) * 256) return kToneBadResource;
      bool allClose = true;
      for (int i = 0; i < c.channels; ++i) {
        // Except for kind 2, differences of at most 2 on all channels count as no deviation. The
        // tolerance 0 of kind 2 can never be met, so its measurements always stand.
        int d = c.measured[i] - c.nominal[i];
        if (!(d < tolerance && -d < tolerance)) allClose = false;
      }
      if (allClose) {
        for (int i = 0; i < c.channels; ++i) c.measured[i] = c.nominal[i];
      }
      for (int i = 0; i < c.channels; ++i) {
        // No deviation picks the middle curve: (0 - 30 + 50) / 2 = 10 of 0 to 20, or 0 - 32 + 50 =
        // 18 of 0 to 36 for kind 2. A deviation of +6 with divisor 2 gives curve 13.
        int h = (c.measured[i] - c.nominal[i] - offset + 50) / divisor;
        if (h < 0) h = 0;
        if (h > lastCurve) h = lastCurve;
        int target = c.channelMap[i];
        if (target < 0 || target >= c.channels) continue;  // a map entry out of range is ignored
        std::memcpy(c.curves + static_cast<size_t>(target) * 256, r + static_cast<size_t>(h) * 256, 256);
      }
      ApplyCurves(o);
      *next = kNoMoreResources;
      return kToneOk;
    }
    default:
      return kToneBadResource;
  }
}

}  // namespace

// Finds the cell around the inputs and lets CmTetraSums weigh its corners. The inputs must lie in
// 0 to 255. `table` is separate from `lut`, so another table on the same grid can be read.
void CmInterpolate(const CmLut& lut, const uint8_t* table, int in0, int in1, int in2, uint8_t* out) {
  const int n0 = lut.gridCount0, n1 = lut.gridCount1, n2 = lut.gridCount2, outs = lut.outputCount;
  const int i0 = Cell(lut.coord0, n0, in0), i1 = Cell(lut.coord1, n1, in1), i2 = Cell(lut.coord2, n2, in2);
  const int lo0 = lut.coord0[i0 - 1], lo1 = lut.coord1[i1 - 1], lo2 = lut.coord2[i2 - 1];
  const int W = lut.coord0[i0] - lo0;
  const int w1 = lut.coord1[i1] - lo1, w2 = lut.coord2[i2] - lo2;
  const int fx = in0 - lo0;
  // Positions on axes 1 and 2 are rescaled to the cell width of axis 0, so all three compare
  // directly: 16 in a cell of width 64 becomes 8 when W is 32.
  const int fy = (in1 - lo1) * W / w1;
  const int fz = (in2 - lo2) * W / w2;
  const int cell[3] = {i0 - 1, i1 - 1, i2 - 1};
  int32_t sums[kMaxOutputs];
  // Guards the fixed array; `out` is left unwritten in that case.
  if (outs < 1 || outs > kMaxOutputs) return;
  CmTetraSums(lut, table, cell, fx, fy, fz, W, sums);
  for (int c = 0; c < outs; ++c) out[c] = static_cast<uint8_t>(sums[c] / W);
}

// Splits the cell into six tetrahedra by the order of fx, fy and fz. The path goes from the low
// corner to the high one, taking the axis with the largest fraction first. With W = 32 and
// fractions 20, 12, 4 the weights are 12, 8, 8 and 4. They add up to W, and dividing by it is left
// to the caller.
void CmTetraSums(const CmLut& lut, const uint8_t* table, const int cell[3], int fx, int fy, int fz, int W,
                 int32_t* sums) {
  const int n1 = lut.gridCount1, n2 = lut.gridCount2, outs = lut.outputCount;
  const size_t s0 = static_cast<size_t>(n1) * n2 * outs, s1 = static_cast<size_t>(n2) * outs, s2 = outs;
  const uint8_t* base = table + ((static_cast<size_t>(cell[0]) * n1 + cell[1]) * n2 + cell[2]) * outs;
  auto P = [&](int a, int b, int c) { return base + a * s0 + b * s1 + c * s2; };
  const uint8_t *pa, *pb, *pc = P(1, 1, 1);
  int wa, wb, wc, w0;
  // Ties may take either branch: the corner in which the branches differ then has weight 0.
  if (fx < fy) {
    if (fx < fz) {
      if (fy < fz) {
        w0 = W - fz; pa = P(0, 0, 1); wa = fz - fy; pb = P(0, 1, 1); wb = fy - fx; wc = fx;
      } else {
        w0 = W - fy; pa = P(0, 1, 0); wa = fy - fz; pb = P(0, 1, 1); wb = fz - fx; wc = fx;
      }
    } else {
      w0 = W - fy; pa = P(0, 1, 0); wa = fy - fx; pb = P(1, 1, 0); wb = fx - fz; wc = fz;
    }
  } else if (fx < fz) {
    w0 = W - fz; pa = P(0, 0, 1); wa = fz - fx; pb = P(1, 0, 1); wb = fx - fy; wc = fy;
  } else if (fy < fz) {
    w0 = W - fx; pa = P(1, 0, 0); wa = fx - fz; pb = P(1, 0, 1); wb = fz - fy; wc = fy;
  } else {
    w0 = W - fx; pa = P(1, 0, 0); wa = fx - fy; pb = P(1, 1, 0); wb = fy - fz; wc = fz;
  }
  for (int c = 0; c < outs; ++c) sums[c] = base[c] * w0 + pa[c] * wa + pb[c] * wb + pc[c] * wc;
}

int32_t CmObjectNew(const CmColorSettings* color, const CmTableSettings* table, int32_t* firstResource,
                    CmObject** out) {
  if (firstResource) *firstResource = 0;
  if (!color || !table || !firstResource || !out) return kToneNullPointer;
  *out = nullptr;
  CmObject* o = AllocRecord<CmObject>();
  if (!o) return kToneNoMemory;
  o->self = o;
  o->lut = AllocRecord<CmLut>();
  if (!o->lut) {
    ToneFree(o);
    return kToneNoMemory;
  }
  o->lut->recordBlock = GlobalHandle(o->lut);
  o->lut->halftoneResource = -1;
  // The settings are copied, so the changes below do not reach the caller. Memory they point to,
  // such as the tag list, remains the caller's.
  o->color = *color;
  o->table = *table;
  // Must precede the match value, which is derived from inkIndex: colour type 0 becomes 3 with ink
  // 2 and so matches 4.
  if (o->table.colorType == 0) {
    o->table.colorType = 3;
    o->color.inkIndex = 2;
  }
  o->matchValue = static_cast<int16_t>(o->color.inkIndex == 2 ? 4 : (o->color.inkIndex & 0xFFFF));
  if (o->color.colorMode == 1) o->matchValue = 4;
  // Overrides the value just derived. Clearing inkIndex also turns off the hue pass, the diagonal
  // override and the tone table in LoadTable.
  if (o->color.colorMode == 4) {
    o->matchValue = 0;
    o->color.inkIndex = 0;
  }
  o->step = 1;
  *out = o;
  return kToneOk;
}

// Feeds the chain: index text first, then the table, then the calibration resources. After each
// success the caller loads the resource in `*next`, until it is kNoMoreResources.
int32_t CmObjectSetResource(CmObject* o, const uint8_t* bytes, size_t length, int32_t* next) {
  if (!o || !next) return kToneNullPointer;
  if (!bytes) return kToneBadResource;
  int32_t st;
  switch (o->step) {
    case 1: {
      // The step moves on before the work is done, so a failed resource cannot be supplied again.
      o->step = 2;
      int32_t lutNumber = 0, halftone = -1;
      st = SelectFromIndex(*o, bytes, length, o->matchValue, &lutNumber, &halftone);
      if (st != kToneOk) return st;
      o->lutResource = lutNumber;
      o->halftoneResource = halftone;
      // Keeps the thousands of the table number: 3012 gives 3000, and calibration later asks for
      // index 3900.
      o->thousandBlock = lutNumber / 1000 * 1000;
      *next = lutNumber;
      return kToneOk;
    }
    case 2:
      o->step = 3;
      st = LoadTable(*o, bytes, length, next);
      return st;
    default:
      // The object's step stays at 3 from here on, and the calibration record keeps its own.
      // Without a record the chain has ended or failed.
      if (!o->calib) return kToneBadResource;
      st = CalibrationStep(*o, bytes, length, next);
      // The calibration data goes as soon as the chain ends or fails. A failed release is reported
      // only when the step itself succeeded.
      if (st != kToneOk || *next == kNoMoreResources) {
        if (!ReleaseCalibration(*o) && st == kToneOk) st = kToneFreeFailed;
      }
      return st;
  }
}

int32_t CmObjectDelete(CmObject* o) {
  if (!o) return kToneOk;
  // Blocks go before the records that point to them, and the object last. A failed free does not
  // stop the others; it only changes the result.
  bool ok = ReleaseCalibration(*o);
  if (o->lut) {
    ok = ToneFree(o->lut->table) && ok;
    ok = ToneFree(o->lut->paramBlock) && ok;
  }
  ok = ToneFree(o->diagOverride) && ok;
  ok = ToneFree(o->lut) && ok;
  ok = ToneFree(o) && ok;
  return ok ? kToneOk : kToneFreeFailed;
}

}  // namespace kv::tone
