// The ink-jet devmode: golden defaults for a metric and a US user, the
// stored devmode, conversions with their size queries and errors, the
// property record and the per-sheet record.
#include <cstring>
#include <type_traits>

#include "platform/base/kvmsgbox_control.h"
#include "platform/base/kvtime_control.h"
#include "platform/spooler/kvspooler_control.h"
#include "ui/services/tests/ui_fixture.h"
#include "ui/services/tests/packed_value.h"

// A copy of a field of a packed record, for the comparisons.

namespace {

// Tests the functions that build, store, read back, convert and repair the ink-jet devmode, a
// record of 220 public and 358 private bytes. Most tests start from KVGetDefDevmode, change a few
// fields to values that differ from the defaults, send the record through one function and check
// which fields survived. StoreDevmode writes through a separate administrator handle and
// KVGetRegDevmode reads the result through the fixture's printer_. Tests that write through
// printer_ itself first replace it with an administrator handle. Driver files are edited or
// deleted before the call that should notice it.
class Devmode : public uitest::PrinterTest {
 protected:
  // A failed assertion leaves only this helper; the test is marked failed but goes on with an
  // unset record.
  void Defaults(tagKVDEVMODE* dm) { ASSERT_EQ(KVGetDefDevmode(dm, printer_), 1); }
  std::u16string DriverName(const tagKVDEVMODE& dm) {
    std::u16string s;
    // Reads the packed field byte by byte, low byte first, so alignment does not matter: 4B 00
    // gives 'K'. A name that fills its 32 characters has no terminator, hence the fixed bound.
    const BYTE* p = reinterpret_cast<const BYTE*>(&dm) + offsetof(tagKVDEVMODE, driverName);
    for (int i = 0; i < 32; ++i) {
      char16_t c = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
      if (!c) break;
      s += c;
    }
    return s;
  }
  void StoreDevmode(const tagKVDEVMODE& dm) {
    HANDLE admin = OpenAdmin();
    // Fetches the printer's current level 2 settings so that only the devmode changes when the
    // whole record is written back.
    HGLOBAL h = MyGetPrinter(admin, 2);
    ASSERT_NE(h, nullptr);
    auto* info = static_cast<PRINTER_INFO_2W*>(GlobalLock(h));
    // A writable copy, because the parameter is const and the structure needs a plain pointer. It
    // has to live until SetPrinterW returns.
    alignas(8) tagKVDEVMODE copy = dm;
    info->pDevMode = KVPublic(&copy);
    EXPECT_TRUE(SetPrinterW(admin, 2, reinterpret_cast<LPBYTE>(info), 0));
    GlobalUnlock(h);
    GlobalFree(h);
    ClosePrinter(admin);
  }
};

// Public sizes are in 0.1 mm for both users, while the user's own sizes and the gutter follow
// `unit`: 1 is 0.1 mm and 2 is 0.01 inch. The US width of 850 is therefore 8.5 inches, the same
// length as the public 2159.
struct Golden {
  const char* what;
  int measure;
  SHORT paper;
  SHORT publicWidth, publicLength;
  LONG userWidth, userLength;
  DWORD unit;
  WORD gutter;
  LONG paperWidthDots, paperLengthDots;
};

TEST_F(Devmode, GoldenDefaultsForMetricAndUsUsers) {
  // Dots come from the default 360 per inch, cut to a whole number: 2100 / 254 * 360 = 2976.4
  // gives 2976, and 8.5 inches give 3060.
  const Golden cases[] = {
      {"metric", 0, DMPAPER_A4, 2100, 2970, 2100, 2970, 1, 30, 2976, 4209},
      {"US", 1, DMPAPER_LETTER, 2159, 2794, 850, 1100, 2, 12, 3060, 3960},
  };
  for (const Golden& g : cases) {
    SCOPED_TRACE(g.what);
    // The defaults depend on the measure, so it has to be set before they are built.
    kv::locale::SetMeasure(g.measure);
    alignas(8) tagKVDEVMODE dm;
    Defaults(&dm);
    const DEVMODEW& p = dm.dm;
    EXPECT_EQ(PK(p.dmSpecVersion), 0x401);
    EXPECT_EQ(PK(p.dmDriverVersion), 0x460);
    EXPECT_EQ(PK(p.dmSize), 220);
    EXPECT_EQ(PK(p.dmDriverExtra), 358);
    EXPECT_EQ(PK(p.dmFields), 0x0780BF0Fu);
    EXPECT_EQ(PK(p.dmOrientation), 1);
    EXPECT_EQ(PK(p.dmPaperSize), PK(g.paper));
    EXPECT_EQ(PK(p.dmPaperWidth), PK(g.publicWidth));
    EXPECT_EQ(PK(p.dmPaperLength), PK(g.publicLength));
    EXPECT_EQ(PK(p.dmScale), 100);
    EXPECT_EQ(PK(p.dmCopies), 1);
    EXPECT_EQ(PK(p.dmDefaultSource), 7);
    EXPECT_EQ(PK(p.dmPrintQuality), 360);
    EXPECT_EQ(PK(p.dmYResolution), 360);
    EXPECT_EQ(PK(p.dmColor), 2);
    EXPECT_EQ(PK(p.dmDuplex), 1);
    EXPECT_EQ(PK(p.dmCollate), 0);
    EXPECT_EQ(PK(p.dmICMMethod), 1u);
    // One character more than the field, zero-filled, so that a name using all 32 characters would
    // still end. The device name is at the very start of the record.
    char16_t device[33] = {};
    std::memcpy(device, &dm, 64);
    EXPECT_EQ(std::u16string(device), std::u16string(name_.begin(), name_.end()));
    EXPECT_EQ(DriverName(dm), u"KV InkJet 100");
    EXPECT_EQ(PK(dm.userPaperUnit), PK(g.unit));
    EXPECT_EQ(PK(dm.userPaperWidth), PK(g.userWidth));
    EXPECT_EQ(PK(dm.userPaperLength), PK(g.userLength));
    EXPECT_EQ(PK(dm.bindingGutter), PK(g.gutter));
    EXPECT_EQ(PK(dm.bindingGutterUnit), PK(g.unit));
    EXPECT_EQ(PK(dm.paperWidthDots), PK(g.paperWidthDots));
    EXPECT_EQ(PK(dm.paperLengthDots), PK(g.paperLengthDots));
    // 84 is the margin of 42 dots on both sides, so A4 leaves 2976 - 84 = 2892 printable dots
    // across.
    EXPECT_EQ(PK(dm.docPrintWidth), PK(g.paperWidthDots - 84));
    EXPECT_EQ(PK(dm.docPrintLength), PK(g.paperLengthDots - 84));
    // Without a separate output paper the output area equals that of the document.
    EXPECT_EQ(PK(dm.outputPrintWidth), PK(dm.docPrintWidth));
    EXPECT_EQ(PK(dm.outputPaper), static_cast<WORD>(g.paper));
    EXPECT_EQ(PK(dm.physMargin[0]), 42);
    EXPECT_EQ(PK(dm.physMargin[3]), 42);
    EXPECT_STREQ(dm.moduleMarker, "DLLName32=kvui.so");
    EXPECT_EQ(PK(dm.presetGroup), 1);
    EXPECT_STREQ(dm.preset.Name, "Text");
    EXPECT_EQ(PK(dm.resolutionX), 360);
    EXPECT_EQ(PK(dm.mediaId), 1);
    EXPECT_EQ(PK(dm.binIndex), 0);
    EXPECT_EQ(PK(dm.marginMode), 1);
    EXPECT_EQ(PK(dm.rotate180), 0);
    EXPECT_EQ(PK(dm.zoomPercent), 100);
    EXPECT_EQ(PK(dm.wmDensity), 20);
    EXPECT_EQ(PK(dm.wmSize), 50);
    EXPECT_EQ(PK(dm.layoutMode), 1);
    EXPECT_EQ(PK(dm.langId), GetUserDefaultLangID());
    // The first colour letter of the UI strings is R: red only.
    EXPECT_EQ((std::vector<int>{dm.wmColor[0], dm.wmColor[1], dm.wmColor[2]}), (std::vector<int>{0, 0, 255}));
  }
}

TEST_F(Devmode, DefaultPresetWithSystemColourManagement) {
  // Default record word 6 names preset 2 ("Fine", colour management 1).
  std::string dat = ReadDriverFile("kvmodel.dat");
  // The default record is the last 22 bytes of the file; this changes the byte at offset 6 in it.
  // The file has to be written back before the defaults are built.
  dat[dat.size() - 22 + 6] = 2;
  WriteDriverFile("kvmodel.dat", dat);
  alignas(8) tagKVDEVMODE dm;
  Defaults(&dm);
  EXPECT_EQ(PK(dm.presetGroup), 2);
  EXPECT_EQ(PK(dm.dm.dmICMMethod), 2u);
  EXPECT_EQ(PK(dm.dm.dmICMIntent), 2u);
  EXPECT_EQ(PK(dm.dm.dmDitherType), 16u);  // halftone mode 1: base 16, quality 0
  EXPECT_EQ(PK(dm.dm.dmMediaType), 1u);
  // The resolution comes from the chosen preset: 720 here against 360 for preset 1.
  EXPECT_EQ(PK(dm.resolutionX), 720);
}

TEST_F(Devmode, DefaultsWithoutTheResourceModuleHaveNoColour) {
  // Only the colour depends on this module; Defaults still requires the call itself to succeed.
  std::filesystem::remove(Native("kvuires.so"));
  alignas(8) tagKVDEVMODE dm;
  Defaults(&dm);
  EXPECT_EQ((std::vector<int>{dm.wmColor[0], dm.wmColor[1], dm.wmColor[2]}), (std::vector<int>{0, 0, 0}));
}

TEST_F(Devmode, DefaultsFailWithoutTheModelFiles) {
  std::filesystem::remove(Native("kvmodel.cfg"));
  alignas(8) tagKVDEVMODE dm;
  EXPECT_EQ(KVGetDefDevmode(&dm, printer_), 0);
  auto boxes = kv::msgbox::Records();
  // Exactly one message: the failure must be reported, but not repeated by each step that needs
  // the file.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(PK(boxes[0].text), "File not found : " + WinPath("kvmodel.cfg"));
}

TEST_F(Devmode, StoredDevmodeIsCopiedOnlyForThisDriver) {
  alignas(8) tagKVDEVMODE dm;
  Defaults(&dm);
  // Nothing stored yet.
  alignas(8) tagKVDEVMODE got;
  // Differs from the default of 1, so reading 5 back proves that the stored record was used.
  dm.dm.dmCopies = 5;
  StoreDevmode(dm);
  ASSERT_EQ(KVGetRegDevmode(printer_, &got), 1);
  EXPECT_EQ(PK(got.dm.dmCopies), 5);
  // Another driver's devmode of the current form: its public fields are
  // merged into the defaults, its private part is not taken.
  char16_t other[32] = u"Another Driver";
  std::memcpy(reinterpret_cast<BYTE*>(&dm) + offsetof(tagKVDEVMODE, driverName), other, sizeof other);
  // Neither default gutter (30 metric, 12 US) is 77, so finding it later would mean that the other
  // driver's private part was taken.
  dm.bindingGutter = 77;
  StoreDevmode(dm);
  ASSERT_EQ(KVGetRegDevmode(printer_, &got), 1);
  EXPECT_EQ(PK(got.dm.dmCopies), 5);
  EXPECT_NE(PK(got.bindingGutter), 77);
  EXPECT_EQ(DriverName(got), u"KV InkJet 100");
}

// A stored copy of this driver's form is taken over, but values out of
// range in it take the defaults: a scale of 0 made every device context fail.
TEST_F(Devmode, StoredFieldsOutOfRangeTakeTheDefaults) {
  alignas(8) tagKVDEVMODE def;
  Defaults(&def);
  // `spoil` damages one field and `mended` compares the record read back with the defaults. The
  // lambdas capture nothing, which lets them convert to plain function pointers.
  struct Case {
    const char* name;
    void (*spoil)(tagKVDEVMODE*);
    bool (*mended)(const tagKVDEVMODE&, const tagKVDEVMODE&);
  };
  // The resolution row checks the private and the public field together, as both must return to a
  // matching value. The watermark row expects index 0 directly instead of comparing with the
  // defaults.
  const Case cases[] = {
      {"scale 0", [](tagKVDEVMODE* d) { d->dm.dmScale = 0; },
       [](const tagKVDEVMODE& g, const tagKVDEVMODE& f) { return g.dm.dmScale == f.dm.dmScale; }},
      {"scale -1", [](tagKVDEVMODE* d) { d->dm.dmScale = -1; },
       [](const tagKVDEVMODE& g, const tagKVDEVMODE& f) { return g.dm.dmScale == f.dm.dmScale; }},
      {"copies 0", [](tagKVDEVMODE* d) { d->dm.dmCopies = 0; },
       [](const tagKVDEVMODE& g, const tagKVDEVMODE& f) { return g.dm.dmCopies == f.dm.dmCopies; }},
      {"orientation 9", [](tagKVDEVMODE* d) { d->dm.dmOrientation = 9; },
       [](const tagKVDEVMODE& g, const tagKVDEVMODE& f) { return g.dm.dmOrientation == f.dm.dmOrientation; }},
      {"colour 7", [](tagKVDEVMODE* d) { d->dm.dmColor = 7; },
       [](const tagKVDEVMODE& g, const tagKVDEVMODE& f) { return g.dm.dmColor == f.dm.dmColor; }},
      {"resolution 0", [](tagKVDEVMODE* d) { d->resolutionX = 0; },
       [](const tagKVDEVMODE& g, const tagKVDEVMODE& f) {
         return g.resolutionX == f.resolutionX && g.dm.dmPrintQuality == f.dm.dmPrintQuality;
       }},
      {"source index 999", [](tagKVDEVMODE* d) { d->binIndex = 999; },
       [](const tagKVDEVMODE& g, const tagKVDEVMODE& f) { return g.binIndex == f.binIndex; }},
      {"watermark index 500", [](tagKVDEVMODE* d) { d->wmIndex = 500; },
       [](const tagKVDEVMODE& g, const tagKVDEVMODE&) { return g.wmIndex == 0; }},
      {"preset resolution index 9999", [](tagKVDEVMODE* d) { d->preset.MedResIndex = 9999; },
       [](const tagKVDEVMODE& g, const tagKVDEVMODE& f) { return g.preset.MedResIndex == f.preset.MedResIndex; }},
  };
  for (const Case& c : cases) {
    // Each row starts from intact defaults, so only one field is wrong at a time.
    alignas(8) tagKVDEVMODE dm = def;
    // The default is 0, so a 1 read back shows that single fields are repaired and the rest of the
    // stored record is kept.
    dm.dm.dmCollate = 1;  // a sound choice of the user's stays
    c.spoil(&dm);
    StoreDevmode(dm);
    alignas(8) tagKVDEVMODE got;
    ASSERT_EQ(KVGetRegDevmode(printer_, &got), 1) << c.name;
    EXPECT_TRUE(c.mended(got, def)) << c.name;
    EXPECT_EQ(PK(got.dm.dmCollate), 1) << c.name;
  }
}

// Without the model files a stored copy is taken as it is, without a
// message of its own (the caller's look-up of the files says what is
// missing).
TEST_F(Devmode, StoredCopyWithoutTheModelFilesAddsNoMessage) {
  alignas(8) tagKVDEVMODE dm;
  Defaults(&dm);
  dm.dm.dmCopies = 5;
  StoreDevmode(dm);
  // Deleted only after the defaults are built, because building them needs this file.
  std::filesystem::remove(Native("kvmodel.cfg"));
  // Earlier messages are dropped so that the final check concerns the read alone.
  kv::msgbox::Clear();
  alignas(8) tagKVDEVMODE got;
  ASSERT_EQ(KVGetRegDevmode(printer_, &got), 1);
  EXPECT_EQ(PK(got.dm.dmCopies), 5);
  EXPECT_TRUE(kv::msgbox::Records().empty());
}

// Stored bytes cut short or longer than their header says are not used:
// the reader gives none, so its callers take the defaults.
TEST_F(Devmode, StoredBytesNotMatchingTheirHeaderAreNotUsed) {
  alignas(8) tagKVDEVMODE def;
  Defaults(&def);
  // Writes straight to the spooler's registry value, since the spooler call takes its length from
  // the header and could not store a mismatch.
  std::string key = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + kv::spl::PrinterNameOf(printer_);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&def);
  // 10 bytes end inside the public part; 300 bytes hold all 220 public bytes but not the 358
  // private bytes the header announces.
  for (DWORD cut : {10u, 300u}) {
    ASSERT_EQ(RegSetValueExA(k, "Default DevMode", 0, REG_BINARY, bytes, cut), ERROR_SUCCESS);
    alignas(8) tagKVDEVMODE got;
    EXPECT_EQ(KVGetRegDevmode(printer_, &got), 0) << cut;
    // Shows that something is still stored, so the 0 above is a refusal and not a missing value.
    EXPECT_FALSE(kv::spl::StoredDevmodeWords(printer_).empty()) << cut;
  }
  alignas(8) tagKVDEVMODE big = def;
  // The header now claims 220 + 65535 = 65755 bytes while only the record's own size is stored. A
  // reader that trusted the header would read far past the data.
  big.dm.dmDriverExtra = 65535;
  ASSERT_EQ(RegSetValueExA(k, "Default DevMode", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&big), sizeof big),
            ERROR_SUCCESS);
  RegCloseKey(k);
  alignas(8) tagKVDEVMODE got;
  EXPECT_EQ(KVGetRegDevmode(printer_, &got), 0);
}

