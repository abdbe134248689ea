// Fixtures of the Paper page's tests: the paper test model (more papers and
// sources than the sample printer), a stand-alone page preview drawn from a
// devmode, and steps for the page's sessions.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/pages/kvpreview.h"
#include "ui/pages/tests/sheet_fixture.h"

namespace papertest {

using pagetest::TextOf;

// Source indexes and ids of the paper test model.
enum TestSource { kFeeder = 0, kFeederEdges = 1, kManual = 2, kRoll = 3, kRollEdges = 4 };

// Steps: pick the entry of a combo or list box by its text (the step fails
// the test when there is none); set the current settings of the sheet to a
// built-in preset, or only their option bits.
kv::ui::Step SelectText(int id, std::string text);
kv::ui::Step WithPagePreset(int preset);
kv::ui::Step WithPageQuality(WORD optionBits);

// A user paper of the printer's UCF file.
struct UserPaper {
  std::string name;
  LONG width, length;  // in the unit
  BYTE unit;           // bit 0 0.1 mm, bit 1 0.01 inch, bit 2 shown coarse
  WORD sourceMask;
};

// A scripted session of the document sheet on the Paper page: the caller's
// devmode, the steps on the page and in the modal dialogs it opens, the
// answers of the message boxes; what OK leaves in the devmode and the
// messages shown (their beginnings). The same steps ended with Cancel must
// leave the caller's devmode alone.
struct Session {
  const char* what;
  bool paperModel;
  std::function<void(tagKVDEVMODE&)> start;
  std::vector<kv::ui::Step> steps;
  std::vector<kv::ui::Script> dialogs;
  std::vector<int> answers;
  std::function<void(const tagKVDEVMODE&)> check;
  std::vector<std::string> messages = {};
};

class PaperTest : public pagetest::SheetTest {
 protected:
  // The data files of the paper test model, or of the sample model, in the
  // driver folder.
  void UsePaperModel();
  void UseModel(bool paperModel);
  // Writes the printer's UCF file with empty presets and these user papers
  // (ids 768 on) in its first slots.
  void StoreUserPapers(const std::vector<UserPaper>& papers);
  std::vector<PTR_USERPAPERSTRUCT> ReadUserPapers();
  // Runs each session (OK, then Cancel), `before` ahead of each run.
  void RunSessions(const std::vector<Session>& sessions, const std::function<void()>& before = {});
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
