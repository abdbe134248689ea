// The settings files of a sheet and the Save-settings dialog: loading the
// model data (missing and damaged files), the searches, saving, overwriting
// and deleting user presets through the dialog, and the UCF file they end in.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <type_traits>

#include "platform/base/kvmsgbox_control.h"
#include "platform/files/kvpath.h"
#include "ui/pages/tests/sheet_fixture.h"
#include "ui/services/tests/packed_value.h"

// A copy of a field of a packed record, for the comparisons.

namespace {

using namespace kv::ui;
using pagetest::SheetTest;

// Presets saved in a session go to the printer's UCF file and so outlive the sheet, although every
// session ends with Cancel. The tests use this to save in one session and look at the result in
// the next.
class Presets : public SheetTest {
 protected:
  // Asks the driver for the printer's UCF name and maps it to a path the test can open. EXPECT is
  // used because ASSERT returns without a value and so needs a void function.
  std::string UcfPath() {
    char path[KV_PATH_MAX] = {};
    EXPECT_TRUE(Get_UCFName2(printer_, path));
    return kv::MapPath(path);
  }
  // Opens the Save-settings dialog from the Basic page, with `steps` in it;
  // its result goes to *result.
  static Step SaveDialog(std::vector<Step> steps, INT_PTR* result) {
    // The returned step runs later, inside RunDocument. It therefore keeps its own copy of the
    // steps, while *result must still exist when the session runs and holds the value of the last
    // dialog that wrote to it.
    return WithPage([steps, result](HWND page, _CBSTRUC* cb) {
      // The script is registered first, because the modal call below returns only when the dialog
      // has ended.
      OnDialog(KV_TEMPLATE_SAVE, steps);
      *result = DialogBoxParamA(cb->hResModule, MAKEINTRESOURCEA(KV_TEMPLATE_SAVE), page, SaveDlgProc,
                                reinterpret_cast<LPARAM>(cb));
    });
  }
  // A session on the Basic page: the steps, then Cancel.
  void Session(std::vector<Step> steps) {
    // The list was passed by value, so adding Cancel does not change the caller's steps.
    steps.push_back(Cancel());
    RunDocument(steps, in_);
  }
  void SetUp() override {
    // The base class must be set up before a stored devmode can be asked for.
    SheetTest::SetUp();
    in_ = StoredDevmode();
  }
  // The devmode every session starts from. A test may change it between sessions, as the watermark
  // test does.
  std::vector<BYTE> in_;
};

TEST_F(Presets, LoadingTheModelAndAMissingUcfFile) {
  Session({WithPage([](HWND page, _CBSTRUC* cb) {
    tagUIInstanceInfo* d = cb->lpInstance;
    // The sample model: two automatic, two custom, one photo preset, four
    // user slots of each kind.
    EXPECT_EQ(d->groupCount[0], 2);
    EXPECT_EQ(d->groupCount[1], 2);
    EXPECT_EQ(d->groupCount[2], 1);
    // Five model presets, 2 + 2 + 1, and four user slots share one table, so user presets begin at
    // index 5 and end at 8.
    EXPECT_EQ(d->presetSlotCount, 9);
    EXPECT_EQ(d->userPresetCount, 0);
    for (int n = 5; n < 9; ++n) {
      EXPECT_EQ(d->presets[n].PresetNo, n);
      // Free slots are already numbered and marked, so code that walks the table can rely on
      // PresetNo and State in all nine.
      EXPECT_EQ(d->presets[n].EmptyMark, 0xFFFF);
      EXPECT_EQ(d->presets[n].State, KV_SLOT_EMPTY);
    }
    const tagDATPAPER* custom = nullptr;
    for (int i = 0; i < d->paperCount; ++i)
      if (d->papers[i].id == KV_PAPER_CUSTOM) custom = &d->papers[i];
    // The pointer is used below, so the test has to stop here if the model lists no custom size.
    ASSERT_NE(custom, nullptr);
    for (int k = 0; k < 4; ++k) {
      // The user papers take ids 768 to 771 by slot, and a free slot borrows the size of the
      // custom paper. PK copies the packed field for the comparison.
      EXPECT_EQ(d->userPapers[k].paper.id, 768 + k);
      EXPECT_EQ(PK(d->userPapers[k].paper.width), PK(custom->width));
      EXPECT_EQ(d->userPapers[k].slotNo, 0xFFFF);
      EXPECT_EQ(d->userPapers[k].state, KV_SLOT_EMPTY);
    }
    // The built-in watermarks of the resource module.
    EXPECT_EQ(d->watModelMarkCount, 6);
    EXPECT_STREQ(d->watModelMarks[1].Name, "Draft");
    EXPECT_NE(std::strstr(d->watModelMarks[1].Source, "\\KVWM1.BMP"), nullptr);
    // Loading again reuses the tables; without a UCF file the answer is 1.
    const void* table = d->presets;
    // Compared by address: if loading again allocated a new table, pointers already held into the
    // old one would be left behind.
    EXPECT_EQ(LoadCfgDat(page), 1);
    EXPECT_EQ(d->presets, table);
  })});
}

// Runs SearchPreset on a table made by hand. Indexes 0 and 1 are automatic, 2 and 3 custom, 4
// photo, 5 and 6 user presets in use, 7 and 8 free slots.
TEST_F(Presets, SearchByTypeAndKeys) {
  tagUIInstanceInfo d{};
  PTR_PRESETSTRUCT table[9] = {};
  // number: colour, media, kind, slider
  const int keys[9][4] = {{1, 0, 0, 0}, {1, 1, 5, 2}, {1, 0, 1, 0}, {0, 0, 2, 0}, {1, 1, 3, 3},
                          {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  for (int n = 0; n < 9; ++n) {
    // Number and index agree, so the expected values below can be read as either.
    table[n].PresetNo = static_cast<WORD>(n);
    table[n].Color = static_cast<WORD>(keys[n][0]);
    table[n].MediaIndex = static_cast<WORD>(keys[n][1]);
    table[n].GroupKey = static_cast<WORD>(keys[n][2]);
    table[n].AutoKey = static_cast<WORD>(keys[n][3]);
  }
  // The table was zeroed, so this name ends after four bytes; the next one fills all 16.
  std::memcpy(table[5].Name, "Mine", 4);
  std::memcpy(table[6].Name, "0123456789abcdef", 16);  // not terminated
  d.presets = table;
  // The counts set the ranges: type 1 searches 0 to 1, type 2 searches 2 to 3 and type 4 only 4.
  // With two user presets in use, type 0 ends before 7.
  d.groupCount[0] = 2, d.groupCount[1] = 2, d.groupCount[2] = 1;
  d.userPresetCount = 2;
  d.presetSlotCount = 9;
  struct Case {
    const char* what;
    // For start and for each key, -1 means no restriction. The wanted value is the index found, or
    // -1 for none.
    INT start, type, color, media;
    // Wide enough for a pointer, as the search by name passes the name in this argument.
    INT_PTR kind;
    INT slider, want;
  } cases[] = {
      {"everything", -1, 0, -1, -1, -1, -1, 0},
      {"black ink", -1, 0, 0, -1, -1, -1, 3},
      {"type 0 ignores the kind of automatic presets", -1, 0, 1, 1, 3, -1, 1},
      {"type 0 compares it from the custom presets on", 2, 0, 1, 1, 3, -1, 4},
      {"type 1 never compares the kind", -1, 1, 1, 1, 99, -1, 1},
      {"type 1 has no black preset", -1, 1, 0, -1, -1, -1, -1},
      {"type 2 by kind", -1, 2, -1, -1, 2, -1, 3},
      {"type 2 without that kind", -1, 2, -1, -1, 3, -1, -1},
      {"type 2 begins at its range", 0, 2, -1, -1, -1, -1, 2},
      {"type 2 from inside its range", 3, 2, -1, -1, -1, -1, 3},
      {"type 4", -1, 4, -1, -1, 3, -1, 4},
      {"a start above the range", 5, 4, -1, -1, -1, -1, -1},
      {"slider equal", -1, 1, -1, 1, -1, 2, 1},
      {"slider 0 matches every position", -1, 1, -1, 0, -1, 9, 0},
      {"slider differs", -1, 1, -1, 1, -1, 3, -1},
      {"type 0 reaches the user presets in use", -1, 0, 0, 1, -1, -1, 6},
      {"type 0 not the free slots", 7, 0, -1, -1, -1, -1, -1},
  };
  // Two rows show the rule for type 0. Colour 1, media 1 and kind 3 from the beginning give 1,
  // although that preset's kind is 5, because the kind of automatic presets is not compared. The
  // same keys from 2 on give 4, whose kind really is 3. The slider works differently: preset 0
  // stores 0 and so accepts position 9, while preset 1 stores 2 and refuses 3.
  for (const Case& c : cases)
    EXPECT_EQ(SearchPreset(&d, c.start, c.type, c.color, c.media, c.kind, c.slider), c.want) << c.what;
  // By name: 16 bytes at most, a longer given name does not match.
  EXPECT_EQ(SearchPreset(&d, -1, 3, -1, -1, reinterpret_cast<INT_PTR>("Mine"), -1), 5);
  EXPECT_EQ(SearchPreset(&d, -1, 3, -1, -1, reinterpret_cast<INT_PTR>("0123456789abcdef"), -1), 6);
  // The beginning of a stored name is not enough; the whole name must agree.
  EXPECT_EQ(SearchPreset(&d, -1, 3, -1, -1, reinterpret_cast<INT_PTR>("Min"), -1), -1);
  // The colour counts in the search by name too: preset 6 has colour 0, so asking for colour 1
  // finds nothing.
  EXPECT_EQ(SearchPreset(&d, -1, 3, 1, -1, reinterpret_cast<INT_PTR>("0123456789abcdef"), -1), -1);
  // An unknown type finds nothing.
  EXPECT_EQ(SearchPreset(&d, -1, 9, -1, -1, -1, -1), -1);
}

// SearchMedRes walks the index records in their order but answers with the number of the media
// record, not the position in the index.
TEST_F(Presets, SearchMediaAndResolution) {
  tagUIInstanceInfo d{};
  tagDATMEDRES rec[3] = {};
  tagDATMEDRESIDX idx[4] = {};
  // record: media, resolution, Fd, flags
  const unsigned r[3][4] = {{0, 0, 0, 0x11}, {0, 1, 0, 0x41}, {1, 2, 1, 0x22}};
  for (int i = 0; i < 3; ++i) {
    rec[i].mediaIndex = static_cast<WORD>(r[i][0]);
    rec[i].resNameIndex = static_cast<WORD>(r[i][1]);
    rec[i].fdKey = static_cast<WORD>(r[i][2]);
    rec[i].flags = r[i][3];
  }
  // index records in search order: record, colour key
  const int x[4][2] = {{1, 1}, {0, 1}, {2, 0}, {7, 1}};
  for (int i = 0; i < 4; ++i) {
    idx[i].medResIndex = static_cast<WORD>(x[i][0]);
    idx[i].key = static_cast<WORD>(x[i][1]);
  }
  d.medRes = rec, d.medResCount = 3, d.medResIdx = idx, d.medResIdxCount = 4;
  struct Case {
    const char* what;
    INT start, color, media, res, fd, flags, want;
  } cases[] = {
      {"first in table order", -1, -1, -1, -1, -1, -1, 1},
      {"start skips lower records", 2, -1, -1, -1, -1, -1, 2},
      {"colour key", -1, 0, -1, -1, -1, -1, 2},
      {"resolution", -1, 1, 0, 0, -1, -1, 0},
      {"Fd", -1, -1, -1, -1, 1, -1, 2},
      {"flags agree in the groups asked", -1, 1, -1, -1, -1, 0x10, 0},
      {"flags of another group are not compared", -1, 1, -1, -1, -1, 0x40, 1},
      {"no record with those flags", -1, 1, -1, -1, -1, 0x20, -1},
      {"flags without bits of 0xF3 are ignored", -1, -1, -1, -1, -1, 0x100, 1},
  };
  // With colour 1 the walk meets record 1, flags 0x41, then record 0, flags 0x11. Asking for 0x10
  // skips the first and gives 0; 0x40 is met by the first at once; 0x20 is in neither and gives
  // -1. The 0x100 lies outside 0xF3, so it restricts nothing and the first entry wins.
  for (const Case& c : cases)
    EXPECT_EQ(SearchMedRes(&d, c.start, c.color, c.media, c.res, c.fd, c.flags), c.want) << c.what;
}

TEST_F(Presets, SaveReopenAndSelect) {
  INT_PTR result = -1;
  Session({WithPage([](HWND, _CBSTRUC* cb) {
             // Six different values, so that a swapped position or a wrong sign shows in the saved
             // preset.
             LONG adj[6] = {1, 2, 3, 4, 5, 6};
             std::memcpy(KVPageState(cb)->basic.AdjValue, adj, sizeof adj);
           }),
           SaveDialog({Golden("save-empty"), Type(2602, "Mine"), Golden("save-named"), Click(2603)}, &result),
           WithPage([](HWND, _CBSTRUC* cb) {
             tagUIInstanceInfo* d = cb->lpInstance;
             EXPECT_EQ(d->userPresetCount, 1);
             // The first user slot, right after the five model presets.
             const PTR_PRESETSTRUCT& p = d->presets[5];
             EXPECT_STREQ(p.Name, "Mine");
             EXPECT_EQ(p.PresetNo, 5);
             EXPECT_EQ(p.State, KV_SLOT_DEFINED);
             // Saving leaves this mark at 0xFFFF, the same as in a free slot, so only State tells
             // whether a slot is in use.
             EXPECT_EQ(p.EmptyMark, 0xFFFF);
             EXPECT_EQ(p.AutoKey, 0);
             // The last three adjustments are stored with the opposite sign, and all six shrink
             // from LONG to SHORT.
             const SHORT want[6] = {1, 2, 3, -4, -5, -6};
             for (int i = 0; i < 6; ++i) EXPECT_EQ(p.Adjust[i], want[i]);
             // The new preset becomes the current one at once, and the page notes that its
             // settings are saved.
             EXPECT_EQ(d->curPreset.PresetNo, 5);
             EXPECT_EQ(KVPageState(cb)->basic.SettingsSaved, 1);
           })});
  EXPECT_EQ(result, 1);
  // The UCF file: the version, four preset slots, four paper slots.
  std::string ucf = uitest::ReadFile(UcfPath());
  // 2 + 344 + 352 = 698 bytes. The file has all the slots, free ones included, so its size does
  // not depend on how many are used.
  ASSERT_EQ(ucf.size(), 2u + 4 * 86 + 4 * 88);
  // The length is given because the first version byte is zero and would end a plain literal.
  EXPECT_EQ(ucf.substr(0, 2), std::string("\x00\x04", 2));
  // The first preset begins after the two version bytes, and its name lies 70 bytes into the
  // record. The fifth character checks the terminator.
  EXPECT_EQ(ucf.substr(2 + 70, 5), std::string("Mine\0", 5));
  // A new sheet finds it.
  Session({WithPage([](HWND page, _CBSTRUC* cb) {
    // With a UCF file to read the answer is 0, against 1 when it is missing.
    EXPECT_EQ(LoadCfgDat(page), 0);
    EXPECT_EQ(cb->lpInstance->userPresetCount, 1);
    EXPECT_EQ(SearchPreset(cb->lpInstance, -1, 3, -1, -1, reinterpret_cast<INT_PTR>("Mine"), -1), 5);
  })});
  // A second preset goes first and moves the first one up.
  Session({SaveDialog({Type(2602, "Second"), Click(2603)}, &result), WithPage([](HWND, _CBSTRUC* cb) {
             EXPECT_STREQ(cb->lpInstance->presets[5].Name, "Second");
             EXPECT_STREQ(cb->lpInstance->presets[6].Name, "Mine");
             // PresetNo follows the move, so a number noted earlier for Mine, 5, now means Second.
             EXPECT_EQ(cb->lpInstance->presets[6].PresetNo, 6);
           })});
}

TEST_F(Presets, OverwritingAsksFirst) {
  INT_PTR result = -1;
  Session({SaveDialog({Type(2602, "Mine"), Click(2603)}, &result)});
  // Drops what the first save may have shown, so that the records counted below belong to the
  // overwriting alone.
  kv::msgbox::Clear();
  // Cancel keeps the dialog open (its script then runs out); OK overwrites.
  kv::msgbox::ScriptAnswers({IDCANCEL, IDOK});
  // The answers are used in order: the first dialog gets Cancel, the second, which takes the name
  // from the list, gets OK.
  Session({SaveDialog({Type(2602, "Mine"),
                       Call([](HWND d) { EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, 2604))); }),
                       Click(2603)},
                      &result),
           SaveDialog({Select(2601, 0), Click(2603)}, &result), WithPage([](HWND, _CBSTRUC* cb) {
             // Overwriting reuses the preset's slot and does not take a second one.
             EXPECT_EQ(cb->lpInstance->userPresetCount, 1);
           })});
  // Written by the second dialog, after the value of the first.
  EXPECT_EQ(result, 1);
  std::vector<kv::msgbox::Record> asked = kv::msgbox::Records();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].caption, "Save Settings");
  EXPECT_NE(asked[0].text.find("overwrite"), std::string::npos);
}

