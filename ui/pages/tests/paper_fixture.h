// Fixtures of the Paper page's tests: the paper test model (more papers and
// sources than the sample printer), a stand-alone page preview drawn from a
// devmode, and steps for the page's sessions.
#pragma once

#include <string>
#include <vector>

#include "ui/pages/kvpreview.h"
#include "ui/pages/tests/sheet_fixture.h"

namespace papertest {

// Source indexes and ids of the paper test model.
enum TestSource { kFeeder = 0, kFeederEdges = 1, kManual = 2, kRoll = 3, kRollEdges = 4 };

// Steps: pick the entry of a combo or list box by its text (the step fails
// the test when there is none); set the current settings of the sheet to a
// built-in preset, or only their option bits.
kv::ui::Step SelectText(int id, std::string text);
kv::ui::Step WithPagePreset(int preset);
kv::ui::Step WithPageQuality(WORD optionBits);
// The text of a control.
std::string TextOf(HWND window, int id);

class PaperTest : public pagetest::SheetTest {
 protected:
  // Puts the paper test model's data files in place of the sample model's.
  void UsePaperModel();
};

// The page preview of a devmode (the printer's defaults on A4 paper) in a
// window of its own, as large as the Paper page's preview control.
class PreviewBench {
 public:
  explicit PreviewBench(HANDLE printer);
  ~PreviewBench();
  PreviewBench(const PreviewBench&) = delete;
  PreviewBench& operator=(const PreviewBench&) = delete;

  bool Ok() const { return ok_; }
  // Recomputes what the pages keep in step with the paper: sizes, margins,
  // printable areas and the zoom.
  void Settle();
  // The picture of the preview control.
  kv::raster::Bitmap Render();

  alignas(8) tagKVDEVMODE dm{};
  tagUIInstanceInfo data{};

 private:
  static INT_PTR CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  bool ok_ = false;
  HWND window_ = nullptr;
};

}  // namespace papertest
