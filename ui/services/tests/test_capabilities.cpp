// Device capabilities of the sample model through the module's entry point:
// single answers, the paper and source lists with their size queries, an
// application's devmode that selects another source, user papers, failures;
// devmode conversion and the print query.
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/base/kvmsgbox_control.h"
#include "platform/base/kvtime_control.h"
#include "ui/services/tests/ui_fixture.h"
#include "ui/services/tests/packed_value.h"

namespace {

// Checks what the driver module answers when it is loaded as a library and called through its
// exports. SetUp copies kvui.so into the test's driver files, loads that copy and looks up the
// capability and conversion entries; the tests then compare answers with the sample model's known
// values. List queries run twice, first without a buffer for the count and then with one of that
// size. Some tests call the helpers behind the exports directly, and the failure tests delete
// model or resource files to see which answers survive. The constant is the -1 failure answer as
// an unsigned value.
constexpr DWORD kFail = static_cast<DWORD>(-1);

// The limit matters because a name that fills its fixed-width cell need not have a terminator.
std::u16string Name(const WCHAR* p, size_t max) {
  std::u16string s;
  for (size_t i = 0; i < max && p[i]; ++i) s += static_cast<char16_t>(p[i]);
  return s;
}

class Capabilities : public uitest::PrinterTest {
 protected:
  void SetUp() override {
    uitest::PrinterTest::SetUp();
    // Measure 0 is the metric user, for whom the default paper is A4; the expected lists and sizes
    // below depend on it.
    kv::locale::SetMeasure(0);
    CopyIn(std::string(KV_TEST_MODULE_DIR) + "/kvui.so", "kvui.so");
    module_ = LoadLibraryA(WinPath("kvui.so").c_str());
    ASSERT_NE(module_, nullptr) << GetLastError();
    caps_ = reinterpret_cast<PFN_DrvDeviceCapabilities>(GetProcAddress(module_, "DrvDeviceCapabilities"));
    convert_ = reinterpret_cast<PFN_DrvConvertDevMode>(GetProcAddress(module_, "DrvConvertDevMode"));
    ASSERT_NE(caps_, nullptr);
    ASSERT_NE(convert_, nullptr);
  }
  void TearDown() override {
    // The pointers in caps_ and convert_ are dead after this. The check covers a SetUp that
    // stopped before the library was loaded.
    if (module_) FreeLibrary(module_);
    uitest::PrinterTest::TearDown();
  }
  // A null `in` makes the printer's own devmode answer; a null `out` turns a list index into a
  // count query.
  DWORD Ask(WORD index, void* out = nullptr, DEVMODEW* in = nullptr) {
    return caps_(printer_, nullptr, index, out, in);
  }
  // An application's devmode that selects a source.
  static std::vector<BYTE> SourceDevmode(SHORT source) {
    // The zero-filled buffer holds the 220 public bytes only, so dmDriverExtra is 0. dmFields
    // names the source alone, which marks the other zero fields as not set. The caller must keep
    // the vector alive while it uses a pointer into it.
    std::vector<BYTE> bytes(220);
    DEVMODEW* p = reinterpret_cast<DEVMODEW*>(bytes.data());
    p->dmSize = 220;
    p->dmSpecVersion = 0x401;
    p->dmFields = DM_DEFAULTSOURCE;
    p->dmDefaultSource = source;
    return bytes;
  }

