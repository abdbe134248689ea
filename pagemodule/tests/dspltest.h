// Fixture of the page-module tests: a printer folder with the engine, the
// pattern generator, the band-output module and a printer-interface double,
// a job context as the job control builds it, and a channel that keeps the
// printer bytes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "contracts/kvout.h"
#include "pagemodule/dspl.h"
#include "platform/testing/kvtest.h"

namespace dspltest {

struct Options {
  bool raster = true, pattern = true, band = true, ui = true;
  std::string rasterFile = "kvrast.so";
};

class DsplFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the data file and copies the modules.
  void Install(const Options& o = {});
  // Fills the context's header: sheet w x h, orientation, resolution.
  void Header(LONG w, LONG h, WORD orientation = 1, WORD xres = 360, WORD printerId = 0x0100);
  DsplTable* T() { return Dspl(ctx_.get()); }
  // Starts recording the engine's calls (after DsplStartDoc).
  void Record();
  std::vector<std::string> TakeLog();
  int Live();
  void FailKind(DWORD kind);

  std::unique_ptr<kv::test::FreshRoot> root_;
  std::unique_ptr<JobContext> ctx_;
  KVOUTCHNL channel_{};
  HMODULE resources_ = nullptr;
  static std::vector<uint8_t> bytes_;
  static std::vector<std::string> log_;
};

// Record builders.
std::vector<BYTE> PenRecord(BYTE style, BYTE shape, WORD width, DWORD color, std::vector<DWORD> styles = {},
                            WORD miter = 10);
std::vector<BYTE> BrushRecord(BYTE kind, BYTE hatch, DWORD color, DWORD second, std::vector<BYTE> pattern = {});
std::vector<BYTE> MixRecord(WORD mix);
std::vector<BYTE> PathData(BYTE flags, WORD kind, const std::vector<POINT>& pts, bool isLong = false);
std::vector<BYTE> ClipRect(RECT r);
std::vector<BYTE> Bitmap(WORD format, WORD sub, LONG w, LONG h, DWORD rowBytes, const std::vector<DWORD>& table,
                         const std::vector<BYTE>& bits);

}  // namespace dspltest
