// The halftone object: settings, the resource chain that loads its
// matrices and tables, and the screening of raster lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contracts/kvtone.h"
#include "platform/base/kvbase.h"

namespace kv::tone {

// Buffer slots.
enum HtSlot : int {
  kSlotPhotoThree = 0,
  kSlotTable1 = 1,  // jitter, grey levels or the regridded primary table
  kSlotTable2 = 2,  // the regridded secondary table
  kSlotErrorRows = 3,  // 3 to 14
  kSlotMatrix = 15,
  kSlotWeights = 17,
  kSlotThresholds = 18,
  kSlotPairs = 19,
  kSlotDotAmounts = 20,
  kSlotExpand1 = 21,
  kSlotExpand2 = 22,
  kSlotWhite = 23,
  kSlotScratch = 26,
  kSlotCount = 27,
};
constexpr int kErrorSpare = 30;  // cells before and after a line

struct HtBuffer {
  size_t size;
  void* address;
  bool owner;  // this slot holds the start of its memory block
};

// The photo kernel's forms: the fast one (the lanes form where the
// processor has the vectors for it, else ink by ink), ink by ink, the
// twelve screens in vector lanes (ink by ink where the processor lacks the
// vectors), or the reference form they all match byte for byte. Calls
// through the Halftone entry take the fast form; the others are there for
// the tests and benchmarks that hold the forms to each other.
enum class PhotoForm : int32_t { kFast, kByInk, kLanes, kReference };

// The two-bit kernels' lines-together forms, narrowest first: none (line
// by line), 256-bit registers (AVX2), 512-bit ones (AVX-512).
enum class TwoBitWaveForm : int32_t { None, Avx2, Avx512 };

struct HalftoneObject {
  HalftoneObject* self;  // the record's own block (the handle)
  HalftoneSettings settings;  // maxWidth is the stored width (one more)
  uint16_t idList[16];
  int32_t lutCount;
  CmLut primaryLut;
  CmLut secondaryLut;
  HtBuffer buffers[kSlotCount];
  int32_t lastLine;
  int32_t lastEnd;
  int32_t step;
  int32_t matrixWidth;
  int32_t matrixHeight;
  int32_t matrixCells;
  int32_t spreadLimits[4];
  int32_t paramKind;
  int32_t expansion;
  int32_t mode;
  void* photo[3];
  bool complete;  // the chain has answered -1
  int32_t errorRowCount;
  // The kernels' working memory beyond the buffers above (the rings and
  // staging of the forms that screen several lines together, the photo
  // forms' records of a call), allocated with the object's other buffers
  // when its chain completes and sized to its width, so that no call
  // allocates; empty where the mode's kernels need none on this processor.
  HtBuffer work;
  // The widest two-bit lines-together form the object's calls may run
  // (Avx512, all of them, from HalftoneObjectNew).
  TwoBitWaveForm twoBitWaveLimit;
};

int32_t HalftoneObjectNew(const HalftoneSettings* settings, const HalftoneLutPair* pair, int32_t flag,
                          int32_t* firstResource, HalftoneObject** out);
// One step of the chain with a resource of `length` bytes (kUnknownLength
// when the caller cannot tell).
int32_t HalftoneObjectSetResource(HalftoneObject* object, const uint8_t* bytes, size_t length, int32_t* next);
int32_t HalftoneObjectDelete(HalftoneObject* object);

int32_t HalftoneLines(HalftoneObject* object, const void* inLines, void* outLines, int32_t planeStride,
                      int32_t startSlot, int32_t count, int32_t startX, int32_t lineCount, int32_t firstLine,
                      int32_t lastFlag);

// Error row `r` of the object, at output position 0.
inline int32_t* ErrorRow(HalftoneObject& o, int r) {
  return static_cast<int32_t*>(o.buffers[kSlotErrorRows + r].address) + kErrorSpare;
}

// The kernels' working memory at a 64-byte boundary, and the bytes there;
// null (0) when the object has none.
constexpr size_t kWorkAlign = 64;
inline void* KernelWork(const HalftoneObject& o, size_t* bytes) {
  const auto p = reinterpret_cast<uintptr_t>(o.work.address);
  const uintptr_t aligned = (p + kWorkAlign - 1) & ~uintptr_t{kWorkAlign - 1};
  *bytes = p && o.work.size >= aligned - p ? o.work.size - (aligned - p) : 0;
  return p ? reinterpret_cast<void*>(aligned) : nullptr;
}
// The bytes of working memory the object's kernels ask for (the lines-
// together forms' and the photo forms'; 0 for none), sized to its width.
size_t KernelWorkBytes(const HalftoneObject& o);

// Line continuity of the error rows (the two-bit and one-bit colour
// kernels): clears what the previous call on this or the previous line
// does not carry over, then records this call.
void ClearByContinuity(HalftoneObject& o, int rows, int32_t line, int32_t startX, int32_t count);
// Its halves for a line that follows the line above it, as the kernels that
// screen several lines together clear the first `rows` error rows: the
// cells before the start and after the end, each with its spare cells.
void ClearRowsBefore(HalftoneObject& o, int rows, int32_t startX);
void ClearRowsAfter(HalftoneObject& o, int rows, int32_t end);

// The kernels. Each screens one line; the bounds and start slot are checked
// by the caller.
struct HtLine {
  const uint8_t* in;
  uint8_t* out;
  int32_t planeStride;
  int32_t startSlot;
  int32_t count;
  int32_t startX;
  int32_t line;
};
enum class TwoBitKernel { Square, Tall, Wide, K720x360, K2880x720 };
void TwoBitLine(HalftoneObject& o, TwoBitKernel kernel, const HtLine& l);
void OneBitGreyLine(HalftoneObject& o, bool k1440, const HtLine& l);
void OneBitColourLine(HalftoneObject& o, const HtLine& l);

// The one-bit colour kernel's plain form, which the vector form matches to
// the bit (output and error rows); OneBitColourLine runs the vector form
// where VectorKernels() says the processor has it.
void OneBitColourLineReference(HalftoneObject& o, const HtLine& l);
bool VectorKernels();
void OneBitColourLineVector(HalftoneObject& o, const HtLine& l);
// The same built for processors with AVX-512 (VectorKernels512() says so).
bool VectorKernels512();
void OneBitColourLineVector512(HalftoneObject& o, const HtLine& l);

// The two-bit kernels on the lines of one call together (ht_twobit_wave.h),
// where the processor has the vectors for it: the same bits and error rows
// as TwoBitLine line by line. False when it cannot take the call (then
// nothing was screened). It runs the widest form the processor has, at
// most the object's limit (all of them until LimitTwoBitWaveForm narrows
// it, as tests and benchmarks do to hold the forms to each other).
bool TwoBitWaveFormPresent(TwoBitWaveForm form);
void LimitTwoBitWaveForm(HalftoneObject& o, TwoBitWaveForm widest);
TwoBitWaveForm TwoBitWaveFormInUse(const HalftoneObject& o);
bool TwoBitLinesWavefront(HalftoneObject& o, TwoBitKernel kernel, const uint8_t* const* in, uint8_t* const* out,
                          int32_t startSlot, int32_t count, int32_t startX, int32_t lineCount, int32_t firstLine);
// The forms themselves: 512-bit registers (AVX-512 F, BW, DQ, VL) and
// 256-bit ones (AVX2).
bool TwoBitLinesWavefront512(HalftoneObject& o, TwoBitKernel kernel, const uint8_t* const* in, uint8_t* const* out,
                             int32_t startSlot, int32_t count, int32_t startX, int32_t lineCount, int32_t firstLine);
bool TwoBitLinesWavefront256(HalftoneObject& o, TwoBitKernel kernel, const uint8_t* const* in, uint8_t* const* out,
                             int32_t startSlot, int32_t count, int32_t startX, int32_t lineCount, int32_t firstLine);
// The working memory their groups of lines take (the largest of any
// kernel's): of the forms the processor has, the largest; of each form.
size_t TwoBitWaveWorkBytes();
size_t TwoBitWaveWorkBytes512();
size_t TwoBitWaveWorkBytes256();

// The one-bit colour kernel on the lines of one call together
// (ht_colour_wavefront.cpp), where the processor has the vectors for it:
// the same bits and error rows as OneBitColourLine line by line. False
// when it cannot take the call (then nothing was screened). It runs the
// form in 512-bit registers where ColourWavefrontKernels512() says the
// processor has it, else the one in 256-bit registers where
// ColourWavefrontKernels256() does.
bool OneBitColourLinesWavefront(HalftoneObject& o, const uint8_t* const* in, uint8_t* const* out, int32_t planeStride,
                                int32_t startSlot, int32_t count, int32_t startX, int32_t lineCount,
                                int32_t firstLine);
// The working memory its groups of lines take where the processor has one
// of its forms (0 where it has none).
size_t ColourWaveWorkBytes();
bool ColourWavefrontKernels512();
bool OneBitColourLinesWavefront512(HalftoneObject& o, const uint8_t* const* in, uint8_t* const* out,
                                   int32_t planeStride, int32_t startSlot, int32_t count, int32_t startX,
                                   int32_t lineCount, int32_t firstLine);
bool ColourWavefrontKernels256();
bool OneBitColourLinesWavefront256(HalftoneObject& o, const uint8_t* const* in, uint8_t* const* out,
                                   int32_t planeStride, int32_t startSlot, int32_t count, int32_t startX,
                                   int32_t lineCount, int32_t firstLine);

}  // namespace kv::tone
