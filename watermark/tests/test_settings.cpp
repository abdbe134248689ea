// The settings dialog through the module's entry: choosing a mark or none,
// storing the edits at OK, the refusal of an empty text, the angle box, a
// drag on the preview, and a picture of the dialog.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/base/kvmsgbox_control.h"
#include "platform/files/kvpath.h"
#include "platform/user/kvrender.h"
#include "watermark/dialogs.h"
#include "watermark/tests/dialog_fixture.h"

namespace {

using namespace kv::mark;
using namespace kv::mark::test;
using namespace kv::ui;

class Settings : public DialogTest {
 protected:
  std::vector<tagWATERSET> Marks() {
    return {BuiltInRecord(0, "Confidential"), TextMarkRecord(1, "Draft", "DRAFT"),
            BitmapMarkRecord(2, "Logo", "C:\\wm\\logo.bmp")};
  }
};

TEST_F(Settings, ChoosesAMarkAndStoresIt) {
  auto a = Run(true, Marks(), 0, {Select(2808, 2), Click(IDOK)});
  ASSERT_TRUE(a.returned);
  EXPECT_EQ(a.count, 3);
  EXPECT_EQ(a.selected, 2);
  const tagWATERSET& r = a.records[2];
  EXPECT_EQ(+r.Index, 2);
  EXPECT_EQ(+r.Flags, 1);
  EXPECT_EQ(RecName(r), "Logo");
  EXPECT_EQ(RecSource(r), "C:\\wm\\logo.bmp");
  EXPECT_EQ(+r.Density, 50);
  EXPECT_EQ(+r.Angle, 0);
  // The geometry was not touched: the rectangle stays.
  EXPECT_EQ(+r.Rect[0], 3000);
  EXPECT_EQ(+r.Rect[2], 7000);
  EXPECT_NE(+r.SourceSize, 0);
  // A fresh thumbnail replaces the unreadable one of the record.
  LPBITMAPINFOHEADER dib = nullptr;
  DWORD size = 0;
  EXPECT_EQ(ReadDib(RecThumb(r).c_str(), &dib, &size), WMDIB_OK) << RecThumb(r);
  FreeDib(dib);
}

// The thumbnail path of a record comes from a file every user may write:
// choosing the mark replaces an unreadable thumbnail with a fresh one, but
// deletes no file the record names, whatever its name or folder (the caller
// deletes the files of its own folder that no stored record names).
TEST_F(Settings, ChoosingAMarkDeletesNoFileTheRecordNames) {
  ASSERT_TRUE(CreateDirectoryA("C:\\wm\\sub", nullptr));
  const struct {
    const char* thumb;  // as the record gives it
    const char* file;   // the file it names
  } cases[] = {
      {"C:\\victim.txt", "C:\\victim.txt"},
      {"C:\\wm\\victim.txt", "C:\\wm\\victim.txt"},
      {"C:\\wm\\..\\victim.SWB", "C:\\victim.SWB"},
      {"C:\\wm\\sub\\keep.SWB", "C:\\wm\\sub\\keep.SWB"},
      {"C:\\elsewhere.SWB", "C:\\elsewhere.SWB"},
      {"C:\\wm\\stale.SWB", "C:\\wm\\stale.SWB"},
  };
  for (const auto& c : cases) {
    WriteWinFile(c.file, {1});
    std::vector<tagWATERSET> marks = Marks();
    SetField(marks[2].Thumb, sizeof marks[2].Thumb, c.thumb);
    auto a = Run(true, marks, 0, {Select(2808, 2), Click(IDCANCEL)});
    EXPECT_FALSE(a.returned) << c.thumb;
    EXPECT_TRUE(WinFileExists(c.file)) << c.thumb;
    // The folder of the first record's thumbnail is no proof either.
    SetField(marks[0].Thumb, sizeof marks[0].Thumb, c.thumb);
    a = Run(true, marks, 0, {Select(2808, 2), Click(IDCANCEL)});
    EXPECT_TRUE(WinFileExists(c.file)) << c.thumb;
  }
}

TEST_F(Settings, TheEntryForNoWatermark) {
  bool listEnabled = false, sizeEnabled = true;
  auto a = Run(true, Marks(), 1, {Select(2808, 0), Call([&](HWND d) {
                                    listEnabled = IsWindowEnabled(GetDlgItem(d, 2808));
                                    sizeEnabled = IsWindowEnabled(GetDlgItem(d, 2817));
                                  }),
                                  Click(IDOK)},
               10, WMOPT_NONEENTRY);
  ASSERT_TRUE(a.returned);
  EXPECT_EQ(a.selected, -1);
  EXPECT_TRUE(listEnabled);
  EXPECT_FALSE(sizeEnabled);
  // The records come back as they were.
  EXPECT_EQ(std::memcmp(&a.records[1], &Marks()[1], 42), 0);
}

TEST_F(Settings, EmptyTextEndsAsCancel) {
  auto a = Run(true, Marks(), 1, {Call([](HWND d) { SetDlgItemTextA(d, 2806, ""); }), Click(IDOK)});
  EXPECT_FALSE(a.returned);
  EXPECT_EQ(a.selected, 1);  // untouched
  auto none = Run(true, {}, -1, {Click(IDOK)});
  EXPECT_FALSE(none.returned);
}

// The edits of a text mark go into a new bitmap of the mark's folder; the
// old one stays whole for the caller, who deletes it once the new record is
// stored.
TEST_F(Settings, TextMarkEditsWriteANewBitmap) {
  std::vector<tagWATERSET> marks = Marks();
  const std::string old = RecSource(marks[1]);
  const std::vector<BYTE> oldBytes = ReadWinFile(old);
  auto a = Run(true, marks, 1, {Select(2823, 1), Select(2815, 3), Scroll(2812, 1), Click(IDOK)});
  ASSERT_TRUE(a.returned);
  EXPECT_EQ(ReadWinFile(old), oldBytes);
  const tagWATERSET& r = a.records[1];
  EXPECT_EQ(r.Color[0], 255);  // blue
  EXPECT_EQ(r.Color[1], 0);
  EXPECT_EQ(r.Color[2], 0);
  EXPECT_EQ(+r.Density, 30);  // one step up from 20
  EXPECT_EQ(+r.Circle, 1);
  const std::string wbf = RecSource(r);
  EXPECT_NE(wbf, old);
  EXPECT_EQ(wbf.substr(0, 9), "C:\\wm\\WAT");
  EXPECT_TRUE(WinFileExists(wbf));
  std::vector<BYTE> f = ReadWinFile(wbf);
  ASSERT_GT(f.size(), 62u);
  EXPECT_EQ(kv::LoadLE32(&f[18]), 1500u);  // a circle mark is square
  EXPECT_EQ(RecText(r), "DRAFT");
  EXPECT_NEAR(+r.Angle, -0.5235987755982989, 1e-9);
}

// A text mark whose new bitmap cannot be made (its folder is gone) keeps
// the dialog open with a message; its record and old bitmap stay as they
// were.
TEST_F(Settings, ATextMarkWhoseBitmapCannotBeMadeStaysAsItWas) {
  std::vector<tagWATERSET> marks = Marks();
  SetField(marks[0].Thumb, sizeof marks[0].Thumb, "C:\\gone\\Confidential.SWB");
  const std::string old = RecSource(marks[1]);
  const std::vector<BYTE> oldBytes = ReadWinFile(old);
  kv::msgbox::Clear();
  bool open = false;
  auto a = Run(true, marks, 1,
               {Select(2823, 1), Click(IDOK), Call([&](HWND d) { open = IsWindow(d) != FALSE; }), Click(IDCANCEL)});
  EXPECT_TRUE(open);
  EXPECT_FALSE(a.returned);
  EXPECT_EQ(ReadWinFile(old), oldBytes);
  std::vector<std::string> texts = MessageTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "The watermark's picture cannot be written.");
}