TEST_F(Presets, FullSlotsRefuseANewName) {
  INT_PTR result = -1;
  // All five saves are gathered into one session, so the slots fill up while the same sheet stays
  // open.
  std::vector<Step> steps;
  for (const char* name : {"One", "Two", "Three", "Four"})
    steps.push_back(SaveDialog({Type(2602, name), Click(2603)}, &result));
  // This runs while the steps are only being listed, before any dialog opens. The single message
  // counted below therefore covers all five saves, and the first four must stay silent.
  kv::msgbox::Clear();
  steps.push_back(SaveDialog({Type(2602, "Five"), Click(2603)}, &result));
  steps.push_back(WithPage([](HWND, _CBSTRUC* cb) { EXPECT_EQ(cb->lpInstance->userPresetCount, 4); }));
  Session(steps);
  // The refused fifth save ends with 0, where a successful one gives 1.
  EXPECT_EQ(result, 0);
  std::vector<kv::msgbox::Record> shown = kv::msgbox::Records();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "No more settings can be saved. Delete some saved settings first.");
  EXPECT_EQ(shown[0].caption, "Save Settings");
}

TEST_F(Presets, NamesThatCannotBeSaved) {
  INT_PTR result = -1;
  // Makes a step that compares the Save button with the state wanted. The label goes into the
  // failure text, as several of these checks run in one dialog.
  auto saveEnabled = [](bool want, const char* what) {
    return Call([want, what](HWND d) { EXPECT_EQ(IsWindowEnabled(GetDlgItem(d, 2603)) != 0, want) << what; });
  };
  // The button is checked after each change of the name: blanks and tabs alone do not count as a
  // name, and neither does the word Text, which stands for a kind.
  Session({SaveDialog({saveEnabled(false, "at first"), Type(2602, "   \t "), saveEnabled(false, "blanks"),
                       Type(2602, "Text"), saveEnabled(false, "a kind name"), Type(2602, "ok"),
                       saveEnabled(true, "a name"),
                       Type(2602, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"), Call([](HWND d) {
                         // The buffer is much longer than 16, so the cut to ABCDEFGHIJKLMNOP comes
                         // from the field and not from reading it.
                         char text[64] = {};
                         GetDlgItemTextA(d, 2602, text, sizeof text);
                         EXPECT_STREQ(text, "ABCDEFGHIJKLMNOP");
                       })},
                      &result)});
  EXPECT_EQ(result, 0);
}

