/*
 * Builds the inputs of a job-control test and records what comes out of the job. For input it
 * fills document header blocks, writes the printer data file and writes page files. For output it
 * hands out page-module tables whose slots are stubs: each turns its arguments into a line of text
 * and passes it to one logging routine, which also decides whether the slot fails. All tables
 * share one recorder, so a test resets it and sets its options first, then binds the tables, runs
 * the job and compares the kept lines.
 */
#include "job/control/tests/jobtest.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/splfiles/splfiles.h"
#include "job/control/glyphs.h"

namespace jobtest {

namespace {

// Shared by all rows and contexts, so a logged line does not tell which row's table was called.
Recorder g_rec;

std::string Hex(const BYTE* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}

// The bytes are copied out because a field inside a byte record need not be aligned for a LONG.
LONG I32(const BYTE* p) { LONG v; std::memcpy(&v, p, 4); return v; }
// Goes through int16_t to keep the sign: bytes FF FF give -1, not 65535.
LONG I16(const BYTE* p) { int16_t v; std::memcpy(&v, p, 2); return v; }

// Counts a call of the module; its text (made by `text`) is kept unless
// the recorder is quiet.
template <typename Text>
bool Log(JobContext*, int slot, Text&& text) {
  ++g_rec.count;
  if (!g_rec.quiet) g_rec.calls.push_back(text());
  // With failAfter 2, the slot's first two calls succeed and count it down to 0, and the calls
  // after them are refused. Counting and logging come first, so a refused call still shows in the
  // list.
  if (slot == g_rec.failSlot) {
    if (g_rec.failAfter == 0) return false;
    --g_rec.failAfter;
  }
  return true;
}

std::string RectText(const BYTE* r, bool isLong) {
  char b[96];
  if (isLong)
    std::snprintf(b, sizeof(b), "%d,%d,%d,%d", I32(r), I32(r + 4), I32(r + 8), I32(r + 12));
  else
    std::snprintf(b, sizeof(b), "%d,%d,%d,%d", I16(r), I16(r + 2), I16(r + 4), I16(r + 6));
  return b;
}

BOOL StartDoc(JobContext* c) {
  return Log(c, kSlotStartDoc, [] { return std::string("StartDoc"); });
}
BOOL EndDoc(JobContext* c) {
  return Log(c, kSlotEndDoc, [] { return std::string("EndDoc"); });
}
BOOL AbortDoc(JobContext* c) {
  return Log(c, kSlotAbortDoc, [] { return std::string("AbortDoc"); });
}
DWORD StartPage(JobContext* c, DsplBandSize* size) {
  size->unitRows = 64;
  size->unitsPerBand = 1;
  // Each page starts its bands at row 0 again.
  g_rec.bandsGiven = 0;
  return Log(c, kSlotStartPage, [] { return std::string("StartPage"); }) ? g_rec.bands : 0;
}
BOOL EndPage(JobContext* c) {
  return Log(c, kSlotEndPage, [] { return std::string("EndPage"); });
}
DWORD NextBand(JobContext* c, RECT* band, DWORD units) {
  // With the default height of 100, the third call of a page gives rows 200 to 300.
  LONG top = static_cast<LONG>(g_rec.bandsGiven) * g_rec.bandHeight;
  *band = RECT{0, top, g_rec.sheetWidth, top + g_rec.bandHeight};
  ++g_rec.bandsGiven;
  char b[64];
  std::snprintf(b, sizeof(b), "NextBand %lu %ld", static_cast<unsigned long>(units), static_cast<long>(top));
  // A refused call has already filled the rectangle and moved the band count on.
  if (!Log(c, kSlotNextBand, [&] { return std::string(b); })) return 0;
  // With three bands, calls one and two answer that more follow and the third that it is the last.
  // The default of one band makes the first call the last.
  return g_rec.bandsGiven >= g_rec.bands ? DSPL_LAST_BAND : DSPL_MORE_BANDS;
}
BOOL BeginPath(JobContext* c, const BYTE* r) {
  return Log(c, kSlotBeginPath, [&] { return std::string("BeginPath ") + std::to_string(r[1]); });
}
BOOL EndPath(JobContext* c, const BYTE* r) {
  return Log(c, kSlotEndPath, [&] { return std::string("EndPath ") + std::to_string(r[1]); });
}
// The parts of a text record: the extra rectangles, the opaque rectangle and
// the character positions.
std::string TextParts(const BYTE* e, const BYTE* o, const BYTE* g, bool isLong) {
  // Without positions the text only tells which parts were passed, such as " E G" when there is no
  // opaque rectangle.
  if (!g_rec.logPositions) return (e ? " E" : "") + std::string(o ? " O" : "") + (g ? " G" : "");
  std::string s;
  const int rect = isLong ? 16 : 8, point = isLong ? 8 : 4;
  // The number of rectangles is the little-endian word at byte 10, and the rectangles themselves
  // begin at byte 12.
  if (e)
    for (int i = 0; i < (e[10] | (e[11] << 8)); ++i) s += " E=" + RectText(e + 12 + rect * i, isLong);
  if (o) s += " O=" + RectText(o, isLong);
  // The count is stored negated: a first long of -3 gives three characters, while zero or a
  // positive value gives none.
  if (g)
    for (LONG i = 0; i < -I32(g); ++i) {
      // Skips the count, one point, the entries before this one and the 4 bytes that lead the
      // entry. In the 16-bit form positions therefore lie at bytes 12, 20, 28; in the 32-bit form
      // at 16, 28, 40.
      const BYTE* at = g + 4 + point + (4 + point) * i + 4;
      s += " C=" + std::to_string(isLong ? I32(at) : I16(at)) + "," +
           std::to_string(isLong ? I32(at + 4) : I16(at + 2));
    }
  return s;
}
BOOL Text16(JobContext* c, const BYTE* r, const BYTE* e, const BYTE* o, const BYTE* g) {
  return Log(c, kSlotTextRect16,
             [&] { return std::string("Text16 ") + RectText(r + 4, false) + TextParts(e, o, g, false); });
}
BOOL Text32(JobContext* c, const BYTE* r, const BYTE* e, const BYTE* o, const BYTE* g) {
  return Log(c, kSlotTextRect32,
             [&] { return std::string("Text32 ") + RectText(r + 4, true) + TextParts(e, o, g, true); });
}
std::string GlyphText(const char* name, const BYTE* record, const BYTE* glyph) {
  std::string s = name;
  if (g_rec.logPositions) {
    // The record's first byte selects the layout: 36 means longs at bytes 8 and 12, anything else
    // 16-bit words at bytes 4 and 6.
    const bool isLong = record[0] == 36;
    s += " at " + std::to_string(isLong ? I32(record + 8) : I16(record + 4)) + "," +
         std::to_string(isLong ? I32(record + 12) : I16(record + 6));
  }
  if (g_rec.logGlyphIds) {
    char b[32];
    std::snprintf(b, sizeof(b), " id=%04x", glyph[0] | (glyph[1] << 8));
    s += b;
  }
  if (g_rec.logGlyphBits) {
    char b[32];
    // A nonzero word at byte 2 marks the short glyph header, with the bits from byte 8; otherwise
    // the first bits byte is read at 16.
    bool shortForm = (glyph[2] | glyph[3]) != 0;
    std::snprintf(b, sizeof(b), " b=%02x", glyph[shortForm ? 8 : 16]);
    s += b;
  }
  return s;
}
BOOL Glyph16(JobContext* c, const BYTE* r, BYTE* glyph) {
  return Log(c, kSlotGlyph16, [&] { return GlyphText("Glyph16", r, glyph); });
}
BOOL Glyph32(JobContext* c, const BYTE* r, BYTE* glyph) {
  return Log(c, kSlotGlyph32, [&] { return GlyphText("Glyph32", r, glyph); });
}
BOOL FreeGlyph(JobContext* c, const BYTE*, DWORD slot) {
  // Kept outside the log text, so the freed slots are known even when the recorder is quiet or the
  // call is refused.
  g_rec.freedGlyphs.push_back(slot);
  return Log(c, kSlotFreeGlyph, [&] { return std::string("FreeGlyph ") + std::to_string(slot); });
}
BOOL DrawOutput(JobContext* c, const BYTE* r, const BYTE*) {
  DWORD n;
  std::memcpy(&n, r + 4, 4);
  return Log(c, kSlotDrawOutput,
             [&] { return std::string("DrawOutput ") + std::to_string(r[2] | (r[3] << 8)) + " " + std::to_string(n); });
}
std::string ImageText(const char* name, const BYTE* r, const BYTE* src, const BYTE* srcRect, const BYTE* mask,
                      bool isLong) {
  std::string s = std::string(name) + " " + RectText(r + 4, isLong);
  if (srcRect) s += " src " + RectText(srcRect, isLong);
  if (src) s += " fmt " + std::to_string(src[0] | (src[1] << 8));
  // The kept copy is the 24 leading bytes plus the two lengths at bytes 16 and 20: lengths of 1024
  // and 5000 keep 6048 bytes. This runs while the log text is made, so a quiet recorder keeps no
  // images.
  if (src && g_rec.keepImages) {
    DWORD table, image;
    std::memcpy(&table, src + 16, 4);
    std::memcpy(&image, src + 20, 4);
    g_rec.images.emplace_back(src, src + 24 + static_cast<size_t>(table) + image);
  }
  if (mask) s += " mask";
  return s;
}
BOOL ImageA(JobContext* c, const BYTE* r, const BYTE* s, const BYTE* sr, const BYTE* m, const BYTE*) {
  return Log(c, kSlotImageA, [&] { return ImageText("ImageA", r, s, sr, m, false); });
}
BOOL ImageB(JobContext* c, const BYTE* r, const BYTE* s, const BYTE* sr, const BYTE* m, const BYTE*) {
  return Log(c, kSlotImageB, [&] { return ImageText("ImageB", r, s, sr, m, true); });
}
BOOL BandPage(JobContext* c, const POINT* p) {
  return Log(c, kSlotBandPage,
             [&] { return std::string("BandPage ") + std::to_string(p->x) + "," + std::to_string(p->y); });
}
BOOL Clip(JobContext* c, const BYTE* r) {
  return Log(c, kSlotClip, [&] {
    std::string s = "Clip " + std::to_string(r[1]);
    // Bit 0 of byte 1 says that a rectangle follows, and bit 7 that it is made of longs: 0x81 logs
    // "Clip 129" and four 32-bit values.
    if (r[1] & 1) s += " " + RectText(r + 4, (r[1] & 0x80) != 0);
    return s;
  });
}
BOOL SetPen(JobContext* c, const BYTE* r) {
  return Log(c, kSlotSetPen, [&] { return std::string("SetPen ") + Hex(r + 2, 6); });
}
BOOL SetBrush(JobContext* c, const BYTE* r) {
  return Log(c, kSlotSetBrush, [&] {
    std::string s = "SetBrush " + std::to_string(r[2]);
    // Bytes 20 to 31 are read for kind 3 alone; other kinds log just their number.
    if (r[2] == 3) {
      char b[64];
      std::snprintf(b, sizeof(b), " %dx%d row %d", I32(r + 20), I32(r + 24), I32(r + 28));
      s += b;
    }
    return s;
  });
}
BOOL SetTextColor(JobContext* c, const BYTE* r) {
  return Log(c, kSlotSetTextColor, [&] { return std::string("SetTextColor ") + Hex(r + 1, 3); });
}
BOOL SetMix(JobContext* c, const BYTE* r) {
  return Log(c, kSlotSetMix, [&] { return std::string("SetMix ") + Hex(r + 2, 2); });
}
BOOL PageHook(JobContext* c, const POINT*, DWORD phase) {
  return Log(c, kSlotPageHook, [&] { return std::string("PageHook ") + std::to_string(phase); });
}

}  // namespace

Recorder& Rec() { return g_rec; }
// Puts the options back to their defaults along with the log, so set failSlot, bands and the like
// after this call.
void ResetRecorder() { g_rec = Recorder(); }

PageModuleTable* RecordingTable() {
  static PageModuleTable tables[4];
  static int next = 0;
  // Four tables are handed out in turn, so the fifth call refills the first one. A table is good
  // only until four more have been asked for.
  PageModuleTable* t = &tables[next++ % 4];
  *t = PageModuleTable{StartDoc, EndDoc, AbortDoc, StartPage, EndPage, NextBand, BeginPath, EndPath, Text16, Text32,
                       Glyph16, Glyph32, FreeGlyph, DrawOutput, ImageA, ImageB, BandPage, Clip, SetPen, SetBrush,
                       SetTextColor, SetMix, PageHook, kDsplGlyphEntryLimit, kDsplGlyphByteLimit, 0,
                       kDsplMaxGlyphExtent, kDsplMaxGlyphExtent, nullptr};
  return t;
}

void InstallRecorder(JobContext* c) {
  // Takes all four static tables, so installing into a second context reuses the tables of the
  // first.
  for (int row = 0; row < 4; ++row) c->pageModuleTable[row] = RecordingTable();
}

std::vector<std::string> Calls(const std::string& prefix) {
  std::vector<std::string> out;
  // An empty prefix matches every call, which makes the default argument return the whole log.
  for (const auto& s : g_rec.calls)
    if (s.compare(0, prefix.size(), prefix) == 0) out.push_back(s);
  return out;
}

std::string Joined(const std::vector<std::string>& calls) {
  std::string s;
  for (const auto& c : calls) {
    if (!s.empty()) s += "|";
    s += c;
  }
  return s;
}

std::vector<uint8_t> MakeHeader(const HeaderSetup& s) {
  // Starts from zeros, so a field that HeaderSetup does not cover reaches the job as 0.
  std::vector<uint8_t> h(sizeof(kv::jnl::JnlDocHeader), 0);
  kv::jnl::JnlDocHeader& d = DocHeader(h);
  d.printerId = s.printerId;
  d.printableWidth = s.width;
  d.printableHeight = s.height;
  d.sheetWidth = s.sheetWidth;
  d.sheetHeight = s.sheetHeight;
  d.glyphCacheCapacity = s.glyphCapacity;
  d.dmOrientation = s.orientation;
  d.dmColor = s.colorMode;
  d.glyphCacheRestart = s.glyphReset;
  // The extra byte carries the terminator, and the cap keeps a long name out of the fields behind
  // it. The name must be shorter than the field to arrive terminated.
  std::memcpy(d.dataFileName, s.dataFile.c_str(), std::min(s.dataFile.size() + 1, sizeof d.dataFileName));
  // Sets the size word only. The block keeps its full length, so a test can claim 0 or 0xFFFF
  // private bytes.
  d.Devmode().privateSize = s.privateSize;
  d.Devmode().printMethod = s.family;
  d.Devmode().resolutionX = s.resolution;
  d.Devmode().resolutionY = s.resolution;
  d.Devmode().layoutFlags = s.layoutFlags;
  return h;
}

void WritePrinterDataFile(const std::string& pageModuleValue) {
  CreateDirectoryA("C:\\DRV", nullptr);
  HANDLE f = CreateFileA("C:\\DRV\\kvmsg.exe", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  const char* section = "User Mode Printer Driver Information";
  WritePrivateProfileStringA(section, "SplResourceModule", "kvdata.so", "C:\\DRV\\kvjob.dat");
  WritePrivateProfileStringA(section, "DispMsgModule", "kvmsg.exe", "C:\\DRV\\kvjob.dat");
  // Profile writes touch only the keys they name: an empty value leaves page-module keys from an
  // earlier call in place.
  if (!pageModuleValue.empty())
    for (const char* key : {"PrnPageModule", "DrvPageModule", "PrnMonoModule"})
      WritePrivateProfileStringA(section, key, pageModuleValue.c_str(), "C:\\DRV\\kvjob.dat");
}

void WriteRoadDataFile() {
  WritePrinterDataFile("kvdespl.so");
  const char* section = "User Mode Printer Driver Information";
  const char* file = "C:\\DRV\\kvjob.dat";
  // Must come after WritePrinterDataFile, which has just set this key to kvdata.so.
  WritePrivateProfileStringA(section, "SplResourceModule", "kvdspl_ui.so", file);
  WritePrivateProfileStringA(section, "IMMDModule", "kvrast.so", file);
  WritePrivateProfileStringA(section, "PtnGenModule", "kvptn.so", file);
  WritePrivateProfileStringA(section, "OutputModuleI", "kvband.so", file);
  WritePrivateProfileStringA(section, "UIModuleI", "kvdspl_ui.so", file);
}

std::string WritePage(const std::string& name, const std::vector<uint8_t>& records, uint32_t stampFlag) {
  SplPageHeader header{};
  std::memcpy(header.magic, kSplMagic, sizeof(header.magic));
  header.stampFlag = stampFlag;
  std::string path = "C:\\" + name;
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // Throwing ends the test here instead of handing the job a path without a page.
  if (f == INVALID_HANDLE_VALUE) throw std::runtime_error("page file");
  DWORD n = 0;
  WriteFile(f, &header, sizeof(header), &n, nullptr);
  if (!records.empty()) WriteFile(f, records.data(), static_cast<DWORD>(records.size()), &n, nullptr);
  CloseHandle(f);
  return path;
}

// The start record is written at once, so whatever goes through sink() lands behind it.
PageBuilder::PageBuilder() { kv::jnl::WriteStartPage(sink_.sink()); }

std::vector<uint8_t> PageBuilder::Finish(uint8_t flags, uint8_t complexity) {
  // Call this last and once: it appends the end record to the builder's own bytes and returns a
  // copy of them.
  kv::jnl::WriteEndPage(sink_.sink(), flags, complexity);
  return sink_.bytes;
}

}  // namespace jobtest
