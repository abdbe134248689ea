// The booklet and duplex dialog: the binding side, the margin's range from
// the printer's margins (or the defaults while booklet printing is on), the
// unit, the arrows; OK and Cancel. The dialog is opened from a page as the
// Layout page opens it.
#include <functional>

#include "ui/pages/kvpaper.h"
#include "ui/pages/tests/paper_fixture.h"

namespace {

using namespace kv::ui;
using papertest::PaperTest;
using papertest::Session;
using papertest::TextOf;

class BookletDialog : public PaperTest {};

// One opening of the dialog. `set` changes the sheet's working devmode, not the caller's input,
// and `check` reads that same devmode once the dialog has closed. `answer` is the dialog's result:
// 1 after OK, -1 after Cancel.
struct Case {
  const char* what;
  bool paperModel;
  std::function<void(tagKVDEVMODE&)> set;  // the working devmode before the dialog opens
  std::vector<Step> steps;                 // in the dialog
  INT_PTR answer;
  std::function<void(const tagKVDEVMODE&)> check;
};

// Units are 1 for 0.1 mm and 2 for 0.01 inch, so a margin of 50 in unit 1 is 5 mm. The duplex
// flags are cleared as well, so a booklet case must set its flag after this call.
void Binding(tagKVDEVMODE& dm, WORD side, WORD margin, WORD unit) {
  dm.bindingEdge = side;
  dm.bindingGutter = margin;
  dm.bindingGutterUnit = unit;
  dm.duplexFlags = 0;
}

// Paper 20 is Windows' DMPAPER_ENV_10. The cases use it with the paper test model for its wide
// printer margins, which move the lower bound of the binding margin away from the default 30.
void Envelope(tagKVDEVMODE& dm, SHORT orientation) {
  dm.dm.dmPaperSize = 20;
  dm.outputPaper = 20;
  dm.dm.dmOrientation = orientation;
}

// Captures the text by value, because the step runs long after this function has returned.
Step Shows(int id, std::string text) {
  return Call([id, text](HWND d) { EXPECT_EQ(TextOf(d, id), text) << "control " << id; });
}
Step Enabled(int id, bool on) {
  return Call([id, on](HWND d) { EXPECT_EQ(IsWindowEnabled(GetDlgItem(d, id)) != FALSE, on) << "control " << id; });
}

TEST_F(BookletDialog, Sessions) {
  const Case cases[] = {
      {"left binding within the default range", false, [](tagKVDEVMODE& dm) { Binding(dm, 0, 50, 1); },
       {Shows(2968, "[  30 ...  300]"), Shows(2966, "50"), Click(IDOK)}, 1,
       [](const tagKVDEVMODE& dm) {
         // The unary plus hands EXPECT_EQ a promoted copy, so no reference is bound to the
         // devmode's own field.
         EXPECT_EQ(+dm.bindingEdge, 0);
         EXPECT_EQ(+dm.bindingGutter, 50);
         EXPECT_EQ(+dm.bindingGutterUnit, 1);
       }},
      {"the unit there and back", false, [](tagKVDEVMODE& dm) { Binding(dm, 0, 50, 1); },
       {Click(2971), Shows(2966, "20"), Shows(2968, "[  12 ...  118]"), Click(2970), Shows(2966, "51"), Click(IDOK)},
       1,
       [](const tagKVDEVMODE& dm) {
         // Each switch of unit rounds: 50 (5 mm) is 19.7 hundredths of an inch, shown as 20, and
         // 20 back is 50.8, shown as 51. The margin therefore does not return to 50.
         EXPECT_EQ(+dm.bindingGutter, 51);
         EXPECT_EQ(+dm.bindingGutterUnit, 1);
       }},
      {"the largest margin in inches", false, [](tagKVDEVMODE& dm) { Binding(dm, 0, 300, 1); },
       {Click(2971), Shows(2966, "118"), Click(IDOK)}, 1,
       [](const tagKVDEVMODE& dm) {
         // 300 is 30 mm or 118.1 hundredths of an inch, so the upper bound converts to 118 and the
         // largest margin still fits after the switch.
         EXPECT_EQ(+dm.bindingGutter, 118);
         EXPECT_EQ(+dm.bindingGutterUnit, 2);
       }},
      {"the envelope's left margin raises the lower bound", true,
       [](tagKVDEVMODE& dm) {
         // Upright, the envelope's left margin of 42 replaces the default bound of 30, and the
         // stored 30 is raised to 42 as the dialog opens.
         Envelope(dm, 1);
         Binding(dm, 0, 30, 1);
       },
       {Shows(2968, "[  42 ...  300]"), Shows(2966, "42"), Click(IDOK)}, 1,
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.bindingGutter, 42); }},
      {"top binding of a page across the sheet takes the right margin", true,
       [](tagKVDEVMODE& dm) {
         Envelope(dm, 2);
         Binding(dm, 2, 30, 1);
       },
       {Shows(2968, "[  64 ...  300]"), Click(IDOK)}, 1,
       [](const tagKVDEVMODE& dm) {
         // The stored 30 lies below the bound of 64 and is raised to it, although no step touches
         // the margin.
         EXPECT_EQ(+dm.bindingEdge, 2);
         EXPECT_EQ(+dm.bindingGutter, 64);
       }},
      {"a printer margin beyond the range fixes the margin", true,
       [](tagKVDEVMODE& dm) {
         // On the right edge the printer needs 318, more than the upper limit of 300, so no range
         // is left: the edit is disabled, the range text hidden and 318 used as it is. The left
         // edge brings the edit back, and returning to the right edge fixes the margin again.
         Envelope(dm, 2);
         Binding(dm, 0, 30, 1);
       },
       {Click(2965), Enabled(2966, false), Call([](HWND d) { EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, 2968))); }),
        Shows(2966, "318"), Click(2963), Enabled(2966, true), Click(2965), Click(IDOK)},
       1,
       [](const tagKVDEVMODE& dm) {
         EXPECT_EQ(+dm.bindingEdge, 1);
         EXPECT_EQ(+dm.bindingGutter, 318);
       }},
      {"booklets keep the defaults and bind along the sheet's shape", true,
       [](tagKVDEVMODE& dm) {
         Envelope(dm, 1);
         Binding(dm, 0, 30, 1);
         // Set after Binding, which clears it. With the flag on, the range starts at the default
         // 30 although the same envelope gave 42 without it, and only the side edges can be
         // chosen.
         dm.duplexFlags = 1;
       },
       {Shows(2968, "[  30 ...  300]"), Enabled(2964, false), Enabled(2963, true), Enabled(2965, true), Click(IDOK)},
       1, [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.bindingGutter, 30); }},
      {"a landscape booklet binds at the top", false,
       [](tagKVDEVMODE& dm) {
         // Turning the sheet reverses the choice of edges: the top is offered and both sides are
         // disabled.
         dm.dm.dmOrientation = 2;
         Binding(dm, 2, 40, 1);
         dm.duplexFlags = 1;
       },
       {Enabled(2964, true), Enabled(2963, false), Enabled(2965, false), Click(IDOK)}, 1,
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.bindingEdge, 2); }},
      {"a margin above the range is clamped", false, [](tagKVDEVMODE& dm) { Binding(dm, 0, 50, 1); },
       {Type(2966, "999"), Click(IDOK)}, 1, [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.bindingGutter, 300); }},
      {"the arrows", false, [](tagKVDEVMODE& dm) { Binding(dm, 0, 299, 1); },
       {Scroll(2967, 1), Shows(2966, "300"), Scroll(2967, 1), Shows(2966, "300"), Scroll(2967, 0), Scroll(2967, 0),
        Click(IDOK)},
       1, [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.bindingGutter, 298); }},
      {"cancel", false, [](tagKVDEVMODE& dm) { Binding(dm, 0, 50, 1); },
       {Click(2964), Type(2966, "100"), Click(2971), Click(IDCANCEL)}, -1,
       [](const tagKVDEVMODE& dm) {
         // The steps change edge, margin and unit before Cancel, so all three fields must still
         // hold what `set` put there.
         EXPECT_EQ(+dm.bindingEdge, 0);
         EXPECT_EQ(+dm.bindingGutter, 50);
         EXPECT_EQ(+dm.bindingGutterUnit, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseModel(c.paperModel);
    std::vector<BYTE> in = StoredDevmode();
    // Queued before the sheet runs, since the dialog opens inside one of the sheet's own steps.
    OnDialog(KV_TEMPLATE_BOOKLET, c.steps);
    bool ran = false;
    RunDocument({Page(1), Call([&](HWND page) {
                   _CBSTRUC* cb = KVPageRecord(page);
                   c.set(*cb->lpDevmode);
                   const INT_PTR r = DialogBoxParamA(cb->hResModule, MAKEINTRESOURCEA(KV_TEMPLATE_BOOKLET), page,
                                                     BookletUIDlgProc, reinterpret_cast<LPARAM>(cb));
                   EXPECT_EQ(r, c.answer);
                   // Checked while the sheet is still open, as the working devmode belongs to its
                   // session. The sheet itself then ends with Cancel.
                   c.check(*cb->lpDevmode);
                   ran = true;
                 }),
                 Cancel()},
                in);
    // The checks sit inside a step; without this flag a case whose step was never reached would
    // pass.
    EXPECT_TRUE(ran);
    // Drops steps left over from a failed case, which the next case's windows could otherwise
    // take.
    ClearScripts();
  }
}

TEST_F(BookletDialog, Pictures) {
  UsePaperModel();
  struct Case {
    const char* name;
    std::function<void(tagKVDEVMODE&)> set;
  } cases[] = {
      {"booklet-dialog", [](tagKVDEVMODE& dm) { Binding(dm, 0, 50, 1); }},
      {"booklet-fixed", [](tagKVDEVMODE& dm) {
         Envelope(dm, 2);
         // The right edge of the turned envelope again, now in inches: 318 tenths of a millimetre
         // is about 125, still above the limit of 118, so the picture shows the fixed state.
         Binding(dm, 1, 30, 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> in = StoredDevmode();
    OnDialog(KV_TEMPLATE_BOOKLET, {Golden(c.name), Click(IDCANCEL)});
    RunDocument({Page(1), Call([&](HWND page) {
                   _CBSTRUC* cb = KVPageRecord(page);
                   c.set(*cb->lpDevmode);
                   DialogBoxParamA(cb->hResModule, MAKEINTRESOURCEA(KV_TEMPLATE_BOOKLET), page, BookletUIDlgProc,
                                   reinterpret_cast<LPARAM>(cb));
                 }),
                 Cancel()},
                in);
    ClearScripts();
  }
}

// The Paper page's centring clamps the binding margin in the binding's own
// unit, whatever unit the user paper dialog showed last.
TEST_F(BookletDialog, CentringKeepsTheMarginInItsOwnUnit) {
  // The values are picked so that the wrong unit would show. A margin of 200 fits 30 to 300 but
  // would be cut to 118 by the inch range; 20 fits 12 to 118 but would be raised to 30 by the
  // millimetre range. The last session, 5 raised to 30, proves that the clamp runs at all.
  RunSessions({
      {"a margin in millimetres after the user paper dialog in inches", false,
       [](tagKVDEVMODE& dm) { Binding(dm, 0, 200, 1); }, {papertest::SelectText(2201, "User defined size"), Click(2208)},
       {{KV_TEMPLATE_USERPAPER, {Click(2560), Click(IDOK)}}}, {},
       [](const tagKVDEVMODE& dm) {
         // Confirms that the dialog did leave inches behind; otherwise the margin check below
         // would prove nothing.
         EXPECT_EQ(+dm.userPaperUnit, 2u);
         EXPECT_EQ(+dm.marginMode, 2);
         EXPECT_EQ(+dm.bindingGutter, 200);
       }},
      {"a margin in inches", false, [](tagKVDEVMODE& dm) { Binding(dm, 0, 20, 2); }, {Click(2208)}, {}, {},
       [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.bindingGutter, 20); }},
      {"a margin below the range is raised", false, [](tagKVDEVMODE& dm) { Binding(dm, 0, 5, 1); }, {Click(2208)}, {},
       {}, [](const tagKVDEVMODE& dm) { EXPECT_EQ(+dm.bindingGutter, 30); }},
  });
}

}  // namespace