TEST_F(Presets, DeletingRenumbers) {
  INT_PTR result = -1;
  // One OK for each of the two deletions; saving a new name asks nothing.
  kv::msgbox::ScriptAnswers({IDOK, IDOK});
  Session({SaveDialog({Type(2602, "A"), Click(2603)}, &result), SaveDialog({Type(2602, "B"), Click(2603)}, &result),
           // B is slot 5 and current; A slot 6. Deleting A keeps B.
           WithPage([](HWND, _CBSTRUC* cb) { cb->lpInstance->curPreset.PresetNo = 6; }),
           SaveDialog({Type(2602, "B"), Click(2604)}, &result), WithPage([&](HWND, _CBSTRUC* cb) {
             // The dialog deleted B, which was not current, and so reports 0. A moves down from
             // slot 6 to 5, and the current number, set to 6 by the step before, moves with it;
             // slot 6 is free again.
             EXPECT_EQ(result, 0);
             EXPECT_EQ(cb->lpInstance->userPresetCount, 1);
             EXPECT_EQ(cb->lpInstance->curPreset.PresetNo, 5);
             EXPECT_EQ(cb->lpInstance->presets[6].State, KV_SLOT_EMPTY);
           }),
           // Deleting the current preset makes the settings custom ones.
           SaveDialog({Type(2602, "A"), Click(2604)}, &result), WithPage([&](HWND, _CBSTRUC* cb) {
             // This time the current preset itself was deleted, so the dialog reports 1 and the
             // current number falls back to the custom value.
             EXPECT_EQ(result, 1);
             EXPECT_EQ(cb->lpInstance->curPreset.PresetNo, KV_PRESET_CUSTOM);
             EXPECT_EQ(cb->lpInstance->userPresetCount, 0);
           })});
}

