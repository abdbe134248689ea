// Test helpers of the job control: document headers, page files, a printer
// data file and a recording page module that logs every slot call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

#include "common/journal/jnlwriter.h"
#include "job/control/jobcontext.h"
#include "contracts/pagemodule.h"

namespace jobtest {

// What the recording page module logs and how it answers.
struct Recorder {
  std::vector<std::string> calls;
  DWORD bands = 1;          // bands per page the module asks for
  LONG bandHeight = 100;    // rows of each band
  LONG sheetWidth = 1000;
  int failSlot = -1;        // slot number that answers 0
  int failAfter = 0;        // calls of that slot that succeed first
  bool logGlyphIds = true;
  bool logGlyphBits = false;
  bool logPositions = false;  // glyph positions; text parts' rectangles and character positions
  bool quiet = false;       // count calls only
  bool keepImages = false;  // keep each image slot's source payload in `images`
  std::vector<std::vector<uint8_t>> images;
  BOOL cancelAnswer = TRUE; // what DsplCancelJob of the module answers
  size_t count = 0;
  DWORD bandsGiven = 0;
  std::vector<DWORD> freedGlyphs;
};
Recorder& Rec();
void ResetRecorder();

// A fresh recording table (static storage, slots filled, default data words).
PageModuleTable* RecordingTable();
// Binds the recording table to every row of a context, so that the page loop
// finds it without loading a library.
void InstallRecorder(JobContext* context);

// Calls of the recorder whose text starts with `prefix`.
std::vector<std::string> Calls(const std::string& prefix = "");
std::string Joined(const std::vector<std::string>& calls);

struct HeaderSetup {
  uint16_t printerId = 0x4000;
  uint32_t width = 1000, height = 1400;     // printable size
  uint32_t sheetWidth = 1000, sheetHeight = 1400;
  uint16_t orientation = 1;
  uint16_t colorMode = 2;
  uint16_t family = 3;
  uint16_t resolution = 360;
  uint16_t layoutFlags = 0;
  uint16_t privateSize = 560;
  uint32_t glyphCapacity = 2001;
  uint8_t glyphReset = 0;
  std::string dataFile = "C:\\DRV\\kvjob.dat";
};
std::vector<uint8_t> MakeHeader(const HeaderSetup& s = HeaderSetup());
// The fields of a header block made by MakeHeader.
inline kv::jnl::JnlDocHeader& DocHeader(std::vector<uint8_t>& h) {
  return *reinterpret_cast<kv::jnl::JnlDocHeader*>(h.data());
}

// Installs kvdata and a message program beside a printer data file that
// names them (and nothing for the page-module rows unless given).
void InstallPrinter(const std::string& pageModuleValue = "");
// The data file and the message program only (the caller installs kvdata).
void WritePrinterDataFile(const std::string& pageModuleValue = "");
// The data file of the whole road: the page module kvdespl and the modules
// it loads (kvdspl_ui, kvrast, kvptn, kvband), which the caller installs in
// C:\DRV.
void WriteRoadDataFile();

// Writes a page file: the 372-byte page header and the records.
std::string WritePage(const std::string& name, const std::vector<uint8_t>& records, uint32_t stampFlag = 0);

// Records of a page through the journal writers.
class PageBuilder {
 public:
  PageBuilder();
  kv::jnl::JnlSink sink() { return sink_.sink(); }
  std::vector<uint8_t>& bytes() { return sink_.bytes; }
  std::vector<uint8_t> Finish(uint8_t flags = 0, uint8_t complexity = 0);

 private:
  kv::jnl::JnlVectorSink sink_;
};

}  // namespace jobtest
