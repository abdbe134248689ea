// The Basic page under scripted users: the mode radios, the slider, the
// preset and media lists, the ink radios, the noise check, the
// preview-before-printing flag, what OK leaves in the devmode, and pictures
// of the page in each mode.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <type_traits>

#include "platform/files/kvpath.h"
#include "platform/testing/kvtest_modules.h"
#include "ui/pages/kvbasic.h"
#include "ui/pages/kvinkmeter.h"
#include "ui/pages/kvinkstatus.h"
#include "ui/pages/tests/sheet_fixture.h"
#include "ui/services/tests/packed_value.h"

namespace {

using namespace kv::ui;
using pagetest::Checked;
using pagetest::Enabled;
using pagetest::SheetTest;
using pagetest::Visible;

// The sample model's presets: 0 Text, 1 Photo (automatic), 2 Fine, 3 Black
// (custom), 4 Vivid (photo enhance); media 0 plain, 1 photo paper.
constexpr WORD kText = 0, kPhoto = 1, kFine = 2, kVivid = 4;

std::string ComboText(HWND page, int id) {
  HWND combo = GetDlgItem(page, id);
  const LRESULT i = SendMessageA(combo, CB_GETCURSEL, 0, 0);
  if (i < 0) return "";
  char text[256] = {};
  SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
  return text;
}

std::vector<std::string> ComboItems(HWND page, int id) {
  HWND combo = GetDlgItem(page, id);
  std::vector<std::string> items;
  for (LRESULT i = 0, n = SendMessageA(combo, CB_GETCOUNT, 0, 0); i < n; ++i) {
    char text[256] = {};
    SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    items.push_back(text);
  }
  return items;
}

class Basic : public SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    in_ = StoredDevmode();
  }
  // Runs the steps on the Basic page, then OK; the devmode handed back.
  tagKVDEVMODE RunOk(std::vector<Step> steps) { return SheetTest::RunOk(std::move(steps), in_); }
  // The model's media/resolution record `index`, read from a page.
  static tagDATMEDRES Record(_CBSTRUC* cb, int index) { return cb->lpInstance->medRes[index]; }
  std::vector<BYTE> in_;
};

TEST_F(Basic, StartsInTheModeOfTheStoredPreset) {
  RunOk({WithPage([](HWND page, _CBSTRUC* cb) {
    EXPECT_EQ(PK(cb->lpInstance->curPreset.PresetNo), kText);
    EXPECT_TRUE(Checked(page, kBaAutoRadio));
    EXPECT_TRUE(Visible(page, kBaSlider));
    EXPECT_FALSE(Visible(page, kBaPresetCombo));
    EXPECT_FALSE(Visible(page, kBaDetail));
    EXPECT_FALSE(Visible(page, kBaNoise));
    EXPECT_TRUE(Checked(page, kBaColorRadio));
    EXPECT_TRUE(Enabled(page, kBaQfxRadio));
    EXPECT_EQ(ComboItems(page, kBaMediaCombo), (std::vector<std::string>{"Plain paper", "Photo paper"}));
    EXPECT_EQ(ComboText(page, kBaMediaCombo), "Plain paper");
    // The slider's end labels (strings 1700 and 1710) and its one position.
    char text[64];
    GetDlgItemTextA(page, kBaSliderLeft, text, sizeof text);
    EXPECT_STREQ(text, "Speed");
    GetDlgItemTextA(page, kBaSliderRight, text, sizeof text);
    EXPECT_STREQ(text, "Quality");
    EXPECT_EQ(SendDlgItemMessageA(page, kBaSlider, WM_USER, kSlGetPos, 0), 1);
    // The ink names of the model's INF file; no status monitor, so the
    // meters stay disabled.
    GetDlgItemTextA(page, kBaColorInkName, text, sizeof text);
    EXPECT_STRNE(text, "");
    EXPECT_FALSE(Enabled(page, kBaColorMeter));
    EXPECT_FALSE(Enabled(page, kBaBlackMeter));
  })});
}

