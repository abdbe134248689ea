/*
 * Checks the spooler's printer calls for what they return, what they store and how they refuse.
 * Reads that fill a caller's buffer mostly go in two steps: a call without a buffer fails but
 * reports the bytes needed, then a second call fills a vector of that size with a struct whose
 * pointers lead into the same vector. Rights belong to the handle, so a plain Open() is used for
 * reads and refused changes, and PRINTER_ALL_ACCESS for changes that must succeed. The second
 * group registers drivers whose configuration file is a recording library, adds printers, and
 * compares the log that library leaves behind.
 */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/files/kvpath.h"
#include "platform/profile/kvprofile.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/spooler/tests/spooler_fixture.h"
#include "platform/testing/kvtest_modules.h"

namespace {

using kv::test::W;

// Adds nothing of its own; the installed printer's name_ and port_ and the Open() helper come from
// the shared fixture.
class Printers : public kv::test::PrinterTest {};

TEST_F(Printers, OpenFindsInstalledPrinterByNameInAnyCase) {
  HANDLE h = nullptr;
  std::string upper = name_;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  ASSERT_TRUE(OpenPrinterA(upper.data(), &h, nullptr));
  // The handle was opened with the upper-case name, yet it must report the spelling the printer
  // was installed with.
  EXPECT_EQ(kv::spl::PrinterNameOf(h), name_);
  EXPECT_TRUE(ClosePrinter(h));
  // Closing the same handle value again must be noticed as an error, not accepted or crash.
  EXPECT_FALSE(ClosePrinter(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

  char missing[] = "No Such Printer";
  EXPECT_FALSE(OpenPrinterA(missing, &h, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
  // Before the failed open, h still held the closed handle's value, so null here shows that a
  // failing call clears its output.
  EXPECT_EQ(h, nullptr);
}

// The printer exists and the access asked for is ordinary, so the data type is the one thing
// wrong. It has to be refused when the printer is opened, not later when a document starts.
TEST_F(Printers, OpenRejectsUnknownDatatype) {
  HANDLE h = nullptr;
  std::u16string wname = W(name_);
  char16_t type[] = u"NT EMF 1.008";
  PRINTER_DEFAULTSW defaults{type, nullptr, PRINTER_ACCESS_USE};
  EXPECT_FALSE(OpenPrinterW(wname.data(), &h, &defaults));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATATYPE));
}

TEST_F(Printers, AddPrinterRejectsBadNamesDuplicatesAndUnknownDrivers) {
  struct Case {
    std::string name, driver;
    DWORD error;
  } cases[] = {
      {"", "KV Test Driver", ERROR_INVALID_PRINTER_NAME},
      {"a\\b", "KV Test Driver", ERROR_INVALID_PRINTER_NAME},
      {"a,b", "KV Test Driver", ERROR_INVALID_PRINTER_NAME},
      {name_, "KV Test Driver", ERROR_PRINTER_ALREADY_EXISTS},
      {name_ + " other", "No Driver", ERROR_UNKNOWN_PRINTER_DRIVER},
  };
  // Each row has a single fault: the first three have a bad name with a known driver, the fourth a
  // name already taken, the last a free name with an unknown driver. The port is the same
  // throughout.
  for (const Case& c : cases) {
    kv::spl::PrinterRecord p;
    p.name = c.name;
    p.driver = c.driver;
    p.port = "LPT1:";
    EXPECT_FALSE(kv::spl::AddPrinter(p)) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
}

// Level 1 and 2 in both widths: a size query first, then the read; every
// string lies inside the caller's buffer.
TEST_F(Printers, GetPrinterAsksForSizeThenPacksStrings) {
  HANDLE h = Open();
  for (DWORD level : {1u, 2u}) {
    DWORD needed = 0;
    EXPECT_FALSE(GetPrinterW(h, level, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // Strictly greater, because the strings are packed into the same buffer behind the fixed
    // struct.
    ASSERT_GT(needed, level == 1 ? sizeof(PRINTER_INFO_1W) : sizeof(PRINTER_INFO_2W));
    std::vector<BYTE> buf(needed);
    DWORD again = 0;
    // One byte short must fail as a whole and still report the full size, so that a caller can
    // retry with what it is told.
    EXPECT_FALSE(GetPrinterW(h, level, buf.data(), needed - 1, &again));
    EXPECT_EQ(again, needed);
    ASSERT_TRUE(GetPrinterW(h, level, buf.data(), needed, &again));
    // The range is half open: a pointer just past the last byte counts as outside. Null fails too,
    // so a missing string is caught before it is read.
    auto inside = [&](const void* p) {
      return p >= buf.data() && p < buf.data() + buf.size();
    };
    if (level == 1) {
      auto* i1 = reinterpret_cast<PRINTER_INFO_1W*>(buf.data());
      EXPECT_TRUE(inside(i1->pName));
      EXPECT_EQ(std::u16string(i1->pName), W(name_));
    } else {
      auto* i2 = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
      ASSERT_TRUE(inside(i2->pPrinterName) && inside(i2->pPortName) && inside(i2->pDriverName));
      EXPECT_EQ(std::u16string(i2->pPrinterName), W(name_));
      EXPECT_EQ(std::u16string(i2->pPortName), W(port_));
      EXPECT_EQ(std::u16string(i2->pDriverName), u"KV Test Driver");
      EXPECT_EQ(std::u16string(i2->pDatatype), u"RAW");
      // What the printer does not have comes back as a null pointer, not as an empty string or an
      // empty devmode.
      EXPECT_EQ(i2->pServerName, nullptr);
      EXPECT_EQ(i2->pDevMode, nullptr);
      EXPECT_EQ(i2->Attributes, PRINTER_ATTRIBUTE_LOCAL);
    }
  }
  DWORD needed = 0;
  // Even a size query with no buffer answers with the level error, so the level is judged before
  // the buffer size.
  EXPECT_FALSE(GetPrinterW(h, 3, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
  ClosePrinter(h);
}

TEST_F(Printers, SetPrinterStoresDevmodeWhichBothWidthsReturn) {
  HANDLE user = Open();
  HANDLE admin = Open(PRINTER_ALL_ACCESS);
  // The vector zeroes all the fields not set below. The 16 bytes behind the public struct stand
  // for a driver's private data, which dmDriverExtra must announce or it would not belong to the
  // devmode.
  std::vector<BYTE> dm(sizeof(DEVMODEW) + 16);
  auto* d = reinterpret_cast<DEVMODEW*>(dm.data());
  const char16_t dev[] = u"KV device";
  std::memcpy(d->dmDeviceName, dev, sizeof dev);
  const char16_t form[] = u"A4";
  std::memcpy(d->dmFormName, form, sizeof form);
  d->dmSize = sizeof(DEVMODEW);
  d->dmDriverExtra = 16;
  d->dmSpecVersion = DM_SPECVERSION;
  d->dmPaperSize = DMPAPER_A4;
  d->dmCopies = 3;
  // The bytes run from 0xA0 to 0xAF, so private data that is lost, shifted or cut shows up in the
  // comparisons below.
  for (int i = 0; i < 16; ++i) dm[sizeof(DEVMODEW) + i] = static_cast<BYTE>(0xA0 + i);

  PRINTER_INFO_2W info{};
  info.pDevMode = d;
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
  // The same struct goes through both handles, so the access right alone decides between refusal
  // and success.
  EXPECT_FALSE(SetPrinterW(user, 2, reinterpret_cast<BYTE*>(&info), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(SetPrinterW(admin, 2, reinterpret_cast<BYTE*>(&info), 0));

  DWORD needed = 0;
  GetPrinterW(user, 2, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(GetPrinterW(user, 2, buf.data(), needed, &needed));
  auto* i2 = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
  ASSERT_NE(i2->pDevMode, nullptr);
  // The devmode shares the buffer with strings of arbitrary length, so it needs its own alignment:
  // callers read it through a struct pointer.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(i2->pDevMode) % 8, 0u);
  EXPECT_EQ(std::memcmp(i2->pDevMode, dm.data(), dm.size()), 0);

  GetPrinterA(user, 2, nullptr, 0, &needed);
  buf.assign(needed, 0);
  ASSERT_TRUE(GetPrinterA(user, 2, buf.data(), needed, &needed));
  auto* a2 = reinterpret_cast<PRINTER_INFO_2A*>(buf.data());
  ASSERT_NE(a2->pDevMode, nullptr);
  EXPECT_STREQ(a2->pDevMode->dmDeviceName, "KV device");
  EXPECT_STREQ(a2->pDevMode->dmFormName, "A4");
  EXPECT_EQ(a2->pDevMode->dmSize, sizeof(DEVMODEA));
  EXPECT_EQ(a2->pDevMode->dmCopies, 3);
  // The two names take one byte a character in the A struct and two in the W struct, so the
  // private bytes start at a different offset in each. They must move with the header but are
  // copied unconverted.
  EXPECT_EQ(std::memcmp(reinterpret_cast<BYTE*>(a2->pDevMode) + sizeof(DEVMODEA), dm.data() + sizeof(DEVMODEW), 16), 0);
  EXPECT_STREQ(a2->pPrinterName, name_.c_str());

  // A devmode whose header is not sound is refused.
  d->dmSize = 10;
  // info still points at d, so this call carries the shrunken dmSize. The handle has full access,
  // which leaves the header as the reason for the refusal.
  EXPECT_FALSE(SetPrinterW(admin, 2, reinterpret_cast<BYTE*>(&info), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  ClosePrinter(user);
  ClosePrinter(admin);
}

// Stored settings are registry bytes anyone with the key may have changed:
// bytes that do not match their own header are handed out in neither width,
// and the words say what is wrong.
TEST_F(Printers, StoredDevmodeNotMatchingItsHeaderIsNotHandedOut) {
  // bytes is how much is really stored; size and extra are what the header in those bytes claims.
  struct Case {
    const char* name;
    size_t bytes;
    WORD size, extra;
  };
  // With size 220 and extra 358 a matching value has 220 + 358 = 578 bytes. The rows store 10 or
  // 300 of these, claim 220 + 65535 = 65755 while storing 578, give a header size of 8, or store
  // 600, which is 22 too many.
  const Case cases[] = {
      {"cut to 10 bytes", 10, 220, 358},
      {"cut to 300 bytes", 300, 220, 358},
      {"header claims 65535 private bytes", 578, 220, 65535},
      {"header shorter than itself", 578, 8, 0},
      {"longer than its header", 600, 220, 358},
  };
  // Opened before the stored value changes: the sound devmode at the end can be seen through this
  // handle only if GetPrinter reads the registry afresh.
  HANDLE h = Open();
  char key[256];
  std::snprintf(key, sizeof key, "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\%s", name_.c_str());
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
  for (const Case& c : cases) {
    std::vector<BYTE> dm(c.bytes, 0x11);
    // dmSize and dmDriverExtra lie before dmFields, so this test keeps the writes inside the
    // vector. The 10-byte row fails it and keeps its 0x11 filler; its size and extra are not used.
    if (dm.size() >= offsetof(DEVMODEW, dmFields)) {
      auto* d = reinterpret_cast<DEVMODEW*>(dm.data());
      d->dmSize = c.size;
      d->dmDriverExtra = c.extra;
    }
    // Written straight to the registry, because SetPrinter refuses an unsound header and could not
    // put such bytes there.
    ASSERT_EQ(RegSetValueExA(k, "Default DevMode", 0, REG_BINARY, dm.data(), static_cast<DWORD>(dm.size())),
              ERROR_SUCCESS);
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed);
    // The call itself must still succeed: bad settings cost the caller the devmode, not the rest
    // of the printer's information.
    ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), needed, &needed)) << c.name;
    EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode, nullptr) << c.name;
    GetPrinterA(h, 2, nullptr, 0, &needed);
    buf.assign(needed, 0);
    ASSERT_TRUE(GetPrinterA(h, 2, buf.data(), needed, &needed)) << c.name;
    EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2A*>(buf.data())->pDevMode, nullptr) << c.name;
    EXPECT_NE(kv::spl::StoredDevmodeWords(h).find("not used"), std::string::npos) << c.name;
  }
  // Sound bytes are handed out whole, without words.
  std::vector<BYTE> dm(sizeof(DEVMODEW) + 16, 0);
  reinterpret_cast<DEVMODEW*>(dm.data())->dmSize = sizeof(DEVMODEW);
  reinterpret_cast<DEVMODEW*>(dm.data())->dmDriverExtra = 16;
  ASSERT_EQ(RegSetValueExA(k, "Default DevMode", 0, REG_BINARY, dm.data(), static_cast<DWORD>(dm.size())),
            ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(kv::spl::StoredDevmodeWords(h), "");
  DWORD needed = 0;
  GetPrinterW(h, 2, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), needed, &needed));
  EXPECT_NE(reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode, nullptr);
  ClosePrinter(h);
}

TEST_F(Printers, PrinterDataKeepsTypesAndAnswersSizeQueries) {
  HANDLE admin = Open(PRINTER_ALL_ACCESS);
  char16_t name[] = u"SPLUserModePrinterDriver";
  char16_t value[] = u"kvspool.so";
  // sizeof counts the terminator: ten characters and a null at two bytes each give 22 bytes, the
  // size the queries below must report.
  ASSERT_EQ(SetPrinterDataW(admin, name, REG_SZ, reinterpret_cast<BYTE*>(value), sizeof value), DWORD(ERROR_SUCCESS));
  char16_t dname[] = u"CBT Enable";
  DWORD one = 1;
  ASSERT_EQ(SetPrinterDataW(admin, dname, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), DWORD(ERROR_SUCCESS));

  DWORD type = 0, needed = 0;
  BYTE small[4];
  // These calls return their error instead of setting the last error, and a short buffer is
  // ERROR_MORE_DATA here, unlike GetPrinter. The type and the needed size must be filled in all
  // the same.
  EXPECT_EQ(GetPrinterDataW(admin, name, &type, small, sizeof small, &needed), DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(needed, sizeof value);
  EXPECT_EQ(type, DWORD(REG_SZ));
  std::vector<BYTE> buf(needed);
  ASSERT_EQ(GetPrinterDataW(admin, name, &type, buf.data(), needed, &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buf.data())), u"kvspool.so");

  // The A form converts names and string data.
  char aname[] = "splusermodeprinterdriver";
  char abuf[64] = {};
  // The value was stored under a mixed-case wide name, so this also shows that names are found in
  // any case.
  ASSERT_EQ(GetPrinterDataA(admin, aname, &type, reinterpret_cast<BYTE*>(abuf), sizeof abuf, &needed),
            DWORD(ERROR_SUCCESS));
  // Counted after conversion: ten characters and the terminator at one byte each, not the 22 bytes
  // stored by the W form.
  EXPECT_EQ(needed, 11u);
  EXPECT_STREQ(abuf, "kvspool.so");
  char aset[] = "KVProperty";
  char adata[] = "abc";
  // The 4 is the narrow byte count with its terminator; read back wide, the same text takes 8 of
  // the 16 bytes in wbuf.
  ASSERT_EQ(SetPrinterDataA(admin, aset, REG_SZ, reinterpret_cast<BYTE*>(adata), 4), DWORD(ERROR_SUCCESS));
  char16_t wget[] = u"KVProperty";
  char16_t wbuf[8] = {};
  ASSERT_EQ(GetPrinterDataW(admin, wget, &type, reinterpret_cast<BYTE*>(wbuf), sizeof wbuf, &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(std::u16string(wbuf), u"abc");

  DWORD got = 0;
  ASSERT_EQ(GetPrinterDataW(admin, dname, &type, reinterpret_cast<BYTE*>(&got), 4, &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(type, DWORD(REG_DWORD));
  EXPECT_EQ(got, 1u);

  char16_t missing[] = u"Nothing";
  EXPECT_EQ(GetPrinterDataW(admin, missing, &type, small, 4, &needed), DWORD(ERROR_FILE_NOT_FOUND));

  HANDLE user = Open();
  EXPECT_EQ(SetPrinterDataW(user, dname, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), DWORD(ERROR_ACCESS_DENIED));
  ClosePrinter(user);
  ClosePrinter(admin);
}

TEST_F(Printers, DriverInfoNamesFilesInTheDriverFolder) {
  HANDLE h = Open();
  std::u16string folder = W(kv::spl::DriverFolder()) + u"\\";
  for (DWORD level : {2u, 3u}) {
    DWORD needed = 0;
    EXPECT_FALSE(GetPrinterDriverW(h, nullptr, level, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buf(needed);
    ASSERT_TRUE(GetPrinterDriverW(h, nullptr, level, buf.data(), needed, &needed));
    // The level 2 struct has the same leading fields as level 3, so one pointer serves both.
    // Fields beyond that common part may be read at level 3 alone, since a level 2 buffer does not
    // hold them.
    auto* d = reinterpret_cast<DRIVER_INFO_3W*>(buf.data());
    EXPECT_EQ(d->cVersion, 3u);
    EXPECT_EQ(std::u16string(d->pName), u"KV Test Driver");
    EXPECT_EQ(std::u16string(d->pDriverPath), folder + u"kvdrv.so");
    EXPECT_EQ(std::u16string(d->pDataFile), folder + u"kvprn.dat");
    EXPECT_EQ(std::u16string(d->pConfigFile), folder + u"kvui.so");
    if (level == 3) {
      EXPECT_EQ(std::u16string(d->pHelpFile), folder + u"kvhelp.hlp");
      // The dependent files are strings laid end to end, closed by an empty one. Stepping by
      // length + 1 passes a string and its terminator; after the two files the pointer must stand
      // on the closing null.
      const char16_t* dep = d->pDependentFiles;
      EXPECT_EQ(std::u16string(dep), folder + u"kvrec.so");
      dep += std::u16string(dep).size() + 1;
      EXPECT_EQ(std::u16string(dep), folder + u"kvoutk.so");
      dep += std::u16string(dep).size() + 1;
      EXPECT_EQ(*dep, u'\0');
      EXPECT_EQ(std::u16string(d->pDefaultDataType), u"RAW");
    }
  }
  char16_t env[] = u"Windows 4.0";
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterDriverW(h, env, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ENVIRONMENT));
  EXPECT_EQ(kv::spl::PrinterDataFileName(h), folder + u"kvprn.dat");
  ClosePrinter(h);

  char dir[MAX_PATH];
  ASSERT_TRUE(GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(dir), sizeof dir, &needed));
  EXPECT_EQ(std::string(dir), kv::spl::DriverDirectory());
  // The needed size is in bytes in both widths: length + 1 for the A form, twice that for the W
  // form below.
  EXPECT_EQ(needed, kv::spl::DriverDirectory().size() + 1);
  EXPECT_FALSE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, nullptr, 0, &needed));
  EXPECT_EQ(needed, (kv::spl::DriverDirectory().size() + 1) * 2);
}

TEST_F(Printers, FormsListStandardFormsFirstThenAddedOnes) {
  HANDLE h = Open(PRINTER_ALL_ACCESS);
  DWORD needed = 0, count = 0;
  EXPECT_FALSE(EnumFormsW(h, 1, nullptr, 0, &needed, &count));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(EnumFormsW(h, 1, buf.data(), needed, &needed, &count));
  // Also guards the indexing below: the Japanese postcard is paper 43, read at index 42.
  ASSERT_GE(count, 43u);
  auto* f = reinterpret_cast<FORM_INFO_1W*>(buf.data());
  EXPECT_EQ(std::u16string(f[0].pName), u"Letter");
  // Form sizes are in thousandths of a millimetre, so 215900 is 215.9 mm.
  EXPECT_EQ(f[0].Size.cx, 215900);
  // The standard forms stand in the order of their DMPAPER numbers, which begin at 1. Paper n is
  // therefore at index n - 1, A4 with number 9 at index 8.
  EXPECT_EQ(std::u16string(f[DMPAPER_A4 - 1].pName), u"A4");
  EXPECT_EQ(f[DMPAPER_A4 - 1].Size.cx, 210000);
  EXPECT_EQ(f[DMPAPER_A4 - 1].Size.cy, 297000);
  EXPECT_EQ(f[DMPAPER_A4 - 1].ImageableArea.right, 210000);
  EXPECT_EQ(f[DMPAPER_A4 - 1].Flags, FORM_BUILTIN);
  EXPECT_EQ(std::u16string(f[DMPAPER_JAPANESE_POSTCARD - 1].pName), u"Japanese Postcard");
  DWORD before = count;

  // Forms are not tied to one printer and a name already present is refused, so the process id and
  // the end of the printer's name keep these apart from forms added by other tests or runs.
  std::u16string unique = u"Card " + W(std::to_string(::getpid()) + name_.substr(name_.size() - 2));
  std::u16string second = unique + u" B";
  for (const std::u16string& n : {unique, second}) {
    // The size is 100 by 150 mm, and the imageable area leaves 5 mm on each side, so it lies
    // within the sheet.
    FORM_INFO_1W form{FORM_USER, const_cast<char16_t*>(n.c_str()), {100000, 150000}, {5000, 5000, 95000, 145000}};
    ASSERT_TRUE(AddFormW(h, 1, reinterpret_cast<BYTE*>(&form))) << GetLastError();
  }
  // One fault a row: a name that a standard form has, an empty name, a width of zero, and an area
  // whose right edge of 2000 passes the width of 1000.
  struct Bad {
    const char16_t* name;
    SIZEL size;
    RECTL area;
    DWORD error;
  } bad[] = {
      {u"A4", {1000, 1000}, {0, 0, 1000, 1000}, ERROR_FILE_EXISTS},
      {u"", {1000, 1000}, {0, 0, 1000, 1000}, ERROR_INVALID_FORM_NAME},
      {u"Zero", {0, 1000}, {0, 0, 0, 1000}, ERROR_INVALID_FORM_SIZE},
      {u"Outside", {1000, 1000}, {0, 0, 2000, 1000}, ERROR_INVALID_FORM_SIZE},
  };
  for (const Bad& b : bad) {
    FORM_INFO_1W form{FORM_USER, const_cast<char16_t*>(b.name), b.size, b.area};
    EXPECT_FALSE(AddFormW(h, 1, reinterpret_cast<BYTE*>(&form)));
    EXPECT_EQ(GetLastError(), b.error);
  }
  HANDLE user = Open();
  // This form would be valid and its name is new, so the refusal can come only from the rights of
  // the handle.
  FORM_INFO_1W form{FORM_USER, const_cast<char16_t*>(u"Denied"), {1000, 1000}, {0, 0, 1000, 1000}};
  EXPECT_FALSE(AddFormW(user, 1, reinterpret_cast<BYTE*>(&form)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  ClosePrinter(user);

  // The size has to be asked for again, since the two added forms make the list longer than the
  // first buffer.
  EnumFormsW(h, 1, nullptr, 0, &needed, &count);
  buf.assign(needed, 0);
  ASSERT_TRUE(EnumFormsW(h, 1, buf.data(), needed, &needed, &count));
  // Exactly two more: none of the refused forms may have left an entry.
  ASSERT_EQ(count, before + 2);
  // assign may have moved the vector's storage, so the old f must not be used any more.
  f = reinterpret_cast<FORM_INFO_1W*>(buf.data());
  EXPECT_EQ(std::u16string(f[count - 2].pName), unique);
  EXPECT_EQ(std::u16string(f[count - 1].pName), second);
  EXPECT_EQ(f[count - 1].ImageableArea.left, 5000);
  EXPECT_EQ(f[count - 1].Flags, FORM_USER);
  ClosePrinter(h);

  // Forms belong to the whole system: a server handle lists them too.
  HANDLE server = nullptr;
  // A null printer name opens the server itself, which has forms but no printer information;
  // GetPrinter must therefore refuse the handle below.
  ASSERT_TRUE(OpenPrinterW(nullptr, &server, nullptr));
  DWORD serverCount = 0;
  EnumFormsW(server, 1, nullptr, 0, &needed, &serverCount);
  buf.assign(needed, 0);
  ASSERT_TRUE(EnumFormsW(server, 1, buf.data(), needed, &needed, &serverCount));
  EXPECT_EQ(serverCount, count);
  DWORD got = 0;
  EXPECT_FALSE(GetPrinterW(server, 2, nullptr, 0, &got));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  ClosePrinter(server);
}

}  // namespace

namespace {

// The events a printer-interface library receives: a recording one is the
// driver's configuration file.
class PrinterEvents : public ::testing::Test {
 protected:
  // Both drivers name the same recording library, so an event sent to the wrong driver's printer
  // would be logged too and fail the comparison.
  void SetUp() override {
    kv::test::InstallModule("kvuirec.so", kv::spl::DriverFolder());
    ASSERT_TRUE(kv::spl::AddDriver(Driver("KV Event Driver")));
    ASSERT_TRUE(kv::spl::AddDriver(Driver("KV Other Driver")));
  }
  static kv::spl::DriverRecord Driver(const std::string& name) {
    kv::spl::DriverRecord d;
    d.name = name;
    d.driverFile = "kvdrv.so";
    d.dataFile = "kvprn.dat";
    d.configFile = "kvuirec.so";
    return d;
  }
  // With a server the printer becomes a connection, known to the library and the profile as
  // \\server\name; without one it is local and goes by its plain name.
  static bool Add(const std::string& name, const std::string& driver, const std::string& server = "") {
    kv::spl::PrinterRecord p;
    p.name = name;
    p.port = "EVT1:";
    p.driver = driver;
    p.serverName = server;
    return kv::spl::AddPrinter(p);
  }
  // Reads the log and deletes it, so a call returns just what was recorded since the one before. A
  // log that does not exist reads as empty, which is how the tests check that no event was sent.
  static std::string TakeLog() {
    std::string path = kv::RootPath() + "/kvuirec.log";
    std::ifstream in(path);
    std::string log((std::istreambuf_iterator<char>(in)), {});
    in.close();
    std::remove(path.c_str());
    return log;
  }
  // The default is an empty string, so a printer without an entry gives "".
  static std::string Profile(const std::string& printer) {
    char entry[128] = {};
    GetProfileStringA("PrinterPorts", printer.c_str(), "", entry, sizeof entry);
    return entry;
  }
  // Being a member, it is built before SetUp runs, and the test framework makes a new fixture
  // object for each test, so drivers and printers do not carry over.
  kv::test::FreshRoot root_;
};

TEST_F(PrinterEvents, AddingAPrinterInitialisesItAndAConnectionConnectsIt) {
  ASSERT_TRUE(Add("Event Local", "KV Event Driver"));
  // The first number is the event: 3 for initialising a local printer, 1 for adding a connection
  // as in the shared case below.
  EXPECT_EQ(TakeLog(), "DrvPrinterEvent Event Local 3 1\n");
  ASSERT_TRUE(Add("Event Shared", "KV Event Driver", "printhost"));
  EXPECT_EQ(TakeLog(), "DrvPrinterEvent \\\\printhost\\Event Shared 1 1\n");
  // The user's profile lists both under their full names.
  EXPECT_EQ(Profile("Event Local"), "winspool,EVT1:,15,45");
  EXPECT_EQ(Profile("\\\\printhost\\Event Shared"), "winspool,EVT1:,15,45");
  ASSERT_TRUE(kv::spl::DeletePrinter("Event Local"));
  EXPECT_EQ(Profile("Event Local"), "");
  // A refused printer makes no event.
  EXPECT_FALSE(Add("Event Shared", "KV Event Driver"));
  // The log was last taken before Event Local was deleted, so this also shows that the deletion
  // recorded nothing. The refused name belongs to a connection: leaving out the server does not
  // make it free.
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(PrinterEvents, ADriverRegisteredAgainUpgradesItsPrinters) {
  ASSERT_TRUE(Add("Event One", "KV Event Driver"));
  ASSERT_TRUE(Add("Event Two", "KV Event Driver", "printhost"));
  ASSERT_TRUE(Add("Event Other", "KV Other Driver"));
  // Drops the events of the three additions, so that the next log holds the upgrade alone.
  TakeLog();
  ASSERT_TRUE(kv::spl::AddDriver(Driver("KV Event Driver")));
  const std::string folder = kv::spl::DriverFolder();
  // One line for each printer of the driver, in the order they were added and with the connection
  // under its full name. Event Other uses the same library but another driver, so it must not
  // appear.
  EXPECT_EQ(TakeLog(), "DrvUpgradePrinter 1 Event One " + folder + "\nDrvUpgradePrinter 1 \\\\printhost\\Event Two " +
                           folder + "\n");
  // A new driver has no printers to upgrade.
  ASSERT_TRUE(kv::spl::AddDriver(Driver("KV New Driver")));
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(PrinterEvents, ADocumentWithoutADataTypeIsRaw) {
  kv::spl::PrinterRecord p;
  p.name = "Event Journal";
  p.port = "EVT2:";
  p.driver = "KV Event Driver";
  // The printer's own data type differs from RAW on purpose: the first case then shows that it is
  // not used as the default for documents.
  p.datatype = "KVJOURNAL";
  ASSERT_TRUE(kv::spl::AddPrinter(p));
  // The document's type wins, then the one given when the printer was opened, then RAW. The last
  // row sets both to different values to show that the document comes first.
  struct Case {
    const char16_t* handle;  // PRINTER_DEFAULTS data type
    const char16_t* document;
    const char16_t* want;
  } cases[] = {
      {nullptr, nullptr, u"RAW"},
      {u"KVJOURNAL", nullptr, u"KVJOURNAL"},
      {nullptr, u"KVJOURNAL", u"KVJOURNAL"},
      {u"KVJOURNAL", u"RAW", u"RAW"},
  };
  for (const Case& c : cases) {
    std::u16string name = W(p.name);
    PRINTER_DEFAULTSW defaults{const_cast<char16_t*>(c.handle), nullptr, PRINTER_ACCESS_USE};
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(name.data(), &h, &defaults));
    DOC_INFO_1W di{const_cast<char16_t*>(u"doc"), nullptr, const_cast<char16_t*>(c.document)};
    DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<BYTE*>(&di));
    ASSERT_NE(job, 0u);
    EXPECT_TRUE(EndDocPrinter(h));
    ClosePrinter(h);
    kv::spl::JobData data;
    // The job has been ended but not printed, so its record is still in the queue and shows the
    // type that was settled on.
    ASSERT_TRUE(kv::spl::ReadJob(p.name, job, &data));
    EXPECT_EQ(data.datatype, std::u16string(c.want));
    kv::spl::DeleteJob(p.name, job);
  }
}

}  // namespace
