// kvprops with the dialogs the pages open: the sessions of the dialogs'
// tests run to the sheet's answer, and a crafted bitmap offered as a
// watermark ends with the dialog's message while the other edits are stored.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>
#include <winspool.h>

#include "host/kvprops/kvprops.h"
#include "platform/base/kvmsgbox_control.h"
#include "platform/files/kvpath.h"
#include "platform/testing/kvtest.h"

namespace {

class PropsDialogs : public ::testing::Test {
 protected:
  kv::test::FreshRoot root_;

  // Runs a script of the document properties; the sheet's answer.
  long Run(const std::string& script, bool* stored = nullptr) {
    kv::props::Session s;
    std::string error;
    EXPECT_TRUE(kv::props::ParseScript(script, &s, &error)) << error;
    kv::props::Options o;
    kv::props::Outcome out;
    EXPECT_TRUE(kv::props::RunProperties(o, s, &out, &error)) << error;
    if (stored) *stored = out.stored;
    return out.answer;
  }

  // The orientation of the printer's stored settings.
  static short StoredOrientation() {
    char name[] = "KV InkJet";
    HANDLE printer = nullptr;
    if (!OpenPrinterA(name, &printer, nullptr)) return 0;
    DWORD needed = 0;
    GetPrinterA(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed ? needed : 1);
    short orientation = 0;
    if (needed && GetPrinterA(printer, 2, info.data(), needed, &needed)) {
      const auto* p = reinterpret_cast<const PRINTER_INFO_2A*>(info.data());
      if (p->pDevMode) orientation = p->pDevMode->dmOrientation;
    }
    ClosePrinter(printer);
    return orientation;
  }
};

// The dialogs of every page, each opened, edited and closed as their tests
// do it: the sheet answers each time. The sessions run one after another on
// the settings the one before stored, and kvprops stops a session at a
// click on a hidden control or a dialog that never opened: each script
// first shows the button it clicks (the custom mode shows Details; after
// the poster's session, the N-up choice shows Page order; Duplex enables
// Binding). The output paper dialog has no case: the Paper page opens it
// only for a paper that the chosen source feeds onto another paper alone,
// and every paper of the sample model is fed directly by both its sources.
TEST_F(PropsDialogs, EveryDialogRunsToTheSheetsAnswer) {
  struct Case {
    const char* what;
    const char* script;
  } cases[] = {
      {"detail and save settings",
       "click 2032\nclick 2001\ndialog 2100\nclick 2122\nend\ndialog 2600\ntype 2602 Mine\nclick 2603\nend\nok\n"},
      {"printer ID", "page 3\nclick 2314\ndialog 2350\nclick 2366\ntype 2353 44\nclick 2370\nend\nok\n"},
      {"environment", "page 3\nclick 2332\ndialog 2500\nclick 2\nend\nok\n"},
      {"poster", "page 2\nclick 2436\nclick 2426\nclick 2423\ndialog 2950\nclick 2953\nclick 1\nend\nok\n"},
      {"page order", "page 2\nclick 2425\nclick 2413\ndialog 2450\nclick 2453\nclick 1\nend\nok\n"},
      {"watermarks",
       "page 2\nclick 2409\ndialog 2900\nclick 2868\ntype 2902 Office\ntype 2903 OFFICE\nclick 2908\nclick 1\nend\n"
       "select 2422 7\nclick 2414\ndialog 2800\nselect 2802 1\nclick 1\nend\nok\n"},
      // Item 5 of the paper list is the custom size.
      {"user paper",
       "page 1\nselect 2201 5\ndialog 2550\nclick 2559\ntype 2556 1200\ntype 2555 1800\nclick 1\nend\nok\n"},
      {"booklet and duplex",
       "page 2\nclick 2433\nclick 2434\ndialog 2960\nclick 2965\nclick 2970\ntype 2966 80\nclick 1\nend\nok\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kv::msgbox::Clear();
    EXPECT_EQ(Run(c.script), IDOK);
  }
}

// A 70-byte file whose header claims 1000 x 1000 pixels of 16 bits with bit
// fields and four bytes of pixels, offered as a bitmap watermark: the
// dialog says it cannot read it, and the sheet's other edits are stored.
TEST_F(PropsDialogs, ACraftedBitmapEndsWithTheDialogsMessage) {
  BYTE file[70] = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 66, 0, 0, 0};
  BYTE* h = file + 14;
  h[0] = 40;                  // biSize
  h[4] = 0xE8, h[5] = 0x03;   // biWidth 1000
  h[8] = 0xE8, h[9] = 0x03;   // biHeight 1000
  h[12] = 1;                  // biPlanes
  h[14] = 16;                 // biBitCount
  h[16] = BI_BITFIELDS;       // biCompression
  h[20] = 4;                  // biSizeImage
  const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
  std::memcpy(file + 54, masks, sizeof masks);
  std::ofstream(kv::MapPath("C:\\crafted.bmp"), std::ios::binary).write(reinterpret_cast<const char*>(file), sizeof file);
  kv::msgbox::Clear();
  bool stored = false;
  EXPECT_EQ(Run("page 1\nclick 2204\npage 2\nclick 2409\ndialog 2900\nclick 2869\ntype 2902 Crafted\n"
                "type 2903 C:\\crafted.bmp\nclick 2908\nend\nok\n",
                &stored),
            IDOK);
  EXPECT_TRUE(stored);
  bool told = false;
  for (const kv::msgbox::Record& r : kv::msgbox::Records()) told = told || r.text == "The bitmap file cannot be read.";
  EXPECT_TRUE(told);
  EXPECT_EQ(StoredOrientation(), DMORIENT_LANDSCAPE);
}

}  // namespace