TEST_F(Devmode, CheckDevmodeVersion) {
  DEVMODEW dm{};
  EXPECT_EQ(CheckDevmodeVersion(nullptr), 0);
  // This version stays the same throughout to show that the size decides: 188 means 0x320 and 220
  // means 0x401. Only an unknown size such as 156 falls back to the version in the record, and a
  // null pointer gives 0.
  dm.dmSpecVersion = 0x123;
  dm.dmSize = 188;
  EXPECT_EQ(CheckDevmodeVersion(&dm), 0x320);
  dm.dmSize = 220;
  EXPECT_EQ(CheckDevmodeVersion(&dm), 0x401);
  dm.dmSize = 156;
  EXPECT_EQ(CheckDevmodeVersion(&dm), 0x123);
}

TEST_F(Devmode, ConvertBetweenSizes) {
  alignas(8) tagKVDEVMODE in;
  Defaults(&in);
  in.dm.dmCopies = 3;
  // Current driver version and private size, then the same pair for the NT 3.51 form.
  DRIVER_VERSION_INFO versions{0x460, 358, 0x390, 356};

  struct Case {
    const char* what;
    bool nullOut;
    LONG needed;
    WORD outVersion;
    INT result;
    DWORD error;
  };
  // 577 is one byte short of the 578 required and is refused; 600 is accepted and comes back as
  // 578. The target's driver version must equal the current one, even though its sizes match.
  const Case cases[] = {
      {"no output", true, 578, 0x460, 0, ERROR_INVALID_PARAMETER},
      {"short buffer", false, 577, 0x460, 0, ERROR_INVALID_PARAMETER},
      {"other driver version", false, 578, 0x390, 0, ERROR_INVALID_PARAMETER},
      {"converted", false, 600, 0x460, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    alignas(8) tagKVDEVMODE out{};
    // The converter reads the wanted sizes and version from the target, so a zeroed target would
    // not do.
    out.dm.dmSize = 220;
    out.dm.dmDriverExtra = 358;
    out.dm.dmDriverVersion = c.outVersion;
    LONG needed = c.needed;
    SetLastError(0);
    INT r = CommonDrvConvertDevmode(nullptr, KVPublic(&in), c.nullOut ? nullptr : KVPublic(&out), &needed, 1,
                                    &versions, printer_);
    EXPECT_EQ(r, PK(c.result));
    if (r == 0) {
      EXPECT_EQ(GetLastError(), PK(c.error));
    } else {
      EXPECT_EQ(needed, 578);
      EXPECT_EQ(PK(out.dm.dmCopies), 3);
      EXPECT_STREQ(out.moduleMarker, "DLLName32=kvui.so");
      EXPECT_EQ(PK(out.langId), GetUserDefaultLangID());
      EXPECT_EQ(PK(out.dm.dmSpecVersion), 0x401);
    }
  }
  LONG needed = 0;
  SetLastError(0);
  EXPECT_EQ(CommonDrvConvertDevmode(nullptr, KVPublic(&in), KVPublic(&in), nullptr, 1, &versions, printer_), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Mode 3 gives 2, which is neither the 0 of a failure nor the 1 of a finished conversion.
  EXPECT_EQ(CommonDrvConvertDevmode(nullptr, KVPublic(&in), KVPublic(&in), &needed, 3, &versions, printer_), 2);

  // A smaller target keeps its own sizes and takes what fits.
  alignas(8) BYTE small[220 + 100] = {};
  DEVMODEW* s = reinterpret_cast<DEVMODEW*>(small);
  s->dmSize = 220;
  s->dmDriverExtra = 100;
  s->dmDriverVersion = 0x460;
  // The result is the number of bytes in the target, 220 + 100 = 320. The private part is cut
  // after its first 100 bytes, which the comparison below checks.
  EXPECT_EQ(ConvertDevmode(KVPublic(&in), s), 320);
  EXPECT_EQ(PK(s->dmDriverExtra), 100);
  EXPECT_EQ(std::memcmp(small + 220, reinterpret_cast<BYTE*>(&in) + 220, 100), 0);
}

TEST_F(Devmode, DriverDefaultMode) {
  alignas(8) tagKVDEVMODE out{};
  DRIVER_VERSION_INFO versions{0x460, 358, 0x390, 356};
  LONG needed = 578;
  // Mode 4 needs no input record and answers 2 when the buffer is large enough.
  EXPECT_EQ(CommonDrvConvertDevmode(nullptr, nullptr, KVPublic(&out), &needed, 4, &versions, printer_), 2);
  EXPECT_EQ(needed, 578);
  // A short buffer fails with its own error here, not the invalid parameter error of mode 1, and
  // `needed` is raised to 578 so that the caller can try again.
  needed = 100;
  SetLastError(0);
  EXPECT_EQ(CommonDrvConvertDevmode(nullptr, nullptr, KVPublic(&out), &needed, 4, &versions, printer_), 0);
  EXPECT_EQ(needed, 578);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(Devmode, ConvertToTheNt351Form) {
  alignas(8) tagKVDEVMODE in;
  Defaults(&in);
  // Output flags, zoom and layout are set away from their defaults so that the checks below can
  // see them reset; the copies must cross unchanged.
  in.outputFlags = 1;
  in.zoomPercent = 80;
  in.layoutMode = -1;
  in.dm.dmCopies = 4;
  DRIVER_VERSION_INFO versions{0x460, 358, 0x390, 356};

  // Size queries.
  LONG needed = 0;
  SetLastError(0);
  EXPECT_EQ(CommonDrvConvertDevmode(nullptr, KVPublic(&in), nullptr, &needed, 2, &versions, printer_), 0);
  EXPECT_EQ(needed, 544);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // The copy crosses the two driver versions.
  alignas(8) tagKVDEVMODE351 out;
  std::memset(&out, 0xCC, sizeof out);
  needed = 544;
  ASSERT_EQ(CommonDrvConvertDevmode(nullptr, KVPublic(&in), KVPublic(&out), &needed, 2,
                                    &versions, printer_),
            1);
  EXPECT_EQ(needed, 544);
  const DEVMODEW* pub = KVPublic(&out);
  EXPECT_EQ(PK(pub->dmSpecVersion), 0x320);
  EXPECT_EQ(PK(pub->dmSize), 188);
  EXPECT_EQ(PK(pub->dmDriverVersion), 0x390);
  EXPECT_EQ(PK(pub->dmDriverExtra), 356);
  EXPECT_EQ(PK(pub->dmCopies), 4);
  // The offset shift of 32 is the difference between the public parts, 220 - 188, so the zoom at
  // 428 is found at 396. The fields are read bytewise because they may not be aligned.
  const BYTE* b = reinterpret_cast<const BYTE*>(&out);
  // Private offset k of the current form is k - 32 here; the NT 3.51 form
  // has no output paper, zoom or layout.
  EXPECT_EQ(kv::LoadLE16(b + 416 - 32), 0);
  EXPECT_EQ(kv::LoadLE16(b + 428 - 32), 100);
  EXPECT_EQ(static_cast<SHORT>(kv::LoadLE16(b + 468 - 32)), 1);
  EXPECT_EQ(std::memcmp(b + 382 - 32, "DLLName32=kvui.so", 17), 0);
  // Head-ID block without stored values: six values of 50.
  EXPECT_EQ(PK(out.headIdPresent), 1);
  EXPECT_EQ(PK(out.headIdValuesPresent), 1);
  EXPECT_EQ(PK(out.headIdCount), 6);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(PK(out.headIdValues[k]), 50);
  EXPECT_EQ(PK(out.featureAPresent), 0);
  EXPECT_EQ(PK(out.featureBValue), 0);

  // Stored head IDs are taken over.
  printinf00 record{};
  // Ten values are filled but the count is 4, so only 60 to 63 may be taken over. Entry 4 held 50
  // after the first conversion into the same buffer; reading 0 shows that entries past the count
  // are cleared.
  record.valid = 1;
  record.count = 4;
  for (int k = 0; k < 10; ++k) record.values[k] = 60 + k;
  StoreHeadId(record);
  ASSERT_EQ(CommonDrvConvertDevmode(nullptr, KVPublic(&in), KVPublic(&out), &needed, 2,
                                    &versions, printer_),
            1);
  EXPECT_EQ(PK(out.headIdCount), 4);
  EXPECT_EQ(PK(out.headIdValues[3]), 63);
  EXPECT_EQ(PK(out.headIdValues[4]), 0);

  // Only a current devmode is converted.
  in.dm.dmDriverExtra = 100;
  // The private size of 100 no longer matches the current form, so the input is refused although
  // its version is right.
  SetLastError(0);
  EXPECT_EQ(CommonDrvConvertDevmode(nullptr, KVPublic(&in), KVPublic(&out), &needed, 2,
                                    &versions, printer_),
            0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Devmode, NoOutputPaperOrLayoutInTheOldForm) {
  alignas(8) tagKVDEVMODE dm;
  Defaults(&dm);
  // A user paper that the sheet feeder takes becomes the custom size.
  StoreUserPaper();
  // Id 768 means nothing without the stored user paper, so the call has to turn it into the custom
  // id and copy the paper's size, 1000 x 1500 in unit 1, into the record.
  dm.dm.dmPaperSize = 768;
  dm.layoutMode = -2;
  dm.sourceOption = 1;
  DisableDriver98(&dm, printer_);
  EXPECT_EQ(PK(dm.dm.dmPaperSize), KV_PAPER_CUSTOM);
  EXPECT_EQ(PK(dm.userPaperWidth), 1000);
  EXPECT_EQ(PK(dm.userPaperLength), 1500);
  EXPECT_EQ(PK(dm.userPaperUnit), 1u);
  EXPECT_EQ(PK(dm.layoutMode), 1);
  EXPECT_EQ(PK(dm.sourceOption), 0);
  EXPECT_EQ(PK(dm.outputPaper), KV_PAPER_CUSTOM);
  // A paper the source cannot take: the first paper it takes.
  dm.dm.dmPaperSize = 999;
  DisableDriver98(&dm, printer_);
  EXPECT_EQ(PK(dm.dm.dmPaperSize), DMPAPER_A4);
  EXPECT_EQ(PK(dm.paperIndex), 0);
  // One less than the nominal 2100: 2976 dots at 360 per inch are 2976 * 254 / 360 = 2099.7, cut
  // to 2099.
  EXPECT_EQ(PK(dm.dm.dmPaperWidth), 2099);
  EXPECT_EQ(PK(dm.docPrintWidth), 2976 - 84);
}

TEST_F(Devmode, ConvertDevmodeOutTakesTheSmallerParts) {
  alignas(8) tagKVDEVMODE src;
  Defaults(&src);
  alignas(8) tagKVDEVMODE dst{};
  // A null limit copies the record whole.
  EXPECT_EQ(ConvertDevmodeOut(KVPublic(&src), nullptr, KVPublic(&dst)), 1);
  EXPECT_EQ(std::memcmp(&src, &dst, sizeof src), 0);
  alignas(8) BYTE limitBytes[220 + 50] = {};
  // Only the header of this record matters: its sizes cap what is copied.
  DEVMODEW* limit = reinterpret_cast<DEVMODEW*>(limitBytes);
  limit->dmSize = 220;
  limit->dmDriverExtra = 50;
  limit->dmDriverVersion = 0x460;
  limit->dmSpecVersion = 0x401;
  alignas(8) tagKVDEVMODE out{};
  EXPECT_EQ(ConvertDevmodeOut(KVPublic(&src), limit, KVPublic(&out)), 1);
  EXPECT_EQ(PK(out.dm.dmDriverExtra), 50);
  EXPECT_EQ(PK(out.reserved220), PK(src.reserved220));
  // Lies beyond the first 50 private bytes, so it keeps the zero that `out` started with.
  EXPECT_EQ(PK(out.preset.PresetNo), 0);
}

TEST_F(Devmode, CopyPropDevmode) {
  alignas(8) tagKVDEVMODE src;
  Defaults(&src);
  src.dm.dmSize = 0;  // copied as 578 bytes
  alignas(8) tagKVDEVMODE dst{};
  // The length cannot come from the header, whose size field is 0, and that 0 is itself copied.
  KVCopyPropDevmode(KVPublic(&src), KVPublic(&dst));
  EXPECT_EQ(std::memcmp(&src, &dst, sizeof src), 0);
}

TEST_F(Devmode, PropertyRecord) {
  // Storing the record needs administrator access. The old handle is closed first, and the new one
  // takes its place as the fixture's handle.
  ClosePrinter(printer_);
  printer_ = OpenAdmin();
  tagKVPROP40 prop{};
  EXPECT_EQ(KVGetPropertyData(printer_, &prop), 0);
  alignas(8) tagKVDEVMODE dm{};
  NameDriver(&dm);
  EXPECT_EQ(KVGetDefProperty(&prop, KVPublic(&dm), printer_), 1);
  EXPECT_EQ(PK(prop.version), 0x460);
  EXPECT_EQ(PK(prop.sourceCount), 2u);
  // A value the defaults do not have, so the comparison after reading proves a round trip and not
  // a rebuilt default.
  prop.reserved[0] = 9;
  ASSERT_EQ(KVSetPropertyData(printer_, &prop), 1);
  tagKVPROP40 got{};
  ASSERT_EQ(KVGetPropertyData(printer_, &got), 1);
  EXPECT_EQ(std::memcmp(&got, &prop, sizeof got), 0);
  // Another version is ignored; a short record of this version is zero-filled.
  WCHAR value[] = u"KVProperty";
  // Low byte first this is version 0x045F, one below the current 0x0460.
  BYTE old[86] = {0x5F, 0x04};
  SetPrinterDataW(printer_, value, REG_BINARY, old, sizeof old);
  EXPECT_EQ(KVGetPropertyData(printer_, &got), 0);
  // The version 0x0460 followed by a source count of 2 in four bytes; what lies behind these six
  // bytes must read as zero.
  BYTE shortRecord[6] = {0x60, 0x04, 2, 0, 0, 0};
  SetPrinterDataW(printer_, value, REG_BINARY, shortRecord, sizeof shortRecord);
  ASSERT_EQ(KVGetPropertyData(printer_, &got), 1);
  EXPECT_EQ(PK(got.sourceCount), 2u);
  EXPECT_EQ(PK(got.reserved[79]), 0);
}

TEST_F(Devmode, PermissionAndSheetRecord) {
  // A handle for printing only may not change the settings.
  EXPECT_EQ(KVCheckPermission(printer_), 0);
  ClosePrinter(printer_);
  printer_ = OpenAdmin();
  EXPECT_EQ(KVCheckPermission(printer_), 1);
  // The caller owns the returned record and frees it with FreeUiData. It holds the same printer
  // handle, not a second one.
  tagUIDATA* ui = FillUiData(printer_, nullptr, 1);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(PK(ui->printer), printer_);
  EXPECT_EQ(PK(ui->property.version), 0x460);
  EXPECT_EQ(PK(ui->devmode.dm.dmSize), 220);
  EXPECT_EQ(PK(ui->permission), 1u);
  FreeUiData(ui);
  // Without driver information the record keeps the heap and the handle.
  ui = FillUiData(nullptr, nullptr, 1);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(PK(ui->devmode.dm.dmSize), 0);
  FreeUiData(ui);
}

TEST_F(Devmode, UpgradeRewritesTheStoredDevmode) {
  alignas(8) tagKVDEVMODE dm;
  Defaults(&dm);
  dm.dm.dmCopies = 7;
  StoreDevmode(dm);
  // The upgrade writes the devmode back to the printer, which a handle for printing only may not
  // do. StoreDevmode above used its own handle.
  ClosePrinter(printer_);
  printer_ = OpenAdmin();
  EXPECT_EQ(UpgradeKVDevmode(printer_), 1);
  alignas(8) tagKVDEVMODE got;
  ASSERT_EQ(KVGetRegDevmode(printer_, &got), 1);
  EXPECT_EQ(PK(got.dm.dmCopies), 7);
}

TEST_F(Devmode, PrinterNameCopiesAreBounded) {
  // 80 characters, well over the 32 that the devmode's device name holds.
  std::string longName(80, 'P');
  kv::spl::PrinterRecord p;
  p.name = longName;
  p.port = "LONG:";
  p.driver = uitest::kDriverName;
  ASSERT_TRUE(kv::spl::AddPrinter(p));
  std::u16string wide(longName.begin(), longName.end());
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(wide.data(), &h, nullptr));
  WCHAR name[64];
  // The marks show how far the call writes: 32 characters and a terminator at index 32, so index
  // 33 is untouched. A caller's buffer needs room for 33.
  std::fill(std::begin(name), std::end(name), u'#');
  ASSERT_EQ(KVGetPrinterName(h, name), 1);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), std::u16string(32, u'P'));
  EXPECT_EQ(name[33], u'#');
  alignas(8) tagKVDEVMODE dm;
  ASSERT_EQ(KVGetDefDevmode(&dm, h), 1);
  // The devmode holds the first 32 characters without a terminator.
  char16_t device[32];
  std::memcpy(device, &dm, sizeof device);
  EXPECT_EQ(std::u16string(device, 32), std::u16string(32, u'P'));
  ClosePrinter(h);
  // This printer was added by the test itself besides the fixture's, so it is deleted here, after
  // its handle is closed.
  kv::spl::DeletePrinter(longName);
}

TEST_F(Devmode, ModuleMarkerIsBoundedAndZeroFilled) {
  char marker[40];
  // The field is 32 bytes long; the eight bytes behind it are guards that must keep '#'.
  std::memset(marker, '#', sizeof marker);
  // Both separators occur, and the name starts after the last one of either kind. "DLLName32="
  // takes 10 characters and "kvui.so" 7, so bytes 17 to 31 have to be zero.
  KVSetModuleMarker(marker, "C:\\drivers\\x86/kvui.so");
  EXPECT_STREQ(marker, "DLLName32=kvui.so");
  for (int i = 17; i < 32; ++i) EXPECT_EQ(marker[i], 0) << i;
  EXPECT_EQ(marker[32], '#');

  // A name longer than the 21 characters left keeps its first 21.
  std::memset(marker, '#', sizeof marker);
  // 10 characters of prefix and 21 of the name make 31, which leaves byte 31 for the terminator.
  std::string path = "/opt/kv/" + std::string(21, 'n') + "_longer_name.so";
  KVSetModuleMarker(marker, path.c_str());
  EXPECT_EQ(std::string(marker), "DLLName32=" + std::string(21, 'n'));
  EXPECT_EQ(marker[31], 0);
  EXPECT_EQ(marker[32], '#');
}

}  // namespace
