#include "ui/pages/tests/paper_fixture.h"

#include <filesystem>

#include "platform/user/kvrender.h"

namespace papertest {

kv::ui::Step SelectText(int id, std::string text) {
  return kv::ui::Call([id, text](HWND window) {
    HWND control = GetDlgItem(window, id);
    ASSERT_NE(control, nullptr) << id;
    char cls[16] = {};
    GetClassNameA(control, cls, sizeof cls);
    const bool combo = lstrcmpiA(cls, "ComboBox") == 0;
    const LRESULT i = SendMessageA(control, combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT,
                                   static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
    ASSERT_GE(i, 0) << "no \"" << text << "\" in " << id;
    EXPECT_TRUE(kv::ui::RunStep(window, kv::ui::Select(id, static_cast<int>(i))));
  });
}

kv::ui::Step WithPagePreset(int preset) {
  return kv::ui::Call([preset](HWND page) {
    _CBSTRUC* cb = KVPageRecord(page);
    ASSERT_LT(preset, cb->lpInstance->presetSlotCount);
    cb->lpInstance->curPreset = cb->lpInstance->presets[preset];
  });
}

kv::ui::Step WithPageQuality(WORD optionBits) {
  return kv::ui::Call([optionBits](HWND page) { KVPageRecord(page)->lpInstance->curPreset.OptionBits = optionBits; });
}

std::string TextOf(HWND window, int id) {
  char text[256] = {};
  GetDlgItemTextA(window, id, text, sizeof text);
  return text;
}

void PaperTest::UsePaperModel() {
  for (const char* f : {"kvmodel.dat", "kvmodel.cfg", "kvmodel.ucf", "kvmodel.inf"})
    CopyIn(std::string(KV_TEST_PAPER_MODEL_DIR) + "/" + f, f);
}

PreviewBench::PreviewBench(HANDLE printer) {
  if (!KVGetDefDevmode(&dm, printer)) return;
  // The printer's defaults on A4 paper, whatever the user's measurement.
  dm.dm.dmPaperSize = 9;
  dm.outputPaper = 9;
  if (!Get_DatFileLib(&dm, &data, printer, nullptr)) return;
  if (!Get_ResHandle(&dm, printer, &data)) return;
  GetDevmodePreset(&dm, &data.curPreset);
  const std::string text =
      "dialog 0 0 100 168\nstyle WS_POPUP|DS_SETFONT\nfont 8 \"MS Shell Dlg\"\n"
      "control 2214 Button \"\" 0 0 100 168 BS_OWNERDRAW\n";
  window_ = kv::ui::CreateDialogFromText(text, nullptr, Proc, reinterpret_cast<LPARAM>(this));
  ok_ = window_ != nullptr;
  Settle();
}

PreviewBench::~PreviewBench() {
  if (window_) DestroyWindow(window_);
  if (data.resModule) FreeLibrary(data.resModule);
  data.resModule = nullptr;
  Free_DatFileLib(&dm, &data);
}

void PreviewBench::Settle() {
  Get_NewPaper(&dm, dm.dm.dmPaperSize, &data);
  CalZoomExtRate(KVPublic(&dm), &data);
}

kv::raster::Bitmap PreviewBench::Render() {
  kv::raster::Bitmap picture;
  EXPECT_TRUE(window_ && kv::ui::RenderWindow(window_, picture));
  return picture;
}

INT_PTR CALLBACK PreviewBench::Proc(HWND window, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(window, DWLP_USER, lParam);
    return TRUE;
  }
  if (message == WM_DRAWITEM) {
    auto* bench = reinterpret_cast<PreviewBench*>(GetWindowLongPtrA(window, DWLP_USER));
    if (bench) NewPreview(window, &bench->dm, &bench->data, KV_PREVIEW_PAPER);
    return TRUE;
  }
  return FALSE;
}

}  // namespace papertest
