// Profile strings: lookups, defaults, truncation, list forms and writing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/kvfiles.h"
#include "platform/files/kvpath.h"
#include "platform/profile/kvprofile.h"
#include "platform/testing/kvtest.h"

namespace {

// Nearly each line here is a lookup case: blanks around names and values, paired and unpaired
// quotes, a line without an equals sign, numbers with trailing letters. The long section name
// comes twice in different case, so tests can tell the first copy from the second. ListForms and
// the writing test compare order and exact neighbouring lines, so moving a line here breaks them.
const char kPrinterData[] =
    "; printer data file\r\n"
    "stray=before any section\r\n"
    "[User Mode Printer Driver Information]\r\n"
    "JobControl = kvjob.so  \r\n"
    "  Output=kvoutu.so\r\n"
    "Quoted=\"  spaced value \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Empty=\r\n"
    "Comment=a ; not a comment\r\n"
    ";Hidden=yes\r\n"
    "NoEquals\r\n"
    "Number= 42xyz\r\n"
    "Negative=-7\r\n"
    "Word=abc\r\n"
    "\r\n"
    "[Second]\r\n"
    "k=v\r\n"
    "[user mode printer driver information]\r\n"
    "Late=only in the second copy\r\n";

class Profile : public ::testing::Test {
 protected:
  // Writes the file anew for each test, so a test may change or delete sections without affecting
  // the next. The other tests name it as plain "kvtest.ini", which the profile calls look up in
  // the Windows folder.
  void SetUp() override {
    HANDLE h = CreateFileA("C:\\Windows\\kvtest.ini", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    // The minus one leaves the literal's closing NUL out of the file, so the text ends in CRLF and
    // an appended section starts on a line of its own.
    ASSERT_TRUE(WriteFile(h, kPrinterData, sizeof kPrinterData - 1, &n, nullptr));
    CloseHandle(h);
  }
  // Builds the result from the returned length rather than up to the first NUL, so a wrong count
  // shows up as a wrong string. Values longer than 259 characters would be cut by the buffer.
  static std::string Get(const char* app, const char* key, const char* def = "Error",
                         const char* file = "kvtest.ini") {
    char buf[260];
    DWORD n = GetPrivateProfileStringA(app, key, def, buf, sizeof buf, file);
    return std::string(buf, n);
  }
  static std::string FileText(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<none>";
    std::string out(8192, '\0');
    DWORD n = 0;
    ReadFile(h, out.data(), DWORD(out.size()), &n, nullptr);
    CloseHandle(h);
    out.resize(n);
    return out;
  }

  // As a member it is constructed before SetUp runs, so the root is in place when the first file
  // is created.
  kv::test::FreshRoot root_;
};

struct LookupCase {
  const char* app;
  const char* key;
  const char* expected;
};

TEST_F(Profile, Lookups) {
  const char* const umpdi = "User Mode Printer Driver Information";
  // Paired quotes of either kind are stripped and the blanks inside them kept, while the lone
  // quote of Half stays in the value. NoEquals is a key with an empty value, not a missing one, so
  // it doesn't give the default. The line before the first heading can't be reached through an
  // empty section name.
  const LookupCase cases[] = {
      {umpdi, "JobControl", "kvjob.so"},
      {"USER MODE printer driver INFORMATION", "jobcontrol", "kvjob.so"},
      {umpdi, "Output", "kvoutu.so"},
      {umpdi, "Quoted", "  spaced value "},
      {umpdi, "Single", "x"},
      {umpdi, "Half", "\"open"},
      {umpdi, "Empty", ""},
      {umpdi, "Comment", "a ; not a comment"},
      {umpdi, ";Hidden", "Error"},
      {umpdi, "NoEquals", ""},
      {umpdi, "Missing", "Error"},
      {umpdi, "Late", "Error"},  // only the first section of a name counts
      {"Second", "K", "v"},
      {"NoSection", "k", "Error"},
      {"", "stray", "Error"},
  };
  for (const LookupCase& c : cases) EXPECT_EQ(Get(c.app, c.key), c.expected) << c.app << " / " << c.key;
  EXPECT_EQ(Get("Second", "none", "default  \t"), "default");  // default without trailing blanks
  EXPECT_EQ(Get("Second", "none", nullptr), "");
}

TEST_F(Profile, MissingFileGivesTheDefault) {
  // Clearing the error first makes sure the code checked below was set by the lookup and isn't
  // left over from an earlier call.
  SetLastError(0);
  EXPECT_EQ(Get("Second", "k", "Error", "nosuch.ini"), "Error");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Get("Second", "k", "Error", "C:\\Windows\\KVTEST.INI"), "v");  // full path, any case
}

// A profile over the reader's limit (a megabyte) is not read whole on every
// look-up: it gives the defaults with ERROR_FILE_TOO_LARGE, and writing to
// it is refused and leaves it as it was. A pipe or a folder in a profile's
// place gives the defaults at once.
TEST_F(Profile, OversizedOrOddFilesGiveTheDefaults) {
  // The stream, mkfifo and filesystem calls work on host paths, so the Windows path has to be
  // mapped for them first.
  const std::string big = kv::MapPath("C:\\Windows\\big.ini");
  {
    std::ofstream out(big, std::ios::binary);
    // The wanted key stands at the very start, before the filler. A reader that took just the
    // first megabyte would find "v", so getting the default shows that the file is refused as a
    // whole. The size is 15 + 1048576 + 10 = 1048601 bytes.
    out << "[Second]\r\nk=v\r\n" << std::string((size_t{1} << 20) + 10, ';');
  }
  const auto size = std::filesystem::file_size(big);
  SetLastError(0);
  EXPECT_EQ(Get("Second", "k", "Error", "big.ini"), "Error");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
  EXPECT_FALSE(WritePrivateProfileStringA("Second", "k", "w", "big.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
  EXPECT_EQ(std::filesystem::file_size(big), size);
  // Nothing holds the other end of the pipe, so a plain blocking open would hang the test instead
  // of failing an expectation.
  ASSERT_EQ(::mkfifo(kv::MapPath("C:\\Windows\\pipe.ini").c_str(), 0600), 0);
  ASSERT_TRUE(std::filesystem::create_directory(kv::MapPath("C:\\Windows\\folder.ini")));
  for (const char* odd : {"pipe.ini", "folder.ini"}) {
    SCOPED_TRACE(odd);
    EXPECT_EQ(Get("Second", "k", "Error", odd), "Error");
    EXPECT_FALSE(WritePrivateProfileStringA("Second", "k", "w", odd));
  }
}

TEST_F(Profile, TruncationToTheBuffer) {
  char buf[8];
  std::memset(buf, 'z', sizeof buf);
  // A size of 5 leaves room for four characters and the NUL, so "kvoutu.so" becomes "kvou" and the
  // call returns 4. The array is larger than the size passed, and the 'z' after the NUL proves
  // that nothing was written beyond it.
  EXPECT_EQ(GetPrivateProfileStringA("User Mode Printer Driver Information", "Output", "", buf, 5, "kvtest.ini"), 4u);
  EXPECT_STREQ(buf, "kvou");
  EXPECT_EQ(buf[5], 'z');
  // The default is cut by the same rule as a found value: size 4 gives three characters.
  EXPECT_EQ(GetPrivateProfileStringA("Second", "none", "longdefault", buf, 4, "kvtest.ini"), 3u);
  EXPECT_STREQ(buf, "lon");
  EXPECT_EQ(GetPrivateProfileStringA("Second", "k", "", buf, 1, "kvtest.ini"), 0u);
  EXPECT_EQ(buf[0], '\0');
}

// Splits a list of NUL-ended names. The count n includes the NUL after each name but not the
// closing one, so "k\0\0" with n = 2 gives one entry. The buffer must hold a NUL at or after n,
// because the last string is read up to it.
std::vector<std::string> Split(const char* buf, DWORD n) {
  std::vector<std::string> out;
  for (DWORD i = 0; i < n;) {
    std::string s(buf + i);
    out.push_back(s);
    i += DWORD(s.size()) + 1;
  }
  return out;
}

TEST_F(Profile, ListForms) {
  char buf[512];
  DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, "kvtest.ini");
  // Both copies of the repeated section are listed, in file order and in their own spelling,
  // though a lookup uses the first.
  EXPECT_EQ(Split(buf, n), (std::vector<std::string>{"User Mode Printer Driver Information", "Second",
                                                     "user mode printer driver information"}));
  // The byte at n is the NUL that closes the list, and the one before it ends the last name.
  EXPECT_EQ(buf[n], '\0');
  EXPECT_EQ(buf[n - 1], '\0');

  n = GetPrivateProfileStringA("second", nullptr, "", buf, sizeof buf, "kvtest.ini");
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::string(buf, 3), std::string("k\0\0", 3));

  n = GetPrivateProfileStringA("User Mode Printer Driver Information", nullptr, "", buf, sizeof buf, "kvtest.ini");
  // "Late" is absent because it belongs to the second copy, and ";Hidden" because it is a comment
  // line.
  EXPECT_EQ(Split(buf, n), (std::vector<std::string>{"JobControl", "Output", "Quoted", "Single", "Half", "Empty",
                                                     "Comment", "NoEquals", "Number", "Negative", "Word"}));

  // Cut lists end in two NULs and return nSize - 2.
  std::memset(buf, 'z', sizeof buf);
  n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, 10, "kvtest.ini");
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(std::string(buf, 10), std::string("User Mod\0\0", 10));
  EXPECT_EQ(buf[10], 'z');