TEST_F(Settings, DensityOutsideTheStepsIsStoredAsFull) {
  std::vector<tagWATERSET> marks = Marks();
  marks[0].Density = 37;
  auto a = Run(true, marks, 0, {Click(IDOK)});
  ASSERT_TRUE(a.returned);
  EXPECT_EQ(+a.records[0].Density, 100);
}

TEST_F(Settings, AngleBoxRules) {
  std::string afterMinusZero, afterFourDigits;
  auto a = Run(true, Marks(), 1,
               {Type(2835, "-0"), Call([&](HWND d) { afterMinusZero = DlgText(d, 2835); }), Type(2835, "45"),
                Type(2835, "1234"), Call([&](HWND d) { afterFourDigits = DlgText(d, 2835); }), Click(IDOK)});
  ASSERT_TRUE(a.returned);
  EXPECT_EQ(afterMinusZero, "0");
  // A fourth digit is cut and the former magnitude kept.
  EXPECT_EQ(afterFourDigits, "123");
  // The minus sign typed first stays with the later digits.
  EXPECT_NEAR(+a.records[1].Angle, -123 * kDegree, 1e-9);
}

// The angle's sign button shows its sign in its middle, down as across.
TEST_F(Settings, TheAngleSignIsDrawnInTheMiddleOfItsButton) {
  int top = -1, bottom = -1, height = 0;
  Run(true, Marks(), 1, {Call([&](HWND d) {
        kv::raster::Bitmap picture;
        ASSERT_TRUE(RenderWindow(GetDlgItem(d, 2873), picture));
        const kv::raster::BitmapView& v = picture.View();
        height = v.height;
        // The sign's dark pixels, inside the button's bevel.
        for (int y = 3; y < v.height - 3; ++y)
          for (int x = 3; x < v.width - 3; ++x) {
            const COLORREF c = kv::raster::ColorFromPixel(v, kv::raster::GetPixel(v, x, y));
            if (GetRValue(c) + GetGValue(c) + GetBValue(c) >= 3 * 128) continue;
            if (top < 0) top = y;
            bottom = y;
          }
      }),
      Click(IDCANCEL)});
  ASSERT_GE(top, 0);
  // Its centre within a pixel of the button's.
  EXPECT_LE(std::abs((top + bottom + 1) - height), 2) << "sign rows " << top << ".." << bottom << " of " << height;
}

