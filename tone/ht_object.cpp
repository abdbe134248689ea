// The halftone object and its resource chain.
#include "tone/ht_object.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <windows.h>

#include "platform/base/kvendian.h"
#include "tone/ht_expand.h"
#include "tone/ht_photo.h"
#include "tone/ht_tables.h"
#include "tone/tone_memory.h"
#include "tone/tone_status.h"

namespace kv::tone {
namespace {

// Also the filler for unused list entries. StoreIdList loads at most 15 of the 16, so entry 15 of
// a stored list is this value.
constexpr uint16_t kIdEnd = 0xFFFF;

// The stored width, which HalftoneObjectNew makes one more than the caller's maxWidth. Buffer
// sizes and clearing ranges here are in these cells.
int32_t Width(const HalftoneObject& o) { return o.settings.maxWidth; }

// Fills a slot with a block the object owns. Whatever the slot held before is overwritten without
// being freed, so a slot may be filled only once. Blocks taken before a failure stay in their
// slots until HalftoneObjectDelete.
int32_t AllocSlot(HalftoneObject& o, int slot, size_t size, bool zero) {
  void* p = ToneAlloc(size, zero);
  if (!p) return kToneNoMemory;
  o.buffers[slot] = HtBuffer{size, p, true};
  return kToneOk;
}

// Error rows: one block for all when they fit in 64 KiB, else one each.
int32_t AllocErrorRows(HalftoneObject& o, int rows) {
  // A row has four bytes per cell plus kErrorSpare cells on both sides. With a stored width of
  // 1001 that is 4004 + 240 = 4244 bytes, so even 12 rows (50928 bytes) still share one block.
  const size_t rowBytes = static_cast<size_t>(Width(o)) * 4 + 2 * kErrorSpare * 4;
  o.errorRowCount = rows;
  if (rowBytes * rows <= 65535) {
    int32_t st = AllocSlot(o, kSlotErrorRows, rowBytes * rows, true);
    if (st != kToneOk) return st;
    uint8_t* base = static_cast<uint8_t*>(o.buffers[kSlotErrorRows].address);
    // The slot now gives the size of one row, not of the whole block. It stays the only owner; the
    // other rows point into its block and must not be freed on their own.
    o.buffers[kSlotErrorRows].size = rowBytes;
    for (int r = 1; r < rows; ++r) o.buffers[kSlotErrorRows + r] = HtBuffer{rowBytes, base + rowBytes * r, false};
    return kToneOk;
  }
  for (int r = 0; r < rows; ++r) {
    int32_t st = AllocSlot(o, kSlotErrorRows + r, rowBytes, true);
    if (st != kToneOk) return st;
  }
  return kToneOk;
}

// Kind of the primary table's halftone parameter block: 0 none, 1, 2, or
// -1 for anything else.
int32_t ParamKind(const CmLut& lut) {
  const uint8_t* p = lut.paramBlock;
  if (!p) return 0;
  // Without a memory handle to ask, the block is taken to hold 20 bytes, just enough for the kind
  // 2 test.
  size_t size = lut.paramBlockMemory ? GlobalSize(lut.paramBlockMemory) : 20;
  if (size >= 6 && p[0] == 4 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0xFE && p[5] == 0xFF) return 1;
  // Kind 2 needs all 20 bytes because later chain steps read 16-bit resource numbers at offsets 16
  // and 18.
  if (size >= 20 && p[0] == 4 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[8] == 0xFB && p[9] == 0x69 &&
      p[10] == 0xF7 && p[11] == 0xDC)
    return 2;
  return -1;
}

// Stores the identifier list; 768 without a terminator among the first 15.
int32_t StoreIdList(HalftoneObject& o, const uint8_t* b, size_t length) {
  // An odd last byte is ignored: 7 bytes give 3 entries. With an unknown length up to 15 entries
  // are read, stopping at the terminator.
  const size_t available = length == kUnknownLength ? 15 : std::min<size_t>(15, length / 2);
  for (int i = 0; i < 16; ++i) o.idList[i] = kIdEnd;
  for (size_t i = 0; i < available; ++i) {
    o.idList[i] = kv::LoadLE16(b + 2 * i);
    if (o.idList[i] == kIdEnd) return kToneOk;
  }
  // Entries loaded so far are wiped, so a list without a terminator leaves no usable identifiers
  // behind.
  for (int i = 0; i < 16; ++i) o.idList[i] = kIdEnd;
  return kToneBadResource;
}

// Looks up one list entry and writes `next` only on success. With the list 10, 0xFFFF, entry 0
// gives 10, and entry 2 fails because the terminator stands before it.
int32_t EntryResource(const HalftoneObject& o, int entry, int32_t* next) {
  // Entries after the terminator are not part of the list.
  for (int i = 0; i < entry; ++i) {
    if (o.idList[i] == kIdEnd) return kToneBadResource;
  }
  if (o.idList[entry] == kIdEnd) return kToneBadResource;
  *next = o.idList[entry];
  return kToneOk;
}

// Picks the list entry of the matrix from the shape of the resolution: 600x600 gives 1, 720x360
// gives 2, 2880x720 gives 3 and 360x720 gives 4. The test for 1440x720 must come first, since its
// 2:1 ratio would otherwise give 2. 64-bit values keep 4 * y from overflowing.
int MatrixEntry(const HalftoneSettings& s) {
  const int64_t x = s.xResolution, y = s.yResolution;
  if (x == 1440 && y == 720) return 3;
  if (x >= 4 * y) return 3;
  if (x == 2 * y || x > y) return 2;
  if (2 * x == y) return 4;
  return 1;
}

// The dither matrix: width and height from 1 to 256, the width a power of
// two (the kernels mask with width - 1).
int32_t StoreMatrix(HalftoneObject& o, const uint8_t* b, size_t length) {
  if (length != kUnknownLength && length < 4) return kToneBadResource;
  // A byte cannot hold 256, so 255 stands for it. A height of exactly 255 therefore cannot be
  // expressed.
  const int w = b[0] == 255 ? 256 : b[0];
  const int h = b[1] == 255 ? 256 : b[1];
  if (w == 0 || h == 0 || (w & (w - 1)) != 0) return kToneBadResource;
  // The cells follow a four-byte header and take two bytes each, so a 16 by 16 matrix needs 4 +
  // 512 = 516 bytes. With an unknown length the header alone decides how much is read.
  const size_t cells = static_cast<size_t>(w) * h;
  if (length != kUnknownLength && length < 4 + 2 * cells) return kToneBadResource;
  int32_t st = AllocSlot(o, kSlotMatrix, cells * 2, false);
  if (st != kToneOk) return st;
  uint16_t* m = static_cast<uint16_t*>(o.buffers[kSlotMatrix].address);
  for (size_t i = 0; i < cells; ++i) m[i] = kv::LoadLE16(b + 4 + 2 * i);
  // The dimensions are set only once the cells are in place. MatrixRow divides by the height,
  // which is zero until then.
  o.matrixWidth = w;
  o.matrixHeight = h;
  o.matrixCells = static_cast<int32_t>(cells);
  return kToneOk;
}

// Buffers 17 to 20 in one block: weights, thresholds (32-bit cells), grid
// pairs and the dot amounts.
constexpr size_t kWeightsBytes = 256 * 4, kThresholdBytes = 256 * 4, kPairBytes = 512;
int32_t AllocLevelTables(HalftoneObject& o, size_t dotBytes) {
  // The offsets in the block are 0 for the weights, 1024 for the thresholds, 2048 for the pairs
  // and 2560 for the dot amounts. The block comes zeroed.
  const size_t total = kWeightsBytes + kThresholdBytes + kPairBytes + dotBytes;
  int32_t st = AllocSlot(o, kSlotWeights, total, true);
  if (st != kToneOk) return st;
  uint8_t* base = static_cast<uint8_t*>(o.buffers[kSlotWeights].address);
  // As with the error rows, the first slot keeps the ownership but is cut to its own part, and the
  // slots after it only borrow.
  o.buffers[kSlotWeights].size = kWeightsBytes;
  o.buffers[kSlotThresholds] = HtBuffer{kThresholdBytes, base + kWeightsBytes, false};
  o.buffers[kSlotPairs] = HtBuffer{kPairBytes, base + kWeightsBytes + kThresholdBytes, false};
  // Without dot amounts the slot stays empty, as in the one-bit chain.
  if (dotBytes) o.buffers[kSlotDotAmounts] = HtBuffer{dotBytes, base + kWeightsBytes + kThresholdBytes + kPairBytes, false};
  return kToneOk;
}

// The kernels' working memory, once the chain is complete: none where they
// need none.
int32_t AllocKernelWork(HalftoneObject& o) {
  const size_t bytes = KernelWorkBytes(o);
  if (bytes == 0) return kToneOk;
  // KernelWork skips at most 63 bytes to reach the boundary, so the 63 extra bytes leave the full
  // amount asked for after it.
  const size_t size = bytes + kWorkAlign - 1;  // room to start at the alignment
  void* p = ToneAlloc(size, false);
  if (!p) return kToneNoMemory;
  o.work = HtBuffer{size, p, true};
  return kToneOk;
}

template <typename T>
T* Slot(HalftoneObject& o, int slot) {
  return static_cast<T*>(o.buffers[slot].address);
}

// False for a regridded record, whose tableBlock is null, so a record can go through regridding
// only once.
bool HasTable(const CmLut& lut) { return lut.tableBlock != nullptr && lut.table != nullptr; }

// Mode 3 and 6 chain.
int32_t TwoBitStep(HalftoneObject& o, int32_t step, const uint8_t* b, size_t length, int32_t* next) {
  switch (step) {
    case 0: {
      int32_t st = StoreIdList(o, b, length);
      if (st != kToneOk) return st;
      if ((st = EntryResource(o, 0, next)) != kToneOk) return st;
      o.paramKind = ParamKind(o.primaryLut);
      if (o.paramKind != 2) return kToneBadResource;
      if ((st = AllocErrorRows(o, 3)) != kToneOk) return st;
      // Splits the scale into a pixel repeat done before the kernel and a code the kernel handles
      // itself, so that expansion * (new code + 1) equals the old code + 1. Code 2 becomes
      // expansion 3 with code 0 (3 = 3 * 1); code 5 becomes expansion 3 with code 1 (6 = 3 * 2).
      int32_t& sc = o.settings.scaleCode;
      if (sc >= 2) {
        if (sc % 2 == 0) {
          o.expansion = sc + 1;
          sc = 0;
        } else {
          o.expansion = (sc + 1) / 2;
          sc = 1;
        }
        // One byte for each cell of the stored width, the destination of ExpandPixels in
        // HalftoneLines.
        st = AllocSlot(o, kSlotExpand1, static_cast<size_t>(Width(o)), false);
      }
      return st;
    }
    case 1: {
      // The bytes of this resource are not read. The step names the matrix that fits the
      // resolution and builds the jitter from the primary table's grey table.
      int32_t st = EntryResource(o, MatrixEntry(o.settings), next);
      if (st != kToneOk) return st;
      const int32_t p = JitterPeriod(o.primaryLut.greyTable);
      if (p < 0) return kToneBadResource;
      // The table has 1 + 2p + 256 entries of 16 bits: a period of 16 takes 289 entries, or 578
      // bytes.
      if ((st = AllocSlot(o, kSlotTable1, (1 + 2 * static_cast<size_t>(p) + 256) * 2, true)) != kToneOk) return st;
      BuildJitter(o.primaryLut.greyTable, p, Slot<uint16_t>(o, kSlotTable1));
      return kToneOk;
    }
    case 2: {
      *next = kNoMoreResources;
      int32_t st = StoreMatrix(o, b, length);
      if (st != kToneOk) return st;
      // Room for 1024 dot amounts of 16 bits, which the next step fills.
      if ((st = AllocLevelTables(o, 256 * 4 * 2)) != kToneOk) return st;
      BuildGridPairs(o.primaryLut.coord0, o.primaryLut.gridCount0, Slot<uint8_t>(o, kSlotPairs));
      st = ChooseSpreadLimits(SpreadKind::TwoBit, o.settings.xResolution, o.settings.yResolution, 0,
                              o.spreadLimits);
      if (st != kToneOk) return st;
      BuildWeights(false, 0, 0, Slot<int32_t>(o, kSlotWeights));
      // The parameter block names the dot-size table.
      const uint8_t* p = o.primaryLut.paramBlock;
      // The 16-bit field at offset 4 chooses between two resource numbers: 2 takes the one at
      // offset 18, anything else the one at 16. Step 0 accepted only kind 2, so the block is
      // present.
      const bool useSecond = kv::LoadLE16(p + 4) == 2;
      *next = kv::LoadLE16(p + (useSecond ? 18 : 16));
      // Must follow BuildWeights, whose result it reads.
      BuildThresholds(Slot<int32_t>(o, kSlotWeights), Slot<int32_t>(o, kSlotThresholds));
      return kToneOk;
    }
    case 3: {
      *next = kNoMoreResources;
      int32_t st = BuildDotAmounts(b, length, Slot<uint16_t>(o, kSlotDotAmounts));
      if (st != kToneOk) return st;
      // Works on the thresholds step 2 built, so it cannot run before them.
      ReplaceTwoBitThresholds(o.settings.xResolution, Slot<int32_t>(o, kSlotThresholds));
      if ((st = AllocKernelWork(o)) != kToneOk) return st;
      // Set last: HalftoneLines refuses the object until this is true, so a chain that failed part
      // way can never screen.
      o.complete = true;
      return kToneOk;
    }
    default:
      return kToneBadResource;
  }
}

constexpr int kColourGrid = 32;

// Regrids a record onto the grid resource into `slot`, and makes the record
// describe the new table.
int32_t RegridInto(HalftoneObject& o, CmLut& lut, int slot, const uint8_t* coords) {
  // Needs the record's original table, so this check also stops a second regridding.
  if (!HasTable(lut)) return kToneBadSettings;
  if (lut.outputCount != 6 || lut.gridCount3 > 1) return kToneBadResource;
  // 32 * 32 * 32 grid points with six bytes each make 196608 bytes.
  const size_t bytes = static_cast<size_t>(kColourGrid) * kColourGrid * kColourGrid * 6;
  int32_t st = AllocSlot(o, slot, bytes, false);
  if (st != kToneOk) return st;
  uint8_t* table = Slot<uint8_t>(o, slot);
  // Reads the old table through the record's old grid counts and coordinates, so it must run
  // before the assignments below replace them.
  RegridOneBitColour(lut, coords, kColourGrid, table);
  lut.gridCount0 = lut.gridCount1 = lut.gridCount2 = kColourGrid;
  lut.gridCount3 = 1;
  std::memcpy(lut.coord0, coords, kColourGrid);
  std::memcpy(lut.coord1, coords, kColourGrid);
  std::memcpy(lut.coord2, coords, kColourGrid);
  lut.table = table;
  // The new table belongs to the object's slot, not to the block the record came with.
  lut.tableBlock = nullptr;
  return kToneOk;
}

// True when the points run from 0 to 255 and each is greater than the one before, so no two
// neighbours coincide and no interval is empty. Needs n of at least 1.
bool StrictCoords(const uint8_t* c, int n) {
  if (c[0] != 0 || c[n - 1] != 255) return false;
  for (int i = 1; i < n; ++i) {
    if (c[i] <= c[i - 1]) return false;
  }
  return true;
}

// Mode 8 chain.
int32_t OneBitStep(HalftoneObject& o, int32_t step, const uint8_t* b, size_t length, int32_t* next) {
  const bool colour = o.settings.colorCode == 3;
  switch (step) {
    case 0: {
      if (o.settings.outputBits == 2) return kToneUnsupported;
      int32_t st = StoreIdList(o, b, length);
      if (st != kToneOk) return st;
      if ((st = EntryResource(o, 0, next)) != kToneOk) return st;
      // Colour keeps six error rows, the same number as the outputs RegridInto demands of its
      // tables; grey keeps one.
      return AllocErrorRows(o, colour ? 6 : 1);
    }
    case 1: {
      int32_t st = EntryResource(o, MatrixEntry(o.settings), next);
      if (st != kToneOk) return st;
      if (colour) {
        if (length != kUnknownLength && length < 2) return kToneBadResource;
        // The grid resource is a 16-bit count followed by one byte per point, 34 bytes for the 32
        // points accepted here.
        const int n = kv::LoadLE16(b);
        if (n != kColourGrid) return kToneBadResource;
        if (length != kUnknownLength && length < 2 + static_cast<size_t>(n)) return kToneBadResource;
        if (!StrictCoords(b + 2, n)) return kToneBadResource;
        uint8_t coords[kColourGrid];
        std::memcpy(coords, b + 2, n);
        if ((st = RegridInto(o, o.primaryLut, kSlotTable1, coords)) != kToneOk) return st;
        if (o.lutCount == 2) return RegridInto(o, o.secondaryLut, kSlotTable2, coords);
        // With a single table the secondary record becomes a copy of the regridded primary and
        // shares its table in kSlotTable1. The copy must come after the regridding, or it would
        // still describe the old grid.
        o.secondaryLut = o.primaryLut;
        return kToneOk;
      }
      const CmLut& lut = o.primaryLut;
      if (lut.gridCount3 > 1) return kToneBadResource;
      if ((st = AllocSlot(o, kSlotTable1, 256 * 2, true)) != kToneOk) return st;
      // Grey input reads no grid from the resource; its 256 levels of 16 bits come from the
      // primary record alone.
      BuildGreyLevels(lut, Slot<uint16_t>(o, kSlotTable1));
      return kToneOk;
    }
    case 2: {
      *next = kNoMoreResources;
      int32_t st = StoreMatrix(o, b, length);
      if (st != kToneOk) return st;
      if ((st = AllocLevelTables(o, 0)) != kToneOk) return st;
      // For colour, coord0 and gridCount0 already describe the 32-point grid that step 1 put into
      // the record, so the pairs match the regridded table.
      BuildGridPairs(o.primaryLut.coord0, o.primaryLut.gridCount0, Slot<uint8_t>(o, kSlotPairs));
      st = ChooseSpreadLimits(colour ? SpreadKind::Colour : SpreadKind::Grey, o.settings.xResolution,
                              o.settings.yResolution, o.primaryLut.levelZeroWeight, o.spreadLimits);
      if (st != kToneOk) return st;
      // The level weights count only for grey here: the first argument is true for grey and false
      // for colour, as it is in the two-bit and photo chains.
      BuildWeights(!colour, o.primaryLut.levelZeroWeight, o.primaryLut.levelFullWeight,
                   Slot<int32_t>(o, kSlotWeights));
      BuildThresholds(Slot<int32_t>(o, kSlotWeights), Slot<int32_t>(o, kSlotThresholds));
      if ((st = AllocKernelWork(o)) != kToneOk) return st;
      o.complete = true;
      return kToneOk;
    }
    default:
      return kToneBadResource;
  }
}

// Input bytes per pixel of a pixel type. Types not listed count as four bytes.
int32_t BytesPerPixel(int32_t pixelType) {
  switch (pixelType) {
    case 0: return 1;
    case 1: case 2: case 5: return 3;
    case 6: return 6;
    case 8: return 8;
    default: return 4;
  }
}

// Regrids a record onto the 64-point photo grid into `slot`.
int32_t RegridPhotoInto(HalftoneObject& o, CmLut& lut, int slot) {
  if (!HasTable(lut)) return kToneBadSettings;
  if (lut.gridCount3 > 1 || lut.outputCount < 1 || lut.outputCount > 16) return kToneBadResource;
  // The 262144 grid points take one byte per output, so six outputs need 1572864 bytes and the
  // limit of 16 needs 4 MiB.
  const size_t bytes = static_cast<size_t>(64) * 64 * 64 * lut.outputCount;
  int32_t st = AllocSlot(o, slot, bytes, false);
  if (st != kToneOk) return st;
  uint8_t* table = Slot<uint8_t>(o, slot);
  // As in RegridInto, the old grid must still be in the record while this reads it.
  RegridPhoto(lut, table);
  lut.gridCount0 = lut.gridCount1 = lut.gridCount2 = 64;
  lut.gridCount3 = 1;
  std::memcpy(lut.coord0, kPhotoGrid, 64);
  std::memcpy(lut.coord1, kPhotoGrid, 64);
  std::memcpy(lut.coord2, kPhotoGrid, 64);
  lut.table = table;
  lut.tableBlock = nullptr;
  return kToneOk;
}

// Mode 7 chain.
int32_t PhotoStep(HalftoneObject& o, int32_t step, const uint8_t* b, size_t length, int32_t* next) {
  HalftoneSettings& s = o.settings;
  switch (step) {
    case 0: {
      if (s.outputBits != 2) return kToneUnsupported;
      // Other scales are refused up front; 7 is turned into 3 with a repeat of 2 further down.
      if (s.scaleCode != 0 && s.scaleCode != 1 && s.scaleCode != 3 && s.scaleCode != -1 && s.scaleCode != 7)
        return kToneUnsupported;
      const size_t w = static_cast<size_t>(Width(o));
      // The line of 3s and the white line are sized for the largest pixel
      // layout (eight bytes).
      int32_t st = AllocSlot(o, kSlotPhotoThree, w * 8, false);
      if (st != kToneOk) return st;
      std::memset(o.buffers[kSlotPhotoThree].address, 3, w * 8);
      if ((st = AllocSlot(o, kSlotWhite, w * 8, false)) != kToneOk) return st;
      // White is FF FF FF 03 in the four-byte layout and six zero levels in
      // the six-byte one.
      uint8_t* white = Slot<uint8_t>(o, kSlotWhite);
      if (s.pixelType == 6 || s.pixelType == 8) {
        std::memset(white, 0, w * 8);
      } else {
        // Two four-byte groups per cell fill the whole w * 8 bytes.
        for (size_t i = 0; i < w * 2; ++i) {
          white[4 * i] = white[4 * i + 1] = white[4 * i + 2] = 0xFF;
          white[4 * i + 3] = 3;
        }
      }
      // The larger of two needs. The first rounds outputBits * 6 * w up to a multiple of 4: with w
      // = 1001 it is 12012, which already is one. The second is six strides of the photo scratch.
      const size_t scratch =
          std::max(static_cast<size_t>((s.outputBits * 6 * static_cast<int64_t>(w) - 1) / 4) * 4 + 4,
                   static_cast<size_t>(6) * PhotoScratchStride(Width(o)));
      if ((st = AllocSlot(o, kSlotScratch, scratch, true)) != kToneOk) return st;
      if ((st = StoreIdList(o, b, length)) != kToneOk) return st;
      if ((st = EntryResource(o, 0, next)) != kToneOk) return st;
      o.paramKind = ParamKind(o.primaryLut);
      if (o.paramKind != 2) return kToneBadResource;
      // Twelve rows take slots 3 to 14, all that lie before the matrix-side slots.
      if ((st = AllocErrorRows(o, 12)) != kToneOk) return st;
      // Eight output pixels per input pixel are split into a repeat of 2 and the code 3, since 2 *
      // (3 + 1) = 8. The two buffers each hold a line in the input's own pixel layout.
      if (s.scaleCode == 7) {
        o.expansion = 2;
        s.scaleCode = 3;
        const size_t bytes = static_cast<size_t>(BytesPerPixel(s.pixelType)) * w;
        if ((st = AllocSlot(o, kSlotExpand1, bytes, true)) != kToneOk) return st;
        if ((st = AllocSlot(o, kSlotExpand2, bytes, true)) != kToneOk) return st;
      }
      return kToneOk;
    }
    case 1: {
      // As in the two-bit chain, the resource's bytes are not read here; the step names the matrix
      // and moves the tables onto the photo grid.
      int32_t st = EntryResource(o, MatrixEntry(s), next);
      if (st != kToneOk) return st;
      if ((st = RegridPhotoInto(o, o.primaryLut, kSlotTable1)) != kToneOk) return st;
      if (o.lutCount == 2) return RegridPhotoInto(o, o.secondaryLut, kSlotTable2);
      o.secondaryLut = o.primaryLut;
      return kToneOk;
    }
    case 2: {
      *next = kNoMoreResources;
      int32_t st = StoreMatrix(o, b, length);
      if (st != kToneOk) return st;
      // 8192 bytes hold the two tables of 2048 16-bit entries that the last step fills.
      if ((st = AllocLevelTables(o, 8192)) != kToneOk) return st;
      // Uses the photo grid directly; step 1 gave the records the same 64 points.
      BuildGridPairs(kPhotoGrid, 64, Slot<uint8_t>(o, kSlotPairs));
      st = ChooseSpreadLimits(SpreadKind::Colour, s.xResolution, s.yResolution, 0, o.spreadLimits);
      if (st != kToneOk) return st;
      BuildWeights(false, 0, 0, Slot<int32_t>(o, kSlotWeights));
      *next = kv::LoadLE16(o.primaryLut.paramBlock + 16);
      // The level curve takes the threshold slot (16-bit entries).
      if (!BuildLevelCurve(s.xResolution, s.yResolution, Slot<uint16_t>(o, kSlotThresholds))) return kToneBadSettings;
      return kToneOk;
    }
    case 3: {
      *next = kNoMoreResources;
      int16_t* first = Slot<int16_t>(o, kSlotDotAmounts);
      // The second table starts 2048 entries, or 4096 bytes, after the first.
      int32_t st = BuildPhotoDotTables(b, length, s.pixelType, first, first + 2048);
      if (st != kToneOk) return st;
      if ((st = AllocKernelWork(o)) != kToneOk) return st;
      o.complete = true;
      return kToneOk;
    }
    default:
      return kToneBadResource;
  }
}

}  // namespace

// Checks the settings, picks the mode and names the first resource to load. The object cannot
// screen yet: the caller feeds resources to HalftoneObjectSetResource until the chain completes.
// `firstResource` may already be written when a later check fails, so only the status tells
// whether there is an object.
int32_t HalftoneObjectNew(const HalftoneSettings* s, const HalftoneLutPair* pair, int32_t flag,
                          int32_t* firstResource, HalftoneObject** out) {
  if (flag != 0) return kToneBadFlag;
  if (!s) return kToneBadSettings;
  if (!pair || !pair->primary || !firstResource || !out) return kToneNullPointer;
  if (s->version != 1 || (s->colorCode != 0 && s->colorCode != 3)) return kToneBadSettings;
  *out = nullptr;
  // Zeroed memory matters: the chain starts at step 0, the slots are empty and own nothing, and
  // the object is not complete.
  void* p = ToneAlloc(sizeof(HalftoneObject), true);
  if (!p) return kToneNoMemory;
  HalftoneObject* o = new (p) HalftoneObject();
  o->self = o;
  o->settings = *s;
  // Freeing the block alone is enough, because no slot has been filled while this function runs.
  auto fail = [&](int32_t st) {
    ToneFree(o);
    return st;
  };
  // Pixel type 0 and colour code 0 go together: either both are 0 or neither is.
  if ((s->pixelType == 0) != (s->colorCode == 0)) return fail(kToneBadSettings);
  // A table without data cannot be screened from.
  if (!HasTable(*pair->primary)) return fail(kToneBadSettings);
  // The stored width must leave room for the spare cells and byte counts.
  if (s->maxWidth < 0 || s->maxWidth >= (1 << 26)) return fail(kToneBadSettings);
  o->primaryLut = *pair->primary;
  *firstResource = o->primaryLut.halftoneResource;
  if (pair->secondary) {
    o->secondaryLut = *pair->secondary;
    o->lutCount = 2;
  } else {
    o->lutCount = 1;
  }
  // A caller's maximum of 1000 is stored as 1001. The limit tested above keeps this sum and the
  // row sizes within range.
  o->settings.maxWidth += 1;
  o->expansion = 1;
  o->twoBitWaveLimit = TwoBitWaveForm::Avx512;
  if (s->scaleCode == -1 && s->versionTag != kHalftoneVersionTag) return fail(kToneUnsupported);
  // The option counts only with scale code -1, which also requires the matching version tag; with
  // other codes it is taken as 0.
  const int32_t option = s->scaleCode == -1 ? s->option : 0;
  // Two-bit colour is the photo mode and ignores the option. Two-bit grey takes option 0 or 1, and
  // every other bit depth is one-bit output, which refuses option 1.
  if (s->outputBits == 2) {
    if (s->colorCode == 3) o->mode = HalftoneModePhoto;
    else if (option == 0) o->mode = HalftoneModeTwoBit;
    else if (option == 1) o->mode = HalftoneModeTwoBitReduced;
    else return fail(kToneUnsupported);
  } else {
    if (option == 1) return fail(kToneUnsupported);
    o->mode = HalftoneModeOneBit;
  }
  *out = o;
  return kToneOk;
}

// Runs the next step of the mode's chain and passes back the resource to load after it. The
// two-bit and photo chains take four steps and the one-bit chain three, in a fixed order, since
// later steps read what earlier ones stored.
int32_t HalftoneObjectSetResource(HalftoneObject* o, const uint8_t* bytes, size_t length, int32_t* next) {
  if (!o || !next) return kToneNullPointer;
  // The step is used up even when the call fails, so a failed step cannot be repeated and its
  // slots are never filled twice. The object must then be deleted and made anew.
  const int32_t step = o->step++;
  if (o->complete) return kToneBadResource;  // a step past the end of the chain
  if (!bytes) return kToneBadResource;
  switch (o->mode) {
    case HalftoneModeTwoBit:
    case HalftoneModeTwoBitReduced:
      return TwoBitStep(*o, step, bytes, length, next);
    case HalftoneModeOneBit:
      return OneBitStep(*o, step, bytes, length, next);
    case HalftoneModePhoto:
      return PhotoStep(*o, step, bytes, length, next);
    default:
      return kToneUnsupported;
  }
}

// Only one-bit grey lines need no working memory among the modes set here. The photo amount grows
// with the stored width.
size_t KernelWorkBytes(const HalftoneObject& o) {
  switch (o.mode) {
    case HalftoneModeTwoBit:
    case HalftoneModeTwoBitReduced: return TwoBitWaveWorkBytes();
    case HalftoneModeOneBit: return o.settings.colorCode == 3 ? ColourWaveWorkBytes() : 0;
    case HalftoneModePhoto: return PhotoWorkBytes(o.settings.maxWidth);
    default: return 0;
  }
}

// Frees the slots before the object, because the slots live inside it. Null counts as success.
int32_t HalftoneObjectDelete(HalftoneObject* o) {
  if (!o) return kToneOk;
  bool ok = true;
  for (HtBuffer& b : o->buffers) {
    // Borrowed slots, such as the rows inside a shared error block, are only emptied; their memory
    // goes with the owner. A failed free does not stop the others.
    if (b.owner && !ToneFree(b.address)) ok = false;
    b = HtBuffer{};
  }
  if (o->work.owner && !ToneFree(o->work.address)) ok = false;
  o->work = HtBuffer{};
  // The object's own block is kept after a failure. Its slots are already empty, so another call
  // would free just that block.
  if (!ok) return kToneFreeFailed;
  return ToneFree(o) ? kToneOk : kToneFreeFailed;
}

void ClearByContinuity(HalftoneObject& o, int rows, int32_t line, int32_t startX, int32_t count) {
  const int32_t w = Width(o);
  for (int r = 0; r < rows; ++r) {
    int32_t* row = ErrorRow(o, r);
    auto clear = [&](int32_t from, int32_t to) {  // cells from..to, inclusive
      // Clamping lets callers pass ranges that run off the line or are empty, such as 0 to -1 for
      // a start at 0.
      from = std::max(from, 0);
      to = std::min(to, w - 1);
      if (from <= to) std::memset(row + from, 0, static_cast<size_t>(to - from + 1) * 4);
    };
    // A further piece of the same line. lastEnd is the first cell past the previous piece, and
    // that cell is kept: after cells 0 to 99, a piece starting at 120 clears 101 to 119 and leaves
    // 100.
    if (line == o.lastLine) {
      clear(o.lastEnd + 1, startX - 1);
      continue;
    }
    // The next line keeps only the cells from startX up to lastEnd - 1. The sum is made in 64 bits
    // because lastLine may be the largest 32-bit value.
    if (static_cast<int64_t>(line) == static_cast<int64_t>(o.lastLine) + 1) {
      clear(0, startX - 1);
      clear(o.lastEnd, w - 1);
    } else {
      // After a jump to another line nothing carries over.
      clear(0, w - 1);
    }
    // The spare cells are never read; clearing them on every new line keeps
    // their sums bounded.
    std::memset(row - kErrorSpare, 0, kErrorSpare * 4);
    std::memset(row + w, 0, kErrorSpare * 4);
  }
  // Recorded after the loop, since every row is compared with the previous call's values.
  o.lastLine = line;
  o.lastEnd = startX + count;
}

// Needs startX of 0 or more, as a negative one would become a huge byte count. Unlike
// ClearByContinuity, neither this nor ClearRowsAfter updates lastLine and lastEnd.
void ClearRowsBefore(HalftoneObject& o, int rows, int32_t startX) {
  for (int r = 0; r < rows; ++r) {
    int32_t* row = ErrorRow(o, r);
    std::memset(row, 0, static_cast<size_t>(std::min(startX, Width(o))) * 4);
    std::memset(row - kErrorSpare, 0, kErrorSpare * 4);
  }
}

void ClearRowsAfter(HalftoneObject& o, int rows, int32_t end) {
  const int32_t w = Width(o);
  for (int r = 0; r < rows; ++r) {
    int32_t* row = ErrorRow(o, r);
    // `end` is the first cell past the line; when it equals the width only the spare cells are
    // left to clear.
    if (end < w) std::memset(row + end, 0, static_cast<size_t>(w - end) * 4);
    std::memset(row + w, 0, kErrorSpare * 4);
  }
}

// Screens lineCount lines, where inLines and outLines are arrays of line pointers. Modes other
// than photo first offer the whole call to a form that takes the lines together, and go line by
// line when it declines.
int32_t HalftoneLines(HalftoneObject* o, const void* inLines, void* outLines, int32_t planeStride,
                      int32_t startSlot, int32_t count, int32_t startX, int32_t lineCount, int32_t firstLine,
                      int32_t lastFlag) {
  if (!o) return kToneNullPointer;
  if (!o->complete) return kToneUnsupported;
  const HalftoneSettings& s = o->settings;
  const int64_t x = s.xResolution, y = s.yResolution;
  if (o->mode == HalftoneModeOneBit) {
    if (x == 2880 && y == 720) return kToneUnsupported;
    if (s.colorCode == 0 && lastFlag != 0) return kToneBadGreyArgument;
  }
  if (lineCount == 0) return kToneOk;
  // Photo calls leave here, so the checks below cover only the two-bit and one-bit modes.
  if (o->mode == HalftoneModePhoto) {
    return HalftonePhoto(*o, inLines, outLines, planeStride, startSlot, count, startX, lineCount, firstLine);
  }
  if (lineCount < 0) return kToneOk;
  // Added in 64 bits so that a large startX and count cannot wrap past the test.
  if (startX < 0 || count < 0 || static_cast<int64_t>(startX) + count > s.maxWidth) return kToneBeyondWidth;
  // A start slot is a pixel position within the first output byte: eight positions at one bit,
  // four at two bits.
  const int32_t maxSlot = o->mode == HalftoneModeOneBit ? 7 : 3;
  if (startSlot < 0 || startSlot > maxSlot) return kToneBadSettings;
  if (!inLines || !outLines) return kToneNullPointer;
  const uint8_t* const* in = static_cast<const uint8_t* const*>(inLines);
  uint8_t* const* out = static_cast<uint8_t* const*>(outLines);
  // All pointers are checked before any line is screened, so a null one leaves the output and
  // error rows untouched.
  for (int32_t i = 0; i < lineCount; ++i) {
    if (!in[i] || !out[i]) return kToneNullPointer;
  }
  // The exact resolutions are tested before the ratios, since 720x360 would otherwise match the
  // 2:1 case. A resolution that fits no case keeps Square.
  TwoBitKernel kernel = TwoBitKernel::Square;
  if (x == 2880 && y == 720) kernel = TwoBitKernel::K2880x720;
  else if (x == 720 && y == 360) kernel = TwoBitKernel::K720x360;
  else if (x == y) kernel = TwoBitKernel::Square;
  else if (x == 2 * y) kernel = TwoBitKernel::Wide;
  else if (2 * x == y) kernel = TwoBitKernel::Tall;
  // A false answer means nothing was screened, so the loop below can start from the first line.
  if ((o->mode == HalftoneModeTwoBit || o->mode == HalftoneModeTwoBitReduced) &&
      TwoBitLinesWavefront(*o, kernel, in, out, startSlot, count, startX, lineCount, firstLine))
    return kToneOk;
  if (o->mode == HalftoneModeOneBit && s.colorCode == 3 &&
      OneBitColourLinesWavefront(*o, in, out, planeStride, startSlot, count, startX, lineCount, firstLine))
    return kToneOk;
  for (int32_t i = 0; i < lineCount; ++i) {
    HtLine l{in[i], out[i], planeStride, startSlot, count, startX, static_cast<int32_t>(firstLine + int64_t{i})};
    switch (o->mode) {
      case HalftoneModeTwoBit:
      case HalftoneModeTwoBitReduced:
        if (o->expansion > 1) {
          // Each input pixel repeated `expansion` times; the kernel reads one
          // for every scaleCode + 1 output pixels, and a remainder repeats the
          // last pixel copied (white when none was).
          static constexpr uint8_t kWhite = 255;
          const int32_t per = s.scaleCode + 1;
          // With expansion 3 and a scale code of 1, per is 2. A count of 604 copies 604 / 6 = 100
          // pixels three times, giving 300, while the kernel reads (604 + 1) / 2 = 302, so the
          // last copied pixel fills the other two.
          l.in = ExpandPixels(l.in, count / (per * o->expansion), o->expansion, 1, &kWhite,
                              static_cast<size_t>((count + per - 1) / per), o->buffers[kSlotExpand1].size,
                              Slot<uint8_t>(*o, kSlotExpand1));
        }
        TwoBitLine(*o, kernel, l);
        break;
      case HalftoneModeOneBit:
        if (s.colorCode == 3) OneBitColourLine(*o, l);
        else OneBitGreyLine(*o, x == 1440 && y == 720, l);
        break;
      default:
        return kToneUnsupported;
    }
  }
  return kToneOk;
}

}  // namespace kv::tone
