/*
 * Sets up a job context, a printer folder and binary records for the page-module tests, and
 * collects what the module produces. SetUp hooks the output channel, Install writes the data file
 * and loads the printer-interface double, and Header fills in the sheet; a test does these before
 * it starts a document. Record comes after the start, because it finds the engine through the
 * document's table. Printer bytes and engine log lines gather in static vectors that SetUp empties
 * for each test. The record builders need no fixture and write little-endian fields at fixed
 * offsets.
 */
#include "pagemodule/tests/dspltest.h"

#include <cstring>
#include <fstream>

#include "platform/files/kvpath.h"
#include "platform/testing/kvtest_modules.h"

namespace dspltest {

std::vector<uint8_t> DsplFixture::bytes_;
std::vector<std::string> DsplFixture::log_;

// KeepBytes is a free function and cannot name the protected bytes_, so SetUp publishes its
// address here before the channel is used.
std::vector<uint8_t>* g_bytes = nullptr;
namespace {
DWORD KeepBytes(KVOUTCHNL*, const void* data, DWORD n) {
  auto* p = static_cast<const uint8_t*>(data);
  g_bytes->insert(g_bytes->end(), p, p + n);
  return 1;  // as the channel answers: the bytes were taken
}
void KeepLine(void* context, const char* line) { static_cast<std::vector<std::string>*>(context)->push_back(line); }
}  // namespace

void DsplFixture::SetUp() {
  root_ = std::make_unique<kv::test::FreshRoot>();
  ctx_ = std::make_unique<JobContext>();
  std::memset(ctx_.get(), 0, sizeof(JobContext));
  bytes_.clear();
  log_.clear();
  g_bytes = &bytes_;
  channel_.KVOUTWriteBYTE = KeepBytes;
  ctx_->channel = &channel_;
  ctx_->currentRow = 1;
}

void DsplFixture::TearDown() {
  // A table exists only while a document is open. The abort runs before the library is freed and
  // the folder removed, since the context still refers to both.
  if (T()) DsplAbortDoc(ctx_.get());
  if (resources_) FreeLibrary(resources_);
  resources_ = nullptr;
  root_.reset();
}

// May be called again in one test: the earlier library is released first. An option that is off
// only leaves its line out of the data file; the module itself is still copied.
void DsplFixture::Install(const Options& o) {
  std::string text = "; test printer\r\n[User Mode Printer Driver Information]\r\n";
  if (o.raster) text += "IMMDModule=" + o.rasterFile + "\r\n";
  if (o.pattern) text += "PtnGenModule=kvptn.so\r\n";
  if (o.band) text += "OutputModuleI=kvband.so\r\n";
  if (o.ui) text += "UIModuleI=kvdspl_ui.so\r\n";
  if (resources_) FreeLibrary(resources_);
  resources_ = nullptr;
  // A module is copied once: overwriting a loaded module would change it under its users.
  for (const char* m : {"kvrast.so", "kvptn.so", "kvband.so", "kvdspl_ui.so"})
    if (GetFileAttributesA(("C:\\DRV\\" + std::string(m)).c_str()) == INVALID_FILE_ATTRIBUTES)
      kv::test::InstallModule(m, "C:\\DRV");
  std::ofstream(kv::MapPath("C:\\DRV\\KVPRN.DAT"), std::ios::binary) << text;
  resources_ = LoadLibraryA("C:\\DRV\\kvdspl_ui.so");
  ctx_->resourceModule = resources_;
  std::strcpy(ctx_->docHeader.dataFileName, "C:\\DRV\\KVPRN.DAT");
  std::strcpy(ctx_->docHeader.printerName, "KV Test");
}

// Low byte first on any host, so 0x010D is stored as 0D 01.
static void Put16(BYTE* p, WORD v) { p[0] = BYTE(v); p[1] = BYTE(v >> 8); }
static void Put32(BYTE* p, DWORD v) { for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i)); }

void DsplFixture::Header(LONG w, LONG h, WORD orientation, WORD xres, WORD printerId) {
  kv::jnl::JnlDocHeader& d = ctx_->docHeader;
  d.printerId = printerId;
  d.sheetWidth = DWORD(w);
  d.sheetHeight = DWORD(h);
  d.dmOrientation = orientation;
  d.dmColor = 2;
  d.Devmode().resolutionX = xres;
  d.Devmode().resolutionY = xres;
}

void DsplFixture::Record() {
  // Prefers the engine the document loaded itself and falls back to the one in the context. T() is
  // dereferenced unchecked, so a document must be open.
  auto set = reinterpret_cast<void (*)(void (*)(void*, const char*), void*)>(GetProcAddress(T()->hRaster ? T()->hRaster : ctx_->rasterEngineModule, "RastSetLog"));
  ASSERT_NE(set, nullptr);
  set(KeepLine, &log_);
}

