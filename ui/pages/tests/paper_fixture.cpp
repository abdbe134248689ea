/*
 * Test helpers that drive the property pages with scripted steps against a chosen model, and a
 * bench window that draws the paper preview alone. A session copies the model files in, lets a
 * callback prepare the stored state, then runs the sheet from one devmode, first to OK and then to
 * Cancel. The user-paper writer and reader share one file layout, so a test can seed the UCF file
 * and inspect what the pages saved. The bench keeps its own devmode and instance data, which its
 * window procedure reaches through the dialog's user slot.
 */
#include "ui/pages/tests/paper_fixture.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/files/kvpath.h"
#include "platform/user/kvrender.h"

namespace papertest {

// Finds the item by its whole text, ignoring case, and passes its index to the ordinary Select
// step. The window class decides between the combo and the list message, since the two controls
// use different numbers for the same search.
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

// Copies the slot into the current preset, so later edits leave the table's entry untouched.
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

void PaperTest::UsePaperModel() { UseModel(true); }

void PaperTest::UseModel(bool paperModel) {
  const std::string from = paperModel ? KV_TEST_PAPER_MODEL_DIR : KV_TEST_PACKAGE_DIR;
  for (const char* f : {"kvmodel.dat", "kvmodel.cfg", "kvmodel.ucf", "kvmodel.inf"}) CopyIn(from + "/" + f, f);
}

// Writes a two-byte head, four empty presets and four user-paper slots, replacing the old file.
// With two papers, slots 0 and 1 become defined while 2 and 3 stay empty; papers past the fourth
// are ignored.
void PaperTest::StoreUserPapers(const std::vector<UserPaper>& papers) {
  char ucf[KV_PATH_MAX];
  ASSERT_TRUE(Get_UCFName2(printer_, ucf));
  std::string bytes(2, '\0');
  bytes[1] = 0x04;
  for (int i = 0; i < 4; ++i) {
    PTR_PRESETSTRUCT p{};
    p.EmptyMark = 0xFFFF;
    p.State = KV_SLOT_EMPTY;
    bytes.append(reinterpret_cast<const char*>(&p), sizeof p);
  }
  for (int i = 0; i < 4; ++i) {
    PTR_USERPAPERSTRUCT u{};
    // Empty slots carry their paper id too; slotNo and state tell them apart.
    u.paper.id = static_cast<WORD>(KV_PAPER_USER_FIRST + i);
    u.slotNo = 0xFFFF;
    u.state = KV_SLOT_EMPTY;
    if (i < static_cast<int>(papers.size())) {
      const UserPaper& p = papers[static_cast<size_t>(i)];
      u.paper.width = p.width;
      u.paper.length = p.length;
      for (int k = 0; k < 4; ++k) u.paper.margin1[k] = u.paper.margin2[k] = 42;
      u.paper.family = p.unit;
      u.paper.sourceMask = p.sourceMask;
      u.slotNo = static_cast<WORD>(i);
      u.state = KV_SLOT_DEFINED;
      std::snprintf(u.name, sizeof u.name, "%s", p.name.c_str());
    }
    bytes.append(reinterpret_cast<const char*>(&u), sizeof u);
  }
  std::filesystem::create_directories(std::filesystem::path(kv::MapPath(ucf)).parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // sheet opens it.
  std::ofstream(kv::MapPath(ucf), std::ios::binary) << bytes;
}

std::vector<PTR_USERPAPERSTRUCT> PaperTest::ReadUserPapers() {
  char ucf[KV_PATH_MAX];
  EXPECT_TRUE(Get_UCFName2(printer_, ucf));
  std::string bytes = uitest::ReadFile(kv::MapPath(ucf));
  std::vector<PTR_USERPAPERSTRUCT> out;
  // Must match the layout StoreUserPapers writes: the head and four presets come first. A short
  // trailing record is dropped.
  const size_t first = 2 + 4 * sizeof(PTR_PRESETSTRUCT);
  for (size_t at = first; at + sizeof(PTR_USERPAPERSTRUCT) <= bytes.size(); at += sizeof(PTR_USERPAPERSTRUCT)) {
    PTR_USERPAPERSTRUCT u;
    // Records start at arbitrary byte offsets, so they are copied out instead of being read in
    // place.
    std::memcpy(&u, bytes.data() + at, sizeof u);
    out.push_back(u);
  }
  return out;
}

void PaperTest::RunSessions(const std::vector<Session>& sessions, const std::function<void()>& before) {
  using namespace kv::ui;
  for (const Session& s : sessions) {
    SCOPED_TRACE(s.what);
    UseModel(s.paperModel);
    if (before) before();
    std::vector<BYTE> in = StoredDevmode();
    s.start(*reinterpret_cast<tagKVDEVMODE*>(in.data()));
    kv::msgbox::Clear();
    kv::msgbox::ScriptAnswers(s.answers);
    for (const Script& d : s.dialogs) OnDialog(d.templateId, d.steps);
    std::vector<Step> steps{Page(1)};
    steps.insert(steps.end(), s.steps.begin(), s.steps.end());
    steps.push_back(Ok());
    pagetest::SheetRun run = RunDocument(steps, in);
    EXPECT_EQ(run.answer, IDOK);
    ASSERT_TRUE(run.Written());
    s.check(run.Devmode());
    std::vector<kv::msgbox::Record> shown = kv::msgbox::Records();
    EXPECT_EQ(shown.size(), s.messages.size());
    // rfind from position 0 tests for a prefix, so a session lists only the beginning of each
    // expected message.
    for (size_t i = 0; i < shown.size() && i < s.messages.size(); ++i)
      EXPECT_EQ(shown[i].text.rfind(s.messages[i], 0), 0u) << shown[i].text;
    ClearScripts();
    // The second pass prepares the state again but does not copy the model files anew; it reuses
    // the same input devmode and swaps only the final step.
    if (before) before();
    kv::msgbox::Clear();
    kv::msgbox::ScriptAnswers(s.answers);
    for (const Script& d : s.dialogs) OnDialog(d.templateId, d.steps);
    steps.back() = Cancel();
    run = RunDocument(steps, in);
    EXPECT_EQ(run.answer, IDCANCEL);
    EXPECT_FALSE(run.Written());
    ClearScripts();
  }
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
  // The window keeps this pointer, so the bench must stay at its address while the window lives.
  window_ = kv::ui::CreateDialogFromText(text, nullptr, Proc, reinterpret_cast<LPARAM>(this));
  ok_ = window_ != nullptr;
  Settle();
}

// The window goes first because its drawing reads dm and data.
PreviewBench::~PreviewBench() {
  if (window_) DestroyWindow(window_);
  if (data.resModule) FreeLibrary(data.resModule);
  data.resModule = nullptr;
  Free_DatFileLib(&dm, &data);
}

// Call again after changing the paper in dm, before rendering: the zoom is computed from the data
// the paper lookup has just been given.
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
    // Messages can arrive before WM_INITDIALOG stores the pointer, hence the null test.
    if (bench) NewPreview(window, &bench->dm, &bench->data, KV_PREVIEW_PAPER);
    return TRUE;
  }
  return FALSE;
}

}  // namespace papertest
