// The Detail dialog under scripted users: every print-quality control, the
// ink, the colour-adjust modes, the colour-balance sliders, edits and sign
// buttons, the photo-enhance settings with their sample, OK and Cancel, and
// pictures of the dialog.
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

#include "ui/pages/kvdetail.h"
#include "ui/pages/tests/sheet_fixture.h"
#include "ui/services/tests/packed_value.h"

namespace {

using namespace kv::ui;
using pagetest::Checked;
using pagetest::Enabled;
using pagetest::SheetTest;
using pagetest::Visible;

int Position(HWND w, int id) { return static_cast<int>(SendDlgItemMessageA(w, id, WM_USER, kSlGetPos, 0)); }

// The dialog's record from inside the dialog.
[[maybe_unused]] KVDetail Of(HWND dialog) {
  KVDetail d{};
  EXPECT_TRUE(KVDetailOf(dialog, &d));
  return d;
}

// A key pressed on a control (the sliders move one step with the arrows).
Step Key(int id, WPARAM key) {
  return Call([id, key](HWND w) { SendDlgItemMessageA(w, id, WM_KEYDOWN, key, 0); });
}

class Detail : public SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    in_ = StoredDevmode();
  }
  // The Basic page's steps before the dialog, the dialog's own steps (end
  // them with OK or Cancel), then OK of the sheet; the devmode handed back.
  tagKVDEVMODE Run(std::vector<Step> before, std::vector<Step> inDialog, std::vector<Step> after = {}) {
    std::vector<Step> steps = std::move(before);
    steps.push_back(WithPage([inDialog](HWND, _CBSTRUC*) { OnDialog(KV_TEMPLATE_DETAIL, inDialog); }));
    steps.push_back(Click(kBaDetail));
    for (Step& s : after) steps.push_back(std::move(s));
    return RunOk(std::move(steps), in_);
  }
  std::vector<BYTE> in_;
};

TEST_F(Detail, PicturesOfTheDialog) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"detail-colour", {}},
      {"detail-black", {Click(kDtBlack)}},
      // The photograph as it is, then through three tones and effects.
      {"detail-qfx-before", {Click(kDtQfx), Select(kDtTone, 5), Select(kDtEffect, 4)}},
      {"detail-qfx-vivid-soft", {Click(kDtQfx), Select(kDtTone, 2), Select(kDtEffect, 1)}},
      {"detail-qfx-sepia", {Click(kDtQfx), Select(kDtTone, 3), Select(kDtEffect, 4)}},
      {"detail-qfx-grey-grain", {Click(kDtQfx), Select(kDtTone, 4), Select(kDtEffect, 3), Key(kDtLevel, VK_RIGHT)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Step> steps = c.steps;
    steps.push_back(Golden(c.name));
    steps.push_back(Click(IDCANCEL));
    Run({Click(kBaCustomRadio)}, steps);
  }
}