TEST_F(Settings, DraggingTheMarkMovesItsRectangle) {
  auto a = Run(true, Marks(), 2, {Call([&](HWND d) {
                 HWND pv = GetDlgItem(d, 2805);
                 RECT rc;
                 GetClientRect(pv, &rc);
                 POINT c{rc.right / 2, rc.bottom / 2};
                 MapWindowPoints(pv, d, &c, 1);
                 SendMessageA(d, WM_MOUSEMOVE, 0, MAKELPARAM(c.x, c.y));
                 SendMessageA(d, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.x, c.y));
                 SendMessageA(d, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(c.x + 20, c.y));
                 SendMessageA(d, WM_LBUTTONUP, 0, MAKELPARAM(c.x + 20, c.y));
               }),
                                  Click(IDOK)});
  ASSERT_TRUE(a.returned);
  const tagWATERSET& r = a.records[2];
  EXPECT_EQ(+r.Position, 9);
  EXPECT_GT(+r.Rect[0], 3000);
  EXPECT_GT(+r.Rect[2], 7000);
  EXPECT_NEAR(+r.Rect[1], 3000, 100);
}

// Drags the mark in the preview by dx pixels from the control's centre.
Step DragBy(int dx) {
  return Call([dx](HWND d) {
    HWND pv = GetDlgItem(d, 2805);
    RECT rc;
    GetClientRect(pv, &rc);
    POINT c{rc.right / 2, rc.bottom / 2};
    MapWindowPoints(pv, d, &c, 1);
    SendMessageA(d, WM_MOUSEMOVE, 0, MAKELPARAM(c.x, c.y));
    SendMessageA(d, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.x, c.y));
    SendMessageA(d, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(c.x + dx, c.y));
    SendMessageA(d, WM_LBUTTONUP, 0, MAKELPARAM(c.x + dx, c.y));
  });
}

TEST_F(Settings, MirroredDragStoresThePagePosition) {
  auto plain = Run(true, Marks(), 2, {DragBy(20), Click(IDOK)});
  auto mirrored = Run(true, Marks(), 2, {DragBy(-20), Click(IDOK)}, 10, WMOPT_MIRROR);
  ASSERT_TRUE(plain.returned);
  ASSERT_TRUE(mirrored.returned);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(+plain.records[2].Rect[k], +mirrored.records[2].Rect[k], 70) << k;
  EXPECT_GT(+mirrored.records[2].Rect[0], 3000);
}

TEST_F(Settings, NoColourKeepsTheRecordsColour) {
  bool colourEnabled = true, colourVisible = false;
  auto a = Run(true, Marks(), 1, {Call([&](HWND d) {
                 colourEnabled = IsWindowEnabled(GetDlgItem(d, 2823));
                 colourVisible = IsWindowVisible(GetDlgItem(d, 2823));
               }),
                                  Click(IDOK)},
               10, WMOPT_HIDECOLOR);
  ASSERT_TRUE(a.returned);
  EXPECT_FALSE(colourEnabled);
  EXPECT_FALSE(colourVisible);
  EXPECT_EQ(a.records[1].Color[2], 255);  // still red
}

TEST_F(Settings, HostileRecordsStayHarmless) {
  std::vector<tagWATERSET> marks = Marks();
  for (tagWATERSET& r : marks) {
    std::memset(r.Name, 'N', sizeof r.Name);
    r.Position = 77;
    r.Density = -3;
    r.Rect[0] = -2000000000;
    r.Rect[1] = 5;
    r.Rect[2] = 2000000000;
    r.Rect[3] = 2000000000;
    r.Angle = std::nan("");
  }
  std::memset(marks[1].Text, 'T', sizeof marks[1].Text);
  std::memset(marks[1].Font, 0x7F, sizeof marks[1].Font);
  for (int pick = 0; pick < 3; ++pick) {
    auto a = Run(true, marks, static_cast<SHORT>(pick), {DragBy(10), Click(IDOK)});
    ASSERT_TRUE(a.returned) << pick;
    EXPECT_EQ(RecName(a.records[pick]).size(), 30u);
    EXPECT_EQ(+a.records[pick].Density, 100);
  }
  // A chosen index outside the array chooses nothing.
  auto none = Run(true, Marks(), 99, {Click(IDOK)});
  ASSERT_TRUE(none.returned);
  EXPECT_EQ(none.selected, -1);
}

TEST_F(Settings, PictureOfTheDialog) {
  bool rendered = false;
  std::string png = kv::MapPath("C:\\wm\\settings.png");
  Run(true, Marks(), 1, {Call([&](HWND d) { rendered = RenderWindowPng(d, png); }), Call([&](HWND d) {
                           // The open list with its separator under the built-in marks.
                           SendDlgItemMessageA(d, 2808, CB_SHOWDROPDOWN, TRUE, 0);
                           rendered = rendered && RenderWindowPng(d, png + ".open.png");
                         })});
  EXPECT_TRUE(rendered);
  EXPECT_TRUE(WinFileExists("C:\\wm\\settings.png"));
}

}  // namespace