  // A list that fits exactly (names, their NULs and the closing NUL fill the
  // buffer) is whole and returns its length, nSize - 1; one byte less cuts
  // it to nSize - 2. "k\0" + "\0" is three bytes.
  struct Fit {
    DWORD size;
    DWORD result;
    const char* bytes;
  };
  const Fit fits[] = {{4, 2, "k\0\0"}, {3, 2, "k\0\0"}, {2, 0, "\0\0"}};
  for (const Fit& f : fits) {
    // Refilling before each size lets the check at f.size catch a write past the end, which
    // leftovers of the previous round could hide.
    std::memset(buf, 'z', sizeof buf);
    n = GetPrivateProfileStringA("second", nullptr, "", buf, f.size, "kvtest.ini");
    EXPECT_EQ(n, f.result) << "buffer of " << f.size;
    // Comparing n + 1 bytes takes in the closing NUL as well as the names.
    EXPECT_EQ(std::string(buf, n + 1), std::string(f.bytes, n + 1)) << "buffer of " << f.size;
    EXPECT_EQ(buf[f.size], 'z') << "buffer of " << f.size;
  }
  // The same for the section list: whole in exactly its length plus the
  // closing NUL, cut one byte short.
  const DWORD whole = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, "kvtest.ini");
  n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, whole + 1, "kvtest.ini");
  EXPECT_EQ(n, whole);
  EXPECT_EQ(Split(buf, n).size(), 3u);
  n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, whole, "kvtest.ini");
  EXPECT_EQ(n, whole - 2);
  EXPECT_EQ(buf[whole - 2], '\0');
  EXPECT_EQ(buf[whole - 1], '\0');

  // No sections or no keys: an empty list.
  n = GetPrivateProfileStringA("NoSection", nullptr, "dflt", buf, sizeof buf, "kvtest.ini");
  // The default "dflt" isn't used when the keys of an unknown section are listed.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(std::string(buf, 2), std::string("\0\0", 2));
  n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, "nosuch.ini");
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(std::string(buf, 2), std::string("\0\0", 2));
}

