// The colour and halftone chain of the band-output module. It reaches the
// halftone engine module (kvtone) only through its exports: a
// colour-management object over the colour-table record that the job's
// media and resolution select, and halftone objects that screen the band
// rows into ink planes in the form the record and the halftone depth call
// for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <windows.h>

#include "contracts/kvtone.h"
#include "outside/band_output/inklanes.h"
#include "outside/band_output/lut_interp.h"
#include "outside/band_output/workers.h"

namespace kvband {

// An entry of the halftone engine module, as its type.
template <typename F>
F As(FARPROC p) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

// Pixel forms of the printer byte format (README.md).
enum class Form : uint16_t {
  kRgb = 1,      // 8-bit red, green and blue rows
  kFourInk = 2,  // 2-bit cyan, magenta, yellow, black
  kPhoto = 3,    // 2-bit cyan, magenta, yellow, black, light cyan, light magenta
  kOneBit = 4,   // 1-bit planes of the same six inks
};
int PlanesOf(Form form);
int BitsOf(Form form);
// Bytes of one plane row of `width` pixels.
size_t PlaneRowBytes(Form form, int32_t width);

// The print format of the print structure that prints with black ink alone
// (the black ink set); every other format prints in colour.
constexpr int32_t kPrintFormatBlack = 0;

// What the print structure tells of the job.
struct JobSetup {
  int32_t xres = 0, yres = 0;
  int32_t mediaCode = 0;  // 4 photo paper, 5 glossy, any other plain paper
  int32_t htBits = 2;     // halftone bits per pixel: 1 or 2
  bool blackInk = false;  // black ink alone, through the model's grey conversion
};

// Rows that the chain has finished: `count` page rows from `first`; row r of
// plane p starts at planes + p * planeStep + r * rowBytes.
struct ScreenedRows {
  int32_t first = 0, count = 0;
  size_t rowBytes = 0, planeStep = 0;
  const uint8_t* planes = nullptr;
};
using RowSink = std::function<bool(const ScreenedRows&)>;

class InkChain {
 public:
  ~InkChain() { Close(); }
  // Loads the halftone engine module and the colour-table data module and
  // completes the colour-management object for the job; false (everything
  // released) when any step fails. `tableModules` are the further module
  // names to try for the colour tables before "kvctab.so" beside the engine.
  bool Open(const char* engineModule, const std::vector<const char*>& tableModules, const JobSetup& job);
  bool IsOpen() const { return cm_ != nullptr; }
  Form form() const { return form_; }
  // (Re)creates the halftone objects for pages `width` pixels wide.
  bool StartPage(int32_t width);
  // Screens `count` rows of 32-bit pixels (blue, green, red, unused),
  // `stride` bytes apart, that are page rows `first` onwards, and hands the
  // finished rows to `sink` in runs of consecutive rows. The photo form
  // screens rows in pairs: it keeps an odd last row for the next call, which
  // pairs it with its first row when that is the next page row. With ink
  // threads the four-ink form hands a call's rows on in the next call (or
  // HandOn, Finish), before that call's own.
  bool Rows(const uint8_t* bgrx, size_t stride, int32_t first, int32_t count, const RowSink& sink);
  // Hands on the rows screened but not yet handed on: with threads, the
  // four-ink form screens a call's rows while the caller goes on, and hands
  // them to the sink of the next call.
  bool HandOn(const RowSink& sink);
  // Hands on what is screened, then screens a row still kept, alone (the
  // end of a page).
  bool Finish(const RowSink& sink);
  // Forgets the rows not yet handed on and a kept row (a cancelled page).
  void DropPage();
  void Close();
  // Tests: the four-ink and one-bit forms hand each row to the halftone
  // objects in a call of its own (the reference of the runs of rows they
  // hand them).
  static void ScreenRowByRow(bool on);

 private:
  static bool rowByRow_;
  bool LoadTables(const char* name);
  bool RunChain(void* handle, int32_t next, bool halftone);
  bool NewHalftone(int32_t colorCode, int32_t outputBits, const kv::tone::CmLut* lut);
  void DeleteHalftones();
  void ColourLine(const uint8_t* bgrx, std::vector<uint8_t>& line) const;
  void FourInkLine(const uint8_t* bgrx, uint8_t* const ink[4]) const;
  bool FourInkRows(const uint8_t* bgrx, size_t stride, int32_t first, int32_t count, const RowSink& sink);
  void ForgetScreened();
  bool SixInkRows(const uint8_t* const* rows, int32_t lines, int32_t line, uint8_t* planes, size_t planeStep);
  uint8_t* Reserve(int32_t rows, size_t* planeStep);
  bool White(const uint8_t* bgrx) const;
  void Blank(uint8_t* planes, size_t planeStep, int32_t rows) const;

  HMODULE engine_ = nullptr, tables_ = nullptr;
  FARPROC fn_[9] = {};
  FARPROC getResource_ = nullptr;
  void* cm_ = nullptr;
  Form form_ = Form::kRgb;
  JobSetup job_;
  kv::tone::CmLut lut_{};  // four inks: the record with a linear grey table
  LutInterpolator interp_;
  std::vector<void*> ht_;
  int32_t width_ = 0;
  size_t rowBytes_ = 0;
  // Four inks: the rows of one call, converted, then screened by the ink
  // threads while the next calls' rows are converted into the next blocks.
  struct InkBlock {
    std::vector<uint8_t> grey;    // grey lines, ink after ink
    std::vector<uint8_t> white;   // the rows that take no ink
    std::vector<uint8_t> planes;  // the screened rows, plane after plane
    int32_t first = 0, count = 0;
    bool failed[4] = {};
    bool pending = false;  // being screened or screened, not yet handed on
  };
  void ScreenInk(int k, InkBlock& b);
  InkBlock& Block(uint64_t n);
  uint8_t* Grey(InkBlock& b, int k, size_t row) const;
  bool HandOnScreened(uint64_t end, const RowSink& sink);
  // The blocks in turn: block n of the page's calls is Block(n), with ink
  // threads blocks_[n % kBlocks], so an ink may be up to kBlocks - 1 blocks
  // ahead of the slowest.
  static constexpr uint64_t kBlocks = 4;
  InkBlock blocks_[kBlocks];
  uint64_t given_ = 0, handed_ = 0;  // blocks given to the inks, handed on
  Workers workers_;                  // four inks: the conversion's threads beside the caller
  InkLanes inks_;                    // four inks: a thread for each ink's halftone object
  // Six inks: the rows of one call (a photo form's pair, a one-bit form's
  // run) as colour pixels, and their planes.
  static constexpr int32_t kRowsPerCall = 16;
  std::vector<uint8_t> line_[kRowsPerCall];
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> out_;      // the finished rows, plane after plane
  std::vector<uint8_t> held_;     // photo form: the row waiting for its pair
  int32_t heldLine_ = -1;
};

}  // namespace kvband
