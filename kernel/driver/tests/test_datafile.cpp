// The kernel section of the printer data file, the resource lookups and the
// paper table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "kernel/driver/kvdrv.h"
#include "platform/engine/kvengine.h"
#include "platform/engine/kvengine_control.h"
#include "platform/files/kvpath.h"

using namespace kvdrv;

namespace {

struct NameCase {
  const char* text;
  int key;
  int found;
  const char* value;
};

TEST(GetModuleName, FollowsTheSectionAndKeyRules) {
  const NameCase cases[] = {
      // The header counts only after a line feed: not on the first line.
      {"[Kernel Mode Printer Driver Information]\nResourceModule=kvdata.so\n", KVKEY_RESOURCE, 0, ""},
      {";\n[Kernel Mode Printer Driver Information]\nResourceModule=kvdata.so\n", KVKEY_RESOURCE, 1, "kvdata.so"},
      // A longer key that begins with the key matches; its next character is skipped.
      {";\n[Kernel Mode Printer Driver Information]\nOutputModule95=x\nOutputModule=y\n", KVKEY_OUTPUT, 1, "5=x"},
      // Blanks are not trimmed: only the character after the key is skipped.
      {";\n[Kernel Mode Printer Driver Information]\nResourceModule = x\n", KVKEY_RESOURCE, 1, "= x"},
      // The value ends at a carriage return.
      {";\r\n[Kernel Mode Printer Driver Information]\r\nJournalModule=kvrec.so\r\n", KVKEY_JOURNAL, 1, "kvrec.so"},
      // The search does not stop at the next section.
      {";\n[Kernel Mode Printer Driver Information]\nA=1\n[Other]\nWatFileI=w.wat\n", KVKEY_WATFILE, 1, "w.wat"},
      // Keys before the header do not count.
      {";\nJournalModule=a\n[Kernel Mode Printer Driver Information]\n", KVKEY_JOURNAL, 0, ""},
      // 15 characters fit the value buffer, 16 do not.
      {";\n[Kernel Mode Printer Driver Information]\nJournalModule=123456789012345\n", KVKEY_JOURNAL, 1,
       "123456789012345"},
      {";\n[Kernel Mode Printer Driver Information]\nJournalModule=1234567890123456\n", KVKEY_JOURNAL, 0, ""},
      // Unknown key numbers fail; a key at the very end of the text has an empty value.
      {";\n[Kernel Mode Printer Driver Information]\nJournalModule=a\n", 2, 0, ""},
      {";\n[Kernel Mode Printer Driver Information]\nJournalModule", KVKEY_JOURNAL, 0, ""},
  };
  for (const NameCase& c : cases) {
    char value[16];
    std::memset(value, 'z', sizeof value);
    int found = GetModuleName(c.text, static_cast<ULONG>(std::strlen(c.text)), c.key, value, sizeof value);
    EXPECT_EQ(found, c.found) << c.text;
    if (found) {
      EXPECT_STREQ(value, c.value) << c.text;
    }
  }
}

TEST(GetModuleName, NeverReadsPastTheText) {
  // The text is not NUL-terminated: the scan must stop at its size.
  const char text[] = ";\n[Kernel Mode Printer Driver Information]\nJournalModule=abc";
  char copy[sizeof text - 1];
  std::memcpy(copy, text, sizeof copy);
  char value[16];
  ASSERT_EQ(GetModuleName(copy, sizeof copy, KVKEY_JOURNAL, value, sizeof value), 1);
  EXPECT_STREQ(value, "abc");
  EXPECT_EQ(GetModuleName(copy, 20, KVKEY_JOURNAL, value, sizeof value), 0);
}

// A paper table of two entries: unit 360, ids 9 and 527.
std::string PaperTable() {
  std::string t(6 + 2 * 34, '\0');
  auto put16 = [&](size_t at, uint16_t v) { t[at] = static_cast<char>(v & 0xFF); t[at + 1] = static_cast<char>(v >> 8); };
  t[0] = 2;
  put16(4, 360);
  const uint16_t e1[] = {9, 3, 100, 2976, 4209, 2880, 4000};
  const uint16_t e2[] = {527, 4, 101, 1000, 2000, 900, 1800};
  for (int i = 0; i < 7; ++i) put16(6 + 2 * i, e1[i]);
  for (int i = 0; i < 7; ++i) put16(6 + 34 + 2 * i, e2[i]);
  return t;
}

TEST(KVGetPaperInfo, AnswersEachRequest) {
  std::string t = PaperTable();
  const BYTE* b = reinterpret_cast<const BYTE*>(t.data());
  const ULONG n = static_cast<ULONG>(t.size());
  EXPECT_EQ(KVGetPaperInfo(b, n, 9, 0, 0), (2976u << 16) | 4209u);
  EXPECT_EQ(KVGetPaperInfo(b, n, 527, 1, 0), 101u);
  EXPECT_EQ(KVGetPaperInfo(b, n, 9, 2, 720), ((720u * 2880 / 360) << 16) | (720u * 4000 / 360));
  EXPECT_EQ(KVGetPaperInfo(b, n, 9, 5, 0), reinterpret_cast<ULONG_PTR>(b + 6));
  EXPECT_EQ(KVGetPaperInfo(b, n, 527, 6, 0), 4u);
  EXPECT_EQ(KVGetPaperInfo(b, n, 11, 0, 0), 0u);   // not in the table
  EXPECT_EQ(KVGetPaperInfo(b, n, 9, 7, 0), 0u);    // no such request
  // A count larger than the resource is capped at the entries it holds.
  t[0] = static_cast<char>(0xFF);
  t[1] = static_cast<char>(0xFF);
  EXPECT_EQ(KVGetPaperInfo(b, n, 12345, 0, 0), 0u);
  EXPECT_EQ(KVGetPaperInfo(b, n, 527, 6, 0), 4u);
}

}  // namespace