// Builds a file in the older form by hand: version bytes 0 and 3, four preset records, then four
// paper records of the older layout. Reading must convert it, and writing must give the current
// size and version.
TEST_F(Presets, OlderUcfFormIsWrittenBackInTheCurrentForm) {
  std::string old(2, '\0');
  old[0] = 0x00, old[1] = 0x03;
  PTR_PRESETSTRUCT p{};
  // State marks the slot as used; the name is terminated because the record was zeroed.
  p.State = KV_SLOT_DEFINED;
  std::memcpy(p.Name, "Old", 3);
  old.append(reinterpret_cast<const char*>(&p), sizeof p);
  // The free slots are written too, since the papers are found behind a fixed number of presets.
  p = PTR_PRESETSTRUCT{};
  p.State = KV_SLOT_EMPTY;
  for (int i = 0; i < 3; ++i) old.append(reinterpret_cast<const char*>(&p), sizeof p);
  PTR_USERPAPERSTRUCT_300 u{};
  // The first two values are width and length, as the check of the loaded paper shows.
  u.values[0] = 1000, u.values[1] = 1500, u.state = KV_SLOT_DEFINED;
  std::memcpy(u.name, "Card", 4);
  old.append(reinterpret_cast<const char*>(&u), sizeof u);
  u = PTR_USERPAPERSTRUCT_300{};
  u.state = KV_SLOT_EMPTY;
  for (int i = 0; i < 3; ++i) old.append(reinterpret_cast<const char*>(&u), sizeof u);
  // No session has saved anything yet, so the folder may not exist.
  std::filesystem::create_directories(std::filesystem::path(UcfPath()).parent_path());
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // sheet reads it.
  std::ofstream(UcfPath(), std::ios::binary) << old;
  Session({WithPage([](HWND, _CBSTRUC* cb) {
    tagUIInstanceInfo* d = cb->lpInstance;
    EXPECT_EQ(d->userPresetCount, 1);
    EXPECT_EQ(d->userPaperCount, 1);
    EXPECT_EQ(PK(d->userPapers[0].paper.width), 1000);
    EXPECT_STREQ(d->userPapers[0].name, "Card");
    // Called directly, so the file is rewritten without saving a preset, which would change the
    // slots.
    WriteUcfFile(cb->lpDevmode, d, cb->hPrinter);
  })});
  std::string now = uitest::ReadFile(UcfPath());
  ASSERT_EQ(now.size(), 2u + 4 * 86 + 4 * 88);
  EXPECT_EQ(now.substr(0, 2), std::string("\x00\x04", 2));
  // The papers begin after 2 + 344 bytes, and the name lies 56 bytes into the record, so Card is
  // expected at 402.
  EXPECT_EQ(now.substr(2 + 4 * 86 + 56, 5), std::string("Card\0", 5));
}