// Each session ends with OK; the devmode holds what the Basic page names:
// the settings record, the mode, the colour, the resolution and the media.
TEST_F(Basic, SessionsAndTheDevmodeTheyLeave) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    WORD preset;     // the settings record's number (1000: custom)
    LONG mode;       // byte 322
    WORD color;
    int record;      // the media/resolution record of the settings
  } cases[] = {
      {"nothing changed", {}, kText, kModeAuto, 1, 0},
      {"custom mode", {Click(kBaCustomRadio)}, KV_PRESET_CUSTOM, kModeCustom, 1, 0},
      {"photo-enhance mode", {Click(kBaQfxRadio)}, kVivid, kModeQfx, 1, 2},
      {"back to automatic keeps the media", {Click(kBaQfxRadio), Click(kBaAutoRadio)}, kPhoto, kModeAuto, 1, 2},
      {"photo paper in automatic mode", {Select(kBaMediaCombo, 1)}, kPhoto, kModeAuto, 1, 2},
      {"a custom kind from the list", {Click(kBaCustomRadio), Select(kBaPresetCombo, 0)}, kFine, kModeCustom, 1, 1},
      {"a selection cancelled while the list is open",
       {Click(kBaCustomRadio), SelectCancel(kBaPresetCombo, 0)}, KV_PRESET_CUSTOM, kModeCustom, 1, 0},
      {"the custom entry itself", {Click(kBaCustomRadio), Select(kBaPresetCombo, 1)}, KV_PRESET_CUSTOM,
       kModeCustom, 1, 0},
      // No automatic preset prints black: custom settings from the black
      // twin of the record.
      {"black ink", {Click(kBaBlackRadio)}, KV_PRESET_CUSTOM, kModeCustom, 0, 0},
      {"black then colour again", {Click(kBaBlackRadio), Click(kBaColorRadio)}, KV_PRESET_CUSTOM, kModeCustom, 1, 0},
      // The photo preset has no plain-paper twin: custom settings on the
      // record of plain paper nearest to the old one.
      {"plain paper in photo-enhance mode", {Click(kBaQfxRadio), Select(kBaMediaCombo, 0)}, KV_PRESET_CUSTOM,
       kModeCustom, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tagDATMEDRES record{};
    std::vector<Step> steps = c.steps;
    steps.push_back(WithPage([&](HWND, _CBSTRUC* cb) { record = Record(cb, c.record); }));
    const tagKVDEVMODE dm = RunOk(steps);
    EXPECT_EQ(PK(dm.preset.PresetNo), c.preset);
    EXPECT_EQ(PK(dm.presetGroup), c.mode);
    EXPECT_EQ(PK(dm.preset.Color), c.color);
    EXPECT_EQ(PK(dm.preset.MedResIndex), c.record);
    EXPECT_EQ(PK(dm.dm.dmColor), c.color ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME);
    EXPECT_EQ(PK(dm.dm.dmPrintQuality), static_cast<short>(record.resolutionX));
    EXPECT_EQ(PK(dm.dm.dmYResolution), static_cast<short>(record.resolutionY));
    EXPECT_EQ(PK(dm.resolutionX), static_cast<LONG>(record.resolutionX));
    EXPECT_EQ(PK(dm.resolutionY), static_cast<LONG>(record.resolutionY));
    EXPECT_EQ(PK(dm.preset.QualityCode), record.qualityCode);
  }
}

TEST_F(Basic, ControlsFollowTheMode) {
  RunOk({Click(kBaCustomRadio), WithPage([](HWND page, _CBSTRUC*) {
           EXPECT_FALSE(Visible(page, kBaSlider));
           EXPECT_TRUE(Visible(page, kBaPresetCombo));
           EXPECT_TRUE(Visible(page, kBaDetail));
           EXPECT_EQ(ComboItems(page, kBaPresetCombo), (std::vector<std::string>{"Text", "Custom settings"}));
           EXPECT_EQ(ComboText(page, kBaPresetCombo), "Custom settings");
         }),
         Click(kBaQfxRadio), WithPage([](HWND page, _CBSTRUC*) {
           EXPECT_TRUE(Visible(page, kBaNoise));
           EXPECT_FALSE(Visible(page, kBaDetail));
           EXPECT_EQ(ComboItems(page, kBaPresetCombo), (std::vector<std::string>{"Vivid Photo"}));
           EXPECT_EQ(ComboText(page, kBaPresetCombo), "Vivid Photo");
           EXPECT_EQ(ComboText(page, kBaMediaCombo), "Photo paper");
         }),
         Click(kBaAutoRadio), Click(kBaBlackRadio), WithPage([](HWND page, _CBSTRUC*) {
           // Black ink offers no photo enhancement.
           EXPECT_FALSE(Enabled(page, kBaQfxRadio));
           EXPECT_TRUE(Checked(page, kBaCustomRadio));
         })});
}