namespace {

// A data module of a resource library, as the driver maps it.
struct ResourceModule {
  HANDLE h = nullptr;
  explicit ResourceModule(const char* name) {
    // Copied into the root, where Windows paths reach it.
    std::string win = std::string("C:\\") + name;
    std::filesystem::copy_file(std::string(KV_MODULE_FOLDER) + "/" + name, kv::MapPath(win.c_str()),
                               std::filesystem::copy_options::overwrite_existing);
    std::u16string wide(win.begin(), win.end());
    h = EngLoadModule(reinterpret_cast<LPWSTR>(wide.data()));
  }
  ~ResourceModule() {
    if (h) EngFreeModule(h);
  }
};

TEST(KVGetPrinterID, MatchNotFoundAndMissing) {
  const size_t pool = kv::engine::PoolBlocksAll();
  ResourceModule tres("kvtres.so"), data("kvdata.so"), none("kvtoutk.so");
  ASSERT_NE(tres.h, nullptr);
  ASSERT_NE(data.h, nullptr);
  ASSERT_NE(none.h, nullptr);
  struct Case {
    HANDLE module;
    const char* name;
    LONG id;
  } cases[] = {
      {tres.h, "Model A", 0x11},
      {tres.h, "", 0x4003},        // the ink-jet family's empty model name
      {tres.h, "Model B", -1},     // no match, and record 2 of the range is missing
      {tres.h, "Model", -1},       // names are compared whole
      {data.h, "", 0x4000},        // the ink-jet resource library
      {data.h, "Model A", 0},      // every record there, none matches
      {none.h, "", -1},            // no range resource
      {nullptr, "", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(KVGetPrinterID(c.module, c.name), c.id) << c.name;
  EXPECT_EQ(kv::engine::PoolBlocksAll(), pool);
}

TEST(KVLoadString, StringSetsAndBounds) {
  ResourceModule tres("kvtres.so");
  ASSERT_NE(tres.h, nullptr);
  WCHAR buffer[32];
  // Set flag 1 reads the id itself; 0 reads id + 10000 (table 626 for id 5).
  EXPECT_EQ(KVLoadString(tres.h, 5, buffer, 32, 1), 9);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"first set");
  EXPECT_EQ(KVLoadString(tres.h, 5, buffer, 32, 0), 10);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"second set");
  // A short buffer keeps size - 1 characters and a NUL.
  EXPECT_EQ(KVLoadString(tres.h, 5, buffer, 4, 1), 3);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"fir");
  // Missing string, missing table, no buffer.
  buffer[0] = u'x';
  EXPECT_EQ(KVLoadString(tres.h, 6, buffer, 32, 1), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(KVLoadString(tres.h, 700, buffer, 32, 1), 0);
  EXPECT_EQ(KVLoadString(tres.h, 5, nullptr, 32, 1), 0);
  EXPECT_EQ(KVLoadString(tres.h, 5, buffer, 0, 1), 0);
}

}  // namespace

namespace {

TEST(KVGetPaperID, ByNameStringWithoutTheLastEntry) {
  ResourceModule tres("kvtres.so");
  ASSERT_NE(tres.h, nullptr);
  std::string t = PaperTable();  // entries 9 (string 100) and 527 (string 101)
  const BYTE* b = reinterpret_cast<const BYTE*>(t.data());
  const ULONG n = static_cast<ULONG>(t.size());
  EXPECT_EQ(KVGetPaperID(tres.h, b, n, reinterpret_cast<PCWSTR>(u"A4"), 1), 9);
  EXPECT_EQ(KVGetPaperID(tres.h, b, n, reinterpret_cast<PCWSTR>(u"Letter"), 1), 0);  // the last entry
  EXPECT_EQ(KVGetPaperID(tres.h, b, n, reinterpret_cast<PCWSTR>(u"A4"), 0), 0);      // the other string set
  EXPECT_EQ(KVGetPaperID(tres.h, b, n, reinterpret_cast<PCWSTR>(u"A5"), 1), 0);
}

TEST(IsMotherLang, ByTheSystemCodePage) {
  struct Case {
    USHORT codePage;
    WORD language;
    int result;
  } cases[] = {
      {932, 0x0411, 1}, {932, 0x0409, 0}, {936, 0x0804, 1}, {936, 0x0404, 0}, {949, 0x0412, 1},
      {950, 0x0404, 1}, {950, 0x0804, 0}, {437, 0x0409, 0}, {1252, 0x0411, 0},
  };
  for (const Case& c : cases) {
    kv::engine::SetCurrentCodePages(c.codePage, c.codePage);
    EXPECT_EQ(IsMotherLang(c.language), c.result) << c.codePage << " " << c.language;
  }
  kv::engine::SetCurrentCodePages(437, 1252);
}

}  // namespace
