// A printer of the sample model with the common property sheet library, and
// scripted sessions of its document and device sheets: the steps a person
// takes, pictures of pages and dialogs, and the devmode the sheet hands
// back. Page tests build on it.
#pragma once

#include <string>
#include <vector>

#include "platform/testing/kvgolden.h"
#include "platform/user/kvrender.h"
#include "platform/user/kvuiscript.h"
#include "ui/pages/kvpages.h"
#include "ui/services/tests/ui_fixture.h"

namespace pagetest {

using kv::ui::Step;

// What a control of a page or dialog shows.
bool Visible(HWND window, int id);
bool Enabled(HWND window, int id);
bool Checked(HWND window, int id);
std::string TextOf(HWND window, int id);

// The answer of a document sheet and the devmode it wrote.
struct SheetRun {
  LONG answer = 0;
  std::vector<BYTE> out;  // the caller's output buffer after the run
  bool Written() const;   // anything changed in the output buffer
  const tagKVDEVMODE& Devmode() const { return *reinterpret_cast<const tagKVDEVMODE*>(out.data()); }
};

class SheetTest : public uitest::PrinterTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The printer's settings (the defaults, stored first when it has none) as
  // an application holds them: what the document properties hand out.
  std::vector<BYTE> StoredDevmode();
  // Runs the document sheet through DrvDocumentProperties with the steps;
  // `in` empty: no input devmode. The output buffer starts as 0xCC bytes.
  SheetRun RunDocument(std::vector<Step> steps, const std::vector<BYTE>& in,
                       DWORD mode = DM_IN_PROMPT | DM_OUT_BUFFER | DM_IN_BUFFER);
  // Runs the document sheet with the steps, then OK of the sheet; the
  // devmode handed back (a failure when the sheet does not answer OK).
  tagKVDEVMODE RunOk(std::vector<Step> steps, const std::vector<BYTE>& in);
  // The printer properties with the steps (PrinterProperties' answer).
  BOOL RunDevice(std::vector<Step> steps);
  // Steps for the next modal dialog of a template.
  static void OnDialog(int templateId, std::vector<Step> steps);

  // A step that hands the current page and its record to `fn`.
  static Step WithPage(std::function<void(HWND page, _CBSTRUC* cb)> fn);
  // A step that compares a picture of the sheet (from a page) or of a dialog
  // with the golden PNG `name` (under ui/pages/tests/golden).
  static Step Golden(const std::string& name);
  // The top-level window of a page or dialog.
  static HWND TopOf(HWND window);

  // Writes the printer data file's help key, so that help calls name a file.
  std::string HelpFile() const;
};

}  // namespace pagetest
