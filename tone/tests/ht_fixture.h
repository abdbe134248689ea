// Builders of halftone resources and lookup-table records for the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "contracts/kvtone.h"
#include "tone/ht_object.h"

namespace kv::tone::test {

using Bytes = std::vector<uint8_t>;

// A record as a completed colour-management object leaves it: a table of
// n points per axis with `outputs` channels whose node values come from
// `node` (i, j, k, channel), the grey table g, and a parameter block.
struct LutRecord {
  CmLut lut{};
  ~LutRecord();
};
enum class Param { None, Kind1, Kind2 };
void FillLut(LutRecord& r, int n, int outputs, const std::function<uint8_t(int, int, int, int)>& node,
             const std::function<uint8_t(int)>& grey, Param param, uint16_t dot16, uint16_t dot18,
             uint16_t subKind = 0);

// A six-ink record of a 9-point table for the one-bit colour kernels: each
// ink falls with one channel (`shift` picks which), offset per ink.
void ShiftedColourRecord(LutRecord& r, int shift);

// Settings of a halftone object: output bits, colour code 0 (grey, one byte
// a pixel) or 3 (colour, four), resolution, line width and scale code (-1
// with the version tag it needs).
HalftoneSettings Settings(int bits, int colorCode, int x, int y, int width = 1024, int scaleCode = 0);

Bytes IdList(const std::vector<uint16_t>& ids);
// A w x h matrix holding a fixed permutation of 0 .. w*h - 1.
Bytes Matrix(int w, int h);
Bytes DotTable(int levels, const std::function<void(int, uint8_t*)>& amounts);
Bytes Grid(int n);

// The test dot amounts per ink level t: small dots below 85, small and
// medium up to 170, medium and large above.
void TestAmounts(int t, uint8_t* sml);

// Every cell of every error row of the object, the spare cells included,
// and the same cells set back.
std::vector<int32_t> ErrorCells(HalftoneObject& o);
void SetErrorCells(HalftoneObject& o, const std::vector<int32_t>& cells);

// The random geometry of one call of a test that screens several lines in
// one call against the same lines one a call: how many pixels from which
// one (often all, often a few), the start slot (below `slots`), how many
// lines (up to `maxLines`, often 16), and the first line's number: `*line`
// moved on to the next line, kept (the same line again), or a jump.
struct RandomCall {
  int32_t count, startX, startSlot;
  int lines;
};
RandomCall DrawCall(std::mt19937& rng, int32_t width, int slots, int maxLines, int32_t* line);

// The lines of a call: `lines` input lines `inBytes` apart in `picture`, and
// their output lines `outBytes` apart in `a` and in `b`; the input lines are
// first filled by `fill`, all alike (white and full runs across every lane)
// one time in four, each its own otherwise, and `a` and `b` set to the same
// random bytes (the bits a call must keep).
struct CallLines {
  std::vector<const uint8_t*> in;
  std::vector<uint8_t*> a, b;
};
CallLines FillCallLines(std::mt19937& rng, std::vector<uint8_t>& picture, size_t inBytes, std::vector<uint8_t>& a,
                        std::vector<uint8_t>& b, size_t outBytes, int lines,
                        const std::function<void(std::mt19937&, uint8_t*)>& fill);

// One time in eight, the error rows of both objects set to the same random
// cells in [-limit, limit], as a long run would leave them.
void MaybeRandomErrorRows(std::mt19937& rng, HalftoneObject& a, HalftoneObject& b, int32_t limit);

// What differs between two objects after the same lines (screened together
// by one, one at a time by the other) and between their outputs: the
// output bytes, the error cells, the line continuity; "" when nothing does.
std::string Differences(HalftoneObject& together, HalftoneObject& alone, const Bytes& outA, const Bytes& outB);

// Runs a chain over the resources by number; returns the last status.
int32_t RunChain(HalftoneObject* o, int32_t first, const std::map<int32_t, Bytes>& resources,
                 std::vector<int32_t>* numbers = nullptr);

// The chain of a two-bit or one-bit object: list 300, grid 301, four 64 x 64
// matrices 311 to 314 and the test dot table 320.
std::map<int32_t, Bytes> KernelResources();

// An object made from `s` and the records, its chain run over `resources`
// (null when either fails).
struct HtObjectDeleter {
  void operator()(HalftoneObject* o) const { HalftoneObjectDelete(o); }
};
using HtObject = std::unique_ptr<HalftoneObject, HtObjectDeleter>;
HtObject MakeHtObject(const HalftoneSettings& s, const CmLut* primary, const CmLut* secondary,
                      const std::map<int32_t, Bytes>& resources);

}  // namespace kv::tone::test