TEST_F(Profile, NulByteEndsAValue) {
  const char text[] = "[S]\nk=ab\0cd\n";
  HANDLE h = CreateFileA("C:\\Windows\\nul.ini", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  // The size comes from sizeof, since strlen would stop at the NUL inside the value and leave the
  // tail out of the file.
  ASSERT_TRUE(WriteFile(h, text, sizeof text - 1, &n, nullptr));
  CloseHandle(h);
  char buf[16];
  EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", buf, sizeof buf, "nul.ini"), 2u);
  EXPECT_STREQ(buf, "ab");
}

TEST_F(Profile, Integers) {
  const char* const s = "User Mode Printer Driver Information";
  // Reading stops at the first character that isn't a digit, so "42xyz" is 42. A value with no
  // digits gives 0, while an empty value or a missing key gives the default 5.
  EXPECT_EQ(GetPrivateProfileIntA(s, "Number", 5, "kvtest.ini"), 42u);
  EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntA(s, "Negative", 5, "kvtest.ini")), -7);
  EXPECT_EQ(GetPrivateProfileIntA(s, "Word", 5, "kvtest.ini"), 0u);
  EXPECT_EQ(GetPrivateProfileIntA(s, "Empty", 5, "kvtest.ini"), 5u);
  EXPECT_EQ(GetPrivateProfileIntA(s, "Missing", 5, "kvtest.ini"), 5u);
  EXPECT_EQ(GetPrivateProfileIntA(s, "Missing", 5, "nosuch.ini"), 5u);
}

