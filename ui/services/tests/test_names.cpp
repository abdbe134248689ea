// Module and file names from the printer data file: the two families, the
// language choice of the UI resources and help file, and the driver files
// folder that the user files move into.
#include "platform/base/kvtime_control.h"
#include "ui/services/tests/ui_fixture.h"

namespace {

class Names : public uitest::PrinterTest {
 protected:
  // Rewrites one key of the user-mode section (an empty value removes it).
  void SetKey(const std::string& key, const char* value) {
    WritePrivateProfileStringA("User Mode Printer Driver Information", key.c_str(), value, DataFile().c_str());
  }
};

TEST_F(Names, PathsBesideTheDataFile) {
  char path[KV_PATH_MAX];
  ASSERT_EQ(Get_UIName2(printer_, path), 1);
  EXPECT_EQ(std::string(path), WinPath("kvui.so"));
  ASSERT_EQ(Get_DATName2(printer_, path), 1);
  EXPECT_EQ(std::string(path), WinPath("kvmodel.dat"));
  ASSERT_EQ(Get_INFName2(printer_, path), 1);
  EXPECT_EQ(std::string(path), WinPath("kvmodel.inf"));
  ASSERT_EQ(GetDriverDirectoryPath(printer_, path), 1);
  EXPECT_EQ(std::string(path), folder_);
  ASSERT_EQ(Get_KVPDrvDir(printer_, path), 1);
  EXPECT_EQ(std::string(path), folder_ + "\\");
  char model[32];
  ASSERT_EQ(Get_DevIDMDL2(printer_, model), 1);
  EXPECT_STREQ(model, "KVIJ100");
  INT count = -1;
  ASSERT_EQ(Get_RondoRC_NumSP(DataFile().c_str(), &count), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Get_UIName2(nullptr, path), 0);
  SetKey("UtilModuleI", nullptr);
  EXPECT_EQ(Get_UtilName2(printer_, path), 0);
}

TEST_F(Names, UserFilesLiveInTheDriverFilesFolder) {
  char path[KV_PATH_MAX];
  ASSERT_EQ(Get_UCFName2(printer_, path), 1);
  EXPECT_EQ(std::string(path), "C:\\Program Files\\KAVRO\\KV InkJet 100\\kvmodel.ucf");
  EXPECT_NE(GetFileAttributesA("C:\\Program Files\\KAVRO\\KV InkJet 100"), INVALID_FILE_ATTRIBUTES);
  // The folder is kept as "KVFilesPath" and read back from there. Every user
  // may write the value: only an existing folder inside the driver's own
  // files folder is taken from it; anything else gives that folder again.
  const std::string own = "C:\\Program Files\\KAVRO\\KV InkJet 100\\";
  ASSERT_TRUE(CreateDirectoryA((own + "kept").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA("C:\\Moved", nullptr));
  struct Case {
    std::string value, folder;
  } cases[] = {
      {own + "kept\\", own + "kept\\"},
      {"C:\\Moved\\", own},
      {own + "..\\..\\..\\Moved\\", own},
      {own + "missing\\", own},
      {"Moved", own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KAVRO\\PRINTER\\KV InkJet 100", 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    RegSetValueExA(key, "KVFilesPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.value.c_str()),
                   static_cast<DWORD>(c.value.size() + 1));
    ASSERT_EQ(Get_UCFNameSP(DataFile().c_str(), path, uitest::kDriverName), 1);
    EXPECT_EQ(std::string(path), c.folder + "kvmodel.ucf");
    ASSERT_EQ(Get_WATName2(printer_, path), 1);
    EXPECT_EQ(std::string(path), c.folder + "kvwater.wat");
    char stored[KV_PATH_MAX] = {};
    DWORD type = 0, size = sizeof stored;
    RegQueryValueExA(key, "KVFilesPath", nullptr, &type, reinterpret_cast<BYTE*>(stored), &size);
    EXPECT_EQ(std::string(stored), c.folder);
    RegCloseKey(key);
  }
}

TEST_F(Names, LanguageChoiceOfTheResources) {
  struct Case {
    const char* langId;  // value of LangIDI, or null for none
    LANGID user;
    INT match;
  };
  const Case cases[] = {
      {"1033", 2057, 0},  // same primary language, other sublanguage
      {"9", 2057, 1},     // no sublanguage in the model's value
      {"1033", 1033, 1},
      {"1031", 1033, 0},
      {nullptr, 1031, 1},  // no language key: the primary resources
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.langId ? c.langId : "none");
    SetKey("LangIDI", c.langId);
    kv::locale::SetUserLangID(c.user);
    EXPECT_EQ(LangMatching(printer_), c.match);
  }
  // No match: the second resource module, or the first when the data file
  // names none.
  SetKey("LangIDI", "1033");
  kv::locale::SetUserLangID(2057);
  SetKey("UIRES2ModuleI", "kvuires2.so");
  char path[KV_PATH_MAX];
  ASSERT_EQ(Get_UIRcName2(printer_, path), 1);
  EXPECT_EQ(std::string(path), WinPath("kvuires2.so"));
  SetKey("UIRES2ModuleI", nullptr);
  ASSERT_EQ(Get_UIRcName2(printer_, path), 1);
  EXPECT_EQ(std::string(path), WinPath("kvuires.so"));
  SetKey("HelpFileS", "kvhelp2.hlp");
  ASSERT_EQ(Get_HelpName2(printer_, path), 1);
  EXPECT_EQ(std::string(path), WinPath("kvhelp2.hlp"));
}

TEST_F(Names, FriendlyNameForRegistryKeys) {
  char out[16];
  Exc_FriendlyName("\\\\server\\printer with a long name", out, sizeof out);
  EXPECT_STREQ(out, ",,server,printe");
}

}  // namespace