std::vector<std::string> DsplFixture::TakeLog() {
  std::vector<std::string> out;
  // Swapping empties the log as well, so each call returns just the lines since the previous one.
  out.swap(log_);
  return out;
}

int DsplFixture::Live() {
  HMODULE h = GetModuleHandleA("kvdspl_ui.so");
  if (!h) h = resources_;
  auto live = reinterpret_cast<int (*)()>(GetProcAddress(h, "StubLive"));
  // -1 separates a missing counter from a true count of zero.
  return live ? live() : -1;
}

void DsplFixture::FailKind(DWORD kind) {
  auto fail = reinterpret_cast<void (*)(DWORD)>(GetProcAddress(resources_, "StubFailKind"));
  if (fail) fail(kind);
}

// A style whose low four bits are 7 carries its own dash list after the 16-byte head: a count,
// then the entries. {3, 2} therefore makes a record of 16 + 4 + 8 = 28 bytes.
std::vector<BYTE> PenRecord(BYTE style, BYTE shape, WORD width, DWORD color, std::vector<DWORD> styles, WORD miter) {
  std::vector<BYTE> r(16 + ((style & 0x0F) == 7 ? 4 + 4 * styles.size() : 0), 0);
  r[0] = 97;
  r[2] = style;
  r[3] = shape;
  Put16(&r[4], miter);
  Put16(&r[6], width);
  Put32(&r[8], color);
  if ((style & 0x0F) == 7) {
    Put32(&r[16], DWORD(styles.size()));
    for (size_t i = 0; i < styles.size(); ++i) Put32(&r[20 + 4 * i], styles[i]);
  }
  return r;
}

// Kind 3 embeds a whole Bitmap record, with its size at byte 12 and its data from byte 16; other
// kinds stop at 12 bytes.
std::vector<BYTE> BrushRecord(BYTE kind, BYTE hatch, DWORD color, DWORD second, std::vector<BYTE> pattern) {
  std::vector<BYTE> r(kind == 3 ? 16 + pattern.size() : 12, 0);
  r[0] = 98;
  r[2] = kind;
  r[3] = hatch;
  Put32(&r[4], color);
  Put32(&r[8], second);
  if (kind == 3) {
    Put32(&r[12], DWORD(pattern.size()));
    std::memcpy(&r[16], pattern.data(), pattern.size());
  }
  return r;
}

std::vector<BYTE> MixRecord(WORD mix) {
  std::vector<BYTE> r(4, 0);
  r[0] = 100;
  Put16(&r[2], mix);
  return r;
}

// isLong also sets 0x80 in the flags, so the reader knows the point size; short points keep just
// the low 16 bits of each coordinate.
std::vector<BYTE> PathData(BYTE flags, WORD kind, const std::vector<POINT>& pts, bool isLong) {
  std::vector<BYTE> r(8 + pts.size() * (isLong ? 8 : 4), 0);
  r[0] = 50;
  r[1] = BYTE(flags | (isLong ? 0x80 : 0));
  Put16(&r[2], kind);
  Put32(&r[4], DWORD(pts.size()));
  for (size_t i = 0; i < pts.size(); ++i) {
    if (isLong) {
      Put32(&r[8 + 8 * i], DWORD(pts[i].x));
      Put32(&r[12 + 8 * i], DWORD(pts[i].y));
    } else {
      Put16(&r[8 + 4 * i], WORD(pts[i].x));
      Put16(&r[10 + 4 * i], WORD(pts[i].y));
    }
  }
  return r;
}

std::vector<BYTE> ClipRect(RECT rc) {
  std::vector<BYTE> r(12, 0);
  r[0] = 81;
  r[1] = 1;
  Put16(&r[4], WORD(rc.left));
  Put16(&r[6], WORD(rc.top));
  Put16(&r[8], WORD(rc.right));
  Put16(&r[10], WORD(rc.bottom));
  return r;
}

// The colour table follows the 24-byte head and the bits follow the table: with two colours the
// bits start at byte 32.
std::vector<BYTE> Bitmap(WORD format, WORD sub, LONG w, LONG h, DWORD rowBytes, const std::vector<DWORD>& table,
                         const std::vector<BYTE>& bits) {
  std::vector<BYTE> r(24 + table.size() * 4 + bits.size(), 0);
  Put16(&r[0], format);
  Put16(&r[2], sub);
  Put32(&r[4], DWORD(w));
  Put32(&r[8], DWORD(h));
  Put32(&r[12], rowBytes);
  Put32(&r[16], DWORD(table.size() * 4));
  Put32(&r[20], DWORD(bits.size()));
  for (size_t i = 0; i < table.size(); ++i) Put32(&r[24 + 4 * i], table[i]);
  if (!bits.empty()) std::memcpy(&r[24 + 4 * table.size()], bits.data(), bits.size());
  return r;
}

}  // namespace dspltest