// A watermark that is on while the sheet knows no records yet: the
// watermark file is brought up to date first (here: written for another
// language), so the mark keeps the name of the user's language.
TEST_F(Presets, AWatermarkOnBringsTheFileUpToDate) {
  // The watermark library and the built-in marks, as the installer leaves
  // them, for the preview's thumbnails.
  CopyIn(std::string(KV_TEST_MODULE_DIR) + "/kvmark.so", "kvmark.so");
  for (int i = 0; i < 6; ++i) {
    const std::string mark = "KVWM" + std::to_string(i) + ".BMP";
    CopyIn(std::string(KV_TEST_PACKAGE_DIR) + "/" + mark, mark);
  }
  char wat[KV_PATH_MAX] = {};
  ASSERT_TRUE(Get_WATName2(printer_, wat));
  // The first session creates the watermark file, which the test then alters to look like one from
  // another language.
  Session({WithPage([](HWND page, _CBSTRUC* cb) { ASSERT_TRUE(InitWatData(page, cb->lpDevmode, cb->lpInstance)); })});
  std::string file = uitest::ReadFile(kv::MapPath(wat));
  // The bytes changed below lie in the second record: an 18-byte header, then 810 bytes for each.
  ASSERT_GE(file.size(), 18u + 2 * 810);
  const WORD lang = GetUserDefaultLangID();
  // Flipping one bit gives a language that differs from the user's, whatever that is.
  const WORD other = static_cast<WORD>(lang ^ 0x400);
  std::memcpy(&file[0], &other, 2);
  // Offset 838 is the name of record 1, the mark switched on below. If the file were used as it
  // stands, the sheet would show Old.
  std::memcpy(&file[18 + 810 + 10], "Old\0", 4);
  std::ofstream(kv::MapPath(wat), std::ios::binary) << file;
  auto* dm = reinterpret_cast<tagKVDEVMODE*>(in_.data());
  // Switched on in the starting devmode, so the sheet meets the watermark while it opens, before
  // any step could load the records.
  dm->wmFlags = static_cast<WORD>(dm->wmFlags | 1);
  dm->wmIndex = 1;
  Session({WithPage([](HWND, _CBSTRUC* cb) {
    EXPECT_EQ(cb->lpDevmode->wmFlags & 1, 1);
    EXPECT_EQ(cb->lpDevmode->wmIndex, 1);
    // The name comes from the refreshed record, so the file was renewed before the mark was looked
    // up.
    EXPECT_STREQ(cb->lpInstance->watName, "Draft");
  })});
  file = uitest::ReadFile(kv::MapPath(wat));
  ASSERT_GE(file.size(), 2u);
  WORD stored = 0;
  std::memcpy(&stored, file.data(), 2);
  // The file on disk carries the user's language again, not only the sheet's copy.
  EXPECT_EQ(stored, lang);
}

