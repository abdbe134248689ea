/*
 * Drives the two watermark dialogs from tests through the entries their module exports. SetUp
 * loads the mark and resource modules and binds the entries, Run plays a script of control actions
 * against one dialog and copies out the result, and TearDown unloads the modules. The record
 * builders write picture files into C:\wm, which SetUp creates, so they need the fixture to be set
 * up first. Messages, scripts and help calls live outside the fixture object, which is why SetUp
 * resets them.
 */
#include <gtest/gtest.h>

#include "watermark/tests/dialog_fixture.h"

#include <cstring>

#include "platform/base/kvmsgbox_control.h"
#include "platform/testing/kvtest_modules.h"

namespace kv::mark::test {

void DialogTest::SetUp() {
  kv::msgbox::Clear();
  kv::ui::ClearScripts();
  kv::ui::TakeHelpCalls();
  MakeWinFolder("C:\\wm");
  std::string markPath = kv::test::InstallModule("kvmark.so", "C:\\drv");
  std::string resPath = kv::test::InstallModule("kvmark1.so", "C:\\drv");
  mark_ = LoadLibraryA(markPath.c_str());
  res_ = LoadLibraryA(resPath.c_str());
  ASSERT_NE(mark_, nullptr);
  ASSERT_NE(res_, nullptr);
  settings_ = reinterpret_cast<PFN_WatermarkDialog>(GetProcAddress(mark_, "WatermarkDialog"));
  addDelete_ = reinterpret_cast<PFN_WaterAddDeleteDlg>(GetProcAddress(mark_, "WaterAddDeleteDlg"));
  ASSERT_NE(addDelete_, nullptr);
}

void DialogTest::TearDown() {
  // res_ is null when a test has freed it itself, and either may be null after a failed SetUp,
  // which TearDown still follows.
  if (res_) FreeLibrary(res_);
  if (mark_) FreeLibrary(mark_);
  kv::ui::ClearScripts();
}

DialogTest::Answer DialogTest::Run(bool settings, std::vector<tagWATERSET> records, SHORT selected,
                                   std::vector<kv::ui::Step> steps, int maxUser, WORD options, bool resources,
                                   LONG paperW, LONG paperH) {
  // The script has to be queued before the entry is called, because the call returns only when the
  // dialog has closed.
  kv::ui::PushScript({settings ? 2800 : 2900, std::move(steps)});
  tagWMDLGINFO info{};
  SetField(info.HelpFile, sizeof info.HelpFile, "C:\\drv\\mark.hlp");
  info.Options = options;
  Answer a;
  a.count = static_cast<SHORT>(records.size());
  a.selected = selected;
  PFN_WatermarkDialog entry = settings ? settings_ : addDelete_;
  tagWATERSET* out = entry(nullptr, resources ? reinterpret_cast<HINSTANCE>(res_) : nullptr,
                           records.empty() ? nullptr : records.data(), &a.count, &a.selected, maxUser, paperW, paperH,
                           100, 100, 100, 100, 0, &info);
  // Drops steps left over, so that they cannot reach the next dialog.
  kv::ui::ClearScripts();
  if (out) {
    a.returned = true;
    a.records.assign(out, out + a.count);
    // The entry hands back a locked global block, so the handle is found from the pointer. The
    // records are copied first, as the pointer is dead afterwards.
    HGLOBAL h = GlobalHandle(out);
    GlobalUnlock(h);
    GlobalFree(h);
  }
  return a;
}

tagWATERSET BuiltInRecord(int index, const char* name) {
  tagWATERSET r;
  std::memset(&r, 0, sizeof r);
  r.Index = static_cast<SHORT>(index);
  r.BuiltIn = 1;
  r.IsBitmap = 1;
  SetField(r.Name, sizeof r.Name, name);
  std::string src = std::string("C:\\wm\\") + name + ".bmp";
  BmpShape s;
  s.bits = 1;
  s.width = 40;
  s.height = 20;
  WriteWinFile(src, MakeBmp(s));
  SetField(r.Source, sizeof r.Source, src);
  // Only the thumbnail's path is set here; no file is written for it.
  SetField(r.Thumb, sizeof r.Thumb, std::string("C:\\wm\\") + name + ".SWB");
  r.Density = 20;
  r.Size = 50;
  r.Flags = 1;
  r.Rect[0] = 2500;
  r.Rect[1] = 4000;
  r.Rect[2] = 7500;
  r.Rect[3] = 6000;
  return r;
}

tagWATERSET TextMarkRecord(int index, const char* name, const char* text) {
  tagWATERSET r = TextRecord(name, text, -0.5235987755982989, 0, 0);
  r.Index = static_cast<SHORT>(index);
  std::string wbf = std::string("C:\\wm\\") + name + ".WBF";
  CreateTextWatermarkBitmap(r, wbf.c_str());
  SetField(r.Source, sizeof r.Source, wbf);
  std::string thumb = std::string("C:\\wm\\") + name + "t.SWB";
  // One byte is enough where a test only asks whether the file exists; it is no readable
  // thumbnail.
  WriteWinFile(thumb, {1});
  SetField(r.Thumb, sizeof r.Thumb, thumb);
  r.Color[2] = 255;
  r.Rect[0] = 2000;
  r.Rect[1] = 4000;
  r.Rect[2] = 8000;
  r.Rect[3] = 6000;
  return r;
}

tagWATERSET BitmapMarkRecord(int index, const char* name, const char* bmp) {
  tagWATERSET r;
  std::memset(&r, 0, sizeof r);
  r.Index = static_cast<SHORT>(index);
  r.IsBitmap = 1;
  SetField(r.Name, sizeof r.Name, name);
  BmpShape s;
  s.width = 30;
  s.height = 30;
  s.fill = 10;
  WriteWinFile(bmp, MakeBmp(s));
  SetField(r.Source, sizeof r.Source, bmp);
  std::string thumb = std::string("C:\\wm\\") + name + "b.SWB";
  WriteWinFile(thumb, {1});
  SetField(r.Thumb, sizeof r.Thumb, thumb);
  r.Density = 50;
  r.Size = 40;
  r.Flags = 1;
  r.Rect[0] = 3000;
  r.Rect[1] = 3000;
  r.Rect[2] = 7000;
  r.Rect[3] = 7000;
  return r;
}

std::vector<std::string> MessageTexts() {
  std::vector<std::string> out;
  for (const auto& r : kv::msgbox::Records()) out.push_back(r.text);
  return out;
}

}  // namespace kv::mark::test