TEST_F(Profile, WritingKeepsTheRestOfTheFile) {
  const char* file = "C:\\Windows\\kvtest.ini";
  // The lower-case name matches the existing section, whose heading keeps its spelling, as the
  // text check below shows.
  ASSERT_TRUE(WritePrivateProfileStringA("second", "k", "new", file));
  ASSERT_TRUE(WritePrivateProfileStringA("Second", "added", "1", file));
  ASSERT_TRUE(WritePrivateProfileStringA("Third", "t", "3", file));
  // A null value deletes the key, which then reads as missing rather than empty.
  ASSERT_TRUE(WritePrivateProfileStringA("User Mode Printer Driver Information", "Word", nullptr, file));
  EXPECT_EQ(Get("Second", "k"), "new");
  EXPECT_EQ(Get("Second", "added"), "1");
  EXPECT_EQ(Get("Third", "t"), "3");
  EXPECT_EQ(Get("User Mode Printer Driver Information", "Word"), "Error");
  EXPECT_EQ(Get("User Mode Printer Driver Information", "JobControl"), "kvjob.so");
  std::string text = FileText(file);
  EXPECT_NE(text.find("; printer data file\r\n"), std::string::npos);
  // A new key goes at the end of its section, ahead of the next heading, while a new section goes
  // at the end of the file.
  EXPECT_NE(text.find("[Second]\r\nk=new\r\nadded=1\r\n[user mode"), std::string::npos);
  EXPECT_NE(text.find("Late=only in the second copy\r\n[Third]\r\nt=3\r\n"), std::string::npos);

  ASSERT_TRUE(WritePrivateProfileStringA("Second", nullptr, nullptr, file));  // the whole section
  EXPECT_EQ(Get("Second", "k"), "Error");
  // The text was read before the deletion, so the difference is what was removed: 10 + 7 + 9 = 26
  // bytes, the heading and its two keys.
  EXPECT_EQ(text.size() - FileText(file).size(), std::string("[Second]\r\nk=new\r\nadded=1\r\n").size());

  // A line break in a key would split the entry into two lines of the file, so the call refuses
  // it.
  EXPECT_FALSE(WritePrivateProfileStringA("S", "bad\nkey", "v", file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", "C:\\NoFolder\\x.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // The file stays read-only from here on, so successful writes to it have to come earlier in the
  // test.
  ASSERT_TRUE(SetFileAttributesA(file, FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(WritePrivateProfileStringA("Third", "t", "4", file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Get("Third", "t"), "3");
  // Deleting from a file that doesn't exist succeeds and must not create it.
  EXPECT_TRUE(WritePrivateProfileStringA("S", "k", nullptr, "never.ini"));  // nothing to delete
  EXPECT_EQ(GetFileAttributesA("C:\\Windows\\never.ini"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Profile, UserProfileIsWinIni) {
  char buf[64];
  // Run before the first write, this shows that a fresh root has no such entry, so the later
  // result can come just from the write.
  EXPECT_EQ(GetProfileStringA("PrinterPorts", "KV Printer", "", buf, sizeof buf), 0u);
  ASSERT_TRUE(WriteProfileStringA("PrinterPorts", "KV Printer", "kvspool,LPT2:,15,45"));
  EXPECT_EQ(GetProfileStringA("printerports", "kv printer", "", buf, sizeof buf), 19u);
  EXPECT_STREQ(buf, "kvspool,LPT2:,15,45");
  // Reading the same entry through the full path shows that the user profile calls and the private
  // ones share one file.
  EXPECT_EQ(Get("PrinterPorts", "KV Printer", "", "C:\\Windows\\WIN.INI"), "kvspool,LPT2:,15,45");
  ASSERT_TRUE(WriteProfileStringA("windows", "Timeout", "90"));
  EXPECT_EQ(GetProfileIntA("Windows", "timeout", 0), 90u);
}

// Each write has to read the file, change it and store it again. If two writers overlapped, the
// later one would store a text without the other's key, so 100 distinct keys from four threads
// must all be found afterwards. The file doesn't exist at first, so its creation is contended too.
TEST_F(Profile, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 4, kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the thread
    // runs.
    threads.emplace_back([t] {
      for (int k = 0; k < kKeys; ++k) {
        std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
        WritePrivateProfileStringA("Many", key.c_str(), "v", "many.ini");
      }
    });
  }
  // The lookups must wait for the joins, or they could run before a key has been written.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kKeys; ++k) {
      std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
      EXPECT_EQ(Get("Many", key.c_str(), "missing", "many.ini"), "v") << key;
    }
}

}  // namespace
