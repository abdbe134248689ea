// A fixture that prints documents through the whole system into a fresh
// root and decodes the printer's bytes back into sheets.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/kvdecode/kvdecode_lib.h"
#include "host/kvprint/kvprint.h"
#include "platform/spooler/kvqueue.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/testing/kvtest.h"

namespace wholejob {

struct Printed {
  kv::print::JobReport report;
  std::vector<uint8_t> bytes;  // what reached the port
  kvdecode::Document doc;      // the bytes decoded into sheets
  std::string decodeError;
};

// Small sheets at the draft preset (A5, 360 dpi): quick whole jobs.
kv::print::Settings QuickSettings();

// Pages that tell themselves apart on a sheet: page k (from 1) draws k
// black squares in a row, far enough apart to stay separate at any scale,
// and a word in the text colour below them.
std::string CountingPages(int pages);

// The colour of the test pages' text, azure: light enough not to count as
// dark, and told from black and white at a glance.
inline constexpr const char* kTextColour = "#0090ff";
// A pixel of the text colour (rows of the decoded sheets are blue, green,
// red).
inline bool IsTextPixel(const uint8_t* bgr) { return bgr[0] > 200 && bgr[1] > 100 && bgr[1] < 190 && bgr[2] < 60; }
// The box of the text-coloured pixels in a region of a sheet, and their
// count (0: no text there).
struct TextBox {
  int pixels = 0;
  int left = 0, top = 0, right = 0, bottom = 0;  // exclusive right and bottom
};
TextBox TextIn(const kv::raster::Bitmap& sheet, int left, int top, int right, int bottom);

class WholeJob : public ::testing::Test {
 protected:
  void SetUp() override;

  // Prints a drawing (the text of a .kvd file) or, with an empty text, the
  // built-in sample; spools it and, when `printQueue`, prints it to the port.
  // False (with a failure recorded) when the application side fails.
  bool Print(const std::string& drawing, const kv::print::Settings& settings, Printed* out, bool printQueue = true);
  // Prints documents of any kind, in order, as one job.
  bool PrintDocuments(const std::vector<kv::print::Document>& documents, const kv::print::Settings& settings,
                      Printed* out, bool printQueue = true);
  // Prints pages that count themselves with the progress meter answering
  // from `script`, and expects the spooler side to report success.
  void PrintWithMeter(const std::string& script, const kv::print::Settings& settings, int pages, Printed* out);
  // Prints the spooled jobs of the printer with the given buffer cut.
  bool PrintQueued(uint32_t jobId, kv::spl::BufferCut cut, uint32_t seed, Printed* out);
  // The progress meter's script for the next job, and its log so far.
  void MeterScript(const std::string& script);
  std::string MeterLog();
  std::vector<DWORD> Jobs();

  kv::test::FreshRoot root_;
  kv::print::Options options_;
  std::string folder_;
  kvdecode::DecodeOptions decode_;  // how the port's bytes are decoded

 private:
  void ClearPort();
  void ReadPort(Printed* out);
};

// Connected dark areas of a sheet region (measured on 8 x 8 pixel cells that
// are mostly ink), and their sizes in cells.
struct Blob {
  int cells = 0;
  int left = 0, top = 0, right = 0, bottom = 0;  // pixels, exclusive right and bottom
};
std::vector<Blob> DarkBlobs(const kv::raster::Bitmap& sheet);
// The page numbers (by their square counts) of the slots of an N-up sheet,
// in reading order of the sheet as it lies (slots split along the longer
// side for 2-up, into quadrants for 4-up); 0 for an empty slot.
std::vector<int> SlotPages(const kv::raster::Bitmap& sheet, int slots);
// The text pixels of each slot of an N-up sheet, split as SlotPages splits it.
std::vector<int> SlotText(const kv::raster::Bitmap& sheet, int slots);
// The page number of every sheet of a 1-up document.
std::vector<int> SheetPages(const kvdecode::Document& doc);

}  // namespace wholejob