// Every control of the dialog, each in a session that ends with OK: what
// the settings record holds afterwards.
TEST_F(Detail, EachControlAndTheRecordItLeaves) {
  using Check = std::function<void(const PTR_PRESETSTRUCT&)>;
  struct Case {
    const char* what;
    std::vector<Step> steps;
    Check check;
    bool fromPreset = false;  // from the custom preset "Fine" (kind "Text") (720 dpi), else custom 360 dpi settings
  } cases[] = {
      {"OK without edits turns a preset into custom settings", {}, [](const PTR_PRESETSTRUCT& p) {
         EXPECT_EQ(PK(p.PresetNo), KV_PRESET_CUSTOM);
         EXPECT_EQ(PK(p.MedResIndex), 1);
       }, true},
      {"media: photo paper at the same resolution", {Select(kDtMedia, 1)}, [](const PTR_PRESETSTRUCT& p) {
         EXPECT_EQ(PK(p.MediaIndex), 1);
         EXPECT_EQ(PK(p.MedResIndex), 4);
       }, true},
      {"media: photo paper, the first record", {Select(kDtMedia, 1)}, [](const PTR_PRESETSTRUCT& p) {
         EXPECT_EQ(PK(p.MediaIndex), 1);
         EXPECT_EQ(PK(p.MedResIndex), 2);
       }},
      {"resolution: 720 dpi", {Select(kDtResolution, 1)}, [](const PTR_PRESETSTRUCT& p) {
         EXPECT_EQ(PK(p.MedResIndex), 1);
       }},
      {"halftone", {Select(kDtHalftone, 0)}, [](const PTR_PRESETSTRUCT& p) { EXPECT_EQ(PK(p.HalftoneMode), 0); }},
      {"QW weaving", {Click(kDtQw)}, [](const PTR_PRESETSTRUCT& p) {
         EXPECT_EQ(p.OptionBits & 0x1, 0x1);
         EXPECT_EQ(p.OptionBits2 & 0x1, 0x1);
       }},
      {"Fqw weaving", {Click(kDtFqw)}, [](const PTR_PRESETSTRUCT& p) {
         EXPECT_EQ(p.OptionBits & 0x2, 0x2);
         EXPECT_EQ(p.OptionBits2 & 0x2, 0x2);
       }},
      {"bidirectional", {Click(kDtBidir)}, [](const PTR_PRESETSTRUCT& p) {
         EXPECT_EQ(p.OptionBits & 0x4, 0x4);
         EXPECT_EQ(p.OptionBits2 & 0x4, 0);
       }},
      {"mirror", {Click(kDtMirror)}, [](const PTR_PRESETSTRUCT& p) { EXPECT_EQ(p.OptionBits & 0x8, 0x8); }},
      // The model has no record for fine dots: the settings keep theirs.
      {"fine dots without a record", {Click(kDtFd)}, [](const PTR_PRESETSTRUCT& p) {
         EXPECT_EQ(PK(p.MedResIndex), 0);
       }},
      {"colour rendering", {Click(kDtCrit)}, [](const PTR_PRESETSTRUCT& p) { EXPECT_EQ(p.Option48 & 0x1, 0x1); }},
      {"black ink", {Click(kDtBlack)}, [](const PTR_PRESETSTRUCT& p) {
         EXPECT_EQ(PK(p.Color), 0);
         EXPECT_EQ(PK(p.ColorChannel), 3);
         EXPECT_EQ(PK(p.ColorManagement), 0);
       }},
      {"photo enhance", {Click(kDtCrit), Click(kDtQfx)}, [](const PTR_PRESETSTRUCT& p) {
         EXPECT_EQ(PK(p.ColorManagement), 2);
         EXPECT_EQ(p.Option48 & 0x1, 0);  // no colour rendering with photo enhancement
       }},
      {"sRGB", {Click(kDtSrgb)}, [](const PTR_PRESETSTRUCT& p) { EXPECT_EQ(PK(p.ColorManagement), 3); }},
      {"no adjustment zeroes the balance",
       {Key(kDtChannelSlider, VK_RIGHT), Click(kDtNoAdjust)}, [](const PTR_PRESETSTRUCT& p) {
         EXPECT_EQ(PK(p.ColorManagement), 0);
         EXPECT_EQ(PK(p.ColorMatching), 3);
         for (int i = 0; i < 6; ++i) EXPECT_EQ(PK(p.Adjust[i]), 0);
       }},
      {"document type", {Select(kDtDocType, 2)}, [](const PTR_PRESETSTRUCT& p) { EXPECT_EQ(PK(p.ColorMatching), 4); }},
      {"gamma", {Select(kDtGamma, 1)}, [](const PTR_PRESETSTRUCT& p) { EXPECT_EQ(PK(p.InkLimit), 180); }},
      {"photo tone, effect, level and noise",
       {Click(kDtQfx), Select(kDtTone, 3), Select(kDtEffect, 1), Key(kDtLevel, VK_RIGHT), Key(kDtLevel, VK_RIGHT),
        Click(kDtNoise)},
       [](const PTR_PRESETSTRUCT& p) {
         EXPECT_EQ(PK(p.QfxTone), 3);
         EXPECT_EQ(PK(p.QfxEffect), 1);
         EXPECT_EQ(PK(p.QfxLevel), 3);
         EXPECT_EQ(PK(p.QfxNoise), 1);
       }},
      {"no tone and no effect", {Click(kDtQfx), Select(kDtTone, 5), Select(kDtEffect, 4)},
       [](const PTR_PRESETSTRUCT& p) {
         EXPECT_EQ(PK(p.QfxTone), -1);
         EXPECT_EQ(PK(p.QfxEffect), -1);
       }},
      // Cyan, magenta and yellow are kept with the opposite sign.
      {"balance sliders", {Key(kDtChannelSlider, VK_RIGHT), Key(kDtChannelSlider + 3, VK_LEFT)},
       [](const PTR_PRESETSTRUCT& p) {
         EXPECT_EQ(PK(p.Adjust[0]), 5);
         EXPECT_EQ(PK(p.Adjust[3]), 5);
       }},
      {"balance edits", {Type(kDtChannelEdit, "30"), Type(kDtChannelEdit + 3, "5"), Type(kDtChannelEdit + 2, "4"),
                         Click(kDtChannelSign + 2)},
       [](const PTR_PRESETSTRUCT& p) {
         EXPECT_EQ(PK(p.Adjust[0]), 25);
         EXPECT_EQ(PK(p.Adjust[2]), -4);
         EXPECT_EQ(PK(p.Adjust[3]), -5);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Step> steps = c.steps;
    steps.push_back(Click(IDOK));
    std::vector<Step> before = {Click(kBaCustomRadio)};
    if (c.fromPreset) before.push_back(Select(kBaPresetCombo, 0));
    const tagKVDEVMODE dm = Run(before, steps);
    c.check(dm.preset);
  }
}

TEST_F(Detail, TypingIntoABalanceEdit) {
  Run({Click(kBaCustomRadio)},
      {Type(kDtChannelEdit + 1, "-"), Call([](HWND w) {
         EXPECT_EQ(Of(w).st->AdjValue[1], kAdjMinusZero);
         // The sign button is drawn.
         InvalidateRect(GetDlgItem(w, kDtChannelSign + 1), nullptr, TRUE);
         UpdateWindow(GetDlgItem(w, kDtChannelSign + 1));
       }),
       Call([](HWND w) {
         KVDetail d = Of(w);
         EXPECT_EQ(Position(w, kDtChannelSlider + 1), 25);
         // Drawn, the sign button shows the minus of a value of 0.
         EXPECT_EQ(d.st->AdjValue[1], 0);
         EXPECT_EQ(d.st->AdjFlags[1] & kAdjMinus, kAdjMinus);
       }),
       Type(kDtChannelEdit + 1, "7"), Call([](HWND w) {
         EXPECT_EQ(Of(w).st->AdjValue[1], -7);
         EXPECT_EQ(Position(w, kDtChannelSlider + 1), 18);
       }),
       // Letters go; a third digit is refused; more than 25 is 25.
       Type(kDtChannelEdit + 4, "1x"), Call([](HWND w) {
         EXPECT_EQ(Of(w).st->AdjValue[4], 1);
         EXPECT_EQ(pagetest::TextOf(w, kDtChannelEdit + 4), "1");
       }),
       Type(kDtChannelEdit + 4, "123"), Call([](HWND w) {
         EXPECT_EQ(Of(w).st->AdjValue[4], 12);
         EXPECT_EQ(pagetest::TextOf(w, kDtChannelEdit + 4), "12");
       }),
       Type(kDtChannelEdit + 5, "30"), Call([](HWND w) {
         EXPECT_EQ(Of(w).st->AdjValue[5], 25);
         EXPECT_EQ(pagetest::TextOf(w, kDtChannelEdit + 5), "25");
       }),
       Click(IDOK)});
}

// Keys typed one after another in one go, as a person types them: each key
// lands behind what the edit shows, and a sign counts from the key on.
TEST_F(Detail, TypingABalanceValueInOneGo) {
  struct Case {
    int channel;
    const char* typed;
    LONG value;
    const char* shown;
  };
  const Case cases[] = {
      {1, "-7", -7, "7"}, {2, "a5b", 5, "5"}, {3, "-12", -12, "12"}, {4, "+-3", -3, "3"},
      {5, "-+9", 9, "9"}, {0, "-", kAdjMinusZero, "0"}, {1, "40", 25, "25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Run({Click(kBaCustomRadio)},
        {Type(kDtChannelEdit + c.channel, c.typed), Call([c](HWND w) {
           EXPECT_EQ(Of(w).st->AdjValue[c.channel], c.value);
           EXPECT_EQ(pagetest::TextOf(w, kDtChannelEdit + c.channel), c.shown);
           const LONG v = c.value == kAdjMinusZero ? 0 : c.value;
           EXPECT_EQ(Position(w, kDtChannelSlider + c.channel), v + 25);
         }),
         Click(IDOK)});
  }
}

TEST_F(Detail, ControlsFollowTheModeAndInk) {
  Run({Click(kBaCustomRadio)},
      {Call([](HWND w) {
         EXPECT_TRUE(Visible(w, kDtChannelSlider));
         EXPECT_FALSE(Visible(w, kDtTone));
         EXPECT_FALSE(Visible(w, kDtIcm));
         EXPECT_TRUE(Visible(w, kDtGamma));
         EXPECT_EQ(IsDlgButtonChecked(w, kDtNoise), static_cast<UINT>(BST_INDETERMINATE));
       }),
       Click(kDtQfx), Call([](HWND w) {
         EXPECT_FALSE(Visible(w, kDtChannelSlider));
         EXPECT_TRUE(Visible(w, kDtTone));
         EXPECT_TRUE(Visible(w, kDtSample));
         EXPECT_FALSE(Visible(w, kDtGamma));
         EXPECT_FALSE(Enabled(w, kDtCrit));
         EXPECT_FALSE(Checked(w, kDtNoise));
       }),
       Click(kDtColorControls), Click(kDtBlack), Call([](HWND w) {
         // Black ink: brightness and contrast only, no "no adjustment".
         EXPECT_TRUE(Enabled(w, kDtChannelSlider));
         EXPECT_TRUE(Enabled(w, kDtChannelSlider + 1));
         EXPECT_FALSE(Enabled(w, kDtChannelSlider + 2));
         EXPECT_FALSE(Enabled(w, kDtNoAdjust));
         EXPECT_FALSE(Enabled(w, kDtDocType));
       }),
       Click(IDOK)});
}

// Cancel gives back the devmode and the settings as they were, byte for
// byte; OK without edits turns a preset into custom settings.
TEST_F(Detail, CancelRestoresTheBackup) {
  std::vector<Step> edits = {Click(kDtBlack), Click(kDtQw), Select(kDtResolution, 0), Type(kDtChannelEdit, "9"),
                             Click(IDCANCEL)};
  tagKVDEVMODE without{}, with{};
  {
    std::vector<Step> steps = {Click(kBaCustomRadio), Select(kBaPresetCombo, 0), Ok()};
    pagetest::SheetRun run = RunDocument(steps, in_);
    std::memcpy(&without, run.out.data(), sizeof without);
  }
  PTR_PRESETSTRUCT inside{};
  with = Run({Click(kBaCustomRadio), Select(kBaPresetCombo, 0)}, edits,
             {WithPage([&](HWND, _CBSTRUC* cb) { inside = cb->lpInstance->curPreset; })});
  EXPECT_EQ(PK(inside.PresetNo), 2);  // the preset "Fine" is still chosen
  EXPECT_EQ(std::memcmp(&with, &without, sizeof with), 0);
}

}  // namespace