// The noise check keeps its own memo: OK writes it into the settings of a
// preset or of custom settings.
TEST_F(Basic, NoiseReductionIsWrittenOnOk) {
  const tagKVDEVMODE on = RunOk({Click(kBaQfxRadio), Click(kBaNoise)});
  EXPECT_EQ(PK(on.preset.QfxNoise), 1);
  const tagKVDEVMODE off = RunOk({Click(kBaQfxRadio)});
  EXPECT_EQ(PK(off.preset.QfxNoise), 0);
}

// A slider of several positions: two automatic presets on one media kind.
TEST_F(Basic, SliderWalksThroughTheAutomaticPresets) {
  auto twoPositions = [](HWND page, _CBSTRUC* cb) {
    tagUIInstanceInfo* d = cb->lpInstance;
    d->presets[kPhoto].MediaIndex = 0;
    d->presets[kPhoto].AutoKey = 2;
    CheckTrackbarData(page, d);
  };
  const tagKVDEVMODE dm = RunOk({WithPage(twoPositions), WithPage([](HWND page, _CBSTRUC*) {
                                   EXPECT_EQ(SendDlgItemMessageA(page, kBaSlider, WM_USER, kSlGetPos, 0), 1);
                                 }),
                                 // A click on the right label moves the slider to its end.
                                 WithPage([](HWND page, _CBSTRUC*) {
                                   RECT r;
                                   GetWindowRect(GetDlgItem(page, kBaSliderRight), &r);
                                   POINT pt{r.left + 2, r.top + 2};
                                   ScreenToClient(page, &pt);
                                   SendMessageA(page, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
                                 }),
                                 WithPage([](HWND page, _CBSTRUC* cb) {
                                   EXPECT_EQ(SendDlgItemMessageA(page, kBaSlider, WM_USER, kSlGetPos, 0), 2);
                                   EXPECT_EQ(PK(cb->lpInstance->curPreset.PresetNo), kPhoto);
                                 }),
                                 // The arrow key takes it one step back.
                                 WithPage([](HWND page, _CBSTRUC*) {
                                   SendDlgItemMessageA(page, kBaSlider, WM_KEYDOWN, VK_LEFT, 0);
                                 })});
  EXPECT_EQ(PK(dm.preset.PresetNo), kText);
}

// A person's scroll on the slider (as a script gives it) moves it a step.
TEST_F(Basic, AScrollMovesTheSlider) {
  auto twoPositions = [](HWND page, _CBSTRUC* cb) {
    tagUIInstanceInfo* d = cb->lpInstance;
    d->presets[kPhoto].MediaIndex = 0;
    d->presets[kPhoto].AutoKey = 2;
    CheckTrackbarData(page, d);
  };
  bool took[2] = {};
  const tagKVDEVMODE dm = RunOk({WithPage(twoPositions), WithPage([&](HWND page, _CBSTRUC*) {
                                   took[0] = kv::ui::RunStep(page, Scroll(kBaSlider, 1));
                                 }),
                                 WithPage([](HWND page, _CBSTRUC* cb) {
                                   EXPECT_EQ(SendDlgItemMessageA(page, kBaSlider, WM_USER, kSlGetPos, 0), 2);
                                   EXPECT_EQ(PK(cb->lpInstance->curPreset.PresetNo), kPhoto);
                                 }),
                                 WithPage([&](HWND page, _CBSTRUC*) {
                                   took[1] = kv::ui::RunStep(page, Scroll(kBaSlider, 0));
                                 })});
  EXPECT_TRUE(took[0]);
  EXPECT_TRUE(took[1]);
  EXPECT_EQ(PK(dm.preset.PresetNo), kText);
}

TEST_F(Basic, PreviewBeforePrintingIsKeptInTheRegistry) {
  auto flag = []() {
    char key[KV_PATH_MAX];
    std::snprintf(key, sizeof key, "SOFTWARE\\KAVRO\\PRINTER\\%s", uitest::kDriverName);
    HKEY h = nullptr;
    WORD value = 0;
    DWORD size = sizeof value;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return -1;
    const LONG r = RegQueryValueExA(h, "PMFlag", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(h);
    return r == ERROR_SUCCESS ? static_cast<int>(value) : -2;
  };
  RunOk({WithPage([](HWND page, _CBSTRUC*) {
           EXPECT_TRUE(Enabled(page, kBaPreviewCheck));
           EXPECT_FALSE(Checked(page, kBaPreviewCheck));
         }),
         Click(kBaPreviewCheck)});
  EXPECT_EQ(flag() & 0x2, 0x2);
  RunOk({WithPage([](HWND page, _CBSTRUC*) { EXPECT_TRUE(Checked(page, kBaPreviewCheck)); }),
         Click(kBaPreviewCheck)});
  EXPECT_EQ(flag() & 0x2, 0);
}

// Asking for the preview makes the watermark file it draws the job's mark
// from; not asking leaves the folder alone.
TEST_F(Basic, PreviewBeforePrintingMakesTheWatermarkFile) {
  char wat[KV_PATH_MAX] = {};
  ASSERT_TRUE(Get_WATName2(printer_, wat));
  const std::string file = kv::MapPath(wat);
  std::filesystem::remove(file);
  RunOk({});
  EXPECT_FALSE(std::filesystem::exists(file));
  RunOk({Click(kBaPreviewCheck)});
  EXPECT_TRUE(std::filesystem::exists(file));
}

// Drawing the mode's picture draws the page preview again with it.
TEST_F(Basic, TheModePictureRedrawsThePreview) {
  RunOk({WithPage([](HWND page, _CBSTRUC*) {
    HWND preview = GetDlgItem(page, kBaPreview);
    RECT r{};
    GetClientRect(preview, &r);
    // Black points of a 10 x 10 grid over the preview.
    auto black = [&]() {
      HDC dc = GetDC(preview);
      int n = 0;
      for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) n += GetPixel(dc, r.right * (2 * i + 1) / 20, r.bottom * (2 * j + 1) / 20) == 0;
      ReleaseDC(preview, dc);
      return n;
    };
    HDC dc = GetDC(preview);
    PatBlt(dc, 0, 0, r.right, r.bottom, BLACKNESS);
    ReleaseDC(preview, dc);
    ASSERT_EQ(black(), 100);
    HWND picture = GetDlgItem(page, kBaModePicture);
    InvalidateRect(picture, nullptr, TRUE);
    UpdateWindow(picture);
    EXPECT_LT(black(), 50);
  })});
}

// A user preset that was deleted since the devmode was written opens as
// custom settings; one that still exists is found again by its name.
TEST_F(Basic, UserPresetsAreFoundByName) {
  // One user preset "Kept" in the first user slot (5) of the UCF file.
  RunDocument({WithPage([](HWND, _CBSTRUC* cb) {
                 tagUIInstanceInfo* d = cb->lpInstance;
                 d->presets[5] = d->presets[kFine];
                 d->presets[5].PresetNo = 5;
                 std::strcpy(d->presets[5].Name, "Kept");
                 d->userPresetCount = 1;
                 WriteUcfFile(cb->lpDevmode, d, cb->hPrinter);
               }),
               Cancel()},
              in_);
  struct Case {
    const char* name;
    WORD expected;
    int radio;
  } cases[] = {{"Gone", KV_PRESET_CUSTOM, kBaCustomRadio}, {"Kept", 5, kBaCustomRadio}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tagKVDEVMODE* in = reinterpret_cast<tagKVDEVMODE*>(in_.data());
    in->preset.PresetNo = 7;
    std::memset(in->preset.Name, 0, sizeof in->preset.Name);
    std::strncpy(in->preset.Name, c.name, sizeof in->preset.Name - 1);
    const tagKVDEVMODE dm = RunOk({WithPage([&](HWND page, _CBSTRUC* cb) {
      EXPECT_EQ(PK(cb->lpInstance->curPreset.PresetNo), c.expected);
      EXPECT_TRUE(Checked(page, c.radio));
      if (c.expected != KV_PRESET_CUSTOM) {
        EXPECT_EQ(ComboText(page, kBaPresetCombo), c.name);
      }
    })});
    EXPECT_EQ(PK(dm.preset.PresetNo), c.expected);
  }
}

// The ink meters show a status record: both levels, each meter without its
// level disabled, nothing at all for an empty record.
TEST_F(Basic, InkMetersShowTheRecord) {
  struct Case {
    const char* what;
    DWORD flags;
    INT shown;
    bool colour, black;
  } cases[] = {
      {"no status", 0, 0, false, false},
      {"both levels", KV_INK_BLACK_READ | KV_INK_COLOR_READ, 1, true, true},
      {"low colour ink", KV_INK_BLACK_READ | KV_INK_COLOR_READ | KV_INK_COLOR_LOW, 1, true, true},
      {"no colour level", KV_INK_BLACK_READ | KV_INK_COLOR_NA, 1, false, true},
      {"no black level", KV_INK_COLOR_READ | KV_INK_BLACK_NA, 1, true, false},
  };
  std::vector<Step> steps;
  for (const Case& c : cases)
    steps.push_back(WithPage([c](HWND page, _CBSTRUC* cb) {
      SCOPED_TRACE(c.what);
      DisableInkMeter(page);
      KVINKINFO& ink = KVBasicState(cb)->InkInfo;
      ink.flags = c.flags;
      EXPECT_EQ(DisplayInkMeter(page, &ink), c.shown);
      EXPECT_EQ(Enabled(page, kBaInkGroup), c.shown == 1);
      EXPECT_EQ(Enabled(page, kBaColorMeter), c.colour);
      EXPECT_EQ(Enabled(page, kBaBlackMeter), c.black);
    }));
  // The levels as the meters draw them: black 64 %, the colours 40, 80,
  // 15 (low), 100 and 60 %.
  steps.push_back(WithPage([](HWND page, _CBSTRUC* cb) {
    KVINKINFO& ink = KVBasicState(cb)->InkInfo;
    const LONG levels[] = {64, 40, 80, 15, 100, 60};
    for (int i = 0; i < 6; ++i) ink.level[1 + i] = levels[i];
    ink.flags = KV_INK_BLACK_READ | KV_INK_COLOR_READ | KV_INK_COLOR_LOW;
    EXPECT_EQ(DisplayInkMeter(page, &ink), 1);
  }));
  steps.push_back(Golden("basic-ink-levels"));
  RunOk(steps);
}

// With a status monitor the page reads the levels through the status
// client: the status program is started and the page's timer waits for its
// answer, which the meters then show; a program that finds no status, or
// none to start, leaves the meters without a status (disabled) and the
// timer ended.
TEST_F(Basic, InkMeterReadsTheStatusProgramsAnswer) {
  CopyIn(std::string(KV_TEST_MODULE_DIR) + "/kvstmi.so", "kvstmi.so");
  struct Case {
    const char* what;
    bool program;
    const char* script;
    bool shown;
  } cases[] = {
      // In this order: each later case finds what the one before stored.
      {"no status program", false, "", false},
      {"the program finds no status", true, "flag=1\n", false},
      {"the levels arrive", true, "status=@BDC ST2;IQ:40302010;\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.program) kv::test::InstallModule("kvstatus.EXE", folder_);
    std::ofstream(kv::RootPath() + "/kvstatus.cfg") << c.script;
    RunOk({WithPage([&](HWND page, _CBSTRUC* cb) {
      KVBASICSTATE* st = KVBasicState(cb);
      ASSERT_NE(st, nullptr);
      // The page's timer ends with the answer (bounded by a generous wait).
      const DWORD start = GetTickCount();
      while (st->InkWaiting && GetTickCount() - start < 60000) {
        PumpPending();
        if (st->InkWaiting) Sleep(10);
      }
      EXPECT_EQ(st->InkWaiting, 0);
      EXPECT_EQ(Enabled(page, kBaInkGroup), c.shown);
      EXPECT_EQ(Enabled(page, kBaBlackMeter), c.shown);
      EXPECT_EQ(Enabled(page, kBaColorMeter), c.shown);
      if (c.shown) {
        EXPECT_EQ(st->InkInfo.level[1], 0x40);
        EXPECT_EQ(st->InkInfo.level[2], 0x30);
        EXPECT_EQ(st->InkInfo.level[4], 0x10);
        EXPECT_EQ(st->InkInfo.flags, KV_INK_BLACK_READ | KV_INK_COLOR_READ);
      }
    })});
  }
}

TEST_F(Basic, PicturesOfThePage) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"basic-auto", {}},
      {"basic-custom", {Click(kBaCustomRadio)}},
      {"basic-qfx", {Click(kBaQfxRadio)}},
      {"basic-black", {Click(kBaBlackRadio)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Step> steps = c.steps;
    steps.push_back(Golden(c.name));
    RunOk(steps);
  }
}

}  // namespace
