// The watermark dialogs as the printer-interface library meets them: kvmark
// and its resource module loaded by path, the entries bound by name, and
// record arrays of built-in, text and bitmap marks.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/base/kvmsgbox.h"
#include "platform/user/kvuiscript.h"
#include "watermark/tests/mark_fixture.h"

namespace kv::mark::test {

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs an entry with the records and the script; the answer's records are
  // copied out and the block is freed as the caller would.
  struct Answer {
    bool returned = false;
    std::vector<tagWATERSET> records;
    SHORT count = 0;
    SHORT selected = 0;
  };
  Answer Run(bool settings, std::vector<tagWATERSET> records, SHORT selected, std::vector<kv::ui::Step> steps,
             int maxUser = 10, WORD options = 0, bool resources = true, LONG paperW = 2100, LONG paperH = 2970);

  HMODULE mark_ = nullptr;
  HMODULE res_ = nullptr;
  PFN_WatermarkDialog settings_ = nullptr;
  PFN_WaterAddDeleteDlg addDelete_ = nullptr;
};

// Records of the three kinds; their files are made in C:\wm.
tagWATERSET BuiltInRecord(int index, const char* name);
tagWATERSET TextMarkRecord(int index, const char* name, const char* text);
tagWATERSET BitmapMarkRecord(int index, const char* name, const char* bmp);
std::vector<std::string> MessageTexts();

}  // namespace kv::mark::test
