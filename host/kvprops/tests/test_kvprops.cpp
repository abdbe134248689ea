// kvprops: the script of user actions, the pictures of a session, and the
// settings stored on OK through the printer's own library.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <windows.h>

#include "host/kvprops/kvprops.h"
#include "platform/testing/kvtest.h"

namespace {

using kv::ui::Step;

// Checks the script reader on its own, then whole sessions run against a fresh root with the
// printer's real library. The reader tests compare step kinds, arguments and the line named in an
// error. The session tests go through ParseScript, AddPictures where pictures are wanted, and
// RunProperties, and then look at the answer, the files and the stored settings. Two helpers read
// and write the stored settings straight in the registry, so that a test can damage them between
// runs.
TEST(PropsScript, Reads) {
  kv::props::Session s;
  std::string error;
  ASSERT_TRUE(kv::props::ParseScript("# a session\n"
                                     "page 1\n"
                                     "click 2001   # the first button\n"
                                     "select 2002 3\n"
                                     "type 2602 My settings  \n"
                                     "scroll 2003 up\n"
                                     "dialog 2600\n"
                                     "  type 2602 Mine\n"
                                     "  shot named\n"
                                     "  enter\n"
                                     "end\n"
                                     "apply\nok\n",
                                     &s, &error))
      << error;
  // The steps of the dialog block are missing here on purpose: they belong to the dialog's own
  // list, and "dialog" and "end" add no step.
  const std::vector<Step::Kind> sheet = {Step::kPage, Step::kClick, Step::kSelect, Step::kType,
                                         Step::kScroll, Step::kApply, Step::kOk};
  ASSERT_EQ(s.sheet.steps.size(), sheet.size());
  for (size_t i = 0; i < sheet.size(); ++i) EXPECT_EQ(s.sheet.steps[i].kind, sheet[i]) << i;
  EXPECT_EQ(s.sheet.templateId, -1);
  EXPECT_EQ(s.sheet.steps[2].index, 3);
  // The blanks after the text in the script are cut, the one inside it stays.
  EXPECT_EQ(s.sheet.steps[3].text, "My settings");
  // "up" is passed on as true and kept as index 1.
  EXPECT_EQ(s.sheet.steps[4].index, 1);
  ASSERT_EQ(s.dialogs.size(), 1u);
  EXPECT_EQ(s.dialogs[0].templateId, 2600);
  ASSERT_EQ(s.dialogs[0].steps.size(), 3u);
  EXPECT_EQ(s.dialogs[0].steps[1].text, "named");
}

TEST(PropsScript, RefusesMistakesWithTheirLine) {
  // Each script comes with a piece of the expected error. An unclosed block is noticed only at the
  // end of the text, so its words name no line.
  const std::pair<const char*, const char*> cases[] = {
      {"click\n", "line 1"},
      {"ok\nclick x\n", "line 2"},
      {"select 10\n", "line 1"},
      {"dialog 2600\nok\nend\n", "line 2"},  // sheet steps only in the sheet
      {"dialog\n", "line 1"},
      {"end\n", "line 1"},
      {"dialog 2600\nclick 1\n", "not closed"},
      {"dialog 2600\ndialog 2601\n", "line 2"},
      {"scroll 5 sideways\n", "line 1"},
      {"jump 5\n", "line 1"},
  };
  for (const auto& [text, where] : cases) {
    kv::props::Session s;
    std::string error;
    EXPECT_FALSE(kv::props::ParseScript(text, &s, &error)) << text;
    EXPECT_NE(error.find(where), std::string::npos) << text << ": " << error;
  }
}

class Props : public ::testing::Test {
 protected:
  // Declared before pictures_, whose initializer uses its path; members are set up in the order of
  // their declaration.
  kv::test::FreshRoot root_;
  std::string pictures_ = root_.path() + "/pictures";
};

TEST_F(Props, DocumentSessionWithPictures) {
  kv::props::Session s;
  std::string error;
  ASSERT_TRUE(kv::props::ParseScript("page 1\nshot paper\npage 3\nok\n", &s, &error)) << error;
  std::filesystem::create_directories(pictures_);
  std::vector<std::string> names;
  kv::props::AddPictures(&s, pictures_, &names);
  // The options stay at their defaults, so the run installs the printer into the fresh root by
  // itself.
  kv::props::Options o;
  kv::props::Outcome out;
  ASSERT_TRUE(kv::props::RunProperties(o, s, &out, &error)) << error;
  EXPECT_EQ(out.answer, IDOK);
  EXPECT_TRUE(out.stored);
  // Picture 01 comes from the sheet opening, 02 and 04 follow the two page steps, and 03 is the
  // script's own shot. One counter numbers them all, in the order they were taken.
  const std::vector<std::string> want = {pictures_ + "/01-page0.png", pictures_ + "/02-page1.png",
                                         pictures_ + "/03-paper.png", pictures_ + "/04-page3.png"};
  EXPECT_EQ(names, want);
  for (const std::string& n : names) EXPECT_GT(std::filesystem::file_size(n), 1000u) << n;
  // Cancel stores nothing.
  ASSERT_TRUE(kv::props::ParseScript("cancel\n", &s, &error));
  ASSERT_TRUE(kv::props::RunProperties(o, s, &out, &error)) << error;
  EXPECT_EQ(out.answer, IDCANCEL);
  EXPECT_FALSE(out.stored);
}

// The printer's stored settings as the spooler keeps them.
std::vector<BYTE> ReadStored(const std::string& printer) {
  std::string key = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + printer;
  std::vector<BYTE> bytes(4096);
  DWORD size = static_cast<DWORD>(bytes.size()), type = 0;
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return {};
  // A value larger than the 4096 bytes offered makes the query fail, and the result is then empty
  // like that of a missing value.
  LONG r = RegQueryValueExA(k, "Default DevMode", nullptr, &type, bytes.data(), &size);
  RegCloseKey(k);
  if (r != ERROR_SUCCESS) return {};
  // size now holds the length of the value, so the caller can compare record lengths exactly.
  bytes.resize(size);
  return bytes;
}

void WriteStored(const std::string& printer, const std::vector<BYTE>& bytes) {
  std::string key = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + printer;
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, "Default DevMode", 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

// Damaged stored settings: cut short, with a header that claims more, or
// with a scale of 0 or -1. The sheet starts from sound settings (saying so
// when it cannot use the stored ones), and OK stores a sound record.
TEST_F(Props, DamagedStoredSettingsAreMendedByOk) {
  kv::props::Session s;
  std::string error;
  ASSERT_TRUE(kv::props::ParseScript("ok\n", &s, &error)) << error;
  kv::props::Options o;
  kv::props::Outcome out;
  ASSERT_TRUE(kv::props::RunProperties(o, s, &out, &error)) << error;
  // The first run on OK leaves a complete record, which every case below copies and then damages
  // in one way.
  const std::vector<BYTE> sound = ReadStored(o.printer);
  ASSERT_GE(sound.size(), sizeof(DEVMODEW));
  struct Case {
    const char* name;
    // 0 leaves the record at its full length.
    size_t cut;
    int extra;  // a private size the header claims (-1: as it is)
    SHORT scale;
    // Whether the run is expected to say that the stored settings were not used. The scale cases
    // expect no words, because their header still matches their length.
    bool words;
  };
  const Case cases[] = {
      {"cut to 10 bytes", 10, -1, 100, true},
      {"cut to 300 bytes", 300, -1, 100, true},
      {"header claims 65535 private bytes", 0, 65535, 100, true},
      {"scale 0", 0, -1, 0, false},
      {"scale -1", 0, -1, -1, false},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> bad = sound;
    auto* dm = reinterpret_cast<DEVMODEW*>(bad.data());
    // The fields are changed before the cut, while the record is still whole: after a cut to 10
    // bytes the scale would lie outside it.
    dm->dmScale = c.scale;
    if (c.extra >= 0) dm->dmDriverExtra = static_cast<WORD>(c.extra);
    if (c.cut) bad.resize(c.cut);
    WriteStored(o.printer, bad);
    // The same session serves every case, as RunProperties takes it as const and works on a
    // checked copy.
    ASSERT_TRUE(kv::props::RunProperties(o, s, &out, &error)) << c.name << ": " << error;
    EXPECT_TRUE(out.stored) << c.name;
    bool said = false;
    // Looks for the words anywhere in the list, since other messages may stand beside them.
    for (const kv::props::Said& w : out.said) said = said || w.text.find("not used") != std::string::npos;
    EXPECT_EQ(said, c.words) << c.name;
    const std::vector<BYTE> now = ReadStored(o.printer);
    ASSERT_EQ(now.size(), sound.size()) << c.name;
    const auto* mended = reinterpret_cast<const DEVMODEW*>(now.data());
    EXPECT_EQ(mended->dmScale, 100) << c.name;
    // The sizes in the header have to add up to the stored length, the very thing the first three
    // cases broke.
    EXPECT_EQ(size_t{mended->dmSize} + mended->dmDriverExtra, now.size()) << c.name;
  }
}

TEST_F(Props, PrinterProperties) {
  kv::props::Session s;
  std::string error;
  ASSERT_TRUE(kv::props::ParseScript("ok\n", &s, &error));
  std::vector<std::string> names;
  std::filesystem::create_directories(pictures_);
  kv::props::AddPictures(&s, pictures_, &names);
  kv::props::Options o;
  o.device = true;
  kv::props::Outcome out;
  ASSERT_TRUE(kv::props::RunProperties(o, s, &out, &error)) << error;
  // OK on the printer properties leaves this false, since only the document properties path stores
  // a devmode.
  EXPECT_FALSE(out.stored);
  // The script changes no page, so the picture of the opening page is the only one.
  EXPECT_EQ(names.size(), 1u);
  // Without a printer and without installing it: a clear error.
  o.printer = "Nobody";
  // With installing turned off, a missing printer ends the run before any sheet is shown, and the
  // error has to name it.
  o.install = false;
  EXPECT_FALSE(kv::props::RunProperties(o, s, &out, &error));
  EXPECT_NE(error.find("Nobody"), std::string::npos);
}

}  // namespace