TEST_F(Presets, DamagedModelFiles) {
  // Read once while whole; each case builds its files from these two.
  const std::string dat = ReadDriverFile("kvmodel.dat"), cfg = ReadDriverFile("kvmodel.cfg");
  // The CFG file's first preset, as a whole model reads it.
  PTR_PRESETSTRUCT first{};
  Session({WithPage([&](HWND, _CBSTRUC* cb) { first = cb->lpInstance->presets[0]; })});
  struct Case {
    const char* what;
    // Contents for the two files; an empty string means that the file is removed.
    std::string dat, cfg;
    const char* message;  // nullptr: none
    // Presets come from the CFG file alone, so they load even when the DAT file is damaged or
    // gone.
    bool presets;         // presets were loaded
  } cases[] = {
      {"another DAT version", std::string("\0\0\0\0", 4) + dat.substr(4), cfg,
       "Version Error of dat file. Please install again.", true},
      {"a short DAT file", dat.substr(0, 40), cfg, "Version Error of dat file. Please install again.", true},
      {"another CFG version", dat, std::string("\0\0", 2) + cfg.substr(2),
       "Version Error of cfg file. Please install again.", false},
      {"a short CFG file", dat, cfg.substr(0, 30), "Version Error of cfg file. Please install again.", false},
      {"no CFG file", dat, "", nullptr, false},
      {"no DAT file", "", cfg, "Open data file error!", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are written or removed in every case, which also undoes the damage of the case
    // before.
    if (c.dat.empty()) std::filesystem::remove(Native("kvmodel.dat"));
    else WriteDriverFile("kvmodel.dat", c.dat);
    if (c.cfg.empty()) std::filesystem::remove(Native("kvmodel.cfg"));
    else WriteDriverFile("kvmodel.cfg", c.cfg);
    kv::msgbox::Clear();
    // Every page opens on what could be read.
    Session({WithPage([&](HWND page, _CBSTRUC* cb) {
               EXPECT_EQ(cb->lpInstance->presetSlotCount > 0, c.presets);
               // Loading goes on to the user file (there is none: 1) and
               // to the watermark, which must name a record that exists.
               tagKVDEVMODE* dm = cb->lpDevmode;
               // An awkward start: the watermark is on, the last possible record is chosen and the
               // name is empty. Loading must switch it off, go back to record 0 and fill in a
               // name.
               dm->wmFlags = static_cast<WORD>(dm->wmFlags | 1);
               dm->wmIndex = KV_WATERMARK_RECORDS - 1;
               cb->lpInstance->watName[0] = '\0';
               EXPECT_EQ(LoadCfgDat(page), 1);
               EXPECT_NE(cb->lpInstance->watName[0], '\0');
               EXPECT_EQ(dm->wmFlags & 1, 0);
               EXPECT_EQ(dm->wmIndex, 0);
               if (c.message && std::strstr(c.message, "dat file")) {
                 // The papers come from the DAT file, so a refused one must leave none, not a
                 // half-read list.
                 EXPECT_EQ(cb->lpInstance->paperCount, 0);
               }
               if (c.presets) {
                 // Compared byte by byte with the preset of the whole model, so a damaged DAT file
                 // must not alter what the CFG file gave.
                 EXPECT_EQ(std::memcmp(&cb->lpInstance->presets[0], &first, sizeof first), 0);
               }
             }),
             Page(1), Page(2), Page(3), Page(0)});
    std::vector<kv::msgbox::Record> shown = kv::msgbox::Records();
    // The services that build the sheet's devmode tell of the file first;
    // the pages' own loading names it as well.
    bool told = false;
    // The message may appear more than once and among others, so one record with the right text
    // and caption is enough.
    for (const kv::msgbox::Record& r : shown)
      told = told || (c.message && r.text == c.message && r.caption == "Dlg DLL Message");
    if (c.message) {
      EXPECT_TRUE(told);
    }
  }
}

}  // namespace
