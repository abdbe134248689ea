// The colour chain of the band-output module: a colour-management object of
// the halftone engine module turns RGB into four inks (cyan, magenta, yellow,
// black) and one halftone object per ink screens them into 2-bit dots.
#pragma once

#include <cstdint>
#include <vector>

#include <windows.h>

#include "tone/cm_types.h"

namespace kvband {

constexpr int kInks = 4;

class InkChain {
 public:
  ~InkChain() { Close(); }
  // Loads the halftone engine module and the colour-table data module and
  // completes the colour-management object; false (everything released)
  // when any step fails. `tableModules` are the further module names to try
  // for the colour tables before "kvctab.so" beside the engine.
  bool Open(const char* engineModule, const std::vector<const char*>& tableModules, int xres, int yres);
  // (Re)creates the halftone objects for pages `width` pixels wide.
  bool StartPage(int32_t width);
  // Screens one row of 32-bit pixels (blue, green, red, unused) into the four
  // ink planes, each (width + 3) / 4 bytes of 2-bit pixels, left pixel in
  // the high bits: 0 no dot, 1 small, 2 medium, 3 large.
  bool Row(const uint8_t* bgrx, int32_t line, uint8_t* const planes[kInks]);
  void Close();
  bool IsOpen() const { return cm_ != nullptr; }

 private:
  bool LoadTables(const char* name);
  bool RunChain(void* handle, int32_t next, bool halftone);
  void DeleteHalftones();

  HMODULE engine_ = nullptr, tables_ = nullptr;
  FARPROC fn_[9] = {};
  FARPROC getResource_ = nullptr;
  void* cm_ = nullptr;
  void* ht_[kInks] = {};
  kv::tone::CmLut lut_{};  // the colour record with a linear grey table
  int xres_ = 0, yres_ = 0;
  int32_t width_ = 0;
  std::vector<uint8_t> ink_[kInks];
};

}  // namespace kvband
