/*
 * Exercises the registry through its public Windows-style calls, narrow and wide, and through the
 * control calls for access lists, checking return codes, sizes and stored bytes. Tests on the
 * fixture run against a root that lives exactly as long as the test, so keys made by one test are
 * not there for the next. The two plain tests at the end manage their roots themselves, because
 * one nests two roots and the other needs a damaged database in place before the first registry
 * call. Most tests follow one path: create or open a key, use the handle, close it, then look
 * again through a new handle or another path.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/kvpath.h"
#include "platform/registry/kvregistry.h"
#include "platform/registry/kvregistry_control.h"
#include "platform/testing/kvtest.h"

namespace {

// Lets text, wide text and structs go to the set calls without a cast at each use. No length
// travels with the pointer, so the caller passes the size in bytes and counts the terminator where
// the value should hold one.
const BYTE* Bytes(const void* p) { return static_cast<const BYTE*>(p); }

// GoogleTest builds a new fixture object for each test, so `root_` is set up before the body runs
// and torn down after it.
class Registry : public ::testing::Test {
 protected:
  // Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
  // that returns one. A failure is therefore recorded but the test goes on with whatever `key`
  // holds. The caller owns the handle and closes it.
  HKEY Create(const char* path, REGSAM sam = KEY_ALL_ACCESS, HKEY root = HKEY_LOCAL_MACHINE) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, sam, nullptr, &key, nullptr), ERROR_SUCCESS) << path;
    return key;
  }
  // Hands the code back unchecked, since many callers expect the open to be refused.
  LONG Open(const char* path, REGSAM sam, HKEY* key, HKEY root = HKEY_LOCAL_MACHINE) {
    return RegOpenKeyExA(root, path, 0, sam, key);
  }
  // Asks for the size with a null buffer first, then reads into a string of that size. Any error
  // of the first call gives "<missing>", not just an absent value. The result holds the raw bytes,
  // so a REG_SZ comes back with its terminator: "x" stored as 2 bytes compares equal to
  // std::string("x\0", 2), not to "x".
  std::string Query(HKEY key, const char* name, DWORD* type = nullptr) {
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return "<missing>";
    std::string data(size, '\0');
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size), ERROR_SUCCESS);
    data.resize(size);
    return data;
  }
  kv::test::FreshRoot root_;
};

// Writes all the values before reading any, so a value that overwrote or disturbed another would
// show up in the second loop.
TEST_F(Registry, StoresEveryValueType) {
  HKEY key = Create("SOFTWARE\\KAVRO\\PRINTER\\Test");
  const DWORD dword = 0x12345678;
  // The strings are built with explicit lengths because they contain zero bytes, where the plain
  // constructor would stop. The REG_MULTI_SZ case counts 3+1+3+1 bytes for the two strings and
  // their terminators plus 1 for the closing zero, 9 in all. The REG_EXPAND_SZ text must come back
  // with %TEMP% unexpanded.
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
  } cases[] = {
      {"Text", REG_SZ, std::string("hello\0", 6)},
      {"Path", REG_EXPAND_SZ, std::string("%TEMP%\\x\0", 9)},
      {"List", REG_MULTI_SZ, std::string("one\0two\0\0", 9)},
      {"Blob", REG_BINARY, std::string("\0\1\2\0\xff", 5)},
      {"Number", REG_DWORD, std::string(reinterpret_cast<const char*>(&dword), 4)},
      {"", REG_SZ, std::string("default\0", 8)},
      {"Empty", REG_BINARY, std::string()},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, Bytes(c.data.data()), static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
  }
  for (const Case& c : cases) {
    // Starts at a number no case uses, so a query that left the type unwritten would fail the
    // comparison below.
    DWORD type = 99;
    EXPECT_EQ(Query(key, c.name, &type), c.data) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  EXPECT_EQ(Query(key, nullptr), std::string("default\0", 8)) << "null name is the default value";
  // Replacing a value changes its type and data.
  ASSERT_EQ(RegSetValueExA(key, "TEXT", 0, REG_BINARY, Bytes("ab"), 2), ERROR_SUCCESS);
  DWORD type = 0;
  // The value was made as "Text", replaced as "TEXT" and is read as "text", all one value. Binary
  // data gets no terminator added, so exactly 2 bytes return.
  EXPECT_EQ(Query(key, "text", &type), "ab");
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  RegCloseKey(key);
}

// Covers the size protocol of the query call: the size goes in as the room available and comes out
// as the room needed, whether or not the data fitted.
TEST_F(Registry, SizeQueriesAndShortBuffers) {
  HKEY key = Create("Software\\Sizes");
  ASSERT_EQ(RegSetValueExA(key, "Name", 0, REG_SZ, Bytes("abcdef"), 7), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

  char buf[16] = "untouched";
  // One byte less than the 7 that "abcdef" and its terminator take. The call must fail yet still
  // report the full size and the type, so that a caller can allocate and retry.
  size = 6;
  type = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // An exact fit succeeds. The terminator has to be copied too: without it the old contents of
  // `buf` would show through and the text would read "abcdefhed".
  size = 7;
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "abcdef");
  // Existence check with neither buffer nor size.
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);

  // Apart from the missing name, each row breaks one argument rule: the reserved pointer must be
  // null, and a data buffer needs a size pointer.
  struct Bad {
    const char* name;
    LONG expected;
    bool reserved;
    bool dataWithoutSize;
  } bad[] = {
      {"Missing", ERROR_FILE_NOT_FOUND, false, false},
      {"Name", ERROR_INVALID_PARAMETER, true, false},
      {"Name", ERROR_INVALID_PARAMETER, false, true},
  };
  for (const Bad& b : bad) {
    // Set again for each case, because the call writes to the size it is given.
    DWORD reserved = 0, sz = sizeof buf;
    EXPECT_EQ(RegQueryValueExA(key, b.name, b.reserved ? &reserved : nullptr, nullptr, reinterpret_cast<BYTE*>(buf),
                               b.dataWithoutSize ? nullptr : &sz),
              b.expected);
  }
  // A null data pointer is refused when the length is not zero.
  EXPECT_EQ(RegSetValueExA(key, "X", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

TEST_F(Registry, KeysAndValueNamesIgnoreCase) {
  DWORD disposition = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Mixed\\Case", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(RegSetValueExA(key, "Value", 0, REG_SZ, Bytes("v"), 2), ERROR_SUCCESS);
  RegCloseKey(key);

  // The doubled and the trailing backslash add no path parts, so this names the same key as the
  // first call, and the disposition reports an existing key.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\\\MIXED\\case\\", 0, nullptr, 0, KEY_READ, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(Query(key, "VALUE"), std::string("v\0", 2));
  RegCloseKey(key);

  HKEY parent = nullptr;
  ASSERT_EQ(Open("software\\mixed", KEY_READ, &parent), ERROR_SUCCESS);
  char name[32];
  DWORD cch = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(parent, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Case") << "names keep the case they were made with";
  // On input the count is the room in the buffer, 32 here; on output it is the length without the
  // terminator.
  EXPECT_EQ(cch, 4u);
  RegCloseKey(parent);
}

TEST_F(Registry, EnumeratesKeysAndValues) {
  HKEY key = Create("Software\\Enum");
  // Made out of alphabetical order on purpose: subkeys are expected back sorted by name, while
  // values are expected in the order they were first set.
  for (const char* sub : {"beta", "Alpha", "gamma"}) RegCloseKey(Create((std::string("Software\\Enum\\") + sub).c_str()));
  for (const char* v : {"Zed", "Ann", "Mid"}) ASSERT_EQ(RegSetValueExA(key, v, 0, REG_SZ, Bytes(v), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "Zed", 0, REG_SZ, Bytes("new"), 4), ERROR_SUCCESS);  // keeps its place

  std::vector<std::string> keys;
  char name[64];
  for (DWORD i = 0;; ++i) {
    // Reset on each pass because the call replaces it with the length of the name. Left alone, it
    // would be 4 after "beta", too little for "gamma" and its terminator, and the loop would stop
    // on ERROR_MORE_DATA.
    DWORD cch = sizeof name;
    LONG rc = RegEnumKeyExA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    keys.push_back(name);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta", "gamma"}));

  std::vector<std::string> values;
  for (DWORD i = 0;; ++i) {
    DWORD cch = sizeof name, type = 0;
    BYTE data[16];
    DWORD size = sizeof data;
    LONG rc = RegEnumValueA(key, i, name, &cch, nullptr, &type, data, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    values.push_back(std::string(name) + "=" + reinterpret_cast<char*>(data));
  }
  EXPECT_EQ(values, (std::vector<std::string>{"Zed=new", "Ann=Ann", "Mid=Mid"}));

  DWORD cch = 3;
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // "Zed" has 3 characters, but the terminator needs room as well, so 3 is one too few.
  cch = 3;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // Now the name fits and only the data buffer is short; the size still comes back as the 4 bytes
  // needed.
  cch = sizeof name;
  BYTE small[2];
  DWORD size = sizeof small;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &cch, nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);

  DWORD subKeys = 0, maxSub = 0, values_ = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values_, &maxName, &maxData,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // The longest names are counted without a terminator (5 for "Alpha" and "gamma", 3 for the
  // values), while the longest data is in stored bytes, so "new" with its terminator gives 4.
  EXPECT_EQ(subKeys, 3u);
  EXPECT_EQ(maxSub, 5u);
  EXPECT_EQ(values_, 3u);
  EXPECT_EQ(maxName, 3u);
  EXPECT_EQ(maxData, 4u);
  RegCloseKey(key);
}

TEST_F(Registry, DeletesValuesAndKeys) {
  HKEY key = Create("Software\\Del\\Child");
  ASSERT_EQ(RegSetValueExA(key, "V", 0, REG_SZ, Bytes("x"), 2), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegSetValueExA(key, "W", 0, REG_SZ, Bytes("x"), 2), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Del"), ERROR_ACCESS_DENIED) << "it has a subkey";
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Del\\Child"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Del\\Child"), ERROR_FILE_NOT_FOUND);
  // The handle outlives its key: using it reports the deletion rather than a bad handle, and it
  // can still be closed.
  EXPECT_EQ(RegSetValueExA(key, "W", 0, REG_SZ, Bytes("x"), 2), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  HKEY again = nullptr;
  EXPECT_EQ(Open("Software\\Del\\Child", KEY_READ, &again), ERROR_FILE_NOT_FOUND);
  // A key made again under the old name has no old values.
  again = Create("Software\\Del\\Child");
  // "W" was still set when the key was deleted, so finding it here would mean that the deletion
  // had left values behind.
  EXPECT_EQ(Query(again, "W"), "<missing>");
  RegCloseKey(again);
  // An empty path names the predefined key itself, which may not be deleted; a null path is an
  // argument error instead.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, RejectsBadHandlesAndArguments) {
  HKEY key = Create("Software\\Handles");
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  // A value that no call in this test handed out, as opposed to `key`, which was valid until it
  // was closed.
  HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x7777));
  DWORD size = 0;
  char name[8];
  DWORD cch = sizeof name;
  HKEY out = nullptr;
  EXPECT_EQ(RegSetValueExA(key, "V", 0, REG_SZ, Bytes("x"), 2), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExA(bogus, "V", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA(bogus, "X", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegEnumKeyExA(bogus, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Nothing", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
  // The failed opens and the failed create above must all have left the output handle null.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

// Rights are settled when a handle is opened and checked on each use. The key has no denials of
// its own here, so every refusal comes from what the handle asked for; the writer cannot even read
// back the value it has just set.
TEST_F(Registry, HandlesGrantOnlyWhatTheyAskedFor) {
  RegCloseKey(Create("Software\\Rights"));
  HKEY reader = nullptr, writer = nullptr;
  ASSERT_EQ(Open("Software\\Rights", KEY_READ, &reader), ERROR_SUCCESS);
  ASSERT_EQ(Open("Software\\Rights", KEY_SET_VALUE, &writer), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(reader, "V", 0, REG_SZ, Bytes("x"), 2), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValueExA(writer, "V", 0, REG_SZ, Bytes("x"), 2), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(writer, "V", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegQueryValueExA(reader, "V", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(reader, "V"), ERROR_ACCESS_DENIED);
  RegCloseKey(reader);
  RegCloseKey(writer);
}

TEST_F(Registry, DeniedKeysRefuseAccess) {
  HKEY key = Create("Software\\Locked");
  ASSERT_EQ(RegSetValueExA(key, "V", 0, REG_SZ, Bytes("x"), 2), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(kv::RegistryDenyAccess(HKEY_LOCAL_MACHINE, "Software\\Locked", KEY_SET_VALUE), ERROR_SUCCESS);

  // Access is all or nothing: KEY_WRITE, KEY_ALL_ACCESS and GENERIC_WRITE each include the denied
  // KEY_SET_VALUE, so the whole open fails instead of giving a handle with fewer rights.
  struct Case {
    REGSAM sam;
    LONG expected;
  } cases[] = {
      {KEY_QUERY_VALUE, ERROR_SUCCESS}, {KEY_READ, ERROR_SUCCESS},         {KEY_SET_VALUE, ERROR_ACCESS_DENIED},
      {KEY_WRITE, ERROR_ACCESS_DENIED}, {KEY_ALL_ACCESS, ERROR_ACCESS_DENIED}, {GENERIC_WRITE, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    // Null for each case, so that only a handle opened by this case is closed.
    HKEY h = nullptr;
    EXPECT_EQ(Open("Software\\Locked", c.sam, &h), c.expected) << std::hex << c.sam;
    if (h) RegCloseKey(h);
  }
  // Creating an existing key opens it with the same check.
  HKEY h = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Locked", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_ACCESS_DENIED);
  // The most a handle can get leaves the denied right out.
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Locked", &h), ERROR_SUCCESS);
  EXPECT_EQ(Query(h, "V"), std::string("x\0", 2));
  EXPECT_EQ(RegSetValueExA(h, "V", 0, REG_SZ, Bytes("y"), 2), ERROR_ACCESS_DENIED);
  RegCloseKey(h);

  // A key that denies creating subkeys keeps them from being made; subkeys
  // made before carry the list of their parent at that time.
  ASSERT_EQ(kv::RegistryDenyAccess(HKEY_LOCAL_MACHINE, "Software\\NoKids", KEY_CREATE_SUB_KEY), ERROR_SUCCESS);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\NoKids\\Kid", 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr),
            ERROR_ACCESS_DENIED);
  // Through a handle, it is the handle's access that counts.
  HKEY reader = nullptr;
  RegCloseKey(Create("Software\\ReadOnly"));
  ASSERT_EQ(Open("Software\\ReadOnly", KEY_READ, &reader), ERROR_SUCCESS);
  EXPECT_EQ(RegCreateKeyExA(reader, "Kid", 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(reader);
  // The denial has to come before the subkeys are made, because a new key takes its parent's list
  // at creation. It passes from "Inherit" to "Kid" and on to "Grandkid", whose deletion is then
  // refused.
  ASSERT_EQ(kv::RegistryDenyAccess(HKEY_LOCAL_MACHINE, "Software\\Inherit", DELETE), ERROR_SUCCESS);
  RegCloseKey(Create("Software\\Inherit\\Kid\\Grandkid"));
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Inherit\\Kid\\Grandkid"), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, StoresTheAccessListOfNewKeys) {
  const KV_ACCESS_ENTRY entries[] = {
      {KV_ACCESS_DENIED, KEY_SET_VALUE | KEY_CREATE_SUB_KEY, "Everyone"},
      {KV_ACCESS_ALLOWED, KEY_READ, "Everyone"},
  };
  KV_SECURITY_DESCRIPTOR sd = {KV_SECURITY_REVISION, 2, entries};
  // `sa` points to `sd`, which points to `entries`, so all three must stay alive until the create
  // call returns.
  SECURITY_ATTRIBUTES sa = {sizeof sa, &sd, FALSE};
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Guarded\\Inner", 0, nullptr, 0, KEY_ALL_ACCESS, &sa, &key,
                            nullptr),
            ERROR_SUCCESS);
  // The creator's handle has what it asked for.
  EXPECT_EQ(RegSetValueExA(key, "V", 0, REG_SZ, Bytes("x"), 2), ERROR_SUCCESS);
  RegCloseKey(key);

  bool has = false;
  std::vector<kv::RegistryAccessEntry> list;
  ASSERT_EQ(kv::RegistryGetAccessList(HKEY_LOCAL_MACHINE, "software\\guarded\\inner", &has, &list), ERROR_SUCCESS);
  ASSERT_TRUE(has);
  EXPECT_EQ(list, (std::vector<kv::RegistryAccessEntry>{{KV_ACCESS_DENIED, KEY_SET_VALUE | KEY_CREATE_SUB_KEY, "Everyone"},
                                                        {KV_ACCESS_ALLOWED, KEY_READ, "Everyone"}}));
  // "Guarded" was made on the way to "Inner"; the list given to the create call goes to the last
  // key of the path only.
  ASSERT_EQ(kv::RegistryGetAccessList(HKEY_LOCAL_MACHINE, "Software\\Guarded", &has, &list), ERROR_SUCCESS);
  EXPECT_FALSE(has) << "keys above take their parent's list";

  EXPECT_EQ(Open("Software\\Guarded\\Inner", KEY_WRITE, &key), ERROR_ACCESS_DENIED);
  ASSERT_EQ(Open("Software\\Guarded\\Inner", KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // This right is neither denied nor allowed by the list. Once a key has a list, a right that no
  // entry allows is refused.
  EXPECT_EQ(Open("Software\\Guarded\\Inner", KEY_CREATE_LINK, &key), ERROR_ACCESS_DENIED) << "never allowed";

  // Clearing the list allows everything again.
  ASSERT_EQ(kv::RegistrySetAccessList(HKEY_LOCAL_MACHINE, "Software\\Guarded\\Inner", false, {}), ERROR_SUCCESS);
  ASSERT_EQ(Open("Software\\Guarded\\Inner", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);

  // Has 7 where a valid descriptor has KV_SECURITY_REVISION, and no entries.
  KV_SECURITY_DESCRIPTOR broken = {7, 0, nullptr};
  sa.lpSecurityDescriptor = &broken;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Broken", 0, nullptr, 0, KEY_ALL_ACCESS, &sa, &key, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Open("Software\\Broken", KEY_READ, &key), ERROR_FILE_NOT_FOUND) << "a failed create leaves nothing";
}

TEST_F(Registry, PredefinedKeysAreSeparateTrees) {
  HKEY user = Create("Software\\Same", KEY_ALL_ACCESS, HKEY_CURRENT_USER);
  HKEY machine = Create("Software\\Same", KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  ASSERT_EQ(RegSetValueExA(user, "Who", 0, REG_SZ, Bytes("user"), 5), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(machine, "Who", 0, REG_SZ, Bytes("machine"), 8), ERROR_SUCCESS);
  EXPECT_EQ(Query(user, "Who"), std::string("user\0", 5));
  EXPECT_EQ(Query(machine, "Who"), std::string("machine\0", 8));
  RegCloseKey(user);
  RegCloseKey(machine);

  // HKEY_CLASSES_ROOT is a view of SOFTWARE\Classes under the machine key, and HKEY_CURRENT_USER
  // one of the user's key under HKEY_USERS, so a key made through one path must open through the
  // other.
  HKEY classes = Create(".kvx", KEY_ALL_ACCESS, HKEY_CLASSES_ROOT);
  RegCloseKey(classes);
  HKEY viaMachine = nullptr;
  EXPECT_EQ(Open("SOFTWARE\\Classes\\.kvx", KEY_READ, &viaMachine), ERROR_SUCCESS);
  RegCloseKey(viaMachine);
  HKEY viaUsers = nullptr;
  EXPECT_EQ(Open((kv::RegistryUserName() + "\\Software\\Same").c_str(), KEY_READ, &viaUsers, HKEY_USERS),
            ERROR_SUCCESS);
  RegCloseKey(viaUsers);
}

TEST_F(Registry, WideAndNarrowFormsShareValues) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Wide", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char16_t text[] = u"Gr\u00fc\u00dfe";
  ASSERT_EQ(RegSetValueExW(key, u"Greeting", 0, REG_SZ, Bytes(text), sizeof text), ERROR_SUCCESS);
  // Text set in UTF-16 reads back as UTF-8 through the narrow form: the 12 bytes of 6 units become
  // 8, as the two accented letters take 2 bytes each. The literal is split before "e" because that
  // letter is a hex digit and would be taken into the escape.
  EXPECT_EQ(Query(key, "greeting"), std::string("Gr\xc3\xbc\xc3\x9f" "e\0", 8));
  ASSERT_EQ(RegSetValueExA(key, "Narrow", 0, REG_SZ, Bytes("abc"), 4), ERROR_SUCCESS);
  char16_t back[8];
  DWORD size = sizeof back;
  ASSERT_EQ(RegQueryValueExW(key, u"NARROW", nullptr, nullptr, reinterpret_cast<BYTE*>(back), &size), ERROR_SUCCESS);
  // The size counts bytes even in the wide form: 4 units of 2 bytes. The name length used for the
  // enumeration below counts characters instead.
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::u16string(back), u"abc");
  WCHAR name[16];
  DWORD cch = 16;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Greeting");
  EXPECT_EQ(RegDeleteValueW(key, u"greeting"), ERROR_SUCCESS);
  RegCloseKey(key);
  // "Narrow" is still set, which does not stop the deletion; only subkeys do.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Wide"), ERROR_SUCCESS);
}

// Nests a second root inside the first to show that keys, the database file and open handles all
// go with the root that is current at the time of the call.
TEST(RegistryRoots, FollowsTheRoot) {
  HKEY key = nullptr;
  std::string first;
  {
    kv::test::FreshRoot a;
    first = a.path();
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Rooted", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "V", 0, REG_SZ, Bytes("a"), 2), ERROR_SUCCESS);
    EXPECT_EQ(kv::RegistryDatabasePath(), a.path() + "/registry.db");
    // The database exists by now because a value has been written. Only its owner may read or
    // write it.
    struct stat st;
    ASSERT_EQ(::stat(kv::RegistryDatabasePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
      kv::test::FreshRoot b;
      HKEY other = nullptr;
      EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Rooted", 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);
      EXPECT_EQ(RegSetValueExA(key, "V", 0, REG_SZ, Bytes("b"), 2), ERROR_INVALID_HANDLE)
          << "handles belong to their root";
    }
    // With `b` gone, `a` is the current root again, and its data must be intact: the "b" written
    // through the old handle must not have arrived.
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Rooted", 0, KEY_READ, &again), ERROR_SUCCESS);
    char buf[4];
    DWORD size = sizeof buf;
    EXPECT_EQ(RegQueryValueExA(again, "V", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    EXPECT_STREQ(buf, "a");
    RegCloseKey(again);
  }
}

}  // namespace

namespace {

TEST(RegistryRoots, DamagedDatabaseGivesErrorsNotCrashes) {
  kv::test::FreshRoot root;
  {
    // Placed before the first registry call under this root, so the registry meets the bad file
    // when it opens its database. The bytes lack the header of an SQLite file, and the inner scope
    // closes the stream so that they are on disk by then.
    std::ofstream out(root.path() + "/registry.db", std::ios::binary);
    out << std::string(4096, 'x');
  }
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  // Any error code will do. The second call checks that the first failure did not leave a
  // connection behind that seems to work.
  EXPECT_NE(rc, ERROR_SUCCESS);
  EXPECT_EQ(key, nullptr);
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_SUCCESS);
}

}  // namespace
