/*
 * Exercises the module functions of the Windows API with real shared objects installed under a
 * fresh root. The Modules fixture installs a test module and leaves loading to each test, which
 * covers lookup, reference counts, errors, search order and file names. The Resources fixture
 * builds on it, holding the module loaded while resources and strings are read back. Loads and
 * frees must balance within a test, since several checks depend on the module being really gone
 * after the last free.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/kvpath.h"
#include "platform/modules/kvmodules.h"
#include "platform/modules/kvmodules_control.h"
#include "platform/testing/kvtest.h"
#include "platform/testing/kvtest_modules.h"

namespace {

using AddFn = int(WINAPI*)(int, int);
using IntFn = int(WINAPI*)();
using InstanceFn = HINSTANCE(WINAPI*)();
using Observer = void (*)(HINSTANCE, DWORD);
using SetObserverFn = void(WINAPI*)(Observer);

// A global, because the observer is a plain function pointer with no argument for context. SetUp
// empties it, so calls from an earlier test are not counted.
std::vector<std::pair<HINSTANCE, DWORD>> g_calls;
void Record(HINSTANCE instance, DWORD reason) { g_calls.emplace_back(instance, reason); }

// Casts the entry to the function type given by the caller. The name may also be an ordinal made
// with MAKEINTRESOURCEA, and a missing entry comes back as null.
template <typename Fn>
Fn Proc(HMODULE m, LPCSTR name) {
  return reinterpret_cast<Fn>(GetProcAddress(m, name));
}

// The root is a member and so exists before SetUp runs, which installs the module into it. path_
// is the Windows path to load it by.
class Modules : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = kv::test::InstallModule("kvtestmod.so", "C:\\drivers");
    g_calls.clear();
  }
  kv::test::FreshRoot root_;
  std::string path_;
};

TEST_F(Modules, FindsEntriesByNameAndOrdinal) {
  HMODULE m = LoadLibraryA(path_.c_str());
  ASSERT_NE(m, nullptr) << GetLastError();
  auto add = Proc<AddFn>(m, "TestAdd");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  // The name and ordinal 1 must lead to the same address, not merely to functions that behave
  // alike.
  EXPECT_EQ(Proc<AddFn>(m, MAKEINTRESOURCEA(1)), add);
  EXPECT_EQ(Proc<IntFn>(m, MAKEINTRESOURCEA(20))(), 7);
  EXPECT_EQ(Proc<IntFn>(m, "TestAttachCount")(), 1);
  EXPECT_EQ(Proc<InstanceFn>(m, "TestInstance")(), m);

  struct Missing {
    LPCSTR name;
  } missing[] = {{"TestMissing"}, {"testadd"}, {"TestOrdinalOnly"}, {""},
                 {MAKEINTRESOURCEA(3)}, {MAKEINTRESOURCEA(0)}, {nullptr}};
  // Entry names are case-sensitive, unlike file names, so "testadd" is missing.
  // MAKEINTRESOURCEA(0) is the same null pointer as the last case.
  for (const Missing& c : missing) {
    // Cleared each time, so an error left by the previous case cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(m, c.name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  }
  EXPECT_TRUE(FreeLibrary(m));
}

TEST_F(Modules, CountsReferencesAndUnloadsAtTheLast) {
  HMODULE a = LoadLibraryA(path_.c_str());
  ASSERT_NE(a, nullptr);
  // Asked for while the module is loaded; the dlopen check after the last free needs this path.
  std::string native = kv::ModuleNativePath(a);
  // Other case and forward slashes still name the same file, so this adds a second reference
  // rather than a second module.
  HMODULE b = LoadLibraryA("c:/DRIVERS/KVTESTMOD.SO");
  EXPECT_EQ(a, b);
  // GetModuleHandleA adds no reference: two loads are undone by exactly two frees below, in spite
  // of these calls.
  EXPECT_EQ(GetModuleHandleA("kvtestmod.so"), a);
  EXPECT_EQ(GetModuleHandleA("C:\\Drivers\\KvTestMod.so"), a);
  EXPECT_EQ(Proc<IntFn>(a, "TestAttachCount")(), 1) << "second load attaches again";
  Proc<SetObserverFn>(a, "TestSetObserver")(&Record);

  // The first free only lowers the count, so the module gets no call and its functions still work.
  // The second one brings the single detach call, with the module's own handle.
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(Proc<AddFn>(b, "TestAdd")(1, 1), 2);
  EXPECT_TRUE(FreeLibrary(b));
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].first, a);
  EXPECT_EQ(g_calls[0].second, static_cast<DWORD>(DLL_PROCESS_DETACH));

  EXPECT_EQ(GetModuleHandleA("kvtestmod.so"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // With RTLD_NOLOAD dlopen returns a handle only for an object that is already mapped, so null
  // shows that the module has really left the process.
  EXPECT_EQ(::dlopen(native.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "still mapped";
  // A handle that is no longer loaded reports the module as missing, not the entry.
  EXPECT_EQ(GetProcAddress(a, "TestAdd"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(FreeLibrary(a));

  // A fresh load starts with fresh module state and a new handle.
  HMODULE c = LoadLibraryA(path_.c_str());
  ASSERT_NE(c, nullptr);
  // If the new handle equalled the old one, a caller still holding the old one would reach the new
  // module unnoticed.
  EXPECT_NE(c, a);
  EXPECT_EQ(Proc<IntFn>(c, "TestNext")(), 42);
  EXPECT_TRUE(FreeLibrary(c));
}

TEST_F(Modules, ReportsLoadErrors) {
  // Installed in the same folder as the good module, so these two fail for what they contain and
  // not for where they are.
  kv::test::InstallModule("kvtestnoexp.so", "C:\\drivers");
  kv::test::InstallModule("kvtestrefuse.so", "C:\\drivers");
  { std::ofstream(kv::MapPath("C:\\drivers\\text.so")) << "not a shared object"; }
  ::mkdir(kv::MapPath("C:\\drivers\\folder.so").c_str(), 0755);
  struct Case {
    const char* name;
    DWORD error;
  } cases[] = {
      {"C:\\drivers\\absent.so", ERROR_MOD_NOT_FOUND},
      {"C:\\nowhere\\kvtestmod.so", ERROR_MOD_NOT_FOUND},
      {"absent.so", ERROR_MOD_NOT_FOUND},
      {"C:\\drivers\\folder.so", ERROR_MOD_NOT_FOUND},
      {"C:\\drivers\\text.so", ERROR_BAD_EXE_FORMAT},
      {"C:\\drivers\\kvtestnoexp.so", ERROR_BAD_EXE_FORMAT},
      {"C:\\drivers\\kvtestrefuse.so", ERROR_DLL_INIT_FAILED},
      {"", ERROR_INVALID_PARAMETER},
      {nullptr, ERROR_INVALID_PARAMETER},
  };
  // A path that leads to no file, or to a folder, counts as not found; a file that exists but
  // cannot serve as a module is a bad format; a module that loads but refuses to start is a failed
  // initialization.
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(c.name), nullptr) << (c.name ? c.name : "(null)");
    EXPECT_EQ(GetLastError(), c.error) << (c.name ? c.name : "(null)");
  }
  EXPECT_EQ(GetModuleHandleA("kvtestrefuse.so"), nullptr) << "a refused module stays unloaded";
  int file = 0;
  // The path is a good one, so the refusal comes from the file argument, which has to be null, and
  // in the next call from the flag.
  EXPECT_EQ(LoadLibraryExA(path_.c_str(), &file, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(LoadLibraryExA(path_.c_str(), nullptr, 0x80000000u), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetModuleHandleA("kvtestmod.so"), nullptr) << "GetModuleHandle never loads";
}

TEST_F(Modules, DataFileLoadSkipsEntriesButReadsResources) {
  HMODULE data = LoadLibraryExA(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(data, nullptr) << GetLastError();
  // The handle is valid but offers no entries in this mode, hence ERROR_PROC_NOT_FOUND and not
  // ERROR_MOD_NOT_FOUND.
  EXPECT_EQ(GetProcAddress(data, "TestAdd"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_NE(FindResourceA(data, MAKEINTRESOURCEA(100), RT_RCDATA), nullptr);

  // Loading it as a program image attaches it; both loads count.
  HMODULE image = LoadLibraryA(path_.c_str());
  EXPECT_EQ(image, data);
  // A count of 1 shows that the data-file load did not attach the module and that the image load
  // did so once.
  EXPECT_EQ(Proc<IntFn>(image, "TestAttachCount")(), 1);
  // Both loads share one handle, so this free drops one of two references and the module stays
  // usable until the second.
  EXPECT_TRUE(FreeLibrary(data));
  EXPECT_EQ(Proc<AddFn>(image, "TestAdd")(2, 2), 4);
  EXPECT_TRUE(FreeLibrary(image));
  EXPECT_EQ(GetModuleHandleA("kvtestmod.so"), nullptr);
}

TEST_F(Modules, SearchesTheUsualFoldersForABareName) {
  kv::test::InstallModule("kvtestresonly.so", "C:\\Windows\\System32");
  HMODULE m = LoadLibraryA("KVTESTRESONLY.SO");
  ASSERT_NE(m, nullptr) << GetLastError();
  char name[MAX_PATH];
  EXPECT_GT(GetModuleFileNameA(m, name, sizeof name), 0u);
  // Asked for in capitals, the module is still reported with the spelling of the file on disk.
  EXPECT_STREQ(name, "C:\\Windows\\System32\\kvtestresonly.so");
  // A resource-only module carries an empty export table.
  EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(1)), nullptr);
  EXPECT_NE(kv::ModuleResources(m), nullptr);
  EXPECT_TRUE(FreeLibrary(m));
}

TEST_F(Modules, SystemFoldersComeBeforeTheCurrentDirectory) {
  // The two copies share a file name but only this one has TestAdd, so looking up that entry tells
  // which was loaded.
  kv::test::InstallModule("kvtestmod.so", "C:\\Windows\\System32");
  // A different module under the same name in the current directory.
  std::string work = kv::test::InstallModule("kvtestresonly.so", "C:\\work");
  // InstallModule is given the module's own file name, so the other name has to come from a
  // rename.
  ASSERT_EQ(::rename(kv::MapPath(work.c_str()).c_str(), kv::MapPath("C:\\work\\kvtestmod.so").c_str()), 0);
  kv::SetCurrentDirectoryPath("C:\\work");
  HMODULE m = LoadLibraryA("kvtestmod.so");
  ASSERT_NE(m, nullptr);
  EXPECT_NE(GetProcAddress(m, "TestAdd"), nullptr) << "the copy in System32";
  // Freed before the next load, so that load has to search the folders again instead of meeting a
  // module already loaded.
  EXPECT_TRUE(FreeLibrary(m));
  // With the System32 copy gone, the same bare name must now lead to the current directory.
  ASSERT_EQ(::unlink(kv::MapPath("C:\\Windows\\System32\\kvtestmod.so").c_str()), 0);
  m = LoadLibraryA("kvtestmod.so");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetProcAddress(m, "TestAdd"), nullptr) << "the copy in the current directory";
  char name[MAX_PATH];
  GetModuleFileNameA(m, name, sizeof name);
  EXPECT_STREQ(name, "C:\\work\\kvtestmod.so");
  EXPECT_TRUE(FreeLibrary(m));
}

TEST_F(Modules, GivesTheWindowsFileName) {
  HMODULE m = LoadLibraryA(path_.c_str());
  ASSERT_NE(m, nullptr);
  const std::string expected = "C:\\drivers\\kvtestmod.so";
  char buf[MAX_PATH];
  // The returned length leaves out the terminator.
  EXPECT_EQ(GetModuleFileNameA(m, buf, sizeof buf), expected.size());
  EXPECT_EQ(std::string(buf), expected);

  char small[8];
  SetLastError(0);
  // A name that does not fit is cut to 7 characters and a terminator, and the result is the buffer
  // size, 8, instead of a length.
  EXPECT_EQ(GetModuleFileNameA(m, small, sizeof small), sizeof small);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(small), expected.substr(0, 7));

  WCHAR wide[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameW(m, wide, MAX_PATH), expected.size());
  EXPECT_EQ(std::u16string(wide), u"C:\\drivers\\kvtestmod.so");

  // The program itself: outside the root it is named under C:\.
  EXPECT_GT(GetModuleFileNameA(nullptr, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "C:\\test_modules");
  EXPECT_EQ(GetModuleHandleA(nullptr), GetModuleHandleW(nullptr));
  EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
  EXPECT_TRUE(DisableThreadLibraryCalls(m));
  EXPECT_TRUE(FreeLibrary(m));
  // A freed handle has no file name any more, although the same call worked before the free.
  EXPECT_EQ(GetModuleFileNameA(m, buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(Modules, WideFormsLoadTheSameModule) {
  HMODULE a = LoadLibraryW(u"C:\\drivers\\kvtestmod.so");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(LoadLibraryExW(u"c:\\drivers\\kvtestmod.so", nullptr, 0), a);
  EXPECT_EQ(GetModuleHandleW(u"kvtestmod.so"), a);
  // Two frees for the two loads above; the GetModuleHandleW call in between took no reference.
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_TRUE(FreeLibrary(a));
}

// ---------------------------------------------------------------------------
// Resources.

class Resources : public Modules {
 protected:
  // The base SetUp has to run first, since it installs the module and sets path_.
  void SetUp() override {
    Modules::SetUp();
    module_ = LoadLibraryA(path_.c_str());
    ASSERT_NE(module_, nullptr);
  }
  // Runs before the members are destroyed, so the module is released while the root that holds its
  // file still exists.
  void TearDown() override { FreeLibrary(module_); }

  // Takes the usual route of find, load, lock and size. The string is built with the size, so zero
  // bytes inside the data are kept, and a resource that is not found shows up as a readable marker
  // in the failure message.
  std::string Bytes(LPCSTR name, LPCSTR type) {
    HRSRC r = FindResourceA(module_, name, type);
    if (!r) return "<missing>";
    HGLOBAL g = LoadResource(module_, r);
    const char* p = static_cast<const char*>(LockResource(g));
    return std::string(p, SizeofResource(module_, r));
  }
  HMODULE module_ = nullptr;
};

TEST_F(Resources, CompilesFilesAndDataNotation) {
  // The explicit length matters: without it the expected string would end at the first zero byte,
  // after "raw" instead of after 11 bytes.
  EXPECT_EQ(Bytes(MAKEINTRESOURCEA(100), RT_RCDATA), std::string("raw\0\1\2bytes", 11));
  EXPECT_EQ(Bytes(MAKEINTRESOURCEA(1028), MAKEINTRESOURCEA(521)),
            std::string("\x00\x40\x00\x40\x01\x00\x00\x40\x0a\x00\x00\x40", 12));
  EXPECT_EQ(Bytes(MAKEINTRESOURCEA(0x4000), MAKEINTRESOURCEA(514)),
            std::string("\x00\x00\x00\x40\0\0\0\0\0\0ABC\0\x04\x03\x02\x01\xff", 19));
  EXPECT_EQ(Bytes("#3", "#1001"), "made-at-build-time");
  // The compiled table lists every resource once, strings in blocks.
  const KvResourceTable* table = kv::ModuleResources(module_);
  ASSERT_NE(table, nullptr);
  std::vector<std::pair<uint32_t, uint32_t>> keys;
  // Collects the keys in table order, so the comparison checks the order as well as the contents.
  // The strings used below, up to id 41, need three blocks: 41 is in block (41 >> 4) + 1 = 3.
  for (uint32_t i = 0; i < table->count; ++i) keys.emplace_back(table->entries[i].type, table->entries[i].id);
  EXPECT_EQ(keys, (std::vector<std::pair<uint32_t, uint32_t>>{
                      {6, 1}, {6, 2}, {6, 3}, {10, 100}, {514, 0x4000}, {521, 1028}, {1001, 3}}));
}

TEST_F(Resources, ReportsMissingResources) {
  struct Case {
    LPCSTR name;
    LPCSTR type;
    DWORD error;
  } cases[] = {
      {MAKEINTRESOURCEA(101), RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCEA(100), RT_BITMAP, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"NAMED", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCEA(100), "NAMEDTYPE", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"#", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {nullptr, RT_RCDATA, ERROR_INVALID_PARAMETER},
  };
  // "NAMED" and "#" are no numbers and count as missing names, and "NAMEDTYPE" as a missing type.
  // Only the null name is an invalid parameter.
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(FindResourceA(module_, c.name, c.type), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Resources of one module are not found through another.
  HRSRC r = FindResourceA(module_, MAKEINTRESOURCEA(100), RT_RCDATA);
  EXPECT_EQ(SizeofResource(GetModuleHandleA(nullptr), r), 0u);
  EXPECT_EQ(LoadResource(GetModuleHandleA(nullptr), r), nullptr);
  // A null module stands for the program itself, which has no such resource.
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(100), RT_RCDATA), nullptr);
  // This form takes the type before the name. Handles are entry addresses, so each way of naming
  // the resource must give the very same r.
  EXPECT_EQ(FindResourceExA(module_, RT_RCDATA, MAKEINTRESOURCEA(100), 0x409), r);
  EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(100), MAKEINTRESOURCEW(10)), r);
  EXPECT_EQ(FindResourceW(module_, u"#100", u"#10"), r);

  // Starts at a value other than 0, to show that a failed search resets it.
  uint32_t size = 99;
  EXPECT_EQ(kv::FindModuleResource(module_, 521, 1029, &size), nullptr);
  EXPECT_EQ(size, 0u);
  const unsigned char* p = kv::FindModuleResource(module_, 521, 1028, &size);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(p[1], 0x40);
}

TEST_F(Resources, LoadsStringsFromTheirBlocks) {
  struct Case {
    UINT id;
    const char* text;
  } cases[] = {
      {1, "First"},
      {15, "End of block one"},
      {16, "Start of block two"},
      {17, ""},
      {0, ""},
      {2, ""},
      {40, "Tab\there \"quoted\" back\\slash"},
      {41, "Caf\xe9 \x80 ?"},
      {500, ""},
  };
  // Ids 15 and 16 lie on either side of a block boundary. Id 500 would be in block 32, which the
  // module lacks, yet the result looks like that of an empty string: 0 and an emptied buffer.
  for (const Case& c : cases) {
    // Filled beforehand, so an empty result proves that the function wrote the terminator.
    char buf[64] = "junk";
    EXPECT_EQ(LoadStringA(module_, c.id, buf, sizeof buf), static_cast<int>(std::strlen(c.text))) << c.id;
    EXPECT_STREQ(buf, c.text) << c.id;
  }
  char small[6];
  // Six bytes hold 5 characters and the terminator, so the text is cut after "Start".
  EXPECT_EQ(LoadStringA(module_, 16, small, sizeof small), 5);
  EXPECT_STREQ(small, "Start");
  EXPECT_EQ(LoadStringA(module_, 16, nullptr, 10), 0);

  WCHAR wide[64];
  // The wide form keeps all 8 code units, including U+2603, which the narrow form turned into '?'.
  EXPECT_EQ(LoadStringW(module_, 41, wide, 64), 8);
  EXPECT_EQ(std::u16string(wide), u"Caf\u00e9 \u20ac \u2603");
  const WCHAR* direct = nullptr;
  // Size 0 asks for a pointer to the text itself, so the address of direct is passed as the
  // buffer. The text is not terminated, which is why the string below is built with the length 5.
  EXPECT_EQ(LoadStringW(module_, 1, reinterpret_cast<LPWSTR>(&direct), 0), 5);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(std::u16string(direct, 5), u"First");
}

}  // namespace