  HMODULE module_ = nullptr;
  PFN_DrvDeviceCapabilities caps_ = nullptr;
  PFN_DrvConvertDevMode convert_ = nullptr;
};

TEST_F(Capabilities, EntryPointsByNameAndOrdinal) {
  const std::pair<const char*, int> entries[] = {{"DevQueryPrintEx", 105},       {"DllInitialize", 106},
                                                 {"DrvConvertDevMode", 108},     {"DrvDeviceCapabilities", 109},
                                                 {"CreateStruct", 100},          {"DRVUIGetJobDataEx", 104}};
  for (const auto& [name, ordinal] : entries) {
    SCOPED_TRACE(name);
    FARPROC byName = GetProcAddress(module_, name);
    // Checked first because two failed look-ups would also compare equal on the next line.
    EXPECT_NE(byName, nullptr);
    // MAKEINTRESOURCEA puts the number in the low word of a pointer, which GetProcAddress takes as
    // an ordinal and not as a name. Both ways must reach the same function, so an ordinal cannot
    // be moved without breaking this test.
    EXPECT_EQ(byName, GetProcAddress(module_, MAKEINTRESOURCEA(ordinal)));
  }
  // The entry point is no export of its own.
  EXPECT_EQ(GetProcAddress(module_, "DllMain"), nullptr);
  auto query = reinterpret_cast<PFN_DevQueryPrintEx>(GetProcAddress(module_, "DevQueryPrintEx"));
  DEVQUERYPRINT_INFO info{};
  EXPECT_TRUE(query(&info));
  // The library keeps its module handle at initialisation.
  HINSTANCE self = reinterpret_cast<HINSTANCE>(0x1234);
  EXPECT_TRUE(DllInitialize(self, DLL_PROCESS_ATTACH, nullptr));
  EXPECT_EQ(KVGetModuleInstance(), self);
}

TEST_F(Capabilities, SingleAnswers) {
  struct Case {
    const char* what;
    WORD index;
    DWORD answer;
  };
  // With no devmode passed, the printer's defaults answer. Size and extra add up to the 578 bytes
  // of the whole devmode. An extent packs the length into the high word and the width into the low
  // word, in 0.1 mm: 3556 and 2159 mean 355.6 mm long and 215.9 mm wide. An index without an
  // answer gives kFail, which differs from the valid answer 0.
  const Case cases[] = {
      {"fields", DC_FIELDS, 0x0780BF0F},
      {"size", DC_SIZE, 220},
      {"extra", DC_EXTRA, 358},
      {"version", DC_VERSION, 0x401},
      {"driver", DC_DRIVER, 0x460},
      {"duplex field", DC_DUPLEX, 1},
      {"collate field", DC_COLLATE, 1},
      {"orientation", DC_ORIENTATION, 270},
      {"copies", DC_COPIES, 9999},
      {"bin adjust", DC_BINADJUST, 2},
      {"metafiles", DC_EMF_COMPLIANT, 1},
      {"TrueType", DC_TRUETYPE, 0},
      {"file dependencies", DC_FILEDEPENDENCIES, 0},
      {"maximum extent", DC_MAXEXTENT, (3556u << 16) | 2159u},
      {"minimum extent", DC_MINEXTENT, (1270u << 16) | 890u},
      {"resolutions are not listed", DC_ENUMRESOLUTIONS, kFail},
      {"data types are not listed", DC_DATATYPE_PRODUCED, kFail},
      {"unknown index", 99, kFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Ask(c.index), c.answer);
  }
  // The array starts without a zero so that the check below proves a write: the count is 0, yet an
  // empty string is stored in the buffer.
  WCHAR deps[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(Ask(DC_FILEDEPENDENCIES, deps), 0u);
  EXPECT_EQ(deps[0], 0);
}

TEST_F(Capabilities, PaperAndSourceListsWithSizeQueries) {
  StoreUserPaper("Postcard strip");
  struct Case {
    const char* what;
    SHORT source;  // 0: the printer's own devmode
    std::vector<WORD> papers;
  };
  // The two rows differ only in id 768, the stored user paper, which is listed for the sheet
  // feeder but not for manual feed. Id 256 is the custom size and stays in both lists.
  const Case cases[] = {
      {"sheet feeder with the user paper", 0, {9, 1, 5, 11, 13, 256, 768}},
      {"manual feed without it", 4, {9, 1, 5, 11, 13, 256}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> in = SourceDevmode(c.source);
    DEVMODEW* dm = c.source ? reinterpret_cast<DEVMODEW*>(in.data()) : nullptr;
    DWORD n = Ask(DC_PAPERS, nullptr, dm);
    // An assertion that stops the test, since n sizes the buffers and the fixed indexes below need
    // at least six entries.
    ASSERT_EQ(n, c.papers.size());
    // One element more than asked for acts as a guard; with n = 7 it is ids[7] and must keep
    // 0xEEEE.
    std::vector<WORD> ids(n + 1, 0xEEEE);
    EXPECT_EQ(Ask(DC_PAPERS, ids.data(), dm), n);
    EXPECT_EQ(std::vector<WORD>(ids.begin(), ids.begin() + n), c.papers);
    EXPECT_EQ(ids[n], 0xEEEE);  // nothing written past the count

    // Ids, sizes and names are parallel lists: entry i describes the same paper in each, so their
    // counts must agree.
    EXPECT_EQ(Ask(DC_PAPERSIZE, nullptr, dm), n);
    std::vector<POINT> sizes(n);
    ASSERT_EQ(Ask(DC_PAPERSIZE, sizes.data(), dm), n);
    EXPECT_EQ(PK(sizes[0].x), 2100);  // A4 in 0.1 mm
    EXPECT_EQ(PK(sizes[0].y), 2970);
    EXPECT_EQ(PK(sizes[5].x), 2100);  // the custom size of the defaults
    // Only the sheet feeder row has a seventh entry, the user paper of 100 x 150 mm at index 6.
    if (n == 7) {
      EXPECT_EQ(PK(sizes[6].x), 1000);
      EXPECT_EQ(PK(sizes[6].y), 1500);
    }

    EXPECT_EQ(Ask(DC_PAPERNAMES, nullptr, dm), n);
    // Names lie in fixed cells of 64 characters without separators, so entry 5 starts at character
    // 320 and entry 6 at 384.
    std::vector<WCHAR> names(n * KV_PAPERNAME_CHARS);
    ASSERT_EQ(Ask(DC_PAPERNAMES, names.data(), dm), n);
    EXPECT_EQ(Name(&names[0], 64), u"A4 210 x 297 mm");
    EXPECT_EQ(Name(&names[5 * 64], 64), u"User defined size");
    if (n == 7) {
      EXPECT_EQ(Name(&names[6 * 64], 64), u"Postcard strip");
    }
  }

  EXPECT_EQ(Ask(DC_BINS), 2u);
  WORD bins[2] = {};
  EXPECT_EQ(Ask(DC_BINS, bins), 2u);
  EXPECT_EQ(bins[0], 7);
  EXPECT_EQ(bins[1], 4);
  EXPECT_EQ(Ask(DC_BINNAMES), 2u);
  // Same layout with cells of 24 characters: the second source's name starts at character 24,
  // matching bins[1].
  WCHAR binNames[2 * KV_BINNAME_CHARS];
  EXPECT_EQ(Ask(DC_BINNAMES, binNames), 2u);
  EXPECT_EQ(Name(binNames, 24), u"Sheet feeder");
  EXPECT_EQ(Name(binNames + 24, 24), u"Manual feed");
}

TEST_F(Capabilities, LimitsAsPoints) {
  // The record is packed, so its alignment is forced here to let it also be used as a plain
  // DEVMODEW.
  alignas(8) tagKVDEVMODE dm;
  ASSERT_EQ(KVGetDefDevmode(&dm, printer_), 1);
  POINT p{};
  EXPECT_EQ(Get_MaxPrintable(&dm, printer_, &p), 1);
  EXPECT_EQ(PK(p.x), 2159);
  EXPECT_EQ(PK(p.y), 3556);
  EXPECT_EQ(Get_MinPrintable(&dm, printer_, &p), 1);
  EXPECT_EQ(PK(p.x), 890);
  // The call still succeeds for an unknown source but gives a general limit of 241.3 x 1117.6 mm,
  // while Get_MaxExtent answers 0 for the same devmode.
  dm.dm.dmDefaultSource = 99;  // a source the model lacks
  EXPECT_EQ(Get_MaxPrintable(&dm, printer_, &p), 1);
  EXPECT_EQ(PK(p.x), 2413);
  EXPECT_EQ(PK(p.y), 11176);
  EXPECT_EQ(Get_MaxExtent(&dm, printer_), 0u);
  // Without this data file the result is 0, yet the point is still filled: x changes from the 2413
  // left by the last call to 1000.
  std::filesystem::remove(Native("kvmodel.dat"));
  EXPECT_EQ(Get_MinPrintable(&dm, printer_, &p), 0);
  EXPECT_EQ(PK(p.x), 1000);
}

TEST_F(Capabilities, MetricPaperList) {
  alignas(8) tagKVDEVMODE dm;
  ASSERT_EQ(KVGetDefDevmode(&dm, printer_), 1);
  EXPECT_EQ(KV_UiGetResource(1, 512, &dm, printer_), nullptr);
  HGLOBAL h = KV_UiGetResource(1, 513, &dm, printer_);
  ASSERT_NE(h, nullptr);
  // The block's size is the only count the caller gets. No user paper is stored in this test, so
  // there are six entries, in the same order as DC_PAPERS. The caller owns the block and has to
  // unlock and free it.
  ASSERT_EQ(GlobalSize(h), 6u * sizeof(tagPAPERSMM));
  auto* list = static_cast<tagPAPERSMM*>(GlobalLock(h));
  EXPECT_EQ(PK(list[1].id), 1);  // Letter
  EXPECT_EQ(PK(list[1].width), 2159);
  EXPECT_EQ(PK(list[1].length), 2794);
  GlobalUnlock(h);
  GlobalFree(h);
}

TEST_F(Capabilities, Failures) {
  // No printer: no devmode.
  EXPECT_EQ(caps_(nullptr, nullptr, DC_COPIES, nullptr, nullptr), kFail);
  // Without the UI resource module the names cannot be loaded; the count
  // still can.
  std::filesystem::remove(Native("kvuires.so"));
  EXPECT_EQ(Ask(DC_PAPERNAMES), 6u);
  std::vector<WCHAR> names(6 * KV_PAPERNAME_CHARS);
  // A failed name list answers 0, not kFail, because the devmode itself could still be built.
  EXPECT_EQ(Ask(DC_PAPERNAMES, names.data()), 0u);
  auto boxes = kv::msgbox::Records();
  // Guards the two indexes below; further messages are allowed.
  ASSERT_GE(boxes.size(), 2u);
  EXPECT_EQ(PK(boxes[0].caption), "LoadLibrary Name ? Get_ResHandle this!");
  EXPECT_EQ(PK(boxes[1].text), "File not found : " + WinPath("kvuires.so"));
  // Without the model data there is no devmode to answer from.
  std::filesystem::remove(Native("kvmodel.cfg"));
  EXPECT_EQ(Ask(DC_PAPERS), kFail);
}

TEST_F(Capabilities, ConvertDevMode) {
  std::u16string name(name_.begin(), name_.end());
  // `needed` goes in as the size of the buffer and comes back as the size required. An `error` of
  // 0 means the last error is not checked.
  struct Case {
    const char* what;
    std::u16string printer;
    DWORD mode;
    LONG needed;
    BOOL result;
    LONG expectNeeded;
    DWORD error;
  };
  // 578 is 220 public plus 358 private bytes, and 544 is the smaller NT 3.51 form. An oversized
  // 600 comes back as 578, and a short buffer still learns the right size. The part of the printer
  // name from the comma on does not stop the printer from being found.
  const Case cases[] = {
      {"driver default", name, CDM_DRIVER_DEFAULT, 578, TRUE, 578, 0},
      {"driver default, name with a suffix", name + u",LocalOnly", CDM_DRIVER_DEFAULT, 600, TRUE, 578, 0},
      {"driver default, short buffer", name, CDM_DRIVER_DEFAULT, 100, FALSE, 578, ERROR_INSUFFICIENT_BUFFER},
      {"driver default, unknown printer", u"Nobody", CDM_DRIVER_DEFAULT, 578, FALSE, 578, 0},
      {"NT 3.51 size query", name, CDM_CONVERT351, 0, FALSE, 544, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    alignas(8) tagKVDEVMODE out;
    // The fill pattern makes sure that the sizes and marker checked after a success were written
    // by the call.
    std::memset(&out, 0xCC, sizeof out);
    LONG needed = c.needed;
    std::u16string printer = c.printer;
    // Cleared so that an error left by an earlier row cannot satisfy the check.
    SetLastError(0);
    BOOL r = convert_(reinterpret_cast<LPWSTR>(printer.data()), nullptr, KVPublic(&out), &needed, c.mode);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(needed, c.expectNeeded);
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    if (r) {
      EXPECT_EQ(PK(out.dm.dmSize), 220);
      EXPECT_EQ(PK(out.dm.dmDriverExtra), 358);
      EXPECT_STREQ(out.moduleMarker, "DLLName32=kvui.so");
    }
  }
  // A conversion between two current devmodes.
  alignas(8) tagKVDEVMODE in;
  ASSERT_EQ(KVGetDefDevmode(&in, printer_), 1);
  in.dm.dmCopies = 6;
  alignas(8) tagKVDEVMODE out{};
  // The target's header is input too: its sizes and driver version say which form the caller
  // wants, so they are set before the call.
  out.dm.dmSize = 220;
  out.dm.dmDriverExtra = 358;
  out.dm.dmDriverVersion = 0x460;
  LONG needed = 578;
  EXPECT_TRUE(convert_(reinterpret_cast<LPWSTR>(name.data()), KVPublic(&in), KVPublic(&out), &needed, CDM_CONVERT));
  EXPECT_EQ(PK(out.dm.dmCopies), 6);
  EXPECT_FALSE(convert_(reinterpret_cast<LPWSTR>(name.data()), KVPublic(&in), KVPublic(&out), nullptr, CDM_CONVERT));
}

}  // namespace

namespace {

TEST_F(Capabilities, DocumentPropertiesWithoutTheSheet) {
  auto props = reinterpret_cast<PFN_DrvDocumentProperties>(GetProcAddress(module_, MAKEINTRESOURCEA(112)));
  ASSERT_NE(props, nullptr);
  EXPECT_EQ(props, reinterpret_cast<PFN_DrvDocumentProperties>(GetProcAddress(module_, "DrvDocumentProperties")));
  // The size, whatever the buffers.
  alignas(8) tagKVDEVMODE out;
  std::memset(&out, 0xCC, sizeof out);
  // Mode 0 asks for the size even though a buffer is given, and DM_COPY without a buffer does the
  // same. The 0xCCCC below shows that the buffer was left alone.
  EXPECT_EQ(props(nullptr, printer_, nullptr, KVPublic(&out), nullptr, 0), 578);
  EXPECT_EQ(props(nullptr, printer_, nullptr, nullptr, nullptr, DM_COPY), 578);
  EXPECT_EQ(out.dm.dmSize, 0xCCCC);

  // An application's devmode merged into the printer's and handed back in
  // the application's own sizes.
  std::vector<BYTE> in(220 + 8);
  DEVMODEW* app = reinterpret_cast<DEVMODEW*>(in.data());
  app->dmSpecVersion = 0x401;
  app->dmDriverVersion = 0x460;
  app->dmSize = 220;
  app->dmDriverExtra = 8;
  // Only the flagged fields count. The paper size is 0 in this devmode and not flagged, so the
  // result keeps the printer's A4.
  app->dmFields = DM_COPIES | DM_ORIENTATION;
  app->dmCopies = 12;
  app->dmOrientation = 2;
  // Exactly 220 + 8 bytes, so the call has to honour the application's private size; writing the
  // full 578 would run past the end.
  std::vector<BYTE> result(228, 0xCC);
  auto* o = reinterpret_cast<DEVMODEW*>(result.data());
  EXPECT_EQ(props(nullptr, printer_, nullptr, o, app, DM_COPY | DM_IN_BUFFER), IDOK);
  EXPECT_EQ(PK(o->dmCopies), 12);
  EXPECT_EQ(PK(o->dmOrientation), 2);
  EXPECT_EQ(PK(o->dmSize), 220);
  EXPECT_EQ(PK(o->dmDriverExtra), 8);
  EXPECT_EQ(PK(o->dmPaperSize), DMPAPER_A4);
  // Without DM_COPY nothing is written.
  std::vector<BYTE> untouched(228, 0xCC);
  EXPECT_EQ(props(nullptr, printer_, nullptr, reinterpret_cast<DEVMODEW*>(untouched.data()), app, DM_IN_BUFFER), IDOK);
  EXPECT_EQ(untouched, std::vector<BYTE>(228, 0xCC));
  // Without the common property sheet library there is no sheet to show.
  EXPECT_EQ(props(nullptr, printer_, nullptr, o, app, DM_COPY | DM_PROMPT), -1);
  // No printer.
  EXPECT_EQ(props(nullptr, nullptr, nullptr, o, app, DM_COPY), -1);
  // A devmode of another driver version cannot be given our private part.
  app->dmDriverVersion = 0x123;
  // The devmode is the one accepted above except for its version, so the refusal can only come
  // from that.
  SetLastError(0);
  EXPECT_EQ(props(nullptr, printer_, nullptr, o, app, DM_COPY | DM_IN_BUFFER), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
